/*
 * Creates a symbolic link and, on Windows, looks at the path afterwards instead of relying on the
 * reported success. The caller gets a reason it can print when no link is there.
 */
#include "support/links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace quorvel::test {

std::optional<QString> makeSymlink(const QString &target, const QString &link)
{
#if defined(_WIN32)
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (QFileInfo(target).isDir())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const std::wstring native = QDir::toNativeSeparators(link).toStdWString();
    const bool made = CreateSymbolicLinkW(native.c_str(), QDir::toNativeSeparators(target).toStdWString().c_str(), flags);
    // Read before GetFileAttributesW, which may overwrite the error code.
    const DWORD error = made ? 0 : GetLastError();
    // Describes the link itself, not its target, so the reparse flag tells a link from an ordinary
    // file.
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    return made ? u"this system reports symbolic links made but makes none (Wine)"_s
                : u"no symbolic link made here (developer mode or the privilege is needed): error %1"_s.arg(error);
#else
    if (QFile::link(target, link))
        return std::nullopt;
    return u"no symbolic link made at %1"_s.arg(link);
#endif
}

} // namespace quorvel::test
