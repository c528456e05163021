// A LUT on a 24-megapixel bitmap: the entry's settings handed to an engine bitmap, which takes them
// through its apply-settings interface as tone tables, against applyToneTables on the same pixels
// with the tables already made. The two run in turns within one run (the order alternating), and
// the medians and their ratio are reported. Target: within 1.2×.
#include "colour/Lut.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/Corrections.h"
#include "support/PairedRuns.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

using namespace colour;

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

void BM_LutOnBitmapAgainstToneTables(benchmark::State& state)
{
    const LutEntry lut = entry();
    const vekImage::ToneTables tables = lut.object()->toneTables();
    auto bitmap = vekImage::Bitmap::create();
    bitmap->setPixels(picture());
    const com::UnknownPtr target = bitmap;
    QImage image = picture();
    std::vector<double> viaLut, reference;
    bool lutFirst = true;
    for (auto _ : state) {
        const auto applyLut = [&] { lut.CopySettingsTo(target); };
        const auto applyTables = [&] {
            vekImage::applyToneTables(image, tables);
            benchmark::DoNotOptimize(image.constBits());
        };
        if (lutFirst) {
            viaLut.push_back(benchsupport::millisecondsOf(applyLut));
            reference.push_back(benchsupport::millisecondsOf(applyTables));
        } else {
            reference.push_back(benchsupport::millisecondsOf(applyTables));
            viaLut.push_back(benchsupport::millisecondsOf(applyLut));
        }
        lutFirst = !lutFirst;
        state.SetIterationTime(viaLut.back() / 1000.0);
    }
    const double l = benchsupport::median(viaLut), r = benchsupport::median(reference);
    state.counters["lut_median_ms"] = l;
    state.counters["tone_tables_median_ms"] = r;
    state.counters["ratio"] = l / r;
}
BENCHMARK(BM_LutOnBitmapAgainstToneTables)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace
