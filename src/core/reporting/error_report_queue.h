#pragma once

#include "core/reporting/error_report.h"

#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace quorvel {

// Error reports waiting for the report service, one JSON line each in a file that survives
// restarts. At most 500 are kept, and 125 once they pass 2 MiB; the oldest go first.
// Nothing here throws; problems go to onLog.
//
// The file is read once and then mirrored in memory, so that a new report costs one append
// however full the queue is. Reports dropped for the limits leave the file only when it is
// next rewritten: after a sending, or once the dropped lines weigh as much as the kept ones.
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
    struct Line
    {
        QString id;
        QByteArray text; // without the line feed
    };

    // Reads the file unless the mirror is current; false when it could not be read.
    bool load(bool logFailure = true);
    // Throws MessageError when the file cannot be rewritten.
    void writeAll();
    void trim();
    void log(const QString &message) const;

    QString m_path;
    std::function<void(const QString &)> m_onLog;
    std::optional<std::deque<Line>> m_lines; // the readable reports, oldest first; none until read
    qint64 m_keptBytes = 0;                  // their lines with line feeds
    qint64 m_fileBytes = 0;                  // the file's size as this object last left it
    bool m_endsWithLineFeed = true;
};

} // namespace quorvel
