// A signal handler may only write to a pipe, which the event loop then watches.

#include "platform/interrupt_watcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Global because a signal handler receives no object; -1 means not made yet, and later watchers
// reuse the same pipe.
int interruptPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // The write end does not block, so a full pipe cannot stall the handler; the bytes already in
    // it wake the loop anyway.
    [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
}

} // namespace

struct InterruptWatcher::Platform
{
    std::unique_ptr<QSocketNotifier> notifier;
};

InterruptWatcher::InterruptWatcher()
    : m_platform(std::make_unique<Platform>())
{
    if (interruptPipe[0] < 0 && ::pipe(interruptPipe) != 0)
        return;
    ::fcntl(interruptPipe[1], F_SETFL, O_NONBLOCK);
    m_platform->notifier = std::make_unique<QSocketNotifier>(interruptPipe[0], QSocketNotifier::Read);
    connect(m_platform->notifier.get(), &QSocketNotifier::activated, this, [this] {
        // Up to 16 waiting bytes are taken at once, so signals in quick succession may give one
        // interrupted().
        char bytes[16];
        [[maybe_unused]] const ssize_t count = ::read(interruptPipe[0], bytes, sizeof bytes);
        emit interrupted();
    });
    // Installed last, when the pipe is ready; without a pipe the default actions stay.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

InterruptWatcher::~InterruptWatcher()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace quorvel
