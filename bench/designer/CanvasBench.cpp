// The designer canvas beside the engine's own drawing, each pair run turn about in one process,
// on a design of 200 objects (20 holes with 2-megapixel pictures, 10 fills with a drop shadow,
// the rest plain fills) on a 1280 x 1024 canvas:
//  - one drag step of one object (Arg 1) and of 50 objects (Arg 50): the write into the engine,
//    the change reaction, the new layout and the repaint of the changed region, against one full
//    draw of the page by the engine (aims: at most 0.5 and 1.2 of it; steps_per_s is ours);
//  - the same drag step from the pointer event: a move handed to the window system layer as the
//    platform hands it over, through the application's delivery, to the frame painted and
//    flushed to the window (aim: at most 0.5 of the engine's full draw for either selection).
//    BRACKMOOR_BENCH_QPA=xcb with DISPLAY on a private Xvfb counts what X adds; the counters
//    effects_composed and effects_reused say per step how many objects had their effects composed
//    anew and how many were drawn from the layers the canvas kept;
//  - a full repaint of the canvas (page cache dropped) against the same engine draw (aim 1.2);
//  - CDragFrame::AddRect of 100 rectangles into an outline of 500 against one of 5 (aim 2);
//  - a band selection of 500 objects against 500 full rebuilds of their outline (aim 0.1).
// The machine is shared: read the ratio of the medians, not the absolute figures.
#include "designer/DragFrame.h"
#include "designer/ImageCompositeCtrl.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "support/PairedRuns.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <benchmark/benchmark.h>

#include <memory>

using namespace vekImage;
using com::Variant;
using designer::CDragFrame;
using designer::CImageCompositeCtrl;

namespace {

class QuietCanvasUser final : public designer::CImageCompositeCtrlUser {
public:
    void OnActivate() override {}
    void OnEditObject() override {}
    void OnPlaceBegin() override {}
    void OnPlaceMove() override {}
    void OnPlaceEnd() override {}
    void OnSelectionChange() override {}
    TVekFrame AdjustFrame(const TVekFrame& frame, std::int16_t) override { return frame; }
    void OnChange() override {}
    void OnChangeBegin() override {}
    void OnChangeEnd() override {}
};

BitmapPtr benchPicture(int seed)
{
    registerEngineClasses();
    QImage image(1600, 1250, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 200, 220));
    QPainter painter(&image);
    painter.fillRect(200, 200, 800, 600, QColor::fromHsv((seed * 91) % 360, 120, 160));
    painter.end();
    auto bitmap = Bitmap::create();
    bitmap->setPixels(image);
    return bitmap;
}

std::shared_ptr<Composite> benchDesign()
{
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, 8, 10, 0));
    for (int i = 0; i < 200; ++i) {
        const TVekFrame frame(VekUnitInch, 0.4 + (i % 10) * 0.8, 0.25 + (i / 10) * 0.5, 0.7, 0.4, 0);
        if (i % 10 == 5) {
            auto graphic = std::make_shared<RasterGraphic>();
            graphic->setBitmap(benchPicture(i));
            auto hole = std::make_shared<ImageHole>();
            hole->setImage(graphic);
            composite->Add(Variant(), QString(), frame, {}, hole);
            continue;
        }
        auto fill = std::make_shared<Fill>();
        fill->setColors(colorRefFromColour(QColor::fromHsv((i * 13) % 360, 180, 230)), 0);
        if (i % 20 == 9)
            fill->addEffect(createEffect(DropShadowSettings::defaults(EffectUnitsInch)));
        composite->Add(Variant(), QString(), frame, {}, fill);
    }
    return composite;
}

void benchMouse(QWidget& widget, QEvent::Type type, QPoint p)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(p), QPointF(widget.mapToGlobal(p)), button, buttons, {});
    QApplication::sendEvent(&widget, &event);
}

struct BenchCanvas {
    QuietCanvasUser user;
    std::shared_ptr<Composite> composite = benchDesign();
    std::unique_ptr<CImageCompositeCtrl> canvas;
    QImage page;

