/*
 * Checks page placement and progress without a printer: the computed centre for each align value,
 * then the pixels painted into an image, then the percentage a print target reports.
 */
#include "PrintTestSupport.h"

#include "pages/PageDrawing.h"

#include <gtest/gtest.h>

namespace {

TEST(PageDrawing, AlignPlacesThePageOnThePaper)
{
    const vekImage::TVekSize paper(vekImage::VekUnitInch, 5, 7);
    struct Case {
        int align;
        QPointF topLeft;
    } cases[] = {
        {1, {0.5, 0.5}}, {2, {0, 0}}, {3, {0, 1}}, {4, {1, 0}}, {5, {1, 1}},
        {6, {0, 0.5}}, {7, {1, 0.5}}, {8, {0.5, 0}}, {9, {0.5, 1}}, {0, {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        // The page leaves one inch spare each way, so align 5 gives centre (3, 4), less half the
        // page (2, 3): corner (1, 1).
        const vekImage::TVekPoint centre = AlignedPageCentre(paper, 4, 6, c.align);
        EXPECT_EQ(QPointF(centre.x - 2, centre.y - 3), c.topLeft) << c.align;
    }
}

TEST(PageDrawing, ThePageLandsWhereAlignPutsItAtTheDevicesResolution)
{
    testpages::TestPage page(nullptr, QStringLiteral("p"), 1, 1, QColor(0, 0, 255));
    QImage image(200, 300, QImage::Format_RGB32); // 2 × 3 inches at 100 dpi
    // A new QImage's pixels are uninitialised; black makes unpainted paper distinguishable from
    // the blue page.
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        DrawPageOnDevice(painter, image.rect(), page, SheetInches(image.size(), 100), PageMirror::No, 5); // bottom/right
    }
    // One inch is 100 pixels, so the page starts at (100, 200); this pixel lies just outside its
    // corner.
    EXPECT_EQ(image.pixelColor(99, 199), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(101, 201), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(199, 299), QColor(0, 0, 255));
}

TEST(PageDrawing, TheProgressBarShowsTheShareOfPagesDone)
{
    struct Target : CPrintTo {
        Target() : CPrintTo(nullptr) {}
        bool RenderPage(IPrintProgress*, CPage&, int, int) override { return true; }
    } target;
    printtest::Progress progress;
    target.SetProgress(&progress);
    target.ResetPageCount(7);
    testpages::TestPage page(nullptr, QStringLiteral("p"));
    for (int i = 0; i < 3; ++i)
        target.PrintPage(page, 1, i);
    // Three of seven pages is 42.86 percent, rounded down.
    EXPECT_EQ(progress.positions.back(), 42);
}

} // namespace
