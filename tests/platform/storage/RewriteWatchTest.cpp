// A compound file opened to be read as one version (the job's open) and written over in place by
// another program between the reads of two of its streams: the watch answers whether what was read
// is what the file holds, on file systems played over the real one, one whose times show the
// rewrite and ones whose times cannot. Where the times show it, or the same version was confirmed
// before, nothing is read twice.
#include "platform/storage/RegularFile.h"
#include "platform/storage/Storage.h"

#include "PlayedFileSystem.h"
#include "StorageTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

using namespace storage;

namespace {

constexpr std::uint32_t kRead = STGM_SHARE_DENY_WRITE | STGM_READ;
constexpr std::uint32_t kReadWrite = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;

// Two streams larger than the store's read block, so that each is read from the file at its turn.
QByteArray compoundFile(const QString& path, std::uint32_t seed)
{
    StoragePtr root;
    EXPECT_EQ(createDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
    for (const char* name : {"First", "Second"}) {
        StreamPtr stream;
        EXPECT_EQ(root->createStream(QLatin1String(name), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
        const QByteArray bytes = test::pattern(seed++, 96 * 1024);
        EXPECT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), S_OK);
    }
    EXPECT_EQ(root->commit(STGC_DEFAULT), S_OK);
    root.reset();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray streamOf(Storage& root, const char* name)
{
    StreamPtr stream;
    QByteArray bytes;
    EXPECT_EQ(root.openStream(QLatin1String(name), STGM_SHARE_EXCLUSIVE | STGM_READ, &stream), S_OK);
    if (stream) {
        EXPECT_EQ(test::readAll(*stream, &bytes), S_OK);
    }
    return bytes;
}

// As a copy onto it writes a file: emptied, then written from its start, in place.
void writeOver(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Times as a file system answers them: as they are, never moving (FAT within its two seconds, a
// FUSE or SMB cache), at the open's own tick (a copy onto it just before the open), or at the
// open's own second where they are kept in whole seconds (ext4 with 128-byte inodes, HFS+).
enum class Times { Real, Frozen, Now, WholeSecond };

} // namespace

TEST(RewriteWatch, AnswersWhetherWhatWasReadIsOneVersionOnEveryFileSystem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("job.qrx"));
    const QByteArray versionB = compoundFile(path, 200);
    const QByteArray versionA = compoundFile(path, 100);
    ASSERT_EQ(versionA.size(), versionB.size());

    enum Rewrite { None, BetweenStreams, OwnWrite };
    const struct {
        const char* name;
        long type;
        Times times;
        Rewrite rewrite;
        bool watched;
        bool oneVersion;
        bool readsAgain; // what was read is read again to tell
    } cases[] = {
        {"ext4, left alone", PlayedFileSystem::kExt4, Times::Real, None, true, true, false},
        {"ext4, written over", PlayedFileSystem::kExt4, Times::Real, BetweenStreams, true, false, false},
        {"ext4, changed in the tick of the open, left alone", PlayedFileSystem::kExt4, Times::Now, None, true, true, true},
        {"ext4, changed in the tick of the open, written over", PlayedFileSystem::kExt4, Times::Now, BetweenStreams, true, false, true},
        {"whole seconds, changed in the second of the open, left alone", PlayedFileSystem::kExt4, Times::WholeSecond, None, true, true, true},
        {"whole seconds, changed in the second of the open, written over", PlayedFileSystem::kExt4, Times::WholeSecond, BetweenStreams, true, false, true},
        {"FAT, left alone", PlayedFileSystem::kFat, Times::Frozen, None, true, true, true},
        {"FAT, written over", PlayedFileSystem::kFat, Times::Frozen, BetweenStreams, true, false, true},
        {"exFAT, written over", PlayedFileSystem::kExfat, Times::Frozen, BetweenStreams, true, false, true},
        {"FUSE, written over", PlayedFileSystem::kFuse, Times::Frozen, BetweenStreams, true, false, true},
        // The version "FAT, left alone" confirmed, with the same status: what it read reads alike.
        {"FUSE, left alone, as confirmed before", PlayedFileSystem::kFuse, Times::Frozen, None, true, true, false},
        {"SMB, written over", 0xFE534D42L, Times::Frozen, BetweenStreams, true, false, true},
        {"unknown, written over", -1, Times::Frozen, BetweenStreams, true, false, true},
        {"ext4, the opener's own write", PlayedFileSystem::kExt4, Times::Real, OwnWrite, true, true, false},
        {"FAT, the opener's own write", PlayedFileSystem::kFat, Times::Frozen, OwnWrite, true, true, true},
        {"not watched, written over", PlayedFileSystem::kFat, Times::Frozen, BetweenStreams, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOver(path, versionA);
        PlayedFileSystem::waitPastChangeOf(path);
        std::atomic<qint64> bytesRead{0};
        FileCalls calls;
        calls.fileSystemType = [&](int) { return c.type; };
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const timespec second{now.tv_sec, 0};
        now.tv_sec += 1;
        if (c.times != Times::Real) {
            calls.fstat = [&](int fd, struct stat* status) {
                const int result = ::fstat(fd, status);
                status->st_mtim = c.times == Times::Now ? now : c.times == Times::WholeSecond ? second : timespec{0, 0};
                status->st_ctim = status->st_mtim;
                return result;
            };
        }
        calls.pread = [&](int fd, void* into, std::size_t count, off_t at) {
            const ssize_t got = ::pread(fd, into, count, at);
            bytesRead += got > 0 ? got : 0;
            return got;
        };
        const FileCalls* previous = setFileCalls(&calls);
        StoragePtr root;
        const std::uint32_t mode = c.rewrite == OwnWrite ? kReadWrite : kRead;
        ASSERT_EQ(c.watched ? openStorageWatched(path, mode, &root) : openStorage(path, mode, &root), S_OK);
        EXPECT_EQ(streamOf(*root, "First"), streamOf(*root, "First"));
        if (c.rewrite == BetweenStreams)
            writeOver(path, versionB);
        if (c.rewrite == OwnWrite) {
            StreamPtr stream;
            ASSERT_EQ(root->createStream(QStringLiteral("Third"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
            const QByteArray bytes = test::pattern(7, 80 * 1024);
            ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), S_OK);
            ASSERT_EQ(root->commit(STGC_DEFAULT), S_OK);
        }
        streamOf(*root, "Second");
        const qint64 beforeCheck = bytesRead;
        EXPECT_EQ(readsWereOneVersion(*root), c.oneVersion);
        const qint64 readAgain = bytesRead - beforeCheck;
        // Asked again, the watch has ended: nothing more is read.
        EXPECT_TRUE(readsWereOneVersion(*root));
        EXPECT_EQ(bytesRead - beforeCheck, readAgain);
        root.reset();
        setFileCalls(previous);
        if (!c.oneVersion)
            continue; // told at the status, or at the first range that reads otherwise
        if (c.readsAgain) {
            EXPECT_GE(readAgain, 2 * 96 * 1024) << "both streams read again";
        } else {
            EXPECT_EQ(readAgain, 0) << "read twice where the times show a rewrite, or a confirmation before vouches";
        }
    }
}
