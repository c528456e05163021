// The selection outline: handles on the right and bottom edges sit on the last pixel inside,
// zones split remainders as the handles do, adding then removing a rectangle restores the
// segments exactly, and drawing twice restores every pixel.
#include "designer/DragFrame.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using designer::CDragFrame;
using vekImage::TVekRect;

namespace {

using DragLines = std::vector<CDragFrame::LINE>;

} // namespace

TEST(DragFrame, HandlesAndAnchorsOfOneRectangle)
{
    CDragFrame frame;
    frame.AddRect(TVekRect(10, 20, 41, 61));   // L 10, T 20, R 41, B 61: mx 25, my 40
    struct Case {
        int k;
        TVekRect handle;
        QPoint anchor;
    };
    const Case cases[] = {
        {1, TVekRect(7, 17, 14, 24), QPoint(10, 20)},  {2, TVekRect(22, 17, 29, 24), QPoint(25, 20)},
        {3, TVekRect(37, 17, 44, 24), QPoint(41, 20)}, {4, TVekRect(37, 37, 44, 44), QPoint(41, 40)},
        {5, TVekRect(37, 57, 44, 64), QPoint(41, 61)}, {6, TVekRect(22, 57, 29, 64), QPoint(25, 61)},
        {7, TVekRect(7, 57, 14, 64), QPoint(10, 61)},  {8, TVekRect(7, 37, 14, 44), QPoint(10, 40)},
        {9, TVekRect(22, 37, 29, 44), QPoint(25, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(frame.handle(c.k), c.handle);
        EXPECT_EQ(frame.GetHandlePoint(c.k), c.anchor);
        // The handle on the right and bottom edges is centred on the last pixel inside.
        EXPECT_EQ(frame.HitTest(QPoint((c.handle.left + c.handle.right - 1) / 2, (c.handle.top + c.handle.bottom - 1) / 2)), c.k);
    }
    EXPECT_EQ(frame.HitTest(QPoint(44, 64)), 0) << "right and bottom are exclusive";
    EXPECT_EQ(frame.GetHandlePoint(0), QPoint(0, 0));
    EXPECT_EQ(frame.GetHandlePoint(10), QPoint(0, 0));
    EXPECT_EQ(frame.lines(), (DragLines{{10, 20, 41, 20}, {10, 60, 41, 60}, {10, 20, 10, 61}, {40, 20, 40, 61}}));
    EXPECT_EQ(frame.horizontalCount(), 2);
    EXPECT_EQ(frame.verticalCount(), 2);
}

TEST(DragFrame, ZonesSplitRemaindersLikeTheHandles)
{
    struct Case {
        int width;          // from x = 0; remainders 0, 1, 2 and the one-pixel bounds
        int firstCut, secondCut;
    };
    const Case cases[] = {{9, 3, 6}, {10, 3, 7}, {11, 4, 7}, {1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CDragFrame frame;
        frame.AddRect(TVekRect(0, 0, c.width, c.width));
        const int rows[3][3] = {{1, 2, 3}, {8, 9, 4}, {7, 6, 5}};
        const int xs[3] = {c.firstCut - 1, c.firstCut, c.secondCut};
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                if (xs[col] < 0 || xs[r] < 0)
                    continue;   // the empty first column of one-pixel bounds
                EXPECT_EQ(frame.GetZone(QPoint(xs[col], xs[r])), rows[r][col]) << col << "," << r;
            }
        }
        EXPECT_EQ(frame.GetZone(QPoint(-50, 1000)), 7) << "a point outside still has a zone";
    }
}

TEST(DragFrame, AddingAndRemovingKeepsTheSegmentsExact)
{
    const TVekRect a(0, 0, 10, 10), b(20, 0, 30, 10), middle(8, 5, 22, 12);
    struct Case {
        const char* what;
        std::vector<TVekRect> first;
        TVekRect extra;
    };
    const Case cases[] = {
        {"the middle one inside the bounds", {a, TVekRect(0, 0, 30, 30)}, TVekRect(5, 5, 12, 12)},
        {"the middle one widening the bounds", {a, b}, middle},
        {"the middle one touching the bounds' top", {a, b}, TVekRect(9, 0, 21, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDragFrame two;
        for (const TVekRect& r : c.first)
            two.AddRect(r);
        CDragFrame three;
        three.AddRect(c.first[0]);
        three.AddRect(c.extra);
        three.AddRect(c.first[1]);
        three.RemoveRect(c.extra);
        EXPECT_EQ(three.lines(), two.lines());
        EXPECT_EQ(three.horizontalCount(), two.horizontalCount());
        EXPECT_EQ(three.bounds(), two.bounds());
        for (int k = 1; k <= 9; ++k)
            EXPECT_EQ(three.handle(k), two.handle(k));
    }
    // Rows that overlap or touch merge into one segment; a segment reached by the widened one
    // joins it, so no pixel of a row is listed twice.
    CDragFrame merged;
    merged.AddRect(TVekRect(0, 0, 10, 5));
    merged.AddRect(TVekRect(20, 0, 30, 5));
    merged.AddRect(TVekRect(5, 0, 25, 5));
    EXPECT_EQ(merged.lines()[0], (CDragFrame::LINE{0, 0, 30, 0}));
    merged.AddRect(TVekRect(3, 3, 3, 9));
    EXPECT_EQ(merged.rects().size(), 3u) << "an empty rectangle is ignored";
    merged.RemoveRect(TVekRect(1, 1, 2, 2));
    EXPECT_EQ(merged.rects().size(), 3u) << "a rectangle not held changes nothing";
    CDragFrame single;
    single.AddRect(a);
    single.RemoveRect(a);
    EXPECT_TRUE(single.isEmpty());
    EXPECT_TRUE(single.lines().empty());
    EXPECT_EQ(single.bounds(), TVekRect());
}

TEST(DragFrame, DrawingTwiceRestoresEveryPixel)
{
    for (const std::int32_t style : {CDragFrame::HandlesInverted, CDragFrame::HandlesOutlined}) {
        SCOPED_TRACE(style);
        QImage image(80, 60, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 3, y * 4, (x * y) % 256));
        const QImage original = image.copy();
        CDragFrame frame(style);
        frame.AddRect(TVekRect(10, 10, 30, 30));
        frame.AddRect(TVekRect(25, 20, 60, 50));
        {
            QPainter painter(&image);
            frame.Draw(painter);
        }
        ASSERT_NE(image, original);
        // A corner shared by a row and a column is inverted once.
        EXPECT_EQ(image.pixel(25, 20), ~original.pixel(25, 20) | 0xFF000000u);
        EXPECT_EQ(image.pixel(20, 10), ~original.pixel(20, 10) | 0xFF000000u);
        EXPECT_EQ(image.pixel(20, 20), original.pixel(20, 20)) << "inside, nothing";
        {
            QPainter painter(&image);
            frame.Draw(painter);
        }
        EXPECT_EQ(image, original);
    }
}
