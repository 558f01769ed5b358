// Standard input on POSIX systems, watched by the event loop.

#include "cli/console.h"

#include <QSocketNotifier>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace quorvel::cli {

// Shared between activations of the notifier: bytes that arrived after the last newline wait in
// pending for the rest of their line.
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
        // Zero is the end of input and a negative count a failed read; both end the input. The
        // notifier goes off first, since a descriptor at its end stays readable and would fire
        // again and again.
        if (count <= 0) {
            m_platform->notifier->setEnabled(false);
            emit closed();
            return;
        }
        QByteArray &pending = m_platform->pending;
        pending.append(buffer, count);
        qsizetype end;
        // One read may bring several lines or part of one: "yes\nab" emits "yes" and keeps "ab".
        // Decoding only whole lines keeps a UTF-8 character split between two reads intact.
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

void discardTypedAhead()
{
    if (isatty(STDIN_FILENO))
        tcflush(STDIN_FILENO, TCIFLUSH);
}

void useParentConsole() {}

} // namespace quorvel::cli
