#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

namespace quorvel {

// Lets one coroutine sleep until something happens or a time limit passes:
// `bool woken = co_await waker.wait(limit);`. The waker must outlive the wait.
//
// Awaiting a Qt signal through QCoro instead queues one resumption per emission, and a
// second emission then reaches an awaiter that is already gone; this resumes exactly once.
class CoroutineWaker : public QObject
{
public:
    CoroutineWaker();

    class Awaiter
    {
    public:
        Awaiter(CoroutineWaker &waker, std::chrono::milliseconds limit) : m_waker(waker), m_limit(limit) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const noexcept { return m_waker.m_woken; }

    private:
        CoroutineWaker &m_waker;
        std::chrono::milliseconds m_limit;
    };

    // True when woken, false when the limit passed first.
    Awaiter wait(std::chrono::milliseconds limit) { return Awaiter(*this, limit); }
    bool isWaiting() const { return static_cast<bool>(m_waiting); }

    // Resumes the waiting coroutine now, from inside this call.
    void wake();
    // Resumes it from the event loop, once the caller's stack has unwound. Calls made before
    // that turn share it.
    void wakeLater();

private:
    void resume(bool woken);

    std::coroutine_handle<> m_waiting;
    QTimer m_timer;
    bool m_woken = false;
    bool m_wakePosted = false;
};

} // namespace quorvel
