// The object model's speed claims: cloning a design costs its objects, not its pixels; drawing a
// page of holes costs about what drawing the same pictures directly does; relaying nested
// changes to the top of a design costs little beside building and editing it; opening a design
// (reading it and taking the copy an editor works on) grows with its objects, up to the limit.
#include "imaging/pixels/Bitmap.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"

#include "support/PairedRuns.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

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

// Building a 200-object design as the designer and the pages do (holes over raster graphics,
// texts with an effect, placeholders with content, a nested composite every 20 objects) with a
// listener on the top composite, as the canvas has, then one edit of every object's inner part
// (crop, characters, effect opacity, placeholder content, nested item frame). Arg 0: relaying
// switched off (the containers neither listen nor pass changes on); arg 1: relaying on. The
// claim compares the two.
struct CountingListener : IImageEvents {
    void imageChanged(IImage&) override { ++changes; }
    long changes = 0;
};

// One build and edit; gives the events the top composite heard.
long buildAndEditOnce(bool relay, const std::vector<BitmapPtr>& pictures)
{
    ImageBase::setChangeRelay(relay);
    auto top = Composite::create();
    CountingListener canvas;
    top->addListener(&canvas);
    std::vector<std::function<void()>> edits;
    edits.reserve(200);
    std::shared_ptr<Composite> nested;
    for (int i = 0; i < 200; ++i) {
        const TVekFrame frame(VekUnitInch, 0.4 + (i % 10) * 0.8, 0.5 + (i / 10) * 0.5, 0.7, 0.4, 0);
        if (i % 20 == 0) {
            nested = Composite::create();
            top->Add(Variant(), QString(), frame, {}, nested);
            edits.push_back([nested] { nested->setAttribute(QStringLiteral("usage"), Variant(2)); });
            continue;
        }
        const std::shared_ptr<Composite>& into = i % 2 ? nested : top;
        switch (i % 4) {
        case 0: {
            auto graphic = std::make_shared<RasterGraphic>();
            graphic->setBitmap(pictures[std::size_t(i)]);
            auto hole = std::make_shared<ImageHole>();
            hole->setImage(graphic);
            into->Add(Variant(), QString(), frame, {}, hole);
            edits.push_back([graphic, i] { graphic->setCropScale(1.0 + i); });
            break;
        }
        case 1: {
            auto text = std::make_shared<TextObject>();
            text->setText(QStringLiteral("Name %1").arg(i));
            text->addEffect(createEffect(DropShadowSettings::defaults(EffectUnitsInch)));
            into->Add(Variant(), QString(), frame, {}, text);
            edits.push_back([text] {
                std::dynamic_pointer_cast<IDropShadow>(text->effectItem(0))->setOpacity(0.25f);
            });
            break;
        }
        case 2: {
            auto area = std::make_shared<BlockArea>();
            auto fill = std::make_shared<Fill>();
            area->setContent(fill);
            into->Add(Variant(), QString(), frame, {}, area);
            edits.push_back([fill] { fill->setAttribute(QStringLiteral("fill"), Variant(1)); });
            break;
        }
        default: {
            auto text = std::make_shared<TextObject>();
            into->Add(Variant(), QString(), frame, {}, text);
            const int index = into->Count() - 1;
            edits.push_back([into, index, frame] {
                TVekFrame moved = frame;
                moved.x += 0.1;
                into->SetItemFrame(Variant(index), moved);
            });
            break;
        }
        }
    }
    for (const auto& edit : edits)
        edit();
    top->removeListener(&canvas);
    return canvas.changes;
}

// Every hole shows a picture of its own, made once outside the measured loop.
std::vector<BitmapPtr> holePictures()
{
    registerEngineClasses();
    std::vector<BitmapPtr> pictures;
    for (int i = 0; i < 200; ++i)
        pictures.push_back(picture(16, 16, i));
    return pictures;
}

void buildAndEditDesign(benchmark::State& state)
{
    const bool relay = state.range(0) != 0;
    const std::vector<BitmapPtr> pictures = holePictures();
    long heard = 0;
    for (auto _ : state)
        heard = buildAndEditOnce(relay, pictures);
    ImageBase::setChangeRelay(true);
    state.SetLabel(relay ? "relaying on" : "relaying off");
    state.counters["events at the top"] = double(heard);
}
BENCHMARK(buildAndEditDesign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Turn about: relaying on against the same build and edit with relaying off, one pass of each
// per iteration (the claim: under 5 % added).
void BM_Paired_RelayOnVsOff(benchmark::State& state)
{
    const std::vector<BitmapPtr> pictures = holePictures();
    benchsupport::runPaired(
        state, [&] { benchmark::DoNotOptimize(buildAndEditOnce(true, pictures)); },
        [&] { benchmark::DoNotOptimize(buildAndEditOnce(false, pictures)); });
    ImageBase::setChangeRelay(true);
}
BENCHMARK(BM_Paired_RelayOnVsOff)->Iterations(2001)->Unit(benchmark::kMicrosecond);

// A design of `items` fills, written as a design file holds it.
QByteArray storedDesign(int items)
{
    registerEngineClasses();
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, 8, 10, 0));
    for (int i = 0; i < items; ++i) {
        const TVekFrame frame(VekUnitInch, 0.05 + (i % 160) * 0.05, 0.05 + (i / 160 % 200) * 0.05, 0.04, 0.04, 0);
        composite->Add(Variant(), QString(), frame, {}, std::make_shared<Fill>());
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    writeObject(out, composite.get());
    return bytes;
}

// Read back and copied, as the designer opens a design for editing. Four times the objects
// should cost about four times as long.
void openLargeDesign(benchmark::State& state)
{
    const QByteArray bytes = storedDesign(int(state.range(0)));
    for (auto _ : state) {
        QDataStream in(bytes);
        const ImagePtr read = readObject(in);
        ImagePtr copy = read->clone();
        benchmark::DoNotOptimize(copy);
    }
    state.SetLabel(std::to_string(state.range(0)) + " objects");
}
BENCHMARK(openLargeDesign)->Arg(65536)->Arg(262144)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
