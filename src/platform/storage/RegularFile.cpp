#include "platform/storage/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace storage {

// What a rewrite in place changes: the size and the times of the last change. The inode stays.
bool sameFileVersion(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool timesShowRewritesFrom(const struct stat& status, const struct timespec& tick)
{
    const struct timespec& changed = status.st_ctim;
    if (changed.tv_nsec == 0 && status.st_mtim.tv_nsec == 0)
        return changed.tv_sec + 2 <= tick.tv_sec;
    return changed.tv_sec < tick.tv_sec || (changed.tv_sec == tick.tv_sec && changed.tv_nsec < tick.tv_nsec);
}

namespace {

// What a file system entry of this mode is, with its article.
QString entryKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISREG(mode))
        return QStringLiteral("a file");
    return QStringLiteral("no regular file");
}

QString kindOf(mode_t mode)
{
    return QStringLiteral("it is %1, not a file").arg(entryKind(mode));
}

const QString& loopOfLinks()
{
    static const QString text = QStringLiteral("a loop of symbolic links that leads back to itself");
    return text;
}

} // namespace

QString whyNotAFile(unsigned mode)
{
    return kindOf(mode_t(mode));
}

namespace {

std::atomic<const FileCalls*> g_calls{nullptr};

// Whether the file reads again as `first`, to its end and no further. In pieces, into one buffer
// for every read the thread confirms: a photo is not held twice, and fresh memory for each read
// was most of its cost.
bool readsAgainAs(int fd, const QByteArray& first)
{
    constexpr qint64 kPiece = 256 * 1024;
    thread_local const std::unique_ptr<char[]> piece(new char[std::size_t(kPiece) + 1]);
    const qint64 size = first.size();
    for (qint64 at = 0;; at += kPiece) {
        // One byte past the end, as the first read asked: a file that grew shows it.
        const qint64 want = std::min(kPiece, size - at) + (at + kPiece >= size ? 1 : 0);
        const qint64 got = readAllAt(fd, piece.get(), want, at);
        if (got < 0)
            return false;
        if (at + kPiece >= size)
            return got == size - at && std::memcmp(piece.get(), first.constData() + at, std::size_t(got)) == 0;
        if (got != want || std::memcmp(piece.get(), first.constData() + at, std::size_t(got)) != 0)
            return false;
    }
}

} // namespace

bool timesShowRewrites(long fileSystemType)
{
    switch (std::uint32_t(fileSystemType)) {
    case 0x4d44u:     // MSDOS_SUPER_MAGIC: FAT, vfat
    case 0x2011BAB0u: // EXFAT_SUPER_MAGIC
    case 0x65735546u: // FUSE_SUPER_MAGIC
    case 0x517Bu:     // SMB_SUPER_MAGIC
    case 0xFF534D42u: // CIFS_MAGIC_NUMBER
    case 0xFE534D42u: // SMB2_MAGIC_NUMBER
        return false;
    default:
        // A file system that cannot be told is taken as the least it could be.
        return fileSystemType != -1;
    }
}

namespace {

// A mount table's field with its octal escapes ("\040" for a space) undone.
QByteArray unescapedMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        bool ok = false;
        const int code = field[i] == '\\' && i + 3 < field.size() ? field.mid(i + 1, 3).toInt(&ok, 8) : 0;
        if (ok) {
            out.append(char(code));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return out;
}

bool typeMayStopAnswering(const QByteArray& type)
{
    static const QByteArray kShares[] = {"nfs", "nfs4",      "cifs",   "smb3", "smbfs", "9p",   "ceph",
                                         "afs", "glusterfs", "lustre", "gpfs", "davfs", "ncpfs"};
    if (std::find(std::begin(kShares), std::end(kShares), type) != std::end(kShares))
        return true;
    // A FUSE file system answers through a program of its own, which may answer from anywhere;
    // fuseblk is a local disk's driver (ntfs-3g, exfat-fuse).
    return type == "fuse" || type.startsWith("fuse.");
}

struct Mount {
    QByteArray point;
    QByteArray type;
};

std::vector<Mount> mountsOf(const QByteArray& mountTable)
{
    std::vector<Mount> mounts;
    for (const QByteArray& line : mountTable.split('\n')) {
        // ID, parent, device, root, mount point, options, optional fields, "-", type, source, ...
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 5 || dash + 1 >= fields.size())
            continue;
        mounts.push_back({unescapedMountField(fields[4]), fields[dash + 1]});
    }
    return mounts;
}

