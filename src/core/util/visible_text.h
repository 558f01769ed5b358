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

} // namespace quorvel
