// Resampling 24 MP to 2 MP: ours (high quality and fast) against QImage::scaled with
// Qt::SmoothTransformation, from the same RGB32 picture to an RGB32 picture of the same size.
// QImage::scaled computes its result before it returns (nothing is left for first use), and
// each result is touched, so neither side can skip work.
#include "imaging/pixels/Resample.h"

#include "support/PairedRuns.h"

#include <QImage>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vekImage;

namespace {

const QImage& source()
{
    static const QImage image = [] {
        QImage i(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < i.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(i.scanLine(y));
            for (int x = 0; x < i.width(); ++x)
                row[x] = qRgb((x * 7) & 0xFF, (y * 3) & 0xFF, int(127 + 120 * std::sin((x + y) * 0.01)));
        }
        return i;
    }();
    return image;
}

const QSize kTarget(1732, 1155); // 2 MP, same aspect

// Argument 0: the shared pool as the application has it (a thread per core). Argument 1: a pool
// of one thread, a measure of the work rather than of the cores. Both resamplers take their
// helpers from that pool; Qt's caller waits while ours works too, so with one pool thread ours
// may use two.
void useThreads(const benchmark::State& state)
{
    static const int cores = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(state.range(0) == 0 ? cores : int(state.range(0)));
}

// A comparison only holds between like results.
bool sameKindOfResult(benchmark::State& state, const QImage& out)
{
    if (out.size() == kTarget && out.format() == QImage::Format_RGB32 && source().format() == QImage::Format_RGB32)
        return true;
    state.SkipWithError("the result is not a 2 MP RGB32 picture");
    return false;
}

template <typename Resample>
void run(benchmark::State& state, const Resample& resample)
{
    source(); // made once, outside the timing
    useThreads(state);
    if (!sameKindOfResult(state, resample()))
        return;
    for (auto _ : state) {
        QImage out = resample();
        benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
    }
}

void BM_Resample_Ours_HighQuality(benchmark::State& state)
{
    run(state, [] { return resampleImage(source(), kTarget, ResampleFilter::HighQuality).value; });
}

void BM_Resample_Ours_Fast(benchmark::State& state)
{
    run(state, [] { return resampleImage(source(), kTarget, ResampleFilter::Fast).value; });
}

void BM_Resample_QImageSmooth(benchmark::State& state)
{
    run(state, [] { return source().scaled(kTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); });
}

// Turn about: high quality against QImage::scaled (smooth).
void BM_Paired_HighQualityVsQImageSmooth(benchmark::State& state)
{
    source();
    useThreads(state);
    benchsupport::runPaired(
        state,
        [] {
            QImage out = resampleImage(source(), kTarget, ResampleFilter::HighQuality).value;
            benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
        },
        [] {
            QImage out = source().scaled(kTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(out.constBits()[out.sizeInBytes() - 1]);
        });
}

} // namespace

BENCHMARK(BM_Paired_HighQualityVsQImageSmooth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(31)->UseRealTime();
BENCHMARK(BM_Resample_Ours_HighQuality)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample_Ours_Fast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample_QImageSmooth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
