// Drawing: frames exact to the pixel at 300 dpi, holes under each fit mode and turned, fills,
// placeholders, clipping by the render record and the device rectangle, mirroring, nested
// composites, the colour callback and the holes' access notifications.
#include "ImageTestHelpers.h"

#include "foundation/FileStamps.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/ColourLayer.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/model/VectorGraphic.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPicture>
#include <QTemporaryDir>

#include <atomic>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

// Both colours of the fill are the same, so a blend between them is still one flat colour and
// probes can compare against it exactly. Tests that need a gradient replace the colours and the
// kind afterwards.
std::shared_ptr<Fill> solid(QColor colour)
{
    auto fill = std::make_shared<Fill>();
    fill->setColors(colorRefFromColour(colour), colorRefFromColour(colour));
    return fill;
}

// A page composite of the page's size, drawn whole onto the page's image.
std::shared_ptr<Composite> pageComposite(const Page& page)
{
    auto composite = Composite::create();
    // The composite takes the page's own size, so drawing it into page.frame scales nothing: an
    // element placed at 0.5 inch in the composite lands at 0.5 inch on the page, and pixel
    // positions follow from inches times the page's resolution.
    composite->setSize(page.frame.GetSize());
    return composite;
}

void draw(IImage& image, Page& page, std::uint32_t flags = 0, IRenderIcmCallback* callback = nullptr,
          const TVekRenderRecord* record = nullptr)
{
    QPainter painter(&page.image);
    TVekRenderRecord whole{1, page.frame};
    DrawImage(image, painter, page.mapping, page.frame, record ? *record : whole, flags, callback);
}

// A 2:1 picture, red on the left and blue on the right, in a raster graphic.
std::shared_ptr<RasterGraphic> splitPicture()
{
    auto graphic = std::make_shared<RasterGraphic>();
    // The border between red and blue lies exactly in the middle, at x = 100 of 200, so a probe on
    // either side shows at once whether the picture was centred, turned or mirrored.
    graphic->setBitmap(makeBitmap(200, 100, kRed, kBlue));
    return graphic;
}

} // namespace

// Frames are given by centre and size. The red one, centred at 1/6 inch and 1/3 inch wide, runs
// from 0 to 1/3 inch, which is pixels 0 to 99 at 300 dpi; the blue one runs from 1/3 to 2/3 inch,
// pixels 100 to 199.
TEST(Render, FramesLandExactlyOnTheirPixelsAt300Dpi)
{
    Page page(2.0, 2.0);
    auto composite = pageComposite(page);
    // Two fills that share an edge at one third of an inch, and one at a fractional position.
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1.0 / 6, 1.0 / 6, 1.0 / 3, 1.0 / 3, 0), {}, solid(kRed));
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 1.0 / 6, 1.0 / 3, 1.0 / 3, 0), {}, solid(kBlue));
    // This frame is in millimetres while its neighbours are in inches, so the conversion by 25.4
    // has to be exact enough to hit whole pixels: 0.1 inch is 30 pixels, centred on pixel position
    // 450.
    composite->Add(Variant(), QString(),
                   TVekFrame(VekUnitMillimetre, 25.4 * 1.5, 25.4 * 1.5, 25.4 * 0.1, 25.4 * 0.1, 0), {},
                   solid(kGreen));
    draw(*composite, page);

    // With a tolerance of 0 an edge that was smoothed into its neighbour fails too, not just one
    // that is a whole pixel off.
    EXPECT_TRUE(pixelIs(page.image, 0, 0, kRed, 0));
    EXPECT_TRUE(pixelIs(page.image, 99, 99, kRed, 0));
    EXPECT_TRUE(pixelIs(page.image, 100, 0, kBlue, 0));   // no gap, no overlap at the shared edge
    EXPECT_TRUE(pixelIs(page.image, 199, 99, kBlue, 0));
    EXPECT_TRUE(pixelIs(page.image, 200, 0, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 0, 100, kWhite, 0));
    // 0.1 in square centred at 1.5 in: pixels 435 to 464.
    EXPECT_TRUE(pixelIs(page.image, 434, 450, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 435, 435, kGreen, 0));
    EXPECT_TRUE(pixelIs(page.image, 464, 464, kGreen, 0));
    EXPECT_TRUE(pixelIs(page.image, 465, 450, kWhite, 0));
}

// The picture is 2:1 and the hole 300 by 300 pixels. Fit draws it 300 by 150, in rows 75 to 224,
// with white above and below; fill draws it 600 by 300 and cuts 150 pixels from each side; stretch
// makes it 300 by 300. In each of these, unturned, red meets blue at x = 150.
TEST(Render, HolesUnderEachFitModeAndTurned)
{
    struct Case {
        const char* what;
        FitMode mode;
        double rotation;
        // Each probe is x, y and the colour expected there. The one at (310, 150) in the fill case
        // lies just outside the hole and checks that the overhanging picture is clipped; (100, 80)
        // in the fit case lies just inside the picture's top edge at row 75.
        std::vector<std::tuple<int, int, QColor>> probes;
    };
    // The hole is the square inch at the page's top left (pixels 0..299).
    const Case cases[] = {
        {"fit", FitModeFit, 0.0,
         {{150, 10, kWhite}, {150, 290, kWhite}, {10, 150, kRed}, {290, 150, kBlue}, {100, 80, kRed}}},
        {"fill", FitModeFill, 0.0,
         {{10, 10, kRed}, {290, 290, kBlue}, {140, 150, kRed}, {160, 150, kBlue}, {310, 150, kWhite}}},
        {"stretch", FitModeStretch, 0.0, {{5, 5, kRed}, {294, 294, kBlue}, {145, 150, kRed}, {155, 150, kBlue}}},
        // A quarter turn counter-clockwise: the picture's left (red) goes to the bottom.
        {"stretch, quarter turn", FitModeStretch, 0.25, {{150, 290, kRed}, {150, 10, kBlue}}},
        {"fit, half turn", FitModeFit, 0.5, {{10, 150, kBlue}, {290, 150, kRed}, {150, 10, kWhite}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new page for each case: a picture left over from the case before would otherwise hide
        // a white area that was wrongly drawn or left out.
        Page page(2.0, 2.0);
        auto composite = pageComposite(page);
        auto hole = std::make_shared<ImageHole>();
        // The mode is set on the hole and the picture keeps its own default, so the probes test
        // the placement that the hole decides.
        hole->setFitMode(c.mode);
        hole->setImage(splitPicture());
        composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.5, 1.0, 1.0, c.rotation), {}, hole);
        draw(*composite, page);
        for (const auto& [x, y, colour] : c.probes)
            EXPECT_TRUE(pixelIs(page.image, x, y, colour));
    }
}

