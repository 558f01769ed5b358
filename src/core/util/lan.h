#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace quorvel {

// False for tunnels, VPNs, mobile data and peer-to-peer links, judged by the name's prefix.
bool isLanInterface(const QString &name);

struct LanInterface
{
    QString name;
    int index = 0;
    QList<QHostAddress> addresses; // IPv4 only, in the order the system gives them
};

enum class Loopback { include, exclude };

// Interfaces that are up and hold at least one IPv4 address; link-local addresses
// (169.254.0.0/16) are never listed.
QList<LanInterface> listIpv4Interfaces(Loopback loopback);

} // namespace quorvel
