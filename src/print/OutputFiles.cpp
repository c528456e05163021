#include "print/OutputFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// A day: another station's run whose names have not changed for that long is taken for dead.
constexpr std::int64_t kOtherHostQuietSeconds = 24 * 60 * 60;
// How old the lock file's time may grow while its run is at work.
constexpr std::int64_t kFreshSeconds = 60 * 60;
constexpr int kRandomLength = 16;
constexpr int kHostLength = 64;
constexpr int kMachineLength = 16;

std::mutex& hostForTestsLock()
{
    static std::mutex lock;
    return lock;
}

QString& hostForTests()
{
    static QString host;
    return host;
}

QString& bootIdForTests()
{
    static QString bootId;
    return bootId;
}

QString randomText(const char* letters, int letterCount, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(letters[QRandomGenerator::system()->bounded(letterCount)]);
    return text;
}

QByteArray bootId()
{
    {
        const std::lock_guard<std::mutex> hold(hostForTestsLock());
        if (!bootIdForTests().isEmpty())
            return bootIdForTests().toUtf8();
    }
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char bytes[64];
    const ssize_t length = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    return length > 0 ? QByteArray(bytes, int(length)).trimmed() : QByteArray();
}

// What tells this process's runs apart where the host name does not: this boot's id (a station
// cloned from one disk image has its own) and the pid namespace its process numbers belong to,
// as one digest. Read each time: a forked child may have entered a namespace of its own since.
// Where either cannot be read, a digest no other process gives: its runs are judged by their
// names' times alone.
QString machineInName()
{
    const QByteArray boot = bootId();
    char pidNamespace[64];
    const ssize_t length = ::readlink("/proc/self/ns/pid", pidNamespace, sizeof pidNamespace);
    if (boot.isEmpty() || length <= 0)
        return randomText("0123456789abcdef", 16, kMachineLength);
    const QByteArray both = boot + '\n' + QByteArray(pidNamespace, int(length));
    return QString::fromLatin1(QCryptographicHash::hash(both, QCryptographicHash::Sha256).toHex().left(kMachineLength));
}

// The host as a file name carries it on any file system: lower case (host names are read without
// case), and each byte but a letter, a digit or '-' as '_' and two hex digits, so that no two
// hosts read as one; a name too long for its place by its digest.
QString hostInName()
{
    QString host;
    {
        const std::lock_guard<std::mutex> hold(hostForTestsLock());
        host = hostForTests();
    }
    if (host.isEmpty())
        host = QSysInfo::machineHostName();
    const QByteArray bytes = host.toLower().toUtf8();
    QString name;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-')
            name += QLatin1Char(c);
        else
            name += QStringLiteral("_%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
    }
    if (name.isEmpty())
        return QStringLiteral("_");
    if (name.size() > kHostLength)
        return QStringLiteral("_h")
            + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
    return name;
}

// The id of a mark: the process that made it, sixteen random letters or digits, the host, and
// after a '+' the boot and pid namespace. Lower case only: a share that ignores case never makes
// two ids one. The '+' keeps earlier versions, which would read the rest as a host of its own,
// from taking such a mark for one of theirs at all.
QString newId()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    return QString::number(::getpid()) + QLatin1Char('-') + randomText(letters, int(sizeof letters - 1), kRandomLength)
        + QLatin1Char('-') + hostInName() + QLatin1Char('+') + machineInName();
}

