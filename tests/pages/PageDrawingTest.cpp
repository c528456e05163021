// Pages on devices and previews: where the page lands for every alignment code, cut pieces
// against the whole page, the preview's margin, border and folded corner, and the small picture
// of print-job files.
#include "TestPages.h"

#include "designs/CutMarks.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"
#include "pages/PageDrawing.h"
#include "platform/ui/UserPrompt.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace vekImage;

namespace {

constexpr QRgb kBlack = 0xff000000;

// The bounding box of the pixels that are not `background`.
QRect inkBox(const QImage& image, QRgb background)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The pixel rectangle the page's frame maps to on a device showing the sheet, worked out apart
// from the drawing: the sheet covers the device rectangle, the page sits where the code puts it.
QRect expectedPageRect(const QRect& device, const TVekSize& sheet, double w, double h, int align)
{
    const TVekPoint centre = AlignedPageCentre(sheet, w, h, align);
    TVekMapping mapping(TVekRect::FromQRect(device));
    mapping.ToPixels(TVekFrame(VekUnitInch, sheet.width / 2, sheet.height / 2, sheet.width, sheet.height),
                     TVekRect::FromQRect(device));
    return mapping.MapFrame(TVekFrame(VekUnitInch, centre.x, centre.y, w, h)).ToRect().ToQRect();
}

TEST(PageDrawing, EveryAlignmentCodePutsThePageOnItsMappedFramesPixels)
{
    // A page whose edges fall between pixels, on a device rectangle that does not start at 0.
    testpages::TestPage page(nullptr, QStringLiteral("a"), 1.37, 2.13, QColor(20, 120, 220));
    const TVekSize sheet(VekUnitInch, 3.0, 4.0);
    const QRect device(10, 20, 300, 400); // 100 dpi
    for (int align = 0; align <= 10; ++align) {
        const QRect want = expectedPageRect(device, sheet, 1.37, 2.13, align);
        for (const PageMirror mirror : {PageMirror::No, PageMirror::Yes}) {
            SCOPED_TRACE(testing::Message() << "align " << align << " mirrored " << (mirror == PageMirror::Yes));
            QImage image(330, 440, QImage::Format_RGB32);
            image.fill(kBlack);
            QPainter painter(&image);
            DrawPageOnDevice(painter, device, page, sheet, mirror, align);
            painter.end();
            QRect expected = want;
            if (mirror == PageMirror::Yes) // about the device rectangle's centre line
                expected.moveLeft(device.left() + device.right() - want.right());
            EXPECT_EQ(inkBox(image, kBlack), expected);
            EXPECT_EQ(expected.width(), 137);
            EXPECT_EQ(expected.height(), 213);
        }
    }
    // The codes against the sheet's own edges.
    EXPECT_EQ(expectedPageRect(device, sheet, 1.37, 2.13, 2).topLeft(), device.topLeft());
    EXPECT_EQ(expectedPageRect(device, sheet, 1.37, 2.13, 5).bottomRight(), device.bottomRight());
    EXPECT_EQ(expectedPageRect(device, sheet, 1.37, 2.13, 3).bottomLeft(), device.bottomLeft());
    EXPECT_EQ(expectedPageRect(device, sheet, 1.37, 2.13, 4).topRight(), device.topRight());
}

TEST(PageDrawing, APageLargerThanTheSheetOverhangsItUnscaled)
{
    testpages::TestPage page(nullptr, QStringLiteral("a"), 3.0, 3.0, QColor(20, 120, 220));
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(kBlack);
    QPainter painter(&image);
    DrawPageOnDevice(painter, QRect(50, 50, 100, 100), page, TVekSize(VekUnitInch, 1, 1), PageMirror::No, 5);
    painter.end();
    // Bottom right on the sheet's corner, 300 pixels to the top left: the image is covered.
    EXPECT_EQ(inkBox(image, kBlack), QRect(0, 0, 150, 150));
}

// A page cut by marks at 1.5 inches across and 2.5 inches down.
class CutPage : public testpages::TestPage {
public:
    using TestPage::TestPage;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override
    {
        marks.setUnits(VekUnitInch);
        marks.setAlongX(alongX);
        marks.setMarks({CutMark{alongX ? 1.5 : 2.5, true, false}});
        return marks;
    }
    bool alongX = true;
};

TEST(PageDrawing, EachCutPieceIsTheSameRegionOfTheWholePagePixelForPixel)
{
    CutPage page(nullptr, QStringLiteral("pieces"), 4.0, 6.0);
    constexpr int dpi = 100; // every cut falls on a whole pixel
    QImage whole(400, 600, QImage::Format_RGB32);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        DrawPageOnDevice(painter, whole.rect(), page, TVekSize(VekUnitInch, 4, 6), PageMirror::No, 1);
    }
    int pieces = 0;
    for (const bool alongX : {true, false}) {
        page.alongX = alongX;
        CCutMarks marks;
        std::vector<CutRecord> records;
        BuildCutRecords(page.GetCutMarks(marks), records, VekUnitInch, 4.0f, 6.0f);
        ASSERT_EQ(records.size(), 2u);
        for (const CutRecord& record : records) {
            const TVekFrame cut = CutRecordFrame(record);
            const QRect region = TVekFrame(VekUnitDevice, cut.x * dpi, cut.y * dpi, cut.width * dpi,
                                           cut.height * dpi).ToRect().ToQRect();
            // On a sheet of the piece's size, and on a larger sheet where the code places it.
            for (const int align : {1, 2, 5}) {
                const double margin = align == 1 ? 0.0 : 0.5;
                const TVekSize sheet(VekUnitInch, cut.width + margin, cut.height + margin);
                QImage piece(int(std::lround(sheet.width * dpi)), int(std::lround(sheet.height * dpi)),
                             QImage::Format_RGB32);
                piece.fill(Qt::white);
                QPainter painter(&piece);
                DrawPageInFrame(painter, piece.rect(), page, sheet, cut, PageMirror::No, align);
                painter.end();
                const QPoint at = align == 5 ? QPoint(piece.width() - region.width(), piece.height() - region.height())
                                             : QPoint(0, 0);
                SCOPED_TRACE(testing::Message() << "piece at " << cut.x << "," << cut.y << " align " << align);
                EXPECT_EQ(piece.copy(QRect(at, region.size())), whole.copy(region));
                ++pieces;
            }
        }
    }
    EXPECT_EQ(pieces, 12);
}

