// Filling an 8 × 10 in pack layout (8 holes, a plate, 20 text fields; the pictures already
// decoded) against its reference, drawing the filled page at 300 dpi. Both run in turns in one
// iteration on a fresh page, so load on the machine touches them alike; the ratio counter is
// fill time ÷ draw time.
#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "document/Document.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/text/Text.h"
#include "joblists/ItemsList.h"
#include "pages/PackItemPage.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <chrono>

using namespace vekImage;
using com::Variant;

namespace {

// Builds a plate and a pack layout in memory, registers them as designs, and times a page that
// uses them. CodeDesign wraps a composite so that the design collections can hold it without a
// design file. registerDesigns must run before a page is filled, because BenchPage refers to the
// designs only by the names they are registered under. The benchmark then asks each new page for
// image 2 and draws that same image, reading the clock between the two steps.
class CodeDesign : public CDesign {
public:
    CompositePtr image;
    CCutMarks marks;
    int GetKind() const override { return 1; }
    int UsesAbstractUnits() const override { return 0; }
    int KindConstantInt() const override { return 0; }
    bool KindConstantBool() const override { return false; }
    bool HasCutMarks() const override { return true; }
    CompositePtr GetImage(bool) override { return image; }
    const CCutMarks& GetCutMarks() const override { return marks; }
};

// Removes the name before adding it, since every repetition of the benchmark registers the same
// designs again in collections that outlive it. The composite is shared with the design, not
// copied.
void registerDesign(CDesigns& designs, const QString& name, const CompositePtr& image)
{
    auto design = std::make_shared<CodeDesign>();
    design->image = image;
    DesignEntry entry;
    entry.name = name;
    entry.description = name;
    entry.record = std::make_shared<DesignFileRecord>();
    entry.record->design = design;
    designs.Remove(name);
    designs.Add(entry);
}

TVekFrame inches(double x, double y, double w, double h)
{
    return TVekFrame(VekUnitInch, x, y, w, h, 0.0);
}

std::shared_ptr<Fill> solid(std::uint32_t colour)
{
    auto fill = std::make_shared<Fill>();
    fill->setColors(colour, colour);
    return fill;
}

// A decoded 6 MP photo, landscape.
ImagePtr photo()
{
    QImage pixels(3000, 2000, QImage::Format_RGB32);
    QPainter painter(&pixels);
    QLinearGradient gradient(0, 0, 3000, 2000);
    gradient.setColorAt(0, QColor(220, 180, 140));
    gradient.setColorAt(1, QColor(40, 60, 120));
    painter.fillRect(pixels.rect(), gradient);
    // Painting has to be finished before the pixels are handed on; a QImage copied while a painter
    // is active on it is duplicated in full instead of shared.
    painter.end();
    auto bitmap = Bitmap::create();
    bitmap->setPixels(pixels);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    // 3 × 2 inches keeps the 3:2 shape of the 3000 × 2000 pixels, which is also the shape of the
    // plate's photo hole.
    graphic->setSize(TVekSize(VekUnitInch, 3.0, 2.0, 0.0));
    return graphic;
}

void registerDesigns()
{
    auto plate = Composite::create();
    plate->setSize(TVekSize(VekUnitInch, 3.5, 2.5, 0.0));
    // A relative frame centred at 0.5, 0.5 with size 1 × 1 covers the whole plate, whatever its
    // size in inches.
    plate->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0), {}, solid(0x00305030));
    plate->Add(Variant(), QStringLiteral("photo"), inches(1.75, 1.15, 3.0, 2.0), {}, std::make_shared<ImageHole>());
    auto caption = std::make_shared<TextObject>();
    caption->setText(QStringLiteral("@firstname @lastname"));
    plate->Add(Variant(), QStringLiteral("caption"), inches(1.75, 2.35, 3.0, 0.2), {}, caption);
    registerDesign(GetPackPlateDesigns(), QStringLiteral("BenchPlate"), plate);

    auto layout = Composite::create();
    layout->setSize(TVekSize(VekUnitInch, 8.0, 10.0, 0.0));
    layout->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0), {}, solid(0x00F0F0F0));
    for (int i = 0; i < 8; ++i) {
        auto hole = std::make_shared<ImageHole>();
        // Holes 5, 6 and 7 get the fill attribute and the first five do not, so both settings are
        // part of the measured work.
        if (i >= 5)
            hole->setAttribute(QStringLiteral("fill"), Variant::fromI2(1));
        // Two columns and four rows of 4 × 2.5 inch cells; i / 2 is an integer division and picks
        // the row. Hole 5 is centred at x = 6, y = 6.25.
        const double x = 2.0 + (i % 2) * 4.0, y = 1.25 + (i / 2) * 2.5;
        // Holes 0, 3 and 6 are 2.3 inch squares and the others are 3.5 inches wide, so the 3:2
        // photo meets holes of two shapes.
        layout->Add(Variant(), QStringLiteral("hole%1").arg(i), inches(x, y, i % 3 ? 3.5 : 2.3, 2.3), {}, hole);
    }
    const char* fields[] = {"@firstname",
                            "@lastname",
                            "@customer",
                            "@pose",
                            "@layout",
                            "@design",
                            "@image:no",
                            "@pack:packlayout",
                            "@firstname @lastname",
                            "@customer / @layout"};
    // The ten strings are used twice each: text0 and text10 both show the first one.
    for (int i = 0; i < 20; ++i) {
        auto text = std::make_shared<TextObject>();
        text->setText(QLatin1String(fields[i % 10]));
        layout->Add(Variant(), QStringLiteral("text%1").arg(i),
                    inches(0.5 + (i % 4) * 2.0, 0.1 + (i / 4) * 2.5, 1.8, 0.15), {}, text);
    }
    registerDesign(GetPackLayoutDesigns(), QStringLiteral("BenchLayout"), layout);
}

