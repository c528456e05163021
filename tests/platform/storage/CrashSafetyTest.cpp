// A writer killed at random moments while it commits: the file must always reopen with one
// whole committed state, checked byte for byte.
#include "platform/storage/ByteStores.h"
#include "platform/storage/FileLock.h"
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>

#include <csignal>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"

using namespace storage;
using namespace storage::test;

namespace {

constexpr int streamCount = 24;
constexpr std::uint32_t rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Generation g rewrites the streams i with (i + g) % 3 == 0.
int lastChange(int generation, int i)
{
    for (int g = generation; g > 0; --g) {
        if ((i + g) % 3 == 0)
            return g;
    }
    return 0;
}

QByteArray content(int generation, int i)
{
    static const qsizetype sizes[] = {0, 100, 4095, 4096, 4097, 20000, 70000, 300};
    return pattern(std::uint32_t(generation * 1000 + i), sizes[(generation * 7 + i) % 8]);
}

QString streamName(int i) { return QStringLiteral("stream%1").arg(i); }

HRESULT writeGeneration(Storage& root, int g)
{
    HRESULT hr = S_OK;
    StoragePtr sub;
    hr = root.openStorage(QStringLiteral("data"), rw, &sub);
    for (int i = 0; i < streamCount && SUCCEEDED(hr); ++i) {
        if (g > 0 && (i + g) % 3 != 0)
            continue;
        StreamPtr s;
        const QByteArray bytes = content(g, i);
        // Alternate between overwriting in place (copy on write of sectors in use) and
        // replacing the element.
        hr = g % 2 ? sub->openStream(streamName(i), rw, &s) : sub->createStream(streamName(i), STGM_CREATE | rw, &s);
        if (SUCCEEDED(hr))
            hr = s->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr);
        if (SUCCEEDED(hr))
            hr = s->setSize(std::uint64_t(bytes.size()));
    }
    if (SUCCEEDED(hr) && g > 0)
        hr = root.destroyElement(QStringLiteral("extra%1").arg(g - 1));
    StreamPtr extra, generation;
    if (SUCCEEDED(hr))
        hr = root.createStream(QStringLiteral("extra%1").arg(g), STGM_CREATE | rw, &extra);
    if (SUCCEEDED(hr))
        hr = root.createStream(QStringLiteral("@gen"), STGM_CREATE | rw, &generation);
    if (SUCCEEDED(hr))
        hr = generation->write(&g, sizeof g, nullptr);
    return hr;
}

int verifyTree(Storage& root);

// Reads the file's generation and checks every element against it.
int verify(const QString& file)
{
    StoragePtr root;
    EXPECT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    return root ? verifyTree(*root) : -1;
}

