#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace quorvel::test {

// A slow link on loopback: connections to port() are carried to the target port, each passing
// on what the client sends at bytesPerSecond; answers pass at once. The client can send as
// fast as it likes (the link holds what it has not passed on), so its progress runs ahead. A
// connection cut on one side is cut on the other at once, the bytes held dropped.
class ThrottledLink : public QObject
{
public:
    ThrottledLink(quint16 targetPort, qint64 bytesPerSecond);
    ~ThrottledLink() override;

    quint16 port() const { return m_server.serverPort(); }

private:
    struct Carried;
    void carry();

    quint16 m_targetPort;
    qint64 m_bytesPerTick;
    QTcpServer m_server;
    QTimer m_tick;
    QList<std::shared_ptr<Carried>> m_connections;
};

} // namespace quorvel::test
