/*
 * Announces this device at intervals and keeps the table of devices heard, publishing it after
 * changes. A beacon goes from the transport through beaconArrived() and handleBeacon() to
 * placeHeard(), which updates the table and decides what to log and emit; while multicast is off,
 * a sweep of the subnet feeds its answers into the same placeHeard() through takeInfoAnswer().
 * housekeep() drops devices that fell silent. stop() says goodbye while the table still holds the
 * recipients, waits, and then clears everything; once m_disposed is set no signal leaves.
 */
#include "core/discovery/discovery_service.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/util/detached.h"
#include "core/util/visible_text.h"

#include <QStringBuilder>

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"discovery"_s);

// "«name» (address:port", left open for the messages that add more inside the parentheses.
QString nameAndEndpoint(const RemoteDevice &device)
{
    // The name is whatever the sender put in its beacon, so control characters are escaped before
    // it reaches the log.
    return u'«' % escapeControlCharacters(device.name) % u"» ("_s % device.address % u':'
           % QString::number(device.port);
}

// Peers heard are kept for the check beyond their ten seconds in the table, so a bound is
// needed against a neighbour making up identifiers.
constexpr qsizetype maxHeardRecords = 64;

} // namespace

// m_transport and m_sweep are built from m_timings and m_selfId, the parameters having been moved
// from, so those two must be declared ahead of them in the class.
DiscoveryService::DiscoveryService(QString selfId, QString deviceName, int httpPort, DiscoveryTimings timings,
                                   QObject *parent)
    : DeviceDiscovery(parent)
    , m_selfId(std::move(selfId))
    , m_deviceName(std::move(deviceName))
    , m_httpPort(httpPort)
    , m_timings(std::move(timings))
    , m_transport(AppConfig::discoveryPort(), AppConfig::forceUnicastDiscovery(), m_timings.steadyClock)
    , m_sweep(m_selfId, AppConfig::discoveryPort(), m_timings.probe, m_timings.steadyClock, *this)
{
    connect(&m_transport, &BeaconTransport::opened, this, &DiscoveryService::transportOpened);
    // Handled inside the transport's read loop, before the next datagram is taken; that loop
    // checks after each beacon whether its socket is still the current one.
    connect(&m_transport, &BeaconTransport::beaconArrived, this, &DiscoveryService::beaconArrived,
            Qt::DirectConnection);
    connect(&m_transport, &BeaconTransport::addressesChanged, this, [this] { m_sweep.dropSocket(); });
    connect(&m_transport, &BeaconTransport::problemReported, this, [this](const QString &text) {
        if (!m_disposed)
            emit errorReported(text);
    });
    connect(&m_transport, &BeaconTransport::failedLastingly, this, &DiscoveryService::failedLastingly);
    connect(&m_transport, &BeaconTransport::recovered, this, [this] {
        if (!m_disposed)
            emit onlineChanged(true);
    });

    connect(&m_announceTimer, &QTimer::timeout, this, [this] { sendBeacon(); });
    connect(&m_housekeepingTimer, &QTimer::timeout, this, &DiscoveryService::housekeep);
    connect(&m_sweepTimer, &QTimer::timeout, this, &DiscoveryService::sweepIfDirect);
    // At most one delayed publication is pending at a time; emitRefresh() leaves a running timer
    // alone.
    m_publishTimer.setSingleShot(true);
    connect(&m_publishTimer, &QTimer::timeout, this, &DiscoveryService::emitDevices);
}

DiscoveryService::~DiscoveryService() = default;

