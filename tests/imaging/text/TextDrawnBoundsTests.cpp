// What an object says it draws on: a text whose line is longer than its frame draws past the
// frame, and every pixel a draw changes lies inside the drawn bounds it reports, also turned, in
// a group, under a mask holder and under effects; a draw of part of a page that reaches only the
// part of a line past its frame draws that part as a full draw does. So for the bars of a
// barcode and the letters of a curved text, which a coarse device sets past a narrow frame.
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <functional>

using namespace vekImage;
using vekImage::test::Page;
using com::Variant;

namespace {

// An object drawn alone in a frame of a page.
struct DrawnAloneCase {
    const char* what;
    std::function<ImagePtr()> make;
    TVekFrame frame;
    bool pastFrame; // the fixture's draw reaches past the frame's device bounds
};

// A caption in a frame of 1 x 0.3 inch, far too short for it.
std::shared_ptr<TextObject> longCaption(ParagraphAlignment alignment = ParagraphAlignment::Left)
{
    auto text = std::make_shared<TextObject>();
    text->setFont(0, -1, LogFontRecord{});
    text->setSizeRatio(0.85);
    text->setText(QStringLiteral("Westfield Primary, Class of Mrs Hallworth"));
    text->setSize(TVekSize(VekUnitInch, 1.0, 0.3));
    ParagraphFormat format;
    format.mask = 0x1;
    format.alignment = alignment;
    text->setParagraphFormat(0, -1, format);
    return text;
}

// Every pixel a draw changed on a white page.
QRect changedPixels(const QImage& image)
{
    QRect changed;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) != 0xFFFFFF)
                changed |= QRect(x, y, 1, 1);
        }
    }
    return changed;
}

DrawContext contextOf(const Page& page)
{
    DrawContext context;
    context.mapping = page.mapping;
    context.pageFrame = page.frame;
    return context;
}

void drawPage(IImage& image, Page& page, const QRegion& clip = QRegion())
{
    QPainter painter(&page.image);
    if (!clip.isEmpty())
        painter.setClipRegion(clip);
    DrawImage(image, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0, nullptr);
}

// The object alone on the page, drawn: every pixel the draw changed lies inside the bounds the
// object says it draws on, and those inside its page's; whether the draw reaches past the frame's
// device bounds is as the fixture says. The page's composite, for a draw of part of it.
std::shared_ptr<Composite> drawAlone(Page& page, const ImagePtr& object, const TVekFrame& where, bool pastFrame)
{
    auto composite = Composite::create();
    composite->setSize(page.frame.GetSize());
    composite->Add(Variant(), QString(), where, {}, object);
    drawPage(*composite, page);
    const QRect changed = changedPixels(page.image);
    EXPECT_FALSE(changed.isEmpty());
    const QRect frame = ComposeFrameTransform(where, page.mapping).ToRect().ToQRect();
    EXPECT_EQ(!frame.adjusted(-1, -1, 1, 1).contains(changed), pastFrame) << "the fixture";

    const QRect drawn = object->drawnBounds(contextOf(page), where);
    EXPECT_TRUE(drawn.contains(changed)) << "changed (" << changed.x() << "," << changed.y() << " " << changed.width()
                                         << "x" << changed.height() << "), drawn (" << drawn.x() << "," << drawn.y()
                                         << " " << drawn.width() << "x" << drawn.height() << ")";
    EXPECT_TRUE(composite->drawnBounds(contextOf(page), page.frame).contains(drawn));
    return composite;
}

} // namespace

TEST(TextDrawnBounds, EveryPixelADrawChangesLiesInsideTheDrawnBounds)
{
    const DrawnAloneCase cases[] = {
        {"a left-aligned line past the right side", [] { return longCaption(); }, TVekFrame(VekUnitInch, 1.0, 0.5, 1.0, 0.3), true},
        {"a centred line past both sides", [] { return longCaption(ParagraphAlignment::Centre); },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.3), true},
        {"a right-aligned line past the left side", [] { return longCaption(ParagraphAlignment::Right); },
         TVekFrame(VekUnitInch, 3.0, 1.5, 1.0, 0.3), true},
        {"turned a quarter: past the top", [] { return longCaption(); }, TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.3, 0.25), true},
        {"turned an eighth", [] { return longCaption(); }, TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.3, 0.125), true},
        {"wrapped: lines below the frame",
         [] {
             auto text = longCaption();
             text->setWrap(true);
             return text;
         },
         TVekFrame(VekUnitInch, 2.0, 0.5, 1.0, 0.3), true},
        {"fitted: inside its frame",
         [] {
             auto text = longCaption();
             text->setFitToFrame(true);
             return text;
         },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.3), false},
        {"a drop shadow: the layer cuts the line",
         [] {
             auto text = longCaption();
             DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
             shadow.distance = 0.05f;
             shadow.size = 0.05f;
             text->addEffect(createEffect(shadow));
             return text;
         },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.3), true},
        {"in a group, which draws its items' lines",
         [] {
             auto group = Composite::create();
             group->setSize(TVekSize(VekUnitInch, 1.0, 1.0));
             group->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.5, 1.0, 0.3), {}, longCaption());
             return group;
         },
         TVekFrame(VekUnitInch, 1.5, 1.0, 1.0, 1.0), true},
        {"in a mask holder without a mask",
         [] {
             auto holder = std::make_shared<MaskHolder>();
             holder->setContent(longCaption());
             return holder;
         },
         TVekFrame(VekUnitInch, 1.0, 1.0, 1.0, 0.3), true},
    };
    for (const DrawnAloneCase& c : cases) {
        SCOPED_TRACE(c.what);
        Page page(4.0, 2.0, 100.0);
        drawAlone(page, c.make(), c.frame, c.pastFrame);
    }
}