TEST(PageDrawing, ARotatedCutFrameOrSheetIsRefused)
{
    testpages::TestPage page(nullptr, QStringLiteral("r"), 2, 2);
    QImage image(100, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    EXPECT_THROW(DrawPageInFrame(painter, image.rect(), page, TVekSize(VekUnitInch, 1, 1),
                                 TVekFrame(VekUnitInch, 0.5, 0.5, 1, 1, 0.25), PageMirror::No, 1),
                 IllegalMappingParameter);
    EXPECT_THROW(DrawPageInFrame(painter, image.rect(), page, TVekSize(VekUnitInch, 1, 1, 0.25),
                                 TVekFrame(VekUnitInch, 0.5, 0.5, 1, 1), PageMirror::No, 1),
                 IllegalMappingParameter);
}

TEST(PagePreview, CornerAndMarginFollowTheirThresholds)
{
    // b = 8: corners need more than 20 pixels each way and stop at 14; margins stop at 4.
    struct Case {
        int w, h, corner, margin;
    } cases[] = {
        {20, 300, 0, 0}, {300, 20, 0, 0}, {21, 21, 2, 0},   {25, 40, 2, 1},
        {100, 80, 8, 3}, {100, 100, 10, 4}, {139, 200, 13, 4}, {1000, 1000, 14, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ((std::pair{PreviewCornerAndMargin(c.w, c.h, 8).corner, PreviewCornerAndMargin(c.w, c.h, 8).margin}),
                  (std::pair{c.corner, c.margin}))
            << c.w << " x " << c.h;
    // A narrow preview keeps a margin of up to 2 dialog units but gets no corner.
    EXPECT_EQ(PreviewCornerAndMargin(20, 1000, 8).margin, 0);
    EXPECT_EQ(PreviewCornerAndMargin(12, 1000, 40).corner, 0);
    EXPECT_EQ(PreviewCornerAndMargin(100, 1000, 40).margin, 4);
}

constexpr QRgb kBackground = 0xff203040;

struct Preview {
    QImage image;
    QRect sheet;
    QRect paper; // the page with its margin: white, bordered
    PreviewInsets insets;
};

Preview preview(CPage& page, const TVekSize& sheet, FoldedCorner corner, int step = 0, QRgb background = kBackground)
{
    Preview p;
    p.image = QImage(260, 340, QImage::Format_RGB32);
    p.image.fill(background);
    const QRect target(30, 20, 200, 300);
    p.insets = PreviewCornerAndMargin(target.width(), target.height(), PreviewBaseUnit());
    QPainter painter(&p.image);
    p.sheet = QRect(1, 2, 3, 4);
    RenderPagePreview(painter, target, page, sheet, 0, corner, step, &p.sheet);
    painter.end();
    p.paper = inkBox(p.image, background);
    return p;
}

TEST(PagePreview, ThePaperHasItsMarginAGreyBorderOnItsLastRowAndColumnAndTheFoldedCorner)
{
    testpages::TestPage page(nullptr, QStringLiteral("p"), 4.0, 6.0, QColor(240, 240, 200));
    const Preview p = preview(page, TVekSize(VekUnitInch, 1, 1), FoldedCorner::Yes);
    const int m = p.insets.margin, c = p.insets.corner;
    ASSERT_GT(c, 2);
    ASSERT_GT(m, 0);
    // The sheet is the page, fitted in the target less the margin: 200 x 300 less m on each side.
    const QRect r = QRect(30, 20, 200, 300).adjusted(m, m, -m, -m);
    EXPECT_EQ(p.sheet.width(), r.width());
    EXPECT_EQ(p.sheet.height(), r.width() * 3 / 2);
    EXPECT_LE((p.sheet.center() - r.center()).manhattanLength(), 1);
    EXPECT_EQ(p.paper, p.sheet.adjusted(-m, -m, m, m));

    const QRect q = p.paper;
    const QRgb grey = qRgb(128, 128, 128);
    for (int x = q.left(); x < q.right() - c; ++x) {
        EXPECT_EQ(p.image.pixel(x, q.top()), grey) << x;
        EXPECT_EQ(p.image.pixel(x, q.bottom()), grey) << x;
    }
    for (int y = q.top() + c + 1; y <= q.bottom(); ++y) {
        EXPECT_EQ(p.image.pixel(q.left(), y), grey) << y;
        EXPECT_EQ(p.image.pixel(q.right(), y), grey) << y;
    }
    // Inside the border, the margin is white.
    EXPECT_EQ(p.image.pixel(q.left() + 1, q.center().y()), qRgb(255, 255, 255));
    EXPECT_EQ(p.image.pixel(q.center().x(), q.bottom() - 1), qRgb(255, 255, 255));

    // The corner: the background above the fold, the fold's light grey below it, grey edges.
    const int x0 = q.right() - c, y1 = q.top() + c;
    EXPECT_EQ(p.image.pixel(q.right(), q.top()), kBackground);
    EXPECT_EQ(p.image.pixel(q.right(), q.top() + c / 2 - 1), kBackground);
    EXPECT_EQ(p.image.pixel(x0 + c / 2 + 1, q.top() + 1), kBackground);
    EXPECT_EQ(p.image.pixel(x0 + 2, y1 - 1), qRgb(250, 250, 250));
    EXPECT_EQ(p.image.pixel(x0, q.top() + c / 2), grey);
    EXPECT_EQ(p.image.pixel(x0 + c / 2, y1), grey);
    EXPECT_EQ(p.image.pixel(q.right(), y1), grey);

    // Without the corner the square is paper and border.
    const Preview flat = preview(page, TVekSize(VekUnitInch, 1, 1), FoldedCorner::No);
    EXPECT_EQ(flat.image.pixel(q.right(), q.top()), grey);
    EXPECT_EQ(flat.image.pixel(q.right() - 1, q.top() + 1), qRgb(255, 255, 255));
}

TEST(PagePreview, RelativeSheetsFillTheirShareOfTheTarget)
{
    testpages::TestPage page(nullptr, QStringLiteral("p"), 1.0, 1.0, QColor(20, 120, 220));
    const Preview half = preview(page, TVekSize(VekUnitRelative, 1.0, 0.5), FoldedCorner::No);
    const int m = half.insets.margin;
    const QRect r = QRect(30, 20, 200, 300).adjusted(m, m, -m, -m);
    EXPECT_EQ(half.sheet.width(), r.width());
    EXPECT_EQ(half.sheet.height(), r.height() / 2);
    EXPECT_LE((half.sheet.center() - r.center()).manhattanLength(), 1);
    // The page keeps its proportions inside such a sheet: square, as high as the half sheet (the
    // paper around it adds the margin on each side).
    const QRect paper = inkBox(half.image.copy(half.sheet), kBackground);
    EXPECT_LE(std::abs(paper.width() - 2 * m - half.sheet.height()), 1);
    EXPECT_EQ(paper.height(), half.sheet.height());
    const Preview fills = preview(page, TVekSize(VekUnitRelative, 0.5, 0.5), FoldedCorner::No);
    EXPECT_EQ(fills.sheet, r);
}

TEST(PagePreview, AStepDrawsOverWhatIsThereAndAPageWithoutSizeDrawsNothing)
{
    testpages::TestPage page(nullptr, QStringLiteral("p"), 4.0, 6.0);
    page.noImage = true; // the step adds nothing: what was there stays
    const Preview stepped = preview(page, TVekSize(VekUnitInch, 1, 1), FoldedCorner::No, 3);
    const QRect q = stepped.paper;
    EXPECT_EQ(stepped.image.pixel(q.center()), kBackground);
    EXPECT_EQ(stepped.image.pixel(q.left(), q.center().y()), qRgb(128, 128, 128));

    testpages::TestPage empty(nullptr, QStringLiteral("e"), 0.0, 6.0);
    const Preview none = preview(empty, TVekSize(VekUnitInch, 1, 1), FoldedCorner::Yes);
    EXPECT_TRUE(none.paper.isNull());
    EXPECT_TRUE(none.sheet.isNull()) << "the out rectangle is written empty";
}

TEST(ScriptPageImage, TheBoxHoldsAboutHalfAMegabyteAndNeverDividesByZero)
{
    struct Case {
        double w, h;
        QSize box;
    } cases[] = {
        {10, 8, {467, 373}},     {4, 6, {341, 512}},  {0.1, 0.1, {72, 72}},      {0, 0, {1, 1}},
        {0, 5, {1, 3620}},       {100, 0.01, {4096, 4}}, {1e9, 1e-9, {4096, 1}}, {NAN, 2, {1, 1448}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptPageImageBox(c.w, c.h), c.box) << c.w << " x " << c.h;
}

TEST(ScriptPageImage, TheImageIsFittedWithItsAspectOnWhite)
{
    const ImagePtr wide = testpages::pageComposite(4.0, 2.0, QColor(30, 90, 160), QStringLiteral("w"));
    const auto bitmap = RenderScriptPageImage(*wide, QSize(200, 200));
    ASSERT_TRUE(bitmap);
    const QImage pixels = bitmap->image();
    EXPECT_EQ(pixels.size(), QSize(200, 100));
    const QColor corner = pixels.pixelColor(2, 2);
    EXPECT_NEAR(corner.red(), 30, 3);
    EXPECT_NEAR(corner.blue(), 160, 3);

    EXPECT_EQ(RenderScriptPageImage(*wide, QSize(0, 200)), nullptr);
    EXPECT_EQ(RenderScriptPageImage(*wide, QSize(200, -1)), nullptr);

    // No size to fit: the whole box, white.
    const ImagePtr flat = testpages::pageComposite(4.0, 2.0, QColor(30, 90, 160), QStringLiteral("f"));
    flat->setSize(TVekSize(VekUnitInch, 0, 2));
    const auto blank = RenderScriptPageImage(*flat, QSize(50, 40));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->image().size(), QSize(50, 40));
    EXPECT_EQ(blank->image().pixelColor(25, 20), QColor(Qt::white));
}

// Pages drawn one after another in one canvas: each drawing is the page's own, whether the
// canvas is new, of another size, free again, or still held by the bitmap of the page before,
// which then keeps its pixels; a free canvas of the size is drawn in where it is.
TEST(ScriptPageImage, PagesDrawnInOneCanvasKeepTheirOwnPixels)
{
    const ImagePtr blue = testpages::pageComposite(4.0, 2.0, QColor(30, 90, 160), QStringLiteral("b"));
    const ImagePtr green = testpages::pageComposite(4.0, 2.0, QColor(20, 150, 40), QStringLiteral("g"));
    const ImagePtr tall = testpages::pageComposite(2.0, 4.0, QColor(200, 40, 40), QStringLiteral("t"));
    struct Step {
        const char* name;
        ImagePtr page;
        bool keepBefore; // the bitmap of the step before is still held
        bool sameMemory; // drawn in the canvas's pixels as they were
    };
    const Step steps[] = {
        {"new canvas", blue, false, false},
        {"free again", green, false, true},
        {"still held", blue, true, false},
        {"another size", tall, false, false},
        {"free again after the size", tall, false, true},
    };
    QImage canvas;
    std::shared_ptr<Bitmap> before;
    QImage beforeDrawn;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.keepBefore) {
            before.reset();
            beforeDrawn = QImage();
        }
        const uchar* memory = canvas.isNull() ? nullptr : canvas.constBits();
        const auto bitmap = RenderScriptPageImage(*step.page, QSize(200, 200), canvas);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->image(), RenderScriptPageImage(*step.page, QSize(200, 200))->image());
        EXPECT_EQ(canvas.constBits() == memory, step.sameMemory);
        if (before) {
            EXPECT_EQ(before->image(), beforeDrawn) << "the page before lost its pixels";
        }
        before = bitmap;
        beforeDrawn = bitmap->image().copy();
    }
}

