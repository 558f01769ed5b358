/*
 * Starts the platform's file manager on a path and finds out by trial whether a folder accepts
 * files. The trial reports its outcome as an optional error text, empty for success, which is then
 * turned into a bool and a log line.
 */
#include "state/file_actions.h"

#include "core/logging/app_log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"files"_s);

// The system's file manager, started with one argument.
QString fileManager()
{
#if defined(Q_OS_WIN)
    return u"explorer.exe"_s;
#elif defined(Q_OS_MACOS)
    return u"open"_s;
#else
    return u"xdg-open"_s;
#endif
}

} // namespace

void openFolder(const QString &path)
{
    // The path goes in an argument list, so spaces in it need no quoting. Separators become native
    // ones first: on Windows C:/A B is passed as C:\A B.
    QProcess::startDetached(fileManager(), {QDir::toNativeSeparators(path)});
}

void revealFile(const QString &path)
{
    openFolder(path);
}

bool isDirectoryWritable(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    const auto probeFailure = [&path]() -> std::optional<QString> {
        if (!QDir().mkpath(path))
            return u"cannot create the folder"_s;
        QFile probe(QDir(path).filePath(u".quorvel_probe"_s));
        // QFile buffers small writes, so a full disk may show only at the flush. Truncating lets a
        // probe file left from before be reused.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate) || probe.write("ok") != 2 || !probe.flush())
            return probe.errorString();
        probe.close();
        // A folder where files can be made but not deleted counts as not writable too.
        if (!probe.remove())
            return probe.errorString();
        return std::nullopt;
    };
    const std::optional<QString> error = probeFailure();
    if (!error)
        return true;
    logger.warning(u"Папка «"_s % path % u"» недоступна для записи"_s, *error);
    return false;
}

} // namespace quorvel
