// The discovery service's sockets: opening the discovery socket, following the interfaces,
// the socket for direct datagrams, and what happens when any of it fails.

#include "core/discovery/discovery_service.h"

#include "core/config/app_config.h"
#include "core/discovery/sending_socket.h"
#include "core/logging/app_log.h"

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

// Called by start() and by m_retryTimer. The guard makes a call after a stop, or with a socket
// already open, do nothing. m_socket is set only once the bind has worked, so after a failure it
// is still null and the next retry gets through.
void DiscoveryService::bindSocket()
{
    if (!m_running || m_socket)
        return;
    const QString port = QString::number(m_discoveryPort);
    logger.info(u"Открываем UDP-порт обнаружения "_s % port);

    // Must come before the cast to quint16 below, which would wrap: 70000 would quietly become
    // port 4464.
    if (m_discoveryPort < 1 || m_discoveryPort > 65535) {
        handleSocketFailure(u"Не удалось открыть порт обнаружения "_s % port % u": not a port number"_s);
        return;
    }
    auto *socket = new QUdpSocket(this);
    // The sharing flags let another socket on this machine, such as a second copy of the program,
    // bind the same port.
    if (!socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(m_discoveryPort),
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        const QString error = socket->errorString();
        delete socket;
        handleSocketFailure(u"Не удалось открыть порт обнаружения "_s % port % u": "_s % error);
        return;
    }
    // Qt allows broadcast on every UDP socket; own beacons come back and are dropped by id.
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, Beacon::multicastHops);

    // Fills the address list that the announce at the end sends through. The socket is passed as
    // an argument because m_socket is not set yet.
    refreshInterfaces(socket, true);

    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readDatagrams(socket); });
    // Three kinds of error are ignored: one raised inside our own send, which sendDatagram()
    // returns to its caller; one from a socket already replaced; and any after the first, since
    // that one turned m_listening off.
    connect(socket, &QUdpSocket::errorOccurred, this, [this, socket] {
        if (m_sending || socket != m_socket || !m_listening)
            return;
        handleSocketError(SocketError::fromLastSystemError(socket->errorString()));
    });
    m_socket = socket;
    m_listening = true;
    // Makes void a close notice that closeDiscoverySocket() queued for an earlier socket.
    ++m_socketGeneration;
    logger.info(u"Обнаружение запущено: "_s % m_deviceName % u", HTTP-порт "_s % QString::number(m_httpPort)
                % u", id="_s % m_selfId);
    // Forced, since a quiet reopen can come 200 ms after the last announce, within the 250 ms
    // throttle. It stays last because a send without a route closes the socket just opened.
    sendBeacon(BeaconType::announce, true);
}

void DiscoveryService::refreshInterfaces(QUdpSocket *socket, bool initial)
{
    // Where direct answers may go: the networks of every interface that is up, not only the
    // LAN ones, since a beacon can come in through any of them.
    m_localSubnets.set(LocalSubnets::current());
    // Follows the configuration, not the current mode: after a fallback to direct datagrams the
    // group is still joined, so peers announcing there can be heard.
    const bool joinGroup = !AppConfig::forceUnicastDiscovery();
    const QString group = m_group.toString();
    const qintptr descriptor = socket->socketDescriptor();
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

    if (refresh.addressesChanged) {
        // Bound afresh on demand, for the new network.
        closeSenderSockets();
        if (m_recovery.onInterfacesChanged(!m_membership.addresses().isEmpty()))
            logger.info(u"Набор интерфейсов сменился — снова пробуем multicast"_s);
    }
    // The refresh timer comes here every 10 s by default, so the list is logged only when the
    // socket is new or the addresses changed.
    if (initial || refresh.addressesChanged) {
        const QList<QHostAddress> &addresses = m_membership.addresses();
        logger.info(u"Интерфейсы для рассылки анонса: "_s
                    % (addresses.isEmpty() ? u"<нет>"_s : joinedAddresses(addresses)));
    }
    // Only on the first pass for a socket; otherwise a machine where every join fails would show
    // the user the same error at each refresh.
    if (initial && joinGroup && !m_membership.hasJoined())
        joinDefaultInterface(socket);
}

void DiscoveryService::joinDefaultInterface(QUdpSocket *socket)
{
    // Index 0 names no interface and leaves the choice to the system. A failure here does not
    // close the socket, which can still receive broadcasts and direct datagrams.
    if (const std::optional<SocketError> error = joinMulticastGroup(socket->socketDescriptor(), m_group, 0)) {
        logger.error(u"Не удалось подписаться на multicast-группу"_s, error->toString());
        if (!m_disposed)
            emit errorReported(u"Не удалось подписаться на multicast-группу: "_s % error->toString());
        return;
    }
    m_membership.markJoined(InterfaceMembership::defaultKey);
    logger.info(u"Подписались на "_s % m_group.toString() % u" через интерфейс по умолчанию"_s);
}

// Opened at the first direct send and kept until it fails or closeSenderSockets() retires it. Null
// means it could not be opened; callers then skip the send, and the next one tries again.
QUdpSocket *DiscoveryService::ensureSender()
{
    if (m_senderSocket)
        return m_senderSocket;
    QString bindError;
    QUdpSocket *socket = openSendingSocket(this, bindError);
    if (!socket) {
        logger.debug(u"Не удалось открыть сокет для отправки"_s, bindError);
        return nullptr;
    }
    // The flag belongs to this connection, so each sender socket logs at most one such line.
    connect(socket, &QUdpSocket::errorOccurred, this, [this, socket, reported = false]() mutable {
        if (m_sending)
            return;
        if (!reported) {
            reported = true;
            logger.debug(u"Сокет-отправитель закрыт недоставленной датаграммой"_s, socket->errorString());
        }
        // Forgotten before it is retired, so the next ensureSender() opens a fresh socket instead
        // of returning this one.
        if (socket == m_senderSocket) {
            m_senderSocket = nullptr;
            retireSocket(socket);
        }
    });
    m_senderSocket = socket;
    return socket;
}

