#pragma once

#include "core/util/exclusive_file.h"

#include <QString>

namespace quorvel {

// What stands at a path, looked at itself: a link is never followed, and on Windows every
// reparse point (a symbolic link, a junction, a mount point) counts as one.
enum class EntryKind { missing, folder, link, other, unknown };

// On unknown, error holds the system's message. On Windows the path goes to the system in the
// "\\?\" form, as the files received under it do: a folder looked at or made in one form and a
// file made in it in the other could be two different places.
EntryKind entryKindAt(const QString &path, QString &error);

// Creates path as a new folder, in a folder that exists, by the same form. Anything already
// standing there makes it pathTaken; on failed, error holds the system's message.
ExclusiveOutcome createNewFolder(const QString &path, QString &error);

} // namespace quorvel
