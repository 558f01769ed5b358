#pragma once

#include "core/util/timestamp.h"

namespace quorvel {

// A smoothed transfer rate of one item. Samples closer than 0.2 s to the last accepted one are
// ignored; the first rate is everything so far over the time since the meter was made.
class SpeedMeter
{
public:
    explicit SpeedMeter(Timestamp created) : m_lastTime(created) {}

    // Bytes per second after a progress report of bytes at time now.
    double update(qint64 bytes, Timestamp now);

private:
    qint64 m_lastBytes = 0;
    Timestamp m_lastTime;
    double m_rate = 0.0;
};

} // namespace quorvel
