#pragma once

#include <QDateTime>

#include <chrono>

namespace quorvel {

// A wall-clock instant with microsecond resolution; shown in the local time zone.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp currentTimestamp();

// Local date and time, to the millisecond (the finest unit QDateTime holds).
QDateTime toLocalDateTime(Timestamp instant);

} // namespace quorvel
