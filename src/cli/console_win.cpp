// Ctrl+C and standard input on Windows: the console calls its handler on a thread of its own,
// and a console handle cannot be watched by the event loop, so a reader thread posts the lines.

#include "cli/console.h"

#include <QCoreApplication>
#include <QPointer>

#include <windows.h>

#include <iostream>
#include <string>
#include <thread>

namespace quorvel::cli {

namespace {

// Touched only on the event loop's thread; the other threads post to it.
QPointer<InterruptWatcher> currentWatcher;
QPointer<ConsoleInput> currentInput;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        if (currentWatcher)
            emit currentWatcher->interrupted();
    }, Qt::QueuedConnection);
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
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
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

} // namespace quorvel::cli
