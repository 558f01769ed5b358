#include "core/http/http_connection.h"

#include "core/http/http_errors.h"
#include "core/http/raw_socket.h"
#include "core/util/detached.h"

#include <QSslSocket>

using namespace Qt::StringLiterals;

namespace quorvel::http {

const HttpRequest &HttpExchange::request() const
{
    return m_connection.m_parser->request();
}

QHostAddress HttpExchange::peerAddress() const
{
    return m_connection.m_peerAddress;
}

bool HttpExchange::isEncrypted() const
{
    const auto *secure = qobject_cast<const QSslSocket *>(m_connection.m_socket);
    return secure && secure->isEncrypted();
}

QSslCertificate HttpExchange::peerCertificate() const
{
    const auto *secure = qobject_cast<const QSslSocket *>(m_connection.m_socket);
    return secure ? secure->peerCertificate() : QSslCertificate();
}

QCoro::Task<std::optional<QByteArray>> HttpExchange::readChunk()
{
    return m_connection.nextBodyChunk();
}

QCoro::Task<std::optional<qint64>> HttpExchange::appendChunkTo(QFile &file)
{
    return m_connection.appendBodyChunk(file);
}

QCoro::Task<QByteArray> HttpExchange::readAll(qsizetype limit, std::chrono::milliseconds within)
{
    const std::optional<quint64> declared = request().contentLength;
    if (declared && *declared > static_cast<quint64>(limit))
        throw BodyTooLarge();
    const SteadyTime deadline = steadyNow() + within;
    QByteArray body;
    while (true) {
        QCoro::Task<std::optional<QByteArray>> next = m_connection.nextBodyChunk(deadline);
        const std::optional<QByteArray> chunk = co_await next;
        if (!chunk)
            co_return body;
        if (body.size() + chunk->size() > limit)
            throw BodyTooLarge();
        body += *chunk;
    }
}

HttpConnection::HttpConnection(QTcpSocket *socket, HttpHandler handler, HttpLimits limits)
    : m_handler(std::move(handler))
    , m_limits(limits)
    , m_peerAddress(socket->peerAddress())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    adopt(socket);
    startHead(true);
}

HttpConnection::HttpConnection(qintptr descriptor, std::shared_ptr<const QSslConfiguration> tls, HttpHandler handler,
                               HttpLimits limits)
    : m_handler(std::move(handler))
    , m_limits(limits)
    , m_peerAddress(peerAddressOf(descriptor))
    , m_tls(std::move(tls))
    , m_descriptor(descriptor)
    , m_firstByte(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_firstByte.get(), &QSocketNotifier::activated, this, &HttpConnection::onFirstByte);
    // Waiting for the first byte is waiting for the head: idle, and within the head's limit.
    m_idleSince = std::chrono::steady_clock::now();
    m_timer.start(m_limits.headTimeout);
}

HttpConnection::~HttpConnection()
{
    if (m_descriptor != -1)
        closeDescriptor(m_descriptor);
}

void HttpConnection::adopt(QTcpSocket *socket)
{
    m_socket = socket;
    m_socket->setParent(this);
    // With an unlimited buffer Qt would read everything the peer sends, whatever the disk does;
    // with this one it stops reading and TCP slows the sender down. (A TLS socket holds its
    // encrypted bytes to the same limit.)
    m_socket->setReadBufferSize(readChunkSize + headAllowance);
    // Answers are small and written at once; Nagle's delay would only hold them back.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        m_socketError = m_socket->errorString();
        onClosed();
    });
}

