#include "core/util/exclusive_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

ExclusiveOutcome failure(int code, QString &error)
{
    if (code == EEXIST)
        return ExclusiveOutcome::pathTaken;
    error = QString::fromLocal8Bit(std::strerror(code));
    return ExclusiveOutcome::failed;
}

// link() never replaces its target and does not follow a link standing there; the source
// is unlinked only once the new name holds the file.
ExclusiveOutcome linkThenUnlink(const QByteArray &from, const QByteArray &to, QString &error)
{
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return ExclusiveOutcome::done;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)
        return failure(errno, error);
    // A file system without hard links (FAT, some network mounts): a rename onto a name seen
    // free a moment before is as close as it allows. rename() never copies.
    struct stat existing;
    if (::lstat(to.constData(), &existing) == 0)
        return ExclusiveOutcome::pathTaken;
    if (::rename(from.constData(), to.constData()) != 0)
        return failure(errno, error);
    return ExclusiveOutcome::done;
}

} // namespace

ExclusiveOutcome createNewFile(QFile &file, const QString &path, QString &error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL alone already refuses a link at path; O_NOFOLLOW says so where it is read.
    const int descriptor = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return failure(errno, error);
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(descriptor);
        ::unlink(native.constData());
        return ExclusiveOutcome::failed;
    }
    return ExclusiveOutcome::done;
}

UnnamedOutcome createUnnamedFile(QFile &file, const QString &folder, QString &error)
{
#if defined(Q_OS_LINUX) && defined(O_TMPFILE)
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        // A kernel that predates the flag takes it for O_DIRECTORY; a file system may lack it.
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOENT)
            return UnnamedOutcome::unsupported;
        error = QString::fromLocal8Bit(std::strerror(errno));
        return UnnamedOutcome::failed;
    }
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(descriptor);
        return UnnamedOutcome::failed;
    }
    return UnnamedOutcome::done;
#else
    Q_UNUSED(file);
    Q_UNUSED(folder);
    Q_UNUSED(error);
    return UnnamedOutcome::unsupported;
#endif
}

ExclusiveOutcome nameUnnamedFile(QFile &file, const QString &path, QString &error)
{
    // linkat() never replaces its target nor follows a link standing there. The open file is
    // named through its entry in /proc, which needs no privilege (AT_EMPTY_PATH would).
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(file.handle());
    if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) == 0)
        return ExclusiveOutcome::done;
    return failure(errno, error);
}

bool openForReading(QFile &file, const QString &path, bool followLink, QString &error)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (descriptor < 0) {
        error = errno == ELOOP && !followLink ? QStringLiteral("на месте файла теперь ссылка") : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(descriptor);
        return false;
    }
    return true;
}

ExclusiveOutcome renameWithoutReplacing(const QString &from, const QString &to, QString &error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#if defined(Q_OS_LINUX)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return ExclusiveOutcome::done;
    // Some file systems (older network mounts among them) do not know the flag.
    if (errno != EINVAL && errno != ENOSYS)
        return failure(errno, error);
#endif
    return linkThenUnlink(source, target, error);
}

} // namespace quorvel
