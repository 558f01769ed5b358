#pragma once

#include "core/http/http_connection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>

namespace quorvel::http {

// A listening socket that hands over the descriptors it accepts instead of Qt sockets made of
// them, while told to: the first byte of a connection then decides what socket it becomes.
class DescriptorServer : public QTcpServer
{
    Q_OBJECT

public:
    std::function<void(qintptr descriptor)> takeDescriptor;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// Listens on one port and gives every accepted connection to an HttpConnection, within the
// connection limits of HttpLimits.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    HttpServer(HttpHandler handler, HttpLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Serves TLS with this configuration beside plain HTTP on the same port, from the next
    // connection on: a connection that opens with a TLS handshake is served encrypted.
    void serveTls(QSslConfiguration configuration);

    // Binds without sharing the port with anyone else.
    bool listen(const QHostAddress &address, quint16 port);
    QAbstractSocket::SocketError serverError() const { return m_server.serverError(); }
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }

    // Stops listening and cuts every open connection; running handlers see the break.
    void close();

private:
    void acceptPending();
    void acceptDescriptor(qintptr descriptor);
    // Counts a newcomer in that had its place made.
    void admit(HttpConnection *connection, const QHostAddress &address);
    // Closes an idle connection when the newcomer from address would pass a limit; false
    // when none is idle and the newcomer must go instead.
    bool makeRoomFor(const QHostAddress &address);
    // The connection idle the longest, of one address or, without one, of the address that
    // holds the most connections.
    HttpConnection *idleToClose(const QHostAddress *address) const;
    HttpConnection *newestOfTheMostCrowded() const;
    void forget(HttpConnection *connection, const QHostAddress &address);
    void noteTurnedAway(const QHostAddress &address, bool refused);
    void noteClosed();

    DescriptorServer m_server;
    std::shared_ptr<const QSslConfiguration> m_tls;
    HttpHandler m_handler;
    HttpLimits m_limits;
    QList<QPointer<HttpConnection>> m_connections; // open ones, in the order they came
    QHash<QHostAddress, int> m_connectionsByAddress;
    // Turning newcomers away is logged once in a while, not for each: a neighbour opening
    // connection after connection would otherwise fill the log.
    QElapsedTimer m_sinceLogged;
    int m_unlogged = 0;
    // Gives the memory of closed connections back to the system a little after many closed.
    QTimer m_memoryRelease;
    int m_closedSinceRelease = 0;
};

} // namespace quorvel::http