    BenchCanvas()
    {
        canvas = std::make_unique<CImageCompositeCtrl>(&user);
        canvas->resize(1280, 1024);
        canvas->setDisplayDpi(96, 96);
        canvas->SetImage(composite);
        canvas->show();
        QApplication::processEvents();
        page = QImage(canvas->canvasLayout().pageRect.size(), QImage::Format_ARGB32_Premultiplied);
    }
    // One full draw of the page by the engine, as the canvas's cache is drawn.
    void engineDraw()
    {
        page.fill(Qt::white);
        QPainter painter(&page);
        const TVekRect rect(0, 0, page.width(), page.height());
        TVekMapping mapping(rect);
        mapping.ToPixels(canvas->canvasLayout().pageFrame, rect);
        TVekRenderRecord record;
        record.kind = 0;
        record.frame = TVekFrame(VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0);
        DrawImage(*composite, painter, mapping, canvas->canvasLayout().pageFrame, record, 2, nullptr);
    }
};

void canvasDragStep(benchmark::State& state)
{
    BenchCanvas bench;
    CImageCompositeCtrl& canvas = *bench.canvas;
    const int dragged = int(state.range(0));
    ParseItemArray selection;
    for (int i = 1; i <= dragged; ++i)
        selection.Add(canvas.canvasItems()[std::size_t(i)]);
    canvas.SetSelection(&selection);
    const vekImage::TVekRect bounds = canvas.dragOutline().bounds();
    const QPoint grab((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
    const auto firstObject = canvas.canvasItems()[1]->object();
    const double startX = bench.composite->GetItemFrame(Variant::fromUnknown(firstObject)).x;
    benchMouse(canvas, QEvent::MouseButtonPress, grab);
    int step = 0;
    double moves = 0.0;
    benchsupport::runPaired(
        state,
        [&] {
            // Back and forth by half an inch, so every step writes and repaints.
            benchMouse(canvas, QEvent::MouseMove, grab + QPoint((++step % 2) ? 50 : 0, 0));
            QApplication::processEvents();
            moves += bench.composite->GetItemFrame(Variant::fromUnknown(firstObject)).x != startX ? 1.0 : 0.0;
        },
        [&] { bench.engineDraw(); });
    benchMouse(canvas, QEvent::MouseButtonRelease, grab);
    // The steps that found the first object away from where it started: the drag writes.
    state.counters["moved_steps"] = moves;
    state.counters["steps_per_s"] = state.counters["ours_ms"] > 0 ? 1000.0 / state.counters["ours_ms"] : 0.0;
}
BENCHMARK(canvasDragStep)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

// Counts the paints of the widget it watches.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

void canvasDragStepFromPointer(benchmark::State& state)
{
    BenchCanvas bench;
    CImageCompositeCtrl& canvas = *bench.canvas;
    const int dragged = int(state.range(0));
    ParseItemArray selection;
    for (int i = 1; i <= dragged; ++i)
        selection.Add(canvas.canvasItems()[std::size_t(i)]);
    canvas.SetSelection(&selection);
    const vekImage::TVekRect bounds = canvas.dragOutline().bounds();
    const QPoint grab((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
    PaintCounter counter;
    canvas.installEventFilter(&counter);
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, grab);
    QApplication::processEvents();
    int step = 0;
    int unpainted = 0;
    const int composedBefore = canvas.effectsCache().composed();
    const int reusedBefore = canvas.effectsCache().reused();
    benchsupport::runPaired(
        state,
        [&] {
            // The move enters where the platform's would, and the step ends once the frame it
            // asked for is painted.
            const int before = counter.paints;
            QTest::mouseMove(&canvas, grab + QPoint((++step % 2) ? 50 : 0, 0));
            for (int turn = 0; turn < 100 && counter.paints == before; ++turn)
                QApplication::processEvents();
            unpainted += counter.paints == before ? 1 : 0;
        },
        [&] { bench.engineDraw(); });
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, grab);
    canvas.removeEventFilter(&counter);
    state.counters["unpainted_steps"] = unpainted;
    // Per step: the objects whose effects were composed anew, and those drawn from kept layers.
    const double steps = double(state.iterations() + 1);
    state.counters["effects_composed"] = (canvas.effectsCache().composed() - composedBefore) / steps;
    state.counters["effects_reused"] = (canvas.effectsCache().reused() - reusedBefore) / steps;
}
BENCHMARK(canvasDragStepFromPointer)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void canvasFullRepaint(benchmark::State& state)
{
    BenchCanvas bench;
    benchsupport::runPaired(
        state,
        [&] {
            bench.canvas->Relayout();
            bench.canvas->repaint();
        },
        [&] { bench.engineDraw(); });
}
BENCHMARK(canvasFullRepaint)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

std::vector<TVekRect> benchRects(int count, int offset)
{
    std::vector<TVekRect> rects;
    for (int i = 0; i < count; ++i) {
        const int x = offset + (i % 25) * 40, y = offset + (i / 25) * 30;
        rects.emplace_back(x, y, x + 31, y + 21);
    }
    return rects;
}

void dragFrameAddRect(benchmark::State& state)
{
    // Rectangles inside the bounds of both outlines, at places none of them holds.
    const std::vector<TVekRect> added = benchRects(100, 5);
    const auto build = [](int count) {
        CDragFrame frame;
        for (const TVekRect& r : benchRects(count, 0))
            frame.AddRect(r);
        frame.AddRect(TVekRect(0, 0, 1200, 1000));
        return frame;
    };
    const CDragFrame large = build(500), small = build(5);
    std::vector<double> ours, reference;
    for (auto _ : state) {
        CDragFrame a = large, b = small;
        ours.push_back(benchsupport::millisecondsOf([&] {
            for (const TVekRect& r : added)
                a.AddRect(r);
        }));
        reference.push_back(benchsupport::millisecondsOf([&] {
            for (const TVekRect& r : added)
                b.AddRect(r);
        }));
    }
    const double o = benchsupport::median(ours), r = benchsupport::median(reference);
    state.counters["ours_ms"] = o;
    state.counters["reference_ms"] = r;
    state.counters["ratio"] = r > 0 ? o / r : 0;
}
BENCHMARK(dragFrameAddRect)->Iterations(200)->UseRealTime();

void bandSelection(benchmark::State& state)
{
    QuietCanvasUser user;
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, 10, 10, 0));
    for (int i = 0; i < 500; ++i) {
        auto fill = std::make_shared<Fill>();
        composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.2 + (i % 25) * 0.4, 0.2 + (i / 25) * 0.4, 0.3, 0.3), {}, fill);
    }
    CImageCompositeCtrl canvas(&user);
    canvas.resize(1280, 1024);
    canvas.setDisplayDpi(96, 96);
    canvas.SetImage(composite);
    std::vector<TVekRect> rects;
    for (std::size_t i = 1; i < canvas.canvasItems().size(); ++i) {
        const TVekFrame f = canvas.canvasItems()[i]->pixelFrame();
        rects.emplace_back(int(f.x - f.width / 2), int(f.y - f.height / 2), int(f.x + f.width / 2), int(f.y + f.height / 2));
    }
    benchsupport::runPaired(
        state,
        [&] {
            canvas.SetSelection(nullptr);
            benchMouse(canvas, QEvent::MouseButtonPress, QPoint(3, 3));
            benchMouse(canvas, QEvent::MouseMove, QPoint(1275, 1020));
            benchMouse(canvas, QEvent::MouseButtonRelease, QPoint(1275, 1020));
        },
        [&] {
            CDragFrame frame;
            for (int n = 0; n < 500; ++n) {
                frame.Clear();
                for (const TVekRect& r : rects)
                    frame.AddRect(r);
            }
        });
    state.counters["selected"] = double(canvas.GetSelection().GetCount());
}
BENCHMARK(bandSelection)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
