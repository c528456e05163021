#include "platform/storage/FileLock.h"

#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"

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

} // namespace

HRESULT createFileBeside(const QString& path, QString* created)
{
    const QFileInfo info(path);
    struct stat existing {};
    const mode_t mode = ::stat(native(path).constData(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                         : (0666 & ~creationMask());
    QByteArray pattern = native(info.absolutePath() + QStringLiteral("/~") + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return detail::errorFromErrno(errno, true);
    ::fchmod(fd, mode); // mkostemp makes the file for its owner alone
    ::close(fd);
    *created = QFile::decodeName(pattern);
    return S_OK;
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
