#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace quorvel::test {

// Runs the event loop until condition holds or ms have passed; true when it holds.
// (QTest::qWaitFor sleeps 10 ms between rounds, which hides how fast the code really is.)
inline bool waitUntil(const std::function<bool()> &condition, int ms = 10000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

// Runs the event loop for ms.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace quorvel::test
