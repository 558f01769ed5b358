/*
 * Both functions adjust glibc's malloc and have empty bodies elsewhere.
 */
#include "core/util/freed_memory.h"

#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel {

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Setting these thresholds also turns off glibc's dynamic adjustment of them.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
}

} // namespace quorvel
