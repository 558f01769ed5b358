/*
 * Reads a file's identity on Windows through a handle. An open descriptor lends the handle it
 * already has, while a path is opened briefly just for the query. Both end in identityOfHandle(),
 * so an unchanged file gives equal results either way.
 */
#include "core/util/file_identity.h"

#include "core/util/windows_long_path.h"

#include <io.h>
#include <windows.h>

namespace quorvel {

namespace {

std::optional<FileIdentity> identityOfHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information))
        return std::nullopt;
    // Joins the two 32-bit halves of a value: high 1 and low 5 give 4294967301. The cast must come
    // before the shift, as a DWORD cannot be shifted by 32.
    const auto wide = [](DWORD high, DWORD low) { return (static_cast<quint64>(high) << 32) | low; };
    return FileIdentity{information.dwVolumeSerialNumber, wide(information.nFileIndexHigh, information.nFileIndexLow),
                        static_cast<qint64>(wide(information.nFileSizeHigh, information.nFileSizeLow)),
                        static_cast<qint64>(wide(information.ftLastWriteTime.dwHighDateTime,
                                                 information.ftLastWriteTime.dwLowDateTime))};
}

} // namespace

std::optional<FileIdentity> identityOfOpenFile(int descriptor)
{
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1)
        return std::nullopt;
    // The handle still belongs to the descriptor, so it is not closed here.
    return identityOfHandle(reinterpret_cast<HANDLE>(handle));
}

std::optional<FileIdentity> identityOfPath(const QString &path)
{
    // No access asked for: only the file's information is read, whatever sharing it allows.
    const std::wstring native = windowsLongPath(path);
    // The backup flag lets a folder be opened too, and a link is followed because
    // FILE_FLAG_OPEN_REPARSE_POINT is absent.
    const HANDLE handle = CreateFileW(native.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<FileIdentity> identity = identityOfHandle(handle);
    CloseHandle(handle);
    return identity;
}

} // namespace quorvel
