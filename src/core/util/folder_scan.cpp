/*
 * A worker thread gathers files and log lines in one Scanner, which is then handed back to the
 * coroutine that writes the lines and returns the files. scan takes the picked paths in order: a
 * file is added directly, while a folder goes through walk, which lists a directory, adds its
 * files and calls itself for subfolders. The file list is shared by the whole scan, so the limit
 * counts across all picked paths, not per folder. An entry that cannot be read is logged and
 * passed over, and the scan goes on.
 */
#include "core/util/folder_scan.h"

#include "core/logging/app_log.h"
#include "core/util/fs_path.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <filesystem>

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

namespace quorvel {

namespace {

// The picked folder is depth 0, so folders at depth 24 are still listed; at 25 walk returns at
// once, adding nothing to skipped or truncated.
constexpr int maxDepth = 24;

// A log line made on the worker thread, written on the loop afterwards.
struct PendingLine
{
    LogLevel level;
    QString message;
    std::optional<QString> error;
};

struct WalkResult
{
    int skipped = 0;
    bool truncated = false;
};

// type describes the entry itself, so a link keeps its own type and is neither regular nor
// directory to walk.
struct Entry
{
    fs::path path;
    QString sortKey;
    fs::file_type type;
};

class Scanner
{
public:
    explicit Scanner(qsizetype limit) : m_limit(limit) {}

    void scan(const QStringList &paths)
    {
        for (const QString &path : paths) {
            if (path.trimmed().isEmpty())
                continue;
            // Checked only when another non-blank path remains: with a limit of 2, exactly two
            // picked files are not truncated, but a third path of whatever kind sets the flag.
            if (full()) {
                m_result.truncated = true;
                return;
            }
            std::error_code error;
            // status follows links, so a picked link counts as its target, unlike links found
            // inside folders. A failed call gives a type that fits neither branch, and the path is
            // dropped without a log line.
            const fs::file_status status = fs::status(toFsPath(path), error);
            if (fs::is_regular_file(status)) {
                if (const auto size = sizeOf(toFsPath(path)))
                    m_result.files.append(OutgoingFile{path, *size, std::nullopt, std::nullopt});
            } else if (fs::is_directory(status)) {
                scanFolder(path);
            }
        }
    }

    FolderScan result() const { return m_result; }
    QList<PendingLine> lines() const { return m_lines; }

private:
    bool full() const { return m_result.files.size() >= m_limit; }

    void scanFolder(const QString &root)
    {
        // cleanPath drops a trailing slash, without which "/home/Pics/" would yield an empty name
        // instead of "Pics".
        const QString rootName = QFileInfo(QDir::cleanPath(root)).fileName();
        const qsizetype before = m_result.files.size();
        QElapsedTimer stopwatch;
        stopwatch.start();
        const WalkResult walked = walk(0, toFsPath(root), root, rootName);
        if (walked.truncated)
            m_result.truncated = true;
        m_lines.append({LogLevel::info,
                        u"Папка «%1»: файлов %2, пропущено %3, %4 мс"_s.arg(rootName)
                            .arg(m_result.files.size() - before)
                            .arg(walked.skipped)
                            .arg(stopwatch.elapsed()),
                        std::nullopt});
        // A folder that could not be listed is counted here too.
        ++m_result.folders;
    }

