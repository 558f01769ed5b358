#pragma once

#include "netlab/link_options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

// One direction of the emulated link, as a router's output port would treat it: frames queue
// behind each other (drop-tail, by wire bytes), leave one after another at the link's rate,
// and arrive a fixed delay after they left. Some are lost on the way at random. Time is
// passed in, so the arithmetic can be checked without a clock.
namespace quorvel::lab {

using LinkClock = std::chrono::steady_clock;

struct DirectionCounts
{
    std::uint64_t frames = 0; // offered to the link
    std::uint64_t wireBytes = 0; // of the frames that went onto the wire
    std::uint64_t queueDrops = 0;
    std::uint64_t lost = 0;
    std::uint64_t mostQueuedBytes = 0;
};

class LinkDirection
{
public:
    LinkDirection(const LinkShape &shape, std::uint64_t seed);

    // A frame of wireBytes (segments of them, when it is a super-frame) handed to the link at
    // `now`: when it reaches the far end, or nothing when the queue is full or it is lost.
    std::optional<LinkClock::time_point> admit(LinkClock::time_point now, std::uint64_t wireBytes,
                                               std::uint32_t segments = 1);

    // Wire bytes waiting to be sent at `now`, the frame on the wire included.
    std::uint64_t queuedBytes(LinkClock::time_point now) const;

    const DirectionCounts &counts() const { return m_counts; }

private:
    std::chrono::nanoseconds sendingTime(std::uint64_t wireBytes) const;
    bool lostOnTheWay(std::uint32_t segments);

    LinkShape m_shape;
    // When the wire is free again: the end of the last frame's sending.
    LinkClock::time_point m_wireFreeAt{};
    std::mt19937_64 m_random;
    std::bernoulli_distribution m_loss;
    DirectionCounts m_counts;
};

} // namespace quorvel::lab
