// Ctrl+C and standard input on POSIX systems: a signal handler may only write to a pipe,
// which the event loop then watches.

#include "cli/console.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel::cli {

namespace {

int interruptPipe[2] = {-1, -1};

// Runs in signal context, where little beyond write() is allowed, so it leaves one byte in the
// pipe and does nothing else. The watcher's notifier turns that byte into interrupted() on the
// event loop.
void onSignal(int)
{
    const char byte = 1;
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
    // The pipe is made once and kept for later watchers. If it cannot be made, no handler is
    // installed, so Ctrl+C keeps its default action and ends the process.
    if (interruptPipe[0] < 0 && ::pipe(interruptPipe) != 0)
        return;
    ::fcntl(interruptPipe[1], F_SETFL, O_NONBLOCK);
    m_platform->notifier = std::make_unique<QSocketNotifier>(interruptPipe[0], QSocketNotifier::Read);
    connect(m_platform->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Takes up to 16 waiting bytes at once, so several quick signals may give a single
        // interrupted(). Left unread, a byte would make the notifier fire again and again.
        [[maybe_unused]] const ssize_t count = ::read(interruptPipe[0], bytes, sizeof bytes);
        emit interrupted();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

InterruptWatcher::~InterruptWatcher()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

struct ConsoleInput::Platform
{
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray pending;
};

ConsoleInput::ConsoleInput()
    : m_platform(std::make_unique<Platform>())
{
    m_platform->notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_platform->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            // At end of input the descriptor stays readable, so an enabled notifier would fire
            // without end and repeat closed().
            m_platform->notifier->setEnabled(false);
            emit closed();
            return;
        }
        QByteArray &pending = m_platform->pending;
        pending.append(buffer, count);
        qsizetype end;
        // One read may hold several lines or part of one: "y\nab" emits "y" and keeps "ab" for the
        // next read. Decoding whole lines keeps a UTF-8 character split between two reads intact.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            emit lineRead(line);
        }
    });
}

ConsoleInput::~ConsoleInput() = default;

void writeText(FILE *stream, const QByteArray &utf8)
{
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stream);
    std::fflush(stream);
}

void useParentConsole() {}

} // namespace quorvel::cli
