#pragma once

#include "core/protocol/capabilities.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <variant>

// Finding peers without UDP: the addresses of the local /24 networks and a plain HTTP request
// for a receive server's information answer.
namespace quorvel::infoprobe {

// The fixed port of the protocol: the port a peer really uses is not known before it answers.
inline constexpr quint16 defaultPort = 53317;

struct Limits
{
    std::chrono::milliseconds connect{400};
    std::chrono::milliseconds read{900};
    qsizetype maxBytes = 64 * 1024;
};

// Every other address of the /24 around each IPv4 address, in order; an address that is not
// IPv4 is skipped. Two addresses in one /24 give that /24 twice.
QStringList sweepTargets(const QList<QHostAddress> &addresses);

// Everything host sends back to "GET /api/info" until it closes the connection, or nothing
// when the connection fails, the answer is larger than limits.maxBytes or takes longer than
// limits.read in all.
QCoro::Task<std::optional<QByteArray>> fetchInfo(QHostAddress host, quint16 port, Limits limits);

enum class ReadFailure { timedOut, tooLarge };

// The request and its answer on a socket already connected to host; fetchInfo without the
// connecting, saying why it gave up. The caller keeps socket alive until this has finished.
QCoro::Task<std::variant<QByteArray, ReadFailure>> readInfo(QTcpSocket &socket, QHostAddress host, Limits limits);

struct InfoReply
{
    QString id;
    // The name and os, when both are usable; a peer with an unusable label is still a peer
    // worth asking again, but not one to list.
    std::optional<QString> name;
    QString os;
    protocol::Capabilities capabilities;
};

// Reads a raw answer: strict UTF-8, the JSON object from the first "{" on, "version" "1" and an
// "id" other than selfId. The status line and headers are not examined.
std::optional<InfoReply> parseInfoReply(QByteArrayView received, const QString &selfId);

} // namespace quorvel::infoprobe
