// A folder seen at a mount point through test_sharefs (ShareFs.cpp), answering as one kind of
// share does, for as long as the object lives. Only in a test's own private mount namespace
// (PrivateMounts.h, RUN_IN_PRIVATE_MOUNT_NAMESPACE): the machine's mounts are never changed.
//
// The share can also stop answering (SIGSTOP), as a server that sleeps, restarts or loses its
// network: every call on it waits until it answers again. Should a test hang on it, a watch of
// its own lets it go on after a while, so that the test ends (and fails) rather than waits for
// ever; the share is never left stopped once the object goes.
//
// Tests that use it name the server in BRACKMOOR_TEST_SHAREFS and depend on test_sharefs.
#pragma once

#include "PrivateMounts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/mount.h>
#include <thread>

class ShareMount {
public:
    // How the share answers flock(): as the NFS client does (an exclusive lock only on a
    // descriptor open for writing), not at all (ENOLCK), always held by another (EWOULDBLOCK),
    // or kept by this mount alone, unseen by another mount of the folder (sshfs, SMB nobrl).
    enum class Locks { Nfs, None, Held, Local };

    struct Options {
        Locks locks = Locks::Local;
        bool readOnly = false;   // opens to write refused, nothing that changes the folder answered
        bool uncached = false;   // no data in the kernel's page cache: every read reaches the server
        // What the page cache holds of a file kept from one open to the next while its size and
        // times stay, as sshfs and bindfs keep it with kernel_cache
        bool keptCache = false;
        bool countCalls = false; // calls() counts the looks at names and attributes answered, bytesRead() the bytes read
        QString overQuotaWhile;  // while this file exists, writes fail at fsync and close (EDQUOT)
        qint64 clockOffsetSeconds = 0; // the server's clock less this machine's, in the times it gives
        bool otherUsers = false;       // other users see it too, as the owners and modes of its files allow
        // While this file (never on the share itself) exists, every call waits the milliseconds
        // it holds before it is answered: a slow server (setSlowness).
        QString slowWhile;
    };
    // A server of designs as a station sees it: read only, every look and read reaching it (a
    // paused one holds them all), its looks counted.
    static Options designServer()
    {
        Options options;
        options.readOnly = true;
        options.uncached = true;
        options.countCalls = true;
        return options;
    }

    ShareMount() = default;
    // Mounts at once; mounted() and why() say how it went.
    ShareMount(const QString& folder, const QString& mountPoint, Locks locks)
    {
        Options options;
        options.locks = locks;
        mount(folder, mountPoint, options, &m_why);
    }
    ~ShareMount() { unmount(); }
    ShareMount(const ShareMount&) = delete;
    ShareMount& operator=(const ShareMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& why() const { return m_why; }

    // Shows `folder` at `mountPoint` (both made when missing); false with the reason in why when
    // FUSE cannot be mounted here.
    bool mount(const QString& folder, const QString& mountPoint, const Options& options, QString* why)
    {
        if (!privatemounts::inPrivateNamespace()) {
            *why = QStringLiteral("not in a private mount namespace");
            return false;
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            *why = QStringLiteral("there is no /dev/fuse here");
            return false;
        }
        if (!QDir().mkpath(folder) || !QDir().mkpath(mountPoint)) {
            *why = QStringLiteral("the folder or the mount point cannot be made");
            return false;
        }
        // As the mount table names it.
        m_mountPoint = QFileInfo(mountPoint).canonicalFilePath();
        static const char* const lockNames[] = {"nfs", "none", "held", "local"};
        QStringList arguments{folder, m_mountPoint,
                              QStringLiteral("--locks=") + QLatin1String(lockNames[int(options.locks)])};
        if (options.readOnly)
            arguments << QStringLiteral("--read-only");
        if (options.uncached)
            arguments << QStringLiteral("--uncached");
        if (options.keptCache)
            arguments << QStringLiteral("-o") << QStringLiteral("kernel_cache");
        if (options.countCalls)
            arguments << QStringLiteral("--count-calls");
        if (!options.overQuotaWhile.isEmpty())
            arguments << QStringLiteral("--over-quota-while=") + options.overQuotaWhile;
        if (options.clockOffsetSeconds != 0)
            arguments << QStringLiteral("--clock-offset=%1").arg(options.clockOffsetSeconds);
        if (options.otherUsers)
            arguments << QStringLiteral("--other-users");
        if (!options.slowWhile.isEmpty())
            arguments << QStringLiteral("--slow-while=") + options.slowWhile;
        m_slowWhile = options.slowWhile;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The server ends by its unmount, with libfuse's own memory still held.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral(BRACKMOOR_TEST_SHAREFS), arguments);
        if (!m_server.waitForStarted(60000)) {
            *why = QStringLiteral("test_sharefs did not start: ") + m_server.errorString();
            return false;
        }
        const QDeadlineTimer deadline(120000);
        while (!mountedHere()) {
            if (m_server.waitForFinished(10) || m_server.state() == QProcess::NotRunning || deadline.hasExpired()) {
                *why = QStringLiteral("test_sharefs did not mount %1: %2")
                           .arg(m_mountPoint, QString::fromLocal8Bit(m_server.readAll()).trimmed());
                unmount();
                return false;
            }
        }
        m_mounted = true;
        return true;
    }

    // Unmounts, and waits until the server has ended.
    void unmount()
    {
        resume();
        if (m_server.state() == QProcess::NotRunning)
            return;
        const QByteArray point = QFile::encodeName(m_mountPoint);
        if (!mountedHere()) {
            m_server.terminate();
        } else if (::umount2(point.constData(), 0) != 0) {
            // Still in use: gone from the tree at once, and the server told to end.
            ::umount2(point.constData(), MNT_DETACH);
            m_server.terminate();
        }
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(-1);
        }
        m_mounted = false;
    }

