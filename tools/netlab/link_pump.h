#pragma once

#include "netlab/link_direction.h"
#include "netlab/link_options.h"
#include "netlab/tap_device.h"

#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Moves frames between the two TAP devices of a link, each way through its LinkDirection, on
// one thread: reads what the devices have, holds each frame until its arrival time, then
// writes it to the other device. Waits with ppoll and nanosecond timeouts (timer slack set to
// 1 ns), because a 0.25 ms delay must not grow by a scheduler tick.
namespace quorvel::lab {

class LinkPump
{
public:
    explicit LinkPump(const LinkOptions &options);

    // Runs until stop becomes set (by a signal that interrupts the wait); prints the summary
    // on standard error and clears the flag each time countsWanted becomes set.
    void run(const volatile std::sig_atomic_t &stop, volatile std::sig_atomic_t &countsWanted);

    // One line per direction: frames, bytes and what was dropped.
    std::string summary() const;

private:
    struct Held
    {
        LinkClock::time_point arrival;
        std::vector<std::uint8_t> bytes;
    };
    struct Way
    {
        TapDevice *from;
        TapDevice *to;
        LinkDirection direction;
        std::deque<Held> inFlight; // in order of arrival: the delay is the same for all
        std::uint64_t writeFailures = 0;
    };

    void readFrom(Way &way);
    void deliverDue(Way &way, LinkClock::time_point now);
    // Until the earliest arrival, spinning over the last stretch when asked to.
    void wait(LinkClock::time_point now, const volatile std::sig_atomic_t &stop);

    LinkOptions m_options;
    TapDevice m_first;
    TapDevice m_second;
    Way m_ways[2];
    std::vector<std::uint8_t> m_readBuffer;
    // Buffers of delivered frames, kept for the next reads instead of freed and allocated again.
    std::vector<std::vector<std::uint8_t>> m_spare;
};

} // namespace quorvel::lab
