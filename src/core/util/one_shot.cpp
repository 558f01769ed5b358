/*
 * The outcome is stored before finished is emitted, so receivers already see isDone() as true.
 */
#include "core/util/one_shot.h"

#include "core/util/coroutine_waker.h"

namespace quorvel {

void OneShotResult::complete(bool value)
{
    if (isDone())
        return;
    m_value = value;
    emit finished();
}

void OneShotResult::fail(QString error)
{
    if (isDone())
        return;
    m_error = std::move(error);
    emit finished();
}

QCoro::Task<bool> waitFor(std::shared_ptr<OneShotResult> result, std::chrono::milliseconds limit)
{
    if (result->isDone())
        co_return true;
    CoroutineWaker waker;
    // Later, not from inside complete(): whoever decides should not run our continuation.
    QObject::connect(result.get(), &OneShotResult::finished, &waker, [&waker] { waker.wakeLater(); });
    // The answer is read from result, not from how the wait ended; false means neither value nor
    // error had arrived.
    co_await waker.wait(limit);
    co_return result->isDone();
}

} // namespace quorvel