// The type of the file system holding `file` (clean, absolute), empty when none is known.
QByteArray typeHolding(const std::vector<Mount>& mounts, const QByteArray& file)
{
    QByteArray point, type;
    for (const Mount& mount : mounts) {
        const QByteArray& at = mount.point;
        const bool inside = file == at || at == "/" || (file.startsWith(at) && file.at(at.size()) == '/');
        // The longest mount point holding the file; of equal ones, the last mounted, on top.
        if (inside && at.size() >= point.size()) {
            point = at;
            type = mount.type;
        }
    }
    return type;
}

// The target of the link at `path`; 0, or errno (EINVAL: it is no link).
int readLinkAt(const QByteArray& path, QByteArray* target)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::readlink(path.constData(), buffer.data(), std::size_t(buffer.size()));
        if (got < 0)
            return errno;
        if (got < buffer.size()) {
            *target = buffer.left(got);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

namespace {

// Walks the path as the system does; true at the first name on a share. `reached`, when given,
// is the path with the links on local disks followed, and beyond a name on a share the rest as
// written.
bool walkToShare(const QByteArray& mountTable, const QString& path, QByteArray* reached)
{
    const std::vector<Mount> mounts = mountsOf(mountTable);
    // Every folder the system walks through on its way to the file is asked on a share: the look
    // of a name in it, its attributes and the check that it may be searched. So a local disk
    // mounted inside a share's folder is reached through the share, and a link on the way
    // (~/Jobs to a folder on the server) leads to its target's file system. Only names on local
    // disks are read; the first on a share answers.
    // A relative path starts where the system starts it, in the current folder (whose name the
    // kernel answers without asking its file system); an empty one names that folder itself.
    QList<QByteArray> rest = QFile::encodeName(path).split('/');
    if (!QDir::isAbsolutePath(path))
        rest = QFile::encodeName(QDir::currentPath()).split('/') + rest;
    const auto restFrom = [&](const QByteArray& at) {
        QByteArray whole = at;
        for (const QByteArray& name : rest)
            if (!name.isEmpty() && name != ".")
                whole += '/' + name;
        return whole.isEmpty() ? QByteArray("/") : whole;
    };
    if (typeMayStopAnswering(typeHolding(mounts, "/"))) {
        if (reached)
            *reached = restFrom({});
        return true;
    }
    QByteArray at; // empty: the root
    bool following = true;
    int links = 0;
    while (!rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            at.truncate(std::max<qsizetype>(at.lastIndexOf('/'), 0));
            continue;
        }
        const QByteArray next = at + '/' + name;
        if (typeMayStopAnswering(typeHolding(mounts, next))) {
            if (reached)
                *reached = restFrom(next);
            return true;
        }
        if (following) {
            QByteArray target;
            const int error = readLinkAt(next, &target);
            // As many links as the system follows in one path; a loop is then told by its names.
            if (error == 0 && ++links <= 40) {
                rest = target.split('/') + rest;
                if (target.startsWith('/'))
                    at.clear();
                continue;
            }
            following = error == EINVAL;
        }
        at = next;
    }
    if (reached)
        *reached = at.isEmpty() ? QByteArray("/") : at;
    return false;
}

} // namespace

bool mayStopAnswering(const QByteArray& mountTable, const QString& path)
{
    return walkToShare(mountTable, path, nullptr);
}

