// The rewrite watch of a job opened through the tests' FUSE share with its page cache on, while
// another station saves the job in the folder behind the share (its own Save, a transacted
// commit) or copies the other version onto it, within the tick of the times the share's client
// last saw: what the watch vouches for is the file as it is now, never the page cache's copy of the
// first reads. Read-only and read-write, by times and by content; and a whole file read (a photo,
// a design) while the other version is copied onto it the same way.
#include "platform/storage/RegularFile.h"
#include "platform/storage/Storage.h"

#include "ShareMount.h"
#include "StorageTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace storage;

// A namespace of its own, where the other files of its unity batch have helpers of these names.
namespace watchshare {

// As the program opens a job: read-write (File, Open), read-only on request.
constexpr std::uint32_t kOpen = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;
constexpr std::uint32_t kReadOnly = STGM_SHARE_DENY_WRITE | STGM_READ;

// Two streams larger than the store's read block, so that each is read from the file at its turn,
// and a small one in the mini stream; each version's bytes are its own.
const char* const kStreams[] = {"Subjects", "Groups", "Notes"};
constexpr qsizetype kStreamSizes[] = {160 * 1024, 96 * 1024, 600};

QByteArray streamContent(char version, int stream)
{
    return test::pattern(std::uint32_t(version) * 10 + std::uint32_t(stream), kStreamSizes[stream]);
}

QByteArray readStream(Storage& root, int stream)
{
    StreamPtr opened;
    QByteArray bytes;
    if (SUCCEEDED(root.openStream(QLatin1String(kStreams[stream]), STGM_SHARE_EXCLUSIVE | STGM_READ, &opened)))
        test::readAll(*opened, &bytes);
    return bytes;
}

// The version whose streams these are, or 'x' for streams of both.
char versionOf(const std::vector<QByteArray>& streams)
{
    for (char version : {'A', 'B'}) {
        bool all = streams.size() == std::size(kStreams);
        for (std::size_t i = 0; all && i < streams.size(); ++i)
            all = streams[i] == streamContent(version, int(i));
        if (all)
            return version;
    }
    return 'x';
}

// The program's Save of the job as `version`: every stream written over, then a transacted commit.
HRESULT save(const QString& path, char version)
{
    StoragePtr root;
    HRESULT hr = openStorage(path, kOpen, &root);
    for (int i = 0; SUCCEEDED(hr) && i < int(std::size(kStreams)); ++i) {
        StreamPtr stream;
        hr = root->createStream(QLatin1String(kStreams[i]), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                &stream);
        const QByteArray bytes = streamContent(version, i);
        if (SUCCEEDED(hr))
            hr = stream->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr);
    }
    return SUCCEEDED(hr) ? root->commit(STGC_DEFAULT) : hr;
}

