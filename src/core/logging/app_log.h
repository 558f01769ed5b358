#pragma once

#include "core/util/timestamp.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace quorvel {

enum class LogLevel { debug, info, warning, error };

// "DEBUG", "INFO", "WARN", "ERROR".
QString levelLabel(LogLevel level);

struct LogRecord
{
    Timestamp time;
    LogLevel level = LogLevel::info;
    QString tag;
    QString message;
    std::optional<QString> error;
    std::optional<QString> stackTrace;

    // 09:05:03.007 in local time.
    QString timeLabel() const;
    // One line in columns; withStack appends the stack trace after a bare line feed.
    QString format(bool withStack) const;
};

// The process-wide log: a ring of the newest records in memory, this run's log file once one
// is attached, and a live signal for listeners. Logging happens on the event-loop thread only.
class AppLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype capacity = 3000;
    static constexpr int keptFiles = 10;
    // One run's file ends here, with a line saying so; later records reach memory and
    // listeners only.
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

    static AppLog &instance();

    AppLog();
    ~AppLog() override;

    void log(LogLevel level, const QString &tag, const QString &message,
             std::optional<QString> error = std::nullopt, std::optional<QString> stackTrace = std::nullopt);
    void debug(const QString &tag, const QString &message, std::optional<QString> error = std::nullopt);
    void info(const QString &tag, const QString &message, std::optional<QString> error = std::nullopt);
    void warning(const QString &tag, const QString &message, std::optional<QString> error = std::nullopt);
    void error(const QString &tag, const QString &message, std::optional<QString> error = std::nullopt,
               std::optional<QString> stackTrace = std::nullopt);

    // Opens this run's file in directory, writes what was logged so far and prunes old files.
    // On failure the log stays in memory and says so with a warning.
    void attachFile(const QString &directory);
    // The folder of the open file, or nothing.
    std::optional<QString> directory() const;
    // The open file, or nothing.
    std::optional<QString> filePath() const { return m_logPath; }
    // Closes the file; later records still reach memory and listeners.
    void dispose();

    QList<LogRecord> records() const;
    // How many records were ever kept in memory, those the ring has since dropped included:
    // a reader holding an older copy of records() learns from it what came and what left.
    quint64 keptCount() const { return m_keptCount; }
    void clear();
    QString exportText() const;

    // Connects a listener the way every listener must be connected: queued, so that it runs
    // after the logging call has returned, in the order the records were made.
    template<typename Functor>
    QMetaObject::Connection subscribe(const QObject *context, Functor &&listener)
    {
        return connect(this, &AppLog::recordAdded, context, std::forward<Functor>(listener),
                       Qt::QueuedConnection);
    }

signals:
    void recordAdded(const quorvel::LogRecord &record);

private:
    void writeLine(const LogRecord &record);
    // Keeps the newest files named as this log names its own, the one just opened always among them.
    static void pruneOldFiles(const QString &directory, const QString &openedPath);

    std::deque<LogRecord> m_records;
    quint64 m_keptCount = 0;
    std::unique_ptr<QFile> m_logFile;
    std::optional<QString> m_logPath;
    qint64 m_fileBytes = 0;
    bool m_fileFull = false;
};

// A tag bound to the log; every subsystem holds one.
class Log
{
public:
    explicit Log(QString tag) : m_tag(std::move(tag)) {}

    void debug(const QString &message, std::optional<QString> error = std::nullopt) const;
    void info(const QString &message, std::optional<QString> error = std::nullopt) const;
    void warning(const QString &message, std::optional<QString> error = std::nullopt) const;
    void error(const QString &message, std::optional<QString> error = std::nullopt,
               std::optional<QString> stackTrace = std::nullopt) const;

private:
    QString m_tag;
};

} // namespace quorvel
