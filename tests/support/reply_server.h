#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace quorvel::test {

// Answers every request (once its head has arrived) with a fixed reply, then closes the
// connection unless told to hold it open.
class ReplyServer : public QTcpServer
{
public:
    ReplyServer(QByteArray reply, bool close, const QHostAddress &address = QHostAddress::LocalHost)
        : m_reply(std::move(reply))
        , m_close(close)
    {
        listen(address);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.endsWith("\r\n\r\n"))
                        return;
                    socket->write(m_reply);
                    if (m_close)
                        socket->disconnectFromHost();
                });
            }
        });
    }

    QByteArray request() const { return m_request; }

private:
    QByteArray m_reply;
    bool m_close;
    QByteArray m_request;
};

} // namespace quorvel::test