TEST(Render, FillsSolidFountainAndOpacity)
{
    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    auto fountain = solid(kRed);
    // The two colours are the ends of the gradient, the first being where it starts. With a
    // quarter turn it starts at the bottom.
    fountain->setColors(colorRefFromColour(kRed), colorRefFromColour(kBlue));
    fountain->setKind(FillKind::LinearFountain);
    fountain->setAngle(0.25f); // upwards: red at the bottom, blue at the top
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.25, 0.5, 0.5, 1.0, 0), {}, fountain);
    // Half opaque black over the white page gives 255 × 0.5, about 128 in each channel, which is
    // what the probe at (75, 50) expects.
    auto veil = solid(QColor(0, 0, 0));
    veil->setOpacity(0.5f);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.75, 0.5, 0.5, 1.0, 0), {}, veil);
    draw(*composite, page);

    // The ends are allowed a small difference because a pixel is sampled at its centre: row 99
    // lies half a pixel inside the gradient's start, so it is already slightly mixed. Row 50 is
    // the middle, half red and half blue, hence 128, 0, 128.
    EXPECT_TRUE(pixelIs(page.image, 25, 99, kRed, 8));
    EXPECT_TRUE(pixelIs(page.image, 25, 0, kBlue, 8));
    EXPECT_TRUE(pixelIs(page.image, 25, 50, QColor(128, 0, 128), 10));
    EXPECT_TRUE(pixelIs(page.image, 75, 50, QColor(128, 128, 128), 3));
}

TEST(Render, PlaceholdersShowOnlyTheirContent)
{
    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    auto empty = std::make_shared<BlockArea>();
    auto filled = std::make_shared<UnfeaturedArea>();
    // The names given here are how elements are found later: SetElementContent below looks up
    // "unfeatured/0" and fills that placeholder after it was added. The block keeps no content and
    // must leave the page white.
    composite->Add(Variant(), QStringLiteral("block/0"), TVekFrame(VekUnitInch, 0.25, 0.5, 0.5, 1.0, 0), {}, empty);
    composite->Add(Variant(), QStringLiteral("unfeatured/0"), TVekFrame(VekUnitInch, 0.75, 0.5, 0.5, 1.0, 0), {}, filled);
    composite->SetElementContent(Variant(QStringLiteral("unfeatured/0")), solid(kGreen));
    draw(*composite, page);
    EXPECT_TRUE(pixelIs(page.image, 25, 50, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 75, 50, kGreen, 0));
}

TEST(Render, RenderRecordAndDeviceRectangleClip)
{
    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    composite->Add(Variant(), QString(), page.frame, {}, solid(kRed));

    // Centred at 0.25 inch and 0.5 inch wide, the record covers 0 to 0.5 inch, pixels 0 to 49 at
    // 100 dpi. Pixel 50 is the first one outside, although the red fill covers the whole page.
    const TVekRenderRecord leftHalf{1, TVekFrame(VekUnitInch, 0.25, 0.5, 0.5, 1.0, 0)};
    draw(*composite, page, 0, nullptr, &leftHalf);
    EXPECT_TRUE(pixelIs(page.image, 49, 50, kRed, 0));
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kWhite, 0));

    // A second page is needed because the first already carries red pixels. Its device rectangle
    // ends at 30, and the end is exclusive: row 29 is drawn and row 30 is not.
    Page small(1.0, 1.0, 100.0);
    small.mapping.deviceRect = TVekRect(0, 0, 100, 30);
    draw(*composite, small);
    EXPECT_TRUE(pixelIs(small.image, 50, 29, kRed, 0));
    EXPECT_TRUE(pixelIs(small.image, 50, 30, kWhite, 0));
}

TEST(Render, MirrorFlipsLeftAndRightWithinTheDevice)
{
    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    // The bar covers 0 to 0.2 inch, pixels 0 to 19. Mirrored across the 100 pixels of the device,
    // pixel x goes to 99 - x, so the bar ends up on pixels 80 to 99 and its old place stays white.
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.1, 0.5, 0.2, 1.0, 0), {}, solid(kRed));
    draw(*composite, page, DrawMirror | DrawPrintTransform);
    EXPECT_TRUE(pixelIs(page.image, 5, 50, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 79, 50, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 80, 50, kRed, 0));
    EXPECT_TRUE(pixelIs(page.image, 99, 50, kRed, 0));
}

TEST(Render, NestedCompositesAndContentPlacement)
{
    Page page(4.0, 4.0, 100.0);
    auto composite = pageComposite(page);
    auto group = Composite::create();
    group->setSize(TVekSize(VekUnitInch, 2.0, 1.0, 0.0));
    // Relative frames are fractions of the group's size: centre 0.25 and width 0.5 give the left
    // half of the group, which is one inch of its two.
    group->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.25, 0.5, 0.5, 1.0, 0), {}, solid(kRed));
    // Turned half round in the page's centre: the red half ends on the right.
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 2.0, 2.0, 2.0, 1.0, 0.5), {}, group);
    // Placement flag 1: the content takes its own frame, not the item's.
    const TVekFrame item(VekUnitInch, 0.5, 0.5, 1.0, 1.0, 0);
    // The item's frame covers pixels 0 to 99 and the content's frame 300 to 399 in the same rows,
    // so the probes at x = 50 and x = 350 tell which of the two the drawing used.
    const TVekFrame content(VekUnitInch, 3.5, 0.5, 1.0, 1.0, 0);
    composite->Add(Variant(), QString(), item, ContentPlacement::at(content), solid(kBlue));
    draw(*composite, page);

    // The group covers pixels 100 to 299 around the page's centre. Its red left half would be 100
    // to 199; after the half turn it is 200 to 299, so x = 250 is red and x = 150 white.
    EXPECT_TRUE(pixelIs(page.image, 250, 200, kRed, 0));
    EXPECT_TRUE(pixelIs(page.image, 150, 200, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 350, 50, kBlue, 0));
}

