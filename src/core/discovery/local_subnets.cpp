/*
 * Collects this host's IPv4 networks and decides whether a source address lies on one of them. The
 * check works on whatever list was last given to set(); current() only reads the system and stores
 * nothing, so a changed network is noticed only after its result is set again.
 */
#include "core/discovery/local_subnets.h"

#include <QNetworkInterface>

#include <algorithm>

namespace quorvel {

namespace {

bool isIpv4(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

QList<LocalSubnet> LocalSubnets::current()
{
    QList<LocalSubnet> subnets;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (isIpv4(entry.ip()))
                subnets.append({interface.index(), entry.ip(), entry.prefixLength()});
        }
    }
    return subnets;
}

bool LocalSubnets::isNeighbour(const QHostAddress &source, int arrivalInterface) const
{
    if (!isIpv4(source))
        return false;
    const quint32 address = source.toIPv4Address();
    // This host's own traffic comes in through loopback, whichever interface holds the address.
    const bool isSelf = std::any_of(m_subnets.cbegin(), m_subnets.cend(), [address](const LocalSubnet &subnet) {
        return isIpv4(subnet.address) && subnet.address.toIPv4Address() == address;
    });
    if (isSelf)
        return true;

    // An index of 0 or one without a stored subnet cannot narrow the search, so all subnets are
    // then considered.
    const bool knownInterface = arrivalInterface != 0
                                && std::any_of(m_subnets.cbegin(), m_subnets.cend(), [arrivalInterface](const LocalSubnet &s) {
                                       return s.interfaceIndex == arrivalInterface;
                                   });
    for (const LocalSubnet &subnet : m_subnets) {
        if (knownInterface && subnet.interfaceIndex != arrivalInterface)
            continue;
        // A /0 is no network.
        if (!isIpv4(subnet.address) || subnet.prefixLength < 1 || subnet.prefixLength > 32)
            continue;
        // For /24, 0xffffffff >> 24 is 0xff and its complement 0xffffff00. A /32 is handled apart
        // because shifting a 32-bit value by 32 is undefined.
        const quint32 mask = subnet.prefixLength == 32 ? 0xffffffffu : ~(0xffffffffu >> subnet.prefixLength);
        const quint32 network = subnet.address.toIPv4Address() & mask;
        // A mismatch only rules out this subnet, as the interface may carry several.
        if ((address & mask) != network)
            continue;
        // A /31 or /32 has no network or broadcast address of its own.
        if (subnet.prefixLength <= 30 && (address == network || address == (network | ~mask)))
            continue;
        return true;
    }
    return false;
}

} // namespace quorvel
