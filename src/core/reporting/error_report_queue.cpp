#include "core/reporting/error_report_queue.h"

#include "core/util/durable_file.h"
#include "core/util/message_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

bool ErrorReportQueue::load(bool logFailure)
{
    const QFileInfo info(m_path);
    const qint64 size = info.exists() ? info.size() : 0;
    // Another copy of the program (the command line beside the window) may have written the
    // same file meanwhile; its size tells.
    if (m_lines && size == m_fileBytes)
        return true;
    m_lines.reset();
    std::deque<Line> lines;
    qint64 keptBytes = 0;
    QByteArray content;
    if (info.exists()) {
        QFile file(m_path);
        const bool opened = file.open(QIODevice::ReadOnly);
        if (opened)
            content = file.readAll();
        if (!opened || file.error() != QFileDevice::NoError) {
            if (logFailure)
                log(u"Очередь не прочитана: %1"_s.arg(file.errorString()));
            return false;
        }
    }
    QByteArray normalized = content;
    normalized.replace("\r\n", "\n").replace('\r', '\n');
    for (const QByteArray &text : normalized.split('\n')) {
        if (text.trimmed().isEmpty())
            continue;
        // Lines that do not decode (a fragment left by a crash among them) are skipped here
        // and vanish at the next rewrite.
        if (std::optional<ErrorReport> report = ErrorReport::fromQueueLine(text)) {
            keptBytes += text.size() + 1;
            lines.push_back({report->id, text});
        }
    }
    m_lines = std::move(lines);
    m_keptBytes = keptBytes;
    m_fileBytes = content.size();
    m_endsWithLineFeed = content.isEmpty() || content.endsWith('\n') || content.endsWith('\r');
    return true;
}

void ErrorReportQueue::enqueue(const ErrorReport &report)
{
    try {
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            throw MessageError(u"не удалось создать папку %1"_s.arg(QFileInfo(m_path).absolutePath()));
        // A file that cannot be read will hardly take the append; its failure says why, once.
        const bool known = load(false);
        const QByteArray line = report.toQueueLine();
        // An unfinished last line would swallow this report; ending it leaves a bad line of its own.
        const QByteArray bytes = (known && !m_endsWithLineFeed ? "\n"_ba : QByteArray()) + line + '\n';
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw MessageError(file.errorString());
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw MessageError(file.errorString());
        file.close();
        if (!known)
            return;
        m_lines->push_back({report.id, line});
        m_keptBytes += line.size() + 1;
        m_fileBytes += bytes.size();
        m_endsWithLineFeed = true;
        trim();
    } catch (const std::exception &error) {
        log(u"Не удалось записать событие в очередь: %1"_s.arg(QString::fromUtf8(error.what())));
    }
}

void ErrorReportQueue::trim()
{
    const bool large = m_keptBytes > largeFileBytes;
    const qsizetype total = static_cast<qsizetype>(m_lines->size());
    const qsizetype kept = std::min(total, large ? maxReportsWhenLarge : maxReports);
    if (kept < total) {
        for (qsizetype i = kept; i < total; ++i) {
            m_keptBytes -= m_lines->front().text.size() + 1;
            m_lines->pop_front();
        }
        log(u"Очередь переполнена — отброшено старых событий: %1"_s.arg(total - kept));
    }
    // Rewriting on every drop would cost the whole file per report; once the dead lines weigh
    // as much as the live ones, one rewrite pays for all the appends since the last.
    const qint64 dead = m_fileBytes - m_keptBytes;
    if (dead > 0 && dead >= std::max<qint64>(m_keptBytes, 64 * 1024))
        writeAll();
}

void ErrorReportQueue::writeAll()
{
    if (m_lines->empty()) {
        QFile::remove(m_path);
        m_fileBytes = 0;
        m_endsWithLineFeed = true;
        return;
    }
    QByteArray content;
    content.reserve(m_keptBytes);
    for (const Line &line : *m_lines)
        content += line.text + '\n';
    try {
        replaceFileDurably(m_path, m_path + u".tmp"_s, content);
    } catch (...) {
        m_lines.reset(); // the file is what it was: read it again next time
        throw;
    }
    m_fileBytes = content.size();
    m_endsWithLineFeed = true;
}

void ErrorReportQueue::remove(const QSet<QString> &ids)
{
    if (ids.isEmpty())
        return;
    try {
        if (!load())
            throw MessageError(u"очередь не прочитана"_s);
        std::erase_if(*m_lines, [&ids](const Line &line) { return ids.contains(line.id); });
        m_keptBytes = 0;
        for (const Line &line : *m_lines)
            m_keptBytes += line.text.size() + 1;
        writeAll();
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
    m_lines.emplace();
    m_keptBytes = 0;
    m_fileBytes = 0;
    m_endsWithLineFeed = true;
}

qsizetype ErrorReportQueue::count()
{
    return load() ? static_cast<qsizetype>(m_lines->size()) : 0;
}

QList<ErrorReport> ErrorReportQueue::readOldest(qsizetype max)
{
    QList<ErrorReport> reports;
    if (!load())
        return reports;
    for (const Line &line : *m_lines) {
        if (reports.size() >= max)
            break;
        if (std::optional<ErrorReport> report = ErrorReport::fromQueueLine(line.text)) {
            report->id = line.id; // a line without an id keeps the one it was given when read
            reports.append(std::move(*report));
        }
    }
    return reports;
}

} // namespace quorvel
