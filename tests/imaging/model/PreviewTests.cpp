// Previews of the picture dialogs (a bitmap from a source space and a source rectangle, any
// engine object in sRGB), painting straight onto a bitmap, and the clip of parse items.
#include "ImageTestHelpers.h"

#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/Preview.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"

#include <gtest/gtest.h>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

// Both overloads flip red, green and blue alike, so pure red (255, 0, 0) comes out as cyan (0,
// 255, 255), a colour the test bitmap doesn't contain and so proof that the transform ran.
class Inverting final : public IColourTransform {
public:
    void apply(QImage& image) const override { image.invertPixels(); }
    QColor apply(const QColor& c) const override { return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()); }
};

class KindRecorder final : public IPreviewColour {
public:
    // Logs each kind it is asked for, then hands out a transform for the group kind alone. The
    // null returned for other kinds means the colours are expected to arrive unchanged.
    std::shared_ptr<const IColourTransform> fromSource(QPainter&, std::int32_t kind) override
    {
        kinds.push_back(kind);
        return kind == PreviewSourceGroupImages ? std::make_shared<Inverting>() : nullptr;
    }
    std::vector<std::int32_t> kinds;
};

QImage canvas()
{
    // The size is five times that of the 8 by 4 test bitmaps, so a whole bitmap fills the canvas
    // with its colour boundary at x 20. White is in none of the pictures, so a pixel still white
    // was not painted.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

TEST(Preview, BitmapsDrawFromTheirSourceRectangleAndSpace)
{
    const auto bitmap = makeBitmap(8, 4, Qt::red, Qt::blue);
    struct Case {
        std::int32_t kind;
        QRectF source;
        HRESULT result;
        // An invalid colour selects the two-halves check below, red at x 5 and blue at x 35. Rows
        // that must leave the canvas untouched name white instead.
        QColor expected; // invalid: nothing drawn
    };
    const Case cases[] = {
        {PreviewSourceSRGB, QRectF(0, 0, 8, 4), S_OK, QColor()},
        {PreviewSourceSRGB, QRectF(4, 0, 4, 4), S_OK, Qt::blue},
        {PreviewSourceIndividualImages, QRectF(0, 0, 4, 4), S_OK, Qt::red},
        {PreviewSourceGroupImages, QRectF(0, 0, 4, 4), S_OK, Qt::cyan},   // red through the inverting space
        {3, QRectF(0, 0, 8, 4), E_INVALIDARG, Qt::white},
        {-1, QRectF(0, 0, 8, 4), E_INVALIDARG, Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QImage image = canvas();
        QPainter painter(&image);
        KindRecorder colour;
        EXPECT_EQ(DrawWithSourceKind(c.kind, *bitmap, painter, QRectF(0, 0, 40, 20), c.source, &colour), c.result);
        painter.end();
        if (c.expected.isValid()) {
            // Sampling near both ends shows that a cropped half was stretched over the whole
            // target: source x 4 to 8 is all blue, so x 5 and x 35 must both be blue.
            EXPECT_TRUE(pixelIs(image, 5, 10, c.expected));
            EXPECT_TRUE(pixelIs(image, 35, 10, c.expected));
        } else {
            EXPECT_TRUE(pixelIs(image, 5, 10, Qt::red));
            EXPECT_TRUE(pixelIs(image, 35, 10, Qt::blue));
        }
        // Comparing the whole list also proves the space was asked for exactly once. For rejected
        // kinds the test leaves open whether it was asked for at all.
        if (c.result == S_OK) {
            EXPECT_EQ(colour.kinds, std::vector<std::int32_t>{c.kind});
        }
    }
}

TEST(Preview, GraphicFilesAndBitmapsDrawInSRGB)
{
    // Drawn at twice its size, the edge between the rectangles moves from x 10 to x 20, well clear
    // of both sampled pixels.
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' viewBox='0 0 20 10'>"
                           "<rect x='0' y='0' width='10' height='10' fill='#ff0000'/>"
                           "<rect x='10' y='0' width='10' height='10' fill='#0000ff'/></svg>";
    registerEngineClasses();
    auto file = std::make_shared<GraphicFile>();
    ASSERT_EQ(file->loadData(svg), S_OK);
    QImage image = canvas();
    QPainter painter(&image);
    EXPECT_EQ(DrawSRGB(*file, painter, QRectF(0, 0, 40, 20)), S_OK);
    painter.end();
    EXPECT_TRUE(pixelIs(image, 5, 10, Qt::red, 10));
    EXPECT_TRUE(pixelIs(image, 35, 10, Qt::blue, 10));

    QImage second = canvas();
    QPainter painter2(&second);
    EXPECT_EQ(DrawSRGB(*makeBitmap(8, 4, Qt::green, Qt::yellow), painter2, QRectF(0, 0, 40, 20)), S_OK);
    painter2.end();
    EXPECT_TRUE(pixelIs(second, 5, 10, Qt::green));
    EXPECT_TRUE(pixelIs(second, 35, 10, Qt::yellow));
}

TEST(Preview, APainterStraightOnABitmapIsHeardByWhatShowsIt)
{
    registerEngineClasses();
    auto bitmap = Bitmap::create();
    ASSERT_EQ(bitmap->create(10, 10, 24), S_OK);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    auto hole = std::make_shared<ImageHole>();
    hole->setImage(graphic);
    auto top = Composite::create();
    top->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.5, 0.5, 1, 1, 0), {}, hole);
    // Attached only after the tree is built, so the setup calls are not counted. A change has to
    // travel from the bitmap through graphic and hole to reach this composite.
    ChangeCounter counter(*top);
    const qint64 before = bitmap->pixels().cacheKey();
    {
        // The inner scope matters: destroying the surface ends the painting and sends the one
        // notification checked after it.
        BitmapPainter surface(bitmap);
        ASSERT_TRUE(surface.painter());
        surface.painter()->fillRect(0, 0, 5, 10, Qt::black);
        EXPECT_EQ(counter.changes, 0) << "told when the painter ends";
    }
    EXPECT_EQ(counter.take(), 1);
    EXPECT_EQ(bitmap->pixel(2, 5), qRgb(0, 0, 0));
    // The fill covers x 0 to 4, so x 7 still shows the white of the new bitmap.
    EXPECT_EQ(bitmap->pixel(7, 5), qRgb(255, 255, 255));
    EXPECT_EQ(bitmap->width(), 10);
    EXPECT_NE(bitmap->pixels().cacheKey(), before);
    // A bitmap never given a size has nothing to paint on, so callers must test painter() for null
    // before using it.
    BitmapPainter empty(Bitmap::create());
    EXPECT_EQ(empty.painter(), nullptr);
}

