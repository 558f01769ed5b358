/*
 * Turns each log call into one record, which goes to a bounded in-memory ring, then to the run's
 * file when one is attached, then out as a signal. The level methods of AppLog, and the tagged Log
 * wrappers above them, all funnel into AppLog::log. The file can be attached late: attachFile
 * replays what the ring still holds, then prunes older files. Ring, file and byte count are shared
 * without a lock, so calls must stay on one thread.
 */
#include "core/logging/app_log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringBuilder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const QString logTag = u"log"_s;

// Pads but never cuts: a tag longer than its column stays whole and pushes the message to the
// right.
QString padded(const QString &text, int width)
{
    return text.leftJustified(width, u' ', false);
}

} // namespace

QString levelLabel(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return u"DEBUG"_s;
    case LogLevel::info:
        return u"INFO"_s;
    case LogLevel::warning:
        return u"WARN"_s;
    case LogLevel::error:
        return u"ERROR"_s;
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString LogRecord::timeLabel() const
{
    return localTimeOfDay(time).toString(u"HH:mm:ss.zzz"_s);
}

QString LogRecord::format(bool withStack) const
{
    QString line = timeLabel() % u"  "_s % padded(levelLabel(level), 5) % u"  "_s % padded(tag, 9)
                   % u"  "_s % message;
    if (error)
        line += u"  |  "_s % *error;
    if (withStack && stackTrace)
        line += u'\n' % *stackTrace;
    return line;
}

AppLog &AppLog::instance()
{
    static AppLog log;
    return log;
}

AppLog::AppLog() = default;
AppLog::~AppLog() = default;

void AppLog::log(LogLevel level, const QString &tag, const QString &message, std::optional<QString> error,
                 std::optional<QString> stackTrace)
{
    LogRecord record{currentTimestamp(), level, tag, message, std::move(error), std::move(stackTrace)};
    // The ring takes the record first and sheds the oldest after: with 3000 held, the next one
    // makes 3001 and the front goes. The signal below passes the local record, so trimming cannot
    // invalidate it.
    m_records.push_back(record);
    ++m_keptCount;
    while (std::ssize(m_records) > capacity)
        m_records.pop_front();
    writeLine(record);
    emit recordAdded(record);
}

void AppLog::debug(const QString &tag, const QString &message, std::optional<QString> error)
{
    log(LogLevel::debug, tag, message, std::move(error));
}

void AppLog::info(const QString &tag, const QString &message, std::optional<QString> error)
{
    log(LogLevel::info, tag, message, std::move(error));
}

void AppLog::warning(const QString &tag, const QString &message, std::optional<QString> error)
{
    log(LogLevel::warning, tag, message, std::move(error));
}

void AppLog::error(const QString &tag, const QString &message, std::optional<QString> error,
                   std::optional<QString> stackTrace)
{
    log(LogLevel::error, tag, message, std::move(error), std::move(stackTrace));
}

// Adds one record to the file, keeping a running byte count instead of asking the file for its
// size.
void AppLog::writeLine(const LogRecord &record)
{
    if (!m_logFile || m_fileFull)
        return;
    constexpr qint64 closingLineRoom = 512;
    QByteArray line = (record.format(true) % u"\r\n"_s).toUtf8();
    // The last 512 bytes are held back for the closing line: ordinary records stop at 67108864 -
    // 512 = 67108352 bytes. The record that would pass this is replaced by the closing line, and
    // m_fileFull then turns later ones away.
    if (m_fileBytes + line.size() > maxFileBytes - closingLineRoom) {
        const LogRecord closing{record.time, LogLevel::warning, logTag,
                                u"Журнал этого запуска достиг 64 МБ, дальнейшие записи в файл не попадают"_s, {}, {}};
        line = (closing.format(false) % u"\r\n"_s).toUtf8();
        m_fileFull = true;
    }
    // A failing write is deliberately silent: logging about the log would only fail again.
    m_fileBytes += line.size();
    m_logFile->write(line);
    // Hands each line to the system at once, so it outlives a crash of this process.
    m_logFile->flush();
}

void AppLog::attachFile(const QString &directory)
{
    // The file is dropped before the warning is logged, so the warning reaches memory and
    // listeners without going back to the failed file.
    const auto fail = [this](const QString &why) {
        m_logFile.reset();
        m_logPath.reset();
        warning(logTag, u"Не удалось открыть файл журнала"_s, why);
    };

    if (!QDir().mkpath(directory))
        return fail(u"не удалось создать папку %1"_s.arg(directory));

    const QString name = u"quorvel-"_s % QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s)
                         % u".log"_s;
    auto file = std::make_unique<QFile>(QDir(directory).filePath(name));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return fail(file->errorString());

    m_logPath = file->fileName();
    m_logFile = std::move(file);
    // Both must be reset before the replay, because writeLine reads them.
    m_fileBytes = 0;
    m_fileFull = false;
    for (const LogRecord &record : m_records)
        writeLine(record);
    // writeLine reports no write errors, so the file is checked here, before any old log is
    // deleted.
    if (m_logFile->error() != QFileDevice::NoError)
        return fail(m_logFile->errorString());
    pruneOldFiles(directory, *m_logPath);
}

