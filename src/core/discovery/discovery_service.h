#pragma once

#include "core/discovery/beacon.h"
#include "core/discovery/beacon_transport.h"
#include "core/discovery/device_discovery.h"
#include "core/discovery/device_table.h"
#include "core/discovery/discovery_status.h"
#include "core/discovery/info_probe.h"
#include "core/discovery/reply_throttle.h"
#include "core/discovery/subnet_sweep.h"
#include "core/models/device.h"
#include "core/util/steady_time.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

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
// The service keeps the table, answers beacons and tells its status; how beacons travel is
// the transport's (BeaconTransport), and the sweep of direct-datagram mode is SubnetSweep's.
//
// Its signals (see DeviceDiscovery) are the service's streams: listeners connect them queued.
class DiscoveryService : public DeviceDiscovery, private SweepHost
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds announceThrottle{250};
    static constexpr std::chrono::milliseconds stopGrace{50};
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
    bool isSweeping() const { return m_sweep.isRunning(); }
    DiscoveryStatus status() const override;

    void setDeviceName(QString name) override { m_deviceName = std::move(name); }
    void setHttpPort(int port) override { m_httpPort = port; }
    void setCapabilities(protocol::Capabilities capabilities) override { m_capabilities = std::move(capabilities); }

private:
    QByteArray beaconData(BeaconType type) const;
    // False when there was no socket or the throttle held the announce back.
    bool sendBeacon(BeaconType type = BeaconType::announce, bool force = false);
    QList<QHostAddress> listedAddresses() const;
    void sweepIfDirect();

    // What the transport tells.
    void transportOpened();
    void beaconArrived(const ArrivedBeacon &arrived);
    void failedLastingly(const std::optional<QString> &newReport, bool goOffline);

    // arrivalInterface: the index of the interface the beacon came in on, 0 when unknown.
    void handleBeacon(const Beacon &beacon, const QHostAddress &source, int arrivalInterface);
    // Lists a device heard by a beacon or an information answer, logging foundLine() when it is
    // new, and publishes the table; nothing when the table's bounds turned it away.
    std::optional<DeviceTable::Placed> placeHeard(const RemoteDevice &device, DeviceTable::Evidence evidence,
                                                  const std::function<QString()> &foundLine);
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
    // Kept for status(): who was heard last, when and how.
    void noteHeard(const QString &id, const QString &name, const QString &address, HeardPath path);

    // What the sweep asks.
    bool listsNoDevice() const override { return m_devices.isEmpty(); }
    void takeInfoAnswer(const QString &host, const infoprobe::InfoReply &reply) override;
    void sweepEnded() override;

    Timestamp now() const { return m_timings.clock(); }
    SteadyTime steadyNow() const { return m_timings.steadyClock(); }

    const QString m_selfId;
    QString m_deviceName;
    int m_httpPort;
    protocol::Capabilities m_capabilities;
    DiscoveryTimings m_timings;

    DeviceTable m_devices;
    BeaconTransport m_transport;
    SubnetSweep m_sweep;
    ReplyThrottle m_replyThrottle;

    QTimer m_announceTimer;
    QTimer m_housekeepingTimer;
    QTimer m_sweepTimer;
    QTimer m_publishTimer;
    std::optional<SteadyTime> m_lastPublishedAt;
    std::optional<SteadyTime> m_lastRefusedLogAt;
    std::optional<SteadyTime> m_lastDisplacedLogAt;

    bool m_running = false;
    bool m_disposed = false;
    std::optional<SteadyTime> m_lastAnnounceAt;
    // Identifier and address of the devices the running sweep's probe found: heard for as long
    // as it runs, since a sweep of a whole /24 can outlast a device's ten seconds.
    QSet<std::pair<QString, QString>> m_sweepFound;
    QSet<std::pair<QString, QString>> m_warnedClaims; // identifier and address, each warned of once
    QList<HeardRecord> m_heard;
};

} // namespace quorvel