TEST(Preview, ParseItemsCarryTheirClip)
{
    registerEngineClasses();
    auto top = Composite::create();
    top->setSize(TVekSize(VekUnitInch, 2, 1, 0));
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(makeBitmap(8, 4, Qt::red));
    auto hole = std::make_shared<ImageHole>();
    // The picture is twice as wide as high, so covering a 1 by 1 inch hole makes it about 2 inches
    // wide, with the excess overhanging at the sides.
    hole->setFitMode(FitModeFill);
    hole->setImage(graphic);
    top->Add(Variant(), QString(), TVekFrame(VekUnitInch, 0.5, 0.5, 1, 1, 0), {}, hole);
    // A hole in a hole: its picture is cut twice.
    auto inner = std::make_shared<ImageHole>();
    // The same graphic object is shown in two places and gets a separate layout item, with its own
    // clip, for each.
    inner->setImage(graphic);
    auto outer = std::make_shared<ImageHole>();
    outer->setImage(inner);
    top->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1.5, 0.5, 1, 1, 0), {}, outer);

    Page page(2.0, 1.0, 100.0);
    ImageLayout layout;
    layout.layoutImage(top, page.frame, page.mapping);
    // Parents come before their children: 0 is the composite, 1 and 2 the first hole and its
    // picture, 3 to 5 the outer hole, inner hole and picture. The assertion stops the test before
    // an index could be out of range.
    ASSERT_EQ(layout.count(), 6);
    EXPECT_EQ(layout.item(0)->clip().kind, 0);
    EXPECT_EQ(layout.item(1)->object(), hole);
    EXPECT_EQ(layout.item(1)->clip().kind, 0) << "a hole is not cut; what it shows is";
    const auto picture = layout.item(2);
    EXPECT_EQ(picture->object(), graphic);
    EXPECT_EQ(picture->parent(), layout.item(1));
    EXPECT_EQ(picture->clip().kind, 1);
    // With kind 1 the clip is a single rectangle held in frame, here that of the hole showing the
    // picture.
    EXPECT_EQ(picture->clip().frame, layout.item(1)->frame());
    EXPECT_GT(picture->frame().width, picture->clip().frame.width) << "the fill overhang is cut";
    const auto deepest = layout.item(5);
    EXPECT_EQ(deepest->object(), graphic);
    // Kind 2 keeps its rectangles in the frames list, one for each of the two enclosing holes.
    ASSERT_EQ(deepest->clip().kind, 2);
    EXPECT_EQ(deepest->clip().frames.size(), 2u);
}
