#include "core/http/client_connection.h"

#include "core/http/raw_socket.h"

#include <QDeadlineTimer>
#include <QSslSocket>

using namespace Qt::StringLiterals;

namespace quorvel::http {

namespace {

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    // A deadline without end reports -1 as its remaining time, which the max would turn into 0, an
    // instant timeout; a year stands in for it.
    return deadline.isForever() ? std::chrono::hours(24 * 365)
                                : std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

} // namespace

ClientConnection::ClientConnection(QString host, quint16 port, std::optional<ClientTls> tls)
    : m_host(std::move(host))
    , m_port(port)
    , m_tls(std::move(tls))
    , m_socket(m_tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>())
{
    // Woken later, not from inside the socket's own signal: the coroutine may abort the socket.
    // A coroutine that is not waiting looks at the socket before it waits again, so signals
    // then need no wake-up (a small request's bytesWritten comes while its coroutine runs).
    const auto wake = [this] {
        if (m_waker.isWaiting())
            m_waker.wakeLater();
    };
    connect(m_socket.get(), &QTcpSocket::connected, this, wake);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, wake);
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, wake);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, wake);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, wake);
    if (auto *secure = qobject_cast<QSslSocket *>(m_socket.get())) {
        // Verified, whatever the configuration says: a client that only queried the server's
        // certificate would be told of no error and could not refuse it.
        QSslConfiguration configuration = m_tls->configuration;
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        secure->setSslConfiguration(configuration);
        connect(secure, &QSslSocket::encrypted, this, wake);
        connect(secure, &QSslSocket::encryptedBytesWritten, this, wake);
        // The server's certificate is its own, signed by nobody: what makes it the one meant is
        // its fingerprint, which acceptsPeer compares with the one known for the device. The
        // errors of a certificate that passes are ignored one by one, for that certificate only;
        // anything else fails the handshake.
        connect(secure, &QSslSocket::sslErrors, this, [this, secure](const QList<QSslError> &errors) {
            const QSslCertificate presented = secure->peerCertificate();
            if (!presented.isNull() && m_tls->acceptsPeer(presented))
                secure->ignoreSslErrors(errors);
            else
                m_refusedPeer = true;
        });
    }
}

ClientConnection::~ClientConnection()
{
    // The socket goes before QObject would disconnect it, and closing it emits.
    m_socket->disconnect(this);
    m_socket->abort();
}

qint64 ClientConnection::unsent() const
{
    // A TLS socket encrypts what it is given at once: what waits for the network is then
    // encrypted, and only counting that keeps a large body from piling up in memory.
    const auto *secure = qobject_cast<const QSslSocket *>(m_socket.get());
    return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

QSslCertificate ClientConnection::peerCertificate() const
{
    const auto *secure = qobject_cast<const QSslSocket *>(m_socket.get());
    return secure ? secure->peerCertificate() : QSslCertificate();
}

void ClientConnection::throwSocketFailure() const
{
    throw SocketFailure(m_aborted ? u"соединение прервано"_s : m_socket->errorString());
}

QCoro::Task<> ClientConnection::open(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    auto *secure = qobject_cast<QSslSocket *>(m_socket.get());
    if (secure)
        secure->connectToHostEncrypted(m_host, m_port);
    else
        m_socket->connectToHost(m_host, m_port);
    while (m_socket->state() != QAbstractSocket::ConnectedState || (secure && !secure->isEncrypted())) {
        if (m_refusedPeer) {
            m_socket->abort();
            throw PeerNotVerified(u"устройство предъявило другой ключ"_s);
        }
        if (m_aborted || m_socket->state() == QAbstractSocket::UnconnectedState)
            throwSocketFailure();
        if (deadline.hasExpired() || !co_await m_waker.wait(remaining(deadline))) {
            // A dropped SYN never fails by itself; abort() emits no error.
            m_socket->abort();
            throw RequestTimedOut();
        }
    }
    // Checked again once the handshake is done, errors or not.
    if (secure && !m_tls->acceptsPeer(secure->peerCertificate())) {
        m_socket->abort();
        throw PeerNotVerified(u"устройство предъявило другой ключ"_s);
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

QCoro::Task<bool> ClientConnection::send(QByteArray bytes, std::chrono::milliseconds stallLimit)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_aborted)
        throwSocketFailure();
    writeThrough(*m_socket, bytes);
    return unsentAtMost(maxInFlight, stallLimit);
}

void ClientConnection::queue(const QByteArray &bytes)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_aborted)
        throwSocketFailure();
    writeThrough(*m_socket, bytes);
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
        m_writable = std::make_unique<QSocketNotifier>(m_socket->socketDescriptor(), QSocketNotifier::Write);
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
        if (m_socket->bytesAvailable() > 0) {
            sent.answered = true;
            co_return sent;
        }
        if (m_aborted || m_socket->state() != QAbstractSocket::ConnectedState)
            throwSocketFailure();
        const FileSendOutcome outcome =
            sendFileDirectly(*m_socket, fileDescriptor, offset + sent.bytes, length - sent.bytes);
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
            m_socket->abort();
            throw FileReadFailure(outcome.error);
        case Step::socketFailed:
            m_socket->abort();
            throw SocketFailure(outcome.error);
        case Step::socketFull:
            break;
        }
        if (stalled.hasExpired()) {
            m_socket->abort();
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
    if (unsent() == 0)
        co_return true; // whatever answer waits came after the whole request
    QCoro::Task<bool> draining = unsentAtMost(0, stallLimit);
    co_return co_await draining;
}

QCoro::Task<bool> ClientConnection::unsentAtMost(qint64 allowed, std::chrono::milliseconds stallLimit)
{
    qint64 waiting = unsent();
    QDeadlineTimer stalled(stallLimit, Qt::CoarseTimer);
    while (unsent() > allowed) {
        if (m_socket->bytesAvailable() > 0)
            co_return false;
        if (m_aborted || m_socket->state() != QAbstractSocket::ConnectedState)
            throwSocketFailure();
        if (unsent() < waiting) {
            waiting = unsent();
            stalled.setRemainingTime(stallLimit, Qt::CoarseTimer);
        } else if (stalled.hasExpired()) {
            m_socket->abort();
            throw RequestTimedOut();
        }
        co_await m_waker.wait(remaining(stalled));
    }
    co_return allowed == 0 || m_socket->bytesAvailable() == 0;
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
        if (m_socket->bytesAvailable() > 0) {
            m_unparsed += m_socket->readAll();
            continue;
        }
        if (m_aborted)
            throwSocketFailure();
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            // A body that runs to the close of the connection ends here; anything else is cut.
            parser.finishAtEof();
            if (parser.state() == ResponseParser::State::done)
                co_return parser.response();
            if (m_socket->error() == QAbstractSocket::RemoteHostClosedError || m_socket->error() == QAbstractSocket::UnknownSocketError) {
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
    m_socket->abort();
    m_waker.wakeLater();
}

bool ClientConnection::isOpen() const
{
    return !m_aborted && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool ClientConnection::isReusable() const
{
    return isOpen() && m_lastAnswerKeptAlive && m_socket->bytesAvailable() == 0 && unsent() == 0;
}

} // namespace quorvel::http
