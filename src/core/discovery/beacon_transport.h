#pragma once

#include "core/discovery/beacon.h"
#include "core/discovery/discovery_recovery.h"
#include "core/discovery/discovery_status.h"
#include "core/discovery/interface_membership.h"
#include "core/discovery/local_subnets.h"
#include "core/discovery/socket_error.h"
#include "core/util/steady_time.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

// A beacon as it came in: from whom, to which address, through which interface (0 when unknown).
struct ArrivedBeacon
{
    Beacon beacon;
    QHostAddress source;
    QHostAddress destination;
    int arrivalInterface = 0;
};

// How beacons leave and arrive: the discovery socket and its group membership on every LAN
// interface, the socket for direct datagrams, and what a failure of either does. It decides
// with DiscoveryRecovery when to reopen quietly, when to fall back to direct datagrams and
// when an outage begins or ends, and says so through its signals; what a beacon says and whom
// it is answered is the discovery service's business.
class BeaconTransport : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxDatagramBytes = 8 * 1024;
    // Datagrams handled in one turn of the socket; the rest wait for its next turn, after the
    // timers and the window have had theirs.
    static constexpr int datagramBatch = 64;

    // discoveryPort as configured: bound only when it is a valid port.
    BeaconTransport(qint64 discoveryPort, bool forceUnicast, std::function<SteadyTime()> steadyClock,
                    QObject *parent = nullptr);
    ~BeaconTransport() override;

    // Opens the discovery socket and follows the interfaces every refreshInterval; opened() is
    // emitted each time the socket is bound, the first time and after every reopening.
    void open(std::chrono::milliseconds refreshInterval);
    // Reopens nothing from now on and drops the socket for direct datagrams; the discovery
    // socket stays for a last beacon.
    void beginClosing();
    // Closes every socket and forgets the group memberships.
    void close();

    bool isOpen() const { return m_socket != nullptr; }
    bool multicastEnabled() const { return m_recovery.multicastEnabled(); }
    // Whether source may get a direct answer to a beacon it sent through arrivalInterface.
    bool isNeighbour(const QHostAddress &source, int arrivalInterface) const;
    const QList<QHostAddress> &interfaceAddresses() const { return m_membership.addresses(); }
    const QHostAddress &group() const { return m_group; }

    // To the group through every LAN interface (or the default one) and to the broadcast
    // address. Nowhere to go is a failure of the socket.
    void sendToGroup(const QByteArray &data, BeaconType type);
    // Direct datagrams, one to each address.
    void sendToEach(const QByteArray &data, const QList<QHostAddress> &addresses);
    // One direct datagram, an answer to a beacon from address.
    void sendReply(const QByteArray &data, const QHostAddress &address);

    // The once-a-second check of a running transport: back to the group after the period of
    // direct datagrams, and recovered() once it has worked for a while after an outage.
    void checkHealth();

    // The socket's part of the status: bound, port, multicast, group and joined interfaces.
    void describe(DiscoveryStatus &status) const;

signals:
    void opened();
    // Connected directly: handling a beacon may close the socket it came from.
    void beaconArrived(const ArrivedBeacon &arrived);
    // The set of interface addresses changed.
    void addressesChanged();
    // A failure the user should hear of.
    void problemReported(const QString &text);
    // A failure past the transient window: newReport is a text not shown before, goOffline
    // the start of an outage. Devices heard until now cannot be trusted to be there.
    void failedLastingly(const std::optional<QString> &newReport, bool goOffline);
    // Working again after an outage that was told.
    void recovered();

private:
    void bindSocket();
    void readDatagrams(QUdpSocket *socket);
    void refreshInterfaces(QUdpSocket *socket, bool initial);
    void joinDefaultInterface(QUdpSocket *socket);
    QUdpSocket *ensureSender();
    void handleSocketError(const SocketError &error);
    void handleSocketFailure(const QString &reason);
    void restartSocketQuietly();
    void closeDiscoverySocket();
    void closeSender();
    QString describeSendError(const SocketError &error) const;
    std::optional<SocketError> send(QUdpSocket &socket, const QByteArray &data, const QHostAddress &to);

    const qint64 m_discoveryPort;
    const bool m_forceUnicast;
    const QHostAddress m_group;
    std::function<SteadyTime()> m_steadyClock;

    InterfaceMembership m_membership;
    LocalSubnets m_localSubnets;
    DiscoveryRecovery m_recovery;

    bool m_running = false;
    QUdpSocket *m_socket = nullptr;
    bool m_listening = false; // the discovery socket's events still reach us
    quint64 m_socketGeneration = 0; // counts the discovery sockets opened
    QUdpSocket *m_senderSocket = nullptr;
    bool m_sending = false; // a send of ours is in progress: its error is a result, not an event

    QTimer m_refreshTimer;
    QTimer m_retryTimer;
};

} // namespace quorvel
