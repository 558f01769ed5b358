#pragma once

#include "core/discovery/socket_error.h"
#include "core/util/steady_time.h"

#include <QString>

#include <chrono>
#include <optional>

namespace quorvel {

// How discovery reacts to trouble with its socket: when to reopen it quietly, when to give
// up the multicast group for direct datagrams and come back to it, how long to wait between
// failed attempts and when a failure is worth telling the user. Decisions only: the service
// owns the socket and does what they say. Times are on the monotonic clock: a step of the wall
// clock must not make a failure look old or a recovery look due.
class DiscoveryRecovery
{
public:
    static constexpr std::chrono::seconds firstRetryDelay{3};
    static constexpr std::chrono::seconds maxRetryDelay{30};
    static constexpr std::chrono::seconds transientWindow{5};
    static constexpr std::chrono::seconds healthyAfter{5};
    static constexpr std::chrono::seconds multicastRetryAfter{300};
    static constexpr std::chrono::milliseconds quietReopenDelay{200};
    static constexpr std::chrono::seconds quietReopenBackoff{2};

    explicit DiscoveryRecovery(bool forceUnicast);

    bool multicastEnabled() const { return m_multicastEnabled; }

    enum class ErrorAction {
        retryRoute,    // the first routing error: rebuild the interfaces quietly
        leaveGroup,    // a routing error again: direct datagrams from now on, reopened quietly
        fail,          // a failure of the socket in multicast mode
        reopenQuietly, // direct-datagram mode: an undelivered datagram closed the socket
    };
    // An error event of the discovery socket while running.
    ErrorAction onSocketError(const SocketError &error, bool haveInterfaces, SteadyTime now);

    // The delay of a quiet reopen starting now: short, unless the previous one was recent.
    std::chrono::milliseconds nextQuietReopen(SteadyTime now);

    struct Failure
    {
        bool transient = true;
        std::optional<QString> newReport; // a text for the user not shown before
        bool goOffline = false;           // an outage begins: tell the listeners, forget the devices
        bool ongoing = false;             // a later failure of an outage already told
        std::chrono::seconds retryAfter{0};
    };
    // A failure of the discovery socket while running. hadInterfaces: interfaces were known.
    Failure onFailure(const QString &reason, bool hadInterfaces, SteadyTime now);

    struct Tick
    {
        bool multicastAgain = false; // back to the group after the direct-datagram period
        bool recovered = false;      // working again after a failure the user was told of
    };
    // The once-a-second check while running.
    Tick onTick(bool socketOpen, SteadyTime now);

    // The set of interface addresses changed; true when that brings back the group.
    bool onInterfacesChanged(bool haveAddresses);

private:
    bool m_forceUnicast;
    bool m_multicastEnabled;
    std::optional<SteadyTime> m_multicastOffSince;
    bool m_routeRetryUsed = false;
    std::chrono::seconds m_retryDelay = firstRetryDelay;
    std::optional<SteadyTime> m_failureStreakStart;
    std::optional<SteadyTime> m_lastFailureAt;
    std::optional<QString> m_lastReportedError;
    bool m_offline = false; // the listeners were told of the current outage
    std::optional<SteadyTime> m_lastQuietRestartAt;
};

} // namespace quorvel
