/*
 * Keeps one UDP socket bound for group, broadcast and incoming beacons, and a second, opened on
 * demand, for direct datagrams. bindSocket() sets up the first and refreshInterfaces() joins the
 * group on it; readDatagrams() then decodes what arrives and emits it. Errors that arrive as
 * socket events go to handleSocketError(), failed binds and group sends straight to
 * handleSocketFailure(); both close the socket and leave m_retryTimer to call bindSocket() again
 * while m_running holds. m_sending, m_listening and m_socketGeneration tell a live event from the
 * result of a send or the echo of a closed socket.
 */
#include "core/discovery/beacon_transport.h"

#include "core/discovery/sending_socket.h"
#include "core/logging/app_log.h"

#include <QNetworkDatagram>
#include <QScopedValueRollback>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"discovery"_s);

QString joinedAddresses(const QList<QHostAddress> &addresses)
{
    QStringList texts;
    for (const QHostAddress &address : addresses)
        texts.append(address.toString());
    return texts.join(u", "_s);
}

} // namespace

BeaconTransport::BeaconTransport(qint64 discoveryPort, bool forceUnicast, std::function<SteadyTime()> steadyClock,
                                 QObject *parent)
    : QObject(parent)
    , m_discoveryPort(discoveryPort)
    , m_forceUnicast(forceUnicast)
    , m_group(QString::fromLatin1(Beacon::multicastGroup))
    , m_steadyClock(std::move(steadyClock))
    , m_recovery(forceUnicast)
{
    // Single shot, since each failure or quiet restart starts it with a delay of its own.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &BeaconTransport::bindSocket);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            refreshInterfaces(m_socket, false);
    });
}

BeaconTransport::~BeaconTransport() = default;

void BeaconTransport::open(std::chrono::milliseconds refreshInterval)
{
    // A bind that fails below schedules its own retry, so the refresh timer starts either way; its
    // ticks do nothing until a socket is bound.
    if (m_running)
        return;
    m_running = true;
    bindSocket();
    m_refreshTimer.start(refreshInterval);
}

void BeaconTransport::beginClosing()
{
    // Cleared before the last beacon is sent: from here bindSocket() returns at once, and a failed
    // send is logged without closing the socket or scheduling a retry.
    m_running = false;
    m_refreshTimer.stop();
    m_retryTimer.stop();
    closeSender();
}

// Call beginClosing() first. Closing a socket that is still listened to queues a failure, and with
// m_running still true that failure would start the retry timer and reopen what was just closed.
void BeaconTransport::close()
{
    closeDiscoverySocket();
    closeSender(); // direct-datagram mode opened the sender again for the last beacon
    m_membership.forgetJoins();
}

bool BeaconTransport::isNeighbour(const QHostAddress &source, int arrivalInterface) const
{
    // Judged by the networks stored at the latest refreshInterfaces(), so while the socket is open
    // the answer can lag behind a real change by one refresh interval.
    return m_localSubnets.isNeighbour(source, arrivalInterface);
}

void BeaconTransport::bindSocket()
{
    if (!m_running || m_socket)
        return;
    const QString port = QString::number(m_discoveryPort);
    logger.info(u"Открываем UDP-порт обнаружения "_s % port);

    // Checked before the cast to quint16, which would wrap: 70000 would silently become 4464. A
    // bad number takes the same path as a failed bind, retries included.
    if (m_discoveryPort < 1 || m_discoveryPort > 65535) {
        handleSocketFailure(u"Не удалось открыть порт обнаружения "_s % port % u": not a port number"_s);
        return;
    }
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(m_discoveryPort),
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        // The text belongs to the socket, so it is copied out before the delete.
        const QString error = socket->errorString();
        delete socket;
        handleSocketFailure(u"Не удалось открыть порт обнаружения "_s % port % u": "_s % error);
        return;
    }
    // Qt allows broadcast on every UDP socket; own beacons come back and are dropped by id.
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, Beacon::multicastHops);

    // Runs before m_socket is set, which is why the socket is passed in. Listeners of
    // addressesChanged() still find isOpen() false during this first call.
    refreshInterfaces(socket, true);

    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readDatagrams(socket); });
    // Three kinds of error are ignored here: one raised inside send(), which returns it to its
    // caller; one from a socket that is no longer current; and one from a socket already given up.
    connect(socket, &QUdpSocket::errorOccurred, this, [this, socket] {
        if (m_sending || socket != m_socket || !m_listening)
            return;
        handleSocketError(SocketError::fromLastSystemError(socket->errorString()));
    });
    // Set before opened() is emitted, because the service answers that signal with a beacon and
    // needs isOpen() to be true. The new generation makes a close still queued for an earlier
    // socket void.
    m_socket = socket;
    m_listening = true;
    ++m_socketGeneration;
    emit opened();
}

