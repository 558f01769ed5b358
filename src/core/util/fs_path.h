#pragma once

#include <QString>

#include <filesystem>

namespace quorvel {

// std::filesystem reports errors per call and per directory entry, which QDir does not;
// these convert between its paths and ours without losing characters.
std::filesystem::path toFsPath(const QString &path);
QString fromFsPath(const std::filesystem::path &path);

// The path as the system reads it when it is given on its own, as a dialog, a settings file or
// Qt give it: on Windows absolute, in backslashes, without the dots and spaces that end its
// last name or the dot that ends any other. The "\\?\" form keeps those, so a path in it built
// on the path as given names a twin of the folder the ordinary form names, or nothing at all.
// Elsewhere path itself.
QString pathAsTheSystemReadsIt(const QString &path);

// The system's message for a failed file-system call.
QString describeFsError(const std::error_code &error);

} // namespace quorvel
