/*
 * Sends a request byte for byte over a plain TCP socket and splits what comes back into answers,
 * so tests can send malformed, pipelined or cut-off requests. sendRaw collects bytes in a buffer,
 * and takeResponses removes the complete answers from its front, leaving the rest for the next
 * read.
 */
#include "support/raw_http.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcoroiodevice.h>

namespace quorvel::test {

namespace {

// Splits complete answers off the front of buffer. Once the server has closed, an answer
// whose body is shorter than announced (the answer to a HEAD) is taken as it is.
QList<RawResponse> takeResponses(QByteArray &buffer, bool closed)
{
    QList<RawResponse> responses;
    while (true) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return responses;
        RawResponse response;
        response.head = buffer.left(end);
        // In "HTTP/1.1 200 OK" the status takes the three characters from position 9.
        response.status = response.head.mid(9, 3).toInt();
        const qsizetype length = response.header("content-length").toLongLong();
        const bool interim = response.status == 100;
        // A 100 answer has no body and is dropped from the result. With length 10 and 4 body bytes
        // received, an open connection waits for more, while a closed one gives those 4.
        const qsizetype bodyLength = interim ? 0 : closed ? std::min(length, buffer.size() - end - 4) : length;
        if (buffer.size() < end + 4 + bodyLength)
            return responses;
        response.body = buffer.mid(end + 4, bodyLength);
        buffer.remove(0, end + 4 + bodyLength);
        if (!interim)
            responses.append(response);
    }
}

} // namespace

// Names match without regard to case, and trimming removes the carriage return left by the split.
// A missing header gives an empty value, which takeResponses reads as length 0.
QByteArray RawResponse::header(QByteArrayView name) const
{
    const QList<QByteArray> lines = head.split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QCoro::Task<QList<RawResponse>> sendRaw(quint16 port, QByteArray request, RawOptions options)
{
    QTcpSocket socket;
    socket.bind(options.from);
    auto connecting = qCoro(socket).connectToHost(options.to, port, QIODevice::ReadWrite,
                                                  std::chrono::seconds(5));
    if (!co_await connecting)
        co_return {};

    const int expected = options.answers;
    // Sends the first bytes of the request, gives them up to a second to leave, then aborts the
    // connection; no answer is awaited.
    if (options.cutAfter) {
        socket.write(request.left(*options.cutAfter));
        auto flushing = qCoro(socket).waitForBytesWritten(1000);
        co_await flushing;
        socket.abort();
        co_return {};
    }
    socket.write(request);

    QList<RawResponse> responses;
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    while (responses.size() < expected && clock.elapsed() < options.limit.count()) {
        // Pending bytes are read before the state is looked at, so an answer sent just before the
        // server closed is not lost.
        if (socket.bytesAvailable() == 0) {
            if (socket.state() != QAbstractSocket::ConnectedState) {
                responses += takeResponses(buffer, true);
                if (!responses.isEmpty())
                    responses.last().closedByServer = true;
                break;
            }
            // The short wait lets the loop check the time limit about every 100 ms.
            auto reading = qCoro(socket).waitForReadyRead(100);
            co_await reading;
            continue;
        }
        buffer += socket.readAll();
        responses += takeResponses(buffer, false);
    }
    co_return responses;
}

// extraHeaders must be empty or end each header line with CRLF, since the blank line before the
// body follows it directly.
QByteArray post(const QByteArray &target, const QByteArray &body, const QByteArray &extraHeaders)
{
    return "POST " + target + " HTTP/1.1\r\nHost: test\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace quorvel::test
