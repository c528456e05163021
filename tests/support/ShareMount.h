// A folder seen at a mount point through test_sharefs (ShareFs.cpp), with the lock rules of one
// kind of share, for as long as the object lives. Only in a test's own private mount namespace
// (PrivateMounts.h): the machine's mounts are never changed.
#pragma once

#include "PrivateMounts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>

class ShareMount {
public:
    // How the share answers flock(): as the NFS client does (an exclusive lock only on a
    // descriptor open for writing), not at all (ENOLCK), always held by another (EWOULDBLOCK),
    // or kept by this mount alone, unseen by another mount of the folder (sshfs, SMB nobrl).
    enum class Locks { Nfs, None, Held, Local };

    ShareMount(const QString& server, const QString& folder, const QString& mountPoint, Locks locks)
        : m_mountPoint(mountPoint)
    {
        if (!privatemounts::inPrivateNamespace()) {
            m_why = QStringLiteral("not in a private mount namespace");
            return;
        }
        QDir().mkpath(folder);
        QDir().mkpath(mountPoint);
        static const char* const names[] = {"nfs", "none", "held", "local"};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The server ends by its unmount, with libfuse's own memory still held.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(server, {folder, mountPoint, QString::fromLatin1(names[int(locks)])});
        const QDeadlineTimer deadline(60000);
        while (!mountedHere()) {
            if (m_server.state() == QProcess::NotRunning || deadline.hasExpired()) {
                m_server.waitForFinished(1000);
                m_why = QStringLiteral("test_sharefs did not mount %1: %2")
                            .arg(mountPoint, QString::fromLocal8Bit(m_server.readAll()));
                stop();
                return;
            }
            QThread::msleep(5);
        }
        m_mounted = true;
    }
    ~ShareMount() { stop(); }
    ShareMount(const ShareMount&) = delete;
    ShareMount& operator=(const ShareMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& why() const { return m_why; }

private:
    // A FUSE file system at the mount point, on a device of its own.
    bool mountedHere() const
    {
        constexpr long kFuse = 0x65735546;
        struct statfs st {};
        struct stat here {};
        struct stat above {};
        const QByteArray point = QFile::encodeName(m_mountPoint);
        return ::statfs(point.constData(), &st) == 0 && long(st.f_type) == kFuse
            && ::stat(point.constData(), &here) == 0 && ::stat((point + "/..").constData(), &above) == 0
            && here.st_dev != above.st_dev;
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        if (mountedHere() && ::umount2(QFile::encodeName(m_mountPoint).constData(), 0) != 0)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(-1);
        }
        m_mounted = false;
    }

    QString m_mountPoint;
    QProcess m_server;
    bool m_mounted = false;
    QString m_why;
};
