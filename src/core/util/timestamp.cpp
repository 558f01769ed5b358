/*
 * System clock readings are cut to microseconds, then to milliseconds for display.
 */
#include "core/util/timestamp.h"

namespace quorvel {

Timestamp currentTimestamp()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

QDateTime toLocalDateTime(Timestamp instant)
{
    // floor rounds down before 1970 too: -1 µs becomes -1 ms, not 0.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant);
    return QDateTime::fromMSecsSinceEpoch(millis.time_since_epoch().count());
}

} // namespace quorvel
