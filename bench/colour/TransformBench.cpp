// A page of 8 × 10 inches at 300 dpi (opaque, as the memory DC draws it) through a cached transform
// of the profile cache, against a bare cmsDoTransform of the same profiles with Little CMS's
// default flags on the same pixels. Target: within 1.1×. A layer with alpha is measured beside it
// against a bare transform that copies alpha as well.
#include "BenchProfiles.h"

#include "colour/LcmsTransform.h"

#include <benchmark/benchmark.h>

#include <QImage>

using namespace colour;

namespace {

QImage page(QImage::Format format = QImage::Format_RGB32)
{
    QImage image(2400, 3000, format);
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
    const QImage source = page(QImage::Format(state.range(0)));
    QImage image = source;
    // Its own pixels before timing, as the bare transform's are.
    benchmark::DoNotOptimize(image.bits());
    for (auto _ : state) {
        transform->apply(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
}
BENCHMARK(BM_CachedTransform)->Arg(QImage::Format_RGB32)->Arg(QImage::Format_ARGB32)->MinTime(2)->Unit(benchmark::kMillisecond);

// Argument: the QImage format; an opaque one gets Little CMS's default flags, one with alpha
// copies it.
void BM_BareCmsDoTransform(benchmark::State& state)
{
    Profiles profiles;
    const auto format = QImage::Format(state.range(0));
    const cmsUInt32Number flags = format == QImage::Format_RGB32 ? 0 : cmsFLAGS_COPY_ALPHA;
    cmsHTRANSFORM transform = cmsCreateTransform(profiles.sRGB->handle(), TYPE_BGRA_8, profiles.printer->handle(), TYPE_BGRA_8,
                                                 INTENT_PERCEPTUAL, flags);
    const QImage source = page(format);
    QImage image = source;
    uchar* bits = image.bits();
    for (auto _ : state) {
        cmsDoTransform(transform, bits, bits, cmsUInt32Number(image.width() * image.height()));
        benchmark::DoNotOptimize(bits);
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
    cmsDeleteTransform(transform);
}
BENCHMARK(BM_BareCmsDoTransform)->Arg(QImage::Format_RGB32)->Arg(QImage::Format_ARGB32)->MinTime(2)->Unit(benchmark::kMillisecond);

} // namespace
