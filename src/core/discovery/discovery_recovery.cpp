#include "core/discovery/discovery_recovery.h"

#include <algorithm>

namespace quorvel {

DiscoveryRecovery::DiscoveryRecovery(bool forceUnicast)
    : m_forceUnicast(forceUnicast)
    , m_multicastEnabled(!forceUnicast)
{
}

DiscoveryRecovery::ErrorAction DiscoveryRecovery::onSocketError(const SocketError &error, bool haveInterfaces,
                                                                Timestamp now)
{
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

std::chrono::milliseconds DiscoveryRecovery::nextQuietReopen(Timestamp now)
{
    const auto sincePrevious = now - m_lastQuietRestartAt;
    m_lastQuietRestartAt = now;
    return sincePrevious < quietReopenBackoff ? std::chrono::milliseconds(quietReopenBackoff) : quietReopenDelay;
}

DiscoveryRecovery::Failure DiscoveryRecovery::onFailure(const QString &reason, bool hadInterfaces, Timestamp now)
{
    if (!m_failureStreakStart)
        m_failureStreakStart = now;
    Failure failure;
    failure.transient = now - *m_failureStreakStart < transientWindow;
    m_lastFailureAt = now;
    if (!failure.transient) {
        if (m_lastReportedError != reason) {
            m_lastReportedError = reason;
            failure.newReport = reason;
        }
        failure.goOffline = true;
    }
    // Without interfaces there is nothing to back off from: the network is simply not there yet.
    if (!hadInterfaces)
        m_retryDelay = firstRetryDelay;
    failure.retryAfter = m_retryDelay;
    if (hadInterfaces)
        m_retryDelay = std::min(m_retryDelay * 2, std::chrono::seconds(maxRetryDelay));
    return failure;
}

DiscoveryRecovery::Tick DiscoveryRecovery::onTick(bool socketOpen, Timestamp now)
{
    Tick tick;
    if (m_multicastOffSince && socketOpen && now - *m_multicastOffSince > multicastRetryAfter) {
        m_multicastOffSince.reset();
        m_multicastEnabled = !m_forceUnicast;
        tick.multicastAgain = m_multicastEnabled;
    }
    if (socketOpen && now - m_lastFailureAt > healthyAfter) {
        m_failureStreakStart.reset();
        if (m_lastReportedError) {
            m_lastReportedError.reset();
            m_retryDelay = firstRetryDelay;
            tick.recovered = true;
        }
    }
    return tick;
}

bool DiscoveryRecovery::onInterfacesChanged(bool haveAddresses)
{
    m_routeRetryUsed = false;
    if (m_multicastEnabled || m_forceUnicast || !haveAddresses)
        return false;
    m_multicastEnabled = true;
    m_multicastOffSince.reset();
    return true;
}

} // namespace quorvel
