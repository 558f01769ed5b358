/*
 * Converts paths between QString and std::filesystem, in UTF-16 on Windows and in QFile's file
 * name encoding elsewhere, and puts system paths and errors into QString form.
 */
#include "core/util/fs_path.h"

#include <QFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace quorvel {

std::filesystem::path toFsPath(const QString &path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray encoded = QFile::encodeName(path);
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

QString pathAsTheSystemReadsIt(const QString &path)
{
#if defined(Q_OS_WIN)
    const std::wstring given = path.toStdWString();
    std::wstring full(MAX_PATH, L'\0');
    // The size asked for can grow between two calls when another thread changes the working
    // folder meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Returns the length without the closing null when the result fits, else the size needed
        // with it. A path of 300 characters first gives 301, full grows to 301, and the next call
        // gives 300, which is below 301 and accepted.
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            return QString::fromStdWString(full);
        }
        full.resize(length);
    }
    // After three tries that did not fit, the path is returned as given, just as when the call
    // fails.
    return path;
#else
    return path;
#endif
}

QString describeFsError(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message());
}

} // namespace quorvel
