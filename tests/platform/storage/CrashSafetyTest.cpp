// A writer killed at random moments while it commits: the file must always reopen with one
// whole committed state, checked byte for byte.
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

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

// Reads the file's generation and checks every element against it.
int verify(const QString& file)
{
    StoragePtr root;
    EXPECT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    if (!root)
        return -1;
    Tree tree;
    EXPECT_EQ(readTree(*root, &tree), S_OK);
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
