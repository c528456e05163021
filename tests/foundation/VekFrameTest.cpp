// Frame geometry: unit conversion, rotation, bounding frames, nesting, fitting, pixel
// rectangles and pixel mappings.
#include "foundation/VekFrame.h"

#include <QRect>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace vekImage;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// True when v is a whole multiple of 1e-5 as produced by the rounding rule.
bool HasAtMostFiveDecimals(double v)
{
    // n is the nearest count of 1e-5 steps: 1.70711 gives 170711. Multiplying back is itself
    // rounded, so the product may miss v by a last bit, and the relative slack of 1e-15 absorbs
    // that. For v = 0 the slack is 0 and the comparison still holds.
    const double n = std::round(v * 100000.0);
    return std::fabs(n * 0.00001 - v) <= std::fabs(v) * 1e-15;
}

std::string Describe(const TVekFrame& f)
{
    return "frame(" + std::to_string(f.units) + ", " + std::to_string(f.x) + ", " + std::to_string(f.y)
        + ", " + std::to_string(f.width) + " x " + std::to_string(f.height) + ", rot "
        + std::to_string(f.rotation) + ")";
}

// Compares field by field with one absolute tolerance that lengths and rotation share; the unit
// codes have to match exactly. A tolerance of 0 demands equal numbers, since EXPECT_NEAR accepts a
// difference up to and including the tolerance.
void ExpectFrameNear(const TVekFrame& got, const TVekFrame& want, double tol)
{
    SCOPED_TRACE("got " + Describe(got) + " want " + Describe(want));
    EXPECT_EQ(got.units, want.units);
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.width, want.width, tol);
    EXPECT_NEAR(got.height, want.height, tol);
    EXPECT_NEAR(got.rotation, want.rotation, tol);
}

} // namespace