namespace {

// Swaps red and blue, and records what it was asked about.
class SwapTransform : public IColourTransform {
public:
    // Pictures and single colours must be converted alike, or a fill and a picture of the same
    // colour would part. Swapping the channels of a picture keeps its alpha; the single colour
    // form below returns an opaque colour.
    void apply(QImage& image) const override { image = image.rgbSwapped(); }
    QColor apply(const QColor& c) const override { return QColor(c.blue(), c.green(), c.red()); }
};

// Each question adds one entry to the list, so the list shows how many objects were asked about
// and in which order. An object without the colour attribute is entered as "sRGB".
class RecordingCallback : public IRenderIcmCallback {
public:
    std::shared_ptr<const IColourTransform> prepare(QPainter&, const IImage& object) override
    {
        spaces.append(object.hasAttribute(kIcmTransformAttribute) ? object.attribute(kIcmTransformAttribute).toString()
                                                                  : QStringLiteral("sRGB"));
        return std::make_shared<SwapTransform>();
    }
    QStringList spaces;
};

} // namespace

TEST(Render, ColourCallbackIsAskedForEveryObject)
{
    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    auto fill = solid(kRed);
    auto picture = splitPicture();
    // The attribute tells the picture's entry from the fill's in the recorded list.
    picture->setAttribute(kIcmTransformAttribute, Variant(-2));
    picture->setFitMode(FitModeStretch);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.25, 1.0, 0.5, 0), {}, fill);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.75, 1.0, 0.5, 0), {}, picture);
    RecordingCallback callback;
    draw(*composite, page, 0, &callback);

    // Comparing the complete list also proves that the page composite itself is not asked about:
    // it has no attribute and would add another "sRGB" entry.
    EXPECT_EQ(callback.spaces, (QStringList{QStringLiteral("sRGB"), QStringLiteral("-2")}));
    EXPECT_TRUE(pixelIs(page.image, 50, 25, kBlue));
    EXPECT_TRUE(pixelIs(page.image, 10, 75, kBlue));
    EXPECT_TRUE(pixelIs(page.image, 90, 75, kRed));
}

namespace {

// Plays the part of the page that owns a hole: it logs each notification in order and, when asked
// for a picture on the screen, puts its own into the hole. The request for print is logged but
// fills nothing, so a test that prints has to give the hole its picture first.
class LoadingPage : public IImageAccessEvents {
public:
    explicit LoadingPage(ImagePtr picture) : m_picture(std::move(picture)) {}
    bool imageRequested(IImageHole& hole) override
    {
        calls << QStringLiteral("requested");
        hole.setImage(m_picture);
        return true;
    }
    void graphicRefreshRequested(IImageHole&) override { calls << QStringLiteral("refresh"); }
    bool imageAccessStarting(IImageHole&) override
    {
        calls << QStringLiteral("starting");
        return true;
    }
    void imageAccessEnded(IImageHole&) override { calls << QStringLiteral("ended"); }
    bool imageRequestedForPrint(IImageHole&) override
    {
        calls << QStringLiteral("print");
        return true;
    }
    void graphicRefreshRequestedForPrint(IImageHole&) override { calls << QStringLiteral("print refresh"); }

    QStringList calls;

private:
    ImagePtr m_picture;
};

} // namespace

namespace {

// Puts a picture into a hole each time it is drawn for print, as a page does.
class PrintingPage final : public IImageAccessEvents {
public:
    explicit PrintingPage(ImagePtr picture) : m_picture(std::move(picture)) {}
    bool imageRequested(IImageHole&) override { return true; }
    void graphicRefreshRequested(IImageHole&) override {}
    bool imageAccessStarting(IImageHole&) override
    {
        calls << QStringLiteral("starting");
        return true;
    }
    void imageAccessEnded(IImageHole&) override { calls << QStringLiteral("ended"); }
    // The picture reaches the hole here and nowhere else in this class, so the hole is still empty
    // when drawing begins and the photo is first needed in the middle of the print draw. A screen
    // request is answered without a picture and without an entry in the log.
    bool imageRequestedForPrint(IImageHole& hole) override
    {
        calls << QStringLiteral("print");
        hole.setImage(m_picture);
        return true;
    }
    void graphicRefreshRequestedForPrint(IImageHole&) override {}

    QStringList calls;

private:
    ImagePtr m_picture;
};

} // namespace

// A photo whose decoding waits is decoded when a print draw reaches it, with or without layer
// effects around its hole, and draws what the photo decoded at once draws.
TEST(Render, APhotoWaitingForItsDecodingDrawsAsOneDecodedAtOnce)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    FileSaveOptions jpeg;
    jpeg.format = FileFormat::Jpeg;
    ASSERT_EQ(makeBitmap(200, 100, kRed, kBlue)->saveFile(file, jpeg), S_OK);
    for (const bool shadowed : {false, true}) {
        SCOPED_TRACE(shadowed ? "a shadow around the hole" : "a plain hole");
        const auto pageOf = [&](bool waits, QStringList* calls) {
            auto bitmap = Bitmap::create();
            // This has to come before loadFile, since it governs what the load does: right after
            // it, pixelsPending is true for a photo that waits and false for one decoded at once.
            bitmap->setDecodeWhenNeeded(waits);
            EXPECT_EQ(bitmap->loadFile(file), S_OK);
            EXPECT_EQ(bitmap->pixelsPending(), waits);
            auto picture = std::make_shared<RasterGraphic>();
            picture->setBitmap(bitmap);
            Page page(1.0, 1.0, 100.0);
            auto composite = pageComposite(page);
            auto hole = std::make_shared<ImageHole>();
            hole->setFitMode(FitModeStretch);
            if (shadowed)
                hole->addEffect(createEffect(DropShadowSettings::defaults(EffectUnitsInch)));
            composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.4, 0.4, 0.6, 0.6, 0), {}, hole);
            // The listener is a local object handed over by address, so it is withdrawn before the
            // lambda returns. The hole was given no picture; the listener supplies it when the
            // print draw asks.
            PrintingPage listener(picture);
            hole->adviseAccess(&listener);
            draw(*composite, page, DrawPrintTransform);
            hole->unadviseAccess(&listener);
            if (calls)
                *calls = listener.calls;
            EXPECT_FALSE(bitmap->pixelsPending());
            return page.image;
        };
        QStringList calls;
        const QImage drawn = pageOf(true, &calls);
        EXPECT_EQ(calls, (QStringList{QStringLiteral("print"), QStringLiteral("starting"), QStringLiteral("ended")}));
        EXPECT_TRUE(pixelIs(drawn, 25, 40, kRed));
        // The two pages must agree in each pixel, the shadow's soft edge included. JPEG changes
        // colours slightly, so the reference is the same file decoded at once and not the colours
        // it was saved from.
        EXPECT_EQ(drawn, pageOf(false, nullptr));
    }
}

