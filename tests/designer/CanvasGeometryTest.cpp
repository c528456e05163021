// The canvas's geometry without a window: the selection's enclosing frame, the rulers, the grid
// with its snapping, the cut-mark lines and the drag arithmetic, against values worked by hand.
#include "designer/CanvasEditing.h"
#include "designer/CanvasFrameSet.h"
#include "designer/CanvasLayout.h"

#include "CanvasFrameExpect.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace designer;
using vekImage::TVekFrame;
using vekImage::TVekSize;
using designer::test::expectFrame;

namespace {

constexpr double kGeomTol = 1e-9;

// A 10 x 5 inch design on a page of `pixelsPerInch`, 96 dpi, no rulers unless asked, no edge.
CanvasLayoutInput geometryInput(double pixelsPerInch, bool rulers = false)
{
    // The client leaves 16 pixels round the page, plus 12 at the left and top for rulers. At 96
    // pixels an inch with rulers it is 960 + 32 + 12 = 1004 wide, and the page starts at 28. Tests
    // below rely on the resulting page rectangles, so changing 32 or 12 shifts their expected
    // numbers.
    CanvasLayoutInput in;
    const int ruler = rulers ? 12 : 0;
    in.client = QRect(0, 0, int(10 * pixelsPerInch) + 32 + ruler, int(5 * pixelsPerInch) + 32 + ruler);
    in.hasComposite = true;
    in.designSize = TVekSize(vekImage::VekUnitInch, 10.0, 5.0);
    in.settings.showRulers = rulers;
    return in;
}

} // namespace