TEST(VekFrameUnits, ConversionFactorsAndUnchangedPairs)
{
    struct Case { double value; std::int32_t from, to; double expected; };
    // One of unit 3 (inches) is 25.4 of unit 4 (millimetres) and 1440 of unit 5 (twips), so one of
    // unit 4 is 1440 / 25.4 = 56.6929 of unit 5. The pairs that involve 0, 1, 2, 6 or -1 have no
    // factor and must leave the 7 alone.
    const Case cases[] = {
        {1, 3, 5, 1440},    {1, 3, 4, 25.4},          {25.4, 4, 3, 1},
        {1, 4, 5, 56.69291338582677},                  {1440, 5, 3, 1},
        {7, 2, 3, 7},       {7, 3, 2, 7},             {7, 0, 5, 7}, {7, 5, 1, 7},
        {7, 3, 3, 7},       {7, 5, 5, 7},             {7, 6, 3, 7}, {7, 3, -1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        EXPECT_DOUBLE_EQ(ConvertLengthUnits(c.value, c.from, c.to), c.expected);
    }
    // Going back through an inexact factor can lose more than the four last places
    // EXPECT_DOUBLE_EQ allows, so this pair has an absolute tolerance.
    EXPECT_NEAR(ConvertLengthUnits(1440, 5, 4), 25.4, 1e-12);
}

TEST(VekFrameUnits, RoundTripBetweenEveryPairOfUnits)
{
    const double values[] = {0.0, 1.0, -3.5, 1e-9, 123456.789, 1e9};
    // The codes -1 and 6 lie just outside 0 to 5. They have to survive the round trip too, because
    // a pair without a factor keeps its numbers. That makes 64 pairs with 6 values each.
    for (std::int32_t from = -1; from <= 6; ++from) {
        for (std::int32_t to = -1; to <= 6; ++to) {
            for (double v : values) {
                SCOPED_TRACE(std::to_string(from) + "->" + std::to_string(to) + " of "
                             + std::to_string(v));
                const double there = ConvertLengthUnits(v, from, to);
                const double back = ConvertLengthUnits(there, to, from);
                // The slack grows with the value: 1e9 may be off by 1e-5, while 0 has to come back
                // as exactly 0.
                EXPECT_NEAR(back, v, std::fabs(v) * 1e-14);

                // Position, size and rotation take different values, so that mixed-up fields would
                // show. With v = 0 the tolerance is 0 as well, and the rotation of 0.125 must come
                // back unchanged.
                const TVekFrame f(from, v, -v, 2 * v, v, 0.125);
                const TVekFrame g = ConvertFrameUnits(ConvertFrameUnits(f, to), from);
                ExpectFrameNear(g, f, std::fabs(v) * 1e-13);

                const TVekPoint p = TVekPoint(from, v, v / 2).ConvertUnits(to);
                EXPECT_EQ(p.units, to);
                EXPECT_NEAR(p.ConvertUnits(from).x, v, std::fabs(v) * 1e-14);

                const TVekSize s = TVekSize(from, v, 1.0, 0.5).ConvertUnits(to);
                EXPECT_EQ(s.units, to);
                EXPECT_EQ(s.rotation, 0.5);
            }
        }
    }
}

TEST(VekFrameUnits, RecordsTakeTheTargetUnitEvenWhenNothingConverts)
{
    const TVekPoint p = TVekPoint(2, 0.25, 0.75).ConvertUnits(3);
    EXPECT_EQ(p, TVekPoint(3, 0.25, 0.75));

    const TVekFrame f(1, 5, 6, 7, 8, 0.1);
    EXPECT_EQ(ConvertFrameUnits(f, 1), f);
    EXPECT_EQ(ConvertFrameUnits(f, 4), TVekFrame(4, 5, 6, 7, 8, 0.1));
    EXPECT_EQ(ConvertFrameUnits(TVekFrame(3, 1, 2, 3, 4, 0.25), 5), TVekFrame(5, 1440, 2880, 4320, 5760, 0.25));

    // Setting the relative unit does not convert anything. The old 10 by 20 and the rotation of
    // 0.3 are dropped for 1 by 1 without rotation, which in unit 2 means the whole parent.
    TVekSize s(5, 10, 20, 0.3);
    s.SetRelativeUnit();
    EXPECT_EQ(s, TVekSize(2, 1.0, 1.0, 0.0));
}

TEST(VekFrameUnits, SizeEqualityConvertsButIgnoresUnitCodes)
{
    struct Case { TVekSize a, b; bool equal; };
    // Sizes are compared after conversion, so 1440 by 2880 in unit 5 equals 1 by 2 in unit 3.
    // Where there is no factor the bare numbers decide, which makes 1 by 1 in unit 2 equal to 1 by
    // 1 in unit 3. Rotation counts, and a difference of 1e-7 is already too much.
    const Case cases[] = {
        {{0, 2, 3, 0}, {3, 2, 3, 0}, true},
        {{3, 1, 1, 0}, {4, 25.4, 25.4, 0}, true},
        {{5, 1440, 2880, 0.25}, {3, 1, 2, 0.25}, true},
        {{3, 1, 1, 0}, {3, 1, 1, 0.5}, false},
        {{3, 1, 1, 0}, {3, 1, 1.0000001, 0}, false},
        {{2, 1, 1, 0}, {3, 1, 1, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.IsEqual(c.b), c.equal);

    EXPECT_TRUE(TVekFrame(3, 1, 2, 3, 4, 0).IsEqual(TVekFrame(5, 1440, 2880, 4320, 5760, 0)));
    EXPECT_FALSE(TVekFrame(3, 1, 2, 3, 4, 0).IsEqual(TVekFrame(3, 1, 2, 3, 4, 0.5)));
}

TEST(VekFrameRotation, ByAnyNumberOfTurns)
{
    // The point lies one unit to the right of the centre, so a result is the centre plus a
    // direction of length 1. A quarter turn gives (1, 0): y shrinks, and as y grows downwards in
    // frames, positive turns run counter-clockwise.
    const TVekPoint c(3, 1, 1);
    const TVekPoint p(3, 2, 1);
    struct Case { double turns; double x, y; bool exact; };
    // The turns 0, 0.25, 0.5 and 0.75 must hit their result to the last bit. The others are
    // rounded to five decimals, even 1.0 and -0.25: an eighth turn gives 1 + 0.707107 = 1.70711
    // and 1 - 0.707107 = 0.29289. Whole turns drop out, so 100.75 lands where 0.75 does and -0.875
    // where 0.125 does.
    const Case cases[] = {
        {0.0, 2, 1, true},       {0.25, 1, 0, true},      {0.5, 0, 1, true},
        {0.75, 1, 2, true},      {1.0, 2, 1, false},      {-0.25, 1, 2, false},
        {1.25, 1, 0, false},     {-1.5, 0, 1, false},     {100.75, 1, 2, false},
        {0.125, 1.70711, 0.29289, false},                 {-0.875, 1.70711, 0.29289, false},
        {0.375, 0.29289, 0.29289, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("turns " + std::to_string(k.turns));
        const TVekPoint r = RotatePointByTurns(p, c, k.turns);
        EXPECT_EQ(r.units, 3);
        if (k.exact) {
            EXPECT_EQ(r.x, k.x);
            EXPECT_EQ(r.y, k.y);
        } else {
            // A tolerance of 1e-5 would also accept an unrounded result, so the number of decimals
            // is checked separately.
            EXPECT_NEAR(r.x, k.x, 1e-5);
            EXPECT_NEAR(r.y, k.y, 1e-5);
            EXPECT_TRUE(HasAtMostFiveDecimals(r.x)) << r.x;
            EXPECT_TRUE(HasAtMostFiveDecimals(r.y)) << r.y;
        }
    }
}

TEST(VekFrameRotation, FullTurnRoundsTheGivenPoint)
{
    // A full turn is not a shortcut that returns its input: 0.123456789 comes back as 0.12346 and
    // -7.000004 as -7. The tolerance of 1e-12 is far too small to let the unrounded values
    // through.
    const TVekPoint p(0, 0.123456789, -7.000004);
    const TVekPoint r = RotatePointByTurns(p, TVekPoint(0, 0, 0), 1.0);
    EXPECT_NEAR(r.x, 0.12346, 1e-12);
    EXPECT_NEAR(r.y, -7.0, 1e-12);
}

TEST(VekFrameRotation, LargeTwipsCoordinatesDoNotOverflow)
{
    // 40 inches in twips: far beyond what a 32-bit intermediate of 1e-5 steps can hold.
    const double twips = 40 * 1440.0;
    // 57600 twips are 5.76e9 steps of 1e-5, while a signed 32-bit integer ends near 2.1e9. An
    // eighth turn splits the distance of 1000 into 707.10678 to the right and the same amount
    // upwards.
    const TVekPoint c(5, twips, twips);
    const TVekPoint p(5, twips + 1000, twips);
    const TVekPoint r = RotatePointByTurns(p, c, 0.125);
    EXPECT_NEAR(r.x, twips + 707.10678, 1e-5);
    EXPECT_NEAR(r.y, twips - 707.10678, 1e-5);

    const TVekFrame big(5, 1e7, 2e7, 3e6, 1e6, 0.1);
    const TVekFrame bound = GetBoundingFrame(big);
    // The angle in radians for 0.1 turns, which is 36 degrees. Sine and cosine are both positive
    // there, so the bounds are w cos a + h sin a wide and w sin a + h cos a high, with no absolute
    // values needed.
    const double a = 0.1 * 6.283185307179586;
    EXPECT_NEAR(bound.width, 3e6 * std::cos(a) + 1e6 * std::sin(a), 1e-4);
    EXPECT_NEAR(bound.height, 3e6 * std::sin(a) + 1e6 * std::cos(a), 1e-4);
}

TEST(VekFrameRotation, CornersOfFrames)
{
    // x and y are the centre of a frame and y grows downwards: 4 by 2 around (10, 20) reaches from
    // 8 to 12 across and from 19 to 21 down.
    const TVekFrame f(4, 10, 20, 4, 2, 0);
    EXPECT_EQ(f.GetTopLeft(), TVekPoint(4, 8, 19));
    EXPECT_EQ(f.GetTopRight(), TVekPoint(4, 12, 19));
    EXPECT_EQ(f.GetBottomLeft(), TVekPoint(4, 8, 21));
    EXPECT_EQ(f.GetBottomRight(), TVekPoint(4, 12, 21));

    // Corners keep their names while the frame turns. The top-left offset (-2, -1) becomes (-1, 2)
    // after a quarter turn, so that corner ends at (9, 22), below the centre.
    const TVekFrame q(4, 10, 20, 4, 2, 0.25);
    EXPECT_EQ(q.GetTopLeft(), TVekPoint(4, 9, 22));
    EXPECT_EQ(q.GetBottomRight(), TVekPoint(4, 11, 18));
    EXPECT_EQ(f.GetOrigin(), TVekPoint(4, 10, 20));
    EXPECT_EQ(q.GetSize(), TVekSize(4, 4, 2, 0.25));
}

TEST(VekFrameRotation, BoundingFrames)
{
    // Bounds of a 4 by 2 frame at an eighth turn: (4 + 2) * 0.7071 = 4.2426 in both directions,
    // which is 3 times the square root of 2.
    const double d = 3 * std::sqrt(2.0);
    struct Case { TVekFrame in, out; double tol; };
    // Quarter turns from 0 to 0.75 have to be exact, with width and height exchanged at 0.25 and
    // 0.75. The other rows allow 2e-5, two steps of the rounding of turned points. In the last row
    // both 0 and the true size of about 1.4e-6 lie within that slack.
    const Case cases[] = {
        {{3, 5, 6, 4, 2, 0.0}, {3, 5, 6, 4, 2, 0}, 0},
        {{3, 5, 6, 4, 2, 0.5}, {3, 5, 6, 4, 2, 0}, 0},
        {{3, 5, 6, 4, 2, 0.25}, {3, 5, 6, 2, 4, 0}, 0},
        {{3, 5, 6, 4, 2, 0.75}, {3, 5, 6, 2, 4, 0}, 0},
        {{3, 5, 6, 4, 2, 0.125}, {3, 5, 6, d, d, 0}, 2e-5},
        {{3, 5, 6, 4, 2, 1.25}, {3, 5, 6, 2, 4, 0}, 2e-5},
        {{3, 5, 6, 4, 2, -0.5}, {3, 5, 6, 4, 2, 0}, 2e-5},
        {{0, 0, 0, 1e-6, 1e-6, 0.125}, {0, 0, 0, 0, 0, 0}, 2e-5},
    };
    for (const Case& c : cases) {
        ExpectFrameNear(GetBoundingFrame(c.in), c.out, c.tol);
        // Without a mapping argument, composing is held to the same bounds as GetBoundingFrame.
        ExpectFrameNear(ComposeFrameTransform(c.in), c.out, c.tol);
    }
}

TEST(VekFrameRect, RoundsEdgesAndKeepsTheRoundedExtent)
{
    struct Case { TVekFrame frame; TVekRect rect; };
    // A tie goes to the smaller number across and to the larger one down: the edges -0.5 and 1.5
    // give -1 and 1 across, but 0 and 2 down. The extent is rounded too and wins over the far
    // edge. For 1.375 with size 2.25 the vertical edges 0.25 and 2.5 round to 0 and 3, but 2.25
    // rounds to 2, so the bottom becomes 2. For 1.5 with size 1.75 the edges 0.625 and 2.375 give
    // 1 and 2, one short of the extent, so left moves to 0 and bottom to 3.
    const Case cases[] = {
        {{0, 10.5, 10.5, 3, 3, 0}, {9, 9, 12, 12}},
        {{0, 10.1, 10.1, 0.3, 0.3, 0}, {10, 10, 11, 11}},  // too small to round: one pixel
        {{0, 0.5, 0.5, 2, 2, 0}, {-1, 0, 1, 2}},           // ties go right across, down vertically
        {{0, 1.375, 1.375, 2.25, 2.25, 0}, {0, 0, 2, 2}},  // one pixel too many
        {{0, 1.5, 1.5, 1.75, 1.75, 0}, {0, 1, 2, 3}},      // one pixel too few
        {{0, 0, 0, -2, -2, 0}, {1, 1, -1, -1}},
        {{0, 5, 5, 0, 0, 0}, {5, 5, 5, 5}},
        {{0, -3.5, -2.5, 1, 1, 0.125}, {-4, -3, -3, -2}},   // rotation ignored
        {{5, 30000, 30000, 40000, 20000, 0}, {10000, 20000, 50000, 40000}},
        {{5, 1e9, 1e9, 2e9, 2e9, 0}, {0, 0, 2000000000, 2000000000}},
        {{0, 1e12, -1e12, 4, 4, 0},
         {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
        {{0, kNan, 0, 4, 4, 0}, {0, -2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.frame));
        // No unit is converted here: 30000 twips with a width of 40000 give 10000 to 50000. Values
        // beyond 32 bits end at the limits, so 1e12 becomes the largest integer for both left and
        // right. A NaN in x turns left and right into 0 and leaves the vertical edges at -2 and 2.
        const TVekRect r = c.frame.ToRect();
        EXPECT_EQ(r.left, c.rect.left);
        EXPECT_EQ(r.top, c.rect.top);
        EXPECT_EQ(r.right, c.rect.right);
        EXPECT_EQ(r.bottom, c.rect.bottom);
    }
}

TEST(VekFrameRect, QRectRoundTrip)
{
    // The right and bottom edges lie just outside the rectangle, so the size is 13 - 3 by 24 - 4.
    // QRect::right() is one less than left plus width, so using it for the way back would lose a
    // pixel.
    const TVekRect r(3, 4, 13, 24);
    const QRect q = r.ToQRect();
    EXPECT_EQ(q, QRect(3, 4, 10, 20));
    EXPECT_EQ(TVekRect::FromQRect(q), r);
}

TEST(VekFrameNesting, MapToParentByUnits)
{
    enum Outcome { Ok, BadParent, BadChild };
    struct Case { TVekFrame parent; TVekPoint child; Outcome outcome; TVekPoint expected; };
    // A child point counts from the parent's top-left corner, and unit 2 means fractions of its
    // size: 0.25 and 0.5 of 100 by 80 are 25 and 40. The result then turns with the parent: the
    // corner (100, 0) is (50, -40) from the centre, a quarter turn makes that (-40, -50), and the
    // point ends at (10, -10). A parent in unit 2 is refused. A parent in unit 1 takes a child in
    // unit 1 but not one in unit 3, and children in units 0 and 1 need a parent of their own unit.
    const Case cases[] = {
        {{0, 50, 40, 100, 80, 0}, {0, 10, 20}, Ok, {0, 10, 20}},
        {{1, 50, 40, 100, 80, 0}, {1, 10, 20}, Ok, {1, 10, 20}},
        {{3, 50, 40, 100, 80, 0}, {0, 10, 20}, BadChild, {}},
        {{0, 50, 40, 100, 80, 0}, {1, 10, 20}, BadChild, {}},
        {{2, 50, 40, 100, 80, 0}, {2, 0.5, 0.5}, BadParent, {}},
        {{1, 50, 40, 100, 80, 0}, {3, 1, 1}, BadParent, {}},
        {{0, 50, 40, 100, 80, 0}, {2, 0.25, 0.5}, Ok, {0, 25, 40}},
        {{4, 50, 40, 100, 80, 0}, {2, 0.5, 0.5}, Ok, {4, 50, 40}},
        {{4, 50, 40, 100, 80, 0}, {3, 1, 2}, Ok, {4, 25.4, 50.8}},
        {{5, 1440, 1440, 2880, 2880, 0}, {4, 25.4, 0}, Ok, {5, 1440, 0}},
        {{0, 50, 40, 100, 80, 0}, {3, 1, 2}, Ok, {0, 1, 2}},          // no conversion into pixels
        {{4, 50, 40, 100, 80, 0}, {9, 1, 2}, Ok, {4, 0, 0}},          // unknown unit: origin
        {{4, 50, 40, 100, 80, 0.25}, {2, 1, 0}, Ok, {4, 10, -10}},     // top-right turned a quarter
        {{4, 50, 40, 100, 80, 0.5}, {2, 0, 0}, Ok, {4, 100, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.parent) + " child unit " + std::to_string(c.child.units));
        switch (c.outcome) {
        case Ok: {
            const TVekPoint p = c.parent.MapToParent(c.child);
            EXPECT_EQ(p.units, c.expected.units);
            EXPECT_NEAR(p.x, c.expected.x, 1e-9);
            EXPECT_NEAR(p.y, c.expected.y, 1e-9);
            break;
        }
        case BadParent:
            EXPECT_THROW(c.parent.MapToParent(c.child), IllegalParentFrameUnits);
            break;
        case BadChild:
            EXPECT_THROW(c.parent.MapToParent(c.child), IllegalChildFrameUnits);
            break;
        }
    }
}

TEST(VekFrameNesting, ExceptionTexts)
{
    const TVekFrame relative(2, 0, 0, 1, 1, 0);
    try {
        relative.MapToParent(TVekPoint(2, 0, 0));
        // FAIL returns from the test, so a call that does not throw also skips the texts checked
        // further down.
        FAIL();
    } catch (const vekimage_exception& e) {
        EXPECT_STREQ(e.what(), "Illegal parent frame units");
    }
    try {
        TVekFrame(3, 0, 0, 1, 1, 0).MapToParent(TVekPoint(0, 0, 0));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Illegal child frame units");
    }
    try {
        TVekMapping().ToPixels(TVekFrame(3, 0, 0, 1, 1, 0.25), TVekRect(0, 0, 10, 10));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Illegal mapping parameter");
    }
}

TEST(VekFrameNesting, ChildSizesInParents)
{
    enum Outcome { Ok, BadParent, BadChild };
    struct Case { TVekFrame parent; TVekSize child; Outcome outcome; TVekSize expected; };
    // Fractions are taken of the parent's size: 0.5 and 0.25 of 10 by 8 are 5 and 2. Rotations add
    // up and drop whole turns, so 0.75 + 0.5 gives 0.25 and 0.5 - 0.5 gives 0. The unknown unit 7
    // yields 1 by 1 but keeps its rotation, and unit 4 in a pixel parent keeps its numbers.
    const Case cases[] = {
        {{0, 0, 0, 100, 80, 0}, {0, 10, 20, 0}, Ok, {0, 10, 20, 0}},
        {{1, 0, 0, 100, 80, 0.25}, {1, 10, 20, 0.5}, Ok, {1, 10, 20, 0.75}},
        {{3, 0, 0, 10, 8, 0.75}, {2, 0.5, 0.25, 0.5}, Ok, {3, 5, 2, 0.25}},
        {{3, 0, 0, 10, 8, 0.5}, {2, 1, 1, -0.5}, Ok, {3, 10, 8, 0}},
        {{5, 0, 0, 10, 8, 0}, {3, 2, 1, 0}, Ok, {5, 2880, 1440, 0}},
        {{4, 0, 0, 10, 8, 0}, {7, 2, 1, 0.1}, Ok, {4, 1, 1, 0.1}},
        {{0, 0, 0, 10, 8, 0}, {4, 2, 1, 0}, Ok, {0, 2, 1, 0}},
        {{2, 0, 0, 10, 8, 0}, {2, 1, 1, 0}, BadParent, {}},
        {{1, 0, 0, 10, 8, 0}, {4, 1, 1, 0}, BadParent, {}},
        {{0, 0, 0, 10, 8, 0}, {1, 1, 1, 0}, BadChild, {}},
        {{3, 0, 0, 10, 8, 0}, {0, 1, 1, 0}, BadChild, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.parent) + " child unit " + std::to_string(c.child.units));
        switch (c.outcome) {
        case Ok: {
            const TVekSize s = MapChildSizeToParent(c.parent, c.child);
            EXPECT_EQ(s.units, c.expected.units);
            EXPECT_NEAR(s.width, c.expected.width, 1e-9);
            EXPECT_NEAR(s.height, c.expected.height, 1e-9);
            EXPECT_NEAR(s.rotation, c.expected.rotation, 1e-12);
            break;
        }
        case BadParent:
            EXPECT_THROW(MapChildSizeToParent(c.parent, c.child), IllegalParentFrameUnits);
            break;
        case BadChild:
            EXPECT_THROW(MapChildSizeToParent(c.parent, c.child), IllegalChildFrameUnits);
            break;
        }
    }
}

TEST(VekFrameNesting, ChildFramesInParents)
{
    // A relative child of half the parent, at the parent's centre, in a millimetre page.
    const TVekFrame page(4, 105, 148.5, 210, 297, 0);
    ExpectFrameNear(MapChildToParent(page, TVekFrame(2, 0.5, 0.5, 0.5, 0.5, 0)),
                    TVekFrame(4, 105, 148.5, 105, 148.5, 0), 1e-9);
    // An inch child offset from the top-left corner.
    ExpectFrameNear(MapChildFrameToParent(page, TVekFrame(3, 1, 2, 1, 1, 0.25)),
                    TVekFrame(4, 25.4, 50.8, 25.4, 25.4, 0.25), 1e-9);
    EXPECT_THROW(MapChildFrameToParent(TVekFrame(2, 0, 0, 1, 1, 0), TVekFrame(3, 0, 0, 1, 1, 0)),
                 IllegalParentFrameUnits);
    // The centre is put at half the size, which places the top-left corner at the origin: 8 by 10
    // has its centre at (4, 5).
    ExpectFrameNear(FrameOfSize(TVekSize(3, 8, 10, 0)), TVekFrame(3, 4, 5, 8, 10, 0), 0);
}

TEST(VekFrameFit, LargestFrameOfTheSizesProportions)
{
    struct Case { TVekFrame parent; TVekSize size; TVekFrame expected; };
    // The smaller scale decides: 4 by 3 in 10 by 10 allows 2.5 across and 3.33 down, so the result
    // is 10 by 7.5. Centre, unit and rotation come from the parent. A size in unit 2 is first
    // multiplied by the parent: 0.5 by 1 of 100 by 50 is a square of 50. The unknown unit 8 ends
    // as 0 by 0 at the same centre.
    const Case cases[] = {
        {{0, 5, 5, 10, 10, 0}, {0, 4, 3, 0}, {0, 5, 5, 10, 7.5, 0}},
        {{0, 5, 5, 10, 10, 0.25}, {1, 3, 4, 0}, {0, 5, 5, 7.5, 10, 0.25}},
        {{4, 0, 0, 100, 50, 0}, {2, 1, 1, 0}, {4, 0, 0, 100, 50, 0}},
        {{4, 0, 0, 100, 50, 0}, {2, 0.5, 1, 0}, {4, 0, 0, 50, 50, 0}},
        {{4, 0, 0, 100, 50, 0}, {3, 1, 1, 0}, {4, 0, 0, 50, 50, 0}},
        {{5, 0, 0, 14400, 1440, 0}, {4, 25.4, 25.4, 0}, {5, 0, 0, 1440, 1440, 0}},
        {{5, 0, 0, 1e9, 2e9, 0}, {3, 1, 1, 0}, {5, 0, 0, 1e9, 1e9, 0}},
        {{0, 0, 0, 1e-6, 2e-6, 0}, {0, 1e-9, 1e-9, 0}, {0, 0, 0, 1e-6, 1e-6, 0}},
        {{3, 1, 2, 10, 10, 0}, {8, 4, 3, 0}, {3, 1, 2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The tolerance follows the expected width, so the frame of 1e-6 is checked as strictly as
        // the one of 1e9, and the 0 by 0 result has to be exact. MapChildToParent, given a size in
        // place of a frame, must make the same fit.
        ExpectFrameNear(FitSizeInFrame(c.parent, c.size), c.expected, c.expected.width * 1e-12);
        ExpectFrameNear(MapChildToParent(c.parent, c.size), c.expected, c.expected.width * 1e-12);
    }
}

TEST(VekFrameFit, RefusesRelativeParentsAndSizesWithoutProportions)
{
    EXPECT_THROW(FitSizeInFrame(TVekFrame(2, 0, 0, 1, 1, 0), TVekSize(0, 1, 1, 0)),
                 IllegalParentFrameUnits);
    // One side of zero is enough for a refusal. NaN needs a row of its own because it compares
    // unequal to everything, so a plain test for zero would not catch it.
    const TVekSize empty[] = {{0, 0, 3, 0}, {3, 4, 0, 0}, {2, 0, 0, 0}, {0, kNan, 1, 0}};
    for (const TVekSize& s : empty)
        EXPECT_THROW(FitSizeInFrame(TVekFrame(3, 0, 0, 5, 5, 0), s), IllegalMappingParameter);
    // A relative size of an empty parent is empty as well.
    EXPECT_THROW(FitSizeInFrame(TVekFrame(3, 0, 0, 0, 5, 0), TVekSize(2, 1, 1, 0)),
                 IllegalMappingParameter);
}

TEST(VekFrameMapping, RefusesWhatCannotBeMapped)
{
    const TVekFrame sheet(3, 4.25, 5.5, 8.5, 11, 0);
    struct Case { TVekFrame frame; TVekRect rect; };
    // A rotation of 1.0 is refused like 0.25, although a full turn looks the same as none. The
    // rectangle needs an extent in both directions: 10 to 10 has no height.
    const Case cases[] = {
        {{3, 4.25, 5.5, 8.5, 11, 0.25}, {0, 0, 850, 1100}},
        {{3, 4.25, 5.5, 8.5, 11, 1.0}, {0, 0, 850, 1100}},
        {sheet, {0, 0, 0, 1100}},
        {sheet, {10, 10, 850, 10}},
        {{3, 4.25, 5.5, 0, 11, 0}, {0, 0, 850, 1100}},
        {{3, 4.25, 5.5, 8.5, 0, 0}, {0, 0, 850, 1100}},
        {{3, kNan, 5.5, 8.5, 11, 0}, {0, 0, 850, 1100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.frame));
        // A new mapping for each row, so the scales checked after the exception are its starting
        // values and not left over from an earlier row.
        TVekMapping m;
        EXPECT_THROW(m.ToPixels(c.frame, c.rect), IllegalMappingParameter);
        EXPECT_EQ(m.scaleX, 1.0);   // left as it was
        EXPECT_EQ(m.scaleY, 1.0);
    }
    // Here the target is a frame as well, and it must meet the same demands: no half turn and no
    // height of zero.
    TVekMapping m;
    EXPECT_THROW(MakePixelMapping(m, sheet, TVekFrame(0, 0, 0, 100, 100, 0.5)), IllegalMappingParameter);
    EXPECT_THROW(MakePixelMapping(m, sheet, TVekFrame(0, 0, 0, 100, 0, 0)), IllegalMappingParameter);
}

TEST(VekFrameMapping, FramesOntoPixelRectangles)
{
    // A letter sheet in inches, twips and millimetres, each onto an 850 x 1100 rectangle at
    // (100, 50): 100 pixels to the inch whatever unit the sheet is given in.
    const TVekFrame sheets[] = {
        {3, 4.25, 5.5, 8.5, 11, 0},
        {5, 6120, 7920, 12240, 15840, 0},
        {4, 107.95, 139.7, 215.9, 279.4, 0},
    };
    const TVekRect device(100, 50, 950, 1150);
    struct Case { TVekFrame frame; TVekFrame pixels; TVekRect rect; };
    // At 100 pixels to the inch, a centre one inch in from the corner lies at 100 + 100 = 200 and
    // 50 + 100 = 150. The fourth row is 200 by 100 pixels turned a quarter, so its rectangle is
    // 100 wide and 200 high. The last row is 0.3 pixels wide, from 100.35 to 100.65, and still
    // gets one whole pixel.
    const Case cases[] = {
        {{3, 4.25, 5.5, 8.5, 11, 0}, {0, 525, 600, 850, 1100, 0}, {100, 50, 950, 1150}},
        {{3, 1, 1, 2, 2, 0}, {0, 200, 150, 200, 200, 0}, {100, 50, 300, 250}},
        {{5, 1440, 1440, 2880, 2880, 0}, {0, 200, 150, 200, 200, 0}, {100, 50, 300, 250}},
        {{4, 25.4, 25.4, 50.8, 25.4, 0.25}, {0, 200, 150, 200, 100, 0.25}, {150, 50, 250, 250}},
        {{3, 0.005, 0.005, 0.003, 0.003, 0}, {0, 100.5, 50.5, 0.3, 0.3, 0}, {100, 50, 101, 51}},
    };
    for (const TVekFrame& sheet : sheets) {
        SCOPED_TRACE("sheet " + Describe(sheet));
        TVekMapping m(device);
        m.ToPixels(sheet, device);
        EXPECT_EQ(m.units, sheet.units);
        EXPECT_EQ(m.deviceRect, device);
        // The mapping keeps the centre of the device rectangle: (100 + 950) / 2 = 525 and (50 +
        // 1150) / 2 = 600.
        EXPECT_EQ(m.pixelX, 525);
        EXPECT_EQ(m.pixelY, 600);
        for (const Case& c : cases) {
            SCOPED_TRACE(Describe(c.frame));
            const TVekFrame px = m.MapFrame(c.frame);
            ExpectFrameNear(px, c.pixels, 1e-9);
            // MapFrame keeps the rotation, while composing with the mapping gives upright bounds
            // that are ready to become a rectangle.
            EXPECT_EQ(ComposeFrameTransform(c.frame, m).ToRect(), c.rect);
        }
    }
}

TEST(VekFrameMapping, SizesExchangeAxesAtQuarterTurns)
{
    TVekMapping m;
    m.ToPixels(TVekFrame(4, 0, 0, 100, 100, 0), TVekRect(0, 0, 200, 400));
    struct Case { TVekSize size; TVekSize pixels; };
    // The scale is 2 across and 4 down, so 10 by 10 becomes 20 by 40. At 0.25 and 0.75 the width
    // lies along the vertical axis and takes the factor 4, giving 40 by 20. One inch is converted
    // to 25.4 first and gives 50.8 by 101.6, while a size in unit 2 is scaled as it stands.
    const Case cases[] = {
        {{4, 10, 10, 0}, {0, 20, 40, 0}},
        {{4, 10, 10, 0.5}, {0, 20, 40, 0.5}},
        {{4, 10, 10, 0.25}, {0, 40, 20, 0.25}},
        {{4, 10, 10, 0.75}, {0, 40, 20, 0.75}},
        {{4, 10, 10, 1.25}, {0, 20, 40, 1.25}},
        {{3, 1, 1, 0}, {0, 50.8, 101.6, 0}},
        {{2, 0.5, 0.5, 0}, {0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        const TVekSize s = m.ToMappingUnits(c.size);
        EXPECT_EQ(s.units, 0);
        EXPECT_NEAR(s.width, c.pixels.width, 1e-9);
        EXPECT_NEAR(s.height, c.pixels.height, 1e-9);
        EXPECT_EQ(s.rotation, c.pixels.rotation);
    }
}

TEST(VekFrameMapping, LargeTwipsLayoutsMapExactly)
{
    // A 60-inch banner in twips onto 6000 pixels: 100 pixels to the inch.
    const double w = 60 * 1440.0, h = 20 * 1440.0;
    TVekMapping m;
    MakeAffineTransform(m, TVekRect(0, 0, 6000, 2000));
    EXPECT_EQ(m.scaleX, 1.0);
    MakePixelMapping(m, TVekFrame(5, w / 2, h / 2, w, h, 0), TVekFrame(0, 3000, 1000, 6000, 2000, 0));
    // The centre lies one inch less 3.6 twips from the right and bottom edges. 3.6 twips are 0.25
    // pixels at this scale, hence 6000 - 100 + 0.25 = 5900.25.
    const TVekFrame hole(5, w - 1440 + 3.6, h - 1440 + 3.6, 1440, 1440, 0.125);
    const TVekFrame px = m.MapFrame(hole);
    ExpectFrameNear(px, TVekFrame(0, 5900.25, 1900.25, 100, 100, 0.125), 1e-9);
    const TVekRect r = ComposeFrameTransform(hole, m).ToRect();
    // Half the diagonal of the 100 pixel square is 70.71, so the edges 5829.54 and 5970.96 round
    // to 5830 and 5971.
    EXPECT_EQ(r, TVekRect(5830, 1830, 5971, 1971));
}