    // relativeDir starts with the picked folder's own name: for root "/home/Pics", the file
    // "/home/Pics/a/1.jpg" gets the relative path "Pics/a/1.jpg".
    WalkResult walk(int depth, const fs::path &directory, const QString &root, const QString &relativeDir)
    {
        if (depth > maxDepth)
            return {};

        WalkResult result;
        const std::vector<Entry> entries = list(directory, result.skipped);
        // The negative mark must not reach the caller, which adds up skipped counts; an unlistable
        // folder is reported as one skipped entry.
        if (result.skipped < 0)
            return {1, false};

        for (const Entry &entry : entries) {
            if (full())
                return {result.skipped, true};
            const QString name = fromFsPath(entry.path.filename());
            // Tested before the type, so a hidden folder counts as one skipped entry whatever it
            // holds.
            if (name.startsWith(u'.')) {
                ++result.skipped;
                continue;
            }
            if (entry.type == fs::file_type::regular) {
                if (const auto size = sizeOf(entry.path))
                    m_result.files.append(OutgoingFile{fromFsPath(entry.path), *size, root,
                                                       relativeDir + u'/' + name});
                else
                    ++result.skipped;
            } else if (entry.type == fs::file_type::directory) {
                // The inner flag has to be merged: if this folder is the last entry, the loop ends
                // without another full() check.
                const WalkResult inner = walk(depth + 1, entry.path, root, relativeDir + u'/' + name);
                result.skipped += inner.skipped;
                result.truncated = result.truncated || inner.truncated;
            } else {
                ++result.skipped;
            }
        }
        return result;
    }

    // The directory's entries without following links, files first, then folders, each group
    // by lower-cased path. skipped becomes negative when the directory cannot be listed.
    std::vector<Entry> list(const fs::path &directory, int &skipped)
    {
        const QString shownDirectory = fromFsPath(directory);
        std::vector<Entry> entries;
        std::error_code error;
        fs::directory_iterator it(directory, error);
        if (error) {
            m_lines.append({LogLevel::warning, u"Папка «%1» недоступна"_s.arg(shownDirectory),
                            describeFsError(error)});
            skipped = -1;
            return {};
        }
        // A failed increment ends the loop, and the entries read so far are kept. A failed status
        // costs only its own entry.
        for (const fs::directory_iterator end; it != end && !error; it.increment(error)) {
            std::error_code statusError;
            const fs::file_status status = it->symlink_status(statusError);
            if (statusError) {
                noteUnreadableEntry(shownDirectory, statusError, skipped);
                continue;
            }
            entries.push_back({it->path(), fromFsPath(it->path()).toLower(), status.type()});
        }
        if (error)
            noteUnreadableEntry(shownDirectory, error, skipped);
        // Sorting makes the result independent of the system's listing order. With files first, a
        // limit is spent on a folder's own files before its subfolders. Names differing only in
        // case have equal keys and no fixed order between them.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            const bool aIsDir = a.type == fs::file_type::directory;
            const bool bIsDir = b.type == fs::file_type::directory;
            if (aIsDir != bIsDir)
                return bIsDir;
            return a.sortKey < b.sortKey;
        });
        return entries;
    }

    void noteUnreadableEntry(const QString &directory, const std::error_code &error, int &skipped)
    {
        ++skipped;
        m_lines.append({LogLevel::warning, u"Не удалось прочитать запись в «%1»"_s.arg(directory),
                        describeFsError(error)});
    }

    // A file can vanish after it was listed, so failure is an ordinary outcome: it is logged here,
    // and the caller leaves the file out.
    std::optional<qint64> sizeOf(const fs::path &file)
    {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        if (error) {
            m_lines.append({LogLevel::warning, u"Размер «%1» недоступен"_s.arg(fromFsPath(file)),
                            describeFsError(error)});
            return std::nullopt;
        }
        return static_cast<qint64>(size);
    }

    qsizetype m_limit;
    FolderScan m_result;
    QList<PendingLine> m_lines;
};

} // namespace

QCoro::Task<FolderScan> collectFiles(QStringList paths, qsizetype limit)
{
    // The future is a named local on purpose: g++ 12 destroys temporaries of a co_await
    // expression twice, which double-frees the captured list.
    QFuture<Scanner> work = QtConcurrent::run([paths, limit] {
        Scanner worker(limit);
        worker.scan(paths);
        return worker;
    });
    const Scanner scanner = co_await work;

    for (const PendingLine &line : scanner.lines())
        AppLog::instance().log(line.level, u"folders"_s, line.message, line.error);
    co_return scanner.result();
}

} // namespace quorvel
