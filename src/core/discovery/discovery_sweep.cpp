// The subnet sweep of direct-datagram mode, and the information probe that finds receive
// servers whose UDP traffic does not get through.

#include "core/discovery/discovery_service.h"

#include "core/discovery/sending_socket.h"
#include "core/logging/app_log.h"
#include "core/util/visible_text.h"

#include <QStringBuilder>

#include <qcoro/qcorotimer.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"discovery"_s);

} // namespace

// One pass in three stages: the announce goes out by broadcast and to each target, hosts that
// answered a probe before are asked, and the whole target list is asked only if the table is still
// empty. The service may be destroyed during an await, so self is checked after each one before a
// member is read.
QCoro::Task<> DiscoveryService::unicastSweep()
{
    if (!m_running || m_recovery.multicastEnabled() || m_sweepRunning)
        co_return;
    const SteadyTime at = steadyNow();
    if (m_lastSweepAt && at - *m_lastSweepAt < minSweepSpacing)
        co_return;
    // Set ahead of the checks below, so a pass that finds no targets or no socket still counts
    // towards minSweepSpacing.
    m_lastSweepAt = at;
    m_sweepRunning = true;
    const QPointer<DiscoveryService> self(this);

    const QStringList targets = infoprobe::sweepTargets(m_membership.addresses());
    if (targets.isEmpty()) {
        // Early exits also go through endSweep(); otherwise m_sweepRunning would stay true and
        // turn away later sweeps.
        endSweep();
        co_return;
    }
    // A QPointer, because the error handler can retire the socket during a pause; once it is
    // deleted the loop goes on without sending.
    QPointer<QUdpSocket> socket = ensureSweepSender();
    if (!socket) {
        logger.debug(u"Обход подсети пропущен: нет сокета для отправки"_s);
        endSweep();
        co_return;
    }

    const QByteArray data = beaconData(BeaconType::announce);
    if (const std::optional<SocketError> error = sendDatagram(*socket, data, QHostAddress::Broadcast))
        logger.debug(u"Широковещательный анонс не ушёл"_s, error->toString());
    int sent = 0;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        if (socket && !sendDatagram(*socket, data, QHostAddress(targets[i])))
            ++sent;
        // A /24 leaves in eight bursts rather than one.
        if ((i + 1) % sweepBurst == 0) {
            QCoro::Task<> pausing = QCoro::sleepFor(sweepPause);
            co_await pausing;
            if (!self)
                co_return;
            // A stopped service says nothing more: peers would list it again after its bye.
            if (!m_running)
                break;
        }
    }
    logger.debug(u"Опрос подсети: анонс разослан на "_s % QString::number(sent) % u" адрес(ов)"_s);

    // values() hands over a copy, as askInfo() inserts into m_infoHosts while the probe runs.
    if (m_running && !m_infoHosts.isEmpty()) {
        QCoro::Task<> probingKnown = probeInfo(m_infoHosts.values());
        co_await probingKnown;
        if (!self)
            co_return;
    }
    // One listed device, whether from a beacon or the probe above, is enough to skip asking every
    // target.
    if (m_running && m_devices.isEmpty()) {
        QCoro::Task<> probingAll = probeInfo(targets);
        co_await probingAll;
        if (!self)
            co_return;
    }
    endSweep();
}

void DiscoveryService::endSweep()
{
    // What this sweep found was heard until now; the next sweep asks those hosts first.
    const SteadyTime at = steadyNow();
    for (const auto &[id, address] : std::as_const(m_sweepFound))
        m_devices.touch(id, address, at);
    m_sweepFound.clear();
    m_sweepRunning = false;
}

