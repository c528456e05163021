// A warm prepare (the engine's callback for one object, cache warm) against making a transform
// cold (cmsCreateTransform of the same profiles). Target: under 1/100 of the cold creation.
#include "BenchProfiles.h"

#include "colour/IcmTransforms.h"
#include "colour/LcmsTransform.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

using namespace colour;

namespace {

void BM_WarmPrepare(benchmark::State& state)
{
    bench::BenchEnvironment env;
    vekImage::registerEngineClasses();
    auto object = std::make_shared<vekImage::RasterGraphic>();
    object->setAttribute(vekImage::kIcmTransformAttribute, com::Variant(0));
    QImage device(16, 16, QImage::Format_RGB32);
    QPainter painter(&device);
    IcmPrint print(&device);
    // The engine calls prepare while drawing: a draw of nothing sets the source space up.
    std::shared_ptr<const vekImage::IColourTransform> first;
    struct Source : IcmSourceSpace {
        HRESULT GetColorSpace(const vekImage::IImage&, IcmSpace& out) override { return IcmCache::instance().GetSRGBColorSpace(0, out); }
    } source;
    print.Prepare(source, *object, first);
    for (auto _ : state) {
        std::shared_ptr<const vekImage::IColourTransform> transform;
        print.Prepare(source, *object, transform);
        benchmark::DoNotOptimize(transform.get());
    }
}
BENCHMARK(BM_WarmPrepare);

void BM_ColdTransformCreation(benchmark::State& state)
{
    bench::BenchEnvironment env;
    IcmSpace sRGB, printer;
    IcmCache::instance().GetSRGBColorSpace(0, sRGB);
    IcmPrinter target;
    IcmCache::instance().GetPrinterProfile(target, printer);
    for (auto _ : state) {
        cmsHTRANSFORM transform = cmsCreateTransform(sRGB->handle(), TYPE_BGRA_8, printer->handle(), TYPE_BGRA_8,
                                                     INTENT_PERCEPTUAL, LcmsTransform::lcmsFlags(0, 0));
        benchmark::DoNotOptimize(transform);
        cmsDeleteTransform(transform);
    }
}
BENCHMARK(BM_ColdTransformCreation);

} // namespace