void BeaconTransport::readDatagrams(QUdpSocket *socket)
{
    // Handling a beacon can end in a failure that closes this very socket. A flood is read a
    // batch at a time: the socket is ready again at the loop's next turn, after the timers.
    // Reading anywhere but here would be wrong: a readiness already signalled and found empty
    // by the time it arrives leaves the socket's notifier switched off for good.
    for (int i = 0; i < datagramBatch && m_socket == socket && m_listening && socket->hasPendingDatagrams(); ++i) {
        // With 100 datagrams waiting, this turn takes 64 and leaves 36. A datagram that does not
        // decode counts towards the batch and is dropped without a word; one longer than
        // maxDatagramBytes arrives cut to that length.
        const QNetworkDatagram datagram = socket->receiveDatagram(maxDatagramBytes);
        if (!datagram.isValid())
            return;
        if (std::optional<Beacon> beacon = Beacon::decode(datagram.data())) {
            emit beaconArrived(ArrivedBeacon{std::move(*beacon), datagram.senderAddress(),
                                             datagram.destinationAddress(),
                                             static_cast<int>(datagram.interfaceIndex())});
        }
    }
}

void BeaconTransport::refreshInterfaces(QUdpSocket *socket, bool initial)
{
    // Where direct answers may go: the networks of every interface that is up, not only the
    // LAN ones, since a beacon can come in through any of them.
    m_localSubnets.set(LocalSubnets::current());
    // Depends on the configured mode, not on multicastEnabled(): while recovery has switched to
    // direct datagrams for a time, the socket still joins the group and can hear peers that
    // announce there.
    const bool joinGroup = !m_forceUnicast;
    const QString group = m_group.toString();
    const qintptr descriptor = socket->socketDescriptor();
    // The membership decides which interfaces need a join and calls back for each; the callback
    // joins on the descriptor of the socket passed in, since m_socket may still be null.
    const InterfaceRefresh refresh = m_membership.refresh(
        listIpv4Interfaces(Loopback::include), joinGroup,
        [this, descriptor](const LanInterface &interface) { return joinMulticastGroup(descriptor, m_group, interface.index); });

    for (const InterfaceEvent &event : refresh.events) {
        const QString name = u'«' % event.name % u'»';
        switch (event.kind) {
        case InterfaceEvent::Kind::skipped:
            logger.debug(u"Интерфейс "_s % name % u" пропущен: не локальная сеть"_s);
            break;
        case InterfaceEvent::Kind::joined:
            logger.info(u"Подписались на "_s % group % u" через "_s % name % u" ("_s % joinedAddresses(event.addresses)
                        % u')');
            break;
        case InterfaceEvent::Kind::alreadyMember:
            logger.debug(u"Интерфейс "_s % name % u" уже подписан на группу"_s);
            break;
        case InterfaceEvent::Kind::joinFailed:
            logger.debug(u"Интерфейс "_s % name % u" не принял multicast"_s, event.error->toString());
            break;
        }
    }
    if (!refresh.vanished.isEmpty())
        logger.info(u"Интерфейсы пропали: "_s % refresh.vanished.join(u", "_s));

    // The sender goes before the signal, so a listener that sends a direct datagram at once gets a
    // newly bound socket. Recovery is told whether any address is left, as a change may also mean
    // that the last one went away.
    if (refresh.addressesChanged) {
        // Bound afresh on demand, for the new network.
        closeSender();
        emit addressesChanged();
        if (m_recovery.onInterfacesChanged(!m_membership.addresses().isEmpty()))
            logger.info(u"Набор интерфейсов сменился — снова пробуем multicast"_s);
    }
    if (initial || refresh.addressesChanged) {
        const QList<QHostAddress> &addresses = m_membership.addresses();
        logger.info(u"Интерфейсы для рассылки анонса: "_s
                    % (addresses.isEmpty() ? u"<нет>"_s : joinedAddresses(addresses)));
    }
    // A last resort for the first pass, when no interface took the group. Later refreshes do not
    // repeat it.
    if (initial && joinGroup && !m_membership.hasJoined())
        joinDefaultInterface(socket);
}

