#pragma once

#include "core/http/http_connection.h"

#include <QList>
#include <QPointer>
#include <QTcpServer>

namespace quorvel::http {

// Listens on one port and gives every accepted connection to an HttpConnection.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    HttpServer(HttpHandler handler, HttpLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Binds without sharing the port with anyone else.
    bool listen(const QHostAddress &address, quint16 port);
    QAbstractSocket::SocketError serverError() const { return m_server.serverError(); }
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }

    // Stops listening and cuts every open connection; running handlers see the break.
    void close();

private:
    void acceptPending();

    QTcpServer m_server;
    HttpHandler m_handler;
    HttpLimits m_limits;
    QList<QPointer<HttpConnection>> m_connections;
};

} // namespace quorvel::http
