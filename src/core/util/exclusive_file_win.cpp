/*
 * Opens, creates and renames files through Win32 calls, so that whether a name is taken is decided
 * by the same call that acts on it. An opened file passes from a HANDLE to a C runtime descriptor
 * and then to the caller's QFile, and a failure on the way closes it through whichever holds it at
 * that point. The functions for unnamed files only report that none can be had here.
 */
#include "core/util/exclusive_file.h"

#include "core/util/windows_long_path.h"

#include <io.h>
#include <fcntl.h>
#include <windows.h>

namespace quorvel {

namespace {

// Leaves error untouched for pathTaken; only failed fills it.
ExclusiveOutcome failure(DWORD code, QString &error)
{
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        return ExclusiveOutcome::pathTaken;
    // FormatMessageW allocates the buffer itself, so it takes the address of text and LocalFree
    // must follow. If it finds no message, text stays null and error gets the bare code number.
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    error = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    LocalFree(text);
    return ExclusiveOutcome::failed;
}

} // namespace

ExclusiveOutcome createNewFile(QFile &file, const QString &path, QString &error)
{
    // CREATE_NEW fails on any existing name, and FILE_FLAG_OPEN_REPARSE_POINT keeps a link
    // from being followed.
    const std::wstring native = windowsLongPath(path);
    const HANDLE handle = CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failure(GetLastError(), error);
    // On success the descriptor owns the handle. _O_BINARY keeps the runtime from writing each
    // "\n" as "\r\n".
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        // The handle does not share deletion, so it is closed before the new, empty file is
        // removed.
        CloseHandle(handle);
        DeleteFileW(native.c_str());
        // _open_osfhandle reports through errno, not GetLastError, so a fixed code is passed.
        return failure(ERROR_INVALID_HANDLE, error);
    }
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        // _close also closes the handle beneath; a CloseHandle here would close it twice.
        _close(descriptor);
        DeleteFileW(native.c_str());
        return ExclusiveOutcome::failed;
    }
    return ExclusiveOutcome::done;
}

UnnamedOutcome createUnnamedFile(QFile &, const QString &, QString &)
{
    return UnnamedOutcome::unsupported;
}

ExclusiveOutcome nameUnnamedFile(QFile &, const QString &, QString &error)
{
    error = QStringLiteral("unnamed files are not made here");
    return ExclusiveOutcome::failed;
}

bool openForReading(QFile &file, const QString &path, bool followLink, QString &error)
{
    const std::wstring native = windowsLongPath(path);
    // Sharing write and delete lets other processes change, rename or remove the file while it is
    // being read.
    const HANDLE handle =
        CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure(GetLastError(), error);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // The opened handle is asked, not the path, so the answer concerns the very object that would
    // be read, even if the name has changed hands since.
    if (!followLink && GetFileInformationByHandle(handle, &information)
        && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        error = QStringLiteral("на месте файла теперь ссылка");
        return false;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        failure(ERROR_INVALID_HANDLE, error);
        return false;
    }
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        _close(descriptor);
        return false;
    }
    return true;
}

ExclusiveOutcome renameWithoutReplacing(const QString &from, const QString &to, QString &error)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing name, a link included, is an error, and
    // without MOVEFILE_COPY_ALLOWED the move never becomes a copy.
    if (MoveFileExW(windowsLongPath(from).c_str(), windowsLongPath(to).c_str(), 0))
        return ExclusiveOutcome::done;
    // A move to another volume ends here as failed, since no copy is allowed.
    return failure(GetLastError(), error);
}

} // namespace quorvel
