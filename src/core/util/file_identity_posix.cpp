/*
 * Builds a file's identity from a stat record, taken from an open descriptor or from a path, so
 * that the two kinds of result can be compared directly; a failed call gives nothing.
 */
#include "core/util/file_identity.h"

#include <QFile>

#include <sys/stat.h>

namespace quorvel {

namespace {

FileIdentity identityOf(const struct stat &status)
{
#if defined(__APPLE__)
    const timespec modified = status.st_mtimespec;
#else
    const timespec modified = status.st_mtim;
#endif
    // Seconds and nanoseconds become one count of nanoseconds: 2 s and 5 ns give 2'000'000'005.
    return FileIdentity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino),
                        static_cast<qint64>(status.st_size),
                        static_cast<qint64>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
}

} // namespace

std::optional<FileIdentity> identityOfOpenFile(int descriptor)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return std::nullopt;
    return identityOf(status);
}

std::optional<FileIdentity> identityOfPath(const QString &path)
{
    struct stat status {};
    if (stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return identityOf(status);
}

} // namespace quorvel
