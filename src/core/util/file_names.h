#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// Lengths here are UTF-16 code units, which is what QString counts.
inline constexpr qsizetype maxFileNameLength = 180;
inline constexpr qsizetype maxRelativeDirs = 12;

// Where a name is counted in bytes of UTF-8 (Linux and most others allow 255), the name and its
// partial download, "<name>.part", must both fit.
inline constexpr qsizetype maxFileNameBytes = 255 - 5;

// Whose rules a stored name must meet. Windows measures a name in UTF-16 units and allows 255,
// which the cut at 180 leaves room for; the others allow 255 bytes of UTF-8, which 128 Cyrillic
// letters already fill. The running build meets its own system's rules.
enum class NameSystem { windows, others };
NameSystem runningNameSystem();

// A safe base name for a name chosen by a peer: non-empty, at most 180 units (and, where the
// limit is in bytes, at most maxFileNameBytes of UTF-8), cut before its extension and never
// inside a character, without path separators, control characters or characters Windows
// reserves, and never "." or "..". For Windows it never ends in a dot or a space either, which
// the system's ordinary paths would drop and its "\\?\" paths keep.
QString sanitizeFileName(const QString &name, NameSystem system = runningNameSystem());

// The folders, at most 12, under which a file with the peer's relative path is stored, each
// piece a safe name by the same rules. The last piece of rel is the file name and is not among
// them.
QStringList sanitizeRelativeDirs(const std::optional<QString> &rel, NameSystem system = runningNameSystem());

// dir and name joined by the system's separator, with dir in the system's separators too.
QString joinPath(const QString &dir, const QString &name);

// A path in dir at which nothing stands, neither at it nor at its partial download
// ("<path>.part"), a folder or a link counting as much as a file: name itself, else
// "stem (1).ext", "stem (2).ext" and so on, the stem cut shorter where the number would take
// the name past a limit in bytes. Throws std::filesystem::filesystem_error when the
// existence check itself fails.
QString uniquePathIn(const QString &dir, const QString &name, NameSystem system = runningNameSystem());

// "0 Б", "1.5 КБ", "1024.0 ТБ": steps of 1024, one decimal above bytes.
QString formatBytes(double bytes);

} // namespace quorvel
