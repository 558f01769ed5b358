#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace quorvel {

// Replaces the file at path with content so that a crash at any moment leaves either the old
// or the new content there, never a mix: the content goes to temporaryPath, is flushed to the
// disk, and is then renamed over path. Throws MessageError with the system's message.
//
// With permissions, the temporary file is made anew with them (a leftover one is removed
// first), so that a private file is never readable by others, not even for a moment. On
// Windows Qt turns them into the file's access list.
void replaceFileDurably(const QString &path, const QString &temporaryPath, const QByteArray &content,
                        std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace quorvel
