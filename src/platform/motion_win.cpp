/*
 * Combines an environment variable with the system's setting: "1" forces reduced motion, and other
 * values leave the decision to Windows.
 */
#include "platform/motion.h"

#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace quorvel {

bool systemPrefersReducedMotion()
{
    if (const char *override = std::getenv("QUORVEL_REDUCE_MOTION"); override && std::strcmp(override, "1") == 0)
        return true;
    BOOL animations = TRUE;
    // A failed query counts as animations being on.
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
        return false;
    return animations == FALSE;
}

} // namespace quorvel
