// A file system that passes a folder through FUSE and answers as one kind of share does, where
// this machine has none to mount (mounted by ShareMount.h, in a test's own mount namespace):
//   test_sharefs <folder> <mount point> [--locks=nfs|none|held|local] [--read-only] [--uncached]
//                [--count-calls] [--over-quota-while=<flag file>] [--slow-while=<flag file>]
//                [--clock-offset=<seconds>] [--other-users] [fuse options…]
// --locks says how flock() is answered:
//   nfs    as the Linux NFS client does it: passed to the server (here the folder's own file
//          system), and an exclusive lock on a descriptor not open for writing refused with EBADF;
//   none   every flock() and byte-range lock refused with ENOLCK, as on a share without a lock
//          service;
//   held   every flock() and byte-range lock answered as though another station held the lock
//          (EWOULDBLOCK, EAGAIN);
//   local  (the default) kept by this mount's kernel alone (sshfs, SMB mounted nobrl, NFS with
//          local_lock=flock): two mounts of one folder never see each other's locks.
// --read-only     a share the station may only read: opens to write are refused (EROFS) and
//                 nothing that changes the folder is answered.
// --uncached      no data kept in the kernel's page cache either: every read comes here.
// --count-calls   counts the looks at names and attributes it answers; reading the file
//                 "/.share-calls" gives how many (its own not counted), so that a test can count
//                 what the program asked the server while it, say, stood idle; "/.share-bytes"
//                 gives the bytes of files it has read out so far.
// --over-quota-while=<flag file>  while the flag file exists the share is over its quota as a
//                 network share is: it takes the writes, keeps none of them, and says so only as
//                 the data goes out, at fsync and at close (EDQUOT).
// --clock-offset=<seconds>  the server's clock runs that far from this machine's: the times it
//                 gives and takes are the folder's own moved by that much.
// --other-users   other users reach it too, as a share's server lets them: the kernel checks
//                 each file's owner and mode (allow_other, default_permissions), and what a
//                 user makes there is that user's.
// --slow-while=<flag file>  while the flag file exists the share answers as a slow server does:
//                 every call it answers waits the milliseconds the file holds (a decimal number)
//                 first. Calls made together wait together, as on a busy server.
// None of them has unnamed files (O_TMPFILE): the kernel answers EOPNOTSUPP, as NFS and SMB do.
// Entries and attributes are never cached, so that two mounts of one folder see each other's
// changes at once, and a share stopped with SIGSTOP holds every look of the program at it.
#define FUSE_USE_VERSION 35

#include <fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

int root = -1;
enum class Locks { Nfs, None, Held, Local } locks = Locks::Local;
bool uncached = false;
bool counting = false;
bool otherUsers = false;
long long clockOffset = 0;
std::string quotaFlag;
std::string slowFlag;
std::atomic<unsigned long long> calls{0};
std::atomic<unsigned long long> bytesRead{0};
constexpr const char* kCallsFile = "/.share-calls";
constexpr const char* kBytesFile = "/.share-bytes";

// The path inside the folder of a path the kernel gives from the mount's root.
const char* inside(const char* path)
{
    return path[0] == '/' && path[1] != '\0' ? path + 1 : ".";
}

int result(int value)
{
    return value < 0 ? -errno : value;
}

bool isCallsFile(const char* path)
{
    return counting && path && (std::strcmp(path, kCallsFile) == 0 || std::strcmp(path, kBytesFile) == 0);
}

bool overQuota()
{
    return !quotaFlag.empty() && ::access(quotaFlag.c_str(), F_OK) == 0;
}

