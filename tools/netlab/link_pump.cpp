#include "netlab/link_pump.h"

#include "netlab/frame_wire_size.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

namespace quorvel::lab {

namespace {

// Larger than the largest super-frame (64 KiB of IP packet) with its headers.
constexpr std::size_t readBufferBytes = 256 * 1024;
// Reads from one device before the other gets its turn and due frames go out.
constexpr int readsPerTurn = 64;

timespec asTimespec(std::chrono::nanoseconds span)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

} // namespace

LinkPump::LinkPump(const LinkOptions &options)
    : m_options(options)
    , m_first(options.ends[0], options.segmentOffload())
    , m_second(options.ends[1], options.segmentOffload())
    , m_ways{{&m_first, &m_second, LinkDirection(options.shape, options.seed), {}},
             {&m_second, &m_first, LinkDirection(options.shape, options.seed + 1), {}}}
    , m_readBuffer(readBufferBytes)
{
    // Without this a sleep may end up to 50 µs late, a fifth of the shortest delay we make.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

void LinkPump::readFrom(Way &way)
{
    for (int i = 0; i < readsPerTurn; ++i) {
        const ssize_t got = read(way.from->descriptor(), m_readBuffer.data(), m_readBuffer.size());
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            throw TapError(way.from->name() + ": read failed: " + std::strerror(errno));
        }
        const auto frame = std::span<const std::uint8_t>(m_readBuffer.data(), static_cast<std::size_t>(got));
        const WireSize size = wireSizeOf(frame);
        if (size.segments == 0)
            continue;
        const std::optional<LinkClock::time_point> arrival =
            way.direction.admit(LinkClock::now(), size.bytes, size.segments);
        if (!arrival)
            continue;
        std::vector<std::uint8_t> bytes;
        if (!m_spare.empty()) {
            bytes = std::move(m_spare.back());
            m_spare.pop_back();
        }
        bytes.assign(frame.begin(), frame.end());
        way.inFlight.push_back({*arrival, std::move(bytes)});
    }
}

void LinkPump::deliverDue(Way &way, LinkClock::time_point now)
{
    while (!way.inFlight.empty() && way.inFlight.front().arrival <= now) {
        Held &held = way.inFlight.front();
        // A TAP device takes a write at once or drops it (its stack's backlog is full): the
        // same as a frame lost at the far end's NIC, so it is counted and not retried.
        if (write(way.to->descriptor(), held.bytes.data(), held.bytes.size()) < 0)
            ++way.writeFailures;
        m_spare.push_back(std::move(held.bytes));
        way.inFlight.pop_front();
    }
}

void LinkPump::wait(LinkClock::time_point now, const volatile std::sig_atomic_t &stop)
{
    std::optional<LinkClock::time_point> next;
    for (const Way &way : m_ways) {
        if (!way.inFlight.empty() && (!next || way.inFlight.front().arrival < *next))
            next = way.inFlight.front().arrival;
    }
    pollfd devices[2] = {{m_first.descriptor(), POLLIN, 0}, {m_second.descriptor(), POLLIN, 0}};
    // Signals are blocked but while waiting: a stop never slips in between a check and a wait.
    sigset_t during;
    sigemptyset(&during);
    if (next && *next - now <= m_options.spin) {
        const timespec zero{0, 0};
        while (!stop && LinkClock::now() < *next) {
            if (ppoll(devices, 2, &zero, &during) > 0)
                return;
        }
        return;
    }
    timespec timeout{};
    if (next)
        timeout = asTimespec(*next - now - m_options.spin);
    ppoll(devices, 2, next ? &timeout : nullptr, &during);
}

void LinkPump::run(const volatile std::sig_atomic_t &stop, volatile std::sig_atomic_t &countsWanted)
{
    while (!stop) {
        if (countsWanted) {
            countsWanted = 0;
            std::cerr << summary() << std::flush;
        }
        for (Way &way : m_ways)
            readFrom(way);
        const LinkClock::time_point now = LinkClock::now();
        for (Way &way : m_ways)
            deliverDue(way, now);
        wait(now, stop);
    }
}

std::string LinkPump::summary() const
{
    std::ostringstream text;
    for (const Way &way : m_ways) {
        const DirectionCounts &counts = way.direction.counts();
        text << way.from->name() << " -> " << way.to->name() << ": " << counts.frames << " frames, "
             << counts.wireBytes << " wire bytes, " << counts.queueDrops << " dropped by the queue, " << counts.lost
             << " lost, " << way.writeFailures << " refused by the device, at most " << counts.mostQueuedBytes
             << " bytes queued\n";
    }
    return text.str();
}

} // namespace quorvel::lab
