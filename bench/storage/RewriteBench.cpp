// Saving a job whose one large section is rewritten whole: a 6 MiB file with a 4 MiB stream
// and 200 small ones; each save reads the big stream, writes it again from its start, sets
// its size and commits. Against it: writing and syncing 4 MiB to a plain file.
// BRACKMOOR_BENCH_REWRITE_KIB sets the big stream's size (default 4096).
#include "platform/storage/Storage.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace storage;
using namespace storage::bench;

namespace {

constexpr std::uint32_t rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

qsizetype bigSize() { return qsizetype(envNumber("BRACKMOOR_BENCH_REWRITE_KIB", 4096) << 10); }

QString makeJob()
{
    const QString file = benchFile(QStringLiteral("brackmoor-rewrite-bench.qrx"));
    StoragePtr root;
    check(createDocfile(file, 0x11012, &root), "create");
    const QByteArray small = randomBytes(10 * 1024, 5);
    for (int i = 0; i < 200; ++i) {
        StreamPtr s;
        check(root->createStream(QStringLiteral("section%1").arg(i), STGM_CREATE | rw, &s), "create stream");
        check(s->write(small.constData(), std::uint32_t(small.size()), nullptr), "write");
    }
    StreamPtr big;
    check(root->createStream(QStringLiteral("big"), STGM_CREATE | rw, &big), "create stream");
    const QByteArray bytes = randomBytes(bigSize(), 6);
    check(big->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), "write");
    big.reset();
    check(root->commit(), "commit");
    return file;
}

// Arg: 0 for the same size again, 1 for a stream grown by a tenth, -1 shrunk by a tenth.
void BM_RewriteStreamAndCommit(benchmark::State& state)
{
    const QString file = makeJob();
    StoragePtr root;
    check(openStorage(file, 0x10012, &root), "open");
    const QByteArray versions[2] = {randomBytes(bigSize() + state.range(0) * bigSize() / 10, 7),
                                    randomBytes(bigSize(), 8)};
    QByteArray readBack(bigSize() * 2, Qt::Uninitialized);
    double writing = 0, committing = 0;
    int i = 0;
    for (auto _ : state) {
        const QByteArray& bytes = versions[i++ % 2];
        QElapsedTimer timer;
        timer.start();
        StreamPtr s;
        check(root->openStream(QStringLiteral("big"), rw, &s), "open stream");
        std::uint32_t got = 0;
        check(s->read(readBack.data(), std::uint32_t(readBack.size()), &got), "read");
        check(s->seek(0, SeekOrigin::Set, nullptr), "seek");
        check(s->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), "write");
        check(s->setSize(std::uint64_t(bytes.size())), "set size");
        s.reset();
        writing += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        check(root->commit(), "commit");
        committing += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["read_write_ms"] = benchmark::Counter(writing / double(state.iterations()));
    state.counters["commit_ms"] = benchmark::Counter(committing / double(state.iterations()));
    state.counters["file_MiB"] = double(QFile(file).size()) / (1 << 20);
}
BENCHMARK(BM_RewriteStreamAndCommit)->Arg(0)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteAndSync(benchmark::State& state)
{
    const QString file = benchFile(QStringLiteral("brackmoor-rewrite-plain.bin"));
    const QByteArray bytes = randomBytes(bigSize(), 7);
    for (auto _ : state) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            std::abort();
        ::fdatasync(fd);
        ::close(fd);
    }
}
BENCHMARK(BM_PlainWriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
