#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace quorvel::test {

struct RawResponse
{
    int status = 0;
    QByteArray head; // status line and headers
    QByteArray body;
    bool closedByServer = false;

    QByteArray header(QByteArrayView name) const;
};

struct RawOptions
{
    QHostAddress from = QHostAddress::LocalHost; // the client's own address
    QHostAddress to = QHostAddress::LocalHost;   // the server's
    // Closes the connection after writing this many bytes of the request (a killed sender).
    std::optional<qsizetype> cutAfter = std::nullopt;
    // How long to wait for the answers. A bound for a hung test, not a speed goal: a request
    // listing thousands of files has taken over ten seconds on a freshly booted, busy machine.
    std::chrono::milliseconds limit = std::chrono::seconds(60);
    int answers = 1; // how many answers to wait for
};

// Sends request bytes exactly as given to options.to (127.0.0.1) at port and reads options.answers
// answers.
// Written for tests only; the server parses with a real HTTP parser.
QCoro::Task<QList<RawResponse>> sendRaw(quint16 port, QByteArray request, RawOptions options = {});

// A POST of body with a Content-Length and an optional content type.
QByteArray post(const QByteArray &target, const QByteArray &body, const QByteArray &extraHeaders = {});

} // namespace quorvel::test
