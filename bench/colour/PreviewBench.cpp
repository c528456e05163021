// A screen preview of a page with 30 image holes showing 24-megapixel pictures, drawn through the
// display transform with a warm cache, against the identity callback. Target: within 1.3×.
#include "BenchProfiles.h"

#include "colour/IcmTransforms.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

using namespace colour;
using namespace vekImage;

namespace {

std::shared_ptr<Composite> page()
{
    registerEngineClasses();
    QImage pixels(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            row[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    auto bitmap = Bitmap::create();
    bitmap->setPixels(pixels);
    auto design = Composite::create();
    for (int i = 0; i < 30; ++i) {
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(bitmap);
        graphic->setAttribute(kIcmTransformAttribute, com::Variant(0));
        const int column = i % 6, row = i / 6;
        design->Add(com::Variant(), QStringLiteral("hole %1").arg(i),
                    TVekFrame(VekUnitRelative, (column + 0.5) / 6, (row + 0.5) / 5, 1.0 / 6, 1.0 / 5, 0.0), {}, graphic);
    }
    return design;
}

void draw(Composite& design, IcmBase_Tolvi* transform)
{
    QImage screen(1200, 1000, QImage::Format_RGB32);
    screen.fill(Qt::white);
    const TVekRect rect(0, 0, screen.width(), screen.height());
    TVekMapping mapping(rect);
    const TVekFrame frame(VekUnitInch, 4.0, 5.0, 8.0, 10.0, 0.0);
    mapping.ToPixels(frame, rect);
    QPainter painter(&screen);
    if (transform)
        transform->DrawImage(kIcmTransformAttribute, design, painter, mapping, frame, TVekRenderRecord{}, 0);
    else
        DrawImage(design, painter, mapping, frame, TVekRenderRecord{}, 0, nullptr);
    benchmark::DoNotOptimize(screen.constBits());
}

void BM_PreviewManaged(benchmark::State& state)
{
    bench::BenchEnvironment env(true); // soft proofing: a real conversion on an sRGB screen
    auto design = page();
    QImage device(1, 1, QImage::Format_RGB32);
    {
        IcmDisplay warm(&device);
        draw(*design, &warm);
    }
    for (auto _ : state) {
        IcmDisplay display(&device);
        draw(*design, &display);
    }
}
BENCHMARK(BM_PreviewManaged)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PreviewIdentity(benchmark::State& state)
{
    auto design = page();
    for (auto _ : state)
        draw(*design, nullptr);
}
BENCHMARK(BM_PreviewIdentity)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
