/*
 * Keeps two things current from each interface listing: the addresses beacons leave through and
 * the set of interfaces whose group was joined. The actual joining is left to the function passed
 * to refresh(), which records the outcome as events and reports what vanished or changed. The two
 * sets are independent, so addresses are gathered even when no group is to be joined.
 */
#include "core/discovery/interface_membership.h"

#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

QSet<QString> textSet(const QList<QHostAddress> &addresses)
{
    QSet<QString> texts;
    for (const QHostAddress &address : addresses)
        texts.insert(address.toString());
    return texts;
}

} // namespace

QString InterfaceMembership::keyOf(const LanInterface &interface)
{
    return interface.name % u'#' % QString::number(interface.index);
}

QStringList InterfaceMembership::addressTexts() const
{
    QStringList texts;
    for (const QHostAddress &address : m_addresses)
        texts.append(address.toString());
    return texts;
}

InterfaceRefresh InterfaceMembership::refresh(const QList<LanInterface> &listed, bool joinGroup,
                                              const JoinFunction &join)
{
    InterfaceRefresh result;
    QSet<QString> seen;
    QList<QHostAddress> addresses;
    for (const LanInterface &interface : listed) {
        const QString key = keyOf(interface);
        // Noted before the LAN filter, so a joined interface that is still listed but filtered out
        // does not count as vanished.
        seen.insert(key);
        if (!isLanInterface(interface.name)) {
            result.events.append({InterfaceEvent::Kind::skipped, interface.name, interface.addresses, {}});
            continue;
        }
        for (const QHostAddress &address : interface.addresses) {
            if (!address.isLoopback())
                addresses.append(address);
        }
        if (!joinGroup || m_joined.contains(key))
            continue;
        const std::optional<SocketError> error = join(interface);
        if (!error) {
            m_joined.insert(key);
            result.events.append({InterfaceEvent::Kind::joined, interface.name, interface.addresses, {}});
        } else if (isAddressInUse(*error)) {
            // The socket is a member there already.
            m_joined.insert(key);
            result.events.append({InterfaceEvent::Kind::alreadyMember, interface.name, interface.addresses, error});
        } else {
            // The key is not stored after a failure, so the next refresh tries this interface
            // again.
            result.events.append({InterfaceEvent::Kind::joinFailed, interface.name, interface.addresses, error});
        }
    }

    for (auto it = m_joined.begin(); it != m_joined.end();) {
        // defaultKey stands for no listed interface and would be dropped on every pass without
        // this exception.
        if (*it != defaultKey && !seen.contains(*it)) {
            result.vanished.append(*it);
            it = m_joined.erase(it);
        } else {
            ++it;
        }
    }
    // A QSet has no defined order; sorting keeps the reported keys stable.
    result.vanished.sort();

    const QSet<QString> before = textSet(m_addresses);
    m_addresses = std::move(addresses);
    // Compared as sets, so the same addresses listed in another order are not a change.
    result.addressesChanged = before != textSet(m_addresses);
    return result;
}

QStringList InterfaceMembership::joinedKeys() const
{
    QStringList keys(m_joined.cbegin(), m_joined.cend());
    keys.sort();
    return keys;
}

} // namespace quorvel
