#pragma once

// Plain C++ on purpose, like every file of the platform layer that has a Windows version.
namespace quorvel {

// True when the system asks programs to switch animations off: Windows' client-area
// animation setting; elsewhere QUORVEL_REDUCE_MOTION=1 (desktops expose no common switch
// that Qt reads).
bool systemPrefersReducedMotion();

} // namespace quorvel