void BeaconTransport::joinDefaultInterface(QUdpSocket *socket)
{
    // Interface index 0 leaves the choice of interface to the system. A refusal is reported but is
    // no failure of the socket: it stays bound and still receives broadcast and direct datagrams.
    if (const std::optional<SocketError> error = joinMulticastGroup(socket->socketDescriptor(), m_group, 0)) {
        logger.error(u"Не удалось подписаться на multicast-группу"_s, error->toString());
        emit problemReported(u"Не удалось подписаться на multicast-группу: "_s % error->toString());
        return;
    }
    m_membership.markJoined(InterfaceMembership::defaultKey);
    logger.info(u"Подписались на "_s % m_group.toString() % u" через интерфейс по умолчанию"_s);
}

// One working route is enough: with three addresses of which two fail, the beacon counts as sent
// and lastError is ignored. When no route worked, the group is tried once without choosing an
// interface, and if that fails too the socket is closed as failed.
void BeaconTransport::sendToGroup(const QByteArray &data, BeaconType type)
{
    if (!m_socket)
        return;
    QStringList routes;
    std::optional<SocketError> lastError;
    for (const QHostAddress &address : m_membership.addresses()) {
        // When the interface cannot be selected the send is skipped; otherwise the datagram would
        // leave through the one selected before and be counted for the wrong address.
        std::optional<SocketError> error = setMulticastInterface(m_socket->socketDescriptor(), address);
        if (!error)
            error = send(*m_socket, data, m_group);
        if (error)
            lastError = std::move(error);
        else
            routes.append(address.toString());
    }
    if (routes.isEmpty()) {
        if (std::optional<SocketError> error = send(*m_socket, data, m_group))
            lastError = std::move(error);
        else
            routes.append(u"default"_s);
    }
    // Broadcast is an extra: its failure is logged and does not affect whether the beacon counts
    // as sent.
    if (const std::optional<SocketError> error = send(*m_socket, data, QHostAddress::Broadcast))
        logger.debug(u"Широковещательный анонс не ушёл"_s, error->toString());

    const QString typeText = type == BeaconType::bye ? u"«bye»"_s : u"«announce»"_s;
    if (!routes.isEmpty())
        logger.debug(u"Анонс "_s % typeText % u" отправлен через "_s % routes.join(u", "_s));
    else if (lastError)
        handleSocketFailure(u"Сеть недоступна: "_s % lastError->message);
}

void BeaconTransport::sendToEach(const QByteArray &data, const QList<QHostAddress> &addresses)
{
    if (addresses.isEmpty())
        return;
    // The pointer stays valid through the loop, because the error handler that would retire this
    // socket returns early while m_sending is set. One unreachable address does not keep the
    // beacon from the others, and none of these errors closes the discovery socket.
    QUdpSocket *sender = ensureSender();
    if (!sender)
        return;
    int count = 0;
    for (const QHostAddress &address : addresses) {
        if (const std::optional<SocketError> error = send(*sender, data, address))
            logger.debug(u"Не удалось отправить анонс на "_s % address.toString(), error->toString());
        else
            ++count;
    }
    logger.debug(u"Анонс отправлен unicast'ом: "_s % QString::number(count) % u" адрес(ов)"_s);
}

