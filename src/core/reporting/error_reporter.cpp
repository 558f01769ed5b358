/*
 * Takes in errors, writes each one to the queue file and sends the queue to the report service
 * from coroutines. An error arrives through the log subscription made by start() or straight
 * through report(); it is checked against recent ones, redacted, clipped and queued before any
 * sending. Timer ticks call flush(), which reads batches from the front of the queue and removes
 * reports only after an answer about them. m_flushing admits one flush at a time, while m_retryAt
 * and m_backoff hold ordinary ticks back after a failure.
 */
#include "core/reporting/error_reporter.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/util/detached.h"
#include "core/util/ids.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// Must stand above logger: statics in one file are initialised in the order they are written.
const QString reportTag = u"report"_s;
const Log logger(reportTag);
constexpr qsizetype tailRecords = 80;
constexpr qsizetype maxRecentKeys = 200;

} // namespace

QString logTail()
{
    const QList<LogRecord> records = AppLog::instance().records();
    QStringList lines;
    // With 200 records this starts at index 120, with 30 at 0.
    for (qsizetype i = std::max<qsizetype>(0, records.size() - tailRecords); i < records.size(); ++i)
        lines.append(records[i].format(false));
    return lines.join(u'\n');
}

QString osVersionText()
{
    return ErrorReport::clip((QSysInfo::prettyProductName() + u' ' + QSysInfo::kernelVersion()).trimmed(),
                             ErrorReport::maxOsVersion);
}

ErrorReporter::ErrorReporter(QString deviceId, bool enabled, ErrorReportQueue &queue, ErrorReportSender *sender,
                             ReporterTimings timings, QObject *parent)
    : QObject(parent)
    , m_deviceId(std::move(deviceId))
    , m_enabled(enabled)
    , m_queue(queue)
    , m_sender(sender)
    , m_timings(std::move(timings))
{
    m_nextBatch = nextBatchTime();
    connect(&m_tick, &QTimer::timeout, this, &ErrorReporter::onTick);
}

void ErrorReporter::start()
{
    if (m_started)
        return;
    m_started = true;
    // The queue file is read here, at start-up, rather than by the first error of the run.
    m_queue.count();
    AppLog::instance().subscribe(this, [this](const LogRecord &record) {
        // An error logged under the reporter's own tag would otherwise become a new report, and
        // trouble with that one could be logged in turn.
        if (record.level != LogLevel::error || record.tag == reportTag || record.tag == u"crash"_s)
            return;
        // A record tagged "net" with the text "timeout" gets the type "net: timeout", so different
        // log texts count as different errors in isRepeat().
        report(u"error"_s, record.tag + u": "_s + record.message, record.error.value_or(record.message));
    });
    m_tick.start(m_timings.tick);
    QTimer::singleShot(m_timings.firstFlush, this, [this] { flush(); });
}

QDateTime ErrorReporter::nextBatchTime() const
{
    // A day and up to an hour more, so that many installations do not all send at once.
    return m_timings.clock().addSecs(86400 + QRandomGenerator::global()->bounded(3600));
}

// Once the daily time has passed, a tick flushes even if a retry time is still ahead. Before that
// it flushes only when something is queued and m_retryAt, if set, has been reached.
void ErrorReporter::onTick()
{
    if (!m_enabled)
        return;
    const QDateTime now = m_timings.clock();
    if (now > m_nextBatch) {
        m_nextBatch = nextBatchTime();
    } else {
        if (m_queue.isEmpty())
            return;
        if (m_retryAt && now < *m_retryAt)
            return;
    }
    flush();
}

bool ErrorReporter::isRepeat(const QString &errorType, const QString &message)
{
    const QString key = errorType + u" | "_s + message;
    const QDateTime now = m_timings.clock();
    const auto seen = m_recent.constFind(key);
    // A repeat does not renew the stored time, so an error that goes on for long is reported again
    // 300 seconds after its last report, not silenced for good.
    if (seen != m_recent.cend() && seen->secsTo(now) < repeatWindow.count())
        return true;
    m_recent.insert(key, now);
    // Entries older than the window can no longer suppress anything, so dropping them does not
    // change the result.
    if (m_recent.size() > maxRecentKeys)
        m_recent.removeIf([&now](const auto &entry) { return entry.value().secsTo(now) > repeatWindow.count(); });
    return false;
}

ReportDevice ErrorReporter::device() const
{
    return ReportDevice{m_deviceId, AppConfig::deviceName(), AppConfig::osTag(), QStringLiteral(QUORVEL_VERSION),
                        osVersionText()};
}

void ErrorReporter::report(const QString &severity, const QString &errorType, const QString &message,
                           const std::optional<QString> &logExcerpt)
{
    // The order matters: an error met while disabled is not noted in m_recent, so it can still be
    // reported once reporting is switched on.
    if (!m_enabled || isRepeat(errorType, message))
        return;
    try {
        ErrorReport made;
        made.id = generateId();
        made.severity = ReportSeverity::normalize(severity);
        // The type of a log error carries the log message, and with it the user's names.
        made.errorType = ErrorReport::clip(redactUserData(errorType, m_traces), ErrorReport::maxErrorType);
        // Redaction comes before clipping, since a cut could leave part of a path or name that the
        // patterns no longer recognise.
        made.errorMessage = ErrorReport::clip(redactUserData(message, m_traces), ErrorReport::maxErrorMessage);
        made.logExcerpt =
            ErrorReport::clip(redactUserData(logExcerpt.value_or(logTail()), m_traces), ErrorReport::maxLogExcerpt);
        made.occurredAt = m_timings.clock().toUTC();
        made.device = device();
        // Queued before the urgent send starts, so that a failed send leaves the report for a
        // later batch.
        m_queue.enqueue(made);
        if (made.severity == u"critical"_s && !m_exiting)
            startDetached(sendUrgent(made), "срочная отправка отчёта");
    } catch (...) {
        // Making a report must never become a fault of its own.
    }
}

