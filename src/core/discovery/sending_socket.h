#pragma once

#include "core/discovery/socket_error.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <optional>

namespace quorvel {

// A UDP socket bound to a port the system chooses, for sending only: peers answer to the
// discovery port, so whatever arrives here is read and dropped. Nothing when the bind fails,
// with Qt's reason in error.
QUdpSocket *openSendingSocket(QObject *parent, QString &error);

// Closes a socket that may be in the middle of emitting one of its own signals; nothing
// connected to it hears from it again.
void retireSocket(QUdpSocket *socket);

// One datagram to port on to, port as configured; nothing on success, else the failure with
// the system's own code.
std::optional<SocketError> sendDatagram(QUdpSocket &socket, const QByteArray &data, const QHostAddress &to,
                                        qint64 port);

} // namespace quorvel