void BeaconTransport::sendReply(const QByteArray &data, const QHostAddress &address)
{
    QUdpSocket *sender = ensureSender();
    if (!sender)
        return;
    if (const std::optional<SocketError> error = send(*sender, data, address))
        logger.debug(u"Не удалось ответить напрямую на "_s % address.toString(), error->toString());
}

void BeaconTransport::checkHealth()
{
    // An open socket is what counts as working here; how long it must stay so before recovered()
    // is emitted is up to m_recovery.
    const DiscoveryRecovery::Tick tick = m_recovery.onTick(m_socket != nullptr, m_steadyClock());
    if (tick.multicastAgain)
        logger.info(u"Пробуем снова multicast — вдруг причина отпала"_s);
    if (tick.recovered) {
        logger.info(u"Обнаружение работает"_s);
        emit recovered();
    }
}

void BeaconTransport::describe(DiscoveryStatus &status) const
{
    // The port is 0 without a socket. multicast tells how beacons are sent now, so it can be false
    // while joined still names interfaces.
    status.socketBound = m_socket != nullptr && m_socket->state() == QAbstractSocket::BoundState;
    status.port = m_socket ? m_socket->localPort() : 0;
    status.multicast = m_recovery.multicastEnabled();
    status.group = m_group.toString();
    status.joined = m_membership.joinedKeys();
}

QUdpSocket *BeaconTransport::ensureSender()
{
    if (m_senderSocket)
        return m_senderSocket;
    QString bindError;
    QUdpSocket *socket = openSendingSocket(this, bindError);
    if (!socket) {
        logger.debug(u"Не удалось открыть сокет для отправки"_s, bindError);
        return nullptr;
    }
    // The reported flag lives in this connection's lambda, so each sender socket logs its first
    // error event and no more. m_senderSocket is cleared before the socket is retired, and the
    // next ensureSender() opens another.
    connect(socket, &QUdpSocket::errorOccurred, this, [this, socket, reported = false]() mutable {
        if (m_sending)
            return;
        if (!reported) {
            reported = true;
            logger.debug(u"Сокет-отправитель закрыт недоставленной датаграммой"_s, socket->errorString());
        }
        if (socket == m_senderSocket) {
            m_senderSocket = nullptr;
            retireSocket(socket);
        }
    });
    m_senderSocket = socket;
    return socket;
}

void BeaconTransport::handleSocketError(const SocketError &error)
{
    // Like a stream that is cancelled on its first error: nothing more is heard from this socket.
    m_listening = false;
    if (!m_running)
        return;
    // Whether any address is known goes into the decision, since an error without a network calls
    // for a different answer than one with it.
    const bool haveInterfaces = !m_membership.addresses().isEmpty();
    switch (m_recovery.onSocketError(error, haveInterfaces, m_steadyClock())) {
    case DiscoveryRecovery::ErrorAction::retryRoute:
        logger.debug(u"Отказ маршрутизации — пересобираем интерфейсы и пробуем ещё раз"_s);
        restartSocketQuietly();
        break;
    case DiscoveryRecovery::ErrorAction::leaveGroup:
        logger.warning(u"Группе некуда идти ("_s % error.detail()
                       % u"): похоже, маршрут забрал VPN или сеть только что сменилась"_s
                       % u" — обнаружение переходит на прямые датаграммы"_s);
        restartSocketQuietly();
        break;
    case DiscoveryRecovery::ErrorAction::fail:
        handleSocketFailure(describeSendError(error));
        break;
    case DiscoveryRecovery::ErrorAction::reopenQuietly:
        logger.debug(u"Сокет закрыт недоставленной датаграммой — переоткрываем"_s);
        restartSocketQuietly();
        break;
    }
}

