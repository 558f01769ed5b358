/*
 * Tells what stands at a path from its attributes alone, and creates single folders, giving every
 * path to the system in its long form. Failures other than a missing or taken name carry the
 * system's message.
 */
#include "core/util/folder_entry.h"

#include "core/util/windows_long_path.h"

#include <windows.h>

namespace quorvel {

namespace {

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // System messages end in a line break, which trimmed removes.
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    LocalFree(text);
    return message;
}

} // namespace

EntryKind entryKindAt(const QString &path, QString &error)
{
    // GetFileAttributesW describes a reparse point itself, never what it leads to.
    const DWORD attributes = GetFileAttributesW(windowsLongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A missing parent folder gives ERROR_PATH_NOT_FOUND, and then nothing stands at the path
        // either.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return EntryKind::missing;
        error = systemMessage(code);
        return EntryKind::unknown;
    }
    // Tested before the folder bit, because a junction carries both: 0x410 is 0x400 for the
    // reparse point and 0x10 for the directory, and must come out as link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::folder : EntryKind::other;
}

ExclusiveOutcome createNewFolder(const QString &path, QString &error)
{
    if (CreateDirectoryW(windowsLongPath(path).c_str(), nullptr))
        return ExclusiveOutcome::done;
    // Only the last folder is created; a missing parent gives failed, not pathTaken.
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return ExclusiveOutcome::pathTaken;
    error = systemMessage(code);
    return ExclusiveOutcome::failed;
}

} // namespace quorvel
