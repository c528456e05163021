// The designer's undo ring against the whole-composite copy it replaces, three sides turn about
// in one process:
//  - Push after one object changed (a text edited in place), 800 objects against 50 objects
//    (aim: at most 2×) and against one clone of the whole 800-object composite (aim: at most
//    0.1 of it);
//  - Undo of one move, the same three sides and aims;
//  - Push with twenty 24-megapixel raster graphics in the 800-object design against the same
//    design without them (aim: under 1.1×);
//  - Push after a fit-mode change of a graphic read from a 24-megapixel PNG file (flat art, as a
//    studio's backgrounds are) against the same of a 40 × 30 one, and of a 24-megapixel picture
//    held as decoded pixels (aim: at most 2× and under 50 ms).
// Designs mix fills, texts and image holes. Every timed run starts from caches emptied by an
// untimed pass over a large buffer: the sides run turn about, and a side that ran right after
// the 800-object clone would otherwise find everything it needs evicted while the next one finds
// it warm, which says more about the order of the sides than about the ring. The machine is
// shared: read the ratios of the medians, not the absolute figures.
#include "designer/DesignUndo.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/text/Text.h"
#include "support/PairedRuns.h"

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace vekImage;
using com::Variant;

namespace {

std::shared_ptr<Composite> undoBenchDesign(int objects)
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 40.0, 40.0, 0.0));
    for (int i = 0; i < objects; ++i) {
        ImagePtr object;
        switch (i % 4) {
        case 0: {
            auto text = std::dynamic_pointer_cast<TextObject>(createObject(clsid::Text));
            text->setText(QStringLiteral("Subject name %1").arg(i));
            object = text;
            break;
        }
        case 1:
            object = createObject(clsid::ImageHole);
            break;
        default: {
            auto fill = std::make_shared<Fill>();
            fill->setColors(0x00102030u + std::uint32_t(i), 0);
            object = fill;
        }
        }
        const TVekFrame frame(VekUnitInch, 0.5 + (i % 40), 0.5 + (i / 40) % 40, 0.8, 0.8, 0.0);
        design->Add(Variant(), QStringLiteral("item%1").arg(i), frame, ContentPlacement::at(frame), object);
    }
    return design;
}

void undoBenchAddPictures(IComposite& design, int count)
{
    auto bitmap = createObjectAs<IBitmap>(clsid::Bitmap, iid::Bitmap);
    bitmap->create(6000, 4000, 24);
    for (int i = 0; i < count; ++i) {
        auto raster = createObjectAs<IRasterGraphic>(clsid::RasterGraphic, iid::RasterGraphic);
        raster->setBitmap(copyBitmap(bitmap));   // 24 MP each, pixels shared until written
        const TVekFrame frame(VekUnitInch, 2.0 + i, 30.0, 1.5, 1.0, 0.0);
        design.Add(Variant(), QString(), frame, ContentPlacement::at(frame), std::dynamic_pointer_cast<IImage>(raster));
    }
}

// The first text of the design edited in place.
void undoBenchEdit(IComposite& design, int step)
{
    auto text = std::dynamic_pointer_cast<TextObject>(design.GetItem(Variant(0)));
    text->setText(QStringLiteral("Edited %1").arg(step));
}

void undoBenchMove(IComposite& design, int step)
{
    TVekFrame frame = design.GetItemFrame(Variant(2));
    frame.x = 0.5 + (step % 7) * 0.125;
    design.SetItemFrame(Variant(2), frame);
}

// Pushes every cache line the last side left behind out of the caches, and lets the allocator
// sort the blocks the last side freed (the clone side frees thousands), so that the next side's
// first allocation does not pay for it (untimed).
void undoBenchColdCaches()
{
    malloc_trim(0);
    static std::vector<std::uint64_t> sweep(std::size_t(64) << 20 >> 3, 1);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < sweep.size(); i += 8)
        sum += sweep[i]++;
    benchmark::DoNotOptimize(sum);
}

struct UndoBenchSide {
    std::vector<double> times;
    std::function<double()> run;   // one timed run, preparation untimed inside
};

void undoBenchReport(benchmark::State& state, std::vector<UndoBenchSide>& sides, const char* const names[])
{
    for (UndoBenchSide& side : sides)
        side.run();   // warm
    for (auto _ : state) {
        for (UndoBenchSide& side : sides)
            side.times.push_back(side.run());
    }
    std::vector<double> medians;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        medians.push_back(benchsupport::median(sides[i].times));
        state.counters[std::string(names[i]) + "_ms"] = medians.back();
    }
    for (std::size_t i = 1; i < sides.size(); ++i)
        state.counters[std::string("ratio_to_") + names[i]] = medians[i] > 0 ? medians[0] / medians[i] : 0;
}

// A ring over a design whose push is timed after an untimed edit.
std::function<double()> undoBenchPushSide(std::shared_ptr<Composite> design, std::shared_ptr<CDesignUndo> ring)
{
    ring->Reset(design.get());
    auto step = std::make_shared<int>(0);
    return [design, ring, step] {
        undoBenchColdCaches();
        undoBenchEdit(*design, ++*step);
        return benchsupport::millisecondsOf([&] { ring->Push(design.get()); });
    };
}

std::function<double()> undoBenchCloneSide(std::shared_ptr<Composite> design)
{
    return [design] {
        undoBenchColdCaches();
        ImagePtr copy;
        const double ms = benchsupport::millisecondsOf([&] { copy = design->clone(); });
        benchmark::DoNotOptimize(copy);
        return ms;
    };
}

