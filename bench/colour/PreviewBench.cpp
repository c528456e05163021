// A screen preview of a page with 30 image holes showing 24-megapixel pictures, drawn through the
// display transform with a warm cache, against the identity callback, interleaved in one run.
// Target: within 1.3×.
#include "BenchProfiles.h"

#include "colour/IcmTransforms.h"
#include "imaging/model/ColourLayer.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"
#include "support/PairedRuns.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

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
        // One picture in memory, but each hole shows its own part of it, as thirty different
        // pictures would: no two holes share a converted layer.
        graphic->setCropScale(1.05);
        graphic->setCropOffsetX(-0.02 + 0.0013 * i);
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

// The managed preview and its reference, the identity callback, drawn in turns within one run (the
// order alternating), so that a loaded machine slows both alike; the medians and their ratio are
// reported. The iteration time is the managed preview's. With a warm cache the converted picture
// layers of the last paint are kept (a repaint); the first paint (argument 1) converts them anew,
// the colour transform itself still warm.
void BM_PreviewManagedAgainstIdentity(benchmark::State& state)
{
    const bool firstPaint = state.range(0) != 0;
    bench::BenchEnvironment env(true); // soft proofing: a real conversion on an sRGB screen
    auto design = page();
    QImage device(1, 1, QImage::Format_RGB32);
    {
        IcmDisplay warm(&device);
        draw(*design, &warm);
        draw(*design, nullptr);
    }
    std::vector<double> managed, identity;
    bool managedFirst = true;
    for (auto _ : state) {
        if (firstPaint)
            clearConvertedPictures();
        const auto drawManaged = [&] {
            IcmDisplay display(&device);
            draw(*design, &display);
        };
        const auto drawIdentity = [&] { draw(*design, nullptr); };
        if (managedFirst) {
            managed.push_back(benchsupport::millisecondsOf(drawManaged));
            identity.push_back(benchsupport::millisecondsOf(drawIdentity));
        } else {
            identity.push_back(benchsupport::millisecondsOf(drawIdentity));
            managed.push_back(benchsupport::millisecondsOf(drawManaged));
        }
        managedFirst = !managedFirst;
        state.SetIterationTime(managed.back() / 1000.0);
    }
    const double m = benchsupport::median(managed), i = benchsupport::median(identity);
    state.counters["managed_median_ms"] = m;
    state.counters["identity_median_ms"] = i;
    state.counters["ratio"] = m / i;
}
BENCHMARK(BM_PreviewManagedAgainstIdentity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

} // namespace
