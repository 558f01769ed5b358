#pragma once

#include "core/discovery/beacon.h"
#include "core/discovery/device_discovery.h"
#include "core/discovery/device_table.h"
#include "core/discovery/discovery_recovery.h"
#include "core/discovery/discovery_status.h"
#include "core/discovery/info_probe.h"
#include "core/discovery/interface_membership.h"
#include "core/discovery/local_subnets.h"
#include "core/discovery/reply_throttle.h"
#include "core/models/device.h"
#include "core/util/steady_time.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace quorvel {

struct DiscoveryTimings
{
    std::chrono::milliseconds announceInterval = std::chrono::seconds(2);
    std::chrono::milliseconds housekeepingInterval = std::chrono::seconds(1);
    std::chrono::milliseconds refreshInterval = std::chrono::seconds(10);
    std::chrono::milliseconds sweepInterval = std::chrono::seconds(5);
    infoprobe::Limits probe = {};
    // The wall clock, only for the time a device was last heard; every interval, throttle and
    // silence is measured on steadyClock.
    std::function<Timestamp()> clock = currentTimestamp;
    std::function<SteadyTime()> steadyClock = steadyNow;
};

// Finds the other copies of the program on the local network and keeps the table of those
// heard lately. Beacons go to the multicast group on every LAN interface and to the broadcast
// address; when the group does not work the service falls back to direct datagrams and
// sweeps the local /24 networks, and finally asks their receive servers over HTTP.
//
// Its signals (see DeviceDiscovery) are the service's streams: listeners connect them queued.
class DiscoveryService : public DeviceDiscovery
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds announceThrottle{250};
    static constexpr std::chrono::milliseconds stopGrace{50};
    static constexpr std::chrono::seconds minSweepSpacing{4};
    static constexpr int sweepBurst = 32;
    static constexpr std::chrono::milliseconds sweepPause{5};
    static constexpr int probeWorkers = 8;
    static constexpr qint64 maxDatagramBytes = 8 * 1024;
    // Datagrams handled in one turn of the socket; the rest wait for its next turn, after the
    // timers and the window have had theirs.
    static constexpr int datagramBatch = 64;
    // Snapshots that only refresh listed devices go out at most this often.
    static constexpr std::chrono::milliseconds refreshPublishSpacing{250};
    // Newcomers turned away by the table's bounds, and entries that gave their place up to
    // one, are logged at most this often.
    static constexpr std::chrono::minutes refusedLogSpacing{1};

    DiscoveryService(QString selfId, QString deviceName, int httpPort, DiscoveryTimings timings = {},
                     QObject *parent = nullptr);
    ~DiscoveryService() override;

    // Opens the socket and announces at once; does nothing while running.
    void start() override;
    // Says goodbye, waits a moment for the datagram to leave, and forgets every device.
    QCoro::Task<> stop();
    // stop(), after which no signal is emitted again.
    QCoro::Task<> dispose() override;
    // A subnet sweep is under way; after a stop, its open probes still end on their own.
    bool isSweeping() const { return m_sweepRunning; }
    DiscoveryStatus status() const override;

    void setDeviceName(QString name) override { m_deviceName = std::move(name); }
    void setHttpPort(int port) override { m_httpPort = port; }
    void setCapabilities(protocol::Capabilities capabilities) override { m_capabilities = std::move(capabilities); }

private:
    // Lifecycle, beacons and the table (discovery_service.cpp).
    QByteArray beaconData(BeaconType type) const;
    // False when there was no socket or the throttle held the announce back.
    bool sendBeacon(BeaconType type = BeaconType::announce, bool force = false);
    void announceToKnownPeers(const QByteArray &data);
    void readDatagrams(QUdpSocket *socket);
    // arrivalInterface: the index of the interface the beacon came in on, 0 when unknown.
    void handleBeacon(const Beacon &beacon, const QHostAddress &source, int arrivalInterface);
    // Answers a beacon from address with an announce of its own, unless address is no
    // neighbour on that interface or has had its answers lately.
    void replyDirectly(const QHostAddress &address, int arrivalInterface);
    // A second address announcing an identifier listed at an address still heard.
    void warnOfSecondAddress(const RemoteDevice &claimant, const RemoteDevice &listed);
    void housekeep();
    // A change of the listed devices, published at once.
    void emitDevices();
    // Listed devices heard again, published together with others within a short while.
    void emitRefresh();
    void noteRefused(const DeviceTable::Placed &placed, const QString &address);
    void noteDisplaced(const RemoteDevice &gone);

    // Sockets, interfaces and failures (discovery_sockets.cpp).
    void bindSocket();
    void refreshInterfaces(QUdpSocket *socket, bool initial);
    void joinDefaultInterface(QUdpSocket *socket);
    QUdpSocket *ensureSender();
    void handleSocketError(const SocketError &error);
    void handleSocketFailure(const QString &reason);
    void restartSocketQuietly();
    void closeDiscoverySocket();
    void closeSenderSockets();
    QString describeSendError(const SocketError &error) const;
    std::optional<SocketError> sendDatagram(QUdpSocket &socket, const QByteArray &data, const QHostAddress &to);

    // Subnet sweep and information probe (discovery_sweep.cpp).
    QCoro::Task<> unicastSweep();
    QUdpSocket *ensureSweepSender();
    QCoro::Task<> probeInfo(QStringList hosts);
    QCoro::Task<> askInfo(QString host);

    // Kept for status(): who was heard last, when and how (discovery_status.cpp).
    void noteHeard(const QString &id, const QString &name, const QString &address, HeardPath path);

    Timestamp now() const { return m_timings.clock(); }
    SteadyTime steadyNow() const { return m_timings.steadyClock(); }
    void endSweep();

    const QString m_selfId;
    QString m_deviceName;
    int m_httpPort;
    protocol::Capabilities m_capabilities;
    const qint64 m_discoveryPort; // as configured: bound only when it is a valid port
    const QHostAddress m_group;
    DiscoveryTimings m_timings;

    DeviceTable m_devices;
    InterfaceMembership m_membership;
    DiscoveryRecovery m_recovery;

    QUdpSocket *m_socket = nullptr;
    bool m_listening = false; // the discovery socket's events still reach us
    quint64 m_socketGeneration = 0; // counts the discovery sockets opened
    QUdpSocket *m_senderSocket = nullptr;
    QPointer<QUdpSocket> m_sweepSocket;
    bool m_sending = false; // a send of ours is in progress: its error is a result, not an event

    QTimer m_announceTimer;
    QTimer m_housekeepingTimer;
    QTimer m_refreshTimer;
    QTimer m_sweepTimer;
    QTimer m_retryTimer;
    QTimer m_publishTimer;
    std::optional<SteadyTime> m_lastPublishedAt;
    std::optional<SteadyTime> m_lastRefusedLogAt;
    std::optional<SteadyTime> m_lastDisplacedLogAt;
    LocalSubnets m_localSubnets;
    ReplyThrottle m_replyThrottle;

    bool m_running = false;
    bool m_disposed = false;
    std::optional<SteadyTime> m_lastAnnounceAt;
    std::optional<SteadyTime> m_lastSweepAt;
    bool m_sweepRunning = false;
    QSet<QString> m_infoHosts;
    // Identifier and address of the devices the running sweep's probe found: heard for as long
    // as it runs, since a sweep of a whole /24 can outlast a device's ten seconds.
    QSet<std::pair<QString, QString>> m_sweepFound;
    QSet<std::pair<QString, QString>> m_warnedClaims; // identifier and address, each warned of once
    QList<HeardRecord> m_heard;
};

} // namespace quorvel
