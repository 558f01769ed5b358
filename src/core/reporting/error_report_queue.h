#pragma once

#include "core/reporting/error_report.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

// Error reports waiting for the report service, one JSON line each in a file that survives
// restarts. At most 500 are kept, and 125 once the file passes 2 MiB; the oldest go first.
// Nothing here throws; problems go to onLog.
class ErrorReportQueue
{
public:
    static constexpr qsizetype maxReports = 500;
    static constexpr qsizetype maxReportsWhenLarge = 125;
    static constexpr qint64 largeFileBytes = 2 * 1024 * 1024;

    explicit ErrorReportQueue(QString path, std::function<void(const QString &)> onLog = {});

    const QString &path() const { return m_path; }

    void enqueue(const ErrorReport &report);
    void remove(const QSet<QString> &ids);
    void clear();
    qsizetype count();
    bool isEmpty() { return count() == 0; }
    // The oldest readable reports, at most max, oldest first.
    QList<ErrorReport> readOldest(qsizetype max);

private:
    QList<ErrorReport> readAll();
    // Throws MessageError when the file cannot be rewritten.
    void writeAll(const QList<ErrorReport> &reports);
    void trim();
    void log(const QString &message) const;

    QString m_path;
    std::function<void(const QString &)> m_onLog;
    std::optional<qsizetype> m_count;
};

} // namespace quorvel
