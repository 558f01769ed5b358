#pragma once

#include <QFile>
#include <QString>

namespace quorvel {

// What became of a step that must not touch anything already standing at its path.
enum class ExclusiveOutcome { done, pathTaken, failed };

// Creates path as a new, empty file and opens file on it for writing. Anything at all already
// at path, a link included (live or dangling), makes it pathTaken: a link is never followed,
// so the file can only ever come into being at path itself. On failed, error holds the
// system's message. The file is opened on the system's handle, so file.fileName() is empty.
ExclusiveOutcome createNewFile(QFile &file, const QString &path, QString &error);

// Renames from to to in one step that neither replaces nor follows whatever stands at to, and
// never falls back to copying. On failed, error holds the system's message.
ExclusiveOutcome renameWithoutReplacing(const QString &from, const QString &to, QString &error);

// Opens file for writing on a new file in folder that has no name yet (Linux's O_TMPFILE): it
// vanishes if it is never named, whatever ends the program. unsupported where the system or the
// folder's file system makes no such files, and then nothing was made.
enum class UnnamedOutcome { done, unsupported, failed };
UnnamedOutcome createUnnamedFile(QFile &file, const QString &folder, QString &error);
// Gives the unnamed file open in file the name path, never replacing nor following anything
// standing there (pathTaken then).
ExclusiveOutcome nameUnnamedFile(QFile &file, const QString &path, QString &error);

// Opens file on the file at path for reading, unbuffered. With followLink false a link at path
// (on Windows, any reparse point) is not followed but refused, with error saying so: a file
// found inside a folder is read as itself, never through a link put in its place. On false,
// error holds the reason.
bool openForReading(QFile &file, const QString &path, bool followLink, QString &error);

} // namespace quorvel
