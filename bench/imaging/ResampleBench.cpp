// Resampling 24 MP to 2 MP: ours (high quality and fast) against QImage::scaled with
// Qt::SmoothTransformation.
#include "imaging/Resample.h"

#include <QImage>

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

void BM_Resample_Ours_HighQuality(benchmark::State& state)
{
    source(); // made once, outside the timing
    for (auto _ : state) {
        QImage out = resampleImage(source(), kTarget, ResampleFilter::HighQuality);
        benchmark::DoNotOptimize(out.constBits());
    }
}

void BM_Resample_Ours_Fast(benchmark::State& state)
{
    source(); // made once, outside the timing
    for (auto _ : state) {
        QImage out = resampleImage(source(), kTarget, ResampleFilter::Fast);
        benchmark::DoNotOptimize(out.constBits());
    }
}

void BM_Resample_QImageSmooth(benchmark::State& state)
{
    source(); // made once, outside the timing
    for (auto _ : state) {
        QImage out = source().scaled(kTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
}

} // namespace

BENCHMARK(BM_Resample_Ours_HighQuality)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample_Ours_Fast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample_QImageSmooth)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