// A preview draws a photo that waits for its decoding from a reduced decode, however it is
// fitted, and leaves its full pixels undecoded: what it draws differs little from the photo
// decoded at once. So does output in pixels; other output drawing decodes it.
TEST(Render, APreviewDrawsAWaitingPhotoWithoutDecodingItWhole)
{
    // The photo has 1600 by 800 pixels but is drawn into a frame of 60 by 80, which leaves plenty
    // of room for a reduced decode. The temporary directory deletes the file when the test ends.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    FileSaveOptions jpeg;
    jpeg.format = FileFormat::Jpeg;
    ASSERT_EQ(makeBitmap(1600, 800, kRed, kBlue)->saveFile(file, jpeg), S_OK);
    for (const FitMode mode : {FitModeFit, FitModeFill, FitModeStretch}) {
        SCOPED_TRACE(int(mode));
        const auto pageOf = [&](bool waits, std::uint32_t flags, bool* pending) {
            auto bitmap = Bitmap::create();
            bitmap->setDecodeWhenNeeded(waits);
            EXPECT_EQ(bitmap->loadFile(file), S_OK);
            auto picture = std::make_shared<RasterGraphic>();
            picture->setBitmap(bitmap);
            picture->setFitMode(mode);
            Page page(1.0, 1.0, 100.0);
            auto composite = pageComposite(page);
            // The frame covers x 20 to 79 and y 10 to 89. In fit mode the photo shrinks to 60 by
            // 30 around row 50, so probes in that row hit it under all three modes, while (50, 5)
            // lies above the frame.
            composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.5, 0.6, 0.8, 0), {}, picture);
            draw(*composite, page, flags);
            *pending = bitmap->pixelsPending();
            return page.image;
        };
        for (const std::uint32_t flags : {std::uint32_t(DrawPreview), std::uint32_t(DrawPrintTransform | DrawAtDevicePixels)}) {
            SCOPED_TRACE(flags);
            bool pending = false;
            const QImage preview = pageOf(true, flags, &pending);
            // Still pending after the draw means that the full pixels were never decoded, although
            // the photo is on the page.
            EXPECT_TRUE(pending);
            const QImage atOnce = pageOf(false, flags, &pending);
            ASSERT_EQ(preview.size(), atOnce.size());
            // The two drawings are compared by their mean difference per channel over the page,
            // because a reduced decode is close but not identical. On 100 by 100 pixels, a limit
            // of 2 allows a sum just under 60000 over 30000 channel values.
            qint64 difference = 0;
            for (int y = 0; y < preview.height(); ++y)
                for (int x = 0; x < preview.width(); ++x) {
                    const QRgb a = preview.pixel(x, y), b = atOnce.pixel(x, y);
                    difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                }
            EXPECT_LT(double(difference) / (3.0 * preview.width() * preview.height()), 2.0);
            EXPECT_TRUE(pixelIs(preview, 35, 50, kRed));
            EXPECT_TRUE(pixelIs(preview, 65, 50, kBlue));
            EXPECT_TRUE(pixelIs(preview, 50, 5, kWhite)) << "nothing drawn outside the frame";
        }
        bool pending = false;
        // The print flag alone, without the one for device pixels, asks for the full photo, so
        // here the draw has to decode it.
        pageOf(true, DrawPrintTransform, &pending);
        EXPECT_FALSE(pending);
    }
}

// The first screen draw finds the hole empty and asks for a picture; the hole keeps it, so the
// next screen draw reports just the start and the end of the access.
TEST(Render, HolesLoadTheirPicturesWhenFirstDrawn)
{
    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    auto hole = std::make_shared<ImageHole>();
    hole->setFitMode(FitModeStretch);
    composite->Add(Variant(), QString(), page.frame, {}, hole);
    LoadingPage listener(solid(kGreen));
    hole->adviseAccess(&listener);

    draw(*composite, page);
    EXPECT_EQ(listener.calls, (QStringList{QStringLiteral("requested"), QStringLiteral("starting"), QStringLiteral("ended")}));
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kGreen, 0));

    listener.calls.clear();
    draw(*composite, page); // loaded already: no request on the screen
    EXPECT_EQ(listener.calls, (QStringList{QStringLiteral("starting"), QStringLiteral("ended")}));
    listener.calls.clear();
    draw(*composite, page, DrawPrintTransform); // print asks every time
    EXPECT_EQ(listener.calls.first(), QStringLiteral("print"));

    // After this the hole must not call the listener again. The draw below proves it with an empty
    // log, and the listener can then go out of scope before the hole.
    hole->unadviseAccess(&listener);
    listener.calls.clear();
    draw(*composite, page);
    EXPECT_TRUE(listener.calls.isEmpty());
}

