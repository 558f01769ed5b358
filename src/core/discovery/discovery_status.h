#pragma once

#include "core/util/timestamp.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorvel {

// How a peer was last heard: the way its datagram came tells which kinds of traffic the
// network between us lets through.
enum class HeardPath {
    group,     // a beacon to the multicast group
    broadcast, // a beacon to a broadcast address
    direct,    // a beacon sent to this host alone (an answer, or the sweep of a peer)
    sweep,     // this host's own sweep asked the peer's receive server
};

QString heardPathName(HeardPath path);
// The path of a beacon that arrived addressed to destination.
HeardPath heardPathOf(const QHostAddress &destination, const QHostAddress &group);

struct HeardRecord
{
    QString id;
    QString name;
    QString address;
    Timestamp at;
    HeardPath path = HeardPath::group;
};

// What discovery is doing now, for a check of the network: read, never acted upon.
struct DiscoveryStatus
{
    bool running = false;
    bool socketBound = false;
    quint16 port = 0;
    bool multicast = false; // beacons go to the group, rather than as direct datagrams
    QString group;
    // Interfaces the socket joined the group on, as "name#index".
    QStringList joined;
    // Every peer heard since the start, the latest first.
    QList<HeardRecord> heard;
};

} // namespace quorvel
