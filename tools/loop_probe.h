#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace quorvel {

// Measures how late the event loop serves a 10 ms timer and logs each delay of 10 ms or more
// at debug level, for benchmarks of the window under load.
class LoopProbe : public QObject
{
public:
    static constexpr int intervalMs = 10;

    explicit LoopProbe(QObject *parent = nullptr);

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace quorvel
