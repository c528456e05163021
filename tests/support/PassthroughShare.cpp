// A share for the tests: a read-only FUSE file system that shows a local folder, as a file server
// shows its folders to a station. It keeps nothing in the kernel's caches (every look at a name
// or its attributes is a call that reaches it, as with a server that must be asked), so that a
// test that stops it with SIGSTOP sees every call of the program under test wait, and it counts
// those calls: reading the file "/.share-calls" gives how many looks at names and attributes it
// has answered (that file's own not counted).
//
//   passthrough_share <folder shown> <mount point>
//
// It runs in the foreground and single-threaded until SIGTERM, then unmounts.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string g_root;
std::atomic<unsigned long long> g_calls{0};
constexpr const char* kCallsFile = "/.share-calls";

std::string real(const char* path)
{
    return g_root + path;
}

std::string callsText()
{
    return std::to_string(g_calls.load()) + "\n";
}

void* shareInit(fuse_conn_info*, fuse_config* config)
{
    // Nothing kept: every stat, every name looked up comes here.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    config->direct_io = 1;
    return nullptr;
}

int shareGetattr(const char* path, struct stat* info, fuse_file_info*)
{
    if (std::strcmp(path, kCallsFile) == 0) {
        std::memset(info, 0, sizeof *info);
        info->st_mode = S_IFREG | 0444;
        info->st_nlink = 1;
        info->st_size = 64;
        return 0;
    }
    ++g_calls;
    return ::lstat(real(path).c_str(), info) == 0 ? 0 : -errno;
}

int shareReadlink(const char* path, char* buffer, size_t size)
{
    ++g_calls;
    const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = 0;
    return 0;
}

int shareReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    DIR* dir = ::opendir(real(path).c_str());
    if (!dir)
        return -errno;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info;
        std::memset(&info, 0, sizeof info);
        info.st_ino = entry->d_ino;
        info.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &info, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int shareOpen(const char* path, fuse_file_info* file)
{
    if ((file->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    if (std::strcmp(path, kCallsFile) == 0)
        return 0;
    const int fd = ::open(real(path).c_str(), file->flags);
    if (fd < 0)
        return -errno;
    file->fh = std::uint64_t(fd);
    return 0;
}

int shareRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    if (std::strcmp(path, kCallsFile) == 0) {
        const std::string text = callsText();
        if (offset >= off_t(text.size()))
            return 0;
        const size_t count = std::min(size, text.size() - size_t(offset));
        std::memcpy(buffer, text.data() + offset, count);
        return int(count);
    }
    const ssize_t count = ::pread(int(file->fh), buffer, size, offset);
    return count < 0 ? -errno : int(count);
}

int shareRelease(const char* path, fuse_file_info* file)
{
    if (std::strcmp(path, kCallsFile) != 0)
        ::close(int(file->fh));
    return 0;
}

int shareStatfs(const char* path, struct statvfs* info)
{
    return ::statvfs(real(path).c_str(), info) == 0 ? 0 : -errno;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder shown> <mount point>\n", argv[0]);
        return 2;
    }
    char resolved[PATH_MAX];
    if (!::realpath(argv[1], resolved)) {
        std::perror(argv[1]);
        return 2;
    }
    g_root = resolved;
    fuse_operations operations{};
    operations.init = shareInit;
    operations.getattr = shareGetattr;
    operations.readlink = shareReadlink;
    operations.readdir = shareReaddir;
    operations.open = shareOpen;
    operations.read = shareRead;
    operations.release = shareRelease;
    operations.statfs = shareStatfs;
    char foreground[] = "-f";
    char single[] = "-s";
    char options[] = "-o";
    char values[] = "fsname=designshare,subtype=passthrough";
    char* arguments[] = {argv[0], argv[2], foreground, single, options, values, nullptr};
    return fuse_main(6, arguments, &operations, nullptr);
}
