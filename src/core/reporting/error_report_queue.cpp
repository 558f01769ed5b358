#include "core/reporting/error_report_queue.h"

#include "core/util/durable_file.h"
#include "core/util/message_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorvel {

ErrorReportQueue::ErrorReportQueue(QString path, std::function<void(const QString &)> onLog)
    : m_path(std::move(path))
    , m_onLog(std::move(onLog))
{
}

void ErrorReportQueue::log(const QString &message) const
{
    if (m_onLog)
        m_onLog(message);
}

void ErrorReportQueue::enqueue(const ErrorReport &report)
{
    try {
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            throw MessageError(u"не удалось создать папку %1"_s.arg(QFileInfo(m_path).absolutePath()));
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw MessageError(file.errorString());
        const QByteArray line = report.toQueueLine() + '\n';
        if (file.write(line) != line.size() || !file.flush())
            throw MessageError(file.errorString());
        file.close();
        if (m_count)
            ++*m_count;
        else
            m_count = readAll().size();
        trim();
    } catch (const std::exception &error) {
        log(u"Не удалось записать событие в очередь: %1"_s.arg(QString::fromUtf8(error.what())));
    }
}

void ErrorReportQueue::trim()
{
    const QFileInfo file(m_path);
    if (!file.exists())
        return;
    const bool large = file.size() > largeFileBytes;
    if (count() <= maxReports && !large)
        return;
    const QList<ErrorReport> reports = readAll();
    const qsizetype kept = std::min(reports.size(), large ? maxReportsWhenLarge : maxReports);
    const qsizetype dropped = reports.size() - kept;
    if (dropped > 0) {
        writeAll(reports.mid(dropped));
        log(u"Очередь переполнена — отброшено старых событий: %1"_s.arg(dropped));
    } else {
        m_count = reports.size();
    }
}

QList<ErrorReport> ErrorReportQueue::readAll()
{
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        log(u"Очередь не прочитана: %1"_s.arg(file.errorString()));
        return {};
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        log(u"Очередь не прочитана: %1"_s.arg(file.errorString()));
        return {};
    }
    QList<ErrorReport> reports;
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    const QStringList lines = QString::fromUtf8(content).split(lineBreak);
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        if (std::optional<ErrorReport> report = ErrorReport::fromQueueLine(line.toUtf8()))
            reports.append(std::move(*report));
    }
    return reports;
}

void ErrorReportQueue::writeAll(const QList<ErrorReport> &reports)
{
    m_count = reports.size();
    if (reports.isEmpty()) {
        QFile::remove(m_path);
        return;
    }
    QByteArray content;
    for (const ErrorReport &report : reports)
        content += report.toQueueLine() + '\n';
    replaceFileDurably(m_path, m_path + u".tmp"_s, content);
}

void ErrorReportQueue::remove(const QSet<QString> &ids)
{
    if (ids.isEmpty())
        return;
    try {
        QList<ErrorReport> kept = readAll();
        kept.removeIf([&ids](const ErrorReport &report) { return ids.contains(report.id); });
        writeAll(kept);
    } catch (const std::exception &error) {
        log(u"Не удалось очистить отправленные события: %1"_s.arg(QString::fromUtf8(error.what())));
    }
}

void ErrorReportQueue::clear()
{
    QFile file(m_path);
    if (file.exists() && !file.remove()) {
        log(u"Не удалось удалить файл очереди: %1"_s.arg(file.errorString()));
        return;
    }
    m_count = 0;
}

qsizetype ErrorReportQueue::count()
{
    if (!m_count)
        m_count = readAll().size();
    return *m_count;
}

QList<ErrorReport> ErrorReportQueue::readOldest(qsizetype max)
{
    return readAll().mid(0, max);
}

} // namespace quorvel