// Waits as long as the slow flag file says, while it exists.
void answerSlowly()
{
    if (slowFlag.empty())
        return;
    const int fd = ::open(slowFlag.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[32] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const long ms = length > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (ms > 0)
        ::usleep(useconds_t(std::min(ms, 60000L)) * 1000);
}

// Whether the file was opened to be written (fi->flags is given only to open and create).
bool openToWrite(const fuse_file_info* fi)
{
    const int flags = ::fcntl(int(fi->fh), F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The folder's times as the server's clock gives them, and back.
void moveTime(timespec* time, long long seconds)
{
    time->tv_sec += seconds;
}

int withServerTimes(int answer, struct stat* st)
{
    if (answer == 0 && clockOffset != 0) {
        moveTime(&st->st_atim, clockOffset);
        moveTime(&st->st_mtim, clockOffset);
        moveTime(&st->st_ctim, clockOffset);
    }
    return answer;
}

// What a user makes on a share is that user's; the server itself runs as root.
int ownedByCaller(int answer, const char* path)
{
    if (answer == 0 && otherUsers) {
        const fuse_context* caller = fuse_get_context();
        ::fchownat(root, inside(path), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
    }
    return answer;
}

int shareGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (isCallsFile(path)) {
        *st = {};
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = 64;
        return 0;
    }
    answerSlowly();
    ++calls;
    if (fi)
        return withServerTimes(result(::fstat(int(fi->fh), st)), st);
    return withServerTimes(result(::fstatat(root, inside(path), st, AT_SYMLINK_NOFOLLOW)), st);
}

int shareReadlink(const char* path, char* buffer, size_t size)
{
    answerSlowly();
    ++calls;
    const ssize_t length = ::readlinkat(root, inside(path), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int shareMkdir(const char* path, mode_t mode)
{
    answerSlowly();
    return ownedByCaller(result(::mkdirat(root, inside(path), mode)), path);
}

int shareUnlink(const char* path)
{
    answerSlowly();
    return result(::unlinkat(root, inside(path), 0));
}

int shareRmdir(const char* path)
{
    answerSlowly();
    return result(::unlinkat(root, inside(path), AT_REMOVEDIR));
}

int shareSymlink(const char* target, const char* path)
{
    answerSlowly();
    return ownedByCaller(result(::symlinkat(target, root, inside(path))), path);
}

int shareRename(const char* from, const char* to, unsigned int flags)
{
    answerSlowly();
    return result(::renameat2(root, inside(from), root, inside(to), flags));
}

int shareLink(const char* from, const char* to)
{
    answerSlowly();
    return result(::linkat(root, inside(from), root, inside(to), 0));
}

int shareChmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    answerSlowly();
    if (fi)
        return result(::fchmod(int(fi->fh), mode));
    return result(::fchmodat(root, inside(path), mode, 0));
}

int shareChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    answerSlowly();
    if (fi)
        return result(::fchown(int(fi->fh), uid, gid));
    return result(::fchownat(root, inside(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int shareTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    answerSlowly();
    if (fi)
        return result(::ftruncate(int(fi->fh), size));
    const int fd = ::openat(root, inside(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int done = result(::ftruncate(fd, size));
    ::close(fd);
    return done;
}

int shareUtimens(const char* path, const timespec given[2], fuse_file_info* fi)
{
    answerSlowly();
    // A time given is the server's; "now" is the folder's own, which the server's clock moves.
    timespec times[2] = {given[0], given[1]};
    for (timespec& time : times)
        if (time.tv_nsec != UTIME_NOW && time.tv_nsec != UTIME_OMIT)
            moveTime(&time, -clockOffset);
    if (fi)
        return result(::futimens(int(fi->fh), times));
    return result(::utimensat(root, inside(path), times, AT_SYMLINK_NOFOLLOW));
}

int shareOpen(const char* path, fuse_file_info* fi)
{
    if (isCallsFile(path)) {
        if ((fi->flags & O_ACCMODE) != O_RDONLY)
            return -EROFS;
        // Its size is what the count says at each read, not what a cache kept.
        fi->direct_io = 1;
        fi->fh = UINT64_MAX;
        return 0;
    }
    answerSlowly();
    const int fd = ::openat(root, inside(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = std::uint64_t(fd);
    return 0;
}

int shareOpenReadOnly(const char* path, fuse_file_info* fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    return shareOpen(path, fi);
}

int shareCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    answerSlowly();
    const int fd = ::openat(root, inside(path), (fi->flags & ~O_NOFOLLOW) | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    if (otherUsers) {
        const fuse_context* caller = fuse_get_context();
        ::fchown(fd, caller->uid, caller->gid);
    }
    fi->fh = std::uint64_t(fd);
    return 0;
}

int shareRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    if (isCallsFile(path)) {
        const std::string text =
            std::to_string(std::strcmp(path, kBytesFile) == 0 ? bytesRead.load() : calls.load()) + "\n";
        if (offset >= off_t(text.size()))
            return 0;
        const size_t count = std::min(size, text.size() - size_t(offset));
        std::memcpy(buffer, text.data() + offset, count);
        return int(count);
    }
    answerSlowly();
    const ssize_t got = ::pread(int(fi->fh), buffer, size, offset);
    if (got > 0)
        bytesRead += std::uint64_t(got);
    return result(int(got));
}

int shareWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    answerSlowly();
    if (overQuota())
        return int(size);
    return result(int(::pwrite(int(fi->fh), buffer, size, offset)));
}

int shareStatfs(const char*, struct statvfs* st)
{
    answerSlowly();
    return result(::fstatvfs(root, st));
}

int shareFlush(const char*, fuse_file_info* fi)
{
    answerSlowly();
    return openToWrite(fi) && overQuota() ? -EDQUOT : 0;
}

int shareRelease(const char* path, fuse_file_info* fi)
{
    if (!isCallsFile(path))
        ::close(int(fi->fh));
    return 0;
}

int shareFsync(const char*, int dataOnly, fuse_file_info* fi)
{
    answerSlowly();
    if (openToWrite(fi) && overQuota())
        return -EDQUOT;
    return result(dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh)));
}

int shareReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    answerSlowly();
    const int fd = ::openat(root, inside(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int shareFlock(const char*, fuse_file_info* fi, int op)
{
    answerSlowly();
    if (locks == Locks::None)
        return -ENOLCK;
    if (locks == Locks::Held && (op & (LOCK_EX | LOCK_SH)))
        return -EWOULDBLOCK;
    // The NFS client takes a byte-range lock on the server for flock(), and an exclusive one
    // only on a descriptor open for writing.
    const int flags = ::fcntl(int(fi->fh), F_GETFL);
    if ((op & LOCK_EX) && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
        return -EBADF;
    return result(::flock(int(fi->fh), op));
}

// Byte-range locks (fcntl, as the compound files take them), which a share without a lock
// service refuses as it refuses flock().
int shareLock(const char*, fuse_file_info*, int command, struct flock* lock)
{
    if (lock->l_type == F_UNLCK && command != F_GETLK)
        return 0;
    if (locks == Locks::None)
        return -ENOLCK;
    if (command == F_GETLK) {
        lock->l_type = F_WRLCK;
        lock->l_pid = 0;
        return 0;
    }
    return -EAGAIN;
}

void* shareInit(fuse_conn_info*, fuse_config* config)
{
    config->use_ino = 1;
    // A file removed while open goes at once, as on a share: no hidden name stays in its place.
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = uncached ? 1 : 0;
    return nullptr;
}

bool option(std::string_view argument, std::string_view name, std::string_view* value)
{
    if (argument.substr(0, name.size()) != name)
        return false;
    *value = argument.substr(name.size());
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <folder> <mount point> [--locks=nfs|none|held|local] [--read-only] [--uncached]\n"
                     "       [--count-calls] [--over-quota-while=<flag file>] [--slow-while=<flag file>]\n"
                     "       [--clock-offset=<seconds>] [--other-users] [fuse options]\n",
                     argv[0]);
        return 2;
    }
    root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(argv[1]);
        return 1;
    }
    bool readOnly = false;
    // Foreground, so that the test that started it ends it; FUSE's own options after ours.
    std::vector<char*> arguments{argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                                 const_cast<char*>("fsname=test_sharefs,subtype=share")};
    for (int i = 3; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::string_view value;
        if (option(argument, "--locks=", &value)) {
            if (value == "nfs")
                locks = Locks::Nfs;
            else if (value == "none")
                locks = Locks::None;
            else if (value == "held")
                locks = Locks::Held;
            else if (value == "local")
                locks = Locks::Local;
            else {
                std::fprintf(stderr, "unknown locks: %s\n", argv[i]);
                return 2;
            }
        } else if (argument == "--read-only") {
            readOnly = true;
        } else if (argument == "--uncached") {
            uncached = true;
        } else if (argument == "--count-calls") {
            counting = true;
        } else if (option(argument, "--over-quota-while=", &value) && !value.empty()) {
            quotaFlag = value;
        } else if (option(argument, "--clock-offset=", &value) && !value.empty()) {
            clockOffset = std::strtoll(std::string(value).c_str(), nullptr, 10);
        } else if (argument == "--other-users") {
            otherUsers = true;
        } else if (option(argument, "--slow-while=", &value) && !value.empty()) {
            slowFlag = value;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    if (otherUsers) {
        arguments.push_back(const_cast<char*>("-o"));
        arguments.push_back(const_cast<char*>("allow_other,default_permissions"));
    }
    arguments.push_back(nullptr);

    fuse_operations operations{};
    operations.init = shareInit;
    operations.getattr = shareGetattr;
    operations.readlink = shareReadlink;
    operations.readdir = shareReaddir;
    operations.open = readOnly ? shareOpenReadOnly : shareOpen;
    operations.read = shareRead;
    operations.release = shareRelease;
    operations.statfs = shareStatfs;
    if (!readOnly) {
        operations.mkdir = shareMkdir;
        operations.unlink = shareUnlink;
        operations.rmdir = shareRmdir;
        operations.symlink = shareSymlink;
        operations.rename = shareRename;
        operations.link = shareLink;
        operations.chmod = shareChmod;
        operations.chown = shareChown;
        operations.truncate = shareTruncate;
        operations.create = shareCreate;
        operations.utimens = shareUtimens;
        operations.write = shareWrite;
        operations.flush = shareFlush;
        operations.fsync = shareFsync;
        if (locks != Locks::Local)
            operations.flock = shareFlock;
        if (locks == Locks::None || locks == Locks::Held)
            operations.lock = shareLock;
    }
    return fuse_main(int(arguments.size()) - 1, arguments.data(), &operations, nullptr);
}
