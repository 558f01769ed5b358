/*
 * The two functions are independent: listIpv4Interfaces does not apply the name filter, so tunnels
 * appear in its list unless the caller also asks isLanInterface.
 */
#include "core/util/lan.h"

#include <QNetworkInterface>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace quorvel {

bool isLanInterface(const QString &name)
{
    // Only the beginning of the lower-cased name counts: "utun3" and "WG0" are excluded, "en0"
    // passes. A prefix such as "tun" also excludes longer names like "tunnel1".
    static const std::array excludedPrefixes = {u"pdp_ip"_s, u"utun"_s, u"tun"_s, u"wg"_s,
                                                u"ipsec"_s, u"ppp"_s, u"awdl"_s, u"llw"_s};
    const QString lower = name.toLower();
    return std::none_of(excludedPrefixes.cbegin(), excludedPrefixes.cend(),
                        [&lower](const QString &prefix) { return lower.startsWith(prefix); });
}

QList<LanInterface> listIpv4Interfaces(Loopback loopback)
{
    static const QPair<QHostAddress, int> linkLocal = QHostAddress::parseSubnet(u"169.254.0.0/16"_s);

    QList<LanInterface> result;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        LanInterface entry{interface.humanReadableName(), interface.index(), {}};
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &address : entries) {
            const QHostAddress ip = address.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isInSubnet(linkLocal))
                continue;
            if (ip.isLoopback() && loopback == Loopback::exclude)
                continue;
            entry.addresses.append(ip);
        }
        // An interface whose addresses were all filtered out is dropped, so callers can rely on a
        // non-empty address list.
        if (!entry.addresses.isEmpty())
            result.append(std::move(entry));
    }
    return result;
}

} // namespace quorvel
