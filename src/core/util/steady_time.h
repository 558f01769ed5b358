#pragma once

#include <chrono>

namespace quorvel {

// An instant on the monotonic clock. Intervals, throttles, silences and time-outs are measured
// on it: the wall clock can be stepped by an hour either way, this one only moves forward.
using SteadyTime = std::chrono::steady_clock::time_point;

inline SteadyTime steadyNow()
{
    return std::chrono::steady_clock::now();
}

} // namespace quorvel
