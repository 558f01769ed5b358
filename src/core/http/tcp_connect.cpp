/*
 * Turns Qt's connected and error signals into one awaited result with a time limit, through a
 * shared one-shot object that both signals complete.
 */
#include "core/http/tcp_connect.h"

#include "core/util/one_shot.h"

namespace quorvel::http {

QCoro::Task<bool> connectWithin(QTcpSocket &socket, QHostAddress address, quint16 port,
                                std::chrono::milliseconds limit)
{
    const auto outcome = std::make_shared<OneShotResult>();
    // The lambdas hold a plain pointer: as context object, result takes its connections with it
    // when it is destroyed. They are made before connectToHost so that no early signal is missed.
    OneShotResult *result = outcome.get();
    QObject::connect(&socket, &QTcpSocket::connected, result, [result] { result->complete(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, result, [result] { result->complete(false); });
    socket.connectToHost(address, port);

    QCoro::Task<bool> waiting = waitFor(outcome, limit);
    const bool done = co_await waiting;
    if (!done)
        socket.abort(); // emits no error, so the outcome stays open and is simply dropped
    // Finishing in time is not enough, since an error also completes the outcome, with false.
    co_return done && outcome->value().value_or(false);
}

} // namespace quorvel::http
