/*
 * Parks one coroutine handle until the single-shot timer or a wake call hands it to resume(),
 * which both routes share. Whichever comes first clears the handle, so a later one finds nothing
 * to do.
 */
#include "core/util/coroutine_waker.h"

namespace quorvel {

CoroutineWaker::CoroutineWaker()
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { resume(false); });
}

void CoroutineWaker::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_waker.m_waiting = handle;
    m_waker.m_woken = false;
    m_waker.m_timer.start(m_limit);
}

void CoroutineWaker::wake()
{
    resume(true);
}

void CoroutineWaker::wakeLater()
{
    if (m_wakePosted)
        return; // one resumption serves any number of reasons to look again
    m_wakePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_wakePosted = false;
            resume(true);
        },
        Qt::QueuedConnection);
}

void CoroutineWaker::resume(bool woken)
{
    if (!m_waiting)
        return;
    m_timer.stop();
    m_woken = woken;
    // The handle is taken out before the coroutine runs, since that coroutine may wait again at
    // once and store a new one here.
    std::exchange(m_waiting, {}).resume();
}

} // namespace quorvel
