/*
 * Reads the wall clock and converts its instants to local time. The time-of-day path keeps one
 * slot number and its offset per thread and does the rest in integer arithmetic.
 */
#include "core/util/timestamp.h"

#include <limits>

namespace quorvel {

namespace {

constexpr qint64 msPerDay = 24 * 60 * 60 * 1000;
constexpr qint64 offsetSlotMs = 15 * 60 * 1000;

// Rounds down for a positive divisor, where plain division rounds towards zero: -1 ms belongs to
// slot -1, not slot 0.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

} // namespace

Timestamp currentTimestamp()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

QDateTime toLocalDateTime(Timestamp instant)
{
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant);
    return QDateTime::fromMSecsSinceEpoch(millis.time_since_epoch().count());
}

QTime localTimeOfDay(Timestamp instant)
{
    // Per thread: log lines are made on worker threads too.
    thread_local qint64 cachedSlot = std::numeric_limits<qint64>::min();
    thread_local qint64 cachedOffsetMs = 0;
    const qint64 ms = std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
    const qint64 slot = floorDiv(ms, offsetSlotMs);
    if (slot != cachedSlot) {
        cachedOffsetMs = static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc()) * 1000;
        cachedSlot = slot;
    }
    const qint64 local = ms + cachedOffsetMs;
    // Taking off the whole days leaves 0 to 86399999, also before 1970: a local value of -1 is day
    // -1 and gives 23:59:59.999.
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(local - floorDiv(local, msPerDay) * msPerDay));
}

} // namespace quorvel
