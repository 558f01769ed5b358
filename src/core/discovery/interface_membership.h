#pragma once

#include "core/discovery/socket_error.h"
#include "core/util/lan.h"

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorvel {

// What one pass over the interfaces did, in the order it happened, for the log.
struct InterfaceEvent
{
    enum class Kind { skipped, joined, alreadyMember, joinFailed };
    Kind kind;
    QString name;
    QList<QHostAddress> addresses; // all of the interface's addresses
    std::optional<SocketError> error;
};

struct InterfaceRefresh
{
    QList<InterfaceEvent> events;
    QStringList vanished;       // keys of joined interfaces no longer listed
    bool addressesChanged = false;
};

// The interfaces beacons leave through and the ones the discovery socket joined the group on.
// An interface is keyed by name and index ("eth0#2"): an interface recreated under the same
// name gets a new index and is joined afresh.
class InterfaceMembership
{
public:
    static inline const QString defaultKey = QStringLiteral("<default>");

    // Tries the group on one interface; nothing on success.
    using JoinFunction = std::function<std::optional<SocketError>(const LanInterface &)>;

    // Takes the addresses of the LAN interfaces in listed (loopback left out) and, when
    // joinGroup, joins the group on each LAN interface not joined yet.
    InterfaceRefresh refresh(const QList<LanInterface> &listed, bool joinGroup, const JoinFunction &join);

    const QList<QHostAddress> &addresses() const { return m_addresses; }
    QStringList addressTexts() const;
    bool hasJoined() const { return !m_joined.isEmpty(); }
    QStringList joinedKeys() const;
    void markJoined(const QString &key) { m_joined.insert(key); }
    void forgetJoins() { m_joined.clear(); }
    void forgetAddresses() { m_addresses.clear(); }

    static QString keyOf(const LanInterface &interface);

private:
    QList<QHostAddress> m_addresses;
    QSet<QString> m_joined;
};

} // namespace quorvel