// A TLS handshake and a plain request share the port: the first byte tells them apart, and
// decides which socket the descriptor becomes. A plain one stays a plain TCP socket, whose body
// may go straight from the socket to its file.
void HttpConnection::onFirstByte()
{
    const FirstByte first = peekFirstByte(m_descriptor);
    if (first == FirstByte::none)
        return;
    m_firstByte.reset(); // before the socket watches the same descriptor
    const qintptr descriptor = std::exchange(m_descriptor, -1);
    QSslSocket *secure = first == FirstByte::tlsHandshake && m_tls ? new QSslSocket : nullptr;
    QTcpSocket *socket = secure ? secure : new QTcpSocket;
    if (first == FirstByte::closed || !socket->setSocketDescriptor(descriptor)) {
        delete socket;
        closeDescriptor(descriptor);
        return onClosed();
    }
    adopt(socket);
    if (secure) {
        secure->setSslConfiguration(*m_tls);
        secure->startServerEncryption();
    }
    startHead(true);
}

void HttpConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    onClosed();
}

void HttpConnection::startHead(bool firstRequest)
{
    m_state = State::head;
    m_parser = std::make_unique<RequestParser>();
    m_body.clear();
    m_continueSent = false;
    m_waitingForHead = firstRequest;
    m_idleSince = std::chrono::steady_clock::now();
    m_timer.start(firstRequest ? m_limits.headTimeout : m_limits.idleTimeout);
    if (!m_input.isEmpty() || m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void HttpConnection::onReadyRead()
{
    if (m_state == State::closing) {
        m_socket->skip(m_socket->bytesAvailable());
    } else if (m_state == State::head) {
        readFromSocket();
        processHead();
    } else if (m_state == State::handling) {
        // A TLS socket decrypts a record of 4 KiB at a time and tells of each: woken at once,
        // the handler would write the body 4 KiB at a time. From the loop it finds all that Qt
        // decrypted of what it read. Measured on a veth pair (bench/tls.sh): 263 000 writes a
        // GiB became 11 600, the receiver's CPU 1.62 s became 0.77 s, 603 MiB/s became 1057.
        if (m_socket->metaObject() == &QTcpSocket::staticMetaObject)
            m_bodyWaiter.wake();
        else
            m_bodyWaiter.wakeLater();
    }
}

bool HttpConnection::readFromSocket()
{
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return false;
    m_input += m_socket->read(std::min(available, readChunkSize + (m_state == State::head ? headAllowance : 0)));
    return true;
}

void HttpConnection::processHead()
{
    if (m_input.isEmpty())
        return;
    if (!m_waitingForHead) {
        // The first byte of a request on a kept-alive connection: from now on the head
        // has its own, shorter limit.
        m_waitingForHead = true;
        m_timer.start(m_limits.headTimeout);
    }
    feedParser();
    switch (m_parser->state()) {
    case RequestParser::State::head:
        return;
    case RequestParser::State::headerTooLarge:
        return respondAndClose(HttpResponse::text(431, "Request Header Fields Too Large"));
    case RequestParser::State::bodyTooLarge:
        return respondAndClose(HttpResponse::text(413, "Payload Too Large"));
    case RequestParser::State::unsupportedCoding:
        return respondAndClose(HttpResponse::text(501, "Not Implemented"));
    case RequestParser::State::malformed:
        return respondAndClose(HttpResponse::text(400, "Bad Request"));
    case RequestParser::State::body:
    case RequestParser::State::done:
        return dispatch();
    }
}

void HttpConnection::feedParser()
{
    const qsizetype used = m_parser->feed(m_input, m_body);
    if (used == m_input.size())
        m_input.clear(); // may be shared with the body: drop it without copying
    else
        m_input.remove(0, used);
}

void HttpConnection::dispatch()
{
    m_state = State::handling;
    m_timer.stop();
    m_rateWindowStart = steadyNow();
    m_rateWindowBytes = 0;
    startDetached(runHandler(), "обработчик запроса");
}

QCoro::Task<> HttpConnection::runHandler()
{
    const QPointer<HttpConnection> self(this);
    HttpResponse response;
    try {
        // Named, not a temporary of the co_await: g++ 12 may destroy those twice.
        QCoro::Task<HttpResponse> handled = m_handler(m_exchange);
        response = co_await handled;
    } catch (...) {
        response = HttpResponse::text(500, "Internal Server Error");
    }
    if (self)
        finishExchange(response);
}

void HttpConnection::finishExchange(const HttpResponse &response)
{
    endDirectMove();
    if (m_closed)
        return deleteWhenIdle();
    // A body the handler left unread would be taken for the next request: close instead.
    const bool keepAlive = m_parser->request().keepAlive && m_parser->state() == RequestParser::State::done
                           && m_body.isEmpty();
    writeResponse(response, keepAlive);
    if (m_closed) // the write found the connection gone
        return deleteWhenIdle();
    if (keepAlive)
        startHead(false);
    else
        close();
}

void HttpConnection::respondAndClose(const HttpResponse &response)
{
    m_timer.stop();
    writeResponse(response, false);
    close();
}

void HttpConnection::writeResponse(const HttpResponse &response, bool keepAlive)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                      + "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    if (!keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    const bool withBody = m_state == State::head || m_parser->request().method != "HEAD";
    m_answersUnsent += head;
    if (withBody)
        m_answersUnsent += response.body;
    // With the next request here already (it came pipelined), its answer and those behind it
    // go out together once the loop turns: one write for many small files instead of one each,
    // on both sides. Otherwise out now rather than on the next turn of the event loop: a
    // sender sending many files waits for this answer before its next request.
    if (keepAlive && !m_input.isEmpty() && m_answersUnsent.size() < maxAnswersHeld) {
        if (!std::exchange(m_answersFlushPosted, true))
            QTimer::singleShot(0, this, [this] { writeAnswers(); });
        return;
    }
    writeAnswers();
}

void HttpConnection::writeAnswers()
{
    m_answersFlushPosted = false;
    if (m_answersUnsent.isEmpty() || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    writeThrough(*m_socket, std::exchange(m_answersUnsent, {}));
}

void HttpConnection::close()
{
    writeAnswers();
    m_state = State::closing;
    m_timer.stop();
    if (m_parser->state() != RequestParser::State::done && !m_closed)
        return lingerThenClose();
    // Lets the written answer go out first; disconnected() follows.
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        onClosed();
}

// Closing while the peer still sends its request would make the system answer with a reset,
// which can destroy our answer before the peer has read it. So: send the answer, end our
// direction, and read and drop what still comes until the peer closes or the time is up.
void HttpConnection::lingerThenClose()
{
    m_timer.start(m_limits.lingerTimeout);
    m_input.clear();
    m_socket->skip(m_socket->bytesAvailable());
    if (m_socket->bytesToWrite() == 0)
        return shutdownSending(*m_socket);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket->bytesToWrite() == 0)
            shutdownSending(*m_socket);
    });
}

