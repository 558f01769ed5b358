#include "core/http/raw_socket.h"

#include <QTcpSocket>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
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

FirstByte peekFirstByte(qintptr descriptor)
{
    unsigned char byte = 0;
#if defined(Q_OS_WIN)
    const int got = ::recv(static_cast<SOCKET>(descriptor), reinterpret_cast<char *>(&byte), 1, MSG_PEEK);
    if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        return FirstByte::none;
#else
    ssize_t got = 0;
    do {
        got = ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return FirstByte::none;
#endif
    if (got <= 0)
        return FirstByte::closed;
    return byte == 0x16 ? FirstByte::tlsHandshake : FirstByte::other;
}

QHostAddress peerAddressOf(qintptr descriptor)
{
    sockaddr_storage address{};
#if defined(Q_OS_WIN)
    int length = sizeof(address);
    if (::getpeername(static_cast<SOCKET>(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
#else
    socklen_t length = sizeof(address);
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
#endif
    QHostAddress peer(reinterpret_cast<const sockaddr *>(&address));
    // As Qt's own sockets give it: an IPv4 peer of a dual-stack socket as IPv4.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : peer;
}

void closeDescriptor(qintptr descriptor)
{
#if defined(Q_OS_WIN)
    ::closesocket(static_cast<SOCKET>(descriptor));
#else
    ::close(static_cast<int>(descriptor));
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