void DiscoveryService::handleSocketError(const SocketError &error)
{
    // Like a stream that is cancelled on its first error: nothing more is heard from this socket.
    m_listening = false;
    if (!m_running)
        return;
    const bool haveInterfaces = !m_membership.addresses().isEmpty();
    // Each branch ends with m_retryTimer armed. That is needed because m_listening is already off
    // and this socket will report nothing more.
    switch (m_recovery.onSocketError(error, haveInterfaces, steadyNow())) {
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

// Unlike handleSocketFailure(), this keeps the listed devices and the known addresses and tells
// the user nothing. Only the joins are forgotten, as they belonged to the closed socket and the
// next one has to join again.
void DiscoveryService::restartSocketQuietly()
{
    const std::chrono::milliseconds delay = m_recovery.nextQuietReopen(steadyNow());
    // handleSocketError() has already turned m_listening off, so this close does not queue a
    // failure of its own.
    closeDiscoverySocket();
    m_membership.forgetJoins();
    m_retryTimer.start(delay);
}

void DiscoveryService::handleSocketFailure(const QString &reason)
{
    if (!m_running) {
        logger.debug(u"Сокет закрыт при остановке ("_s % reason % u')');
        return;
    }
    // Has to be read before forgetAddresses() below.
    const bool hadInterfaces = !m_membership.addresses().isEmpty();
    const DiscoveryRecovery::Failure failure = m_recovery.onFailure(reason, hadInterfaces, steadyNow());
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

    // After a transient failure the devices stay listed; if the retries drag on, housekeep() still
    // removes them for their silence.
    if (!failure.transient) {
        if (failure.newReport && !m_disposed)
            emit errorReported(*failure.newReport);
        if (failure.goOffline && !m_disposed)
            emit onlineChanged(false);
        // Retries can fail many times in a row; with the table already empty no further snapshot
        // is published.
        if (!m_devices.isEmpty()) {
            m_devices.clear();
            emitDevices();
        }
    }
    logger.info(u"Повторная попытка через "_s % QString::number(failure.retryAfter.count()) % u" с"_s);
    // Leads back to bindSocket(). A failure there comes through here again and arms the next wait,
    // so attempts go on until one works or stop() stops the timer.
    m_retryTimer.start(failure.retryAfter);
}

void DiscoveryService::closeDiscoverySocket()
{
    if (!m_socket)
        return;
    // m_socket is null before the old socket is retired, so an error it raises while closing no
    // longer matches in the handler.
    QUdpSocket *socket = std::exchange(m_socket, nullptr);
    retireSocket(socket);
    // A socket closed while it is still listened to ends its event stream, and that end is
    // a failure of its own, heard once the current event is done; unless a new socket has
    // been opened meanwhile (a quick stop and start), which the old one's end must not close.
    if (std::exchange(m_listening, false)) {
        // Say socket 3 is closed: if bindSocket() has opened socket 4 before this call runs, 3 no
        // longer equals 4 and nothing happens; otherwise the failure path arms a retry. Queued, so
        // the caller finishes its own clean-up first.
        QMetaObject::invokeMethod(this, [this, generation = m_socketGeneration] {
            if (generation == m_socketGeneration)
                handleSocketFailure(u"UDP-сокет закрыт"_s);
        }, Qt::QueuedConnection);
    }
}

void DiscoveryService::closeSenderSockets()
{
    if (m_senderSocket)
        retireSocket(std::exchange(m_senderSocket, nullptr));
    if (m_sweepSocket)
        retireSocket(m_sweepSocket.data());
    // The pointer would turn null by itself only once the socket is destroyed; clearing it now
    // keeps a retired socket from being picked up again.
    m_sweepSocket.clear();
}

QString DiscoveryService::describeSendError(const SocketError &error) const
{
    // Depends on the address list, so it has to run before handleSocketFailure() forgets it;
    // handleSocketError() ensures that by passing the finished text as the argument.
    if (m_membership.addresses().isEmpty()) {
        return u"Нет подключения к локальной сети: подходящего интерфейса не найдено. Подключите устройство к той же "
               u"сети Wi-Fi, что и второе, и отключите VPN, если он заворачивает весь трафик."_s;
    }
    return u"Не удалось отправить анонс: "_s % error.detail();
}

std::optional<SocketError> DiscoveryService::sendDatagram(QUdpSocket &socket, const QByteArray &data,
                                                          const QHostAddress &to)
{
    if (m_discoveryPort < 1 || m_discoveryPort > 65535)
        return SocketError{u"Not a port number: "_s % QString::number(m_discoveryPort), 0, {}};
    // The earlier value is put back afterwards instead of plain false, so a send nested in another
    // would not end the outer one's protection. Qt can emit errorOccurred from within
    // writeDatagram(), and the handlers return while this is set.
    const bool wasSending = std::exchange(m_sending, true);
    const qint64 sent = socket.writeDatagram(data, to, static_cast<quint16>(m_discoveryPort));
    // Read the system's code before anything else can overwrite it.
    const int code = sent == data.size() ? 0 : lastSystemErrorCode();
    m_sending = wasSending;
    // A result of -1 and a count short of the full size are both failures: 100 bytes sent of 120
    // is no beacon.
    if (sent == data.size())
        return std::nullopt;
    return SocketError::fromSystemCode(socket.errorString(), code);
}

} // namespace quorvel
