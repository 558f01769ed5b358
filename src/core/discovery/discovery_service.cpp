#include "core/discovery/discovery_service.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/util/visible_text.h"

#include <QNetworkDatagram>
#include <QStringBuilder>

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"discovery"_s);

// "«name» (address:port", left open for the messages that add more inside the parentheses.
QString nameAndEndpoint(const RemoteDevice &device)
{
    return u'«' % escapeControlCharacters(device.name) % u"» ("_s % device.address % u':'
           % QString::number(device.port);
}

} // namespace

DiscoveryService::DiscoveryService(QString selfId, QString deviceName, int httpPort, DiscoveryTimings timings,
                                   QObject *parent)
    : DeviceDiscovery(parent)
    , m_selfId(std::move(selfId))
    , m_deviceName(std::move(deviceName))
    , m_httpPort(httpPort)
    , m_discoveryPort(AppConfig::discoveryPort())
    , m_group(QString::fromLatin1(Beacon::multicastGroup))
    , m_timings(std::move(timings))
    , m_recovery(AppConfig::forceUnicastDiscovery())
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &DiscoveryService::bindSocket);
    connect(&m_announceTimer, &QTimer::timeout, this, [this] { sendBeacon(); });
    connect(&m_housekeepingTimer, &QTimer::timeout, this, &DiscoveryService::housekeep);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            refreshInterfaces(m_socket, false);
    });
    connect(&m_sweepTimer, &QTimer::timeout, this, [this] { unicastSweep(); });
    m_publishTimer.setSingleShot(true);
    connect(&m_publishTimer, &QTimer::timeout, this, &DiscoveryService::emitDevices);
}

DiscoveryService::~DiscoveryService() = default;

void DiscoveryService::start()
{
    if (m_running)
        return;
    m_running = true;
    bindSocket();

    m_announceTimer.start(m_timings.announceInterval);
    m_housekeepingTimer.start(m_timings.housekeepingInterval);
    m_refreshTimer.start(m_timings.refreshInterval);
    m_sweepTimer.start(m_timings.sweepInterval);

    if (!m_recovery.multicastEnabled()) {
        logger.info(u"Обнаружение работает в обход multicast (прямые датаграммы)"_s);
        unicastSweep();
    }
    // Peers that missed the first datagram still hear of this device within a second.
    QTimer::singleShot(std::chrono::milliseconds(300), this, [this] { sendBeacon(); });
    QTimer::singleShot(std::chrono::milliseconds(900), this, [this] { sendBeacon(); });
}

QCoro::Task<> DiscoveryService::stop()
{
    if (!m_running)
        co_return;
    m_running = false;
    for (QTimer *timer : {&m_announceTimer, &m_housekeepingTimer, &m_retryTimer, &m_refreshTimer, &m_sweepTimer})
        timer->stop();
    closeSenderSockets();

    sendBeacon(BeaconType::bye, true);
    const QPointer<DiscoveryService> self(this);
    QCoro::Task<> lettingByeLeave = QCoro::sleepFor(stopGrace);
    co_await lettingByeLeave;
    if (!self)
        co_return;

    closeDiscoverySocket();
    closeSenderSockets(); // direct-datagram mode opened the sender again for the bye
    m_membership.forgetJoins();
    m_devices.clear();
    m_warnedClaims.clear();
    m_sweepFound.clear();
    emitDevices();
    logger.info(u"Обнаружение остановлено"_s);
}

QCoro::Task<> DiscoveryService::dispose()
{
    QCoro::Task<> stopping = stop();
    co_await stopping;
    m_disposed = true;
}

QByteArray DiscoveryService::beaconData(BeaconType type) const
{
    Beacon beacon;
    beacon.type = type;
    beacon.id = m_selfId;
    beacon.name = m_deviceName;
    beacon.port = m_httpPort;
    beacon.os = AppConfig::osTag();
    beacon.unicast = !m_recovery.multicastEnabled();
    beacon.capabilities = m_capabilities;
    return beacon.encode();
}

bool DiscoveryService::sendBeacon(BeaconType type, bool force)
{
    if (!m_socket)
        return false;
    const SteadyTime at = steadyNow();
    if (type == BeaconType::announce && !force && m_lastAnnounceAt && at - *m_lastAnnounceAt < announceThrottle)
        return false;
    m_lastAnnounceAt = at;
    const QByteArray data = beaconData(type);

    if (!m_recovery.multicastEnabled()) {
        announceToKnownPeers(data);
        return true;
    }

    QStringList routes;
    std::optional<SocketError> lastError;
    for (const QHostAddress &address : m_membership.addresses()) {
        std::optional<SocketError> error = setMulticastInterface(m_socket->socketDescriptor(), address);
        if (!error)
            error = sendDatagram(*m_socket, data, m_group);
        if (error)
            lastError = std::move(error);
        else
            routes.append(address.toString());
    }
    if (routes.isEmpty()) {
        if (std::optional<SocketError> error = sendDatagram(*m_socket, data, m_group))
            lastError = std::move(error);
        else
            routes.append(u"default"_s);
    }
    if (const std::optional<SocketError> error = sendDatagram(*m_socket, data, QHostAddress::Broadcast))
        logger.debug(u"Широковещательный анонс не ушёл"_s, error->toString());

    const QString typeText = type == BeaconType::bye ? u"«bye»"_s : u"«announce»"_s;
    if (!routes.isEmpty())
        logger.debug(u"Анонс "_s % typeText % u" отправлен через "_s % routes.join(u", "_s));
    else if (lastError)
        handleSocketFailure(u"Сеть недоступна: "_s % lastError->message);
    return true;
}

