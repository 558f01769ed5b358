#pragma once

#include <QHostAddress>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quorvel::http {

// Connects socket and gives true once connected; false as soon as the attempt fails or when
// limit passes first (the attempt is then aborted). A refused connection does not wait out
// the limit. The caller keeps socket alive until this has finished.
QCoro::Task<bool> connectWithin(QTcpSocket &socket, QHostAddress address, quint16 port,
                                std::chrono::milliseconds limit);

} // namespace quorvel::http
