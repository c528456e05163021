// Sequential writing and reading of one large stream against plain file writes and reads of
// the same bytes in the same chunks, on the same file system. BRACKMOOR_BENCH_STREAM_MIB sets
// the size (default 256).
//
// Writes on both sides end durable: the stream's commit syncs (twice: data and tables, then
// the header), the plain file is synced once. Reads come from the page cache on both sides.
// Times are wall-clock. The machine may be shared, so the *VsPlain benchmarks run both sides
// in every iteration, alternating which goes first, and report the ratio of their throughputs
// ("ratio": stream over plain) measured side by side.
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

qint64 totalBytes() { return envNumber("BRACKMOOR_BENCH_STREAM_MIB", 256) << 20; }

QString plainFile(std::int64_t sectorSize) { return benchFile(QStringLiteral("brackmoor-plain-%1.bin").arg(sectorSize)); }
QString streamFile(std::int64_t sectorSize) { return benchFile(QStringLiteral("brackmoor-stream-%1.qrx").arg(sectorSize)); }

void writePlain(const QString& file, const QByteArray& chunk)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    for (qint64 done = 0; done < totalBytes(); done += chunk.size()) {
        if (::write(fd, chunk.constData(), size_t(chunk.size())) != chunk.size())
            std::abort();
    }
    if (::fdatasync(fd) != 0)
        std::abort();
    ::close(fd);
}

void writeStream(const QString& file, std::uint32_t sectorSize, const QByteArray& chunk)
{
    StoragePtr root;
    StreamPtr s;
    check(createDocfile(file, 0x11012, sectorSize, &root), "create");
    check(root->createStream(QStringLiteral("big"), STGM_CREATE | rw, &s), "create stream");
    for (qint64 done = 0; done < totalBytes(); done += chunk.size())
        check(s->write(chunk.constData(), std::uint32_t(chunk.size()), nullptr), "write");
    s.reset();
    check(root->commit(), "commit");
}

qint64 readPlain(int fd, QByteArray& chunk)
{
    qint64 total = 0;
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, chunk.data(), size_t(chunk.size()))) > 0;)
        total += n;
    return total;
}

qint64 readStream(Stream& s, QByteArray& chunk)
{
    qint64 total = 0;
    s.seek(0, SeekOrigin::Set, nullptr);
    for (std::uint32_t got = 0; SUCCEEDED(s.read(chunk.data(), std::uint32_t(chunk.size()), &got)) && got > 0;)
        total += got;
    return total;
}

void reportRatio(benchmark::State& state, double plainSeconds, double streamSeconds)
{
    const double bytes = double(state.iterations()) * double(totalBytes());
    state.counters["plain_GBps"] = bytes / plainSeconds / 1e9;
    state.counters["stream_GBps"] = bytes / streamSeconds / 1e9;
    state.counters["ratio"] = plainSeconds / streamSeconds;
}

// Chunk size, then sector size (512: version 3, the default; 4096: version 4).
void BM_WriteVsPlain(benchmark::State& state)
{
    const std::uint32_t sectorSize = std::uint32_t(state.range(1));
    const QByteArray chunk = randomBytes(state.range(0), 3);
    double plain = 0, stream = 0;
    bool plainFirst = true;
    for (auto _ : state) {
        QElapsedTimer timer;
        for (int side = 0; side < 2; ++side) {
            timer.start();
            if ((side == 0) == plainFirst) {
                writePlain(plainFile(sectorSize), chunk);
                plain += double(timer.nsecsElapsed()) / 1e9;
            } else {
                writeStream(streamFile(sectorSize), sectorSize, chunk);
                stream += double(timer.nsecsElapsed()) / 1e9;
            }
        }
        plainFirst = !plainFirst;
    }
    reportRatio(state, plain, stream);
}
BENCHMARK(BM_WriteVsPlain)
    ->Args({64 << 10, 512})
    ->Args({1 << 20, 512})
    ->Args({64 << 10, 4096})
    ->Args({1 << 20, 4096})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->UseRealTime();

void BM_ReadVsPlain(benchmark::State& state)
{
    const std::uint32_t sectorSize = std::uint32_t(state.range(1));
    QByteArray chunk(state.range(0), '\0');
    // The files the writing benchmarks left, unless they are missing or of another size.
    const auto streamSize = [&] {
        StoragePtr root;
        StreamPtr s;
        StatInfo info;
        if (FAILED(openStorage(streamFile(sectorSize), 0x20, &root))
            || FAILED(root->openStream(QStringLiteral("big"), STGM_READ | STGM_SHARE_EXCLUSIVE, &s))
            || FAILED(s->stat(&info, STATFLAG_NONAME)))
            return std::uint64_t(0);
        return info.size;
    };
    if (QFile(plainFile(sectorSize)).size() != totalBytes() || streamSize() != std::uint64_t(totalBytes())) {
        const QByteArray bytes = randomBytes(1 << 20, 3);
        writePlain(plainFile(sectorSize), bytes);
        writeStream(streamFile(sectorSize), sectorSize, bytes);
    }
    // Both opened once: opening is measured with the tree; this is the reading.
    const int fd = ::open(QFile::encodeName(plainFile(sectorSize)).constData(), O_RDONLY);
    StoragePtr root;
    StreamPtr s;
    check(openStorage(streamFile(sectorSize), 0x20, &root), "open");
    check(root->openStream(QStringLiteral("big"), STGM_READ | STGM_SHARE_EXCLUSIVE, &s), "open stream");
    // Both files in the page cache before the clock starts.
    readPlain(fd, chunk);
    readStream(*s, chunk);
    double plain = 0, stream = 0;
    bool plainFirst = true;
    for (auto _ : state) {
        QElapsedTimer timer;
        for (int side = 0; side < 2; ++side) {
            timer.start();
            if ((side == 0) == plainFirst) {
                if (readPlain(fd, chunk) != totalBytes())
                    std::abort();
                plain += double(timer.nsecsElapsed()) / 1e9;
            } else {
                if (readStream(*s, chunk) != totalBytes())
                    std::abort();
                stream += double(timer.nsecsElapsed()) / 1e9;
            }
        }
        plainFirst = !plainFirst;
    }
    ::close(fd);
    reportRatio(state, plain, stream);
}
BENCHMARK(BM_ReadVsPlain)
    ->Args({64 << 10, 512})
    ->Args({1 << 20, 512})
    ->Args({64 << 10, 4096})
    ->Args({1 << 20, 4096})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

} // namespace