TEST(Render, OutputThatReadsAHoleWithoutDrawingItMakesTheSameAccess)
{
    // The calls listed are those expected by the time openAccess returns. The end of the access is
    // missing on purpose: it is reported when closeAccess is called, so whoever opens an access
    // has to close it.
    const struct {
        bool print;
        QStringList calls;
    } cases[] = {
        {false, {QStringLiteral("requested"), QStringLiteral("starting")}},
        {true, {QStringLiteral("print"), QStringLiteral("starting")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.print);
        auto hole = std::make_shared<ImageHole>();
        const ImagePtr picture = solid(kGreen);
        LoadingPage listener(picture);
        hole->adviseAccess(&listener);
        // LoadingPage does not fill the hole on a print request, so the print case starts with the
        // picture in place. In the screen case the request made inside openAccess supplies it.
        if (c.print)
            hole->setImage(picture);
        EXPECT_EQ(hole->openAccess(c.print), picture);
        EXPECT_EQ(listener.calls, c.calls);
        hole->closeAccess();
        EXPECT_EQ(listener.calls.back(), QStringLiteral("ended"));
        hole->unadviseAccess(&listener);
    }
    // An empty hole that nobody fills answers nothing to read.
    auto empty = std::make_shared<ImageHole>();
    EXPECT_EQ(empty->openAccess(true), nullptr);
}

TEST(Render, HolesAskForARefreshWhenTheGraphicsFileChanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name outside ASCII: the file's time is read by its name in the file system's encoding.
    const QString path = dir.filePath(QStringLiteral("Bild für Jürgen.png"));
    // Saves a 4 by 4 picture of one colour and then sets its modification time by hand, since two
    // saves in quick succession could carry the same time and the change would go unnoticed. The
    // file is opened for reading and writing because opening it for writing alone would empty it.
    auto writePicture = [&](QColor colour, const QDateTime& stamp) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    };
    // The base time lies 100 seconds back, so the later stamps at 50, 80 and 90 seconds after it
    // each differ from the one before and still lie in the past.
    const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-100);
    writePicture(kRed, first);

    registerEngineClasses();
    auto bitmap = Bitmap::create();
    ASSERT_EQ(bitmap->loadFile(path), S_OK);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setAttribute(QStringLiteral("reference"), Variant(path));
    graphic->setBitmap(bitmap);

    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    auto hole = std::make_shared<ImageHole>();
    hole->setFitMode(FitModeStretch);
    hole->setImage(graphic);
    composite->Add(Variant(), QString(), page.frame, {}, hole);

    // The page reloads the graphic when asked, as a page holder does.
    struct ReloadingPage : LoadingPage {
        // The hole already holds its picture, so the base class gets none to hand out and its
        // request for a picture is not expected in this test.
        ReloadingPage() : LoadingPage(nullptr) {}
        void graphicRefreshRequested(IImageHole& hole) override
        {
            LoadingPage::graphicRefreshRequested(hole);
            // The reload happens while the draw is waiting on this call, so that same draw already
            // shows the new pixels. The cast relies on the hole holding a raster graphic; another
            // kind of picture would give a null pointer here.
            std::dynamic_pointer_cast<IRasterGraphic>(hole.image())->reload(0);
        }
    } listener;
    hole->adviseAccess(&listener);

    draw(*composite, page);
    EXPECT_EQ(listener.calls, (QStringList{QStringLiteral("starting"), QStringLiteral("ended")}));
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kRed, 0));

    writePicture(kGreen, first.addSecs(50));
    listener.calls.clear();
    draw(*composite, page);
    EXPECT_EQ(listener.calls,
              (QStringList{QStringLiteral("refresh"), QStringLiteral("starting"), QStringLiteral("ended")}));
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kGreen, 0)) << "drawn with the reloaded pixels";
    listener.calls.clear();
    // The reload also took over the file's new time; otherwise this draw would ask for a refresh
    // again.
    draw(*composite, page);
    EXPECT_EQ(listener.calls, (QStringList{QStringLiteral("starting"), QStringLiteral("ended")}));

    // For print: after the print request (5), the print refresh (6).
    writePicture(kBlue, first.addSecs(80));
    listener.calls.clear();
    // ReloadingPage reloads on the screen refresh only. The print refresh is logged without a
    // reload, so the graphic still holds the green picture and the file still counts as changed
    // for the screen draw that follows.
    draw(*composite, page, DrawPrintTransform);
    ASSERT_GE(listener.calls.size(), 2);
    EXPECT_EQ(listener.calls.mid(0, 2), (QStringList{QStringLiteral("print"), QStringLiteral("print refresh")}));

    // A run that takes files as unchanging asks each file once: a change made during it waits
    // for the next run.
    draw(*composite, page); // reloads the blue picture
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kBlue, 0));
    // The first two calls are enough to tell the cases apart: the print request comes first, and
    // the second is either the print refresh or, if the file counts as unchanged, the start of the
    // access.
    auto printRequests = [&] {
        listener.calls.clear();
        draw(*composite, page, DrawPrintTransform);
        return listener.calls.mid(0, 2);
    };
    const QStringList unchanged{QStringLiteral("print"), QStringLiteral("starting")};
    {
        // The span lasts to the end of this block. The first request inside it looks at the file;
        // the picture rewritten after that is not noticed by the second request, and the one after
        // the block sees the change.
        FileStampSpan run;
        EXPECT_EQ(printRequests(), unchanged);
        writePicture(kRed, first.addSecs(90));
        EXPECT_EQ(printRequests(), unchanged);
    }
    EXPECT_EQ(printRequests(), (QStringList{QStringLiteral("print"), QStringLiteral("print refresh")}));
    hole->unadviseAccess(&listener);
}

TEST(Render, VectorGraphicsDrawThroughQtSvg)
{
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' viewBox='0 0 20 10'>"
                           "<rect x='0' y='0' width='10' height='10' fill='#ff0000'/>"
                           "<rect x='10' y='0' width='10' height='10' fill='#0000ff'/></svg>";
    auto file = std::make_shared<GraphicFile>();
    ASSERT_EQ(file->loadData(svg), S_OK);
    // Data that cannot be read answers S_FALSE, which is not a failure code, so callers have to
    // compare with S_OK. The drawing loaded before it stays in place: the rest of the test draws
    // it.
    EXPECT_EQ(file->loadData("not a picture"), S_FALSE);
    auto graphic = std::make_shared<VectorGraphic>();
    graphic->setGraphicFile(file);
    graphic->setFitMode(FitModeFit);

    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    composite->Add(Variant(), QString(), page.frame, {}, graphic);
    draw(*composite, page);
    // The 2:1 drawing fitted into 100 by 100 pixels takes rows 25 to 74, so row 10 stays white and
    // row 50 crosses both halves.
    EXPECT_TRUE(pixelIs(page.image, 50, 10, kWhite, 0));
    EXPECT_TRUE(pixelIs(page.image, 25, 50, kRed, 8));
    EXPECT_TRUE(pixelIs(page.image, 75, 50, kBlue, 8));
}

