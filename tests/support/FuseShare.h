// A design share that can stop answering: the tests' own FUSE file system (PassthroughShare.cpp)
// shows a local folder at a mount point, in the private mount namespace of a test started with
// RUN_IN_PRIVATE_MOUNT_NAMESPACE, and is stopped with SIGSTOP as a server that sleeps, restarts
// or loses its network: every call on it waits until SIGCONT. Should a test hang on it, a watch
// of its own lets it go on after a long while, so that the test ends (and fails) rather than waits
// for ever; the share is never left stopped once the object goes.
#pragma once

#include "PrivateMounts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace fuseshare {

// Where the build put the share's program; empty when it was not built (no libfuse3).
inline QString program()
{
    const QString path = QStringLiteral(BRACKMOOR_BINARY_DIR "/tests/support/passthrough_share");
    return QFileInfo(path).isExecutable() ? path : QString();
}

class Share {
public:
    Share() = default;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share()
    {
        resume();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(30000)) {
                m_process.kill();
                m_process.waitForFinished(-1);
            }
        }
        if (!m_mountPoint.isEmpty())
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }

    // Shows `folder` at `mountPoint` (an empty folder); false with the reason in why when FUSE
    // cannot be mounted here. Only inside a private mount namespace.
    bool mount(const QString& folder, const QString& mountPoint, QString* why)
    {
        if (!privatemounts::inPrivateNamespace()) {
            *why = QStringLiteral("not in a private mount namespace");
            return false;
        }
        const QString share = program();
        if (share.isEmpty()) {
            *why = QStringLiteral("the FUSE share was not built (libfuse3 is missing)");
            return false;
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            *why = QStringLiteral("there is no /dev/fuse here");
            return false;
        }
        struct stat before;
        if (::stat(QFile::encodeName(mountPoint).constData(), &before) != 0) {
            *why = QStringLiteral("the mount point is missing");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(share, {folder, mountPoint});
        if (!m_process.waitForStarted(30000)) {
            *why = QStringLiteral("the FUSE share did not start: ") + m_process.errorString();
            return false;
        }
        // Mounted once the mount point is another file system's.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            struct stat now;
            if (::stat(QFile::encodeName(mountPoint).constData(), &now) == 0 && now.st_dev != before.st_dev)
                break;
            if (m_process.waitForFinished(10) || waited.elapsed() > 30000) {
                *why = QStringLiteral("FUSE cannot be mounted here: ") + QString::fromLocal8Bit(m_process.readAll()).trimmed();
                return false;
            }
        }
        m_mountPoint = mountPoint;
        return true;
    }

    // The looks at names and attributes the share has answered so far.
    unsigned long long calls() const
    {
        QFile file(m_mountPoint + QStringLiteral("/.share-calls"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toULongLong();
    }

    // Stops answering; a watch lets the share go on by itself after `longestMs`.
    void stop(int longestMs = 120000)
    {
        resume();
        ::kill(pid_t(m_process.processId()), SIGSTOP);
        m_stopped.start();
        m_stoppedMs = -1;
        std::unique_lock lock(m_mutex);
        m_resumed = false;
        m_watch = std::thread([this, longestMs] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(longestMs), [this] { return m_resumed; })) {
                ::kill(pid_t(m_process.processId()), SIGCONT);
                m_watchResumed = true;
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
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_stoppedMs = m_stopped.elapsed();
    }
    // How long the last stop lasted, in milliseconds; whether the watch had to end it.
    qint64 stoppedMs() const { return m_stoppedMs; }
    bool resumedByWatch() const { return m_watchResumed; }

private:
    QProcess m_process;
    QString m_mountPoint;
    std::thread m_watch;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_resumed = true;
    bool m_watchResumed = false;
    QElapsedTimer m_stopped;
    qint64 m_stoppedMs = -1;
};

} // namespace fuseshare
