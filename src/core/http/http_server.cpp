#include "core/http/http_server.h"

namespace quorvel::http {

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_limits(limits)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptPending);
}

HttpServer::~HttpServer()
{
    close();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void HttpServer::acceptPending()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Connections are not our children: one with a running handler lives until the
        // handler has seen the break, even when the server is gone by then.
        socket->setParent(nullptr);
        m_connections.removeAll(nullptr);
        m_connections.append(new HttpConnection(socket, m_handler, m_limits));
    }
}

void HttpServer::close()
{
    m_server.close();
    const QList<QPointer<HttpConnection>> open = std::exchange(m_connections, {});
    for (const QPointer<HttpConnection> &connection : open) {
        if (connection)
            connection->abort();
    }
}

} // namespace quorvel::http
