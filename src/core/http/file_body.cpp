#include "core/http/file_body.h"

#include "core/http/raw_socket.h"

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

namespace quorvel::http {

QCoro::Task<bool> FileBody::send(ClientConnection &connection, QByteArray head, std::chrono::milliseconds stallLimit)
{
    // After its first piece, a large body moves inside the system where it can: one copy less.
    m_moveInside = canSendFileDirectly && connection.isPlainTcp() && m_source.length > pieceSize;
    // The head waits for the first piece of the body, so that a small file goes out in one
    // write and reaches the receiver in one wake-up.
    QByteArray pending = std::move(head);
    if (m_source.length == 0 && !m_source.file->atEnd())
        throwLonger();
    bool answered = false;
    while (!answered && m_sent < m_source.length) {
        if (m_sent > 0) {
            // While the socket takes every piece at once nothing else would wait, and the event
            // loop would starve for the whole file: progress, a cancel and the other side's early
            // answer all come through it. A slow disk makes that seconds. Once a piece, so that
            // a file of one piece costs no extra turn.
            QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await turn;
        }
        if (m_moveInside && pending.isEmpty() && m_source.firstPiece.isEmpty()) {
            QCoro::Task<bool> moving = movePiece(connection, stallLimit);
            answered = co_await moving;
            continue;
        }
        const QByteArray piece = readPiece();
        m_checks.throwIfStopped();
        // Checked before the last piece goes out.
        if (m_sent + piece.size() == m_source.length && !m_source.file->atEnd())
            throwLonger();
        advance(piece.size());
        QCoro::Task<bool> sending = connection.send(pending.isEmpty() ? piece : std::exchange(pending, {}) + piece,
                                                    stallLimit);
        answered = !co_await sending;
    }
    if (!pending.isEmpty()) { // an empty body
        QCoro::Task<bool> sendingHead = connection.send(pending, stallLimit);
        co_await sendingHead;
    }
    if (m_sent < m_source.length)
        co_return false;
    QCoro::Task<bool> flushing = connection.flush(stallLimit);
    co_return co_await flushing;
}

QCoro::Task<bool> FileBody::movePiece(ClientConnection &connection, std::chrono::milliseconds stallLimit)
{
    m_checks.throwIfStopped();
    const qint64 piece = std::min(pieceSize, m_source.length - m_sent);
    if (m_sent + piece == m_source.length && m_source.file->size() > m_source.firstByte + m_source.length)
        throwLonger();
    QCoro::Task<ClientConnection::FileSent> moving = connection.sendFromFile(
        static_cast<int>(m_source.file->handle()), m_source.firstByte + m_sent, piece, stallLimit);
    const ClientConnection::FileSent moved = co_await moving;
    advance(moved.bytes);
    if (moved.unsupported) {
        // The rest goes the ordinary way, from where the system stopped.
        m_moveInside = false;
        if (!m_source.file->seek(m_source.firstByte + m_sent))
            throw FileReadFailure(m_source.file->errorString());
        co_return false;
    }
    if (!moved.answered && moved.bytes < piece)
        throwShorter();
    co_return moved.answered;
}

QByteArray FileBody::readPiece()
{
    if (!m_source.firstPiece.isEmpty())
        return std::exchange(m_source.firstPiece, {});
    const QByteArray piece = m_source.file->read(std::min(pieceSize, m_source.length - m_sent));
    if (piece.isEmpty()) {
        if (m_source.file->error() != QFileDevice::NoError)
            throw FileReadFailure(m_source.file->errorString());
        throwShorter();
    }
    return piece;
}

void FileBody::advance(qint64 bytes)
{
    m_sent += bytes;
    m_checks.progress(m_sent);
}

void FileBody::throwLonger() const
{
    throw ProtocolFailure(u"файл стал длиннее заявленных %1 байт"_s.arg(m_source.length));
}

void FileBody::throwShorter() const
{
    throw ProtocolFailure(u"файл стал короче: отправлено %1 из %2 байт"_s.arg(m_sent).arg(m_source.length));
}

} // namespace quorvel::http