// Its last change put back, as a change made within the tick of the last one the station's client
// saw (a file system stamps changes with a clock that moves every few milliseconds, a server in
// seconds): the client takes the file for unchanged and keeps what its page cache holds.
void putTimesBack(const QString& path, const struct stat& before)
{
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What `cp` does to a file it copies onto: emptied, then written from its start, in place.
void writeOver(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
    ::close(fd);
}

struct ShareJob {
    QTemporaryDir dir;
    QString served;            // the job in the folder behind the share, as the other station writes it
    QString through;           // the job through the share
    QByteArray imageA, imageB; // the file after a Save of each version, once their size is steady
    ShareMount share;
};

// The share mounted over a folder with the page cache on; false with why.
bool mountShare(ShareJob* job, QString* why)
{
    const QString folder = job->dir.filePath(QStringLiteral("served"));
    const QString point = job->dir.filePath(QStringLiteral("share"));
    job->served = folder + QStringLiteral("/job.qrx");
    job->through = point + QStringLiteral("/job.qrx");
    return job->share.mount(folder, point, ShareMount::Options(), why);
}

// The job made there and saved as B and A in turn until a save no longer changes its size.
bool makeJob(ShareJob* job)
{
    StoragePtr root;
    if (FAILED(createDocfile(job->served, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root)))
        return false;
    root.reset();
    for (int round = 0; round < 8; ++round) {
        if (FAILED(save(job->served, 'B')))
            return false;
        job->imageB = fileBytes(job->served);
        if (FAILED(save(job->served, 'A')))
            return false;
        job->imageA = fileBytes(job->served);
        if (round > 0 && job->imageA.size() == job->imageB.size())
            return true;
    }
    return false;
}

TEST(RewriteWatchShare, WhatTheWatchVouchesForIsTheFileAsItIsNowNotThePageCache)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareJob job;
    QString why;
    if (!mountShare(&job, &why))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(makeJob(&job)) << "the job's saves never reached a steady size";

    enum Writer { Nobody, OtherSave, CopyOnto, OwnSave };
    const struct {
        const char* name;
        std::uint32_t mode;
        RewriteCheck check;
        Writer writer;
    } cases[] = {
        {"read-only, left alone", kReadOnly, RewriteCheck::ByTimes, Nobody},
        {"read-only, saved by another station", kReadOnly, RewriteCheck::ByTimes, OtherSave},
        {"read-only by content, saved by another station", kReadOnly, RewriteCheck::ByContent, OtherSave},
        {"read-only, the other version copied onto it", kReadOnly, RewriteCheck::ByTimes, CopyOnto},
        {"read-only by content, the other version copied onto it", kReadOnly, RewriteCheck::ByContent, CopyOnto},
        {"read-write, left alone", kOpen, RewriteCheck::ByTimes, Nobody},
        {"read-write, saved by another station", kOpen, RewriteCheck::ByTimes, OtherSave},
        {"read-write by content, saved by another station", kOpen, RewriteCheck::ByContent, OtherSave},
        {"read-write, the other version copied onto it", kOpen, RewriteCheck::ByTimes, CopyOnto},
        {"read-write by content, the other version copied onto it", kOpen, RewriteCheck::ByContent, CopyOnto},
        // Last: the job is larger by the opener's stream from here on.
        {"read-write, the opener's own save", kOpen, RewriteCheck::ByTimes, OwnSave},
        {"read-write by content, the opener's own save", kOpen, RewriteCheck::ByContent, OwnSave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(save(job.served, 'A'), S_OK);
        StoragePtr root;
        ASSERT_EQ(openStorageWatched(job.through, c.mode, &root, c.check), S_OK);
        std::vector<QByteArray> read{readStream(*root, 0)};
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(job.served).constData(), &before), 0);
        if (c.writer == OtherSave) {
            ASSERT_EQ(save(job.served, 'B'), S_OK);
            putTimesBack(job.served, before);
        } else if (c.writer == CopyOnto) {
            writeOver(job.served, job.imageB);
            putTimesBack(job.served, before);
        } else if (c.writer == OwnSave) {
            StreamPtr stream;
            ASSERT_EQ(
                root->createStream(QStringLiteral("Own"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream),
                S_OK);
            const QByteArray bytes = test::pattern(7, 80 * 1024);
            ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), S_OK);
            ASSERT_EQ(root->commit(STGC_DEFAULT), S_OK);
        }
        // Of one size still: a client that sees the size change forgets what its cache holds.
        if (c.writer == OtherSave || c.writer == CopyOnto) {
            ASSERT_EQ(fileBytes(job.served).size(), job.imageA.size());
        }
        for (int i = 1; i < int(std::size(kStreams)); ++i)
            read.push_back(readStream(*root, i));
        const bool oneVersion = readsWereOneVersion(*root);
        root.reset();
        EXPECT_EQ(oneVersion, c.writer == Nobody || c.writer == OwnSave)
            << "read as " << versionOf(read) << " while the file is "
            << (c.writer == OtherSave || c.writer == CopyOnto ? 'B' : 'A');
        if (oneVersion) {
            EXPECT_EQ(versionOf(read), 'A');
        }
    }
}

