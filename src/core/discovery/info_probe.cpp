/*
 * Asks a host's receive server for its information over plain HTTP and turns the answer into an
 * InfoReply. sweepTargets() supplies the hosts, fetchInfo() connects and has readInfo() collect
 * the raw response within a byte and a time limit, and parseInfoReply() checks those bytes. A
 * failure in fetching or parsing reaches the caller as an empty optional.
 */
#include "core/discovery/info_probe.h"

#include "core/discovery/peer_label.h"
#include "core/http/tcp_connect.h"
#include "core/protocol/transfer_protocol.h"
#include "core/util/coroutine_waker.h"
#include "core/util/json_text.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace quorvel::infoprobe {

QStringList sweepTargets(const QList<QHostAddress> &addresses)
{
    QStringList targets;
    for (const QHostAddress &address : addresses) {
        const QString own = address.toString();
        const QStringList parts = own.split(u'.');
        if (parts.size() != 4)
            continue;
        const QString prefix = parts.mid(0, 3).join(u'.') + u'.';
        for (int host = 1; host <= 254; ++host) {
            QString target = prefix + QString::number(host);
            if (target != own)
                targets.append(std::move(target));
        }
    }
    return targets;
}

QCoro::Task<std::optional<QByteArray>> fetchInfo(QHostAddress host, quint16 port, Limits limits)
{
    QTcpSocket socket;
    QCoro::Task<bool> connecting = http::connectWithin(socket, host, port, limits.connect);
    if (!co_await connecting)
        co_return std::nullopt;
    QCoro::Task<std::variant<QByteArray, ReadFailure>> reading = readInfo(socket, host, limits);
    std::variant<QByteArray, ReadFailure> read = co_await reading;
    if (QByteArray *received = std::get_if<QByteArray>(&read))
        co_return std::move(*received);
    co_return std::nullopt;
}

// The socket must be connected and outlive the task, which holds only a reference. The response is
// returned whole, headers included; its end is the peer's close, requested by the Connection
// header.
QCoro::Task<std::variant<QByteArray, ReadFailure>> readInfo(QTcpSocket &socket, QHostAddress host, Limits limits)
{
    socket.write("GET " + QByteArray(protocol::infoPath) + " HTTP/1.1\r\nHost: " + host.toString().toLatin1()
                 + "\r\nConnection: close\r\n\r\n");

    CoroutineWaker waker;
    const auto wake = [&waker] { waker.wakeLater(); };
    QObject::connect(&socket, &QTcpSocket::readyRead, &waker, wake);
    QObject::connect(&socket, &QTcpSocket::disconnected, &waker, wake);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &waker, wake);

    // Fixed once before the loop, so a peer sending slowly cannot extend it.
    const QDeadlineTimer deadline(limits.read, Qt::PreciseTimer);
    QByteArray received;
    ReadFailure failure = ReadFailure::timedOut;
    for (;;) {
        // Asks for one byte past the limit to tell a full answer from an oversized one: with
        // maxBytes 100, 100 bytes pass and the 101st ends in tooLarge.
        received += socket.read(limits.maxBytes + 1 - received.size());
        if (received.size() > limits.maxBytes) {
            failure = ReadFailure::tooLarge;
            break;
        }
        if (socket.state() == QAbstractSocket::UnconnectedState && socket.bytesAvailable() == 0)
            co_return received;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline.remainingTimeAsDuration());
        if (remaining.count() <= 0)
            break;
        co_await waker.wait(remaining);
    }
    socket.abort();
    co_return failure;
}

std::optional<InfoReply> parseInfoReply(QByteArrayView received, const QString &selfId)
{
    QStringDecoder strictUtf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Decoded only to check; Stateless makes a sequence cut off at the end an error too.
    [[maybe_unused]] const QString text = strictUtf8.decode(received);
    if (strictUtf8.hasError())
        return std::nullopt;
    // The status line and headers are skipped, not parsed: the JSON is taken from the first brace
    // on.
    const qsizetype brace = received.indexOf('{');
    if (brace < 0)
        return std::nullopt;
    const std::optional<Json> parsed = parseJson(received.sliced(brace));
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &object = *parsed;

    const auto version = object.find("version");
    if (version == object.end() || *version != protocol::protocolVersion)
        return std::nullopt;
    const auto id = object.find("id");
    if (id == object.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
        return std::nullopt;
    InfoReply reply{fromUtf8(id->get_ref<const std::string &>()), std::nullopt, {}, protocol::readCapabilities(object)};
    if (reply.id == selfId)
        return std::nullopt;
    // Without a readable label the reply is still returned, its name unset.
    if (const std::optional<PeerLabel> label = readPeerLabel(object)) {
        reply.name = label->name;
        reply.os = label->os;
    }
    return reply;
}

} // namespace quorvel::infoprobe
