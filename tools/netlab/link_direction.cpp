#include "netlab/link_direction.h"

#include <cmath>

namespace quorvel::lab {

LinkDirection::LinkDirection(const LinkShape &shape, std::uint64_t seed)
    : m_shape(shape)
    , m_random(seed)
    , m_loss(shape.lossFraction)
{
}

std::chrono::nanoseconds LinkDirection::sendingTime(std::uint64_t wireBytes) const
{
    // Rounded up to the nanosecond; at 1 Gbit/s a frame takes 12 µs, so the error stays far
    // below what the rate check can see.
    const std::uint64_t bitNanoseconds = wireBytes * 8 * 1'000'000'000ull;
    return std::chrono::nanoseconds((bitNanoseconds + m_shape.bitsPerSecond - 1) / m_shape.bitsPerSecond);
}

std::uint64_t LinkDirection::queuedBytes(LinkClock::time_point now) const
{
    if (m_wireFreeAt <= now)
        return 0;
    const double seconds = std::chrono::duration<double>(m_wireFreeAt - now).count();
    return static_cast<std::uint64_t>(std::ceil(seconds * static_cast<double>(m_shape.bitsPerSecond) / 8));
}

bool LinkDirection::lostOnTheWay(std::uint32_t segments)
{
    if (m_shape.lossFraction == 0)
        return false;
    // A super-frame arrives only if every one of its segments would have.
    for (std::uint32_t i = 0; i < segments; ++i) {
        if (m_loss(m_random))
            return true;
    }
    return false;
}

std::optional<LinkClock::time_point> LinkDirection::admit(LinkClock::time_point now, std::uint64_t wireBytes,
                                                          std::uint32_t segments)
{
    ++m_counts.frames;
    const std::uint64_t queued = queuedBytes(now);
    // An idle link takes any frame, so a queue smaller than a super-frame still passes traffic.
    if (queued > 0 && queued + wireBytes > m_shape.queueBytes) {
        ++m_counts.queueDrops;
        return std::nullopt;
    }
    m_counts.mostQueuedBytes = std::max(m_counts.mostQueuedBytes, queued + wireBytes);
    m_counts.wireBytes += wireBytes;
    m_wireFreeAt = std::max(now, m_wireFreeAt) + sendingTime(wireBytes);
    // A frame lost on the way took its time on the wire all the same.
    if (lostOnTheWay(segments)) {
        ++m_counts.lost;
        return std::nullopt;
    }
    return m_wireFreeAt + m_shape.oneWayDelay;
}

} // namespace quorvel::lab
