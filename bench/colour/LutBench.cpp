// A LUT on a 24-megapixel bitmap: the entry's settings turned into tone tables and applied,
// against applyToneTables with tables already made. Target: within 1.2×.
#include "LutSettingsTables.h"

#include "colour/Lut.h"
#include "imaging/pixels/Corrections.h"

#include <benchmark/benchmark.h>

#include <QImage>

using namespace colour;
using colour::test::tablesOf;

namespace {

QImage picture()
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb(x % 256, y % 256, (x ^ y) % 256);
    }
    return image;
}

LutEntry entry()
{
    LutEntry lut = LutEntry::makeNew(0);
    auto object = lut.GetObject();
    object->curve(0).setPoints({{0, 0}, {0.5, 0.6}, {1, 1}});
    object->curve(1).setPoints({{0, 0.05}, {1, 0.95}});
    return lut;
}

void BM_LutOnBitmap(benchmark::State& state)
{
    const LutEntry lut = entry();
    QImage image = picture();
    for (auto _ : state) {
        com::Variant settings;
        lut.GetSettings(settings);
        vekImage::applyToneTables(image, tablesOf(settings));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_LutOnBitmap)->Unit(benchmark::kMillisecond);

void BM_ApplyToneTables(benchmark::State& state)
{
    const LutEntry lut = entry();
    const vekImage::ToneTables tables = lut.object()->toneTables();
    QImage image = picture();
    for (auto _ : state) {
        vekImage::applyToneTables(image, tables);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ApplyToneTables)->Unit(benchmark::kMillisecond);

} // namespace
