#include "core/http/raw_socket.h"

#include <QTcpSocket>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#endif

namespace quorvel::http {

void shutdownSending(QAbstractSocket &socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return;
#if defined(Q_OS_WIN)
    ::shutdown(static_cast<SOCKET>(descriptor), SD_SEND);
#else
    ::shutdown(static_cast<int>(descriptor), SHUT_WR);
#endif
}

namespace {

// How much of bytes the system took at once, straight from the caller's memory.
qsizetype sendDirectly([[maybe_unused]] QAbstractSocket &socket, [[maybe_unused]] const QByteArray &bytes)
{
#if defined(Q_OS_WIN)
    return 0; // Qt's buffered path costs no extra wake-ups there
#else
    // Only a plain TCP socket: a subclass such as QSslSocket transforms what it is given.
    const bool plain = socket.metaObject() == &QTcpSocket::staticMetaObject;
    const qintptr descriptor = socket.socketDescriptor();
    if (!plain || descriptor == -1 || socket.bytesToWrite() > 0 || socket.state() != QAbstractSocket::ConnectedState)
        return 0;
#if defined(MSG_NOSIGNAL)
    constexpr int flags = MSG_NOSIGNAL; // a peer gone meanwhile is Qt's to report, not a signal
#else
    constexpr int flags = 0;
#endif
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(static_cast<int>(descriptor), bytes.constData() + sent,
                                       static_cast<size_t>(bytes.size() - sent), flags);
        if (written > 0)
            sent += written;
        else if (written < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return sent;
#endif
}

} // namespace

void writeThrough(QAbstractSocket &socket, const QByteArray &bytes)
{
    const qsizetype sent = sendDirectly(socket, bytes);
    if (sent == bytes.size())
        return;
    socket.write(bytes.constData() + sent, bytes.size() - sent);
    // Into the system's buffer at once instead of on the next turn of the event loop.
    socket.flush();
}

} // namespace quorvel::http