TEST(RewriteWatchShare, AWholeFileReadGivesTheFileAsItIsNowNotThePageCache)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ShareJob job;
    QString why;
    if (!mountShare(&job, &why))
        GTEST_SKIP() << why.toStdString();
    const QString served = QFileInfo(job.served).path() + QStringLiteral("/portrait.jpg");
    const QString through = QFileInfo(job.through).path() + QStringLiteral("/portrait.jpg");
    // Larger than what the client reads ahead of a read, and than a piece of the confirming read.
    constexpr qsizetype kSize = 1 << 20;
    const QByteArray versionA = test::pattern(41, kSize), versionB = test::pattern(42, kSize);

    enum When { Never, OnceItsPagesWereCached, HalfwayThroughTheFirstRead };
    const struct {
        const char* name;
        When rewrite;
    } cases[] = {
        {"left alone", Never},
        {"the other version copied onto it once its pages were cached", OnceItsPagesWereCached},
        {"the other version copied onto it halfway through the first read", HalfwayThroughTheFirstRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(served);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(versionA), kSize);
        }
        int openedFd = -1;
        int rewrites = 0;
        const auto rewriteBehindTheShare = [&] {
            struct stat before {};
            ASSERT_EQ(::stat(QFile::encodeName(served).constData(), &before), 0);
            writeOver(served, versionB);
            putTimesBack(served, before);
            ++rewrites;
        };
        storage::FileCalls calls;
        calls.opened = [&](const QString& path, int fd) {
            if (path != through)
                return;
            openedFd = fd;
            if (c.rewrite == OnceItsPagesWereCached) {
                QByteArray cached(kSize, '\0');
                EXPECT_EQ(::pread(fd, cached.data(), std::size_t(kSize), 0), kSize);
                rewriteBehindTheShare();
            }
        };
        calls.pread = [&](int fd, void* into, std::size_t count, off_t at) -> ssize_t {
            if (fd != openedFd || c.rewrite != HalfwayThroughTheFirstRead || rewrites > 0)
                return ::pread(fd, into, count, at);
            const ssize_t got = ::pread(fd, into, std::min(count, std::size_t(kSize / 2)), at);
            rewriteBehindTheShare();
            return got;
        };
        const storage::FileCalls* const previous = storage::setFileCalls(&calls);
        QByteArray bytes;
        const bool read = storage::readRegularFile(through, kSize * 2, &bytes, &why);
        storage::setFileCalls(previous);

        if (c.rewrite == Never) {
            ASSERT_TRUE(read) << why.toStdString();
            EXPECT_TRUE(bytes == versionA);
            continue;
        }
        ASSERT_EQ(rewrites, 1) << "the other version was copied onto it during the read";
        ASSERT_TRUE(fileBytes(served) == versionB);
        if (read) {
            EXPECT_TRUE(bytes == versionB) << (bytes == versionA ? "the page cache's old version" : "of both versions");
        } else {
            EXPECT_EQ(why, QStringLiteral("it changed each time it was read"));
        }
    }
}

