// A file system that passes a folder through FUSE and answers locks as one kind of share does,
// for the tests of what the outputs write on shares:
//   test_sharefs <folder> <mount point> <locks> [fuse options…]
// with <locks> one of
//   nfs    flock() as the Linux NFS client does it: passed to the server (here the folder's own
//          file system), and an exclusive lock on a descriptor not open for writing refused
//          with EBADF;
//   none   every flock() refused with ENOLCK, as on a share without a lock service;
//   held   every flock() answered as though another station held the lock (EWOULDBLOCK);
//   local  flock() kept by this mount's kernel alone (sshfs, SMB mounted nobrl, NFS with
//          local_lock=flock): two mounts of one folder never see each other's locks.
// None of them has unnamed files (O_TMPFILE): the kernel answers EOPNOTSUPP, as NFS does.
// Entries and attributes are never cached, so that two mounts of one folder see each other's
// changes at once, as two stations on a share see them after their caches' time.
#define FUSE_USE_VERSION 35

#include <fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

int root = -1;
enum class Locks { Nfs, None, Held, Local } locks = Locks::Local;

// The path inside the folder of a path the kernel gives from the mount's root.
const char* inside(const char* path)
{
    return path[0] == '/' && path[1] != '\0' ? path + 1 : ".";
}

int result(int value)
{
    return value < 0 ? -errno : value;
}

int shareGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (fi)
        return result(::fstat(int(fi->fh), st));
    return result(::fstatat(root, inside(path), st, AT_SYMLINK_NOFOLLOW));
}

int shareReadlink(const char* path, char* buffer, size_t size)
{
    const ssize_t length = ::readlinkat(root, inside(path), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int shareMkdir(const char* path, mode_t mode)
{
    return result(::mkdirat(root, inside(path), mode));
}

int shareUnlink(const char* path)
{
    return result(::unlinkat(root, inside(path), 0));
}

int shareRmdir(const char* path)
{
    return result(::unlinkat(root, inside(path), AT_REMOVEDIR));
}

int shareSymlink(const char* target, const char* path)
{
    return result(::symlinkat(target, root, inside(path)));
}

int shareRename(const char* from, const char* to, unsigned int flags)
{
    return result(::renameat2(root, inside(from), root, inside(to), flags));
}

int shareLink(const char* from, const char* to)
{
    return result(::linkat(root, inside(from), root, inside(to), 0));
}

int shareChmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (fi)
        return result(::fchmod(int(fi->fh), mode));
    return result(::fchmodat(root, inside(path), mode, 0));
}

int shareChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    if (fi)
        return result(::fchown(int(fi->fh), uid, gid));
    return result(::fchownat(root, inside(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int shareTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    if (fi)
        return result(::ftruncate(int(fi->fh), size));
    const int fd = ::openat(root, inside(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int done = result(::ftruncate(fd, size));
    ::close(fd);
    return done;
}

int shareUtimens(const char* path, const timespec times[2], fuse_file_info* fi)
{
    if (fi)
        return result(::futimens(int(fi->fh), times));
    return result(::utimensat(root, inside(path), times, AT_SYMLINK_NOFOLLOW));
}

int shareOpen(const char* path, fuse_file_info* fi)
{
    const int fd = ::openat(root, inside(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = std::uint64_t(fd);
    return 0;
}

int shareCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    const int fd = ::openat(root, inside(path), (fi->flags & ~O_NOFOLLOW) | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    fi->fh = std::uint64_t(fd);
    return 0;
}

int shareRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    return result(int(::pread(int(fi->fh), buffer, size, offset)));
}

int shareWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    return result(int(::pwrite(int(fi->fh), buffer, size, offset)));
}

int shareStatfs(const char*, struct statvfs* st)
{
    return result(::fstatvfs(root, st));
}

int shareRelease(const char*, fuse_file_info* fi)
{
    ::close(int(fi->fh));
    return 0;
}

int shareFsync(const char*, int dataOnly, fuse_file_info* fi)
{
    return result(dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh)));
}

int shareReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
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
        st.st_mode = mode_t(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int shareFlock(const char*, fuse_file_info* fi, int op)
{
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

void* shareInit(fuse_conn_info*, fuse_config* config)
{
    config->use_ino = 1;
    // A file removed while open goes at once, as on a share: no hidden name stays in its place.
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <folder> <mount point> nfs|none|held|local [fuse options]\n", argv[0]);
        return 2;
    }
    root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string kind = argv[3];
    locks = kind == "nfs" ? Locks::Nfs : kind == "none" ? Locks::None : kind == "held" ? Locks::Held : Locks::Local;
    if (kind != "nfs" && kind != "none" && kind != "held" && kind != "local") {
        std::fprintf(stderr, "unknown locks: %s\n", argv[3]);
        return 2;
    }

    fuse_operations operations{};
    operations.getattr = shareGetattr;
    operations.readlink = shareReadlink;
    operations.mkdir = shareMkdir;
    operations.unlink = shareUnlink;
    operations.rmdir = shareRmdir;
    operations.symlink = shareSymlink;
    operations.rename = shareRename;
    operations.link = shareLink;
    operations.chmod = shareChmod;
    operations.chown = shareChown;
    operations.truncate = shareTruncate;
    operations.open = shareOpen;
    operations.read = shareRead;
    operations.write = shareWrite;
    operations.statfs = shareStatfs;
    operations.release = shareRelease;
    operations.fsync = shareFsync;
    operations.readdir = shareReaddir;
    operations.init = shareInit;
    operations.create = shareCreate;
    operations.utimens = shareUtimens;
    if (locks != Locks::Local)
        operations.flock = shareFlock;

    // Foreground, so that the test that started it ends it; its own options after the mount point.
    std::vector<char*> arguments{argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                                 const_cast<char*>("fsname=test_sharefs,subtype=share")};
    for (int i = 4; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return fuse_main(int(arguments.size()) - 1, arguments.data(), &operations, nullptr);
}