void DiscoveryService::start()
{
    if (m_running)
        return;
    m_running = true;
    // Started ahead of the transport, because open() can bind at once and emit its signals before
    // it returns; the first announce then goes out from within that call.
    m_sweep.start();
    m_transport.open(m_timings.refreshInterval);

    m_announceTimer.start(m_timings.announceInterval);
    m_housekeepingTimer.start(m_timings.housekeepingInterval);
    m_sweepTimer.start(m_timings.sweepInterval);

    // True at start when direct datagrams are forced. Without this call the first search for peers
    // would wait a whole sweep interval.
    if (!m_transport.multicastEnabled()) {
        logger.info(u"Обнаружение работает в обход multicast (прямые датаграммы)"_s);
        sweepIfDirect();
    }
    // Peers that missed the first datagram still hear of this device within a second.
    QTimer::singleShot(std::chrono::milliseconds(300), this, [this] { sendBeacon(); });
    // Both repeats are unforced, so they are dropped when an announce went out less than
    // announceThrottle earlier, or when the socket is not open.
    QTimer::singleShot(std::chrono::milliseconds(900), this, [this] { sendBeacon(); });
}

QCoro::Task<> DiscoveryService::stop()
{
    if (!m_running)
        co_return;
    m_running = false;
    for (QTimer *timer : {&m_announceTimer, &m_housekeepingTimer, &m_sweepTimer})
        timer->stop();
    m_sweep.stop();
    // Comes before the goodbye, so that a failed send cannot reopen the socket in the middle of a
    // stop.
    m_transport.beginClosing();

    // Sent while m_devices is still filled: in direct mode the goodbye goes to the addresses
    // listed there.
    sendBeacon(BeaconType::bye, true);
    const QPointer<DiscoveryService> self(this);
    QCoro::Task<> lettingByeLeave = QCoro::sleepFor(stopGrace);
    co_await lettingByeLeave;
    // The object may have been destroyed during the wait, and then no member may be touched.
    if (!self)
        co_return;

    m_transport.close();
    m_devices.clear();
    m_warnedClaims.clear();
    m_sweepFound.clear();
    // Publishes the empty list, so that listeners do not keep showing devices from before the
    // stop.
    emitDevices();
    logger.info(u"Обнаружение остановлено"_s);
}

QCoro::Task<> DiscoveryService::dispose()
{
    QCoro::Task<> stopping = stop();
    co_await stopping;
    // Set after stop() has finished, so the empty list it publishes still gets out.
    m_disposed = true;
}

// Built anew for each send, so a changed name, port or capability is in the next beacon. The
// unicast flag asks for a direct answer: handleBeacon() at the other end replies to beacons that
// carry it.
QByteArray DiscoveryService::beaconData(BeaconType type) const
{
    Beacon beacon;
    beacon.type = type;
    beacon.id = m_selfId;
    beacon.name = m_deviceName;
    beacon.port = m_httpPort;
    beacon.os = AppConfig::osTag();
    beacon.unicast = !m_transport.multicastEnabled();
    beacon.capabilities = m_capabilities;
    return beacon.encode();
}

// True means the beacon was handed to the transport, not that it arrived. False means that there
// is no open socket or that the throttle held an announce back; handleBeacon() relies on this to
// answer a newcomer directly.
bool DiscoveryService::sendBeacon(BeaconType type, bool force)
{
    if (!m_transport.isOpen())
        return false;
    const SteadyTime at = steadyNow();
    // A goodbye is never throttled, nor is the first announce, as m_lastAnnounceAt is still empty
    // then.
    if (type == BeaconType::announce && !force && m_lastAnnounceAt && at - *m_lastAnnounceAt < announceThrottle)
        return false;
    m_lastAnnounceAt = at;
    const QByteArray data = beaconData(type);
    if (m_transport.multicastEnabled())
        m_transport.sendToGroup(data, type);
    else
        m_transport.sendToEach(data, listedAddresses());
    return true;
}

QList<QHostAddress> DiscoveryService::listedAddresses() const
{
    // Direct mode reaches only peers already in the table; finding others is the sweep's part.
    QList<QHostAddress> addresses;
    for (const RemoteDevice &device : m_devices.devices())
        addresses.append(QHostAddress(device.address));
    return addresses;
}

void DiscoveryService::sweepIfDirect()
{
    if (!m_running || m_transport.multicastEnabled())
        return;
    // Runs detached, so the timer's slot returns at once. The sweep gets a copy of the interface
    // addresses' current state and the same announce that sendBeacon() would send.
    startDetached(m_sweep.run(m_transport.interfaceAddresses(), beaconData(BeaconType::announce)), "обход подсети");
}

void DiscoveryService::transportOpened()
{
    logger.info(u"Обнаружение запущено: "_s % m_deviceName % u", HTTP-порт "_s % QString::number(m_httpPort)
                % u", id="_s % m_selfId);
    // Forced, as this follows each reopening too, and an announce sent shortly before through the
    // old socket must not hold this one back.
    sendBeacon(BeaconType::announce, true);
}

void DiscoveryService::beaconArrived(const ArrivedBeacon &arrived)
{
    const Beacon &beacon = arrived.beacon;
    // Recorded before the table has its say, so status() also shows peers that a full table turned
    // away.
    if (beacon.id != m_selfId && beacon.type != BeaconType::bye) {
        noteHeard(beacon.id, beacon.name, arrived.source.toString(),
                  heardPathOf(arrived.destination, m_transport.group()));
    }
    handleBeacon(beacon, arrived.source, arrived.arrivalInterface);
}

void DiscoveryService::failedLastingly(const std::optional<QString> &newReport, bool goOffline)
{
    if (newReport && !m_disposed)
        emit errorReported(*newReport);
    if (goOffline && !m_disposed)
        emit onlineChanged(false);
    // Only lasting failures come here, so a short disturbance leaves the list as it is. An empty
    // list is not published again.
    if (!m_devices.isEmpty()) {
        m_devices.clear();
        emitDevices();
    }
}

void DiscoveryService::handleBeacon(const Beacon &beacon, const QHostAddress &source, int arrivalInterface)
{
    if (beacon.id == m_selfId)
        return;
    const QString address = source.toString();

    if (beacon.type == BeaconType::bye) {
        // Both identifier and address must match: a goodbye for a device listed at A that comes
        // from B removes nothing.
        if (const std::optional<RemoteDevice> gone = m_devices.remove(beacon.id, address)) {
            logger.info(u"Устройство "_s % nameAndEndpoint(*gone) % u") вышло"_s);
            emitDevices();
        }
        return;
    }

    // The address is the datagram's source, as a beacon does not carry one of its own.
    const RemoteDevice device{beacon.id, beacon.name, address, beacon.port, beacon.os, now(),
                              beacon.capabilities.tlsFingerprint, beacon.capabilities.pipelinedUploads};
    const auto foundLine = [&device]() -> QString {
        return u"Найдено устройство "_s % nameAndEndpoint(device) % u", id="_s % escapeControlCharacters(device.id)
               % u", "_s % escapeControlCharacters(device.os) % u')';
    };
    // Placed before anything is sent: in direct mode sendBeacon() goes to the listed addresses,
    // which must already include the newcomer. A refused device gets no answer at all.
    const std::optional<DeviceTable::Placed> placed = placeHeard(device, DeviceTable::Evidence::beacon, foundLine);
    if (!placed)
        return;
    const bool isNew = placed->isNewEntry();
    // Answered even when the device is known, since its sender is in direct mode and asks for it.
    // The check below skips a second reply for such a beacon.
    if (beacon.unicast)
        replyDirectly(source, arrivalInterface);
    // The newcomer must hear of this device at once. An announce that went out just before
    // it started did not reach it, so when the throttle holds this one back, answer directly.
    if (isNew && !sendBeacon() && !beacon.unicast)
        replyDirectly(source, arrivalInterface);
}

void DiscoveryService::warnOfSecondAddress(const RemoteDevice &claimant, const RemoteDevice &listed)
{
    // The claimant goes on announcing every two seconds; once is enough to know.
    const std::pair<QString, QString> claim{claimant.id, claimant.address};
    if (m_warnedClaims.contains(claim))
        return;
    // Made-up claims can come without end; forgetting them only means warning again.
    if (m_warnedClaims.size() >= 4 * DeviceTable::maxDevices)
        m_warnedClaims.clear();
    // The set holds at most 4 * 256 = 1024 pairs; the next new pair empties it and is stored
    // alone.
    m_warnedClaims.insert(claim);
    logger.warning(u"Устройство "_s % nameAndEndpoint(claimant) % u") объявилось с тем же id="_s
                   % escapeControlCharacters(claimant.id) % u", что и "_s % nameAndEndpoint(listed)
                   % u") — показаны оба, адрес не заменён"_s);
}

void DiscoveryService::replyDirectly(const QHostAddress &address, int arrivalInterface)
{
    // The order matters: a source outside the local networks is turned away before the throttle is
    // asked about it.
    if (!m_transport.isNeighbour(address, arrivalInterface) || !m_replyThrottle.admit(address, steadyNow()))
        return;
    m_transport.sendReply(beaconData(BeaconType::announce), address);
}

void DiscoveryService::housekeep()
{
    m_transport.checkHealth();
    const SteadyTime at = steadyNow();
    // Devices found by a sweep may send no beacons that reach this one, so a long sweep would see
    // its early finds expire before it ends. They are touched before removeStale() runs with the
    // same time.
    if (m_sweep.isRunning()) {
        for (const auto &[id, address] : std::as_const(m_sweepFound))
            m_devices.touch(id, address, at);
    }
    const QList<RemoteDevice> stale = m_devices.removeStale(at);
    if (stale.isEmpty())
        return;
    for (const RemoteDevice &device : stale)
        logger.info(u"Устройство "_s % nameAndEndpoint(device) % u") молчит дольше 10 с — убрано"_s);
    emitDevices();
}

void DiscoveryService::emitDevices()
{
    // A delayed publication still pending would only repeat this one, which carries the newest
    // state.
    m_publishTimer.stop();
    m_lastPublishedAt = steadyNow();
    if (!m_disposed)
        emit devicesChanged(m_devices.snapshot());
}

void DiscoveryService::emitRefresh()
{
    if (m_publishTimer.isActive())
        return;
    const SteadyTime at = steadyNow();
    if (!m_lastPublishedAt || at - *m_lastPublishedAt >= refreshPublishSpacing) {
        emitDevices();
        return;
    }
    // With a spacing of 1000 ms, say, and 400 ms gone, the timer gets 600 ms. The clamp keeps the
    // wait within the spacing even if the clock reads earlier than the last publication: -200 ms
    // gone would give 1200, cut to 1000.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(refreshPublishSpacing - (at - *m_lastPublishedAt));
    m_publishTimer.start(std::clamp(wait, std::chrono::milliseconds(0), refreshPublishSpacing));
}

void DiscoveryService::noteRefused(const DeviceTable::Placed &placed, const QString &address)
{
    const SteadyTime at = steadyNow();
    // One time stamp serves both kinds of refusal, so a full table and a crowded address share a
    // single line per refusedLogSpacing.
    if (m_lastRefusedLogAt && at - *m_lastRefusedLogAt < refusedLogSpacing)
        return;
    m_lastRefusedLogAt = at;
    if (placed.kind == DeviceTable::Placed::tableFull)
        logger.warning(u"В списке уже "_s % QString::number(DeviceTable::maxDevices) % u" устройств — новые не принимаются"_s);
    else
        logger.warning(u"С адреса "_s % address % u" объявились уже "_s % QString::number(DeviceTable::maxPerAddress)
                       % u" устройств — новые не принимаются"_s);
}

