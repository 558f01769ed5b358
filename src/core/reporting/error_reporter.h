#pragma once

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_report_sender.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

struct ReporterTimings
{
    std::chrono::milliseconds firstFlush = std::chrono::seconds(20);
    std::chrono::milliseconds tick = std::chrono::seconds(300);
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

// Turns error-level log records and crashes into redacted reports, queues them on disk and
// sends them in batches of 100 (a critical one also at once), backing off after failures.
// Nothing is recorded or sent while disabled.
class ErrorReporter : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype batchSize = 100;
    static constexpr std::chrono::seconds repeatWindow{300};
    static constexpr std::chrono::seconds firstBackoff{30};
    static constexpr std::chrono::seconds maxBackoff{1800};

    // sender may be null: no report host is configured, and reports only wait in the queue.
    ErrorReporter(QString deviceId, bool enabled, ErrorReportQueue &queue, ErrorReportSender *sender,
                  ReporterTimings timings = {}, QObject *parent = nullptr);

    void start();
    void report(const QString &severity, const QString &errorType, const QString &message,
                const std::optional<QString> &logExcerpt = std::nullopt);
    // A report of an uncaught error, with its stack trace and where it was caught.
    void reportError(const QString &severity, const QString &errorTypeName, const QString &errorText,
                     const std::optional<QString> &stackTrace, const QString &context);
    // The same for a process that is about to end: the report is in the queue file when this
    // returns, and no urgent send is started that could not finish.
    void reportBeforeExit(const QString &severity, const QString &errorTypeName, const QString &errorText,
                          const std::optional<QString> &stackTrace, const QString &context);
    // True when the queue was sent through (or another flush is doing it).
    QCoro::Task<bool> flush();
    void flushSoon();
    void dropPending();
    // Log records reach the reporter through queued calls; a process about to end without
    // running its loop again hands them over here, so that its last errors are queued too.
    void takeRecordsNow();

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    std::optional<QDateTime> retryAt() const { return m_retryAt; }
    std::chrono::seconds backoff() const { return m_backoff; }

private:
    void onTick();
    QDateTime nextBatchTime() const;
    bool isRepeat(const QString &errorType, const QString &message);
    ReportDevice device() const;
    void scheduleRetry();
    QCoro::Task<> sendUrgent(ErrorReport report);

    QString m_deviceId;
    UserTraces m_traces = UserTraces::ofThisUser();
    bool m_enabled;
    ErrorReportQueue &m_queue;
    ErrorReportSender *m_sender;
    ReporterTimings m_timings;
    QHash<QString, QDateTime> m_recent;
    QDateTime m_nextBatch;
    std::chrono::seconds m_backoff = firstBackoff;
    bool m_flushing = false;
    bool m_started = false;
    bool m_missingHostLogged = false;
    bool m_exiting = false;
    std::optional<QDateTime> m_retryAt;
    QTimer m_tick;
};

// The last 80 records of the application log, one line each.
QString logTail();
// The operating system's name and kernel version, at most 128 units.
QString osVersionText();

} // namespace quorvel