// A file read whole as it is now (readFileAsItIsNow) on a share whose client keeps its pages
// across opens, the other version copied onto it behind the share at its size with its times put
// back: the read gives the file as it is now, never the page cache's copy or a mix of both, even
// where the version before was read and confirmed with the very same times, and where the share
// answers the file's status as it was before the copy (a server whose times do not move). A file
// left alone that was read and confirmed so before is read once: its server reads it out once.
TEST(RewriteWatchShare, AFileReadWholeIsOneVersionAsItIsNowAndOnceWhereConfirmedBefore)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString served = dir.filePath(QStringLiteral("served/layout.des"));
    const QString through = dir.filePath(QStringLiteral("share/layout.des"));
    ShareMount share;
    ShareMount::Options options;
    options.keptCache = true;
    options.countCalls = true;
    QString why;
    if (!share.mount(dir.filePath(QStringLiteral("served")), dir.filePath(QStringLiteral("share")), options, &why))
        GTEST_SKIP() << why.toStdString();
    // Larger than what the client reads ahead of a read.
    constexpr qsizetype kSize = 1 << 20;
    const QByteArray versionA = test::pattern(51, kSize), versionB = test::pattern(52, kSize);

    enum When { Never, OnceItsPagesWereCached, HalfwayThroughTheRead };
    const struct {
        const char* name;
        When rewrite;
        bool frozenStatus; // the file's size and times answered as they were at the first read
    } cases[] = {
        {"left alone", Never, false},
        {"the other version copied onto it once its pages were cached", OnceItsPagesWereCached, false},
        {"the other version copied onto it halfway through the read", HalfwayThroughTheRead, false},
        {"left alone, times that do not move", Never, true},
        {"the other version copied onto it once its pages were cached, times that do not move", OnceItsPagesWereCached, true},
        {"the other version copied onto it halfway through the read, times that do not move", HalfwayThroughTheRead, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(served);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(versionA), kSize);
        }
        // Read and confirmed once as it is: version A, with these times, is known whole.
        MemoryFilePtr first;
        struct stat firstStatus {};
        ASSERT_EQ(::stat(QFile::encodeName(through).constData(), &firstStatus), 0);
        storage::FileCalls frozen;
        frozen.fstat = [&](int fd, struct stat* status) {
            const int answer = ::fstat(fd, status);
            status->st_size = firstStatus.st_size;
            status->st_mtim = firstStatus.st_mtim;
            status->st_ctim = firstStatus.st_ctim;
            return answer;
        };
        const storage::FileCalls* const before = c.frozenStatus ? storage::setFileCalls(&frozen) : nullptr;
        ASSERT_EQ(readFileAsItIsNow(through, kReadOnly, kSize * 2, &first), S_OK);
        if (c.frozenStatus)
            storage::setFileCalls(before);
        ASSERT_TRUE(first->bytes == versionA);

        int openedFd = -1;
        int rewrites = 0;
        const auto rewriteBehindTheShare = [&] {
            struct stat before {};
            ASSERT_EQ(::stat(QFile::encodeName(served).constData(), &before), 0);
            writeOver(served, versionB);
            putTimesBack(served, before);
            ++rewrites;
        };
        storage::FileCalls calls;
        if (c.frozenStatus)
            calls.fstat = frozen.fstat;
        calls.opened = [&](const QString& path, int fd) {
            if (path != through)
                return;
            openedFd = fd;
            if (c.rewrite == OnceItsPagesWereCached) {
                QByteArray cached(kSize, '\0');
                EXPECT_EQ(::pread(fd, cached.data(), std::size_t(kSize), 0), kSize);
                rewriteBehindTheShare();
            }
        };
        calls.pread = [&](int fd, void* into, std::size_t count, off_t at) -> ssize_t {
            if (fd != openedFd || c.rewrite != HalfwayThroughTheRead || rewrites > 0)
                return ::pread(fd, into, count, at);
            const ssize_t got = ::pread(fd, into, std::min(count, std::size_t(kSize / 2)), at);
            rewriteBehindTheShare();
            return got;
        };
        const unsigned long long served0 = share.bytesRead();
        const storage::FileCalls* const previous = storage::setFileCalls(&calls);
        MemoryFilePtr bytes;
        const HRESULT hr = readFileAsItIsNow(through, kReadOnly, kSize * 2, &bytes);
        storage::setFileCalls(previous);
        const unsigned long long readOut = share.bytesRead() - served0;

        if (c.rewrite == Never) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_TRUE(bytes->bytes == versionA);
            EXPECT_EQ(readOut, static_cast<unsigned long long>(kSize)) << "read once, as the version confirmed before";
            continue;
        }
        ASSERT_EQ(rewrites, 1) << "the other version was copied onto it during the read";
        ASSERT_TRUE(fileBytes(served) == versionB);
        if (SUCCEEDED(hr)) {
            EXPECT_TRUE(bytes->bytes == versionB)
                << (bytes->bytes == versionA ? "the page cache's old version" : "of both versions");
        } else {
            EXPECT_EQ(hr, STG_E_READFAULT);
        }
    }
}

} // namespace watchshare