void HttpConnection::onClosed()
{
    if (!m_socket) { // closed before its first byte
        m_firstByte.reset();
        if (m_descriptor != -1)
            closeDescriptor(std::exchange(m_descriptor, -1));
    } else if (!m_closed && m_socketError.isEmpty() && m_socket->error() != QAbstractSocket::UnknownSocketError) {
        m_socketError = m_socket->errorString();
    }
    const bool wasOpen = !m_closed;
    m_closed = true;
    m_timer.stop();
    if (wasOpen)
        emit closed();
    if (m_state == State::handling) {
        // Later, not from inside whatever closed the socket (it may be our owner's teardown).
        m_bodyWaiter.wakeLater();
        return;
    }
    deleteWhenIdle();
}

void HttpConnection::deleteWhenIdle()
{
    m_state = State::closing;
    deleteLater();
}

void HttpConnection::onTimeout()
{
    abort();
}

QCoro::Task<std::optional<QByteArray>> HttpConnection::nextBodyChunk(std::optional<SteadyTime> deadline)
{
    while (true) {
        if (!m_body.isEmpty()) {
            noteBodyBytes(m_body.size());
            co_return std::exchange(m_body, {});
        }
        switch (m_parser->state()) {
        case RequestParser::State::done:
            co_return std::nullopt;
        case RequestParser::State::body:
            break;
        default:
            throw ConnectionBroken(u"malformed request body"_s);
        }
        if (!m_input.isEmpty()) {
            const qsizetype before = m_input.size();
            feedParser();
            if (m_input.size() != before || !m_body.isEmpty() || m_parser->state() != RequestParser::State::body)
                continue;
        }
        sendContinueIfAsked();
        if (readFromSocket())
            continue;
        if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState)
            throw ConnectionBroken(m_socketError);
        QCoro::Task<void> waiting = waitForBody(deadline);
        co_await waiting;
    }
}