    // The looks at names and attributes the share has answered so far (with countCalls).
    unsigned long long calls() const
    {
        QFile file(m_mountPoint + QStringLiteral("/.share-calls"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toULongLong();
    }

    // The bytes of files the share's server has read out so far (with countCalls).
    unsigned long long bytesRead() const
    {
        QFile file(m_mountPoint + QStringLiteral("/.share-bytes"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toULongLong();
    }

    // Every call answered `ms` milliseconds late from now on (0: at once again); needs slowWhile.
    bool setSlowness(int ms)
    {
        if (m_slowWhile.isEmpty())
            return false;
        if (ms <= 0)
            return !QFile::exists(m_slowWhile) || QFile::remove(m_slowWhile);
        QFile flag(m_slowWhile + QStringLiteral(".new"));
        if (!flag.open(QIODevice::WriteOnly | QIODevice::Truncate) || flag.write(QByteArray::number(ms)) <= 0)
            return false;
        flag.close();
        // Renamed into place, so that the server never reads it half written.
        return ::rename(QFile::encodeName(flag.fileName()).constData(), QFile::encodeName(m_slowWhile).constData()) == 0;
    }

    // Stops answering; a watch lets the share go on by itself after `longestMs`.
    void pause(int longestMs = 120000)
    {
        resume();
        const pid_t server = pid_t(m_server.processId());
        ::kill(server, SIGSTOP);
        // Each of the server's threads stops only once it next runs: on a busy machine one waiting
        // for a call still takes and answers it meanwhile. The share stops once every one has.
        const QDeadlineTimer deadline(60000);
        while (!stopped(server) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_paused.start();
        m_pausedMs = -1;
        m_resumedByWatch = false; // of this pause: a test's later cases are told of their own
        const std::lock_guard lock(m_mutex);
        m_resumed = false;
        m_watch = std::thread([this, longestMs] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(longestMs), [this] { return m_resumed; })) {
                // Told before the share goes on: the call it held returns, and is asked, at once.
                m_resumedByWatch = true;
                ::kill(pid_t(m_server.processId()), SIGCONT);
            }
        });
    }
    // Answers again.
    void resume()
    {
        if (!m_watch.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_resumed = true;
        }
        m_cv.notify_all();
        m_watch.join();
        ::kill(pid_t(m_server.processId()), SIGCONT);
        m_pausedMs = m_paused.elapsed();
    }
    // How long the last pause lasted, in milliseconds; whether the watch had to end it.
    qint64 pausedMs() const { return m_pausedMs; }
    bool resumedByWatch() const { return m_resumedByWatch; }

private:
    // Whether every thread of the process is stopped (or gone), as the kernel shows it.
    static bool stopped(pid_t process)
    {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(process));
        const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (threads.isEmpty())
            return false;
        for (const QString& thread : threads) {
            QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                continue; // ended meanwhile
            // The state follows the name, which is in parentheses and may hold anything.
            const QByteArray line = stat.readAll();
            const qsizetype name = line.lastIndexOf(')');
            if (name < 0 || name + 2 >= line.size() || !QByteArray("TtZX").contains(line[name + 2]))
                return false;
        }
        return true;
    }

    // Read from the mount table, never from the mount point, which a paused server would not
    // answer.
    bool mountedHere() const
    {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (m_mountPoint.isEmpty() || !table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray point = QFile::encodeName(m_mountPoint);
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && unescaped(fields[4]) == point && line.contains(" - fuse.share "))
                return true;
        }
        return false;
    }

    // The table writes a space, tab, newline or backslash of a path as \ and three octal digits.
    static QByteArray unescaped(const QByteArray& field)
    {
        QByteArray out;
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                bool ok = false;
                const int code = field.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    out += char(code);
                    i += 3;
                    continue;
                }
            }
            out += field[i];
        }
        return out;
    }

    QString m_mountPoint;
    QString m_slowWhile;
    QProcess m_server;
    bool m_mounted = false;
    QString m_why;
    std::thread m_watch;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_resumed = true;
    std::atomic<bool> m_resumedByWatch = false;
    QElapsedTimer m_paused;
    qint64 m_pausedMs = -1;
};

// `file` copied onto the tests' share, mounted uncached (every read reaches its server) at
// `mountPoint` over `folder`: the copy's path, or empty with why.
inline QString CopyOntoUncachedShare(ShareMount& share, const QString& folder, const QString& mountPoint,
                                     const QString& file, QString* why)
{
    ShareMount::Options options;
    options.uncached = true;
    if (!share.mount(folder, mountPoint, options, why))
        return {};
    const QString copy = mountPoint + QLatin1Char('/') + QFileInfo(file).fileName();
    if (!QFile::copy(file, copy)) {
        *why = QStringLiteral("\"%1\" could not be copied onto the share").arg(file);
        return {};
    }
    return copy;
}

// Another copy of `file` (on the share) reached through `link`, a link made to the share's folder
// as a desktop links a server's folder into the home folder: the copy's path through the link, or
// empty with why. A copy of its own, so that nothing read of the first is kept for it.
inline QString CopyReachedThroughLink(const QString& file, const QString& link, QString* why)
{
    const QFileInfo original(file);
    const QString name = QStringLiteral("linked-") + original.fileName();
    if (!QFile::copy(file, original.absolutePath() + QLatin1Char('/') + name)
        || !QFile::link(original.absolutePath(), link)) {
        *why = QStringLiteral("\"%1\" could not be copied and linked to as \"%2\"").arg(file, link);
        return {};
    }
    return link + QLatin1Char('/') + name;
}
