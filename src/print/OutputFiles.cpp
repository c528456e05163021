#include "print/OutputFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The id of a mark: the process that made it and eight letters or digits, so that two runs of one
// process, or of two stations with the same process number, never share one.
QString newId()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString id = QString::number(::getpid()) + QLatin1Char('-');
    for (int i = 0; i < 8; ++i)
        id += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
    return id;
}

bool sameFile(int fd, const QByteArray& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

RunMark::RunMark(QString folder, QString prefix, QString id, int lock)
    : m_folder(std::move(folder)), m_prefix(std::move(prefix)), m_id(std::move(id)), m_lock(lock)
{
}

std::unique_ptr<RunMark> RunMark::make(const QString& folder, const QString& prefix, QString* error)
{
    int failure = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString id = newId();
        const QByteArray lock = native(QDir(folder).filePath(prefix + id + QStringLiteral(".lock")));
        const int fd = ::open(lock.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            failure = errno;
            if (failure == EEXIST)
                continue;
            break;
        }
        // A clearing run may have taken the new lock file for a dead run's between its making and
        // the lock: it is the clearer's to remove, and this run makes another.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, lock))
            return std::unique_ptr<RunMark>(new RunMark(folder, prefix, id, fd));
        failure = EAGAIN;
        ::close(fd);
    }
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(failure));
    errno = failure;
    return nullptr;
}

RunMark::~RunMark()
{
    // The lock file goes while it is still held: no clearer can find it unheld before then.
    ::unlink(native(pathOf(QStringLiteral(".lock"))).constData());
    ::close(m_lock);
}

QString RunMark::pathOf(const QString& after) const
{
    return QDir(m_folder).filePath(m_prefix + m_id + after);
}

int RunMark::createFile(const QString& after, QString* path) const
{
    *path = pathOf(after);
    return ::open(native(*path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

void RunMark::clearDeadRuns(const QString& folder, const QString& prefix)
{
    // Only names of the forms a mark gives: its id alone, or the id and what follows a '.'.
    static const QRegularExpression form(QStringLiteral("^([0-9]+-[A-Za-z0-9]{8})(\\..*)?$"));
    const QDir dir(folder);
    std::map<QString, std::vector<QString>> runs;
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')},
                                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = form.match(name.mid(prefix.size()));
        if (match.hasMatch())
            runs[match.captured(1)].push_back(name);
    }
    for (const auto& [id, names] : runs) {
        const QByteArray lockPath = native(dir.filePath(prefix + id + QStringLiteral(".lock")));
        const int lock = ::open(lockPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (lock < 0 && errno != ENOENT)
            continue; // cannot be told: left alone
        // A run makes its mark before anything else and removes it last: names without a mark
        // are a dead run's.
        if (lock >= 0 && !(::flock(lock, LOCK_EX | LOCK_NB) == 0 && sameFile(lock, lockPath))) {
            ::close(lock);
            continue;
        }
        for (const QString& name : names) {
            const QString path = dir.filePath(name);
            if (native(path) == lockPath)
                continue;
            struct stat st {};
            if (::lstat(native(path).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                QDir(path).removeRecursively();
            else
                ::unlink(native(path).constData());
        }
        if (lock >= 0) {
            ::unlink(lockPath.constData());
            ::close(lock);
        }
    }
}

int PlaceWithoutOverwriting(const QString& from, const QString& to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return 0;
    }
    int error = errno;
    // FAT and exFAT have no hard links (EPERM); some shares answer that they cannot make one.
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK)
        return error;
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    // Neither: the name is taken as a new file only, then the whole file renamed onto it.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    if (::rename(source.constData(), target.constData()) == 0)
        return 0;
    error = errno;
    ::unlink(target.constData());
    return error;
}

int NameUnnamedFile(int handle, const QString& to)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(handle);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, native(to).constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}