// Emits no signal, so listeners keep their devices. The interface addresses are kept too, unlike
// in handleSocketFailure(). The caller has already cleared m_listening; if it were set, the close
// would queue a failure of its own.
void BeaconTransport::restartSocketQuietly()
{
    const std::chrono::milliseconds delay = m_recovery.nextQuietReopen(m_steadyClock());
    closeDiscoverySocket();
    m_membership.forgetJoins();
    m_retryTimer.start(delay);
}

void BeaconTransport::handleSocketFailure(const QString &reason)
{
    if (!m_running) {
        logger.debug(u"Сокет закрыт при остановке ("_s % reason % u')');
        return;
    }
    // Must be read before forgetAddresses() below, after which the list would be empty and each
    // failure would look like one without a network.
    const bool hadInterfaces = !m_membership.addresses().isEmpty();
    const DiscoveryRecovery::Failure failure = m_recovery.onFailure(reason, hadInterfaces, m_steadyClock());
    if (failure.transient)
        logger.info(u"Сбой обнаружения, ждём повтора: "_s % reason);
    else if (failure.ongoing) // told already: not another report of the same outage
        logger.warning(u"Сбой обнаружения: "_s % reason);
    else
        logger.error(u"Сбой обнаружения: "_s % reason);

    // The socket is closed as part of this failure; its end is no news of another.
    m_listening = false;
    closeDiscoverySocket();
    m_membership.forgetJoins();
    m_membership.forgetAddresses();

    // Emitted once the socket is closed, so listeners find isOpen() false. A transient failure
    // stays in the log and the devices heard are kept.
    if (!failure.transient)
        emit failedLastingly(failure.newReport, failure.goOffline);
    logger.info(u"Повторная попытка через "_s % QString::number(failure.retryAfter.count()) % u" с"_s);
    m_retryTimer.start(failure.retryAfter);
}

void BeaconTransport::closeDiscoverySocket()
{
    if (!m_socket)
        return;
    // Cleared before the socket is retired, so that a readDatagrams() loop further up the stack
    // sees that its socket is no longer current and ends.
    QUdpSocket *socket = std::exchange(m_socket, nullptr);
    retireSocket(socket);
    // A socket closed while it is still listened to ends its event stream, and that end is
    // a failure of its own, heard once the current event is done; unless a new socket has
    // been opened meanwhile (a quick stop and start), which the old one's end must not close.
    if (std::exchange(m_listening, false)) {
        // Example: socket 4 is closed and a quick restart opens socket 5 before this runs; 4 no
        // longer equals m_socketGeneration and nothing happens. Without a new socket it is a
        // failure while running and a log line after a stop.
        QMetaObject::invokeMethod(this, [this, generation = m_socketGeneration] {
            if (generation == m_socketGeneration)
                handleSocketFailure(u"UDP-сокет закрыт"_s);
        }, Qt::QueuedConnection);
    }
}

void BeaconTransport::closeSender()
{
    if (m_senderSocket)
        retireSocket(std::exchange(m_senderSocket, nullptr));
}

QString BeaconTransport::describeSendError(const SocketError &error) const
{
    // Without an address the system's error text would not help the user, so the message says what
    // to do about the network instead.
    if (m_membership.addresses().isEmpty()) {
        return u"Нет подключения к локальной сети: подходящего интерфейса не найдено. Подключите устройство к той же "
               u"сети Wi-Fi, что и второе, и отключите VPN, если он заворачивает весь трафик."_s;
    }
    return u"Не удалось отправить анонс: "_s % error.detail();
}

std::optional<SocketError> BeaconTransport::send(QUdpSocket &socket, const QByteArray &data, const QHostAddress &to)
{
    // Restored on return, to the earlier value rather than to false. While it is set, both
    // errorOccurred handlers stay quiet, so an error is handled once, by whoever called send().
    const QScopedValueRollback sending(m_sending, true);
    return sendDatagram(socket, data, to, m_discoveryPort);
}

} // namespace quorvel
