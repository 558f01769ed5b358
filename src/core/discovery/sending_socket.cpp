/*
 * Provides UDP sockets that only send: an open one keeps emptying its receive queue, and a retired
 * one is silenced before it closes.
 */
#include "core/discovery/sending_socket.h"

#include <QNetworkDatagram>

namespace quorvel {

QUdpSocket *openSendingSocket(QObject *parent, QString &error)
{
    auto *socket = new QUdpSocket(parent);
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
        error = socket->errorString();
        delete socket;
        return nullptr;
    }
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket] {
        while (socket->hasPendingDatagrams())
            socket->receiveDatagram(0);
    });
    return socket;
}

void retireSocket(QUdpSocket *socket)
{
    // Comes first because close() emits too; deleteLater() lets a signal still being emitted
    // return into a live object.
    socket->disconnect();
    socket->close();
    socket->deleteLater();
}

} // namespace quorvel