class BenchPage : public CPackPageItem {
public:
    BenchPage(CTheDocument* document, const ImagePtr& picture)
        : CPackPageItem(document, true, EmptyPage()), m_picture(picture)
    {
        // The two record names must match those given in registerDesigns; the descriptions are
        // free text.
        PackRecord pack;
        pack.name = QStringLiteral("BenchLayout");
        pack.description = QStringLiteral("Pack A");
        PlateRecord plate;
        plate.name = QStringLiteral("BenchPlate");
        plate.description = QStringLiteral("Plate P");
        SetQueueLine(QStringLiteral("1"), QStringLiteral("Mrs Lee"), QString(), pack, plate);
    }

protected:
    // Gives the same ready picture for any slot, so the measured fill loads and decodes no photo.
    ImagePtr BuildPicture(const QString&, const Slot&) override { return m_picture; }

private:
    ImagePtr m_picture;
};

void BM_FillPackLayoutAgainstDrawingIt(benchmark::State& state)
{
    registerDesigns();
    CTheDocument document;
    ItemRecord subject;
    // The same id as in BenchPage's queue line, which ties the page to this subject.
    subject.id = CObjectID("1");
    subject.label = QStringLiteral("Ann");
    document.Items().Add(subject);
    const ImagePtr picture = photo();

    // 8 × 10 inches at 300 dpi; 300 / 0.0254 gives the 11811 dots per metre set below.
    QImage target(2400, 3000, QImage::Format_RGB32);
    target.setDotsPerMeterX(11811);
    target.setDotsPerMeterY(11811);
    double fillSeconds = 0, drawSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // A new page each time, so that no image kept by an earlier page can shorten the fill. It
        // is built before the clock is read and stays out of both sums.
        BenchPage page(&document, picture);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(page.GetPageImage(2));
        const auto filled = Clock::now();
        TVekSize size;
        // The page size and the mapping are worked out after the fill's end time, so they count
        // towards drawing.
        page.GetPageSize(size);
        const TVekFrame frame = FrameOfSize(size);
        TVekMapping mapping(TVekRect(0, 0, target.width(), target.height()));
        mapping.ToPixels(frame, TVekRect(0, 0, target.width(), target.height()));
        {
            // The inner scope destroys the painter, and so ends the painting, before the clock is
            // read again.
            QPainter painter(&target);
            page.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
        }
        const auto drawn = Clock::now();
        fillSeconds += std::chrono::duration<double>(filled - start).count();
        drawSeconds += std::chrono::duration<double>(drawn - filled).count();
        benchmark::DoNotOptimize(target.constBits());
    }
    // The sum is divided by the number of iterations: 0.5 s over 20 iterations shows as 25 ms.
    state.counters["fill_ms"] = benchmark::Counter(fillSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["draw_ms"] = benchmark::Counter(drawSeconds * 1e3, benchmark::Counter::kAvgIterations);
    // A ratio of the two sums, so it needs no averaging flag, and long iterations weigh more than
    // short ones.
    state.counters["fill_per_draw"] = fillSeconds / drawSeconds;
}
// Each repetition runs the whole function again for 20 iterations; only the statistics over the
// five repetitions are reported.
BENCHMARK(BM_FillPackLayoutAgainstDrawingIt)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
