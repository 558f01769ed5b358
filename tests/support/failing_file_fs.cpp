// A file system of one file, failing.bin, whose reads fail past a given offset, as a disk with a
// bad sector or a network file system that went away does, and may each take a while, as on a
// slow disk. Runs in the foreground until its mount point is unmounted:
//
//     failing-file-fs MOUNT_POINT SIZE READABLE_BYTES [MILLISECONDS_PER_READ]

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const filePath = "/failing.bin";
off_t fileSize = 0;
off_t readableBytes = 0;
std::chrono::milliseconds readTime{0};

int getAttributes(const char *path, struct stat *status, fuse_file_info *)
{
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, filePath) != 0)
        return -ENOENT;
    status->st_mode = S_IFREG | 0444;
    status->st_nlink = 1;
    status->st_size = fileSize;
    return 0;
}

int listFolder(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, filePath + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int openFile(const char *path, fuse_file_info *info)
{
    if (std::strcmp(path, filePath) != 0)
        return -ENOENT;
    return (info->flags & O_ACCMODE) == O_RDONLY ? 0 : -EACCES;
}

// A read that reaches past the readable bytes fails whole: a short read would tell the kernel
// that the file ends there instead.
int readFile(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *)
{
    std::this_thread::sleep_for(readTime);
    if (offset >= fileSize)
        return 0;
    const size_t length = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), fileSize - offset));
    if (offset + static_cast<off_t>(length) > readableBytes)
        return -EIO;
    std::memset(buffer, 'r', length);
    return static_cast<int>(length);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 && argc != 5)
        return 2;
    fileSize = std::strtoll(argv[2], nullptr, 10);
    readableBytes = std::strtoll(argv[3], nullptr, 10);
    if (argc == 5)
        readTime = std::chrono::milliseconds(std::strtoll(argv[4], nullptr, 10));
    fuse_operations operations{};
    operations.getattr = getAttributes;
    operations.readdir = listFolder;
    operations.open = openFile;
    operations.read = readFile;
    // Foreground, one thread.
    std::vector<std::string> arguments = {argv[0], "-f", "-s", argv[1]};
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    return fuse_main(static_cast<int>(pointers.size()), pointers.data(), &operations, nullptr);
}
