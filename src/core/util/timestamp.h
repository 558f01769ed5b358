#pragma once

#include <QDateTime>
#include <QTime>

#include <chrono>

namespace quorvel {

// A wall-clock instant with microsecond resolution; shown in the local time zone.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp currentTimestamp();

// Local date and time, to the millisecond (the finest unit QDateTime holds).
QDateTime toLocalDateTime(Timestamp instant);

// The local time of day, to the millisecond, as toLocalDateTime(instant).time() gives it, but
// from an offset from UTC looked up once per quarter of an hour: every conversion to local time
// makes the C library look at the time-zone file again, a system call for every log line. Zones
// change their offset only at a quarter hour.
QTime localTimeOfDay(Timestamp instant);

} // namespace quorvel
