#include "core/http/raw_socket.h"

#include <QTcpSocket>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#endif

#if defined(Q_OS_LINUX)
#include <cstring>
#include <sys/sendfile.h>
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

#if defined(Q_OS_LINUX)

namespace {

// sendfile's errors come from either end; these are the connection's.
bool isConnectionError(int error)
{
    switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
        return true;
    default:
        return false;
    }
}

} // namespace

FileSendOutcome sendFileDirectly(QAbstractSocket &socket, int fileDescriptor, qint64 offset, qint64 length)
{
    using Step = FileSendOutcome::Step;
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1 || socket.bytesToWrite() > 0 || socket.metaObject() != &QTcpSocket::staticMetaObject)
        return {Step::unsupported, 0, QStringLiteral("the socket cannot take file bytes directly")};
    while (true) {
        off_t position = offset;
        const ssize_t moved = ::sendfile(static_cast<int>(descriptor), fileDescriptor, &position, static_cast<size_t>(length));
        if (moved > 0)
            return {Step::moved, moved, {}};
        if (moved == 0)
            return {Step::fileEnded, 0, {}};
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return {Step::socketFull, 0, {}};
        const QString message = QString::fromLocal8Bit(strerror(error));
        if (isConnectionError(error))
            return {Step::socketFailed, 0, message};
        // A file system that cannot hand its pages to the socket (EINVAL, ENOSYS, EOPNOTSUPP);
        // nothing has been moved by this call, so the ordinary way can take over at offset.
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return {Step::unsupported, 0, message};
        return {Step::fileFailed, 0, message};
    }
}

#else

FileSendOutcome sendFileDirectly(QAbstractSocket &, int, qint64, qint64)
{
    return {FileSendOutcome::Step::unsupported, 0, QStringLiteral("not available on this system")};
}

#endif

} // namespace quorvel::http
