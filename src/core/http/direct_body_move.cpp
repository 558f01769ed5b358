/*
 * Takes a request body from a plain TCP socket to a file through SocketToFile, while the request
 * parser is told just how many bytes went past it. begin() gives a move or null, and appendTo() is
 * then called until it gives nothing. Its first call parks Qt's reading through holdQtReading();
 * after that it alternates between moving bytes and waiting for the lender to be woken. The
 * destructor drops the parked bytes from Qt's buffer.
 */
#include "core/http/direct_body_move.h"

#include "core/http/http_errors.h"
#include "core/http/request_parser.h"

using namespace Qt::StringLiterals;

namespace quorvel::http {

std::unique_ptr<DirectBodyMove> DirectBodyMove::begin(BodyLender &lender, quint64 threshold)
{
    QTcpSocket &socket = lender.bodySocket();
    // A subclass such as QSslSocket must transform every byte itself.
    if (!canMoveSocketToFile || socket.metaObject() != &QTcpSocket::staticMetaObject)
        return nullptr;
    const RequestParser &parser = lender.bodyParser();
    const std::optional<quint64> left = parser.bodyBytesLeft();
    if (parser.state() != RequestParser::State::body || !left || *left < threshold)
        return nullptr;
    QString error;
    std::unique_ptr<SocketToFile> mover = SocketToFile::open(socket.socketDescriptor(), error);
    if (!mover)
        return nullptr; // out of descriptors, most likely
    return std::unique_ptr<DirectBodyMove>(new DirectBodyMove(lender, std::move(mover)));
}

// m_readable takes its descriptor from m_mover, so m_mover must stay declared before it.
DirectBodyMove::DirectBodyMove(BodyLender &lender, std::unique_ptr<SocketToFile> mover)
    : m_lender(lender)
    , m_mover(std::move(mover))
    , m_readable(m_mover->socketDescriptor(), QSocketNotifier::Read)
{
    m_readable.setEnabled(false);
    connect(&m_readable, &QSocketNotifier::activated, this, [this] {
        // The bytes stay in the socket until move() takes them, so a notifier left on would fire
        // on every turn of the loop.
        m_readable.setEnabled(false);
        m_lender.wakeBodyWait();
    });
}

DirectBodyMove::~DirectBodyMove()
{
    QTcpSocket &socket = m_lender.bodySocket();
    // These bytes were peeked, not read, and the file already has them; left here, they would be
    // parsed as the next request.
    if (socket.isOpen())
        socket.skip(m_held);
}

QCoro::Task<std::optional<qint64>> DirectBodyMove::appendTo(QFile &file)
{
    if (!m_holding) {
        QCoro::Task<qint64> holding = holdQtReading(file);
        if (const qint64 held = co_await holding; held > 0)
            co_return held;
    }
    RequestParser &parser = m_lender.bodyParser();
    while (true) {
        const quint64 left = parser.bodyBytesLeft().value_or(0);
        if (left == 0)
            co_return std::nullopt;
        m_lender.throwIfClosed();
        const SocketToFileOutcome outcome = m_mover->move(file.handle(), static_cast<qint64>(left));
        // These bytes bypass feed(); uncounted, the next move could run past the body into the
        // following request.
        parser.skipBody(static_cast<quint64>(outcome.bytes));
        switch (outcome.step) {
        case SocketToFileOutcome::Step::moved:
            m_lender.countBodyBytes(outcome.bytes);
            co_return outcome.bytes;
        case SocketToFileOutcome::Step::socketEmpty:
            // Leaves the switch, not the loop: after the wait, the move is tried again.
            break;
        case SocketToFileOutcome::Step::socketEnded:
            throw ConnectionBroken(u"the peer closed the connection"_s);
        case SocketToFileOutcome::Step::socketFailed:
            throw ConnectionBroken(outcome.error);
        case SocketToFileOutcome::Step::fileFailed:
            throw FileWriteFailed(outcome.error);
        }
        m_readable.setEnabled(true);
        QCoro::Task<void> waiting = m_lender.waitForBodyBytes();
        co_await waiting;
    }
}

// Qt reads the socket whenever it is readable, and ours must not race it for the bytes: it
// stops while its buffer is full, so the buffer's limit becomes what it holds. Those bytes go
// to the file here (given back as the first piece); an empty buffer first takes one byte.
QCoro::Task<qint64> DirectBodyMove::holdQtReading(QFile &file)
{
    m_holding = true;
    // The sender may hold the body back until this, and the wait below would then stall.
    m_lender.answerContinue();
    QTcpSocket &socket = m_lender.bodySocket();
    if (socket.bytesAvailable() == 0) {
        socket.setReadBufferSize(1);
        while (socket.bytesAvailable() == 0) {
            m_lender.throwIfClosed();
            if (socket.state() != QAbstractSocket::ConnectedState)
                throw ConnectionBroken(socket.errorString());
            QCoro::Task<void> waiting = m_lender.waitForBodyBytes();
            co_await waiting;
        }
    }
    RequestParser &parser = m_lender.bodyParser();
    // With 5000 bytes buffered and 3000 left of the body, 3000 are held; the other 2000 belong to
    // the next request and stay buffered.
    const qint64 held = std::min<qint64>(socket.bytesAvailable(), static_cast<qint64>(parser.bodyBytesLeft().value_or(0)));
    socket.setReadBufferSize(held);
    m_held = held;
    // Reading instead of peeking would make room in the buffer, and Qt would start reading the
    // socket again.
    const QByteArray bytes = socket.peek(held);
    parser.skipBody(static_cast<quint64>(held));
    if (file.write(bytes) != held)
        throw FileWriteFailed(file.errorString());
    m_lender.countBodyBytes(held);
    co_return held;
}

} // namespace quorvel::http
