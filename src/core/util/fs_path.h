#pragma once

#include <QString>

#include <filesystem>

namespace quorvel {

// std::filesystem reports errors per call and per directory entry, which QDir does not;
// these convert between its paths and ours without losing characters.
std::filesystem::path toFsPath(const QString &path);
QString fromFsPath(const std::filesystem::path &path);

// The system's message for a failed file-system call.
QString describeFsError(const std::error_code &error);

} // namespace quorvel
