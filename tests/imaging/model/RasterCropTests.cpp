// Where a raster graphic's whole picture lands at a resolution: the rectangles for each fit mode
// and crop, and the picture drawn whole into them and clipped to the object looks as the engine
// draws the object.
#include "imaging/model/ClassIds.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

using namespace vekImage;
using vekImage::test::Page;

namespace {

// Four quadrants of four colours: a picture moved, turned or scaled wrongly shows.
BitmapPtr quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(255, 0, 0));
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(0, 0, 255));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(0, 160, 0));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(250, 200, 0));
    painter.end();
    registerEngineClasses();
    auto bitmap = Bitmap::create();
    EXPECT_EQ(bitmap->setPixels(image), S_OK);
    return bitmap;
}

struct Case {
    const char* what;
    QSize bitmap;
    FitMode mode;
    double zoom, offsetX, offsetY;
    bool cropped;
    QRectF whole, visible, shown;
};

TEST(RasterCrop, WholePictureLandsWhereTheObjectShowsIt)
{
    const QRect object(0, 0, 300, 300);
    const Case cases[] = {
        {"exact fit: nothing to crop", {300, 300}, FitModeFit, 1, 0, 0, false, object, object, object},
        {"wide picture, fit", {400, 200}, FitModeFit, 1, 0, 0, true, {0, 75, 300, 150}, {0, 75, 300, 150}, {0, 75, 300, 150}},
        {"wide picture, fill", {400, 200}, FitModeFill, 1, 0, 0, true, {-150, 0, 600, 300}, object, {-150, 0, 600, 300}},
        {"wide picture, stretch", {400, 200}, FitModeStretch, 1, 0, 0, false, object, object, object},
        {"zoomed twice, centred", {400, 200}, FitModeFit, 2, 0, 0, true, {-150, 0, 600, 300}, {0, 75, 300, 150},
         {0, 75, 300, 150}},
        {"zoomed twice, moved right", {400, 200}, FitModeFit, 2, 0.25, 0, true, {-300, 0, 600, 300}, {0, 75, 300, 150},
         {0, 75, 300, 150}},
        {"tall picture zoomed and filled", {200, 400}, FitModeFill, 2, 0, -0.25, true, {-150, -150, 600, 1200}, object,
         {0, -150, 300, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto raster = std::make_shared<RasterGraphic>();
        raster->setBitmap(quadrants(c.bitmap.width(), c.bitmap.height()));
        raster->setFitMode(c.mode);
        raster->setCropScale(c.zoom);
        raster->setCropOffsetX(c.offsetX);
        raster->setCropOffsetY(c.offsetY);
        auto role = com::queryInterface<ICropAtResolution>(ImagePtr(raster));
        ASSERT_TRUE(role);
        std::array<QRectF, 4> rects;
        // The picture as output may have other pixels than the bitmap (a file beside a draft).
        EXPECT_EQ(role->cropRects(object, 300, c.bitmap.width() * 3, c.bitmap.height() * 3, rects), c.cropped);
        EXPECT_EQ(rects[ICropAtResolution::Whole], c.whole);
        EXPECT_EQ(rects[ICropAtResolution::Visible], c.visible);
        EXPECT_EQ(rects[ICropAtResolution::OwnMask], c.whole);
        EXPECT_EQ(rects[ICropAtResolution::Shown], c.shown);

        // The engine's drawing of the object, against the whole picture drawn into its
        // rectangle and clipped to the object.
        Page page(1.0, 1.0, 300);
        QPainter engine(&page.image);
        DrawImage(*raster, engine, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0);
        engine.end();
        QImage placed(page.image.size(), QImage::Format_RGB32);
        placed.fill(Qt::white);
        QPainter painter(&placed);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipRect(rects[ICropAtResolution::Visible]);
        painter.drawImage(rects[ICropAtResolution::Whole], raster->bitmap()->image());
        painter.end();
        int off = 0;
        for (int y = 0; y < placed.height(); y += 3)
            for (int x = 0; x < placed.width(); x += 3) {
                const QRgb a = placed.pixel(x, y), b = page.image.pixel(x, y);
                off += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
            }
        // Only the resampled edges between quadrants may differ.
        EXPECT_LE(off, 100 * 100 / 50) << "pixels placed differently";
    }

    // No picture: nothing to place.
    RasterGraphic empty;
    std::array<QRectF, 4> rects;
    EXPECT_FALSE(empty.cropRects(object, 300, 100, 100, rects));
    EXPECT_EQ(rects[ICropAtResolution::Whole], QRectF(object));
}

} // namespace