void HttpConnection::noteBodyBytes(qint64 bytes)
{
    m_rateWindowBytes += bytes;
    const SteadyTime now = steadyNow();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_rateWindowStart);
    if (elapsed < m_limits.bodyRateWindow)
        return;
    if (m_rateWindowBytes * 1000 < m_limits.minBodyBytesPerSecond * elapsed.count())
        throw ConnectionBroken(u"fewer than %1 bytes a second for %2 ms"_s.arg(m_limits.minBodyBytesPerSecond)
                                   .arg(elapsed.count()));
    m_rateWindowStart = now;
    m_rateWindowBytes = 0;
}

void HttpConnection::sendContinueIfAsked()
{
    if (m_parser->request().expectContinue && !m_continueSent && !m_closed) {
        m_continueSent = true;
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
}

// Waits for the socket to wake the handler; throws when the connection is gone, the body has
// stalled for too long or its deadline has passed.
QCoro::Task<void> HttpConnection::waitForBody(std::optional<SteadyTime> deadline)
{
    const QPointer<HttpConnection> self(this);
    std::chrono::milliseconds wait = m_limits.bodyStallTimeout;
    bool deadlineFirst = false;
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steadyNow());
        if (left <= std::chrono::milliseconds::zero())
            throw BodyTimedOut();
        deadlineFirst = left <= wait;
        wait = std::min(wait, left);
    }
    const bool woken = co_await m_bodyWaiter.wait(wait);
    if (!self)
        throw ConnectionBroken(QString());
    // Which limit the wait ran into, not the clock read afterwards: a timer may fire a little
    // early (Windows' coarse timers do), and the deadline would then pass for a stall.
    if (!woken && deadlineFirst)
        throw BodyTimedOut();
    if (!woken)
        throw ConnectionBroken(u"no data for %1 s"_s.arg(m_limits.bodyStallTimeout.count() / 1000));
}

QCoro::Task<std::optional<qint64>> HttpConnection::appendBodyChunk(QFile &file)
{
    // Only what the parser has not seen yet can go past it.
    if (!m_direct && !m_closed && m_body.isEmpty() && m_input.isEmpty())
        m_direct = DirectBodyMove::begin(*this, m_limits.directMoveThreshold);
    if (m_direct) {
        QCoro::Task<std::optional<qint64>> moving = m_direct->appendTo(file);
        const std::optional<qint64> moved = co_await moving;
        if (!moved)
            endDirectMove();
        co_return moved;
    }
    QCoro::Task<std::optional<QByteArray>> next = nextBodyChunk();
    const std::optional<QByteArray> chunk = co_await next;
    if (!chunk)
        co_return std::nullopt;
    if (file.write(*chunk) != chunk->size())
        throw FileWriteFailed(file.errorString());
    co_return chunk->size();
}

void HttpConnection::throwIfClosed()
{
    if (m_closed)
        throw ConnectionBroken(m_socketError);
}

// Gives the socket back to Qt's own reading.
void HttpConnection::endDirectMove()
{
    if (!m_direct)
        return;
    m_direct.reset();
    m_socket->setReadBufferSize(readChunkSize + headAllowance);
}

} // namespace quorvel::http
