/*
 * Looks at and creates folders through calls that do not follow a link in the last place of the
 * path, turning the system's error codes into the shared outcomes.
 */
#include "core/util/folder_entry.h"

#include "core/util/fs_path.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace quorvel {

EntryKind entryKindAt(const QString &path, QString &error)
{
    std::error_code code;
    const std::filesystem::file_type type = std::filesystem::symlink_status(toFsPath(path), code).type();
    // Tested before code, which may be set for a missing path too and would turn it into unknown.
    if (type == std::filesystem::file_type::not_found)
        return EntryKind::missing;
    if (code) {
        error = describeFsError(code);
        return EntryKind::unknown;
    }
    switch (type) {
    case std::filesystem::file_type::directory:
        return EntryKind::folder;
    case std::filesystem::file_type::symlink:
        return EntryKind::link;
    default:
        return EntryKind::other;
    }
}

ExclusiveOutcome createNewFolder(const QString &path, QString &error)
{
    // One call both checks and creates, so no other process can take the name in between. The
    // umask narrows 0777, and a missing parent gives failed.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return ExclusiveOutcome::done;
    if (errno == EEXIST)
        return ExclusiveOutcome::pathTaken;
    error = describeFsError(std::error_code(errno, std::generic_category()));
    return ExclusiveOutcome::failed;
}

} // namespace quorvel
