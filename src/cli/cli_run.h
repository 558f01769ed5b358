#pragma once

#include "cli/console.h"
#include "platform/interrupt_watcher.h"
#include "core/util/coroutine_waker.h"
#include "state/app_runtime.h"

#include <QStringList>

#include <chrono>
#include <deque>

namespace quorvel::cli {

struct CommonOptions
{
    bool json = false;
    bool verbose = false;
};

// One run of a command: the same start-up as the window (log, settings, reporter, controller),
// the console, Ctrl+C, and a pump of what happened since a command last looked.
class CliRun : public QObject
{
public:
    CliRun(CommonOptions common, ControllerOptions options = {});
    ~CliRun() override;

    AppController &controller() { return m_runtime.controller(); }
    Console &console() { return m_console; }
    KeyPins &keyPins() { return m_runtime.keyPins(); }

    // Starts the reporter and the controller; false, with the reason printed, when the
    // controller could not start.
    bool start();
    QCoro::Task<> stop();

    // Waits until something happens (a change of the controller, a finished file, a typed
    // line, Ctrl+C) or limit passes.
    QCoro::Task<> nextEvent(std::chrono::milliseconds limit);
    bool interrupted() const { return m_interrupted; }
    std::deque<TransferItem> takeFinished() { return std::exchange(m_finished, {}); }
    // Lines typed on standard input, read only by commands that ask.
    std::deque<QString> takeLines() { return std::exchange(m_lines, {}); }
    bool inputClosed() const { return m_inputClosed; }
    void listenToInput();

private:
    AppRuntime m_runtime;
    Console m_console;
    InterruptWatcher m_interrupts;
    std::unique_ptr<ConsoleInput> m_input;
    CoroutineWaker m_waker;
    bool m_interrupted = false;
    bool m_interruptNoticed = false; // nextEvent has returned for it once
    bool m_inputClosed = false;
    std::deque<TransferItem> m_finished;
    std::deque<QString> m_lines;
};

// A file that completed or failed: a line ("received  name (size)" with doneWord "received")
// or a "file" event.
void printFinishedFile(Console &console, const TransferItem &item, const QString &doneWord);

// Writes every log record to stream from now on, while context lives (--verbose).
void printLogTo(FILE *stream, QObject *context);

// The commands; each gives the process's exit code.
QCoro::Task<int> receiveCommand(CliRun &run, bool acceptAll);
QCoro::Task<int> devicesCommand(CliRun &run, std::chrono::milliseconds listen);
// Sends in sessions of at most partFiles files each.
QCoro::Task<int> sendCommand(CliRun &run, QString peer, QStringList paths, std::chrono::milliseconds lookFor,
                             qsizetype partFiles);
// Forgets the key pinned for a device: its next contact is a first one. Needs no network.
int forgetKeyCommand(CliRun &run, const QString &deviceId);
QCoro::Task<int> doctorCommand(CliRun &run, std::optional<QString> address, std::chrono::milliseconds listen);
// Needs no controller: a share starts neither discovery nor the receive server.
QCoro::Task<int> shareCommand(Console &console, QStringList paths, std::chrono::minutes limit);

} // namespace quorvel::cli
