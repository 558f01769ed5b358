#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// Which file a path or an open file is, and which version of it: the file system's own number
// for it (device and inode, or volume and file index) with its size and the time of its last
// write. A file replaced under the same name, or written since, has another identity.
struct FileIdentity
{
    quint64 volume = 0;
    quint64 file = 0;
    qint64 size = 0;
    qint64 modified = 0; // in the system's own unit, as finely as it keeps it

    bool operator==(const FileIdentity &) const = default;
    // The same file, whatever was written to it since.
    bool isSameFileAs(const FileIdentity &other) const { return volume == other.volume && file == other.file; }
};

// Of the file open on descriptor; nothing when the system cannot say.
std::optional<FileIdentity> identityOfOpenFile(int descriptor);
// Of the file at path now, a link followed as opening it would.
std::optional<FileIdentity> identityOfPath(const QString &path);

} // namespace quorvel
