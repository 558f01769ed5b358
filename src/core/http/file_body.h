#pragma once

#include "core/http/client_connection.h"

#include <QByteArray>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace quorvel::http {

// The body of a request read from a file: length bytes from the file's offset firstByte on,
// written onto a connection right after the request's head. The first piece may have been
// read ahead already (the file is then positioned after it).
//
// A large body moves from the file to the socket inside the system where the connection is a
// plain TCP socket and the system can, never through our memory; anything else (a connection
// that has to transform the bytes, a file system that refuses) reads pieces the ordinary way.
// Before the last byte leaves, the file is checked to still have exactly the announced length,
// so that a receiver never gets the whole body of a file that changed meanwhile.
class FileBody
{
public:
    static constexpr qint64 pieceSize = 1024 * 1024;

    struct Source
    {
        QFile *file;
        qint64 firstByte = 0;
        qint64 length = 0;
        QByteArray firstPiece = {};
    };
    struct Checks
    {
        // Throws when the request is to stop (a cancel); called before every piece.
        std::function<void()> throwIfStopped;
        // Told of the bytes sent so far, after every piece.
        std::function<void(qint64 sent)> progress;
    };

    FileBody(Source source, Checks checks) : m_source(std::move(source)), m_checks(std::move(checks)) {}

    // Writes head and the body; gives whether every byte of the body left before the server
    // answered (an early answer ends the body where it stood). Throws as the connection's
    // writes do, FileReadFailure when the file cannot be read, and ProtocolFailure when the
    // file turns out shorter or longer than the announced length.
    QCoro::Task<bool> send(ClientConnection &connection, QByteArray head, std::chrono::milliseconds stallLimit);

    qint64 sent() const { return m_sent; }

private:
    // One piece moved inside the system; gives whether the server answered meanwhile, and
    // switches to reading when the system turns out not to take this file or socket.
    QCoro::Task<bool> movePiece(ClientConnection &connection, std::chrono::milliseconds stallLimit);
    QByteArray readPiece();
    void advance(qint64 bytes);
    [[noreturn]] void throwLonger() const;
    [[noreturn]] void throwShorter() const;

    Source m_source;
    Checks m_checks;
    qint64 m_sent = 0;
    bool m_moveInside = false;
};

} // namespace quorvel::http
