/*
 * Reads the environment on each call; an unset variable or a value other than exactly "1" gives
 * false.
 */
#include "platform/motion.h"

#include <cstdlib>
#include <cstring>

namespace quorvel {

bool systemPrefersReducedMotion()
{
    const char *override = std::getenv("QUORVEL_REDUCE_MOTION");
    return override && std::strcmp(override, "1") == 0;
}

} // namespace quorvel