void ErrorReporter::reportError(const QString &severity, const QString &errorTypeName, const QString &errorText,
                                const std::optional<QString> &stackTrace, const QString &context)
{
    QString excerpt;
    if (!context.isEmpty())
        excerpt += context + u'\n';
    // report() adds the log tail only when it gets no excerpt, so it is joined on here. A missing
    // stack trace shows as the word "null".
    excerpt += errorText + u'\n' + stackTrace.value_or(u"null"_s) + u'\n' + u"--- журнал приложения ---\n"_s + logTail();
    report(severity, errorTypeName, errorText, excerpt);
}

void ErrorReporter::reportBeforeExit(const QString &severity, const QString &errorTypeName, const QString &errorText,
                                     const std::optional<QString> &stackTrace, const QString &context)
{
    // Never set back: later critical reports are queued without an urgent send too.
    m_exiting = true;
    reportError(severity, errorTypeName, errorText, stackTrace, context);
}

QCoro::Task<> ErrorReporter::sendUrgent(ErrorReport report)
{
    if (!m_sender)
        co_return;
    // The reporter may be destroyed while the send is awaited, so no member may be touched
    // afterwards until self has been checked.
    const QPointer<ErrorReporter> self(this);
    QCoro::Task<SendOutcome> sending = m_sender->sendUrgent(report);
    const SendOutcome outcome = co_await sending;
    if (!self || outcome != SendOutcome::accepted)
        co_return;
    m_queue.remove({report.id});
    logger.info(u"критическое событие отправлено немедленно"_s);
}

QCoro::Task<bool> ErrorReporter::flush()
{
    if (!m_enabled)
        co_return false;
    // A flush waiting for an answer lets the event loop run, so a tick can arrive here meanwhile;
    // a second run would read and send the same reports.
    if (m_flushing)
        co_return true;
    if (!m_sender) {
        if (!m_missingHostLogged)
            logger.info(u"Сервер отчётов не настроен (QUORVEL_REPORT_HOST) — отчёты остаются в очереди"_s);
        m_missingHostLogged = true;
        co_return false;
    }
    // Each return below must clear this while the reporter lives, or later flushes would end at
    // the check above.
    m_flushing = true;
    const QPointer<ErrorReporter> self(this);
    try {
        while (true) {
            // Reading leaves the reports in the queue. With 250 queued and all accepted, the
            // rounds take 100, 100 and 50, and the short third batch ends the run.
            const QList<ErrorReport> batch = m_queue.readOldest(batchSize);
            if (batch.isEmpty()) {
                m_backoff = firstBackoff;
                m_retryAt.reset();
                m_flushing = false;
                co_return true;
            }
            QCoro::Task<SendResult> sending = m_sender->sendBatch(generateId(), batch);
            const SendResult result = co_await sending;
            if (!self)
                co_return false;

            QSet<QString> done;
            if (result.outcome == SendOutcome::rejected) {
                // A rejected batch would be refused again and block those behind it, so it is
                // removed and the loop goes on.
                for (const ErrorReport &report : batch)
                    done.insert(report.id);
                m_queue.remove(done);
                logger.info(u"отклонено сервером и отброшено: %1"_s.arg(batch.size()));
            } else if (result.outcome == SendOutcome::retry) {
                scheduleRetry();
                m_flushing = false;
                co_return false;
            } else {
                // The count comes from the server, so it is held within the batch: 150 for a batch
                // of 100 becomes 100, and -3 becomes 0. Accepted reports are taken to be the first
                // ones of the batch.
                const qsizetype taken = std::clamp<qint64>(result.acceptedCount, 0, batch.size());
                for (qsizetype i = 0; i < taken; ++i)
                    done.insert(batch[i].id);
                m_queue.remove(done);
                logger.info(u"отправлено событий: %1"_s.arg(taken));
                // Nothing was removed, so another round would read the same batch and could loop
                // without end.
                if (taken == 0) {
                    m_flushing = false;
                    co_return false;
                }
                m_backoff = firstBackoff;
                m_retryAt.reset();
            }
            if (batch.size() < batchSize) {
                m_flushing = false;
                co_return true;
            }
        }
    } catch (const std::exception &error) {
        if (self) {
            logger.info(u"отправка не удалась: %1"_s.arg(QString::fromUtf8(error.what())));
            scheduleRetry();
            m_flushing = false;
        }
        co_return false;
    }
}

void ErrorReporter::scheduleRetry()
{
    // The wait is set before it is doubled, giving 30, 60, 120, 240, 480, 960 and then 1800
    // seconds. Ticks check it, so a retry starts at the first tick on or after that time.
    m_retryAt = m_timings.clock().addSecs(m_backoff.count());
    m_backoff = std::min(m_backoff * 2, maxBackoff);
}

void ErrorReporter::flushSoon()
{
    if (!m_enabled)
        return;
    // flush() does not look at m_retryAt, so a pending wait does not delay this call; if it fails,
    // the waits begin at 30 seconds again.
    m_backoff = firstBackoff;
    flush();
}

void ErrorReporter::takeRecordsNow()
{
    // Delivers only the queued calls addressed to this object, at once, and must run in the thread
    // the reporter lives in.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void ErrorReporter::dropPending()
{
    m_queue.clear();
}

} // namespace quorvel
