#include "cli/cli_run.h"

#include "core/logging/app_log.h"

#include <QPointer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

void printLogTo(FILE *stream, QObject *context)
{
    AppLog::instance().subscribe(context, [stream](LogRecord record) {
        // Each producer escapes what a peer sent, and this keeps the terminal safe from any
        // text that slipped through.
        record.message = Console::shown(record.message);
        if (record.error)
            record.error = Console::shown(*record.error);
        const QByteArray line = record.format(false).toUtf8() + '\n';
        writeText(stream, line);
    });
}

CliRun::CliRun(CommonOptions common, ControllerOptions options)
    : m_runtime(nullptr, std::move(options))
    , m_console(common.json)
{
    if (common.verbose)
        printLogTo(stderr, this);
    if (const std::optional<QString> copy = m_runtime.settings().damagedCopy())
        m_console.error(u"the settings file was damaged: kept as "_s + Console::shown(*copy) + u", written afresh"_s);
    const auto wake = [this] { m_waker.wakeLater(); };
    connect(&controller(), &AppController::changed, this, wake);
    connect(&controller(), &AppController::transfersChanged, this, wake);
    // Direct, though the controller asks for queued: this only stores the item. So it is here
    // before the command next looks at the controller's transfers, which already show it
    // finished; receive sums a session up once nothing of it is active there, and must have
    // every file's outcome by then.
    connect(&controller(), &AppController::transferFinished, this, [this](const TransferItem &item) {
        m_finished.push_back(item);
        m_waker.wakeLater();
    });
    connect(&m_interrupts, &InterruptWatcher::interrupted, this, [this] {
        m_interrupted = true;
        m_waker.wakeLater();
    });
}

CliRun::~CliRun() = default;

void CliRun::listenToInput()
{
    if (m_input)
        return;
    m_input = std::make_unique<ConsoleInput>();
    connect(m_input.get(), &ConsoleInput::lineRead, this, [this](const QString &line) {
        m_lines.push_back(line);
        m_waker.wakeLater();
    });
    connect(m_input.get(), &ConsoleInput::closed, this, [this] {
        m_inputClosed = true;
        m_waker.wakeLater();
    });
}

bool CliRun::start()
{
    m_runtime.reporter().start();
    controller().init();
    if (const std::optional<QString> &error = controller().startupError()) {
        // The command ends here without running the loop: the window's report of the same
        // failure comes from the log record, so hand it over now.
        m_runtime.reporter().takeRecordsNow();
        if (m_console.json())
            m_console.event("error", {{"message", toUtf8(*error)}});
        else
            m_console.error(u"could not start: "_s + Console::shown(*error));
        return false;
    }
    return true;
}

QCoro::Task<> CliRun::stop()
{
    QCoro::Task<> stopping = m_runtime.shutdown();
    co_await stopping;
}

void printFinishedFile(Console &console, const TransferItem &item, const QString &doneWord)
{
    const bool completed = item.status == TransferStatus::completed;
    if (console.json()) {
        Json event = {{"session", toUtf8(item.sessionId)}, {"name", toUtf8(item.meta.name)},
                      {"size", item.meta.size}, {"status", completed ? "completed" : "failed"}};
        if (item.meta.rel)
            event["path"] = toUtf8(*item.meta.rel);
        if (item.savedPath)
            event["saved"] = toUtf8(*item.savedPath);
        // A file that failed and then came whole keeps the earlier error in its record.
        if (item.error && !completed)
            event["error"] = toUtf8(*item.error);
        console.event("file", std::move(event));
        return;
    }
    const QString name = Console::shown(item.meta.rel.value_or(item.meta.name));
    if (completed)
        console.line(doneWord.leftJustified(10) + name + u" ("_s + humanBytes(item.meta.size) + u')');
    else
        console.line(u"failed    "_s + name + u": "_s + Console::shown(item.error.value_or(u"unknown error"_s)));
}

QCoro::Task<> CliRun::nextEvent(std::chrono::milliseconds limit)
{
    if (m_interrupted && !std::exchange(m_interruptNoticed, true))
        co_return;
    if (!m_finished.empty() || !m_lines.empty())
        co_return;
    co_await m_waker.wait(limit);
}

} // namespace quorvel::cli
