#pragma once

#include "core/util/steady_time.h"

#include <QHash>
#include <QHostAddress>

#include <chrono>
#include <optional>

namespace quorvel {

// How often this device sends its announce straight to an address that asked for one. Nothing
// proves a beacon's source, so unbounded answers would let anyone have this device send to a
// victim as often as they send here, or to a whole network at once. Each address is answered at
// most once per spacing, and all addresses together at most perSecond a second, burst at once.
// A peer without multicast asks every two seconds and forgets a device after ten of silence:
// an answer every few seconds keeps it listed.
class ReplyThrottle
{
public:
    static constexpr std::chrono::seconds spacing{3};
    static constexpr int perSecond = 32;
    static constexpr int burst = 32;

    // True when an answer to source may go at now; it then counts as sent.
    bool admit(const QHostAddress &source, SteadyTime now);
    // Addresses whose last answer is still within spacing (and a few older ones, until pruned).
    qsizetype remembered() const { return m_lastAnswered.size(); }

private:
    // At most this many answers fall within one spacing.
    static constexpr qsizetype maxRecent = burst + perSecond * spacing.count();

    QHash<QHostAddress, SteadyTime> m_lastAnswered;
    // The answers sent so far as the time by which perSecond would have paid for all of them;
    // it may run ahead of now by no more than the burst.
    std::optional<SteadyTime> m_budgetFreeAt;
};

} // namespace quorvel