// The same for a copy of the bytes a file holds now (which an exclusive opener may hold).
int verifyBytes(const QByteArray& bytes)
{
    auto memory = std::make_shared<MemoryFile>();
    memory->bytes = bytes;
    StoragePtr root;
    EXPECT_EQ(openStorageOnMemory(memory, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    return root ? verifyTree(*root) : -1;
}

int verifyTree(Storage& root)
{
    Tree tree;
    EXPECT_EQ(readTree(root, &tree), S_OK);
    int g = -1;
    const QByteArray raw = tree.streams[QStringLiteral("@gen")];
    if (raw.size() == sizeof g)
        std::memcpy(&g, raw.constData(), sizeof g);
    EXPECT_GE(g, 0);
    Tree expected;
    expected.storages.insert(QStringLiteral("data"));
    expected.streams[QStringLiteral("@gen")] = raw;
    expected.streams[QStringLiteral("extra%1").arg(g)] = QByteArray();
    for (int i = 0; i < streamCount; ++i)
        expected.streams[QStringLiteral("data/") + streamName(i)] = content(lastChange(g, i), i);
    EXPECT_TRUE(tree == expected) << "generation " << g;
    return g;
}

} // namespace

TEST(CrashSafety, KilledDuringCommitLeavesOldOrNewState)
{
    RUN_IN_A_FRESH_PROCESS();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("crash.qrx"));
    {
        StoragePtr root, sub;
        ASSERT_EQ(createDocfile(file, 0x11012, &root), S_OK);
        ASSERT_EQ(root->createStorage(QStringLiteral("data"), STGM_CREATE | rw, &sub), S_OK);
        sub.reset();
        ASSERT_EQ(writeGeneration(*root, 0), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }

    std::mt19937 rng(12345);
    QElapsedTimer timer;
    timer.start();
    int generation = 0;
    int kills = 0;
    while (kills < 10 || (timer.elapsed() < 4000 && kills < 40)) {
        // The writer reports every commit that returned; the kill comes after a few of them,
        // at a random moment of the next one, however fast or slow the machine is today.
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StoragePtr root;
            if (FAILED(openStorage(file, 0x10022, &root)))
                _exit(2);
            for (int g = generation + 1;; ++g) {
                if (FAILED(writeGeneration(*root, g)) || FAILED(root->commit()))
                    _exit(3);
                (void)!write(progress[1], "c", 1);
            }
        }
        close(progress[1]);
        const int wanted = int(rng() % 3);
        int committed = 0;
        char c;
        while (committed < wanted && read(progress[0], &c, 1) == 1)
            ++committed;
        ::usleep(useconds_t(rng() % 15000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        while (read(progress[0], &c, 1) == 1)
            ++committed;
        close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
        ++kills;
        const int seen = verify(file);
        // What a returned commit wrote is there; at most the one in flight may be too.
        ASSERT_GE(seen, generation + committed);
        ASSERT_LE(seen, generation + committed + 1);
        generation = seen;
        if (::testing::Test::HasFailure())
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Every way a job file comes to be, each followed by the saves a session makes into it: no write
// of a commit before its header may touch a sector the header on disk leads to, a writer killed
// at any write leaves the state before, and a failed write leaves it too and lets the session go
// on.

namespace {

constexpr std::uint32_t kCreate = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr std::uint32_t kOpen = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;
constexpr int kLaterCommits = 3;

QByteArray bytesOnDisk(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isFile(int fd, const FileIdentity& identity)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == identity.device && st.st_ino == identity.inode;
}

// A new file holding generation 0, committed once, still open.
StoragePtr newFileAtZero(const QString& path, std::uint32_t sectorSize = 512)
{
    StoragePtr root, sub;
    EXPECT_EQ(createDocfile(path, kCreate, sectorSize, &root), S_OK);
    if (!root)
        return {};
    EXPECT_EQ(root->createStorage(QStringLiteral("data"), STGM_CREATE | rw, &sub), S_OK);
    sub.reset();
    EXPECT_EQ(writeGeneration(*root, 0), S_OK);
    EXPECT_EQ(root->commit(), S_OK);
    return root;
}

// A job made and committed the plain way, and changed and committed a few times more so that its
// layout has holes (as a job saved for a while has).
void makeWornJob(const QString& path, int generations = 0)
{
    StoragePtr root = newFileAtZero(path);
    ASSERT_TRUE(root);
    for (int g = 1; g <= generations; ++g) {
        ASSERT_EQ(writeGeneration(*root, g), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
}

// Makes `job` the way a command does and answers its storage, open as the session goes on with
// it; the generation it holds goes to *start.
struct Way {
    const char* name;
    std::function<StoragePtr(const QString& folder, const QString& job, int* start)> make;
};

StoragePtr freshCopyOf(Storage& source, const QString& job, const FileIdentity& expected)
{
    FileBeside fresh;
    StoragePtr created;
    if (FAILED(fresh.create(job)) || FAILED(createDocfile(fresh.path(), kCreate, &created))
        || FAILED(source.copyTo(*created)) || FAILED(created->commit())
        || FAILED(replaceFile(fresh.path(), job, expected))) {
        ADD_FAILURE() << "the copy was not made";
        return {};
    }
    fresh.release();
    return created;
}

StoragePtr openSource(const QString& path)
{
    StoragePtr source;
    EXPECT_EQ(openStorage(path, kOpen, &source), S_OK);
    return source;
}

std::vector<Way> ways()
{
    return {
        {"a new file", [](const QString&, const QString& job, int* start) {
             *start = 0;
             return newFileAtZero(job);
         }},
        {"a new file of 4096-byte sectors", [](const QString&, const QString& job, int* start) {
             *start = 0;
             return newFileAtZero(job, 4096);
         }},
        {"a new file without a name, moved to one", [](const QString& folder, const QString& job, int* start) {
             const QString working = folder + QStringLiteral("/~xoWORK");
             StoragePtr root = newFileAtZero(working);
             EXPECT_EQ(replaceFile(working, job, FileIdentity{}), S_OK);
             *start = 0;
             return root;
         }},
        {"save as to a new name", [](const QString& folder, const QString& job, int* start) {
             const QString source = folder + QStringLiteral("/source.qrx");
             makeWornJob(source, 2);
             *start = 2;
             StoragePtr from = openSource(source);
             return from ? freshCopyOf(*from, job, FileIdentity{}) : StoragePtr();
         }},
        {"save as over another file", [](const QString& folder, const QString& job, int* start) {
             const QString source = folder + QStringLiteral("/source.qrx");
             makeWornJob(source, 2);
             makeWornJob(job, 5);
             *start = 2;
             FileLock held;
             EXPECT_EQ(held.lock(job, kCreate), S_OK);
             StoragePtr from = openSource(source);
             return from ? freshCopyOf(*from, job, held.identity()) : StoragePtr();
         }},
        {"new from file", [](const QString& folder, const QString& job, int* start) {
             const QString source = folder + QStringLiteral("/source.qrx");
             makeWornJob(source, 2);
             *start = 2;
             FileLock read;
             FileBeside fresh;
             EXPECT_EQ(read.lock(source, STGM_SHARE_DENY_NONE | STGM_READ), S_OK);
             EXPECT_EQ(fresh.create(job), S_OK);
             EXPECT_EQ(copyFileContents(read.fd(), fresh.path()), S_OK);
             EXPECT_EQ(replaceFile(fresh.path(), job, FileIdentity{}), S_OK);
             fresh.release();
             return openSource(job);
         }},
        {"compact", [](const QString&, const QString& job, int* start) {
             makeWornJob(job, 4);
             *start = 4;
             const QString compacted = job + QStringLiteral(".cmp");
             {
                 StoragePtr source, target;
                 EXPECT_EQ(openStorage(job, STGM_SHARE_EXCLUSIVE | STGM_READ, &source), S_OK);
                 EXPECT_EQ(createDocfile(compacted, kCreate, &target), S_OK);
                 EXPECT_EQ(source->copyTo(*target), S_OK);
                 EXPECT_EQ(target->commit(), S_OK);
             }
             EXPECT_EQ(replaceFile(compacted, job, FileIdentity::of(job)), S_OK);
             return openSource(job);
         }},
        {"reopen", [](const QString&, const QString& job, int* start) {
             makeWornJob(job, 2);
             *start = 2;
             return openSource(job);
         }},
    };
}

// Counts the writes into one file, and checks, fails or kills the writer at them.
class WriteWatch {
public:
    explicit WriteWatch(std::function<HRESULT(std::uint64_t offset, std::size_t count)> onWrite)
        : m_onWrite(std::move(onWrite))
    {
        detail::setFileWriteCheck([this](int fd, std::uint64_t offset, std::size_t count) {
            if (!m_watched.exists || !isFile(fd, m_watched))
                return HRESULT(S_OK);
            ++writes;
            return m_onWrite(offset, count);
        });
    }
    ~WriteWatch() { detail::setFileWriteCheck(nullptr); }
    void watch(const QString& path) { m_watched = FileIdentity::of(path); }

    int writes = 0;

private:
    std::function<HRESULT(std::uint64_t, std::size_t)> m_onWrite;
    FileIdentity m_watched;
};

// Writes generations start + 1 … start + kLaterCommits, each committed; after reports each
// commit that returned. The first failure is returned with the generation it was for.
HRESULT writeLaterGenerations(Storage& root, int start, int* failedAt, const std::function<void(int)>& after = {})
{
    for (int g = start + 1; g <= start + kLaterCommits; ++g) {
        HRESULT hr = writeGeneration(root, g);
        if (SUCCEEDED(hr))
            hr = root.commit();
        if (FAILED(hr)) {
            *failedAt = g;
            return hr;
        }
        if (after)
            after(g);
    }
    return S_OK;
}

} // namespace

TEST(CrashSafety, EveryWayAFileIsMadeCommitsOnlyIntoSectorsTheStateOnDiskDoesNotUse)
{
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.name);
        QTemporaryDir dir;
        const QString job = dir.filePath(QStringLiteral("job.qrx"));
        int start = 0;
        StoragePtr root = way.make(dir.path(), job, &start);
        ASSERT_TRUE(root);
        ASSERT_EQ(verifyBytes(bytesOnDisk(job)), start);

        std::set<std::uint32_t> used;
        std::uint64_t sectorSize = 512;
        bool headerWritten = false;
        std::vector<std::string> faults;
        WriteWatch watch([&](std::uint64_t offset, std::size_t count) {
            if (offset == 0) {
                if (count != 512)
                    faults.push_back("the header written with other bytes");
                headerWritten = true;
            } else if (headerWritten) {
                faults.push_back("a write after the header, at " + std::to_string(offset));
            } else {
                for (std::uint64_t s = offset / sectorSize - 1; s <= (offset + count - 1) / sectorSize - 1; ++s) {
                    if (used.count(std::uint32_t(s)))
                        faults.push_back("sector " + std::to_string(s) + " of the state on disk written over");
                }
            }
            return HRESULT(S_OK);
        });
        watch.watch(job);
        for (int g = start + 1; g <= start + kLaterCommits; ++g) {
            SCOPED_TRACE("commit " + std::to_string(g - start));
            const QByteArray before = bytesOnDisk(job);
            used = sectorsInUse(before);
            ASSERT_FALSE(used.empty());
            sectorSize = std::uint64_t(1) << qFromLittleEndian<quint16>(before.constData() + 0x1E);
            headerWritten = false;
            ASSERT_EQ(writeGeneration(*root, g), S_OK);
            ASSERT_EQ(root->commit(), S_OK);
            EXPECT_TRUE(headerWritten);
            for (const std::string& fault : faults)
                ADD_FAILURE() << fault;
            faults.clear();
            ASSERT_EQ(verifyBytes(bytesOnDisk(job)), g);
        }
    }
}

// A writer killed at any write of the saves after the file was made leaves the bytes the file
// holds just before that write: each of them, taken at every write, must open holding every
// commit that returned and nothing of the one in flight. A few of the kills are real ones, a
// child killed at its write, so that nothing the process keeps in memory is relied on.
TEST(CrashSafety, EveryWayAFileIsMadeSurvivesAKillAtEachWriteOfTheSavesAfter)
{
    RUN_IN_A_FRESH_PROCESS();
    constexpr int kRealKillsPerWay = 4;
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.name);
        struct Snapshot {
            QByteArray bytes;
            int committed;
        };
        std::vector<Snapshot> snapshots;
        {
            QTemporaryDir dir;
            const QString job = dir.filePath(QStringLiteral("job.qrx"));
            int start = 0;
            StoragePtr root = way.make(dir.path(), job, &start);
            ASSERT_TRUE(root);
            int committed = start;
            WriteWatch watch([&](std::uint64_t, std::size_t) {
                snapshots.push_back({bytesOnDisk(job), committed});
                return HRESULT(S_OK);
            });
            watch.watch(job);
            int failedAt = 0;
            ASSERT_EQ(writeLaterGenerations(*root, start, &failedAt, [&](int g) { committed = g; }), S_OK);
        }
        const int total = int(snapshots.size());
        ASSERT_GT(total, kLaterCommits);
        for (int n = 1; n <= total; ++n) {
            SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(total));
            ASSERT_EQ(verifyBytes(snapshots[std::size_t(n - 1)].bytes), snapshots[std::size_t(n - 1)].committed);
        }

        for (int k = 1; k <= kRealKillsPerWay; ++k) {
            const int n = std::max(1, total * k / kRealKillsPerWay);
            SCOPED_TRACE("a child killed at write " + std::to_string(n) + " of " + std::to_string(total));
            QTemporaryDir dir;
            const QString job = dir.filePath(QStringLiteral("job.qrx"));
            int progress[2];
            ASSERT_EQ(pipe(progress), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(progress[0]);
                int start = 0;
                StoragePtr root = way.make(dir.path(), job, &start);
                if (!root)
                    _exit(2);
                (void)!write(progress[1], &start, sizeof start);
                int seen = 0;
                WriteWatch watch([&](std::uint64_t, std::size_t) {
                    if (++seen == n)
                        ::kill(::getpid(), SIGKILL);
                    return HRESULT(S_OK);
                });
                watch.watch(job);
                int failedAt = 0;
                writeLaterGenerations(*root, start, &failedAt, [&](int g) { (void)!write(progress[1], &g, sizeof g); });
                _exit(3);
            }
            close(progress[1]);
            int start = -1, committed = -1, value = 0;
            if (read(progress[0], &start, sizeof start) == sizeof start)
                committed = start;
            while (read(progress[0], &value, sizeof value) == sizeof value)
                committed = value;
            close(progress[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed: " << WEXITSTATUS(status);
            ASSERT_GE(start, 0);
            ASSERT_EQ(verify(job), committed);
        }
    }
}

// A write that fails (a full disk) at each write of the saves after the file was made: the save
// fails, the file on disk keeps the state before, and once reverted the session saves again.
TEST(CrashSafety, EveryWayAFileIsMadeKeepsItsStateThroughAFailedWriteAndSavesAgain)
{
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.name);
        for (int n = 1;; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " fails");
            QTemporaryDir dir;
            const QString job = dir.filePath(QStringLiteral("job.qrx"));
            int start = 0;
            StoragePtr root = way.make(dir.path(), job, &start);
            ASSERT_TRUE(root);
            int seen = 0;
            WriteWatch watch([&](std::uint64_t, std::size_t) { return ++seen == n ? STG_E_MEDIUMFULL : S_OK; });
            watch.watch(job);
            int failedAt = 0;
            const HRESULT hr = writeLaterGenerations(*root, start, &failedAt);
            if (SUCCEEDED(hr)) {
                // No write n, or one whose bytes a later write sent again (a read sends what
                // waits to be written first, and a failure there is the read's to retry).
                root.reset();
                ASSERT_EQ(verify(job), start + kLaterCommits);
                if (seen < n) {
                    EXPECT_GT(n, kLaterCommits) << "no write failed";
                    break;
                }
                continue;
            }
            EXPECT_EQ(hr, STG_E_MEDIUMFULL);
            ASSERT_EQ(verifyBytes(bytesOnDisk(job)), failedAt - 1);
            ASSERT_EQ(root->revert(), S_OK);
            for (int g = failedAt; g <= start + kLaterCommits; ++g) {
                ASSERT_EQ(writeGeneration(*root, g), S_OK);
                ASSERT_EQ(root->commit(), S_OK);
            }
            root.reset();
            ASSERT_EQ(verify(job), start + kLaterCommits);
        }
    }
}

