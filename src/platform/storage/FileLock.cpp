#include "platform/storage/FileLock.h"

#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"
#include "platform/storage/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

FileIdentity identityOf(const struct stat& st)
{
    FileIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.exists = true;
    return identity;
}

bool syncFolderOf(const QString& path)
{
    const int fd = ::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A rename that never replaces: where the file system cannot refuse atomically, a link that
// fails on an existing name stands in; only where neither works is there a plain rename after a look.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
        return errno;
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

FileIdentity FileIdentity::of(const QString& path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0)
        return {};
    return identityOf(st);
}

HRESULT FileLock::lock(const QString& path, std::uint32_t mode)
{
    release();
    m_path = path;
    // The path may be given another file between the open and the lock: the locks count only
    // on the file it names once they are held.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const RegularFile opened = openRegularFile(path, stgmCanWrite(mode) ? O_RDWR : O_RDONLY);
        if (!opened.isOpen()) {
            if (opened.error == ENOENT)
                return S_OK;
            return opened.error == EINVAL ? STG_E_ACCESSDENIED : detail::errorFromErrno(opened.error, false);
        }
        const int fd = opened.fd;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return STG_E_ACCESSDENIED;
        }
        const HRESULT hr = detail::takeShareLocks(fd, mode);
        if (FAILED(hr)) {
            ::close(fd);
            return hr;
        }
        if (FileIdentity::of(path) == identityOf(st)) {
            m_fd = fd;
            m_identity = identityOf(st);
            return S_OK;
        }
        ::close(fd);
    }
    return STG_E_LOCKVIOLATION;
}

void FileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the description drops its locks
    m_fd = -1;
    m_identity = {};
}

HRESULT replaceFile(const QString& from, const QString& to, const FileIdentity& expected)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    int error = 0;
    if (expected.exists) {
        if (!(FileIdentity::of(to) == expected))
            return STG_E_ACCESSDENIED;
        error = ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
    } else {
        error = renameNoReplace(source, target);
    }
    if (error == EXDEV)
        return STG_E_NOTSAMEDEVICE_RENAME;
    if (error == EEXIST || error == ENOTEMPTY)
        return STG_E_FILEALREADYEXISTS;
    if (error != 0)
        return detail::errorFromErrno(error, true);
    syncFolderOf(to); // the new name lasts through a power cut
    return S_OK;
}

