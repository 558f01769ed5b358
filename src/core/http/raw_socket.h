#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>

namespace quorvel::http {

// Socket calls Qt has no equivalent for.

// Ends our direction of a TCP connection (a FIN) while the peer's data can still be read.
void shutdownSending(QAbstractSocket &socket);

// Writes bytes to a connected socket now, in order after anything already queued. While Qt's
// own buffer is empty they go straight to the system: a small request or answer then costs one
// call, where Qt's buffered write switches its write notifier on and off again, waking the event
// loop each time. What the system does not take at once queues in Qt's buffer as before, and
// any failure is left to Qt's own write to meet and report.
void writeThrough(QAbstractSocket &socket, const QByteArray &bytes);

// A connection just accepted, before any Qt socket owns its descriptor.
enum class FirstByte { none, tlsHandshake, other, closed };
// Looks at the first byte that arrived without taking it: none while nothing has, closed when
// the peer closed or the connection failed first. A TLS connection opens with a handshake
// record (0x16); an HTTP request with a method's letter.
FirstByte peekFirstByte(qintptr descriptor);
QHostAddress peerAddressOf(qintptr descriptor);
void closeDescriptor(qintptr descriptor);

// Moving file bytes to a socket inside the system, with no copy through our memory (sendfile).
// Only where the system has it; only on a plain TCP socket with nothing in Qt's write buffer.
// It saves the sender a third of its CPU: 0.09-0.12 against 0.14-0.20 s per 256 MiB on loopback.
#if defined(Q_OS_LINUX)
constexpr bool canSendFileDirectly = true;
#else
constexpr bool canSendFileDirectly = false;
#endif

struct FileSendOutcome
{
    // fileFailed: reading the file failed (a disk error, a network file system gone);
    // socketFailed: the connection failed; unsupported: this file or socket cannot be moved
    // this way at all, and the ordinary way still can.
    enum class Step { moved, socketFull, fileEnded, fileFailed, socketFailed, unsupported };
    Step step;
    qint64 bytes = 0;   // moved by this call
    QString error;      // the system's message when it failed
};

// One attempt to move up to length bytes of the open file from offset to the socket.
FileSendOutcome sendFileDirectly(QAbstractSocket &socket, int fileDescriptor, qint64 offset, qint64 length);

} // namespace quorvel::http