// A commit whose header write fails has failed: nothing of it may reach the file later, whatever
// the session does next (a read, a write, or letting the file go), and the file reopens with the
// state before and saves on from it.
TEST(CrashSafety, EveryWayAFileIsMadeLeavesNothingOfACommitFailedAtItsHeader)
{
    enum class Then { Read, Write, Release };
    const std::pair<const char*, Then> thens[] = {{"a read", Then::Read}, {"a write", Then::Write}, {"the release", Then::Release}};
    for (const Way& way : ways()) {
        for (const auto& [name, then] : thens) {
            SCOPED_TRACE(std::string(way.name) + ", then " + name);
            QTemporaryDir dir;
            const QString job = dir.filePath(QStringLiteral("job.qrx"));
            int start = 0;
            StoragePtr root = way.make(dir.path(), job, &start);
            ASSERT_TRUE(root);
            bool failed = false;
            {
                WriteWatch watch([&](std::uint64_t offset, std::size_t) {
                    if (offset != 0 || failed)
                        return HRESULT(S_OK);
                    failed = true;
                    return HRESULT(STG_E_MEDIUMFULL);
                });
                watch.watch(job);
                ASSERT_EQ(writeGeneration(*root, start + 1), S_OK);
                ASSERT_EQ(root->commit(), STG_E_MEDIUMFULL);
            }
            ASSERT_TRUE(failed);
            if (then == Then::Read) {
                Tree tree;
                EXPECT_EQ(readTree(*root, &tree), S_OK);
            } else if (then == Then::Write) {
                EXPECT_EQ(writeGeneration(*root, start + 2), S_OK);
            }
            EXPECT_EQ(verifyBytes(bytesOnDisk(job)), start);
            root.reset();
            const int seen = verify(job);
            EXPECT_EQ(seen, start);

            ASSERT_EQ(openStorage(job, kOpen, &root), S_OK);
            ASSERT_EQ(writeGeneration(*root, seen + 1), S_OK);
            ASSERT_EQ(root->commit(), S_OK);
            root.reset();
            ASSERT_EQ(verify(job), seen + 1);
        }
    }
}