bool sameFile(int fd, const QByteArray& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Answers of a file system that has no locks to give (a share without a lock service; the NFS
// client's answer for a descriptor it will not lock), as against a lock someone holds.
bool noLocksHere(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == EBADF || error == ENOSYS || error == EINVAL;
}

// Whether the lock file open at fd is held by no one. A live run holds its lock exclusively, so
// a shared lock, all that a descriptor open only for reading may take on NFS, is refused it as
// surely. Only a share without a lock service makes the lock say nothing (the other rules then
// decide); a lock that cannot be tested otherwise (EBADF, EINVAL) is never taken for a free one.
bool lockIsFree(int fd, bool openToWrite)
{
    if (::flock(fd, (openToWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return true;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
}

bool matchesOneOf(const QStringList& forms, const QString& after)
{
    for (const QString& form : forms)
        if (QRegularExpression(QRegularExpression::anchoredPattern(form)).match(after).hasMatch())
            return true;
    return false;
}

struct RunNames {
    qint64 pid = 0;
    QString host;
    QString machine; // empty in a mark of the earlier form
    std::vector<QString> files;
    std::vector<QString> folders;
};

// Whether a run of this host, boot and pid namespace is dead: its process is gone.
bool processIsGone(qint64 pid)
{
    // kill() of 0 or less would ask about process groups.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Whether a run of elsewhere is dead: none of its names has changed for a day before the
// share's now.
bool quietForADay(const QDir& dir, const QString& lockName, const RunNames& run, std::int64_t shareNow)
{
    const std::int64_t quietSince = shareNow - kOtherHostQuietSeconds;
    std::vector<QString> names = run.files;
    names.insert(names.end(), run.folders.begin(), run.folders.end());
    names.push_back(lockName);
    for (const QString& name : names) {
        struct stat st {};
        if (::lstat(native(dir.filePath(name)).constData(), &st) != 0) {
            if (errno == ENOENT)
                continue;
            return false;
        }
        if (std::int64_t(st.st_mtime) > quietSince)
            return false;
    }
    return true;
}

} // namespace

const RunLeftovers& OutputRunLeftovers()
{
    static const RunLeftovers leftovers{{QStringLiteral("\\.pdf\\.partial"), QStringLiteral("\\.partial"),
                                         QStringLiteral("\\.partial\\.[A-Za-z0-9]{6}"),
                                         QStringLiteral("\\.krw\\.partial")},
                                        {}};
    return leftovers;
}

void SetRunMarkHostForTests(const QString& host)
{
    const std::lock_guard<std::mutex> hold(hostForTestsLock());
    hostForTests() = host;
}

void SetRunMarkBootIdForTests(const QString& bootId)
{
    const std::lock_guard<std::mutex> hold(hostForTestsLock());
    bootIdForTests() = bootId;
}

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
        // Open for writing: an NFS client locks exclusively only a file open for writing.
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            failure = errno;
            if (failure == EEXIST)
                continue;
            break;
        }
        // Where the file system has no locks the run goes on unlocked: its host, its process and
        // its names' times tell a clearing run that it is at work.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || noLocksHere(errno)) {
            if (sameFile(fd, lock)) {
                std::unique_ptr<RunMark> mark(new RunMark(folder, prefix, id, fd));
                // Written, so that the share stamps it with its own clock: the run's "now" there.
                const QByteArray line = id.toLatin1() + '\n';
                struct stat st {};
                if (::pwrite(fd, line.constData(), std::size_t(line.size()), 0) == line.size()
                    && ::fstat(fd, &st) == 0) {
                    mark->m_clockKnown = true;
                    mark->m_clockOffset = std::int64_t(st.st_mtime) - std::int64_t(std::time(nullptr));
                }
                return mark;
            }
            failure = EAGAIN;
        } else {
            failure = errno;
        }
        // What the try made goes with it.
        if (sameFile(fd, lock))
            ::unlink(lock.constData());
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

bool RunMark::shareNow(std::int64_t* now) const
{
    *now = std::int64_t(std::time(nullptr)) + m_clockOffset;
    return m_clockKnown;
}

void RunMark::keepFresh()
{
    struct stat st {};
    std::int64_t now = 0;
    if (::fstat(m_lock, &st) != 0 || (shareNow(&now) && now - std::int64_t(st.st_mtime) < kFreshSeconds))
        return;
    // Written again rather than touched: a server stamps a write with its own time, where some
    // clients (SMB) send the station's with a touch.
    const QByteArray line = m_id.toLatin1() + '\n';
    if (::pwrite(m_lock, line.constData(), std::size_t(line.size()), 0) != line.size())
        ::futimens(m_lock, nullptr);
}

void RunMark::clearDeadRuns(const QString& folder, const QString& prefix, const RunLeftovers& leftovers)
{
    // The id's parts (its boot and namespace only in the present form), then what follows it:
    // nothing, or a '.' and more.
    static const QRegularExpression form(
        QStringLiteral("^([1-9][0-9]{0,9})-[a-z0-9]{%1}-([a-z0-9_-]{1,%2})(?:\\+([0-9a-f]{%3}))?((?:\\..*)?)$")
            .arg(kRandomLength)
            .arg(kHostLength)
            .arg(kMachineLength));
    const QDir dir(folder);
    std::map<QString, RunNames> runs;
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')},
                                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString rest = name.mid(prefix.size());
        const QRegularExpressionMatch match = form.match(rest);
        if (!match.hasMatch())
            continue;
        const QString after = match.captured(4);
        const bool lock = after == QLatin1String(".lock");
        const bool file = !lock && matchesOneOf(leftovers.files, after);
        const bool ownFolder = !lock && !file && matchesOneOf(leftovers.folders, after);
        if (!lock && !file && !ownFolder)
            continue;
        RunNames& run = runs[rest.left(match.capturedStart(4))];
        run.pid = match.captured(1).toLongLong();
        run.host = match.captured(2);
        run.machine = match.captured(3);
        if (file)
            run.files.push_back(name);
        if (ownFolder)
            run.folders.push_back(name);
    }
    const QString ownHost = hostInName();
    const QString ownMachine = machineInName();
    // The share's clock, read once a run of elsewhere is to be judged: by a mark of this
    // clearing's own, whose lock file it has just written. Where none can be made the share's
    // time is unknown, and no such run is taken for dead.
    std::unique_ptr<RunMark> clock;
    bool clockRead = false;
    std::int64_t shareNow = 0;
    bool shareNowKnown = false;
    for (const auto& [id, run] : runs) {
        const QString lockName = prefix + id + QStringLiteral(".lock");
        bool dead = false;
        if (!run.machine.isEmpty() && run.machine == ownMachine && run.host == ownHost) {
            dead = processIsGone(run.pid);
        } else {
            if (!clockRead) {
                clockRead = true;
                clock = make(folder, prefix, nullptr);
                shareNowKnown = clock && clock->shareNow(&shareNow);
            }
            dead = shareNowKnown && quietForADay(dir, lockName, run, shareNow);
        }
        if (!dead)
            continue;
        const QByteArray lockPath = native(dir.filePath(lockName));
        bool openToWrite = true;
        int lock = ::open(lockPath.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // Another user's run: its lock file is not this user's to write, but may be read and
        // locked so.
        if (lock < 0 && errno == EACCES) {
            openToWrite = false;
            lock = ::open(lockPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        }
        if (lock < 0 && errno != ENOENT)
            continue; // cannot be told: left alone
        if (lock >= 0) {
            struct stat st {};
            // Held by someone (a clearing run at it, a run whose process lives on elsewhere), or
            // taken by a clearing run that has removed it meanwhile: not this run's to clear.
            const bool free = ::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) && lockIsFree(lock, openToWrite)
                && sameFile(lock, lockPath);
            if (!free) {
                ::close(lock);
                continue;
            }
        }
        // A file's form names a file (or a link, removed and never followed), a folder's a folder:
        // a name of the other kind is not the run's.
        for (const QString& name : run.files) {
            const QByteArray path = native(dir.filePath(name));
            struct stat st {};
            if (::lstat(path.constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                ::unlink(path.constData());
        }
        for (const QString& name : run.folders) {
            struct stat st {};
            if (::lstat(native(dir.filePath(name)).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                QDir(dir.filePath(name)).removeRecursively();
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