QUdpSocket *DiscoveryService::ensureSweepSender()
{
    if (m_sweepSocket)
        return m_sweepSocket;
    QString bindError;
    QUdpSocket *socket = openSendingSocket(this, bindError);
    if (!socket) {
        logger.debug(u"Не удалось открыть сокет для обхода подсети"_s, bindError);
        return nullptr;
    }
    // Typically the report of an ICMP port-unreachable from an address without the program:
    // the socket is dropped silently and opened again at the next sweep.
    connect(socket, &QUdpSocket::errorOccurred, this, [this, socket] {
        if (m_sending || socket != m_sweepSocket)
            return;
        m_sweepSocket.clear();
        retireSocket(socket);
    });
    m_sweepSocket = socket;
    return socket;
}

// Asks the hosts through probeWorkers workers and ends when all have finished. Stopping the
// service keeps the workers from taking further hosts, but requests already open run to their end.
QCoro::Task<> DiscoveryService::probeInfo(QStringList hosts)
{
    if (hosts.isEmpty() || !m_running)
        co_return;
    // The workers share one position in the list; at most probeWorkers requests are open.
    const auto next = std::make_shared<qsizetype>(0);
    const QPointer<DiscoveryService> self(this);
    // Captures nothing: by-value parameters are kept in each worker's own coroutine frame across
    // its awaits.
    const auto worker = [](QPointer<DiscoveryService> service, QStringList list,
                           std::shared_ptr<qsizetype> position) -> QCoro::Task<> {
        while (service && service->m_running) {
            // No await lies between reading and advancing the position, so no index is taken
            // twice. With three hosts, indexes 0 to 2 are handed out, and a worker drawing 3 or
            // more ends.
            const qsizetype index = (*position)++;
            if (index >= list.size())
                co_return;
            QCoro::Task<> asking = service->askInfo(list[index]);
            co_await asking;
        }
    };
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < probeWorkers; ++i)
        workers.push_back(worker(self, hosts, next));
    // The workers started when they were called, so awaiting them in turn does not make them run
    // in turn.
    for (QCoro::Task<> &running : workers)
        co_await running;
}

QCoro::Task<> DiscoveryService::askInfo(QString host)
{
    const QPointer<DiscoveryService> self(this);
    QCoro::Task<std::optional<QByteArray>> fetching =
        infoprobe::fetchInfo(QHostAddress(host), infoprobe::defaultPort, m_timings.probe);
    const std::optional<QByteArray> received = co_await fetching;
    // An answer that comes after a stop is dropped, so it cannot list a device again.
    if (!self || !m_running || !received)
        co_return;
    const std::optional<infoprobe::InfoReply> reply = infoprobe::parseInfoReply(*received, m_selfId);
    if (!reply)
        co_return;
    // Kept even for a reply without a name: it cannot be listed, but later sweeps ask the host
    // ahead of the full list.
    m_infoHosts.insert(host);
    if (!reply->name)
        co_return;

    const RemoteDevice device{reply->id, *reply->name, host,
                              infoprobe::defaultPort, reply->os, now(), reply->capabilities.tlsFingerprint};
    // Noted ahead of put(), so a device the table refuses is still recorded as heard.
    noteHeard(device.id, device.name, host, HeardPath::sweep);
    const DeviceTable::Placed placed = m_devices.put(device, steadyNow(), DeviceTable::Evidence::infoAnswer);
    if (placed.isRefused()) {
        noteRefused(placed, host);
        co_return;
    }
    if (placed.displaced)
        noteDisplaced(*placed.displaced);
    if (m_sweepRunning)
        m_sweepFound.insert({device.id, host});
    if (placed.kind == DeviceTable::Placed::added) {
        logger.info(u"Опрос подсети нашёл «"_s % escapeControlCharacters(*reply->name) % u"» ("_s % host % u':'
                    % QString::number(infoprobe::defaultPort) % u')');
    } else if (placed.kind == DeviceTable::Placed::beside) {
        warnOfSecondAddress(device, *placed.other);
    }
    if (placed.kind == DeviceTable::Placed::refreshed)
        emitRefresh();
    else
        emitDevices();
}

} // namespace quorvel