void AppLog::pruneOldFiles(const QString &directory, const QString &openedPath)
{
    // Only names of exactly this log's form: a user's "quorvel-notes.txt" is not ours to delete.
    static const QRegularExpression ownName(u"^quorvel-\\d{8,}-\\d{6}\\.log$"_s);
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    const QString opened = QFileInfo(openedPath).absoluteFilePath();
    QStringList paths;
    for (const QFileInfo &entry : entries) {
        if (ownName.match(entry.fileName()).hasMatch() && entry.absoluteFilePath() != opened)
            paths.append(entry.absoluteFilePath());
    }
    // The fixed-width time stamp makes name order time order. A clock that was once ahead
    // leaves names above the new one's, so the new file is kept whatever its place.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    // The opened file is not in paths and takes one of the 10 places, so indexes 0 to 8 stay. With
    // 12 older files, the three at 9, 10 and 11 are removed.
    for (qsizetype i = keptFiles - 1; i < paths.size(); ++i)
        QFile::remove(paths[i]);
}

std::optional<QString> AppLog::directory() const
{
    if (!m_logPath)
        return std::nullopt;
    return QFileInfo(*m_logPath).absolutePath();
}

void AppLog::dispose()
{
    // Detaches the file before closing it; a second call finds nothing to close.
    const std::unique_ptr<QFile> file = std::move(m_logFile);
    m_logPath.reset();
    if (file)
        file->close();
}

QList<LogRecord> AppLog::records() const
{
    return QList<LogRecord>(m_records.cbegin(), m_records.cend());
}

void AppLog::clear()
{
    m_records.clear();
    // The notice goes to listeners only: it enters neither the ring nor the file, and m_keptCount
    // does not change.
    emit recordAdded(LogRecord{currentTimestamp(), LogLevel::info, logTag, u"Журнал очищен"_s, {}, {}});
}

// Covers only what the ring still holds, joined by bare line feeds where the file uses CR LF.
QString AppLog::exportText() const
{
    QStringList lines;
    lines.reserve(std::ssize(m_records));
    for (const LogRecord &record : m_records)
        lines.append(record.format(true));
    return lines.join(u'\n');
}

// The log is looked up on each call, so constructing a Log does not create the AppLog instance.
void Log::debug(const QString &message, std::optional<QString> error) const
{
    AppLog::instance().debug(m_tag, message, std::move(error));
}

void Log::info(const QString &message, std::optional<QString> error) const
{
    AppLog::instance().info(m_tag, message, std::move(error));
}

void Log::warning(const QString &message, std::optional<QString> error) const
{
    AppLog::instance().warning(m_tag, message, std::move(error));
}

void Log::error(const QString &message, std::optional<QString> error, std::optional<QString> stackTrace) const
{
    AppLog::instance().error(m_tag, message, std::move(error), std::move(stackTrace));
}

} // namespace quorvel
