/*
 * Judges a folder by its type, owner and mode bits, and creates one with owner-only access. Both
 * functions accept absolute paths only.
 */
#include "platform/private_folder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

bool isPrivateFolder(const std::string &path)
{
    struct stat status{};
    // lstat does not follow a final link, so a link to a folder fails the directory test below.
    if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &status) != 0)
        return false;
    constexpr mode_t ownerOnly = S_IRWXU;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0
        && (status.st_mode & ownerOnly) == ownerOnly;
}

bool makePrivateFolder(const std::string &path)
{
    if (path.empty() || path.front() != '/')
        return false;
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    // An existing folder and a new one pass the same check.
    return isPrivateFolder(path);
}

} // namespace quorvel
