// Mounts a test makes where nobody else sees them: the test runs itself again in a child process
// under `unshare --mount --propagation private`, in a mount namespace of its own whose mounts are
// all private, mounts there, and the parent reads the child's verdict. The machine's own mounts
// are never changed: the child refuses to mount unless it is in such a namespace, and every mount
// it made goes with the namespace when it ends.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "FreshProcess.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace privatemounts {

// Set in the child to the mount namespace of the run that started it.
constexpr const char* kParentNamespace = "BRACKMOOR_PARENT_MOUNT_NAMESPACE";

// The mount namespace of this process, as the kernel names it ("mnt:[4026531841]").
inline QString namespaceOf()
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/ns/mnt", target, sizeof target - 1);
    return length > 0 ? QString::fromLocal8Bit(target, int(length)) : QString();
}

// Why what this process mounts might be seen outside it, or empty in the child once it is sure
// that nothing is: its namespace is not the parent's, and no mount of it is shared with another
// namespace.
inline QString notPrivateBecause()
{
    const char* parent = std::getenv(kParentNamespace);
    if (!parent)
        return QStringLiteral("not the child of a test");
    const QString own = namespaceOf();
    if (own.isEmpty() || own == QString::fromLocal8Bit(parent))
        return QStringLiteral("in the mount namespace of the test's parent (%1)").arg(own);
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return QStringLiteral("the mount table cannot be read: ") + table.errorString();
    // The optional fields stand between the sixth field and " - ": a shared mount says "shared:N".
    for (const QByteArray& line : table.readAll().split('\n')) {
        const qsizetype dash = line.indexOf(" - ");
        if (dash >= 0 && line.left(dash).contains("shared:"))
            return QStringLiteral("a mount is shared with another namespace: ") + QString::fromLocal8Bit(line);
    }
    return {};
}

inline bool inPrivateNamespace()
{
    return notPrivateBecause().isEmpty();
}

// Whether this process is the child the current test started.
inline bool isChild()
{
    return std::getenv(kParentNamespace) != nullptr;
}

using ChildRun = freshprocess::ChildRun;

// Runs the current test again in a child in a private mount namespace and waits for its end, at
// most `deadlineMs`. Skipped, with the reason, where such a namespace cannot be made (not root,
// no `unshare`, a container that forbids it).
inline ChildRun runInPrivateNamespace(int deadlineMs = 600000)
{
    ChildRun run;
    if (::geteuid() != 0) {
        run.skipped = true;
        run.why = QStringLiteral("mounting needs root, and this test runs as another user");
        return run;
    }
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        run.skipped = true;
        run.why = QStringLiteral("there is no unshare program to make a private mount namespace with");
        return run;
    }
    const QStringList privately{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                QStringLiteral("--")};
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(unshare, privately + QStringList{QStringLiteral("true")});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        run.skipped = true;
        run.why = QStringLiteral("a private mount namespace cannot be made here: ")
                  + QString::fromLocal8Bit(probe.readAll()).trimmed();
        return run;
    }
    return freshprocess::runThisTestAgain(QStringList{unshare} + privately, kParentNamespace, namespaceOf(), deadlineMs);
}

// The mounts a child made, taken away again in the opposite order when it goes: the folders
// below them are then the test's to remove.
class Mounts {
public:
    Mounts() = default;
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;
    ~Mounts()
    {
        while (!m_targets.empty())
            unmount(m_targets.back());
    }

    // A new empty tmpfs at target, of the size given ("64m", "64k"); false with errno's text in why.
    bool tmpfs(const QString& target, QString* why, const char* size = "64m")
    {
        const QByteArray options = QByteArray("size=") + size;
        return mount(QStringLiteral("tmpfs"), target, "tmpfs", 0, options.constData(), why);
    }
    // The mount at target (a bind mount of a folder onto itself makes one) made read-only; it is
    // taken away with that mount.
    bool makeReadOnly(const QString& target, QString* why)
    {
        if (const QString because = notPrivateBecause(); !because.isEmpty()) {
            *why = QStringLiteral("not in a private mount namespace: ") + because;
            return false;
        }
        if (::mount(nullptr, QFile::encodeName(target).constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr)
            != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }
    // The folder source seen at target as well.
    bool bind(const QString& source, const QString& target, QString* why)
    {
        return mount(source, target, nullptr, MS_BIND, nullptr, why);
    }
    // The last mount at target taken away.
    bool unmount(const QString& target)
    {
        for (auto it = m_targets.end(); it != m_targets.begin();) {
            --it;
            if (*it == target) {
                m_targets.erase(it);
                return ::umount2(QFile::encodeName(target).constData(), MNT_DETACH) == 0;
            }
        }
        return false;
    }

private:
    bool mount(const QString& source, const QString& target, const char* type, unsigned long flags, const char* data,
               QString* why)
    {
        // Never outside a namespace of the test's own.
        if (const QString because = notPrivateBecause(); !because.isEmpty()) {
            *why = QStringLiteral("not in a private mount namespace: ") + because;
            return false;
        }
        if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), type, flags, data)
            != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_targets.push_back(target);
        return true;
    }

    std::vector<QString> m_targets;
};

} // namespace privatemounts

// The start of a test whose body mounts: in the parent, it runs the test in a child in a private
// mount namespace and ends with the child's verdict (or skips with the reason it cannot); in the
// child, the body follows.
#define RUN_IN_PRIVATE_MOUNT_NAMESPACE()                                                                               \
    do {                                                                                                               \
        if (!privatemounts::isChild()) {                                                                               \
            const privatemounts::ChildRun childRun = privatemounts::runInPrivateNamespace();                           \
            if (childRun.skipped)                                                                                      \
                GTEST_SKIP() << childRun.why.toStdString();                                                            \
            EXPECT_TRUE(childRun.passed) << childRun.why.toStdString() << "\n" << childRun.output.toStdString();       \
            return;                                                                                                    \
        }                                                                                                              \
        ASSERT_EQ(privatemounts::notPrivateBecause().toStdString(), "") << "the child's mount namespace";              \
    } while (false)
