// A file system for tests that answers as a share over the network does where this machine has
// none: it passes everything through to a folder, makes no unnamed files (O_TMPFILE is refused,
// as on NFS and SMB), and while the flag file exists it is over its quota as such a share is: it
// takes the writes, keeps none of them, and says so only as the data goes out, at fsync and at
// close ("Disk quota exceeded").
//
//   settings_share_fs <folder> <flag file> <mount point> -f [-s]
#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static char g_folder[PATH_MAX];
static char g_flag[PATH_MAX];

static void below(char* out, const char* path)
{
    snprintf(out, PATH_MAX, "%s%s", g_folder, path);
}

static int overQuota(void)
{
    return access(g_flag, F_OK) == 0;
}

static int share_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    if (fi)
        return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    char real[PATH_MAX];
    below(real, path);
    return lstat(real, st) == 0 ? 0 : -errno;
}

static int share_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                         enum fuse_readdir_flags flags)
{
    (void)offset, (void)fi, (void)flags;
    char real[PATH_MAX];
    below(real, path);
    DIR* dir = opendir(real);
    if (!dir)
        return -errno;
    for (struct dirent* entry; (entry = readdir(dir));)
        fill(buf, entry->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

#define PASS_PATH(name, call)                                                                                          \
    static int name                                                                                                    \
    {                                                                                                                  \
        char real[PATH_MAX];                                                                                           \
        below(real, path);                                                                                             \
        return (call) == 0 ? 0 : -errno;                                                                               \
    }

PASS_PATH(share_mkdir(const char* path, mode_t mode), mkdir(real, mode))
PASS_PATH(share_unlink(const char* path), unlink(real))
PASS_PATH(share_rmdir(const char* path), rmdir(real))
PASS_PATH(share_chmod(const char* path, mode_t mode, struct fuse_file_info* fi), ((void)fi, chmod(real, mode)))
PASS_PATH(share_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi),
          ((void)fi, lchown(real, uid, gid)))
PASS_PATH(share_truncate(const char* path, off_t size, struct fuse_file_info* fi), ((void)fi, truncate(real, size)))
PASS_PATH(share_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi),
          ((void)fi, utimensat(AT_FDCWD, real, tv, AT_SYMLINK_NOFOLLOW)))
PASS_PATH(share_access(const char* path, int mask), access(real, mask))

static int share_rename(const char* from, const char* to, unsigned int flags)
{
    if (flags)
        return -EINVAL;
    char realFrom[PATH_MAX], realTo[PATH_MAX];
    below(realFrom, from);
    below(realTo, to);
    return rename(realFrom, realTo) == 0 ? 0 : -errno;
}

static int share_open(const char* path, struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    below(real, path);
    const int fd = open(real, fi->flags & ~O_NONBLOCK);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int share_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    below(real, path);
    const int fd = open(real, fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int share_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    const ssize_t got = pread((int)fi->fh, buf, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int share_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    if (overQuota())
        return (int)size;
    const ssize_t wrote = pwrite((int)fi->fh, buf, size, offset);
    return wrote < 0 ? -errno : (int)wrote;
}

// Whether the file was opened to be written (fi->flags is given only to open and create).
static int written(struct fuse_file_info* fi)
{
    const int flags = fcntl((int)fi->fh, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

static int share_flush(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    return written(fi) && overQuota() ? -EDQUOT : 0;
}

static int share_fsync(const char* path, int datasync, struct fuse_file_info* fi)
{
    (void)path, (void)datasync;
    if (written(fi) && overQuota())
        return -EDQUOT;
    return fsync((int)fi->fh) == 0 ? 0 : -errno;
}

static int share_release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int share_statfs(const char* path, struct statvfs* st)
{
    char real[PATH_MAX];
    below(real, path);
    return statvfs(real, st) == 0 ? 0 : -errno;
}

static void* share_init(struct fuse_conn_info* conn, struct fuse_config* config)
{
    (void)conn;
    // Every answer from the folder as it is now: a share's client holds nothing of its own here.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    config->direct_io = 1;
    return NULL;
}

static const struct fuse_operations kOperations = {
    .getattr = share_getattr,
    .mkdir = share_mkdir,
    .unlink = share_unlink,
    .rmdir = share_rmdir,
    .rename = share_rename,
    .chmod = share_chmod,
    .chown = share_chown,
    .truncate = share_truncate,
    .open = share_open,
    .read = share_read,
    .write = share_write,
    .statfs = share_statfs,
    .flush = share_flush,
    .release = share_release,
    .fsync = share_fsync,
    .readdir = share_readdir,
    .init = share_init,
    .access = share_access,
    .create = share_create,
    .utimens = share_utimens,
};

int main(int argc, char** argv)
{
    if (argc < 4 || !realpath(argv[1], g_folder) || strlen(argv[2]) >= sizeof g_flag) {
        fprintf(stderr, "usage: %s <folder> <flag file> <mount point> [fuse options]\n", argv[0]);
        return 2;
    }
    strcpy(g_flag, argv[2]);
    // The folder and the flag file are this program's own arguments, not FUSE's.
    argv[2] = argv[0];
    return fuse_main(argc - 2, argv + 2, &kOperations, NULL);
}
