#pragma once

#include <QObject>

#include <memory>

namespace quorvel {

// Ctrl+C and a polite termination request (SIGTERM; on Windows also closing the console,
// logging off and shutting down), delivered on the event loop. The command line and the
// window both stop in order on it.
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    InterruptWatcher();
    ~InterruptWatcher() override;

signals:
    void interrupted();

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

} // namespace quorvel
