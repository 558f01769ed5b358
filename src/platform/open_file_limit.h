#pragma once

// Plain C++ on purpose, like every file of the platform layer that has a Windows version.
namespace quorvel {

// Lifts the soft limit of open descriptors to the hard one. Every connection and file holds a
// descriptor, and a soft limit as low as 1024 (the usual default) is soon reached by a
// neighbour that opens connections en masse; running out of descriptors breaks sending,
// receiving and discovery alike. Where the system refuses, the old limit stays.
void raiseOpenFileLimit();

} // namespace quorvel
