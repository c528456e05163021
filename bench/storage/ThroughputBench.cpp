// Sequential writing and reading of one large stream against plain file writes and reads of
// the same bytes in the same chunks. BRACKMOOR_BENCH_STREAM_MIB sets the size (default 256).
#include "platform/storage/Storage.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace storage;
using namespace storage::bench;

namespace {

constexpr std::uint32_t rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

qint64 totalBytes() { return envNumber("BRACKMOOR_BENCH_STREAM_MIB", 256) << 20; }

void BM_PlainFileWrite(benchmark::State& state)
{
    const QString file = benchFile(QStringLiteral("brackmoor-plain.bin"));
    const QByteArray chunk = randomBytes(state.range(0), 3);
    for (auto _ : state) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (qint64 done = 0; done < totalBytes(); done += chunk.size()) {
            if (::write(fd, chunk.constData(), size_t(chunk.size())) != chunk.size())
                std::abort();
        }
        ::fdatasync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(BM_PlainFileWrite)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StreamWrite(benchmark::State& state)
{
    const QString file = benchFile(QStringLiteral("brackmoor-stream.qrx"));
    const QByteArray chunk = randomBytes(state.range(0), 3);
    for (auto _ : state) {
        StoragePtr root;
        StreamPtr s;
        check(createDocfile(file, 0x11012, std::uint32_t(state.range(1)), &root), "create");
        check(root->createStream(QStringLiteral("big"), STGM_CREATE | rw, &s), "create stream");
        for (qint64 done = 0; done < totalBytes(); done += chunk.size()) {
            if (FAILED(s->write(chunk.constData(), std::uint32_t(chunk.size()), nullptr)))
                std::abort();
        }
        s.reset();
        if (FAILED(root->commit()))
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
// Chunk size, then sector size (512: version 3, the default; 4096: version 4).
BENCHMARK(BM_StreamWrite)
    ->Args({64 << 10, 512})
    ->Args({1 << 20, 512})
    ->Args({1 << 20, 4096})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_PlainFileRead(benchmark::State& state)
{
    const QString file = benchFile(QStringLiteral("brackmoor-plain.bin"));
    QByteArray chunk(state.range(0), '\0');
    for (auto _ : state) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        qint64 total = 0;
        for (ssize_t n; (n = ::read(fd, chunk.data(), size_t(chunk.size()))) > 0;)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(BM_PlainFileRead)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_StreamRead(benchmark::State& state)
{
    const QString file = benchFile(QStringLiteral("brackmoor-stream.qrx"));
    QByteArray chunk(state.range(0), '\0');
    // Opened once: opening is measured with the tree; this is the reading.
    StoragePtr root;
    StreamPtr s;
    check(openStorage(file, 0x20, &root), "open");
    check(root->openStream(QStringLiteral("big"), STGM_READ | STGM_SHARE_EXCLUSIVE, &s), "open stream");
    for (auto _ : state) {
        s->seek(0, SeekOrigin::Set, nullptr);
        qint64 total = 0;
        for (std::uint32_t got = 0; SUCCEEDED(s->read(chunk.data(), std::uint32_t(chunk.size()), &got)) && got > 0;)
            total += got;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}
BENCHMARK(BM_StreamRead)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
