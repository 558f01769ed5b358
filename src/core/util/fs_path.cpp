/*
 * Paths are converted through the platform's native form: wide strings on Windows, QFile's
 * file-name encoding elsewhere.
 */
#include "core/util/fs_path.h"

#include <QFile>

namespace quorvel {

std::filesystem::path toFsPath(const QString &path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray encoded = QFile::encodeName(path);
    // The size is passed explicitly, so the copy does not depend on finding a terminating zero.
    return std::filesystem::path(std::string(encoded.constData(), static_cast<size_t>(encoded.size())));
#endif
}

QString fromFsPath(const std::filesystem::path &path)
{
#if defined(Q_OS_WIN)
    return QString::fromStdWString(path.native());
#else
    const std::string &native = path.native();
    return QFile::decodeName(QByteArray(native.data(), static_cast<qsizetype>(native.size())));
#endif
}

QString describeFsError(const std::error_code &error)
{
    // The message is decoded as local 8-bit text, not as UTF-8.
    return QString::fromLocal8Bit(error.message());
}

} // namespace quorvel