void DiscoveryService::announceToKnownPeers(const QByteArray &data)
{
    if (m_devices.isEmpty())
        return;
    QUdpSocket *sender = ensureSender();
    if (!sender)
        return;
    int count = 0;
    for (const RemoteDevice &device : m_devices.devices()) {
        const QHostAddress address(device.address);
        if (const std::optional<SocketError> error = sendDatagram(*sender, data, address))
            logger.debug(u"Не удалось отправить анонс на "_s % device.address, error->toString());
        else
            ++count;
    }
    logger.debug(u"Анонс отправлен unicast'ом: "_s % QString::number(count) % u" адрес(ов)"_s);
}

void DiscoveryService::readDatagrams(QUdpSocket *socket)
{
    // Handling a beacon can end in a failure that closes this very socket. A flood is read a
    // batch at a time: the socket is ready again at the loop's next turn, after the timers.
    // Reading anywhere but here would be wrong: a readiness already signalled and found empty
    // by the time it arrives leaves the socket's notifier switched off for good.
    for (int i = 0; i < datagramBatch && m_socket == socket && m_listening && socket->hasPendingDatagrams(); ++i) {
        const QNetworkDatagram datagram = socket->receiveDatagram(maxDatagramBytes);
        if (!datagram.isValid())
            return;
        if (const std::optional<Beacon> beacon = Beacon::decode(datagram.data())) {
            if (beacon->id != m_selfId && beacon->type != BeaconType::bye) {
                noteHeard(beacon->id, beacon->name, datagram.senderAddress().toString(),
                          heardPathOf(datagram.destinationAddress(), m_group));
            }
            handleBeacon(*beacon, datagram.senderAddress(), datagram.interfaceIndex());
        }
    }
}

void DiscoveryService::handleBeacon(const Beacon &beacon, const QHostAddress &source, int arrivalInterface)
{
    if (beacon.id == m_selfId)
        return;
    const QString address = source.toString();

    if (beacon.type == BeaconType::bye) {
        if (const std::optional<RemoteDevice> gone = m_devices.remove(beacon.id, address)) {
            logger.info(u"Устройство "_s % nameAndEndpoint(*gone) % u") вышло"_s);
            emitDevices();
        }
        return;
    }

    const RemoteDevice device{beacon.id, beacon.name, address, beacon.port, beacon.os, now(),
                              beacon.capabilities.tlsFingerprint};
    const DeviceTable::Placed placed = m_devices.put(device, steadyNow());
    if (placed.isRefused()) {
        noteRefused(placed, address);
        return;
    }
    if (placed.displaced)
        noteDisplaced(*placed.displaced);
    if (placed.kind == DeviceTable::Placed::added) {
        logger.info(u"Найдено устройство "_s % nameAndEndpoint(device) % u", id="_s % escapeControlCharacters(device.id)
                    % u", "_s % escapeControlCharacters(device.os) % u')');
    } else if (placed.kind == DeviceTable::Placed::beside) {
        warnOfSecondAddress(device, *placed.other);
    }
    if (placed.kind == DeviceTable::Placed::refreshed)
        emitRefresh();
    else
        emitDevices();
    const bool isNew = placed.isNewEntry();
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
    m_warnedClaims.insert(claim);
    logger.warning(u"Устройство "_s % nameAndEndpoint(claimant) % u") объявилось с тем же id="_s
                   % escapeControlCharacters(claimant.id) % u", что и "_s % nameAndEndpoint(listed)
                   % u") — показаны оба, адрес не заменён"_s);
}

void DiscoveryService::replyDirectly(const QHostAddress &address, int arrivalInterface)
{
    if (!m_localSubnets.isNeighbour(address, arrivalInterface) || !m_replyThrottle.admit(address, steadyNow()))
        return;
    QUdpSocket *sender = ensureSender();
    if (!sender)
        return;
    if (const std::optional<SocketError> error = sendDatagram(*sender, beaconData(BeaconType::announce), address))
        logger.debug(u"Не удалось ответить напрямую на "_s % address.toString(), error->toString());
}

void DiscoveryService::housekeep()
{
    const SteadyTime at = steadyNow();
    const DiscoveryRecovery::Tick tick = m_recovery.onTick(m_socket != nullptr, at);
    if (tick.multicastAgain)
        logger.info(u"Пробуем снова multicast — вдруг причина отпала"_s);
    if (tick.recovered) {
        logger.info(u"Обнаружение работает"_s);
        if (!m_disposed)
            emit onlineChanged(true);
    }

    if (m_sweepRunning) {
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
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(refreshPublishSpacing - (at - *m_lastPublishedAt));
    m_publishTimer.start(std::clamp(wait, std::chrono::milliseconds(0), refreshPublishSpacing));
}

void DiscoveryService::noteRefused(const DeviceTable::Placed &placed, const QString &address)
{
    const SteadyTime at = steadyNow();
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
    if (m_lastDisplacedLogAt && at - *m_lastDisplacedLogAt < refusedLogSpacing)
        return;
    m_lastDisplacedLogAt = at;
    logger.warning(u"В списке уже "_s % QString::number(DeviceTable::maxDevices) % u" устройств — "_s
                   % nameAndEndpoint(gone) % u") уступило место новому"_s);
}

} // namespace quorvel
