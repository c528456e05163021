// The whole-file read against a file another program writes over while it is read, on file
// systems played over the real one: one that keeps fine times, and ones whose times cannot show a
// rewrite (FAT, exFAT, FUSE). The rewrite happens at a point of the read the test chooses.
#include "platform/storage/RegularFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace {

constexpr long kExt4 = 0xEF53;
constexpr long kTmpfs = 0x01021994;
constexpr long kFat = 0x4d44;
constexpr long kExfat = 0x2011BAB0;
constexpr long kFuse = 0x65735546;

// Two versions of a file of one size that differ in every byte.
QByteArray version(int which)
{
    QByteArray bytes(48 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + (which ? 128 : 0)) & 0xFF);
    return bytes;
}

// A file system played over the real one. The reads of the file from its start are counted; in
// each read numbered in `rewriteDuring` (from 1), the file is written over with the other version,
// in place and at the same size, once half of it has been read.
class PlayedFileSystem {
public:
    PlayedFileSystem(QString path, long type, bool keepsTimes, std::set<int> rewriteDuring = {})
        : m_path(std::move(path)), m_rewriteDuring(std::move(rewriteDuring))
    {
        m_calls.fileSystemType = [type](int) { return type; };
        // A file system that keeps fine times shows each rewrite in them; one whose times are too
        // coarse shows none: they read the same throughout.
        m_calls.fstat = [this, keepsTimes](int fd, struct stat* status) {
            const int result = ::fstat(fd, status);
            status->st_mtim = {0, keepsTimes ? long(m_rewrites) : 0};
            status->st_ctim = status->st_mtim;
            return result;
        };
        m_calls.pread = [this](int fd, void* into, std::size_t count, off_t at) -> ssize_t {
            if (at != 0)
                return ::pread(fd, into, count, at);
            ++m_reads;
            if (!m_rewriteDuring.count(m_reads))
                return ::pread(fd, into, count, at);
            const ssize_t got = ::pread(fd, into, std::min<std::size_t>(count, std::size_t(version(0).size() / 2)), at);
            writeOver();
            return got;
        };
        m_previous = storage::setFileCalls(&m_calls);
    }
    ~PlayedFileSystem() { storage::setFileCalls(m_previous); }
    PlayedFileSystem(const PlayedFileSystem&) = delete;
    PlayedFileSystem& operator=(const PlayedFileSystem&) = delete;

    int reads() const { return m_reads; }
    int rewrites() const { return m_rewrites; }

private:
    void writeOver()
    {
        ++m_rewrites;
        const QByteArray bytes = version(m_rewrites % 2);
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.constData(), std::size_t(bytes.size()), 0), bytes.size());
        ::close(fd);
    }

    QString m_path;
    std::set<int> m_rewriteDuring;
    storage::FileCalls m_calls;
    const storage::FileCalls* m_previous = nullptr;
    int m_reads = 0;
    int m_rewrites = 0;
};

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
            PlayedFileSystem played(m_path, c.type, c.keepsTimes, c.rewriteDuring);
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
        PlayedFileSystem played(m_path, c.type, true);
        QByteArray bytes;
        ASSERT_TRUE(storage::readRegularFile(m_path, 1 << 20, &bytes, nullptr));
        EXPECT_TRUE(bytes == version(0));
        EXPECT_EQ(played.reads(), c.reads);
    }
}
