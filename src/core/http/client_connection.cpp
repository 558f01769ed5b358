#include "core/http/client_connection.h"

#include "core/http/raw_socket.h"

#include <QDeadlineTimer>

using namespace Qt::StringLiterals;

namespace quorvel::http {

namespace {

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return deadline.isForever() ? std::chrono::hours(24 * 365)
                                : std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

} // namespace

ClientConnection::ClientConnection(QString host, quint16 port) : m_host(std::move(host)), m_port(port)
{
    // Woken later, not from inside the socket's own signal: the coroutine may abort the socket.
    // A coroutine that is not waiting looks at the socket before it waits again, so signals
    // then need no wake-up (a small request's bytesWritten comes while its coroutine runs).
    const auto wake = [this] {
        if (m_waker.isWaiting())
            m_waker.wakeLater();
    };
    connect(&m_socket, &QTcpSocket::connected, this, wake);
    connect(&m_socket, &QTcpSocket::readyRead, this, wake);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, wake);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, wake);
    connect(&m_socket, &QTcpSocket::disconnected, this, wake);
}

ClientConnection::~ClientConnection()
{
    // The socket, a member, goes before QObject would disconnect it, and closing it emits.
    m_socket.disconnect(this);
    m_socket.abort();
}

void ClientConnection::throwSocketFailure() const
{
    throw SocketFailure(m_aborted ? u"соединение прервано"_s : m_socket.errorString());
}

QCoro::Task<> ClientConnection::open(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    m_socket.connectToHost(m_host, m_port);
    while (m_socket.state() != QAbstractSocket::ConnectedState) {
        if (m_aborted || m_socket.state() == QAbstractSocket::UnconnectedState)
            throwSocketFailure();
        if (deadline.hasExpired() || !co_await m_waker.wait(remaining(deadline))) {
            // A dropped SYN never fails by itself; abort() emits no error.
            m_socket.abort();
            throw RequestTimedOut();
        }
    }
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

QCoro::Task<bool> ClientConnection::send(QByteArray bytes, std::chrono::milliseconds stallLimit)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState || m_aborted)
        throwSocketFailure();
    writeThrough(m_socket, bytes);
    return unsentAtMost(maxInFlight, stallLimit);
}

QCoro::Task<ClientConnection::FileSent> ClientConnection::sendFromFile(int fileDescriptor, qint64 offset,
                                                                        qint64 length,
                                                                        std::chrono::milliseconds stallLimit)
{
    using Step = FileSendOutcome::Step;
    // Whatever Qt still holds goes first.
    QCoro::Task<bool> draining = unsentAtMost(0, stallLimit);
    if (!co_await draining)
        co_return FileSent{0, true};
    if (!m_writable) {
        m_writable = std::make_unique<QSocketNotifier>(m_socket.socketDescriptor(), QSocketNotifier::Write);
        m_writable->setEnabled(false);
        connect(m_writable.get(), &QSocketNotifier::activated, this, [this] {
            m_writable->setEnabled(false);
            if (m_waker.isWaiting())
                m_waker.wakeLater();
        });
    }
    FileSent sent;
    QDeadlineTimer stalled(stallLimit, Qt::CoarseTimer);
    while (sent.bytes < length) {
        if (m_socket.bytesAvailable() > 0) {
            sent.answered = true;
            co_return sent;
        }
        if (m_aborted || m_socket.state() != QAbstractSocket::ConnectedState)
            throwSocketFailure();
        const FileSendOutcome outcome =
            sendFileDirectly(m_socket, fileDescriptor, offset + sent.bytes, length - sent.bytes);
        switch (outcome.step) {
        case Step::moved:
            sent.bytes += outcome.bytes;
            stalled.setRemainingTime(stallLimit, Qt::CoarseTimer);
            continue;
        case Step::fileEnded:
            co_return sent;
        case Step::unsupported:
            sent.unsupported = true;
            co_return sent;
        case Step::fileFailed:
            m_socket.abort();
            throw FileReadFailure(outcome.error);
        case Step::socketFailed:
            m_socket.abort();
            throw SocketFailure(outcome.error);
        case Step::socketFull:
            break;
        }
        if (stalled.hasExpired()) {
            m_socket.abort();
            throw RequestTimedOut();
        }
        m_writable->setEnabled(true);
        co_await m_waker.wait(remaining(stalled));
        if (m_writable)
            m_writable->setEnabled(false);
    }
    co_return sent;
}

