// The file byte store holds back the end of a write until the write that continues it: what
// it reads, what size it reports and what reaches the file must be as if every write had gone
// out at once, and a returned commit must be all in the file.
#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>

using namespace storage;
using namespace storage::detail;
using namespace storage::test;

namespace {

QByteArray fileBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Writes into a model of the file: a write past the end fills the gap with zeros.
void modelWrite(QByteArray& model, qsizetype offset, const QByteArray& bytes)
{
    if (offset + bytes.size() > model.size())
        model.resize(offset + bytes.size(), '\0');
    model.replace(offset, bytes.size(), bytes);
}

} // namespace

TEST(FileStore, MixedOperationsMatchAPlainFile)
{
    QTemporaryDir dir;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        const QString file = dir.filePath(QStringLiteral("store%1.bin").arg(seed));
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        QByteArray model;
        {
            FileStore store(fd);
            std::mt19937 rng(seed);
            // Mostly runs of writes that continue each other from odd offsets, as a stream's
            // sectors do, broken by writes elsewhere, reads, resizes and syncs.
            std::uint64_t next = 512;
            for (int step = 0; step < 400; ++step) {
                const unsigned what = rng() % 20;
                const qsizetype size = qsizetype(rng() % 5 == 0 ? rng() % 200000 : rng() % 9000);
                const QByteArray bytes = pattern(rng(), size);
                if (what < 12) {
                    ASSERT_EQ(store.writeAt(next, bytes.constData(), std::size_t(size)), S_OK);
                    modelWrite(model, qsizetype(next), bytes);
                    next += std::uint64_t(size);
                } else if (what < 15) {
                    // Anywhere, also over the part still waiting or just before it.
                    const std::uint64_t at = model.isEmpty() ? 0 : rng() % std::uint64_t(model.size() + 1000);
                    ASSERT_EQ(store.writeAt(at, bytes.constData(), std::size_t(size)), S_OK);
                    modelWrite(model, qsizetype(at), bytes);
                } else if (what < 18) {
                    // A few reads near each other, as an open reads small streams one by one.
                    const std::uint64_t at = rng() % std::uint64_t(model.size() + 2000);
                    for (unsigned r = 0, reads = 1 + rng() % 4; r < reads; ++r) {
                        const std::uint64_t near = at + rng() % 8192;
                        const qsizetype length = r == 0 ? size : qsizetype(rng() % 600);
                        QByteArray got(length, '\x55');
                        std::size_t done = 0;
                        ASSERT_EQ(store.readAt(near, got.data(), got.size(), &done), S_OK);
                        EXPECT_EQ(got.left(qsizetype(done)), model.mid(qsizetype(near), length))
                            << "seed " << seed << " step " << step;
                    }
                } else if (what == 18) {
                    const qsizetype size = qsizetype(rng() % std::uint64_t(model.size() + 100000));
                    ASSERT_EQ(store.setSize(std::uint64_t(size)), S_OK);
                    model.resize(size, '\0');
                    next = std::min<std::uint64_t>(next, std::uint64_t(size)) + rng() % 3 * 512;
                } else {
                    ASSERT_EQ(store.sync(), S_OK);
                    EXPECT_EQ(fileBytes(file), model) << "seed " << seed << " step " << step;
                }
                ASSERT_EQ(store.size(), std::uint64_t(model.size())) << "seed " << seed << " step " << step;
            }
            // Flushed but not synced: in the file, for any other reader.
            ASSERT_EQ(store.flush(), S_OK);
            EXPECT_EQ(fileBytes(file), model) << "seed " << seed;
            const QByteArray tail = pattern(seed, 70000);
            ASSERT_EQ(store.writeAt(std::uint64_t(model.size()), tail.constData(), std::size_t(tail.size())), S_OK);
            model += tail;
        }
        // Released without a flush: nothing sent is lost.
        EXPECT_EQ(fileBytes(file), model) << "seed " << seed;
    }
}

TEST(FileStore, ReturnedCommitIsWholeInTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("job.qrx"));
    StoragePtr root;
    ASSERT_EQ(createDocfile(file, STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &root), S_OK);
    // A new file is in place as soon as it is created, before any commit or release.
    EXPECT_EQ(isStorageFile(file), S_OK);
    auto copy = std::make_shared<MemoryFile>();
    copy->bytes = fileBytes(file);
    StoragePtr view;
    ASSERT_EQ(openStorageOnMemory(copy, STGM_READ | STGM_SHARE_EXCLUSIVE, &view), S_OK);
    view.reset();

    // Odd sizes and chunks, so that writes end between blocks.
    const QByteArray big = pattern(9, 1000003);
    const QByteArray small = pattern(10, 777);
    for (const std::uint32_t chunk : {65536u, 4099u}) {
        StreamPtr s;
        ASSERT_EQ(root->createStream(QStringLiteral("big"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
        for (qsizetype at = 0; at < big.size(); at += chunk)
            ASSERT_EQ(s->write(big.constData() + at, std::uint32_t(std::min<qsizetype>(chunk, big.size() - at)), nullptr), S_OK);
        StreamPtr other;
        ASSERT_EQ(root->createStream(QStringLiteral("small"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &other), S_OK);
        ASSERT_EQ(other->write(small.constData(), std::uint32_t(small.size()), nullptr), S_OK);
        QByteArray readBack;
        ASSERT_EQ(s->seek(0, SeekOrigin::Set, nullptr), S_OK);
        ASSERT_EQ(readAll(*s, &readBack), S_OK);
        EXPECT_EQ(readBack, big);
        ASSERT_EQ(root->commit(), S_OK);

        // Read from the bytes on disk while the writer still holds the file open.
        copy->bytes = fileBytes(file);
        ASSERT_EQ(openStorageOnMemory(copy, STGM_READ | STGM_SHARE_EXCLUSIVE, &view), S_OK);
        Tree tree;
        ASSERT_EQ(readTree(*view, &tree), S_OK);
        view.reset();
        EXPECT_EQ(tree.streams[QStringLiteral("big")], big) << "chunk " << chunk;
        EXPECT_EQ(tree.streams[QStringLiteral("small")], small) << "chunk " << chunk;
    }
}
