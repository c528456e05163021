// Layer effects on a 2000 x 2000 pixel object at the largest sizes the effects dialog allows
// (a tenth of the design's larger side, the design here being the object), and the blur alone
// at growing radii: its cost per pixel must not grow with the radius.
#include "imaging/effects/Blur.h"
#include "imaging/effects/Effects.h"

#include "support/PairedRuns.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QPainterPath>

using namespace vekImage;

namespace {

constexpr int kSide = 2000;

const QImage& objectLayer()
{
    static const QImage layer = [] {
        QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(300, 300, 1400, 1000), 120, 120);
        path.addEllipse(QPointF(1000, 1500), 380, 380);
        painter.fillPath(path, QColor(30, 80, 200));
        return image;
    }();
    return layer;
}

// The dialog's largest lengths in relative units: size and spread 0.1, choke 0.05, distance 1.
LayerEffect largest(EffectKind kind)
{
    switch (kind) {
    case EffectKind::DropShadow:
        return DropShadowSettings{1.0f, -0.125f, 0, EffectUnitsRelative, 0.1f, 0.1f, 0.1f};
    case EffectKind::OuterGlow:
        return OuterGlowSettings{1.0f, 0xE0FFFF, EffectUnitsRelative, 0.1f, 0.1f};
    case EffectKind::InnerGlow:
        return InnerGlowSettings{0, 1.0f, 0xE0FFFF, EffectUnitsRelative, 0.1f, 0.05f};
    case EffectKind::Outline:
        return OutlineSettings{1.0f, 0, EffectUnitsRelative, 0.1f};
    case EffectKind::BevelEmboss:
        return BevelEmbossSettings{0, 0.8f, 0xFFFFFF, 0, 0, EffectUnitsRelative, 0.1f, 0.1f, 0.02f};
    }
    return OutlineSettings{};
}

void BM_EffectAtLargestSize(benchmark::State& state)
{
    const EffectKind kind = EffectKind(state.range(0));
    const EffectContext context{300.0, double(kSide)};
    const std::vector<LayerEffect> effects{largest(kind)};
    for (auto _ : state) {
        QImage result = renderWithLayerEffects(objectLayer(), effects, context);
        benchmark::DoNotOptimize(result.constBits());
    }
    state.SetLabel(std::vector<const char*>{"drop shadow", "outer glow", "inner glow", "outline",
                                            "bevel and emboss"}[std::size_t(state.range(0))]);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_EffectAtLargestSize)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_GaussianBlurByRadius(benchmark::State& state)
{
    const AlphaPlane source = alphaPlaneOf(objectLayer());
    const double sigma = double(state.range(0));
    for (auto _ : state) {
        AlphaPlane plane = source;
        gaussianBlur(plane, sigma);
        benchmark::DoNotOptimize(plane.values.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GaussianBlurByRadius)->Arg(2)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// Turn about: a radius against radius 2, the ratio being the cost per pixel's growth.
void BM_Paired_BlurRadiusVsRadius2(benchmark::State& state)
{
    const AlphaPlane source = alphaPlaneOf(objectLayer());
    auto blur = [&](double sigma) {
        return [&source, sigma] {
            AlphaPlane plane = source;
            gaussianBlur(plane, sigma);
            benchmark::DoNotOptimize(plane.values.data());
        };
    };
    benchsupport::runPaired(state, blur(double(state.range(0))), blur(2.0));
}
BENCHMARK(BM_Paired_BlurRadiusVsRadius2)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace
