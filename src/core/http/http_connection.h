#pragma once

#include "core/http/direct_body_move.h"
#include "core/http/http_message.h"
#include "core/http/request_parser.h"
#include "core/util/coroutine_waker.h"
#include "core/util/steady_time.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel::http {

class HttpConnection;

struct HttpLimits
{
    // A request head must arrive whole within this time of its first awaited byte.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(30);
    // A kept-alive connection without a request for this long is closed.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(180);
    // A body that stops arriving for this long has lost its sender.
    std::chrono::milliseconds bodyStallTimeout = std::chrono::seconds(60);
    // A body must also come at least this fast over every window of this length: one that
    // drips a byte now and then, never standing still long enough to stall, holds its place
    // for days otherwise.
    qint64 minBodyBytesPerSecond = 1024;
    std::chrono::milliseconds bodyRateWindow = std::chrono::seconds(60);
    // How long an answer given before the request was read whole waits for the sender to stop.
    std::chrono::milliseconds lingerTimeout = std::chrono::seconds(10);
    // Open connections from one address and in all. Each holds a descriptor and some memory
    // of ours, and a process has a limited number of descriptors: beyond these a newcomer
    // takes the place of an idle connection, or is closed at once when none is idle.
    int maxConnectionsPerAddress = 32;
    int maxConnections = 512;
    // A body with at least this much still to come goes straight into its file where the system
    // allows; below it, setting that up would cost more than the copy it saves. What it saves
    // (bench/receive-paths.sh, 1 GiB from curl on loopback, medians of 5 alternated runs): into
    // a disk's folder 0.44 against 0.58 CPU s per GiB and 1013 against 763 MiB/s; into a tmpfs
    // 0.52 against 0.60 and 841 against 808 MiB/s.
    quint64 directMoveThreshold = 1024 * 1024;
};

// One request being answered: its head, and its body as the handler asks for it.
class HttpExchange
{
public:
    explicit HttpExchange(HttpConnection &connection) : m_connection(connection) {}

    const HttpRequest &request() const;
    QHostAddress peerAddress() const;
    // Whether the request came over TLS, and the certificate the peer presented there (null
    // when it presented none).
    bool isEncrypted() const;
    QSslCertificate peerCertificate() const;
    // The next piece of the body, up to HttpConnection::readChunkSize, or nothing once the body has ended.
    // Throws ConnectionBroken when the connection fails first.
    QCoro::Task<std::optional<QByteArray>> readChunk();
    // Appends the next piece of the body to an open file at its current offset and gives how
    // many bytes that was, or nothing once the body has ended. A large body on a plain TCP
    // connection goes from the socket into the file inside the system, never through our
    // memory; QFile does not see those writes move its position, so write only through this.
    // Throws ConnectionBroken as readChunk does, and FileWriteFailed when the file fails.
    QCoro::Task<std::optional<qint64>> appendChunkTo(QFile &file);
    // The whole body; throws BodyTooLarge beyond limit bytes, and BodyTimedOut when it has
    // not arrived whole within the given time (however steadily it trickles in).
    QCoro::Task<QByteArray> readAll(qsizetype limit, std::chrono::milliseconds within);

private:
    HttpConnection &m_connection;
};

using HttpHandler = std::function<QCoro::Task<HttpResponse>(HttpExchange &)>;

// One TCP connection of the server: parses requests one after another, hands each to the
// handler, writes the answer and keeps the connection for the next request when it can.
//
// Body bytes are read from the socket only when the handler asks for them, so a slow disk
// slows the sender down instead of filling memory. The connection deletes itself once the
// socket is closed and no handler is running.
class HttpConnection : public QObject, private BodyLender
{
    Q_OBJECT

public:
    // Large enough that a file's body costs few reads and writes (each a costly system call in
    // a virtual machine): 1 GiB on loopback took the receiver 0.7 s of CPU in 256 KiB pieces and
    // 0.9-1.0 s in 64 KiB ones; 1 MiB pieces gained nothing more. Small enough that a piece is
    // still in the CPU cache when it is written.
    static constexpr qint64 readChunkSize = 256 * 1024;
    // Read beside the first piece while a head is awaited, so that a head and a body of one
    // piece arrive in one read and go to disk in one write.
    static constexpr qint64 headAllowance = 16 * 1024;

    HttpConnection(QTcpSocket *socket, HttpHandler handler, HttpLimits limits);
    // A connection accepted on a port that serves TLS beside plain HTTP: what its first byte is
    // decides (see onFirstByte). The descriptor is the connection's from now on.
    HttpConnection(qintptr descriptor, std::shared_ptr<const QSslConfiguration> tls, HttpHandler handler,
                   HttpLimits limits);
    ~HttpConnection() override;

    // Cuts the connection at once; a running handler sees ConnectionBroken.
    void abort();

    QHostAddress peerAddress() const { return m_peerAddress; }
    bool isClosed() const { return m_closed; }
    // Waiting for a request or still reading its head: no handler runs, so closing the
    // connection loses no work.
    bool isIdle() const { return m_state == State::head && !m_closed; }
    // When the connection last became idle (accepted, or an answer written on it).
    std::chrono::steady_clock::time_point idleSince() const { return m_idleSince; }

signals:
    // The socket has closed. A running handler may keep the object a while longer.
    void closed();

private:
    friend class HttpExchange;

    enum class State { head, handling, closing };

    void adopt(QTcpSocket *socket);
    void onFirstByte();
    void startHead(bool firstRequest);
    void onReadyRead();
    void onClosed();
    void onTimeout();
    void processHead();
    bool readFromSocket();
    void feedParser();
    void dispatch();
    QCoro::Task<> runHandler();
    void finishExchange(const HttpResponse &response);
    void respondAndClose(const HttpResponse &response);
    void writeResponse(const HttpResponse &response, bool keepAlive);
    void writeAnswers();
    void close();
    void lingerThenClose();
    void deleteWhenIdle();

    QCoro::Task<std::optional<QByteArray>> nextBodyChunk(std::optional<SteadyTime> deadline = std::nullopt);
    // Counts body bytes that arrived; throws ConnectionBroken when a whole window brought
    // fewer than the least rate allows.
    void noteBodyBytes(qint64 bytes);
    QCoro::Task<std::optional<qint64>> appendBodyChunk(QFile &file);
    void sendContinueIfAsked();
    QCoro::Task<void> waitForBody(std::optional<SteadyTime> deadline);
    void endDirectMove();

    // Lent to a direct move of the body.
    QTcpSocket &bodySocket() override { return *m_socket; }
    RequestParser &bodyParser() override { return *m_parser; }
    void throwIfClosed() override;
    QCoro::Task<void> waitForBodyBytes() override { return waitForBody(std::nullopt); }
    void wakeBodyWait() override { m_bodyWaiter.wake(); }
    void countBodyBytes(qint64 bytes) override { noteBodyBytes(bytes); }
    void answerContinue() override { sendContinueIfAsked(); }

    QTcpSocket *m_socket = nullptr; // a child; none while the first byte is awaited
    HttpHandler m_handler;
    HttpLimits m_limits;
    HttpExchange m_exchange{*this};
    std::unique_ptr<RequestParser> m_parser;
    QByteArray m_input; // bytes read from the socket that the parser has not used yet
    QByteArray m_body;  // body bytes parsed but not yet handed to the handler
    // Answers written behind one another while pipelined requests wait, sent together.
    static constexpr qsizetype maxAnswersHeld = 64 * 1024;
    QByteArray m_answersUnsent;
    bool m_answersFlushPosted = false;
    State m_state = State::head;
    bool m_closed = false;
    bool m_continueSent = false;
    bool m_waitingForHead = false;
    QString m_socketError;
    QHostAddress m_peerAddress;
    std::chrono::steady_clock::time_point m_idleSince;
    QTimer m_timer;
    CoroutineWaker m_bodyWaiter; // the handler, waiting for body bytes
    SteadyTime m_rateWindowStart;
    qint64 m_rateWindowBytes = 0;
    std::shared_ptr<const QSslConfiguration> m_tls;
    qintptr m_descriptor = -1; // until the first byte decides which socket takes it
    std::unique_ptr<QSocketNotifier> m_firstByte;
    std::unique_ptr<DirectBodyMove> m_direct; // while the body goes from the socket to a file directly
};

} // namespace quorvel::http
