// The object model's speed claims: cloning a design costs its objects, not its pixels; drawing a
// page of holes costs about what drawing the same pictures directly does.
#include "imaging/pixels/Bitmap.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace vekImage;
using com::Variant;

namespace {

BitmapPtr picture(int width, int height, int seed)
{
    registerEngineClasses();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 200, 220));
    auto bitmap = Bitmap::create();
    bitmap->setPixels(image);
    return bitmap;
}

// 200 objects: 20 raster graphics over 3000 x 2000 pictures in holes, the rest fills.
std::shared_ptr<Composite> design(bool withPictures)
{
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, 8, 10, 0));
    for (int i = 0; i < 200; ++i) {
        const TVekFrame frame(VekUnitInch, 0.4 + (i % 10) * 0.8, 0.5 + (i / 10) * 0.5, 0.7, 0.4, 0);
        if (i % 10 == 0 && withPictures) {
            auto graphic = std::make_shared<RasterGraphic>();
            graphic->setBitmap(picture(3000, 2000, i));
            auto hole = std::make_shared<ImageHole>();
            hole->setImage(graphic);
            composite->Add(Variant(), QStringLiteral("hole/%1").arg(i), frame, {}, hole);
        } else {
            composite->Add(Variant(), QString(), frame, {}, std::make_shared<Fill>());
        }
    }
    return composite;
}

void cloneDesign(benchmark::State& state)
{
    const auto original = design(state.range(0) != 0);
    for (auto _ : state) {
        ImagePtr copy = original->clone();
        benchmark::DoNotOptimize(copy);
    }
    state.SetLabel(state.range(0) ? "200 objects, 20 pictures of 3000x2000" : "200 objects, no pictures");
}
BENCHMARK(cloneDesign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct HolePage {
    HolePage()
        : target(2400, 3000, QImage::Format_RGB32), frame(VekUnitInch, 4, 5, 8, 10, 0)
    {
        composite = Composite::create();
        composite->setSize(frame.GetSize());
        for (int i = 0; i < 30; ++i) {
            const int column = i % 5;
            const int row = i / 5;
            // Cells of 480 x 500 pixels; pictures of 600 x 625, scaled down into them.
            const QRect cell(column * 480, row * 500, 480, 500);
            cells.push_back(cell);
            auto bitmap = picture(600, 625, i);
            pictures.push_back(bitmap->image());
            auto graphic = std::make_shared<RasterGraphic>();
            graphic->setBitmap(bitmap);
            auto hole = std::make_shared<ImageHole>();
            hole->setFitMode(FitModeStretch);
            hole->setImage(graphic);
            const TVekFrame holeFrame(VekUnitInch, (cell.x() + 240) / 300.0, (cell.y() + 250) / 300.0, 1.6,
                                      500 / 300.0, 0);
            composite->Add(Variant(), QString(), holeFrame, {}, hole);
        }
        mapping = TVekMapping(TVekRect(0, 0, 2400, 3000));
        mapping.ToPixels(frame, TVekRect(0, 0, 2400, 3000));
    }
    QImage target;
    TVekFrame frame;
    TVekMapping mapping;
    std::shared_ptr<Composite> composite;
    std::vector<QRect> cells;
    std::vector<QImage> pictures;
};

void drawHolesThroughEngine(benchmark::State& state)
{
    HolePage page;
    for (auto _ : state) {
        QPainter painter(&page.target);
        DrawImage(*page.composite, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0);
    }
}
BENCHMARK(drawHolesThroughEngine)->Unit(benchmark::kMillisecond);

void drawPicturesDirectly(benchmark::State& state)
{
    HolePage page;
    for (auto _ : state) {
        QPainter painter(&page.target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (std::size_t i = 0; i < page.cells.size(); ++i)
            painter.drawImage(QRectF(page.cells[i]), page.pictures[i], QRectF(page.pictures[i].rect()));
    }
}
BENCHMARK(drawPicturesDirectly)->Unit(benchmark::kMillisecond);

} // namespace
