// Opening a file named by settings, a job, a template or a dialog: only a regular file is taken.
// A named pipe would block the open (or the first read) until something writes into it, a device
// reads without end and a folder reads nothing, so each is refused with its reason before a byte
// is read; the open itself never waits.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

class QFile;

namespace storage {

// An open file descriptor of a regular file, or why there is none (a sentence part that follows
// the file's name, e.g. "it is a named pipe", or the system's reason).
struct RegularFile {
    int fd = -1;
    int error = 0;  // errno of a failed open; EINVAL for a path that is not a regular file
    QString why;

    bool isOpen() const { return fd >= 0; }
};

// Opens path with `flags` (O_RDONLY or O_RDWR; O_CLOEXEC is added) without blocking, and keeps
// the descriptor only when it is a regular file (a symbolic link is followed to what it names).
// The caller owns the descriptor.
RegularFile openRegularFile(const QString& path, int flags);

// Why a path whose mode (st_mode) is not a regular file's is refused: "it is a named pipe, not a
// file" and the like.
QString whyNotAFile(unsigned mode);

// The same into a QFile for reading (the QFile closes the descriptor); false with why.
bool openRegularFile(QFile& file, const QString& path, QString* why);

// The whole of a regular file, at most maxBytes; false with why (too large, or not a regular
// file). A file that changes while it is read (rewritten in place by another program) is read
// again, and refused when it keeps changing: the bytes are the file as it was at one moment,
// never the head of one version and the tail of another. Where the file system's times cannot
// show a rewrite (see timesShowRewrites), each read is confirmed by a second one from the file
// (past a share's page cache, see dropShareCache) that must give the same bytes.
bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* why);

// Whether a file system of this type (statfs's f_type; -1: unknown) keeps a file's size and times
// so that a rewrite in place always changes them. FAT keeps the modification time to two seconds
// and no change time, exFAT to ten milliseconds (camera cards, USB disks); a FUSE file system
// (exfat-fuse, ntfs-3g, a phone) and a Windows share answer times from a cache of their own.
bool timesShowRewrites(long fileSystemType);

// Whether the file at `path` lies on a file system that may stop answering while it is mounted:
// a share over the network (NFS, SMB, 9P, Ceph and the like) or a FUSE one (sshfs, a cloud
// drive), not a local disk (ext4, tmpfs, FAT, a disk's own FUSE driver). Told from the mount
// table: nothing is asked of a share, so one that does not answer is told without a wait. Every
// folder on the way counts, as the system walks through each (a local disk mounted inside a
// share's folder is reached through the share), and a link on the way (in any folder of the path,
// or the file itself) counts as the file system it leads to; links are read only where they lie
// on a local disk. A relative path is walked from the current folder, as the system walks it (an
// empty one is that folder). Every caller that may hold the window on a file asks this, about the
// path it touches. `mountTable` is /proc/self/mountinfo's text; the second form reads it.
bool mayStopAnswering(const QByteArray& mountTable, const QString& path);
bool mayStopAnswering(const QString& path);
// The path as the system reaches it (absolute, its links on local disks followed, "." and ".."
// taken), asking nothing of a share: from the first name on a share on, the rest as written. Two
// spellings of one folder through a link (~/Server and the share's mount point) come out alike.
QString reachedPath(const QByteArray& mountTable, const QString& path);
// Whether any file system of the mount table may stop answering: without one, no path can.
bool anyMayStopAnswering(const QByteArray& mountTable);
// The mount points at which two readings of the mount table differ: a mount made, taken away,
// moved or changed between them. Each point is told once, its escapes undone.
QStringList mountPointsChanged(const QByteArray& before, const QByteArray& after);

// The system calls of the functions above, for a test or a benchmark that plays a file system (one
// whose times are too coarse to show a rewrite, a rewrite at a chosen point of a read or after a
// chosen open). Empty members are the system's own calls.
struct FileCalls {
    std::function<ssize_t(int fd, void* into, std::size_t count, off_t at)> pread;
    std::function<int(int fd, struct stat* status)> fstat;
    // statfs's f_type of the file's file system, -1 when it cannot be told.
    std::function<long(int fd)> fileSystemType;
    // Told of each regular file opened, before anything is read from it.
    std::function<void(const QString& path, int fd)> opened;
};
// Puts `calls` in place for every thread (nullptr: the system's own) and answers those that were;
// the caller keeps them alive while they are in place, and changes them while no file is read.
const FileCalls* setFileCalls(const FileCalls* calls);

// pread, fstat and statfs's f_type through the calls in place, for another reader that watches a
// file for a rewrite as the whole-file read does (the job's open). fileSystemTypeOf: -1 when
// unknown.
ssize_t readFileAt(int fd, void* into, std::size_t count, off_t at);
// Up to `count` bytes from `at` on, through readFileAt, until the end of the file; the count read,
// or -1 with errno.
qint64 readAllAt(int fd, char* into, qint64 count, qint64 at);
int fileStatus(int fd, struct stat* status);
long fileSystemTypeOf(int fd);
// Whether the kernel's page cache of a file on this file system (statfs's f_type) is the file
// itself, as on a local disk. A share's (FUSE, NFS, SMB, 9P) is the client's copy of what it read,
// which answers a second read with what the first got while another station writes the file.
bool pageCacheIsTheFile(long fileSystemType);
// Drops what a share's client (FUSE, NFS, SMB, 9P) keeps of the open file in the page cache, so
// that the next read reaches the file as it is now, not the copy of what an earlier read got;
// nothing to drop on a local disk, whose page cache is the file. False when it could not.
bool dropShareCache(int fd);
// The same for a file whose file system's type (fileSystemTypeOf) the caller has asked already.
bool dropShareCache(int fd, long fileSystemType);
// Whether two statuses of one open file show the same version: a rewrite in place changes its
// size or its times of last change (where timesShowRewrites holds), never its inode.
bool sameFileVersion(const struct stat& a, const struct stat& b);
// Whether the times of a file whose status reads as `status` would show a rewrite made at `tick`
// (CLOCK_REALTIME_COARSE, the clock changes are stamped with) or later. Times kept in whole seconds
// (ext2/3/4 with 128-byte inodes, HFS+) or coarser stamp a rewrite within the unit of the last
// change as that change: only a change at least two seconds before the tick vouches there.
bool timesShowRewritesFrom(const struct stat& status, const struct timespec& tick);

// Why path names no regular file, as a sentence part that follows its name ("it is a named
// pipe, not a file", "it is a loop of symbolic links that leads back to itself"); empty for a
// regular file, and for a path that is missing or cannot be looked at, which the system's own
// reason says.
QString whyNotARegularFile(const QString& path);

// Why no folder can be made at path: the first of it and its parents that is there and is no
// folder, or is a loop of symbolic links, named with what it is ("\"/srv/pdf\" is a named pipe,
// not a folder"); empty when there is none.
QString whyNoFolderAt(const QString& path);

} // namespace storage