QString reachedPath(const QByteArray& mountTable, const QString& path)
{
    QByteArray reached;
    walkToShare(mountTable, path, &reached);
    return QFile::decodeName(reached);
}

bool anyMayStopAnswering(const QByteArray& mountTable)
{
    const std::vector<Mount> mounts = mountsOf(mountTable);
    return std::any_of(mounts.begin(), mounts.end(), [](const Mount& mount) { return typeMayStopAnswering(mount.type); });
}

QStringList mountPointsChanged(const QByteArray& before, const QByteArray& after)
{
    // A mount's line holds its number, device, options and source: the same line in both is the
    // same mount, whatever came and went around it.
    const auto linesOf = [](const QByteArray& table) {
        const QList<QByteArray> lines = table.split('\n');
        return std::set<QByteArray>(lines.begin(), lines.end());
    };
    const std::set<QByteArray> was = linesOf(before);
    const std::set<QByteArray> is = linesOf(after);
    std::vector<QByteArray> differing;
    std::set_symmetric_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(differing));
    std::set<QString> points;
    for (const QByteArray& line : differing)
        for (const Mount& mount : mountsOf(line))
            points.insert(QFile::decodeName(mount.point));
    return QStringList(points.begin(), points.end());
}

bool mayStopAnswering(const QString& path)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    return mayStopAnswering(table.readAll(), path);
}

const FileCalls* setFileCalls(const FileCalls* calls) { return g_calls.exchange(calls, std::memory_order_acq_rel); }

ssize_t readFileAt(int fd, void* into, std::size_t count, off_t at)
{
    const FileCalls* calls = g_calls.load(std::memory_order_acquire);
    return calls && calls->pread ? calls->pread(fd, into, count, at) : ::pread(fd, into, count, at);
}

qint64 readAllAt(int fd, char* into, qint64 count, qint64 at)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = readFileAt(fd, into + done, std::size_t(count - done), off_t(at + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int fileStatus(int fd, struct stat* status)
{
    const FileCalls* calls = g_calls.load(std::memory_order_acquire);
    return calls && calls->fstat ? calls->fstat(fd, status) : ::fstat(fd, status);
}

long fileSystemTypeOf(int fd)
{
    const FileCalls* calls = g_calls.load(std::memory_order_acquire);
    if (calls && calls->fileSystemType)
        return calls->fileSystemType(fd);
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0)
        return -1;
    return long(system.f_type);
}

bool pageCacheIsTheFile(long fileSystemType)
{
    switch (std::uint32_t(fileSystemType)) {
    case 0xEF53u:     // ext2, ext3, ext4
    case 0x58465342u: // XFS
    case 0x9123683Eu: // Btrfs
    case 0xF2F52010u: // F2FS
    case 0xCA451A4Eu: // bcachefs
    case 0x2FC12FC1u: // ZFS
    case 0x01021994u: // tmpfs
    case 0x858458F6u: // ramfs
    case 0x794C7630u: // overlayfs
    case 0x4d44u:     // FAT
    case 0x2011BAB0u: // exFAT
        return true;
    default:
        return false;
    }
}

bool dropShareCache(int fd, long fileSystemType)
{
    return pageCacheIsTheFile(fileSystemType) || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

bool dropShareCache(int fd)
{
    return dropShareCache(fd, fileSystemTypeOf(fd));
}

RegularFile openRegularFile(const QString& path, int flags)
{
    RegularFile result;
    if (path.isEmpty()) {
        result.error = ENOENT;
        result.why = QString::fromLocal8Bit(std::strerror(ENOENT));
        return result;
    }
    // Without O_NONBLOCK the open of a named pipe waits for a writer.
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.error = errno;
        // A socket cannot be opened at all: "No such device or address" would hide what it is.
        if (struct stat st {}; result.error == ENXIO && ::stat(QFile::encodeName(path).constData(), &st) == 0
                               && S_ISSOCK(st.st_mode)) {
            result.error = EINVAL;
            result.why = whyNotAFile(st.st_mode);
            return result;
        }
        // Opened for writing, a folder answers EISDIR before fstat can say what it is.
        result.why = result.error == EISDIR  ? kindOf(S_IFDIR)
                     : result.error == ELOOP ? QStringLiteral("it is ") + loopOfLinks()
                                             : QString::fromLocal8Bit(std::strerror(result.error));
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        result.error = S_ISREG(st.st_mode) ? error : EINVAL;
        result.why = S_ISREG(st.st_mode) ? QString::fromLocal8Bit(std::strerror(error)) : whyNotAFile(st.st_mode);
        ::close(fd);
        return result;
    }
    // A regular file never blocks; reads and locks then behave as callers expect.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    result.fd = fd;
    if (const FileCalls* calls = g_calls.load(std::memory_order_acquire); calls && calls->opened)
        calls->opened(path, fd);
    return result;
}

bool openRegularFile(QFile& file, const QString& path, QString* why)
{
    const RegularFile opened = openRegularFile(path, O_RDONLY);
    if (!opened.isOpen()) {
        if (why)
            *why = opened.why;
        return false;
    }
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (why)
            *why = file.errorString();
        ::close(opened.fd);
        return false;
    }
    return true;
}

bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* why)
{
    const auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    const RegularFile opened = openRegularFile(path, O_RDONLY);
    if (!opened.isOpen())
        return fail(opened.why);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened.fd};

    // Another program writing the file over (a copy onto it, a re-export) changes its size or its
    // times while it is read: such a read is thrown away and the file read again. Where the times
    // cannot show it, a read that a second one does not give again byte for byte is thrown away.
    const bool timesShow = timesShowRewrites(fileSystemTypeOf(opened.fd));
    constexpr int kReads = 4;
    for (int attempt = 0; attempt < kReads; ++attempt) {
        struct timespec tick {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
        struct stat before {};
        if (fileStatus(opened.fd, &before) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        const bool confirm = !timesShow || !timesShowRewritesFrom(before, tick);
        if (before.st_size > maxBytes)
            return fail(QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
        // One byte more than the size: a file that grew shows it here.
        QByteArray read(qsizetype(before.st_size) + 1, Qt::Uninitialized);
        const qint64 got = readAllAt(opened.fd, read.data(), read.size(), 0);
        if (got < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        struct stat after {};
        if (fileStatus(opened.fd, &after) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (got != before.st_size || !sameFileVersion(before, after))
            continue;
        read.truncate(qsizetype(got));
        if (confirm) {
            // From the file: a share's page cache answered with the first read's bytes, mixed or
            // stale alike.
            struct stat again {};
            if (!dropShareCache(opened.fd) || !readsAgainAs(opened.fd, read) || fileStatus(opened.fd, &again) != 0
                || !sameFileVersion(before, again))
                continue;
        }
        *bytes = std::move(read);
        return true;
    }
    return fail(QStringLiteral("it changed each time it was read"));
}

QString whyNotARegularFile(const QString& path)
{
    if (path.isEmpty())
        return {};
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ELOOP ? QStringLiteral("it is ") + loopOfLinks() : QString();
    return S_ISREG(st.st_mode) ? QString() : kindOf(st.st_mode);
}

QString whyNoFolderAt(const QString& path)
{
    QString at = QDir::cleanPath(QDir(path).absolutePath());
    while (!at.isEmpty()) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return {};
            return QStringLiteral("\"%1\" is %2, not a folder").arg(QDir::toNativeSeparators(at), entryKind(st.st_mode));
        }
        if (errno == ELOOP)
            return QStringLiteral("\"%1\" is %2").arg(QDir::toNativeSeparators(at), loopOfLinks());
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    return {};
}

} // namespace storage
