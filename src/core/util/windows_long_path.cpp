/*
 * Makes a path absolute and clean before prefixing it, since Windows takes a prefixed path
 * literally and resolves no dots or forward slashes there.
 */
#include "core/util/windows_long_path.h"

#include <QDir>

namespace quorvel {

std::wstring windowsLongPath(const QString &path)
{
    const QString absolute = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    // A share already starts with two backslashes; mid(2) drops them, so \\nas\in becomes
    // \\?\UNC\nas\in.
    if (absolute.startsWith(QStringLiteral("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + absolute).toStdWString();
}

} // namespace quorvel
