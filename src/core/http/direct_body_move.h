#pragma once

#include "core/http/socket_to_file.h"

#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quorvel::http {

class RequestParser;

// What a connection lends the move of its request body: its socket, its parser's count of the
// body, and what it keeps for every body (the waits with their stall limits, the rate account,
// the 100 Continue a sender may wait for).
class BodyLender
{
public:
    virtual QTcpSocket &bodySocket() = 0;
    virtual RequestParser &bodyParser() = 0;
    // Throws ConnectionBroken once the connection is gone.
    virtual void throwIfClosed() = 0;
    // Waits until wakeBodyWait() or a limit; throws ConnectionBroken as any body's wait does.
    virtual QCoro::Task<void> waitForBodyBytes() = 0;
    virtual void wakeBodyWait() = 0;
    // Counts body bytes that arrived; throws when the body comes too slowly.
    virtual void countBodyBytes(qint64 bytes) = 0;
    virtual void answerContinue() = 0;

protected:
    ~BodyLender() = default;
};

// A request body moved from a plain TCP socket into a file inside the system (splice through a
// pipe), never through our memory. While it lasts, Qt's own reading of the socket is held back
// (see holdQtReading); destroying the move gives the socket back, without the bytes the file
// already has.
//
// The place for a body that must not go this way is the connection's ordinary reading: a TLS
// socket transforms every byte itself, and a body appended at an offset (a file continued where
// it stopped) still goes through the file's current position.
class DirectBodyMove : public QObject
{
    Q_OBJECT

public:
    // Set up for the rest of the body when it can go this way: a plain TCP socket, the body's
    // length declared with at least threshold bytes still to come and nothing of them read yet,
    // and the system able to. Nothing otherwise: the ordinary way still works.
    static std::unique_ptr<DirectBodyMove> begin(BodyLender &lender, quint64 threshold);
    ~DirectBodyMove() override;

    // Appends the next bytes of the body to the file at its current offset and gives how many,
    // or nothing once the body has ended. Throws ConnectionBroken and FileWriteFailed.
    QCoro::Task<std::optional<qint64>> appendTo(QFile &file);

private:
    DirectBodyMove(BodyLender &lender, std::unique_ptr<SocketToFile> mover);
    QCoro::Task<qint64> holdQtReading(QFile &file);

    BodyLender &m_lender;
    std::unique_ptr<SocketToFile> m_mover;
    QSocketNotifier m_readable; // on the mover's own descriptor, switched on while waiting
    bool m_holding = false;     // Qt's reading is held back for ours
    qint64 m_held = 0;          // body bytes kept in Qt's buffer so that it reads no more
};

} // namespace quorvel::http
