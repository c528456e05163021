// A quarter turn of a 24-megapixel picture against a plain copy of its pixels: the copy into a
// frame from the same allocator (what the turn writes into), and QImage::copy. The picture sits
// in a frame, as a decoded picture does.
#include "imaging/pixels/PixelFrames.h"
#include "imaging/pixels/Transform.h"

#include "support/PairedRuns.h"

#include <QImage>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace vekImage;

namespace {

const QImage& source()
{
    static const QImage image = [] {
        QImage i = allocateFrame(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < i.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(i.scanLine(y));
            for (int x = 0; x < i.width(); ++x)
                row[x] = qRgb((x * 7) & 0xFF, (y * 3) & 0xFF, (x ^ y) & 0xFF);
        }
        return i;
    }();
    return image;
}

void BM_QuarterTurn(benchmark::State& state)
{
    const int turns = int(state.range(0));
    source();
    for (auto _ : state) {
        QImage out = rotateQuarterTurns(source(), turns);
        benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
    }
}

void BM_PlainCopy_SameAllocator(benchmark::State& state)
{
    const QImage& in = source();
    for (auto _ : state) {
        QImage out = allocateFrame(in.width(), in.height(), in.format());
        for (int y = 0; y < in.height(); ++y)
            std::memcpy(out.scanLine(y), in.constScanLine(y), std::size_t(in.width()) * 4);
        benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
    }
}

void BM_PlainCopy_QImageCopy(benchmark::State& state)
{
    const QImage& in = source();
    for (auto _ : state) {
        QImage out = in.copy();
        benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
    }
}

void plainCopy()
{
    const QImage& in = source();
    QImage out = allocateFrame(in.width(), in.height(), in.format());
    for (int y = 0; y < in.height(); ++y)
        std::memcpy(out.scanLine(y), in.constScanLine(y), std::size_t(in.width()) * 4);
    benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
}

// Turn about: the quarter turn against the copy into the same allocator. Second argument 1:
// the turn on this thread alone (no helpers from the pool), as on a machine busy with other work.
void BM_Paired_QuarterTurnVsPlainCopy(benchmark::State& state)
{
    const int turns = int(state.range(0));
    static const int cores = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(state.range(1) == 1 ? 0 : cores);
    benchsupport::runPaired(
        state,
        [&] {
            QImage out = rotateQuarterTurns(source(), turns);
            benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
        },
        plainCopy);
}

} // namespace

BENCHMARK(BM_Paired_QuarterTurnVsPlainCopy)->Args({1, 0})->Args({3, 0})->Args({1, 1})->Args({3, 1})->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_QuarterTurn)->Arg(1)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy_SameAllocator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy_QImageCopy)->Unit(benchmark::kMillisecond);