// Paints its left half red, then fails.
class FailingImage final : public ImageBase {
public:
    QUuid classId() const override { return QUuid(); }
    ImagePtr clone() const override { return std::make_shared<FailingImage>(); }
    void draw(const DrawContext& context, const TVekFrame& frame) override
    {
        const QRect box = pixelRectOf(context.mapping, frame);
        context.painter->fillRect(QRect(box.left(), box.top(), box.width() / 2, box.height()), Qt::red);
        throw EngineError(E_FAIL, QUuid(), QStringLiteral("the picture is gone"));
    }
};

TEST(ScriptPageImage, AFailureWhileDrawingIsShownAndTheBitmapKeepsWhatWasDrawn)
{
    ui::ScriptedPrompt prompt;
    FailingImage image;
    image.setSize(TVekSize(VekUnitInch, 2, 1));
    const auto bitmap = RenderScriptPageImage(image, QSize(100, 100));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->image().size(), QSize(100, 50));
    EXPECT_EQ(bitmap->image().pixelColor(10, 25), QColor(Qt::red));
    EXPECT_EQ(bitmap->image().pixelColor(90, 25), QColor(Qt::white));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.contains(QStringLiteral("Unspecified error"))) // the COM error box
        << prompt.messages()[0].text.toStdString();
}

} // namespace
