#pragma once

#include <QHostAddress>
#include <QList>

namespace quorvel {

struct LocalSubnet
{
    int interfaceIndex = 0;
    QHostAddress address; // this host's own address on the network
    int prefixLength = 0;
};

// The IPv4 networks this host is on, by interface: the only places a direct answer to a beacon
// may go. A beacon's source address can be forged, and an answer follows it wherever it
// points; one that points off the network the beacon came from, or into another network of
// this host, is not a neighbour asking.
class LocalSubnets
{
public:
    // Every IPv4 address of the interfaces that are up, loopback included.
    static QList<LocalSubnet> current();

    void set(QList<LocalSubnet> subnets) { m_subnets = std::move(subnets); }

    // Whether source is this host itself, or a host on a network of the interface whose index
    // is arrivalInterface (0, or an interface not known here: of any interface). A network's
    // own address and its broadcast address are nobody's.
    bool isNeighbour(const QHostAddress &source, int arrivalInterface) const;

private:
    QList<LocalSubnet> m_subnets;
};

} // namespace quorvel
