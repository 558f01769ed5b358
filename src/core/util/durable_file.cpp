/*
 * Writes the whole content to a side file and forces it to the disk before a rename puts it at the
 * target, so a failed write or sync leaves the target as it was.
 */
#include "core/util/durable_file.h"

#include "core/util/fs_path.h"
#include "core/util/message_error.h"

#include <QFile>

#include <filesystem>

#if defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorvel {

namespace {

// QFile::flush() only hands Qt's buffer to the system; this call makes the system write its own
// cache out, so it must come after the flush.
bool syncToDisk(QFile &file)
{
#if defined(Q_OS_WIN)
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace

void replaceFileDurably(const QString &path, const QString &temporaryPath, const QByteArray &content,
                        std::optional<QFileDevice::Permissions> permissions)
{
    QFile temporary(temporaryPath);
    bool opened = false;
    if (permissions) {
        // An existing file would keep the permissions it has.
        QFile::remove(temporaryPath);
        // NewOnly makes the open fail if a file reappears after the removal.
        opened = temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly, *permissions);
    } else {
        opened = temporary.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    if (!opened)
        throw MessageError(temporary.errorString());
    if (temporary.write(content) != content.size() || !temporary.flush() || !syncToDisk(temporary)) {
        // Read before remove(), which can reset the error.
        const QString error = temporary.errorString();
        temporary.remove();
        throw MessageError(error);
    }
    // Windows refuses to rename a file still open here.
    temporary.close();
    std::error_code error;
    // Unlike QFile::rename, this replaces an existing file in one step.
    std::filesystem::rename(toFsPath(temporaryPath), toFsPath(path), error);
    if (error) {
        QFile::remove(temporaryPath);
        throw MessageError(describeFsError(error));
    }
}

} // namespace quorvel
