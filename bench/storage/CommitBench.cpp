// Saving a small change to a large job: a commit after rewriting one 10 KiB stream of a file
// with 1,000 streams, against copying the whole file. BRACKMOOR_BENCH_FILE_MIB sets the file
// size (default 256; 1024 for the 1 GiB case).
#include "platform/storage/Storage.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace storage;
using namespace storage::bench;

namespace {

constexpr int streamCount = 1000;
constexpr std::uint32_t rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Builds the file on the first call and returns the same path afterwards. Both benchmarks call it
// before their timing loops, so the build is not measured.
const QString& jobFile()
{
    static const QString path = [] {
        const QString file = benchFile(QStringLiteral("brackmoor-commit-bench.qrx"));
        const long long total = envNumber("BRACKMOOR_BENCH_FILE_MIB", 256) << 20;
        // Integer division: the default 256 MiB is 268,435,456 bytes, giving 268,435 bytes for
        // each of the 1,000 streams, which all hold the same chunk.
        const QByteArray chunk = randomBytes(qsizetype(total / streamCount), 1);
        StoragePtr root;
        if (FAILED(createDocfile(file, 0x11012, &root)))
            std::abort();
        for (int i = 0; i < streamCount; ++i) {
            StreamPtr s;
            if (FAILED(root->createStream(QStringLiteral("stream%1").arg(i), STGM_CREATE | rw, &s))
                || FAILED(s->write(chunk.constData(), std::uint32_t(chunk.size()), nullptr)))
                std::abort();
        }
        if (FAILED(root->commit()))
            std::abort();
        return file;
    }();
    return path;
}

// Copies through a 1 MiB buffer; a short write aborts, so a partial copy is never timed as a whole
// one. With sync, the time includes waiting for the data to reach the disk.
void copyFile(const QString& from, const QString& to, bool sync)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
        if (::write(out, buffer.data(), size_t(n)) != n)
            std::abort();
    }
    if (sync)
        ::fsync(out);
    ::close(in);
    ::close(out);
}

void BM_CopyWholeFile(benchmark::State& state)
{
    const QString from = jobFile();
    const QString to = from + QStringLiteral(".copy");
    for (auto _ : state)
        copyFile(from, to, state.range(0) != 0);
    QFile::remove(to);
    state.SetLabel(state.range(0) ? "with fsync" : "page cache only");
}
BENCHMARK(BM_CopyWholeFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CommitOneChangedStream(benchmark::State& state)
{
    StoragePtr root;
    check(openStorage(jobFile(), 0x10022, &root), "open");
    // Seed 2, unlike the file's seed 1, so the first write to a stream really changes its bytes.
    const QByteArray change = randomBytes(10 * 1024, 2);
    int i = 0;
    for (auto _ : state) {
        StreamPtr s;
        // 37 shares no factor with 1,000, so the steps scatter over the file (0, 37, 74, ... 999,
        // then 36) and reach every stream once before one repeats.
        check(root->openStream(QStringLiteral("stream%1").arg((i++ * 37) % streamCount), rw, &s), "open stream");
        check(s->write(change.constData(), std::uint32_t(change.size()), nullptr), "write");
        // Lets go of the stream first, so that the commit runs with no stream open.
        s.reset();
        check(root->commit(), "commit");
    }
}
BENCHMARK(BM_CommitOneChangedStream)->Unit(benchmark::kMillisecond);

} // namespace