QCoro::Task<bool> ClientConnection::flush(std::chrono::milliseconds stallLimit)
{
    if (m_socket.bytesToWrite() == 0)
        co_return true; // whatever answer waits came after the whole request
    QCoro::Task<bool> draining = unsentAtMost(0, stallLimit);
    co_return co_await draining;
}

QCoro::Task<bool> ClientConnection::unsentAtMost(qint64 allowed, std::chrono::milliseconds stallLimit)
{
    qint64 unsent = m_socket.bytesToWrite();
    QDeadlineTimer stalled(stallLimit, Qt::CoarseTimer);
    while (m_socket.bytesToWrite() > allowed) {
        if (m_socket.bytesAvailable() > 0)
            co_return false;
        if (m_aborted || m_socket.state() != QAbstractSocket::ConnectedState)
            throwSocketFailure();
        if (m_socket.bytesToWrite() < unsent) {
            unsent = m_socket.bytesToWrite();
            stalled.setRemainingTime(stallLimit, Qt::CoarseTimer);
        } else if (stalled.hasExpired()) {
            m_socket.abort();
            throw RequestTimedOut();
        }
        co_await m_waker.wait(remaining(stalled));
    }
    co_return allowed == 0 || m_socket.bytesAvailable() == 0;
}

QCoro::Task<ClientResponse> ClientConnection::receive(std::optional<std::chrono::milliseconds> limit)
{
    const QDeadlineTimer deadline = limit ? QDeadlineTimer(*limit, Qt::PreciseTimer) : QDeadlineTimer::Forever;
    ResponseParser parser(maxResponseBody);
    m_lastAnswerKeptAlive = false;
    bool answerBegun = false;
    while (true) {
        if (!m_unparsed.isEmpty()) {
            answerBegun = true;
            const qsizetype used = parser.feed(m_unparsed);
            m_unparsed.remove(0, used);
        }
        switch (parser.state()) {
        case ResponseParser::State::done:
            m_lastAnswerKeptAlive = parser.response().keepAlive && m_unparsed.isEmpty();
            co_return parser.response();
        case ResponseParser::State::malformed:
        case ResponseParser::State::tooLarge:
            throw ProtocolFailure(parser.errorText());
        case ResponseParser::State::reading:
            break;
        }
        if (m_socket.bytesAvailable() > 0) {
            m_unparsed += m_socket.readAll();
            continue;
        }
        if (m_aborted)
            throwSocketFailure();
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            // A body that runs to the close of the connection ends here; anything else is cut.
            parser.finishAtEof();
            if (parser.state() == ResponseParser::State::done)
                co_return parser.response();
            if (m_socket.error() == QAbstractSocket::RemoteHostClosedError || m_socket.error() == QAbstractSocket::UnknownSocketError) {
                if (!answerBegun)
                    throw ClosedWithoutAnswer(u"соединение закрыто до конца ответа"_s);
                throw ProtocolFailure(u"соединение закрыто до конца ответа"_s);
            }
            throwSocketFailure();
        }
        if (deadline.hasExpired() || !co_await m_waker.wait(remaining(deadline)))
            throw RequestTimedOut();
    }
}

void ClientConnection::abort()
{
    m_aborted = true;
    if (m_writable)
        m_writable->setEnabled(false); // the socket's descriptor closes now
    m_socket.abort();
    m_waker.wakeLater();
}

bool ClientConnection::isOpen() const
{
    return !m_aborted && m_socket.state() == QAbstractSocket::ConnectedState;
}

bool ClientConnection::isReusable() const
{
    return isOpen() && m_lastAnswerKeptAlive && m_socket.bytesAvailable() == 0 && m_socket.bytesToWrite() == 0;
}

} // namespace quorvel::http