void DiscoveryService::noteDisplaced(const RemoteDevice &gone)
{
    const SteadyTime at = steadyNow();
    // Has its own time stamp, so refusals and displacements do not silence each other.
    if (m_lastDisplacedLogAt && at - *m_lastDisplacedLogAt < refusedLogSpacing)
        return;
    m_lastDisplacedLogAt = at;
    logger.warning(u"В списке уже "_s % QString::number(DeviceTable::maxDevices) % u" устройств — "_s
                   % nameAndEndpoint(gone) % u") уступило место новому"_s);
}

void DiscoveryService::noteHeard(const QString &id, const QString &name, const QString &address, HeardPath path)
{
    const auto same = [&](const HeardRecord &r) { return r.id == id && r.address == address; };
    // Removed and put in front again, so each pair of identifier and address has one record with
    // its latest name and path, newest first. A 65th record pushes out the one heard longest ago.
    m_heard.removeIf(same);
    m_heard.prepend(HeardRecord{id, name, address, now(), path});
    if (m_heard.size() > maxHeardRecords)
        m_heard.resize(maxHeardRecords);
}

DiscoveryStatus DiscoveryService::status() const
{
    DiscoveryStatus status;
    status.running = m_running;
    m_transport.describe(status);
    // stop() does not clear these records, so they can still be read after discovery has ended.
    status.heard = m_heard;
    return status;
}

void DiscoveryService::takeInfoAnswer(const QString &host, const infoprobe::InfoReply &reply)
{
    // Requires reply.name to hold a value. The port is the one the probe uses, not one taken from
    // the reply.
    const RemoteDevice device{reply.id, *reply.name, host,
                              infoprobe::defaultPort, reply.os, now(), reply.capabilities.tlsFingerprint,
                              reply.capabilities.pipelinedUploads};
    noteHeard(device.id, device.name, host, HeardPath::sweep);
    const auto foundLine = [&reply, &host]() -> QString {
        return u"Опрос подсети нашёл «"_s % escapeControlCharacters(*reply.name) % u"» ("_s % host % u':'
               % QString::number(infoprobe::defaultPort) % u')';
    };
    const bool placed = placeHeard(device, DeviceTable::Evidence::infoAnswer, foundLine).has_value();
    // Kept for housekeep() and sweepEnded(), which refresh these devices by identifier and
    // address. A refused device is not in the table, so there is nothing to refresh.
    if (placed && m_sweep.isRunning())
        m_sweepFound.insert({device.id, host});
}

std::optional<DeviceTable::Placed> DiscoveryService::placeHeard(const RemoteDevice &device, DeviceTable::Evidence evidence,
                                                                 const std::function<QString()> &foundLine)
{
    const DeviceTable::Placed placed = m_devices.put(device, steadyNow(), evidence);
    // Nothing is published for a refusal, since a newcomer turned away leaves the list as it was.
    if (placed.isRefused()) {
        noteRefused(placed, device.address);
        return std::nullopt;
    }
    if (placed.displaced)
        noteDisplaced(*placed.displaced);
    if (placed.kind == DeviceTable::Placed::added)
        logger.info(foundLine());
    else if (placed.kind == DeviceTable::Placed::beside)
        warnOfSecondAddress(device, *placed.other);
    // A device merely heard again changes little, so its publication may be delayed and merged
    // with others; an added, moved or second entry is published at once.
    if (placed.kind == DeviceTable::Placed::refreshed)
        emitRefresh();
    else
        emitDevices();
    return placed;
}

void DiscoveryService::sweepEnded()
{
    // What this sweep found was heard until now; the next sweep asks those hosts first.
    const SteadyTime at = steadyNow();
    // Touching gives each find a full period of silence counted from the sweep's end. A device
    // removed meanwhile is not listed, and touch() does not bring it back.
    for (const auto &[id, address] : std::as_const(m_sweepFound))
        m_devices.touch(id, address, at);
    m_sweepFound.clear();
}

} // namespace quorvel
