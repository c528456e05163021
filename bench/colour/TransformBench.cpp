// A page of 8 × 10 inches at 300 dpi through a cached transform of the profile cache, against a
// bare cmsDoTransform of the same profiles and flags on the same buffer. Target: within 1.1×.
#include "BenchProfiles.h"

#include "colour/LcmsTransform.h"

#include <benchmark/benchmark.h>

#include <QImage>

using namespace colour;

namespace {

QImage page()
{
    QImage image(2400, 3000, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    return image;
}

struct Profiles {
    bench::BenchEnvironment env;
    IcmSpace sRGB;
    IcmSpace printer;
    Profiles()
    {
        IcmCache::instance().GetSRGBColorSpace(0, sRGB);
        IcmPrinter source;
        IcmCache::instance().GetPrinterProfile(source, printer);
    }
};

void BM_CachedTransform(benchmark::State& state)
{
    Profiles profiles;
    std::shared_ptr<const vekImage::IColourTransform> transform;
    IcmCache::instance().GetTransform(profiles.sRGB, profiles.printer, nullptr, 0, 0, transform);
    const QImage source = page();
    QImage image = source;
    for (auto _ : state) {
        transform->apply(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
}
BENCHMARK(BM_CachedTransform)->Unit(benchmark::kMillisecond);

void BM_BareCmsDoTransform(benchmark::State& state)
{
    Profiles profiles;
    cmsHTRANSFORM transform = cmsCreateTransform(profiles.sRGB->handle(), TYPE_BGRA_8, profiles.printer->handle(), TYPE_BGRA_8,
                                                 INTENT_PERCEPTUAL, LcmsTransform::lcmsFlags(0, 0));
    const QImage source = page();
    QImage image = source;
    uchar* bits = image.bits();
    for (auto _ : state) {
        cmsDoTransform(transform, bits, bits, cmsUInt32Number(image.width() * image.height()));
        benchmark::DoNotOptimize(bits);
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
    cmsDeleteTransform(transform);
}
BENCHMARK(BM_BareCmsDoTransform)->Unit(benchmark::kMillisecond);

} // namespace
