#pragma once

#include "core/http/response_parser.h"
#include "core/util/coroutine_waker.h"
#include "core/util/message_error.h"

#include <QObject>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quorvel::http {

// The three ways a request of ours can fail on the network.
class RequestTimedOut : public std::runtime_error
{
public:
    RequestTimedOut() : std::runtime_error("timed out") {}
};

class SocketFailure : public MessageError
{
    using MessageError::MessageError;
};

class ProtocolFailure : public MessageError
{
    using MessageError::MessageError;
};

// The server closed the connection before the first byte of its answer: it may never have
// taken the request at all.
class ClosedWithoutAnswer : public ProtocolFailure
{
    using ProtocolFailure::ProtocolFailure;
};

// The server's TLS certificate is not the one the connection was told to accept.
class PeerNotVerified : public SocketFailure
{
    using SocketFailure::SocketFailure;
};

// Reading the file being sent failed: the request is lost, but not through the network.
class FileReadFailure : public MessageError
{
    using MessageError::MessageError;
};

// What makes a connection TLS: our own certificate and key (and the protocol versions) in
// configuration, and the decision whether the certificate the server presents is the one meant.
struct ClientTls
{
    QSslConfiguration configuration;
    std::function<bool(const QSslCertificate &)> acceptsPeer;
};

// One TCP connection of our HTTP/1.1 client, over TLS when given ClientTls. A request is written by us (head, then body
// pieces with about 1 MiB in flight at most), the answer is parsed by Beast. One coroutine
// drives a connection at a time; abort() may come from anywhere and wakes it.
class ClientConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxInFlight = 1024 * 1024;
    static constexpr qsizetype maxResponseBody = 1024 * 1024;

    ClientConnection(QString host, quint16 port, std::optional<ClientTls> tls = std::nullopt);
    ~ClientConnection() override;

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }

    // Throws RequestTimedOut when limit passes first, SocketFailure when the attempt fails
    // (PeerNotVerified when the server's certificate is refused). Over TLS, the handshake is
    // part of opening.
    QCoro::Task<> open(std::chrono::milliseconds limit);
    // Queues bytes and waits while more than maxInFlight are unsent. Gives false when the
    // server has answered already (it refused the request early), so sending should stop.
    // Throws RequestTimedOut when not one byte leaves for stallLimit: a cut cable or a peer
    // that vanished would otherwise hold the send until the system gives up, many minutes on.
    QCoro::Task<bool> send(QByteArray bytes, std::chrono::milliseconds stallLimit);
    // Sends length bytes of the open file from offset after what is queued, straight from the
    // system's file cache where the system can (see http::canSendFileDirectly), waiting while
    // the socket is full. Gives the bytes sent, fewer than length when the file ended early,
    // answered when the server answered meanwhile, and unsupported when the rest has to go the
    // ordinary way. Throws as send() does, and FileReadFailure when reading the file fails.
    struct FileSent
    {
        qint64 bytes = 0;
        bool answered = false;
        bool unsupported = false;
    };
    QCoro::Task<FileSent> sendFromFile(int fileDescriptor, qint64 offset, qint64 length,
                                       std::chrono::milliseconds stallLimit);
    // Queues bytes behind those queued, without waiting for any of them to leave: for requests
    // that follow one another without waiting for their answers, whose bytes in flight the
    // caller bounds. Throws SocketFailure when the connection is no longer open.
    void queue(const QByteArray &bytes);
    // Waits until every queued byte has left us. Gives false when the server answered while
    // some were still queued: it cannot have read the request whole. Throws as send() does.
    QCoro::Task<bool> flush(std::chrono::milliseconds stallLimit);
    // Reads the answer; throws RequestTimedOut, SocketFailure or ProtocolFailure.
    QCoro::Task<ClientResponse> receive(std::optional<std::chrono::milliseconds> limit);

    void abort();
    bool isOpen() const;
    // Bytes written go to the socket as they are: the system may move a file's bytes to it itself.
    bool isPlainTcp() const { return !m_tls; }
    bool isEncrypted() const { return m_tls.has_value(); }
    // The server's certificate, once a TLS connection is open; null otherwise.
    QSslCertificate peerCertificate() const;
    // Open, with the last answer read whole and nothing unexpected waiting.
    bool isReusable() const;

private:
    [[noreturn]] void throwSocketFailure() const;
    // Bytes written and not yet gone to the network.
    qint64 unsent() const;
    // Waits until at most allowed bytes are unsent; false as soon as an answer is waiting.
    QCoro::Task<bool> unsentAtMost(qint64 allowed, std::chrono::milliseconds stallLimit);

    QString m_host;
    quint16 m_port;
    std::optional<ClientTls> m_tls;
    std::unique_ptr<QTcpSocket> m_socket; // a QSslSocket with m_tls
    std::unique_ptr<QSocketNotifier> m_writable; // made for the first file sent directly
    CoroutineWaker m_waker;
    QByteArray m_unparsed;
    bool m_aborted = false;
    bool m_lastAnswerKeptAlive = false;
    bool m_refusedPeer = false;
};

} // namespace quorvel::http
