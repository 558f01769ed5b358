/*
 * Turns running byte totals into a rate, blending every new sample into the rate before it.
 */
#include "core/transfer/speed_meter.h"

namespace quorvel {

double SpeedMeter::update(qint64 bytes, Timestamp now)
{
    const double seconds = std::chrono::duration<double>(now - m_lastTime).count();
    if (seconds < 0.2)
        return m_rate;
    const qint64 delta = bytes - m_lastBytes;
    m_lastBytes = bytes;
    m_lastTime = now;
    if (delta <= 0)
        return m_rate;
    const double instant = static_cast<double>(delta) / seconds;
    // With a rate of 100 and an instant of 200, the result is 130.
    m_rate = m_rate == 0.0 ? instant : 0.7 * m_rate + 0.3 * instant;
    return m_rate;
}

} // namespace quorvel