// Frames are given by unit, centre, size and rotation in whole turns, so 0.25 is a quarter turn.
// Unit 3 is inches and 4 millimetres. The enclosing frame keeps the rotation its frames share.
TEST(CanvasFrameSet, TheEnclosingFrameFollowsTurnsAndUnits)
{
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char* what;
        std::vector<TVekFrame> frames;
        TVekFrame enclosing;
    };
    // Unturned, the boxes span 0..2 and 3..5, giving centre 2.5 and width 5. With the quarter turn
    // the page box is 3 wide and 2 high, which in the frame's own axes is width 2, height 3. With
    // the eighth turn, centres 2 apart lie √2 apart along both own axes, and half a unit square at
    // either end makes 1 + √2.
    const Case cases[] = {
        {"unturned", {TVekFrame(3, 1, 1, 2, 1), TVekFrame(3, 4, 1, 2, 1)}, TVekFrame(3, 2.5, 1, 5, 1)},
        {"a quarter turn", {TVekFrame(3, 1, 1, 2, 1, 0.25), TVekFrame(3, 3, 1, 2, 1, 0.25)}, TVekFrame(3, 2, 1, 2, 3, 0.25)},
        {"an eighth of a turn", {TVekFrame(3, 0, 0, 1, 1, 0.125), TVekFrame(3, 2, 0, 1, 1, 0.125)},
         TVekFrame(3, 1, 0, 1 + r2, 1 + r2, 0.125)},
        {"millimetres into inches", {TVekFrame(3, 1, 1, 2, 1), TVekFrame(4, 76.2, 25.4, 50.8, 25.4)}, TVekFrame(3, 2, 1, 4, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasFrameSet set;
        for (const TVekFrame& f : c.frames)
            set.addFrame(f);
        expectFrame(set.enclosing(), c.enclosing);
        // The last frame is passed in its original unit, so 76.2 mm must match the 3 inches it
        // stands for in the set. What remains has to shrink back to the first frame exactly.
        EXPECT_TRUE(set.removeFrame(c.frames.back())) << "found after conversion";
        expectFrame(set.enclosing(), c.frames.front());
    }
    // Removing the middle frame must recompute the bounds: x falls from 0..6 to 0..4, while y
    // stays 0..11 because the outer two frames set it. A second removal of the same frame finds
    // nothing and returns false.
    CanvasFrameSet three;
    three.addFrame(TVekFrame(3, 1, 1, 2, 2));
    three.addFrame(TVekFrame(3, 5, 5, 2, 2));
    three.addFrame(TVekFrame(3, 3, 10, 2, 2));
    EXPECT_TRUE(three.removeFrame(TVekFrame(3, 5, 5, 2, 2)));
    expectFrame(three.enclosing(), TVekFrame(3, 2, 5.5, 4, 11));
    EXPECT_FALSE(three.removeFrame(TVekFrame(3, 5, 5, 2, 2)));
}

TEST(CanvasLayout, RulersTickAndNumberEverySecondFullTick)
{
    // 96 pixels an inch on a 96 dpi display: one inch a span, sixteen slots of 6 pixels.
    const CanvasLayout layout = CanvasLayout::compute(geometryInput(96.0, true));
    ASSERT_TRUE(layout.rulersShown);
    EXPECT_EQ(layout.horizontalRuler, QRect(0, 0, layout.horizontalRuler.width(), 12));
    EXPECT_EQ(layout.pageRect, QRect(28, 28, 960, 480));
    const int left = layout.pageRect.left();
    std::vector<QString> texts;
    std::vector<int> xs;
    for (const RulerLabel& label : layout.horizontalLabels) {
        texts.push_back(label.text);
        xs.push_back(label.anchor.x());
    }
    // Numbering starts at the first inch and skips every other one. The text sits 4 pixels right
    // of its tick, so "3" is at left + 3 * 96 + 4.
    EXPECT_EQ(texts, (std::vector<QString>{"1", "3", "5", "7", "9"}));
    EXPECT_EQ(xs, (std::vector<int>{left + 96 + 4, left + 288 + 4, left + 480 + 4, left + 672 + 4, left + 864 + 4}));
    // An ASSERT, because the next checks index the list and must not run on a shorter one.
    ASSERT_GE(layout.horizontalTicks.size(), 3u);
    EXPECT_EQ(layout.horizontalTicks[0], QLine(left, 11, left, 0)) << "a full tick spans the ruler";
    // A short tick is 13 percent of the ruler's 12 pixels in integer arithmetic: 156 / 100 = 1, so
    // it runs from 11 to 11 and covers a single pixel.
    EXPECT_EQ(layout.horizontalTicks[1], QLine(left + 6, 11, left + 6, 11 - 12 * 13 / 100 + 1));
    EXPECT_EQ(layout.verticalLabels.size(), 2u) << "five inches: 1 and 3";

    struct Empty {
        const char* what;
        TVekSize size;
    };
    // The ruler bands stay, but without ticks or labels. 10000 inches in this client leave about a
    // tenth of a pixel an inch. The twips row is the same 10 x 5 inches as the normal design, so
    // it is the unit that leaves the ruler empty, not the size.
    const Empty empties[] = {
        {"less than a pixel an inch", TVekSize(vekImage::VekUnitInch, 10000.0, 5000.0)},
        {"relative", TVekSize(vekImage::VekUnitRelative, 1.0, 1.0)},
        {"twips", TVekSize(vekImage::VekUnitTwips, 14400.0, 7200.0)},
    };
    for (const Empty& e : empties) {
        SCOPED_TRACE(e.what);
        CanvasLayoutInput in = geometryInput(96.0, true);
        in.designSize = e.size;
        const CanvasLayout empty = CanvasLayout::compute(in);
        EXPECT_TRUE(empty.rulersShown);
        EXPECT_TRUE(empty.horizontalTicks.empty());
        EXPECT_TRUE(empty.horizontalLabels.empty());
        EXPECT_TRUE(empty.verticalTicks.empty());
    }
    // The ruler with m = 4 at 20 pixels an inch: labels read 4, 12, 20.
    const RulerScale coarse = InchRulerTicks(96.0, 20.0, 2000.0);
    EXPECT_EQ(coarse.multiplier, 4);
}

TEST(CanvasLayout, GridStepsAndTheStepBelowOnePixel)
{
    struct Case {
        const char* what;
        float spacing;
        std::uint32_t subdivisions;
        bool grid;
        float step;
        double gridSpacing;
        int subs;
    };
    // 0.1 inch is 2 pixels here and doubles through 4, 8, 16 and 32 to 64, so the spacing becomes
    // 0.1 * 32 = 3.2 inches. A hundred subdivisions of 64 pixels would be under a pixel each and
    // are cut to 16, of 4 pixels; 3 already fit. 0.01 inch is only 0.2 pixels, and 0 would stay 0
    // however often it doubled.
    const Case cases[] = {
        {"0.1 inch at 20 px/in doubles five times to 64 px", 0.1f, 100, true, 64.0f, 3.2, 16},
        {"few subdivisions are kept", 0.1f, 3, true, 64.0f, 3.2, 3},
        {"a step below one pixel: no grid and no snapping", 0.01f, 4, false, 0.0f, 0.0, 0},
        {"a spacing of 0: no grid, and no endless doubling", 0.0f, 4, false, 0.0f, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasLayoutInput in = geometryInput(20.0);
        in.settings.showGrid = true;
        in.settings.snapToGrid = true;
        in.settings.gridAbsoluteAuto = false;
        // 0 selects inches, which the pixel steps in the table depend on.
        in.settings.gridAbsoluteUnits = 0;
        in.settings.gridAbsoluteSpacing = c.spacing;
        in.settings.gridAbsoluteSubdivisions = c.subdivisions;
        const CanvasLayout layout = CanvasLayout::compute(in);
        ASSERT_EQ(layout.pageRect, QRect(16, 16, 200, 100));
        EXPECT_EQ(layout.gridShown, c.grid);
        EXPECT_EQ(layout.snapToGrid, c.grid);
        EXPECT_FLOAT_EQ(layout.gridX.step, c.step);
        EXPECT_NEAR(layout.gridX.spacing, c.gridSpacing, 1e-6);
        EXPECT_EQ(layout.gridX.subdivisions, c.subs);
        EXPECT_EQ(layout.markerPoints.empty(), !c.grid);
    }
    // A damaged design of no size or of a size that is not a number: a grey page, nothing else.
    for (const double bad : {0.0, std::nan(""), double(INFINITY)}) {
        CanvasLayoutInput in = geometryInput(20.0, true);
        // Only the width is spoiled; the height stays 5, and that alone must make the page
        // invalid.
        in.designSize.width = bad;
        in.settings.showGrid = true;
        const CanvasLayout layout = CanvasLayout::compute(in);
        EXPECT_FALSE(layout.pageValid);
        EXPECT_FALSE(layout.gridShown);
        EXPECT_TRUE(layout.horizontalTicks.empty());
        // With no usable scale the conversion must still give a plain 0. A NaN would fail here
        // too, since it equals nothing.
        EXPECT_EQ(layout.toDesign(QPointF(50, 50)).x, 0.0);
    }
}

TEST(CanvasLayout, SnappingGoesToTheNearerSubPositionAndTiesGoLow)
{
    CanvasLayoutInput in = geometryInput(20.0);
    in.settings.snapToGrid = true;
    in.settings.gridAbsoluteAuto = false;
    in.settings.gridAbsoluteSpacing = 0.1f;
    in.settings.gridAbsoluteSubdivisions = 100;   // 64 px steps of 16 sub-steps of 4 px, 0.2 in
    const CanvasLayout layout = CanvasLayout::compute(in);
    ASSERT_TRUE(layout.snapToGrid);
    struct Case {
        double offset;       // pixels from the page's left edge
        double snappedPixels;
        double inches;
    };
    // Sub-positions lie 4 pixels apart, so 2, 62 and 66 are exact ties and go to 0, 60 and 64.
    // Left of the page the tie at -2 also goes to 0, while -3 is nearer to -4: snapping carries on
    // beyond the page's edge.
    const Case cases[] = {
        {0, 0, 0}, {1.9, 0, 0}, {2, 0, 0}, {2.1, 4, 0.2}, {62, 60, 3.0}, {63, 64, 3.2},
        {64, 64, 3.2}, {66, 64, 3.2}, {-2, 0, 0}, {-3, -4, -0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // 16 is the page's left and top without rulers, so y already lies on a grid line and only
        // x is tested.
        const SnapResult r = layout.snap(QPointF(16 + c.offset, 16));
        EXPECT_NEAR(r.pixel.x(), 16 + c.snappedPixels, 1e-6);
        EXPECT_NEAR(r.design.x, c.inches, 1e-6);
        EXPECT_EQ(r.design.units, vekImage::VekUnitInch);
    }
}

TEST(CanvasLayout, CutMarksGoToTheirListsAcrossThePage)
{
    CanvasLayoutInput in = geometryInput(96.0, true);
    CCutMarks marks;
    marks.setUnits(vekImage::VekUnitMillimetre);
    marks.setAlongX(true);
    marks.setMarks({CutMark{25.4, false, false}, CutMark{50.8, true, false}});
    // The input keeps a pointer, so marks must outlive it, and the edits further down reach the
    // next compute without being set again.
    in.cutMarks = &marks;
    const CanvasLayout vertical = CanvasLayout::compute(in);
    const QRect page = vertical.pageRect;
    // A cut-mark line sticks out of the page on both sides by two thirds of the way to the inner
    // edge, rounded down to whole pixels.
    const int above = page.top() - (page.top() - vertical.edgeInner.top()) * 2 / 3;
    const int below = page.bottom() + (vertical.edgeInner.bottom() - page.bottom()) * 2 / 3;
    // 25.4 mm is one inch, 96 pixels from the page's left. The mark's first flag picks the list:
    // false goes to A, true to B.
    EXPECT_EQ(vertical.cutMarksA, (std::vector<QLine>{QLine(page.left() + 96, above, page.left() + 96, below)}));
    EXPECT_EQ(vertical.cutMarksB, (std::vector<QLine>{QLine(page.left() + 192, above, page.left() + 192, below)}));

    marks.setAlongX(false);
    marks.setUnits(vekImage::VekUnitTwips);
    marks.setMarks({CutMark{1440.0, true, false}});
    const CanvasLayout horizontal = CanvasLayout::compute(in);
    EXPECT_TRUE(horizontal.cutMarksA.empty());
    ASSERT_EQ(horizontal.cutMarksB.size(), 1u);
    // Marks not along x become lines at a height: 1440 twips are one inch, 96 pixels below the
    // page's top.
    EXPECT_EQ(horizontal.cutMarksB[0].y1(), page.top() + 96);

    in.settings.showCutMarks = false;
    EXPECT_TRUE(CanvasLayout::compute(in).cutMarksB.empty());
}

TEST(CanvasEditing, AnchorsResizesAndNudges)
{
    const TVekFrame f(3, 2.0, 1.0, 2.0, 1.0);   // box 1..3 x 0.5..1.5
    // Entry 0 is a filler so that the index equals the anchor's number: 1 to 8 run clockwise from
    // the top left corner, 9 is the centre.
    const vekImage::TVekPoint anchors[10] = {{}, {3, 1, 0.5}, {3, 2, 0.5}, {3, 3, 0.5}, {3, 3, 1},
                                             {3, 3, 1.5},    {3, 2, 1.5}, {3, 1, 1.5}, {3, 1, 1}, {3, 2, 1}};
    for (int k = 1; k <= 9; ++k) {
        const vekImage::TVekPoint a = FrameAnchor(f, k);
        EXPECT_NEAR(a.x, anchors[k].x, kGeomTol) << k;
        EXPECT_NEAR(a.y, anchors[k].y, kGeomTol) << k;
    }
    // Two objects side by side, the right handle dragged by one inch.
    const TVekFrame a(3, 1.0, 1.0, 2.0, 2.0), b(3, 4.0, 1.0, 2.0, 2.0);   // 0..2 and 3..5
    const FrameExtents group{0.0, 5.0, 0.0, 2.0};
    // With false the group scales as a whole: its right edge goes from 5 to 6, a factor of 1.2, so
    // b's 3..5 becomes 3.6..6. With true each object takes the full inch itself and keeps its own
    // left edge, so b becomes 3..6.
    expectFrame(*ResizedFrame(a, 3, group, 4, 1.0, 0.0, false), TVekFrame(3, 1.2, 1.0, 2.4, 2.0));
    expectFrame(*ResizedFrame(b, 3, group, 4, 1.0, 0.0, false), TVekFrame(3, 4.8, 1.0, 2.4, 2.0));
    expectFrame(*ResizedFrame(a, 3, group, 4, 1.0, 0.0, true), TVekFrame(3, 1.5, 1.0, 3.0, 2.0));
    expectFrame(*ResizedFrame(b, 3, group, 4, 1.0, 0.0, true), TVekFrame(3, 4.5, 1.0, 3.0, 2.0));
    // Past the opposite edge: nothing until the size is positive again.
    EXPECT_FALSE(ResizedFrame(a, 3, group, 4, -5.0, 0.0, false));
    // Handle 8 is the left edge: moved 6 to the right it would leave a width of 2 - 6 = -4, so
    // there is no frame. Moved by 1 it leaves 1..2.
    EXPECT_FALSE(ResizedFrame(a, 3, group, 8, 6.0, 0.0, true));
    expectFrame(*ResizedFrame(a, 3, group, 8, 1.0, 0.0, true), TVekFrame(3, 1.5, 1.0, 1.0, 2.0));
    // A quarter-turned object grows in its own height when its box widens.
    expectFrame(*ResizedFrame(TVekFrame(3, 1, 1, 2, 1, 0.25), 3, FrameExtents{0.5, 1.5, 0, 2}, 4, 1.0, 0.0, true),
                TVekFrame(3, 1.5, 1, 2, 2, 0.25));
    // A move in millimetres of a frame kept in inches.
    expectFrame(MovedFrame(f, vekImage::VekUnitMillimetre, 25.4, -12.7), TVekFrame(3, 3.0, 0.5, 2.0, 1.0));

    struct Nudge {
        std::int32_t units;
        int nudgeUnits;
        bool moves;
        double dx;   // for one step right, in the design's unit
    };
    // Pixel designs take the abstract distance as it is; inch and millimetre designs convert the
    // absolute one, so 0.5 inch is 12.7 mm. Twips and relative designs are not nudged at all.
    const Nudge nudges[] = {
        {vekImage::VekUnitPixel, 0, true, 0.25},   {vekImage::VekUnitInch, 0, true, 0.5},
        {vekImage::VekUnitInch, 1, true, 0.5 / 25.4}, {vekImage::VekUnitMillimetre, 0, true, 12.7},
        {vekImage::VekUnitTwips, 0, false, 0.0},    {vekImage::VekUnitRelative, 1, false, 0.0},
    };
    for (const Nudge& n : nudges) {
        SCOPED_TRACE(n.units);
        DesignerSettings settings;
        settings.nudgeAbstractX = 0.25;
        settings.nudgeAbsoluteX = 0.5;
        settings.nudgeAbsoluteUnits = n.nudgeUnits;
        double x = 0.0, y = 0.0;
        ASSERT_EQ(NudgeDistance(settings, n.units, x, y), n.moves);
        if (!n.moves)
            continue;
        EXPECT_NEAR(x, n.dx, kGeomTol);
        const TVekFrame g(n.units, 1.0, 1.0, 1.0, 1.0);
        expectFrame(*NudgedFrame(g, n.units, 10, 0, x, y, false), TVekFrame(n.units, 1.0 + 10 * n.dx, 1.0, 1.0, 1.0));
        // With true the step resizes instead of moving: the width grows by dx and the centre
        // shifts by half of it, so the left edge stays. For dx = 0.5 the span 0.5..1.5 becomes
        // 0.5..2.
        expectFrame(*NudgedFrame(g, n.units, 1, 0, x, y, true), TVekFrame(n.units, 1.0 + n.dx / 2, 1.0, 1.0 + n.dx, 1.0));
    }
}