// A vector graphic is drawn at device resolution and converted there, in its own colour space
// (its file takes the graphic's transform, without a question of its own); its layer effects'
// colours go through the same transform. Turned, only the drawing is converted: the page around
// it stays as it was.
TEST(Render, VectorGraphicsAndEffectColoursGoThroughTheTransform)
{
    const QByteArray split = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' viewBox='0 0 20 10'>"
                             "<rect x='0' y='0' width='10' height='10' fill='#ff0000'/>"
                             "<rect x='10' y='0' width='10' height='10' fill='#00ff00'/></svg>";
    const QByteArray red = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' viewBox='0 0 20 10'>"
                           "<rect x='0' y='0' width='20' height='10' fill='#ff0000'/></svg>";
    const auto graphicOf = [](const QByteArray& svg) {
        auto file = std::make_shared<GraphicFile>();
        EXPECT_EQ(file->loadData(svg), S_OK);
        auto graphic = std::make_shared<VectorGraphic>();
        graphic->setGraphicFile(file);
        graphic->setFitMode(FitModeStretch);
        return graphic;
    };
    auto outlined = graphicOf(split);
    outlined->setAttribute(kIcmTransformAttribute, Variant(-2));
    OutlineSettings outline = OutlineSettings::defaults(EffectUnitsInch);
    outline.colour = 0x0000FF;   // red
    // At 100 dpi the outline is 5 pixels wide. The drawing starts at row 35, so the probe at (50,
    // 33) falls into the outline above it and (50, 10) is clear of both.
    outline.size = 0.05f;
    outlined->addEffect(createEffect(outline));
    auto turned = graphicOf(red);

    Page page(2.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.5, 0.6, 0.3, 0), {}, outlined);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1.5, 0.5, 0.6, 0.3, 0.125), {}, turned);
    RecordingCallback callback;
    draw(*composite, page, 0, &callback);

    EXPECT_EQ(callback.spaces, (QStringList{QStringLiteral("-2"), QStringLiteral("sRGB")}))
        << "one question per graphic, none for its file";
    EXPECT_TRUE(pixelIs(page.image, 35, 50, kBlue, 8)) << "the red half, converted";
    // Swapping red and blue leaves green as it is, so this half shows that the drawing is
    // converted once with its parts in place, not painted over in one colour.
    EXPECT_TRUE(pixelIs(page.image, 65, 50, kGreen, 8));
    EXPECT_TRUE(pixelIs(page.image, 50, 33, kBlue, 30)) << "the outline's red, converted";
    EXPECT_TRUE(pixelIs(page.image, 50, 10, kWhite, 0));

    EXPECT_TRUE(pixelIs(page.image, 150, 50, kBlue, 8));
    int converted = 0;
    for (int y = 0; y < page.image.height(); ++y)
        for (int x = 100; x < 200; ++x) {
            const QRgb p = page.image.pixel(x, y);
            // Red can exceed blue only where some of the unconverted drawing is left: white has
            // both equal, and edges blended from blue and white have more blue than red.
            ASSERT_LE(qRed(p), qBlue(p)) << "no red is left at " << x << "," << y;
            converted += near(p, kBlue, 8) ? 1 : 0;
        }
    // The drawing covers 60 by 30, or 1800 pixels; the lower limit leaves room for blended edges
    // and still rules out a drawing that is mostly missing.
    EXPECT_GT(converted, 500);
    for (const QPoint corner : {QPoint(101, 1), QPoint(198, 1), QPoint(101, 98), QPoint(198, 98)})
        EXPECT_TRUE(pixelIs(page.image, corner.x(), corner.y(), kWhite, 0));
}

namespace {

// Swaps red and blue and counts the pixels it converted.
class CountingSwap final : public IColourTransform {
public:
    // Adds up the pixels of each call and remembers the largest single call, which shows how big
    // the converted layers were. The counters are mutable because apply is const, and atomic so
    // that the counts hold if several threads convert at once.
    void apply(QImage& image) const override
    {
        const qint64 pixels = qint64(image.width()) * image.height();
        converted += pixels;
        qint64 seen = largest;
        // A failed exchange puts the current value into seen, so the loop ends either when this
        // size is stored or when another call has stored one at least as large.
        while (pixels > seen && !largest.compare_exchange_weak(seen, pixels)) {
        }
        image = image.rgbSwapped();
    }
    QColor apply(const QColor& c) const override { return QColor(c.blue(), c.green(), c.red()); }
    mutable std::atomic<qint64> converted{0};
    mutable std::atomic<qint64> largest{0};
};

// Gives each object the same transform, or none if built with a null pointer. It shares ownership
// of the transform, which matters where a test checks that the transform is released.
class FixedCallback final : public IRenderIcmCallback {
public:
    explicit FixedCallback(std::shared_ptr<const IColourTransform> transform) : m_transform(std::move(transform)) {}
    std::shared_ptr<const IColourTransform> prepare(QPainter&, const IImage&) override { return m_transform; }

private:
    std::shared_ptr<const IColourTransform> m_transform;
};

// A picture of stripes in four colours, so that scaling mixes them.
QImage stripes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(250, 20, 10), qRgb(10, 200, 40), qRgb(30, 60, 240), qRgb(200, 180, 20)};
    // Blocks of 7 by 5 pixels step through the four colours along both axes: pixel (0, 0) has
    // colour 0, and (7, 5) has 1 + 1 = 2, the third one.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, colours[(x / 7 + y / 5) % 4]);
    return image;
}

} // namespace

