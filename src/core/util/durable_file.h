#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Replaces the file at path with content so that a crash at any moment leaves either the old
// or the new content there, never a mix: the content goes to temporaryPath, is flushed to the
// disk, and is then renamed over path. Throws MessageError with the system's message.
void replaceFileDurably(const QString &path, const QString &temporaryPath, const QByteArray &content);

} // namespace quorvel
