#include "core/discovery/sending_socket.h"

#include <QNetworkDatagram>

using namespace Qt::StringLiterals;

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

std::optional<SocketError> sendDatagram(QUdpSocket &socket, const QByteArray &data, const QHostAddress &to,
                                        qint64 port)
{
    if (port < 1 || port > 65535)
        return SocketError{u"Not a port number: "_s + QString::number(port), 0, {}};
    const qint64 sent = socket.writeDatagram(data, to, static_cast<quint16>(port));
    if (sent == data.size())
        return std::nullopt;
    // Read the system's code before anything else can overwrite it.
    const int code = lastSystemErrorCode();
    return SocketError::fromSystemCode(socket.errorString(), code);
}

} // namespace quorvel