// A picture is converted at the size it is drawn: the device receives the scaled picture, converted
// (here: the unconverted drawing with red and blue swapped), and only the pixels that reach the
// device are converted. A repaint finds the converted layer; new pixels or a new transform convert
// again. A picture drawn larger than it is converts its own pixels instead.
TEST(Render, PicturesAreConvertedAtTheSizeTheyAreDrawn)
{
    // Converted layers outlive a single draw, so the test starts by dropping what earlier drawings
    // left behind; the count at its end relies on clearing as well.
    clearConvertedPictures();
    auto bitmap = Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(stripes(2000, 1000)), S_OK);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    graphic->setFitMode(FitModeStretch);
    // Draws the graphic with its centre at x inches. At 0.8 it covers x 30 to 129 and y 25 to 74,
    // 100 by 50 pixels. It uses its own painter instead of draw() because the render hints must be
    // set before drawing; a null callback gives the unconverted page.
    const auto pageOf = [&](IRenderIcmCallback* callback, std::uint32_t hints = 0, double x = 0.8) {
        Page page(2.0, 1.0, 100.0);
        auto composite = pageComposite(page);
        composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, x, 0.5, 1.0, 0.5, 0), {}, graphic);
        QPainter painter(&page.image);
        painter.setRenderHints(QPainter::RenderHints(hints));
        DrawImage(*composite, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0, callback);
        painter.end();
        return page.image;
    };
    for (const auto hints : {0u, unsigned(QPainter::SmoothPixmapTransform)}) {
        SCOPED_TRACE(hints);
        QImage expected = pageOf(nullptr, hints);
        const QRect box(30, 25, 100, 50);
        QImage swapped = expected.copy(box).rgbSwapped();
        // The expected page is the unconverted drawing with just the picture's box swapped. The
        // temporary painter ends with this statement, so the image is ready for the comparison.
        QPainter(&expected).drawImage(box.topLeft(), swapped);

        // Each round takes a new transform, so its count starts at zero and no layer converted in
        // the round before can be reused.
        auto transform = std::make_shared<CountingSwap>();
        FixedCallback callback(transform);
        EXPECT_EQ(pageOf(&callback, hints), expected);
        // 100 × 50 is 5000 pixels. Converting the bitmap before scaling it would have counted 2000
        // × 1000, two million.
        EXPECT_EQ(transform->converted, box.width() * box.height()) << "only the drawn pixels";
        EXPECT_EQ(pageOf(&callback, hints), expected);
        EXPECT_EQ(transform->converted, box.width() * box.height()) << "a repaint converts nothing";
        // The centre moves by 0.5 inch, exactly 50 pixels, so the same layer fits at the new place
        // without being scaled or converted again.
        const QImage moved = pageOf(&callback, hints, 1.3);
        EXPECT_EQ(transform->converted, box.width() * box.height()) << "nor does a move by whole pixels";
        EXPECT_EQ(moved.copy(box.translated(50, 0)), expected.copy(box));
    }

    auto transform = std::make_shared<CountingSwap>();
    FixedCallback callback(transform);
    pageOf(&callback);
    ASSERT_EQ(transform->converted, 5000);
    ASSERT_EQ(bitmap->setPixels(stripes(2000, 1000).rgbSwapped()), S_OK);
    const QImage changed = pageOf(&callback);
    EXPECT_EQ(transform->converted, 10000) << "new pixels are converted again";
    // Draws the page without a callback and swaps the pixel by hand. It reads the bitmap as it is
    // at the time of the call, so it has to be called after the setPixels whose result it checks.
    const auto swappedAt = [&](int x, int y) {
        const QRgb plain = pageOf(nullptr).pixel(x, y);
        return qRgb(qBlue(plain), qGreen(plain), qRed(plain));
    };
    EXPECT_EQ(changed.pixel(32, 27), swappedAt(32, 27));

    // A layer goes with its transform: nothing keeps a transform alive, and a new one converts.
    std::weak_ptr<CountingSwap> gone = transform;
    // The callback and the local pointer are the two owners known to the test. Once both are gone
    // the weak pointer must have expired, or a kept layer would still be holding the transform.
    callback = FixedCallback(nullptr);
    transform.reset();
    EXPECT_TRUE(gone.expired());
    auto next = std::make_shared<CountingSwap>();
    FixedCallback nextCallback(next);
    pageOf(&nextCallback);
    EXPECT_EQ(next->converted, 5000);

    // Enlarged: the picture's own 20 × 10 pixels are converted, not the 100 × 50 drawn.
    ASSERT_EQ(bitmap->setPixels(stripes(20, 10)), S_OK);
    const QImage small = pageOf(&nextCallback);
    EXPECT_EQ(next->converted, 5000 + 200);
    EXPECT_EQ(small.pixel(32, 27), swappedAt(32, 27));
    // The picture is enlarged five times from (30, 25), so (32, 27) lies 2 pixels in and still
    // shows source pixel (0, 0), which is 250, 20, 10 before the swap.
    EXPECT_EQ(small.pixel(32, 27), qRgb(10, 20, 250));
    EXPECT_GT(convertedPictureCount(), 0u);
    clearConvertedPictures();
    EXPECT_EQ(convertedPictureCount(), 0u);
}

// A drawing as large as a page at a printer's resolution is converted in bands of rows: no layer
// holds more than a band, every pixel is converted once, and the bands meet without a seam.
TEST(Render, LargeDrawingsAreConvertedInBands)
{
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100' viewBox='0 0 100 100'>"
                           "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
                           "<stop offset='0' stop-color='#ff2000'/><stop offset='1' stop-color='#0030ff'/></linearGradient></defs>"
                           "<rect width='100' height='100' fill='url(#g)'/><circle cx='50' cy='50' r='37' fill='#20c040'/></svg>";
    auto file = std::make_shared<GraphicFile>();
    ASSERT_EQ(file->loadData(svg), S_OK);
    auto graphic = std::make_shared<VectorGraphic>();
    graphic->setGraphicFile(file);
    graphic->setFitMode(FitModeStretch);
    const auto pageOf = [&](IRenderIcmCallback* callback) {
        // 2.2 by 2 inches at 1000 dpi are 2200 × 2000 = 4,400,000 pixels, a little more than the 4
        // × 1024 × 1024 = 4,194,304 that one layer may hold.
        Page page(2.2, 2.0, 1000.0);
        auto composite = pageComposite(page);
        composite->Add(Variant(), QString(), page.frame, {}, graphic);
        QPainter painter(&page.image);
        painter.setRenderHint(QPainter::Antialiasing);
        DrawImage(*composite, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0, callback);
        painter.end();
        return page.image;
    };
    const QImage expected = pageOf(nullptr).rgbSwapped();
    auto transform = std::make_shared<CountingSwap>();
    FixedCallback callback(transform);
    const QImage converted = pageOf(&callback);
    const qint64 all = qint64(expected.width()) * expected.height();
    // Guards the test itself: on a smaller page one layer would be enough and the checks below
    // would say nothing about bands.
    ASSERT_GT(all, qint64(4) << 20) << "more than one band";
    // A total equal to the page's pixels rules out bands that overlap or convert rows twice; the
    // comparison of the whole images then shows that no row is missing or shifted.
    EXPECT_EQ(transform->converted, all);
    EXPECT_LE(transform->largest, qint64(4) << 20);
    EXPECT_EQ(converted, expected);
}

// Recorded into a picture, converted objects are whole: a picture has no size while it records,
// so nothing may be cut to it.
TEST(Render, ConvertedObjectsRecordWholeIntoPictures)
{
    clearConvertedPictures();
    Page page(2.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    for (int i = 0; i < 2; ++i) {
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(makeBitmap(400, 200, kRed));
        graphic->setFitMode(FitModeStretch);
        // The two pictures cover x 10 to 89 and 110 to 189, each 80 by 40 pixels, with a white gap
        // around x = 100.
        composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5 + i, 0.5, 0.8, 0.4, 0), {}, graphic);
    }
    auto transform = std::make_shared<CountingSwap>();
    FixedCallback callback(transform);
    QPicture recording;
    {
        // The block ends the painter, and with it the recording, before the picture is replayed
        // onto the page.
        QPainter painter(&recording);
        DrawImage(*composite, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0, &callback);
    }
    {
        QPainter painter(&page.image);
        painter.drawPicture(0, 0, recording);
    }
    // Conversion takes place while recording, at the drawn size: 2 × 80 × 40 = 6400 pixels instead
    // of the 160,000 in the two bitmaps.
    EXPECT_EQ(transform->converted, 2 * 80 * 40);
    EXPECT_TRUE(pixelIs(page.image, 50, 50, kBlue, 0));
    EXPECT_TRUE(pixelIs(page.image, 150, 50, kBlue, 0));
    EXPECT_TRUE(pixelIs(page.image, 100, 50, kWhite, 0));
}

