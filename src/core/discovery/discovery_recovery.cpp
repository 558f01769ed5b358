/*
 * Decides how discovery reacts to socket errors, failures, ticks and interface changes, without
 * touching a socket or timer itself. The caller passes in the current time and carries out the
 * returned action or delay. The methods share the multicast state, the failure streak and the
 * retry delay, so what one reports depends on the earlier calls.
 */
#include "core/discovery/discovery_recovery.h"

#include <algorithm>

namespace quorvel {

DiscoveryRecovery::DiscoveryRecovery(bool forceUnicast)
    : m_forceUnicast(forceUnicast)
    , m_multicastEnabled(!forceUnicast)
{
}

DiscoveryRecovery::ErrorAction DiscoveryRecovery::onSocketError(const SocketError &error, bool haveInterfaces,
                                                                SteadyTime now)
{
    // The first routing error earns one retry and the next switches multicast off. From then on
    // errors only ask for a quiet reopening.
    if (m_multicastEnabled && haveInterfaces && isRoutingError(error)) {
        if (!m_routeRetryUsed) {
            m_routeRetryUsed = true;
            return ErrorAction::retryRoute;
        }
        m_multicastEnabled = false;
        m_multicastOffSince = now;
        return ErrorAction::leaveGroup;
    }
    return m_multicastEnabled ? ErrorAction::fail : ErrorAction::reopenQuietly;
}

std::chrono::milliseconds DiscoveryRecovery::nextQuietReopen(SteadyTime now)
{
    const bool recent = m_lastQuietRestartAt && now - *m_lastQuietRestartAt < quietReopenBackoff;
    // Stamped on every call, so reopenings that keep coming close together keep getting the long
    // delay.
    m_lastQuietRestartAt = now;
    return recent ? std::chrono::milliseconds(quietReopenBackoff) : quietReopenDelay;
}

DiscoveryRecovery::Failure DiscoveryRecovery::onFailure(const QString &reason, bool hadInterfaces, SteadyTime now)
{
    if (!m_failureStreakStart)
        m_failureStreakStart = now;
    Failure failure;
    // Measured from the start of the streak, not from the previous failure, so steady failing does
    // leave the window.
    failure.transient = now - *m_failureStreakStart < transientWindow;
    m_lastFailureAt = now;
    if (!failure.transient) {
        if (m_lastReportedError != reason) {
            m_lastReportedError = reason;
            failure.newReport = reason;
        }
        // A send failure and the closing that follows it, and every retry that fails again,
        // belong to one outage: the listeners hear of it once.
        failure.goOffline = !m_offline;
        failure.ongoing = m_offline;
        m_offline = true;
    }
    // Without interfaces there is nothing to back off from: the network is simply not there yet.
    if (!hadInterfaces)
        m_retryDelay = firstRetryDelay;
    // The delay is handed out before it is doubled: from a first delay d the waits are d, 2d, 4d,
    // up to the maximum.
    failure.retryAfter = m_retryDelay;
    if (hadInterfaces)
        m_retryDelay = std::min(m_retryDelay * 2, std::chrono::seconds(maxRetryDelay));
    return failure;
}

DiscoveryRecovery::Tick DiscoveryRecovery::onTick(bool socketOpen, SteadyTime now)
{
    Tick tick;
    if (m_multicastOffSince && socketOpen && now - *m_multicastOffSince > multicastRetryAfter) {
        m_multicastOffSince.reset();
        m_multicastEnabled = !m_forceUnicast;
        tick.multicastAgain = m_multicastEnabled;
    }
    // An open socket alone does not end a streak; the last failure must also be old enough, or a
    // socket that opens and soon fails again would start afresh each time.
    if (socketOpen && (!m_lastFailureAt || now - *m_lastFailureAt > healthyAfter)) {
        m_failureStreakStart.reset();
        if (m_offline) {
            m_offline = false;
            m_lastReportedError.reset();
            m_retryDelay = firstRetryDelay;
            tick.recovered = true;
        }
    }
    return tick;
}

bool DiscoveryRecovery::onInterfacesChanged(bool haveAddresses)
{
    // Only a change of interfaces gives the route retry back. After the timed return in onTick it
    // stays used, and one routing error switches multicast off again.
    m_routeRetryUsed = false;
    if (m_multicastEnabled || m_forceUnicast || !haveAddresses)
        return false;
    m_multicastEnabled = true;
    m_multicastOffSince.reset();
    return true;
}

} // namespace quorvel
