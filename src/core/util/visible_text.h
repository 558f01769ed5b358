#pragma once

#include <QString>

namespace quorvel {

// Bidirectional controls (U+202E turns "gnp.exe" into what looks like "exe.png"), zero-width
// characters and the other invisible formatting characters: they change how a text looks
// without showing themselves, so a name from a peer could pass for another.
bool isInvisibleFormatting(char32_t codePoint);

// The text as it may be shown to the user: without invisible formatting characters. Gives the
// text itself, unchanged and uncopied, when it holds none.
QString withoutInvisibleFormatting(const QString &text);

// A text that came from a peer or the disk, made safe to put into one log line or one terminal line: control
// characters become visible escapes, so a name cannot forge further lines, and so do
// invisible formatting characters, so a name cannot pass for another.
QString escapeControlCharacters(const QString &text);

} // namespace quorvel