// Mirrored output mirrors converted pictures as it mirrors the others: the layer is made under the
// painter's mirroring.
TEST(Render, ConvertedPicturesAreMirroredWithThePage)
{
    clearConvertedPictures();
    Page plain(1.0, 1.0, 100.0);
    auto composite = pageComposite(plain);
    auto graphic = splitPicture();
    graphic->setFitMode(FitModeStretch);
    // The picture covers x 10 to 49 and is mirrored to 50 to 89. Its blue right half then lies at
    // 50 to 69 and its red left half at 70 to 89; the conversion swaps the two colours but not
    // their places.
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.3, 0.5, 0.4, 0.2, 0), {}, graphic);
    draw(*composite, plain, DrawMirror);
    Page converted(1.0, 1.0, 100.0);
    auto transform = std::make_shared<CountingSwap>();
    FixedCallback callback(transform);
    draw(*composite, converted, DrawMirror, &callback);
    EXPECT_TRUE(pixelIs(plain.image, 65, 50, kBlue, 0)) << "the right half lands on the left";
    EXPECT_TRUE(pixelIs(converted.image, 65, 50, kRed, 0));
    EXPECT_TRUE(pixelIs(converted.image, 85, 50, kBlue, 0));
    // Compares the whole mirrored picture, so a layer mirrored twice, not at all or a pixel off
    // would show, not just a wrong colour at a probe.
    EXPECT_EQ(converted.image.copy(50, 40, 40, 20), plain.image.copy(50, 40, 40, 20).rgbSwapped());
    EXPECT_EQ(transform->converted, 40 * 20);
}

// A converted picture keeps its transparency, and a turned one its corners: what lies below shows
// through both.
TEST(Render, ConvertedPicturesKeepWhatShowsThroughThem)
{
    clearConvertedPictures();
    // Larger than drawn, so that the drawn size is what is converted.
    QImage half(400, 200, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared before the left half is painted. The
    // right half then stays fully transparent.
    half.fill(Qt::transparent);
    QPainter(&half).fillRect(0, 0, 200, 200, kRed);
    auto see = Bitmap::create();
    ASSERT_EQ(see->setPixels(half), S_OK);
    auto seeThrough = std::make_shared<RasterGraphic>();
    seeThrough->setBitmap(see);
    seeThrough->setFitMode(FitModeStretch);
    auto turned = std::make_shared<RasterGraphic>();
    turned->setBitmap(makeBitmap(400, 200, kRed));
    turned->setFitMode(FitModeStretch);

    Page page(2.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.5, 0.8, 0.4, 0), {}, seeThrough);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1.5, 0.5, 0.8, 0.4, 0.125), {}, turned);
    auto transform = std::make_shared<CountingSwap>();
    FixedCallback callback(transform);
    draw(*composite, page, 0, &callback);
    EXPECT_TRUE(pixelIs(page.image, 30, 50, kBlue, 0));
    EXPECT_TRUE(pixelIs(page.image, 70, 50, kWhite, 0)) << "the transparent half";
    EXPECT_TRUE(pixelIs(page.image, 150, 50, kBlue, 0));
    // Turned by an eighth, the 80 by 40 picture has a bounding box of about 85 by 85 pixels. Both
    // probes lie inside that box but some 40 pixels from the picture's long axis, where it reaches
    // just 20, so a layer that filled its box would cover them.
    EXPECT_TRUE(pixelIs(page.image, 112, 32, kWhite, 0)) << "a corner beside the turned picture";
    EXPECT_TRUE(pixelIs(page.image, 188, 68, kWhite, 0));
    // A loose limit of 20,000 pixels: it leaves room for the turned picture's bounding box but not
    // for converting the two bitmaps at their own size, which would be 160,000.
    EXPECT_LT(transform->converted, 2 * 100 * 100);
}

// A raster graphic's bitmap background is part of the graphic: it takes the graphic's transform.
TEST(Render, BitmapBackgroundsAreConvertedWithTheirGraphic)
{
    clearConvertedPictures();
    QImage clear(400, 200, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(0, 0, 200, 200, kGreen);
    auto picture = Bitmap::create();
    ASSERT_EQ(picture->setPixels(clear), S_OK);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(picture);
    // The background shows through the transparent right half of the bitmap. Red becomes blue if
    // the transform reaches it and stays red if not, while the green half looks the same either
    // way.
    graphic->setBackground(makeBitmap(400, 200, kRed));
    graphic->setFitMode(FitModeStretch);
    Page page(1.0, 1.0, 100.0);
    auto composite = pageComposite(page);
    composite->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.5, 0.8, 0.4, 0), {}, graphic);
    auto transform = std::make_shared<CountingSwap>();
    FixedCallback callback(transform);
    draw(*composite, page, 0, &callback);
    EXPECT_TRUE(pixelIs(page.image, 30, 50, kGreen, 0));
    EXPECT_TRUE(pixelIs(page.image, 70, 50, kBlue, 0)) << "the red background, converted";
}

// An object drawn alone into a picture of any pixel size fills exactly that picture: a plain fill
// covers every pixel, the background shows nowhere, and an empty size gives an empty picture.
TEST(Render, DrawnPictureFillsThePictureAtAnySize)
{
    auto fill = solid(kRed);
    // Odd sizes and a single pixel are where rounding a frame to pixels would leave an uncovered
    // row or column. Green behind the red fill makes such a gap visible at the corners; for the 1
    // by 1 picture all the probes fall on the same pixel.
    for (const QSize size : {QSize(301, 97), QSize(1, 1), QSize(640, 154)}) {
        const QImage picture = drawnPicture(*fill, size, Qt::green);
        ASSERT_EQ(picture.size(), size);
        for (const QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                                    QPoint(size.width() - 1, size.height() - 1),
                                    QPoint(size.width() / 2, size.height() / 2)})
            EXPECT_TRUE(pixelIs(picture, corner.x(), corner.y(), kRed, 1)) << size.width() << ' ' << corner.x();
    }
    EXPECT_TRUE(drawnPicture(*fill, QSize(0, 10)).isNull());
}