namespace {

// The process's file-creation mask, read without changing it (umask(2) can only set it).
mode_t creationMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// The longest file name the folders we write into take, in bytes (ext4, XFS, btrfs, tmpfs).
constexpr qsizetype kLongestName = 255;

// The prefix of the files made beside path: "~", its name and a point; six letters or digits
// follow. A name too long for that is cut (at a character's start) so that the made file's name
// still fits where the name itself does.
QString besidePrefix(const QString& path)
{
    const QFileInfo info(path);
    QString name = info.fileName();
    while (!name.isEmpty() && native(name).size() + 8 > kLongestName) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    return info.absolutePath() + QStringLiteral("/~") + name + QLatin1Char('.');
}

// The permissions of a file made to take path's place: path's own, else those of a new file.
mode_t modeFor(const QString& path)
{
    struct stat existing {};
    return ::stat(native(path).constData(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~creationMask());
}

// Makes the file beside path; its open descriptor (read and write), or -1 with errno set.
int makeBeside(const QString& path, QString* created)
{
    const mode_t mode = modeFor(path);
    QByteArray pattern = native(besidePrefix(path) + QStringLiteral("XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::fchmod(fd, mode); // mkostemp makes the file for its owner alone
    *created = QFile::decodeName(pattern);
    return fd;
}

// One byte past the share locks' (ByteStores.cpp: from 2^62, five bytes): its maker holds it
// alone while a file made beside a target is in the making; a remover holds it shared.
constexpr off_t kMakingByte = (off_t(1) << 62) + 16;

bool lockMakingByte(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMakingByte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The record that tells a file made beside a target as this program's own: a hidden file in the
// same folder, named after a digest of the made file's name (so that it fits wherever the made
// file does), holding a first line of its own, the made file's name, and its device, inode and
// birth time. A record is trusted only when it and the file it names are the running user's and
// the file is still the one born then: a file of the user's that is only named alike, a later
// file that got a removed leftover's inode, or a record another user wrote are left alone.
constexpr char kMakingRecordLine[] = "Brackmoor: a file in the making, removed once taken or left";
constexpr char kRecordStart[] = ".~bm-";
constexpr char kRecordEnd[] = ".making";

QString makingRecordOf(const QString& made)
{
    const QFileInfo info(made);
    const QByteArray digest = QCryptographicHash::hash(info.fileName().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return info.absolutePath() + QLatin1Char('/') + QLatin1String(kRecordStart) + QLatin1String(digest)
        + QLatin1String(kRecordEnd);
}

// The birth of the file at fd or path (seconds and nanoseconds), or nothing where the file
// system keeps none.
std::optional<std::pair<std::int64_t, std::uint32_t>> birthOf(int dirfd, const QByteArray& path, int flags)
{
    struct statx sx {};
    if (::statx(dirfd, path.constData(), flags | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) != 0
        || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return std::make_pair(std::int64_t(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec);
}

// Where the file system keeps no birth, the record says so, and is never trusted: its leftover
// stays rather than risk a later file that got the same inode.
QByteArray makingRecordText(const QString& made, const struct stat& st,
                            const std::optional<std::pair<std::int64_t, std::uint32_t>>& birth)
{
    const QByteArray born = birth ? QByteArray::number(qint64(birth->first)) + ' ' + QByteArray::number(birth->second)
                                  : QByteArray("- -");
    return QByteArray(kMakingRecordLine) + '\n' + QFileInfo(made).fileName().toUtf8() + '\n'
        + QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' + born + '\n';
}

// Writes the record whole or not at all: made unnamed and linked into place once written, so a
// maker killed meanwhile leaves no empty record behind.
bool writeMakingRecord(const QString& made, int madeFd)
{
    struct stat st {};
    if (::fstat(madeFd, &st) != 0)
        return false;
    const QByteArray text = makingRecordText(made, st, birthOf(madeFd, QByteArray(), AT_EMPTY_PATH));
    const QByteArray name = native(makingRecordOf(made));
    const QByteArray folder = native(QFileInfo(made).absolutePath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool unnamed = fd >= 0;
    if (!unnamed)
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = ::write(fd, text.constData(), std::size_t(text.size())) == ssize_t(text.size());
    if (written && unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        written = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
    }
    const int error = errno;
    ::close(fd);
    if (!written && !unnamed)
        ::unlink(name.constData());
    errno = error;
    return written;
}

struct MakingRecord {
    QString made; // the made file's path
    QByteArray identity; // its device, inode and birth, as written
};

// The record at path when it is one of ours: a plain file of the running user's, its first line
// ours.
std::optional<MakingRecord> readRecordAt(const QString& record)
{
    const int fd = ::open(native(record).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    char buffer[1024];
    const ssize_t got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        ? ::read(fd, buffer, sizeof buffer)
        : -1;
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    const QList<QByteArray> lines = QByteArray(buffer, qsizetype(got)).split('\n');
    if (lines.size() != 4 || lines[0] != kMakingRecordLine || !lines[3].isEmpty())
        return std::nullopt;
    const QString name = QString::fromUtf8(lines[1]);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return MakingRecord{QFileInfo(record).absolutePath() + QLatin1Char('/') + name, lines[2]};
}

enum class RecordTruth {
    True,    // its file is there, still the one its maker made
    Stale,   // its file is gone, or another file has its name now
    Unknown, // the file system keeps no births: the file cannot be told from a later one
};

// Whether the record's file is there and is still the one its maker made: the running user's,
// a plain file, the same device, inode and birth.
RecordTruth truthOf(const MakingRecord& record)
{
    if (record.identity.endsWith("- -"))
        return RecordTruth::Unknown;
    struct stat st {};
    const QByteArray path = native(record.made);
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return RecordTruth::Stale;
    const auto birth = birthOf(AT_FDCWD, path, 0);
    if (!birth)
        return RecordTruth::Unknown;
    return makingRecordText(record.made, st, birth).split('\n').value(2) == record.identity ? RecordTruth::True
                                                                                          : RecordTruth::Stale;
}

void removeMakingRecord(const QString& made)
{
    const QString record = makingRecordOf(made);
    const auto read = readRecordAt(record);
    if (read && read->made == made)
        ::unlink(native(record).constData());
}

} // namespace

HRESULT createFileBeside(const QString& path, QString* created)
{
    const int fd = makeBeside(path, created);
    if (fd < 0)
        return detail::errorFromErrno(errno, true);
    ::close(fd);
    return S_OK;
}

namespace {

detail::MakingStepCheck& makingStepCheck()
{
    static detail::MakingStepCheck check;
    return check;
}

void reachStep(detail::MakingStep step)
{
    if (makingStepCheck())
        makingStepCheck()(step);
}

// A name beside path that nothing has now: besidePrefix and six letters or digits.
QString freeNameBeside(const QString& path)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QString prefix = besidePrefix(path);
    for (;;) {
        QString name = prefix;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
        struct stat st {};
        if (::lstat(native(name).constData(), &st) != 0 && errno == ENOENT)
            return name;
    }
}

} // namespace

void detail::setMakingStepCheck(MakingStepCheck check)
{
    makingStepCheck() = std::move(check);
}

HRESULT FileBeside::create(const QString& target)
{
    release();
    // Where the folder's file system makes unnamed files, the file is made without a name, its
    // record written, and only then given its name: a maker killed at any moment leaves either
    // nothing, or a named file with its record, which the next clean-up of the folder removes.
    // Made with its name first, a kill before its record left an empty file nobody could claim.
    const QByteArray folder = native(QFileInfo(target).absolutePath());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
                break; // no unnamed files here: made named below
            return detail::errorFromErrno(errno, true);
        }
        ::fchmod(fd, modeFor(target));
        reachStep(detail::MakingStep::Unnamed);
        const QString made = freeNameBeside(target);
        // Nobody else can reach a file without a name: the lock is the maker's at once.
        if (!lockMakingByte(fd, F_WRLCK) || !writeMakingRecord(made, fd)) {
            const int error = errno;
            ::close(fd);
            if (error == EEXIST)
                continue; // the record of a leftover that once had this name: another name
            return detail::errorFromErrno(error, true);
        }
        reachStep(detail::MakingStep::Recorded);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, native(made).constData(), AT_SYMLINK_FOLLOW) != 0) {
            const int error = errno;
            removeMakingRecord(made);
            ::close(fd);
            if (error == EEXIST)
                continue; // the name was taken meanwhile
            return detail::errorFromErrno(error, true);
        }
        // A clean-up that ran between the record and the name found the record without its file
        // and removed it: written again, the named file is never without one.
        if (!readRecordAt(makingRecordOf(made)))
            writeMakingRecord(made, fd);
        reachStep(detail::MakingStep::Named);
        m_fd = fd;
        m_path = made;
        return S_OK;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        QString made;
        const int fd = makeBeside(target, &made);
        if (fd < 0)
            return detail::errorFromErrno(errno, true);
        reachStep(detail::MakingStep::Named);
        if (lockMakingByte(fd, F_WRLCK)) {
            if (!writeMakingRecord(made, fd)) {
                const int error = errno;
                ::unlink(native(made).constData());
                ::close(fd);
                if (error == EEXIST)
                    continue; // the record of a leftover that once had this name: another name
                return detail::errorFromErrno(error, true);
            }
            reachStep(detail::MakingStep::Recorded);
            m_fd = fd;
            m_path = made;
            return S_OK;
        }
        // A remover took it for a leftover between its making and the lock: it is the
        // remover's to remove.
        ::close(fd);
    }
    return STG_E_LOCKVIOLATION;
}

void FileBeside::remove()
{
    if (m_fd >= 0) {
        struct stat st {};
        if (::fstat(m_fd, &st) == 0 && FileIdentity::of(m_path) == identityOf(st))
            ::unlink(native(m_path).constData());
    }
    release();
}

void FileBeside::release()
{
    // Taken or removed, the file is no longer in the making; its record goes while the making
    // lock is still held, so that no remover finds the record without its file's lock.
    if (m_fd >= 0) {
        removeMakingRecord(m_path);
        ::close(m_fd);
    }
    m_fd = -1;
    m_path.clear();
}

bool removeUnheldFile(const QString& path)
{
    const QByteArray name = native(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st {};
    // Shared on the making byte, a maker that comes after cannot take the file back; then the
    // share locks of a reader that excludes everyone, which fail while an opener has it open.
    const bool removable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockMakingByte(fd, F_RDLCK)
        && SUCCEEDED(detail::takeShareLocks(fd, STGM_SHARE_EXCLUSIVE | STGM_READ))
        && FileIdentity::of(path) == identityOf(st);
    const bool removed = removable && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

void removeLeftoversBeside(const QString& target)
{
    removeLeftoversIn(QFileInfo(target).absolutePath());
}

void removeLeftoversIn(const QString& folder)
{
    // Every open of a job asks: the folder's names are read as they lie, without a look at each
    // file (a folder of a studio's jobs and pictures holds hundreds).
    const QDir dir(folder);
    QStringList records;
    if (DIR* listing = ::opendir(native(folder).constData())) {
        const std::size_t start = sizeof kRecordStart - 1;
        const std::size_t end = sizeof kRecordEnd - 1;
        while (const dirent* entry = ::readdir(listing)) {
            const std::size_t length = std::strlen(entry->d_name);
            if (length >= start + end && std::memcmp(entry->d_name, kRecordStart, start) == 0
                && std::memcmp(entry->d_name + length - end, kRecordEnd, end) == 0
                && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN))
                records << QFile::decodeName(entry->d_name);
        }
        ::closedir(listing);
    }
    for (const QString& name : records) {
        const QString recordPath = dir.filePath(name);
        const auto record = readRecordAt(recordPath);
        // Only a record of ours, under the name its file gives it.
        if (!record || makingRecordOf(record->made) != recordPath)
            continue;
        switch (truthOf(*record)) {
        case RecordTruth::Stale:
            // Its file is gone (its maker was killed after the rename, or the user removed it),
            // perhaps with a file of the user's under its name now, which stays.
            ::unlink(native(recordPath).constData());
            break;
        case RecordTruth::True:
            if (removeUnheldFile(record->made))
                ::unlink(native(recordPath).constData());
            break;
        case RecordTruth::Unknown:
            break;
        }
    }
}

HRESULT matchPermissions(const QString& file, const QString& target)
{
    struct stat st {};
    const mode_t mode = ::stat(native(target).constData(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~creationMask());
    return ::chmod(native(file).constData(), mode) == 0 ? S_OK : detail::errorFromErrno(errno, false);
}

HRESULT copyFileContents(int sourceFd, const QString& target)
{
    const int out = ::open(native(target).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0)
        return detail::errorFromErrno(errno, false);
    std::vector<char> buffer(256 * 1024);
    off_t offset = 0;
    HRESULT hr = S_OK;
    for (;;) {
        const ssize_t got = ::pread(sourceFd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            hr = STG_E_READFAULT;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(out, buffer.data() + done, std::size_t(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                hr = n < 0 && (errno == ENOSPC || errno == EDQUOT) ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
                break;
            }
            done += n;
        }
        if (FAILED(hr))
            break;
        offset += got;
    }
    if (SUCCEEDED(hr) && ::fsync(out) != 0)
        hr = STG_E_WRITEFAULT;
    if (::close(out) != 0 && SUCCEEDED(hr))
        hr = STG_E_WRITEFAULT;
    return hr;
}

QString resolvedFilePath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

bool isSameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString first = QFileInfo(a).canonicalFilePath();
    return !first.isEmpty() && first == QFileInfo(b).canonicalFilePath();
}

} // namespace storage
