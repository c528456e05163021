// Drawing an 8 × 10 inch pack layout at 300 dpi through DrawPageOnDevice, against the reference
// of the engine's own DrawImage of the same design under the same mapping: what the placing,
// the white page and the print colour transform add to the engine's drawing.
#include "support/PairedRuns.h"

#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/text/Text.h"
#include "pages/Page.h"
#include "pages/PageDrawing.h"

#include <QPainter>

namespace {

using namespace vekImage;

// Builds one pack layout in memory, wraps it in a page, and has two drawing calls paint that same
// object into two images of equal size. The helpers nest: a bitmap goes into a graphic, the
// graphic into a hole, and holes, fills, texts and a smaller composite into the layout. The page
// hands this layout out on request, so both sides draw identical content. Everything is built
// before the paired runs begin, which leaves only painter set-up and drawing inside the timed
// calls.
BitmapPtr picture(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(width / 4, height / 4, width / 2, height / 2, colour.darker(150));
    // Ends painting before the image is handed on, so setPixels never gets an image with an active
    // painter.
    painter.end();
    auto bitmap = Bitmap::create();
    bitmap->setPixels(image);
    return bitmap;
}

ImagePtr holeWith(const BitmapPtr& bitmap)
{
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    auto hole = std::make_shared<ImageHole>();
    hole->setFitMode(FitModeFill);
    hole->setImage(graphic);
    return hole;
}

// 8 holes of decoded pictures, a plate (a composite of its own around a picture) and 20 texts.
ImagePtr packLayout()
{
    auto layout = Composite::create();
    layout->setSize(TVekSize(VekUnitInch, 8, 10, 0));
    auto fill = std::make_shared<Fill>();
    fill->setColors(colorRefFromColour(QColor(245, 240, 230)), colorRefFromColour(QColor(245, 240, 230)));
    // Frames give the centre first, then the size: 4, 5, 8, 10 covers the whole 8 × 10 sheet from
    // its corner at 0, 0.
    layout->Add(com::Variant(), QStringLiteral("fill"), TVekFrame(VekUnitInch, 4, 5, 8, 10), {}, fill);
    // One bitmap serves all eight holes, though each gets a graphic of its own.
    const BitmapPtr photo = picture(1600, 2400, QColor(180, 120, 90));
    for (int i = 0; i < 8; ++i) {
        // Four columns and two rows: hole 5 is in column 1, row 1, so its centre is x = 3, y =
        // 3.75. At 2.3 high, the second row ends at 4.9, above the plate's top edge at 5.6.
        const double x = 1.0 + (i % 4) * 2.0, y = 1.25 + (i / 4) * 2.5;
        layout->Add(com::Variant(), QStringLiteral("hole%1").arg(i), TVekFrame(VekUnitInch, x, y, 1.8, 2.3), {},
                    holeWith(photo));
    }
    auto plate = Composite::create();
    plate->setSize(TVekSize(VekUnitInch, 7, 4, 0));
    auto plateFill = std::make_shared<Fill>();
    plateFill->setColors(colorRefFromColour(QColor(30, 40, 90)), colorRefFromColour(QColor(30, 40, 90)));
    // Frames in here are measured in the plate's own 7 × 4 space, so 3.5, 2 is its middle.
    plate->Add(com::Variant(), QStringLiteral("fill"), TVekFrame(VekUnitInch, 3.5, 2, 7, 4), {}, plateFill);
    plate->Add(com::Variant(), QStringLiteral("picture"), TVekFrame(VekUnitInch, 3.5, 2, 3, 3.6), {},
               holeWith(picture(2400, 1600, QColor(90, 140, 180))));
    layout->Add(com::Variant(), QStringLiteral("plate"), TVekFrame(VekUnitInch, 4, 7.6, 7, 4), {}, plate);
    for (int i = 0; i < 20; ++i) {
        auto text = std::make_shared<TextObject>();
        text->setText(QStringLiteral("Subject %1 of the pack, class 4B").arg(i));
        // Two columns of ten lines, 0.09 inch apart: text 19 is centred at x = 6, y = 5.7 + 9 ×
        // 0.09 = 6.51, within the plate's height.
        layout->Add(com::Variant(), QStringLiteral("text%1").arg(i),
                    TVekFrame(VekUnitInch, 2 + (i % 2) * 4, 5.7 + (i / 2) * 0.09, 3.8, 0.09), {}, text);
    }
    return layout;
}

class LayoutPage : public CPage {
public:
    explicit LayoutPage(ImagePtr image) : CPage(nullptr), m_image(std::move(image)) {}
    TVekSize& GetPageSize(TVekSize& size) const override { return size = TVekSize(VekUnitInch, 8, 10, 0); }
    // Answers index 2 alone and gives null for the rest; the reference must ask with the same
    // index to get the layout.
    ImagePtr GetPageImage(int index) override { return index == 2 ? m_image : nullptr; }

private:
    ImagePtr m_image;
};

void BM_DrawPageOnDeviceAgainstTheEnginesDrawImage(benchmark::State& state)
{
    LayoutPage page(packLayout());
    QImage ours(2400, 3000, QImage::Format_RGB888);
    QImage reference(2400, 3000, QImage::Format_RGB888);
    const TVekSize sheet(VekUnitInch, 8, 10);
    const TVekFrame frame(VekUnitInch, 4, 5, 8, 10);
    TVekMapping mapping(TVekRect(0, 0, 2400, 3000));
    // Ties the 8 × 10 inch frame to the full 2400 × 3000 pixels, 300 to the inch, matching the
    // images above.
    mapping.ToPixels(frame, TVekRect(0, 0, 2400, 3000));
    const ImagePtr image = page.GetPageImage(2);
    benchsupport::runPaired(
        state,
        [&] {
            QPainter painter(&ours);
            DrawPageOnDevice(painter, ours.rect(), page, sheet, PageMirror::No, 1);
        },
        [&] {
            QPainter painter(&reference);
            DrawImage(*image, painter, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform);
        });
}
BENCHMARK(BM_DrawPageOnDeviceAgainstTheEnginesDrawImage)->Unit(benchmark::kMillisecond)->Iterations(41);

} // namespace