void undoPushAfterOneChange(benchmark::State& state)
{
    auto large = undoBenchDesign(800);
    auto small = undoBenchDesign(50);
    std::vector<UndoBenchSide> sides{
        {{}, undoBenchPushSide(large, std::make_shared<CDesignUndo>(32))},
        {{}, undoBenchPushSide(small, std::make_shared<CDesignUndo>(32))},
        {{}, undoBenchCloneSide(large)},
    };
    const char* const names[] = {"push800", "push50", "clone800"};
    undoBenchReport(state, sides, names);
}
BENCHMARK(undoPushAfterOneChange)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// A ring over a design whose undo of one move is timed after an untimed move and push.
std::function<double()> undoBenchUndoSide(std::shared_ptr<Composite> design)
{
    auto ring = std::make_shared<CDesignUndo>(32);
    ring->Reset(design.get());
    auto step = std::make_shared<int>(0);
    return [design, ring, step] {
        undoBenchMove(*design, ++*step);
        ring->Push(design.get());
        undoBenchColdCaches();
        return benchsupport::millisecondsOf([&] { ring->Undo(design.get()); });
    };
}

void undoOfOneMove(benchmark::State& state)
{
    auto large = undoBenchDesign(800);
    auto small = undoBenchDesign(50);
    std::vector<UndoBenchSide> sides{
        {{}, undoBenchUndoSide(large)},
        {{}, undoBenchUndoSide(small)},
        {{}, undoBenchCloneSide(large)},
    };
    const char* const names[] = {"undo800", "undo50", "clone800"};
    undoBenchReport(state, sides, names);
}
BENCHMARK(undoOfOneMove)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

void undoPushWithPictures(benchmark::State& state)
{
    auto pictures = undoBenchDesign(800);
    undoBenchAddPictures(*pictures, 20);
    auto plain = undoBenchDesign(800);
    std::vector<UndoBenchSide> sides{
        {{}, undoBenchPushSide(pictures, std::make_shared<CDesignUndo>(32))},
        {{}, undoBenchPushSide(plain, std::make_shared<CDesignUndo>(32))},
    };
    const char* const names[] = {"push_pictures", "push_plain"};
    undoBenchReport(state, sides, names);
}
BENCHMARK(undoPushWithPictures)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// A picture file as a studio's background art is: large, flat areas and a soft gradient, a PNG
// of a few hundred kilobytes at most.
QString undoBenchArtFile(const QTemporaryDir& dir, int width, int height)
{
    QImage art(width, height, QImage::Format_RGB32);
    const int border = std::max(1, width / 100);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(art.scanLine(y));
        const int shade = 60 + 60 * y / height;
        for (int x = 0; x < width; ++x) {
            const bool frame = (std::abs(x - width / 20) < border || std::abs(x - width * 19 / 20) < border)
                || (std::abs(y - height / 20) < border || std::abs(y - height * 19 / 20) < border);
            row[x] = frame ? qRgb(200, 170, 90) : y < height / 3 ? qRgb(40, shade, 110 + shade / 2) : qRgb(235, 228, 214);
        }
    }
    const QString path = dir.filePath(QStringLiteral("art-%1x%2.png").arg(width).arg(height));
    art.save(path, "PNG");
    return path;
}

// The 50-object design with one graphic last; the ring's push is timed after an untimed change
// of the graphic's fit mode.
std::function<double()> undoBenchFitModeSide(const BitmapPtr& bitmap)
{
    auto design = undoBenchDesign(50);
    auto raster = createObjectAs<IRasterGraphic>(clsid::RasterGraphic, iid::RasterGraphic);
    raster->setBitmap(bitmap);
    auto graphic = std::dynamic_pointer_cast<IImage>(raster);
    graphic->setFitMode(FitModeFit);
    const TVekFrame frame(VekUnitInch, 20.0, 20.0, 12.0, 8.0, 0.0);
    design->Add(Variant(), QStringLiteral("background"), frame, ContentPlacement::at(frame), graphic);
    auto ring = std::make_shared<CDesignUndo>(32);
    ring->Reset(design.get());
    return [design, ring, graphic] {
        undoBenchColdCaches();
        graphic->setFitMode(graphic->fitMode() == FitModeFit ? FitModeFill : FitModeFit);
        return benchsupport::millisecondsOf([&] { ring->Push(design.get()); });
    };
}

void undoPushAfterFitModeChange(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto load = [](const QString& path) {
        auto bitmap = createObjectAs<IBitmap>(clsid::Bitmap, iid::Bitmap);
        if (FAILED(bitmap->loadFile(path)))
            throw std::runtime_error("the benchmark's picture cannot be read");
        return bitmap;
    };
    auto decoded = createObjectAs<IBitmap>(clsid::Bitmap, iid::Bitmap);
    decoded->create(6000, 4000, 24);
    std::vector<UndoBenchSide> sides{
        {{}, undoBenchFitModeSide(load(undoBenchArtFile(dir, 6000, 4000)))},
        {{}, undoBenchFitModeSide(load(undoBenchArtFile(dir, 40, 30)))},
        {{}, undoBenchFitModeSide(decoded)},
    };
    const char* const names[] = {"push_png24mp", "push_png40x30", "push_decoded24mp"};
    undoBenchReport(state, sides, names);
}
BENCHMARK(undoPushAfterFitModeChange)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

} // namespace

