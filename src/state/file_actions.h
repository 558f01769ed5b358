#pragma once

#include <QString>

// The few ways the program touches the desktop outside its window. None of them throws.
namespace quorvel {

// Opens the folder in the system's file manager (Explorer on Windows), passing the path as one
// argument without a shell; does not wait for it. Failures are ignored.
void openFolder(const QString &path);
void revealFile(const QString &path);

// Creates the folder if needed and writes, then deletes, a probe file in it. False, with a
// warning in the log, when that fails; false without one for a blank path.
bool isDirectoryWritable(const QString &path);

} // namespace quorvel