namespace {

// A subject's twelve-digit ID as the ID-card templates print it.
std::shared_ptr<BarcodeObject> subjectBarcode(BarcodeKind kind)
{
    auto barcode = std::make_shared<BarcodeObject>();
    barcode->setKind(std::int32_t(kind));
    barcode->setData(QStringLiteral("202600048217"));
    return barcode;
}

// A curved title whose letters are far taller than a flat frame: a size of 10 sets an em of
// about 25 pixels on a frame 0.12 inch high at the canvas's scale.
std::shared_ptr<CurvedText> curvedTitle()
{
    auto curved = std::make_shared<CurvedText>();
    LogFontRecord font;
    font.height = 256 * 10;
    curved->setFont(0, -1, font);
    auto text = std::make_shared<TextObject>();
    text->setFont(0, -1, font);
    text->setText(QStringLiteral("Westfield Primary"));
    curved->setTextFrom(*text);
    return curved;
}

} // namespace

TEST(TextDrawnBounds, AtTheCanvasScaleBarsAndCurvedLettersPastTheirFrameLieInsideTheDrawnBounds)
{
    // About 96 pixels an inch, as the designer's canvas draws: a bar is never narrower than a
    // pixel, so a code of twelve digits is wider than a frame of one or two inches.
    const DrawnAloneCase cases[] = {
        {"Code 39 in a frame of 1 inch", [] { return subjectBarcode(BarcodeKind::Code39); },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.4), true},
        {"Code 39 in a frame of 2 inches", [] { return subjectBarcode(BarcodeKind::Code39); },
         TVekFrame(VekUnitInch, 2.0, 1.0, 2.0, 0.4), true},
        {"Code 128 in a frame of 0.8 inch", [] { return subjectBarcode(BarcodeKind::Code128); },
         TVekFrame(VekUnitInch, 2.1, 0.9, 0.8, 0.3), true},
        {"Interleaved 2 of 5, turned a quarter", [] { return subjectBarcode(BarcodeKind::Interleaved2of5); },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.4, 0.25), true},
        {"Codabar, turned an eighth", [] { return subjectBarcode(BarcodeKind::Codabar); },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.4, 0.125), true},
        {"a barcode that fits its frame", [] { return subjectBarcode(BarcodeKind::Code128); },
         TVekFrame(VekUnitInch, 2.0, 1.0, 2.5, 0.4), false},
        {"a curved text in a flat frame", [] { return curvedTitle(); }, TVekFrame(VekUnitInch, 2.0, 1.0, 2.0, 0.12), true},
        {"a curved text in a flat frame, turned a quarter", [] { return curvedTitle(); },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.5, 0.12, 0.25), true},
        {"a curved text in a group",
         [] {
             auto group = Composite::create();
             group->setSize(TVekSize(VekUnitInch, 1.5, 0.12));
             group->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.75, 0.06, 1.5, 0.12), {}, curvedTitle());
             return group;
         },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.5, 0.12), true},
        {"a barcode in a mask holder without a mask",
         [] {
             auto holder = std::make_shared<MaskHolder>();
             holder->setContent(subjectBarcode(BarcodeKind::Code39));
             return holder;
         },
         TVekFrame(VekUnitInch, 2.0, 1.0, 1.0, 0.4), true},
    };
    for (const DrawnAloneCase& c : cases) {
        SCOPED_TRACE(c.what);
        Page page(4.0, 2.0, 96.0);
        const std::shared_ptr<Composite> composite = drawAlone(page, c.make(), c.frame, c.pastFrame);

        // A draw of only what lies past the frame (a redraw of where the object was) draws it
        // as the whole page's draw does.
        const TVekFrame device = ComposeFrameTransform(c.frame, page.mapping);
        QTransform turn;
        turn.translate(device.x, device.y);
        turn.rotate(-device.rotation * 360.0);
        const QRect box = turn.mapRect(QRectF(-device.width / 2, -device.height / 2, device.width, device.height))
                              .toAlignedRect()
                              .adjusted(-1, -1, 1, 1);
        const QRegion outside = QRegion(page.image.rect()) - QRegion(box);
        Page part(4.0, 2.0, 96.0);
        drawPage(*composite, part, outside);
        Page expected(4.0, 2.0, 96.0);
        {
            QPainter painter(&expected.image);
            painter.setClipRegion(outside);
            painter.drawImage(0, 0, page.image);
        }
        EXPECT_EQ(changedPixels(expected.image).isEmpty(), !c.pastFrame) << "the fixture";
        EXPECT_TRUE(part.image == expected.image);
    }
}

TEST(TextDrawnBounds, APartOfAPageReachingOnlyPastTheFrameDrawsTheLine)
{
    // The caption's frame lies in the left inch; the clip starts half an inch right of it, where
    // only the rest of the line is: the part drawn equals the full draw there.
    Page full(4.0, 2.0, 100.0);
    auto composite = Composite::create();
    composite->setSize(full.frame.GetSize());
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.6, 1.0, 1.0, 0.3), {}, longCaption());
    drawPage(*composite, full);
    const QRect clip(160, 60, 200, 80);
    ASSERT_NE(changedPixels(full.image.copy(clip)), QRect()) << "the fixture's line reaches the clip";

    Page part(4.0, 2.0, 100.0);
    drawPage(*composite, part, clip);
    EXPECT_EQ(part.image.copy(clip), full.image.copy(clip));
}
