// Ctrl+C and standard input on Windows: the console calls its handler on a thread of its own,
// and a console handle cannot be watched by the event loop, so a reader thread posts the lines.
//
// Closing the console window, logging off and shutting down differ from Ctrl+C: Windows ends
// the process as soon as the handler returns. So for those the handler only asks the event loop
// for the orderly stop and then waits, on its own thread, until the stop is over (the watcher
// goes away with the run, or the process ends while we wait) or the exit sequence's own limit
// has passed. Windows may still cut the wait shorter (about 5 s for a close); the stop's own
// steps are bounded within that, and the goodbye beacon and the declines come first.

#include "cli/console.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QPointer>

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace quorvel::cli {

namespace {

// Touched only on the event loop's thread; the other threads post to it.
QPointer<InterruptWatcher> currentWatcher;
QPointer<ConsoleInput> currentInput;

// The exit sequence's watchdog: by then the process has ended one way or the other.
constexpr DWORD orderlyStopLimitMs = 8000;
// Set when the watcher goes away, that is when the run it watched has stopped. A manual-reset
// event, made once and never closed: a handler thread may still wait on it at the very end.
HANDLE stopFinished = nullptr;

bool endsTheProcess(DWORD type)
{
    return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !endsTheProcess(type))
        return FALSE;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return FALSE;
    QMetaObject::invokeMethod(application, [] {
        if (currentWatcher)
            emit currentWatcher->interrupted();
    }, Qt::QueuedConnection);
    if (endsTheProcess(type) && stopFinished)
        WaitForSingleObject(stopFinished, orderlyStopLimitMs);
    return TRUE;
}

} // namespace

struct InterruptWatcher::Platform
{
};

InterruptWatcher::InterruptWatcher()
    : m_platform(std::make_unique<Platform>())
{
    currentWatcher = this;
    if (!stopFinished)
        stopFinished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(stopFinished);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (stopFinished)
        SetEvent(stopFinished);
}

struct ConsoleInput::Platform
{
};

ConsoleInput::ConsoleInput()
    : m_platform(std::make_unique<Platform>())
{
    currentInput = this;
    // Blocked in getline until a line or the end comes; never joined, the process ends with it.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [text = QString::fromStdString(line).trimmed()] {
                if (currentInput)
                    emit currentInput->lineRead(text);
            }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
            if (currentInput)
                emit currentInput->closed();
        }, Qt::QueuedConnection);
    }).detach();
}

ConsoleInput::~ConsoleInput() = default;

namespace {

// "\x1b[K", clear to the end of the line, done with the console's own calls: its terminal
// sequences are off by default and missing before Windows 10 (and in Wine's console).
void clearToLineEnd(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info) || info.dwCursorPosition.X >= info.dwSize.X)
        return;
    const auto length = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, L' ', length, info.dwCursorPosition, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, length, info.dwCursorPosition, &done);
}

} // namespace

void writeText(FILE *stream, const QByteArray &utf8)
{
    std::fflush(stream);
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stream);
        std::fflush(stream);
        return;
    }
    const QList<QByteArray> pieces = utf8.split('\x1b');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QByteArray piece = pieces[i];
        if (i > 0) {
            if (piece.startsWith("[K")) {
                clearToLineEnd(console);
                piece.remove(0, 2);
            } else {
                piece.prepend('\x1b');
            }
        }
        const std::wstring text = QString::fromUtf8(piece).toStdWString();
        DWORD written = 0;
        WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

void useParentConsole()
{
    // A program for the console has its console already; so has one started by another
    // program with its output redirected, which keeps its handles.
    if (GetConsoleWindow() || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C runtime set its streams up at start, without a console; a stream that was
    // redirected then keeps its file or pipe.
    const auto reopen = [](FILE *stream, const wchar_t *device, const wchar_t *mode) {
        const int descriptor = _fileno(stream);
        if (descriptor < 0 || _get_osfhandle(descriptor) < 0)
            _wfreopen(device, mode, stream);
    };
    reopen(stdout, L"CONOUT$", L"w");
    reopen(stderr, L"CONOUT$", L"w");
    reopen(stdin, L"CONIN$", L"r");
}

} // namespace quorvel::cli
