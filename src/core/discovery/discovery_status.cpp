/*
 * Sorts beacons by the address they were sent to and keeps the recent record of which peer was
 * heard where and how. Beacon destinations become a HeardPath through heardPathOf, while the sweep
 * path is never derived here and has to be passed to noteHeard by its caller. The list noteHeard
 * maintains is copied into the snapshot that status() builds from the live socket, recovery and
 * membership state.
 */
#include "core/discovery/discovery_status.h"

#include "core/discovery/discovery_service.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// Peers heard are kept for the check beyond their ten seconds in the table, so a bound is
// needed against a neighbour making up identifiers.
constexpr qsizetype maxHeardRecords = 64;

} // namespace

QString heardPathName(HeardPath path)
{
    switch (path) {
    case HeardPath::group:
        return u"group"_s;
    case HeardPath::broadcast:
        return u"broadcast"_s;
    case HeardPath::direct:
        return u"direct"_s;
    case HeardPath::sweep:
        return u"sweep"_s;
    }
    return {};
}

HeardPath heardPathOf(const QHostAddress &destination, const QHostAddress &group)
{
    if (destination == group || destination.isMulticast())
        return HeardPath::group;
    if (destination.isBroadcast() || destination.toString().endsWith(u".255"_s))
        return HeardPath::broadcast;
    return HeardPath::direct;
}

void DiscoveryService::noteHeard(const QString &id, const QString &name, const QString &address, HeardPath path)
{
    const auto same = [&](const HeardRecord &r) { return r.id == id && r.address == address; };
    // Removing the old record first moves a repeated peer to the front; one id heard at two
    // addresses keeps two records.
    m_heard.removeIf(same);
    m_heard.prepend(HeardRecord{id, name, address, now(), path});
    if (m_heard.size() > maxHeardRecords)
        m_heard.resize(maxHeardRecords);
}

DiscoveryStatus DiscoveryService::status() const
{
    DiscoveryStatus status;
    status.running = m_running;
    status.socketBound = m_socket != nullptr && m_socket->state() == QAbstractSocket::BoundState;
    status.port = m_socket ? m_socket->localPort() : 0;
    status.multicast = m_recovery.multicastEnabled();
    status.group = m_group.toString();
    status.joined = m_membership.joinedKeys();
    status.heard = m_heard;
    return status;
}

} // namespace quorvel
