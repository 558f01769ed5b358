/*
 * Raises the process's soft descriptor limit to its hard limit, which needs no special privilege.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

namespace quorvel {

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace quorvel
