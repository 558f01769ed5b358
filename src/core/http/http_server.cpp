#include "core/http/http_server.h"

#include "core/http/raw_socket.h"
#include "core/logging/app_log.h"
#include "core/util/freed_memory.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel::http {

namespace {

const Log logger(u"server"_s);

constexpr qint64 logIntervalMs = 10'000;
// A few connections leave little behind; a burst of them leaves their peak in the allocator.
// The wait gathers a burst into one release.
constexpr int closedBeforeRelease = 64;
constexpr std::chrono::seconds releaseDelay(2);

} // namespace

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_limits(limits)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptPending);
    m_memoryRelease.setSingleShot(true);
    m_memoryRelease.setInterval(releaseDelay);
    connect(&m_memoryRelease, &QTimer::timeout, this, [this] {
        m_closedSinceRelease = 0;
        returnFreedMemory();
    });
}

HttpServer::~HttpServer()
{
    close();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void HttpServer::serveTls(QSslConfiguration configuration)
{
    m_tls = std::make_shared<const QSslConfiguration>(std::move(configuration));
    m_server.takeDescriptor = [this](qintptr descriptor) { acceptDescriptor(descriptor); };
}

void DescriptorServer::incomingConnection(qintptr descriptor)
{
    if (takeDescriptor)
        takeDescriptor(descriptor);
    else
        QTcpServer::incomingConnection(descriptor);
}

void HttpServer::acceptPending()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Connections are not our children: one with a running handler lives until the
        // handler has seen the break, even when the server is gone by then.
        socket->setParent(nullptr);
        const QHostAddress address = socket->peerAddress();
        if (!makeRoomFor(address)) {
            socket->abort();
            socket->deleteLater();
            noteClosed();
            continue;
        }
        admit(new HttpConnection(socket, m_handler, m_limits), address);
    }
}

// A connection waiting for its first byte holds a place like one waiting for its head.
void HttpServer::acceptDescriptor(qintptr descriptor)
{
    const QHostAddress address = peerAddressOf(descriptor);
    if (!makeRoomFor(address)) {
        closeDescriptor(descriptor);
        noteClosed();
        return;
    }
    admit(new HttpConnection(descriptor, m_tls, m_handler, m_limits), address);
}

void HttpServer::admit(HttpConnection *connection, const QHostAddress &address)
{
    if (connection->isClosed())
        return; // it deletes itself
    m_connections.append(connection);
    ++m_connectionsByAddress[address];
    connect(connection, &HttpConnection::closed, this, [this, connection, address] { forget(connection, address); });
}

bool HttpServer::makeRoomFor(const QHostAddress &address)
{
    HttpConnection *leaving = nullptr;
    const int held = m_connectionsByAddress.value(address);
    if (held >= m_limits.maxConnectionsPerAddress) {
        leaving = idleToClose(&address);
    } else if (m_connections.size() >= m_limits.maxConnections) {
        leaving = idleToClose(nullptr);
        // An address that holds nothing yet always gets in: neighbours keeping every place
        // busy with slow requests must not lock out everyone else. The place comes from the
        // address holding the most, its newest request, which has done the least work.
        if (!leaving && held == 0)
            leaving = newestOfTheMostCrowded();
    } else {
        return true;
    }
    noteTurnedAway(address, !leaving);
    if (!leaving)
        return false;
    leaving->abort(); // forgets it at once, through closed()
    return true;
}

HttpConnection *HttpServer::idleToClose(const QHostAddress *address) const
{
    HttpConnection *chosen = nullptr;
    int chosenCount = 0;
    for (const QPointer<HttpConnection> &connection : m_connections) {
        if (!connection || !connection->isIdle())
            continue;
        if (address && connection->peerAddress() != *address)
            continue;
        const int count = address ? 0 : m_connectionsByAddress.value(connection->peerAddress());
        if (!chosen || count > chosenCount || (count == chosenCount && connection->idleSince() < chosen->idleSince())) {
            chosen = connection;
            chosenCount = count;
        }
    }
    return chosen;
}

HttpConnection *HttpServer::newestOfTheMostCrowded() const
{
    const auto crowded = std::max_element(m_connectionsByAddress.cbegin(), m_connectionsByAddress.cend());
    if (crowded == m_connectionsByAddress.cend())
        return nullptr;
    for (auto it = m_connections.crbegin(); it != m_connections.crend(); ++it) {
        if (*it && !(*it)->isClosed() && (*it)->peerAddress() == crowded.key())
            return *it;
    }
    return nullptr;
}

void HttpServer::forget(HttpConnection *connection, const QHostAddress &address)
{
    m_connections.removeOne(connection);
    const auto count = m_connectionsByAddress.find(address);
    if (count != m_connectionsByAddress.end() && --*count <= 0)
        m_connectionsByAddress.erase(count);
    noteClosed();
}

void HttpServer::noteClosed()
{
    if (++m_closedSinceRelease >= closedBeforeRelease && !m_memoryRelease.isActive())
        m_memoryRelease.start();
}

void HttpServer::noteTurnedAway(const QHostAddress &address, bool refused)
{
    if (m_sinceLogged.isValid() && m_sinceLogged.elapsed() < logIntervalMs) {
        ++m_unlogged;
        return;
    }
    m_sinceLogged.start();
    QString message = refused ? u"Слишком много соединений: новое с %1 закрыто сразу"_s.arg(address.toString())
                              : u"Слишком много соединений: ради нового с %1 закрыто простаивающее"_s.arg(address.toString());
    if (m_unlogged > 0)
        message += u" (ещё случаев без записи: %1)"_s.arg(m_unlogged);
    m_unlogged = 0;
    logger.warning(message);
}

void HttpServer::close()
{
    m_server.close();
    m_connectionsByAddress.clear();
    const QList<QPointer<HttpConnection>> open = std::exchange(m_connections, {});
    for (const QPointer<HttpConnection> &connection : open) {
        if (connection)
            connection->abort();
    }
}

} // namespace quorvel::http
