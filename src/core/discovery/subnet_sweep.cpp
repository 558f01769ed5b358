#include "core/discovery/subnet_sweep.h"

#include "core/discovery/sending_socket.h"
#include "core/logging/app_log.h"

#include <QScopedValueRollback>
#include <QStringBuilder>

#include <qcoro/qcorotimer.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"discovery"_s);

} // namespace

SubnetSweep::SubnetSweep(QString selfId, qint64 discoveryPort, infoprobe::Limits probe,
                         std::function<SteadyTime()> steadyClock, SweepHost &host, QObject *parent)
    : QObject(parent)
    , m_selfId(std::move(selfId))
    , m_discoveryPort(discoveryPort)
    , m_probe(probe)
    , m_steadyClock(std::move(steadyClock))
    , m_host(host)
{
}

SubnetSweep::~SubnetSweep() = default;

void SubnetSweep::stop()
{
    m_active = false;
    dropSocket();
}

QCoro::Task<> SubnetSweep::run(QList<QHostAddress> addresses, QByteArray announce)
{
    if (!m_active || m_running)
        co_return;
    const SteadyTime at = m_steadyClock();
    if (m_lastSweepAt && at - *m_lastSweepAt < minSpacing)
        co_return;
    m_lastSweepAt = at;
    m_running = true;
    const QPointer<SubnetSweep> self(this);

    const QStringList targets = infoprobe::sweepTargets(addresses);
    if (targets.isEmpty()) {
        end();
        co_return;
    }
    QPointer<QUdpSocket> socket = ensureSocket();
    if (!socket) {
        logger.debug(u"Обход подсети пропущен: нет сокета для отправки"_s);
        end();
        co_return;
    }

    if (const std::optional<SocketError> error = send(*socket, announce, QHostAddress::Broadcast))
        logger.debug(u"Широковещательный анонс не ушёл"_s, error->toString());
    int sent = 0;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        if (socket && !send(*socket, announce, QHostAddress(targets[i])))
            ++sent;
        // A /24 leaves in eight bursts rather than one.
        if ((i + 1) % burst == 0) {
            QCoro::Task<> pausing = QCoro::sleepFor(burstPause);
            co_await pausing;
            if (!self)
                co_return;
            // A stopped service says nothing more: peers would list it again after its bye.
            if (!m_active)
                break;
        }
    }
    logger.debug(u"Опрос подсети: анонс разослан на "_s % QString::number(sent) % u" адрес(ов)"_s);

    if (m_active && !m_infoHosts.isEmpty()) {
        QCoro::Task<> probingKnown = probeInfo(m_infoHosts.values());
        co_await probingKnown;
        if (!self)
            co_return;
    }
    if (m_active && m_host.listsNoDevice()) {
        QCoro::Task<> probingAll = probeInfo(targets);
        co_await probingAll;
        if (!self)
            co_return;
    }
    end();
}

void SubnetSweep::end()
{
    m_running = false;
    m_host.sweepEnded();
}

void SubnetSweep::dropSocket()
{
    if (m_socket)
        retireSocket(m_socket.data());
    m_socket.clear();
}

QUdpSocket *SubnetSweep::ensureSocket()
{
    if (m_socket)
        return m_socket;
    QString bindError;
    QUdpSocket *socket = openSendingSocket(this, bindError);
    if (!socket) {
        logger.debug(u"Не удалось открыть сокет для обхода подсети"_s, bindError);
        return nullptr;
    }
    // Typically the report of an ICMP port-unreachable from an address without the program:
    // the socket is dropped silently and opened again at the next sweep.
    connect(socket, &QUdpSocket::errorOccurred, this, [this, socket] {
        if (m_sending || socket != m_socket)
            return;
        m_socket.clear();
        retireSocket(socket);
    });
    m_socket = socket;
    return socket;
}

std::optional<SocketError> SubnetSweep::send(QUdpSocket &socket, const QByteArray &data, const QHostAddress &to)
{
    const QScopedValueRollback sending(m_sending, true);
    return sendDatagram(socket, data, to, m_discoveryPort);
}

QCoro::Task<> SubnetSweep::probeInfo(QStringList hosts)
{
    if (hosts.isEmpty() || !m_active)
        co_return;
    // The workers share one position in the list; at most probeWorkers requests are open.
    const auto next = std::make_shared<qsizetype>(0);
    const QPointer<SubnetSweep> self(this);
    const auto worker = [](QPointer<SubnetSweep> sweep, QStringList list,
                           std::shared_ptr<qsizetype> position) -> QCoro::Task<> {
        while (sweep && sweep->m_active) {
            const qsizetype index = (*position)++;
            if (index >= list.size())
                co_return;
            QCoro::Task<> asking = sweep->askInfo(list[index]);
            co_await asking;
        }
    };
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < probeWorkers; ++i)
        workers.push_back(worker(self, hosts, next));
    for (QCoro::Task<> &running : workers)
        co_await running;
}

QCoro::Task<> SubnetSweep::askInfo(QString host)
{
    const QPointer<SubnetSweep> self(this);
    QCoro::Task<std::optional<QByteArray>> fetching =
        infoprobe::fetchInfo(QHostAddress(host), infoprobe::defaultPort, m_probe);
    const std::optional<QByteArray> received = co_await fetching;
    if (!self || !m_active || !received)
        co_return;
    const std::optional<infoprobe::InfoReply> reply = infoprobe::parseInfoReply(*received, m_selfId);
    if (!reply)
        co_return;
    m_infoHosts.insert(host);
    if (reply->name)
        m_host.takeInfoAnswer(host, *reply);
}

} // namespace quorvel
