#include "platform/storage/FileLock.h"

#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
    const QByteArray name = native(path);
    // The path may be given another file between the open and the lock: the locks count only
    // on the file it names once they are held.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(name.constData(), (stgmCanWrite(mode) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT)
                return S_OK;
            return detail::errorFromErrno(error, false);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

// The prefix of the files made beside path: "~", its name and a point; six letters or digits follow.
QString besidePrefix(const QString& path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/~") + info.fileName() + QLatin1Char('.');
}

// Makes the file beside path; its open descriptor (read and write), or -1 with errno set.
int makeBeside(const QString& path, QString* created)
{
    struct stat existing {};
    const mode_t mode = ::stat(native(path).constData(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                         : (0666 & ~creationMask());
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

// The record that tells a file made beside a target as this program's own: a hidden file beside
// it, named after it, holding a first line of its own and the made file's device and inode. A
// file of the user's that is only named alike (even an empty one, or a compound file) has none.
constexpr char kMakingRecordLine[] = "Brackmoor: a file in the making, removed once taken or left";

QString makingRecordOf(const QString& made)
{
    const QFileInfo info(made);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".making");
}

QByteArray makingRecordText(const FileIdentity& identity)
{
    return QByteArray(kMakingRecordLine) + '\n' + QByteArray::number(quint64(identity.device)) + ' '
        + QByteArray::number(quint64(identity.inode)) + '\n';
}

bool writeMakingRecord(const QString& made, const FileIdentity& identity)
{
    const QByteArray name = native(makingRecordOf(made));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray text = makingRecordText(identity);
    const bool written = ::write(fd, text.constData(), std::size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    if (!written)
        ::unlink(name.constData());
    return written;
}

// The record beside made when it is one of ours (a plain file, its first line ours); its text.
bool readMakingRecord(const QString& made, QByteArray* text)
{
    const int fd = ::open(native(makingRecordOf(made)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    char buffer[256];
    const ssize_t got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    if (got <= 0)
        return false;
    *text = QByteArray(buffer, qsizetype(got));
    return text->startsWith(QByteArray(kMakingRecordLine) + '\n');
}

void removeMakingRecord(const QString& made)
{
    QByteArray text;
    if (readMakingRecord(made, &text))
        ::unlink(native(makingRecordOf(made)).constData());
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

HRESULT FileBeside::create(const QString& target)
{
    release();
    for (int attempt = 0; attempt < 8; ++attempt) {
        QString made;
        const int fd = makeBeside(target, &made);
        if (fd < 0)
            return detail::errorFromErrno(errno, true);
        if (lockMakingByte(fd, F_WRLCK)) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !writeMakingRecord(made, identityOf(st))) {
                const int error = errno;
                ::unlink(native(made).constData());
                ::close(fd);
                return detail::errorFromErrno(error, true);
            }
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
    const QString prefix = besidePrefix(target);
    const QFileInfo first(prefix);
    const QString start = first.fileName();
    const QStringList names = first.absoluteDir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QString recordStart = QLatin1Char('.') + start;
    const QString recordEnd = QStringLiteral(".making");
    const auto madeName = [&](QStringView name) {
        if (name.size() != start.size() + 6 || !name.startsWith(start))
            return false;
        for (qsizetype i = start.size(); i < name.size(); ++i)
            if (name[i].unicode() >= 0x80 || !name[i].isLetterOrNumber())
                return false;
        return true;
    };
    for (const QString& name : names) {
        const QString made = first.absoluteDir().filePath(name);
        QByteArray record;
        if (madeName(name)) {
            // Only a file whose record names it: a name alike is no proof of whose it is.
            if (!readMakingRecord(made, &record) || record != makingRecordText(FileIdentity::of(made)))
                continue;
            if (removeUnheldFile(made))
                removeMakingRecord(made);
        } else if (name.startsWith(recordStart) && name.endsWith(recordEnd)) {
            // A record whose file is gone (its maker was killed after the rename).
            const QString madeOf = first.absoluteDir().filePath(name.mid(1, name.size() - 1 - recordEnd.size()));
            if (madeName(QFileInfo(madeOf).fileName()) && !FileIdentity::of(madeOf).exists)
                removeMakingRecord(madeOf);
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
