/*
 * Relays TCP connections on loopback to a target port and slows one direction. Bytes from the
 * client pile up in a buffer per connection, and one timer passes a slice of each buffer on per
 * tick; bytes from the target go straight back. The state of a connection is shared by the list
 * and the slots, and an end or error on either socket aborts both and takes the connection off the
 * list.
 */
#include "support/throttled_link.h"

#include <QPointer>
#include <QTcpSocket>

namespace quorvel::test {

namespace {

constexpr int tickMs = 10;

} // namespace

struct ThrottledLink::Carried
{
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> target;
    QByteArray held; // read from the client, not yet passed on
};

// 1,000,000 bytes per second become 10,000 a tick. Under 100 per second the division gives 0, and
// the floor of 1 keeps the link moving.
ThrottledLink::ThrottledLink(quint16 targetPort, qint64 bytesPerSecond)
    : m_targetPort(targetPort)
    , m_bytesPerTick(std::max<qint64>(1, bytesPerSecond * tickMs / 1000))
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto carried = std::make_shared<Carried>(Carried{client, new QTcpSocket(this), {}});
            QTcpSocket *target = carried->target;
            target->connectToHost(QHostAddress::LocalHost, m_targetPort);
            // Everything the client sends is taken at once and held here, so that a close
            // behind it is seen at once too.
            connect(client, &QTcpSocket::readyRead, this, [carried] {
                if (carried->client)
                    carried->held += carried->client->readAll();
            });
            connect(target, &QTcpSocket::readyRead, this, [carried] {
                if (carried->client && carried->target)
                    carried->client->write(carried->target->readAll());
            });
            // abort() on a connected socket emits disconnected, so cut can run again inside
            // itself. deleteLater() keeps the sockets alive until then, and removeOne() does
            // nothing for an entry already gone.
            const auto cut = [this, carried] {
                for (QTcpSocket *side : {carried->client.data(), carried->target.data()}) {
                    if (side) {
                        side->abort();
                        side->deleteLater();
                    }
                }
                m_connections.removeOne(carried);
            };
            connect(client, &QTcpSocket::disconnected, this, cut);
            connect(client, &QTcpSocket::errorOccurred, this, cut);
            connect(target, &QTcpSocket::disconnected, this, cut);
            connect(target, &QTcpSocket::errorOccurred, this, cut);
            m_connections.append(carried);
        }
    });
    connect(&m_tick, &QTimer::timeout, this, &ThrottledLink::carry);
    m_tick.start(tickMs);
}

ThrottledLink::~ThrottledLink()
{
    // The list is emptied first because abort() can run cut, which would change m_connections
    // under the loop.
    for (const auto &carried : std::exchange(m_connections, {})) {
        for (QTcpSocket *side : {carried->client.data(), carried->target.data()}) {
            if (side)
                side->abort();
        }
    }
}

void ThrottledLink::carry()
{
    for (const auto &carried : std::as_const(m_connections)) {
        // Bytes that arrive before the target has connected wait in held.
        if (carried->held.isEmpty() || !carried->target || carried->target->state() != QAbstractSocket::ConnectedState)
            continue;
        carried->target->write(carried->held.left(m_bytesPerTick));
        carried->held.remove(0, std::min<qsizetype>(m_bytesPerTick, carried->held.size()));
    }
}

} // namespace quorvel::test
