#pragma once

#include <string>

// Plain C++ on purpose, like the rest of the platform layer. POSIX only: on Windows the
// user's own temporary folder and a pipe that only its user may open do the same job.
namespace quorvel {

// Whether path names a folder, itself and not a link to one, that this user owns and may
// write, and that no one else may enter or change. What lives in it (a lock, a socket that
// decides who gets this user's files) is then the user's alone.
bool isPrivateFolder(const std::string &path);

// Makes the folder, its parent already there, with this user's access only, unless it is
// there already; true when it is a private folder then. One that exists but is not private is
// left as it is: whatever someone else may have put in it cannot be told from our own.
bool makePrivateFolder(const std::string &path);

} // namespace quorvel
