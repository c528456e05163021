// The whole-file read where the file system's times cannot show a rewrite (FAT, exFAT, FUSE), which
// confirms each read with a second one, against the same read where the times show it (one read),
// on the same file from the page cache. The file system is played: only its type differs, so
// both sides read the same bytes on the same disk. Sizes are photos' (1, 8 and 32 MiB).
//
// Times are wall-clock. The machine may be shared, so each iteration runs both sides, alternating
// which goes first, and the ratio of their times is reported ("ratio": confirmed over plain).
#include "platform/storage/RegularFile.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

using namespace storage::bench;

namespace {

constexpr long kExt4 = 0xEF53;
constexpr long kExfat = 0x2011BAB0;

void BM_ConfirmedReadVsPlain(benchmark::State& state)
{
    const QString path = benchFile(QStringLiteral("brackmoor-confirmed-read-%1.jpg").arg(state.range(0)));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(randomBytes(state.range(0), 5)) != state.range(0))
            std::abort();
    }
    long type = kExt4;
    storage::FileCalls calls;
    calls.fileSystemType = [&type](int) { return type; };
    const storage::FileCalls* previous = storage::setFileCalls(&calls);
    const auto readOnce = [&](long fileSystem) {
        type = fileSystem;
        QByteArray bytes;
        if (!storage::readRegularFile(path, qint64(1) << 32, &bytes, nullptr) || bytes.size() != state.range(0))
            std::abort();
        benchmark::DoNotOptimize(bytes.constData());
    };
    // Both from the page cache.
    readOnce(kExt4);

    double plain = 0, confirmed = 0;
    bool plainFirst = true;
    for (auto _ : state) {
        QElapsedTimer timer;
        for (int side = 0; side < 2; ++side) {
            const bool plainSide = (side == 0) == plainFirst;
            timer.start();
            readOnce(plainSide ? kExt4 : kExfat);
            (plainSide ? plain : confirmed) += double(timer.nsecsElapsed()) / 1e9;
        }
        plainFirst = !plainFirst;
    }
    storage::setFileCalls(previous);
    QFile::remove(path);
    const double bytes = double(state.iterations()) * double(state.range(0));
    state.counters["plain_GBps"] = bytes / plain / 1e9;
    state.counters["confirmed_GBps"] = bytes / confirmed / 1e9;
    state.counters["ratio"] = confirmed / plain;
}
BENCHMARK(BM_ConfirmedReadVsPlain)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Arg(32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60)
    ->UseRealTime();

} // namespace
