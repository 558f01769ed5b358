// The console calls its handler on a thread of its own, which posts to the event loop.
//
// Closing the console window, logging off and shutting down differ from Ctrl+C: Windows ends
// the process as soon as the handler returns. So for those the handler only asks the event loop
// for the orderly stop and then waits, on its own thread, until the stop is over (the watcher
// goes away with the run, or the process ends while we wait) or the exit sequence's own limit
// has passed. Windows may still cut the wait shorter (about 5 s for a close); the stop's own
// steps are bounded within that, and the goodbye beacon and the declines come first.

#include "platform/interrupt_watcher.h"

#include <QCoreApplication>
#include <QPointer>

#include <windows.h>

namespace quorvel {

namespace {

// Touched only on the event loop's thread; the console's handler thread posts to it.
QPointer<InterruptWatcher> currentWatcher;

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

} // namespace quorvel
