// The whole-file read against a file another program writes over while it is read, on file
// systems played over the real one: one that keeps fine times, and ones whose times cannot show a
// rewrite (FAT, exFAT, FUSE). The rewrite happens at a point of the read the test chooses.
#include "platform/storage/RegularFile.h"

#include "PlayedFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr long kExt4 = PlayedFileSystem::kExt4;
constexpr long kTmpfs = PlayedFileSystem::kTmpfs;
constexpr long kFat = PlayedFileSystem::kFat;
constexpr long kExfat = PlayedFileSystem::kExfat;
constexpr long kFuse = PlayedFileSystem::kFuse;

// Two versions of a file of one size that differ in every byte.
QByteArray version(int which)
{
    QByteArray bytes(48 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + (which ? 128 : 0)) & 0xFF);
    return bytes;
}

class RegularFileRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("portrait.jpg"));
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(version(0));
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(RegularFileRead, AFileWrittenOverWhileReadGivesOneVersionWholeOnEveryFileSystem)
{
    const struct {
        const char* name;
        long type;
        bool keepsTimes;
        std::set<int> rewriteDuring;
        int expected; // the version read, -1: refused
    } cases[] = {
        {"fine times, written over during the read", kExt4, true, {1}, 1},
        {"exFAT, written over during the read", kExfat, false, {1}, 1},
        {"FAT, written over during the read that confirms the first", kFat, false, {2}, 1},
        {"FAT, written over during the first read and its confirmation", kFat, false, {1, 2}, 0},
        {"FUSE, written over during every read", kFuse, false, {1, 2, 3, 4, 5, 6, 7, 8}, -1},
        {"an unknown file system, written over during the read", -1, false, {1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QByteArray bytes;
        QString why;
        bool read = false;
        int rewrites = 0;
        {
            PlayedFileSystem played(m_path, c.type, c.keepsTimes, c.rewriteDuring, {version(0), version(1)});
            read = storage::readRegularFile(m_path, 1 << 20, &bytes, &why);
            rewrites = played.rewrites();
        }
        ASSERT_GE(rewrites, 1) << "the file was written over during a read";
        if (c.expected < 0) {
            EXPECT_FALSE(read);
            EXPECT_EQ(why, QStringLiteral("it changed each time it was read"));
        } else {
            ASSERT_TRUE(read) << why.toStdString();
            EXPECT_TRUE(bytes == version(c.expected)) << "half of one version and half of the other";
        }
    }
}

// The second read costs a file system whose times show a rewrite nothing: it is read once.
TEST_F(RegularFileRead, IsReadTwiceOnlyWhereTheTimesCannotShowARewrite)
{
    const struct {
        long type;
        int reads;
    } cases[] = {{kExt4, 1}, {kTmpfs, 1}, {kExfat, 2}, {kFat, 2}, {kFuse, 2}, {0xFF534D42, 2}, {-1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        PlayedFileSystem played(m_path, c.type, true, {}, {version(0), version(1)});
        QByteArray bytes;
        ASSERT_TRUE(storage::readRegularFile(m_path, 1 << 20, &bytes, nullptr));
        EXPECT_TRUE(bytes == version(0));
        EXPECT_EQ(played.reads(), c.reads);
    }
}

// Whether a file may stop answering is told from the mount table alone: the longest mount point
// holding the file or any folder on its way (of two on one point, the one on top), its type a
// share's or a FUSE file system's, not a local disk's.
TEST(MayStopAnswering, TellsSharesFromLocalDisksByTheMountTable)
{
    const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "30 22 0:40 / /mnt/studio rw,relatime shared:5 - nfs4 server:/studio rw,vers=4.2\n"
                             "31 30 8:17 / /mnt/studio/local rw - ext4 /dev/sdb1 rw\n"
                             "32 22 0:41 / /mnt/school\\040photos rw - cifs //nas/school rw\n"
                             "33 22 0:42 / /media/card rw - fuseblk /dev/sdc1 rw\n"
                             "34 22 0:43 / /home/ann/cloud rw - fuse.rclone drive: rw\n"
                             "35 22 0:44 / /mnt/share rw - tmpfs tmpfs rw\n"
                             "36 35 0:45 / /mnt/share rw - fuse sharefs rw\n"
                             "37 22 0:46 / /mnt/shared rw - ext4 /dev/sdd1 rw\n"
                             "garbage line without the separator\n";
    const struct {
        const char* path;
        bool share;
    } cases[] = {
        {"/home/ann/job.qrx", false},           {"/mnt/studio/2026/job.qrx", true},  {"/mnt/studio", true},
        // A local disk mounted inside the share is reached through the share's folder, which the
        // walk to it asks; so is a folder not made yet below it.
        {"/mnt/studio/local/job.qrx", true},    {"/mnt/studio/local", true},
        {"/mnt/studio/local/out/new", true},
        {"/mnt/school photos/job.qrx", true}, // an escaped space
        {"/mnt/school/job.qrx", false},         {"/media/card/DCIM/job.qrx", false}, // a disk's own FUSE driver
        {"/home/ann/cloud/jobs/job.qrx", true}, {"/mnt/share/job.qrx", true}, // the FUSE share mounted over the tmpfs
        {"/mnt/shared/job.qrx", false}, // a longer name, not a folder of /mnt/share
        {"/mnt/studio/../job.qrx", true}, // through the share's folder and out again
        {"/mnt/shared/share/job.qrx", false}, // a share's name in a local path
        {"/media/card/mnt/share/job.qrx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::mayStopAnswering(table, QString::fromUtf8(c.path)), c.share) << c.path;
    EXPECT_FALSE(storage::mayStopAnswering(QByteArray(), QStringLiteral("/mnt/studio/job.qrx")));
    // A share at the root holds every path.
    EXPECT_TRUE(storage::mayStopAnswering("22 1 0:40 / / rw - nfs4 server:/ rw\n"
                                          "31 22 8:17 / /home rw - ext4 /dev/sdb1 rw\n",
                                          QStringLiteral("/home/ann/job.qrx")));
    // A table of local disks alone (a disk's own FUSE driver among them) holds no path that may.
    EXPECT_TRUE(storage::anyMayStopAnswering(table));
    EXPECT_FALSE(storage::anyMayStopAnswering("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                              "33 22 0:42 / /media/card rw - fuseblk /dev/sdc1 rw\n"
                                              "35 22 0:44 / /mnt/share rw - tmpfs tmpfs rw\n"));
}

// Two readings of the mount table differ by the mounts made, taken away, moved or changed between
// them, each told by its mount point once, whatever order the kernel lists them in.
TEST(MountPointsChanged, TellsTheMountsMadeTakenAwayMovedOrChanged)
{
    const QByteArray root = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    const QByteArray studio = "30 22 0:40 / /mnt/studio rw shared:5 - nfs4 server:/studio rw\n";
    const QByteArray photos = "32 22 0:41 / /mnt/school\\040photos rw - cifs //nas/school rw\n";
    const QByteArray card = "33 22 0:42 / /media/card rw - vfat /dev/sdc1 rw\n";
    const struct {
        const char* what;
        QByteArray before;
        QByteArray after;
        QStringList points;
    } cases[] = {
        {"the same table", root + studio + card, root + studio + card, {}},
        {"listed in another order", root + studio + card, root + card + studio, {}},
        {"a mount made", root + studio, root + studio + photos, {QStringLiteral("/mnt/school photos")}},
        {"a mount taken away", root + studio + card, root + studio, {QStringLiteral("/media/card")}},
        {"one taken away and another made", root + card, root + studio,
         {QStringLiteral("/media/card"), QStringLiteral("/mnt/studio")}},
        {"a mount made read-only", root + card, root + "33 22 0:42 / /media/card ro - vfat /dev/sdc1 ro\n",
         {QStringLiteral("/media/card")}},
        {"a mount moved", root + card, root + "33 22 0:42 / /media/usb rw - vfat /dev/sdc1 rw\n",
         {QStringLiteral("/media/card"), QStringLiteral("/media/usb")}},
        {"a second mount onto the same point", root + card,
         root + card + "34 33 0:43 / /media/card rw - fuse sharefs rw\n", {QStringLiteral("/media/card")}},
        {"a line without the separator", root, root + "garbage\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::mountPointsChanged(c.before, c.after), c.points) << c.what;
}

// A link on the way to the file counts as the file system it leads to, wherever it is in the path
// and however it is written, and a relative path is walked from the current folder. Links on the
// share itself are never read: a share that does not answer would hold the caller. Real links in a
// folder of the test's own, told a mount table that makes its "server" a share, and a share
// mounted below a folder a drive of the stored paths is mapped to.
TEST(MayStopAnswering, TellsTheShareALinkOnTheWayLeadsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QByteArray server = QFile::encodeName(base) + "/server";
    const QByteArray table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 0:40 / " + server
        + " rw - nfs4 server:/studio rw\n31 30 8:17 / " + server + "/local rw - ext4 /dev/sdb1 rw\n32 22 0:41 / "
        + QFile::encodeName(base) + "/drive-p/mounted rw - fuse.sshfs studio:/photos rw\n";
    for (const char* folder : {"home", "disk", "server/jobs", "server/local", "drive-p/mounted", "drive-p/local"})
        ASSERT_TRUE(QDir(base).mkpath(QString::fromUtf8(folder)));
    const struct {
        const char* at;
        const char* target; // with "@" for the test's folder
    } links[] = {
        {"home/Jobs", "@/server/jobs"},
        {"home/Relative", "../server/jobs"},
        {"home/Chain", "Jobs"},
        {"home/Hop", "@/hop"},
        {"hop", "server"},
        {"top", "@/server"},
        {"home/job.qrx", "../server/jobs/job.qrx"},
        {"home/Deep", "@/server/jobs/2026"},
        {"home/Local", "@/disk"},
        {"home/Inside", "../server/local"},
        {"home/Loop", "Loop"},
        {"server/jobs/Back", "@/home"},
        {"drive-p/photos", "../server/jobs"},
        {"drive-p/Mounted", "mounted"},
    };
    for (const auto& link : links) {
        const QString target = QString::fromUtf8(link.target).replace(QLatin1Char('@'), base);
        ASSERT_TRUE(QFile::link(target, base + QLatin1Char('/') + QString::fromUtf8(link.at))) << link.at;
    }
    const struct {
        const char* path;
        bool share;
    } cases[] = {
        {"home/job2.qrx", false},               // no link
        {"server/jobs/job.qrx", true},          // no link
        {"home/Jobs/job.qrx", true},            // a folder linked to the share
        {"home/Jobs/2026/class/job.qrx", true}, // a link further up the path
        {"top/jobs/2026/job.qrx", true},        // a link near the root
        {"home/job.qrx", true},                 // the file itself a link
        {"home/Relative/job.qrx", true},        // a relative link
        {"home/Chain/job.qrx", true},           // a link to a link
        {"home/Hop/jobs/job.qrx", true},        // a link to a link, its own target relative
        {"home/Deep/../job3.qrx", true},        // a link's ".." is its target's parent
        {"home/Local/job.qrx", false},          // a link to a local folder
        {"home/Inside/job.qrx", true},          // a link to a local disk mounted inside the share
        {"server/local/job.qrx", true},         // that disk by its own path
        {"disk/../server/local/job.qrx", true}, // the same after a ".."
        {"home/Loop/job.qrx", false},           // a loop of links, taken by its names
        {"server/jobs/Back/job.qrx", true},     // a link on the share is not read
        // A drive's folder ("P:\\photos\\S01.jpg" mapped to drive-p): what lies below it counts.
        {"drive-p/S01.jpg", false},             // the mapped folder itself, local
        {"drive-p/local/S01.jpg", false},
        {"drive-p/photos/S01.jpg", true},       // a link below it into the share
        {"drive-p/mounted/S01.jpg", true},      // a share mounted below it
        {"drive-p/Mounted/S01.jpg", true},      // that mount through a link beside it
    };
    for (const auto& c : cases) {
        const QString path = base + QLatin1Char('/') + QString::fromUtf8(c.path);
        EXPECT_EQ(storage::mayStopAnswering(table, path), c.share) << c.path;
    }
    // The same walk says where a path leads: a folder reached through a link is its target's,
    // and nothing on the share is read (a link there stays as written).
    const struct {
        const char* path;
        const char* reached;
    } reachedCases[] = {
        {"home/job2.qrx", "home/job2.qrx"},
        {"home/Jobs/job.qrx", "server/jobs/job.qrx"},
        {"home/Chain/job.qrx", "server/jobs/job.qrx"},
        {"home/Hop/jobs/job.qrx", "server/jobs/job.qrx"},
        {"top/jobs/2026", "server/jobs/2026"},
        {"home/Local/./job.qrx", "disk/job.qrx"},
        {"server/jobs/Back/job.qrx", "server/jobs/Back/job.qrx"},
        {"home/Loop/job.qrx", "home/Loop/job.qrx"},
    };
    for (const auto& c : reachedCases) {
        const QString path = base + QLatin1Char('/') + QString::fromUtf8(c.path);
        EXPECT_EQ(storage::reachedPath(table, path).toStdString(),
                  (base + QLatin1Char('/') + QString::fromUtf8(c.reached)).toStdString())
            << c.path;
    }

    // A relative path (an output folder typed so, a job named on the command line) starts in the
    // current folder, which may lie on the share or hold links into it.
    const QString current = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(current); });
    const struct {
        const char* from; // the current folder
        const char* path;
        bool share;
    } relative[] = {
        {"home", "job2.qrx", false},             // a local file by its name
        {"home", "", false},                     // the current folder itself
        {"home", ".", false},
        {"home", "Jobs/job.qrx", true},          // a folder link
        {"home", "./Relative/job.qrx", true},    // a relative link
        {"home", "Chain/job.qrx", true},         // a chain of links
        {"home", "job.qrx", true},               // the file itself a link
        {"home", "../server/jobs/job.qrx", true}, // out of the folder and into the share
        {"home", "Local/job.qrx", false},        // a link to a local folder
        {"home", "../drive-p/photos/out", true}, // a link in the middle
        {"drive-p", "mounted/out", true},        // a share mounted below
        {"drive-p", "local/out", false},
        {"server/jobs", "pdf", true},            // the current folder on the share
        {"server/jobs", "", true},
        {"server/jobs", "../../home/job2.qrx", true}, // out again, through the share's folder
    };
    for (const auto& c : relative) {
        ASSERT_TRUE(QDir::setCurrent(base + QLatin1Char('/') + QString::fromUtf8(c.from))) << c.from;
        EXPECT_EQ(storage::mayStopAnswering(table, QString::fromUtf8(c.path)), c.share)
            << "\"" << c.path << "\" from " << c.from;
    }
}
