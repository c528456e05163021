/*
 * Tables of page sizes check PickPaper, which chooses from the papers a printer offers, and
 * FitCustomPaper, which cuts a paper to the page. Both see the index line as extra room beside or
 * below the page, so the strip can change the result.
 */
#include "print/printers/PaperPolicies.h"

#include <gtest/gtest.h>

namespace {

// Expected picks are positions in this list, so its order matters. The first, fifth and sixth
// papers share an area of 24, which sets up the ties.
const std::vector<PaperRecord> kPapers = {
    {4, 6, 1}, {5, 7, 2}, {8, 10, 3}, {8.5f, 11, 4}, {6, 4, 5}, {3, 8, 6},
};

TEST(PaperPolicies, PickTheSmallestFittingPaperTurnedWhereNeeded)
{
    IndexLineStrip none;
    IndexLineStrip below;
    below.on = true;
    // A 4 x 5.6 page then needs 5.6 + 0.5 = 6.1 inches of length, so 4 x 6 fails and 5 x 7 is
    // picked.
    below.position = 2; // 0.25 inch, twice for centred pages
    struct Case {
        const char* name;
        std::vector<PaperRecord> papers;
        float w, h;
        // Of the papers listed here, only the one numbered 256 passes this filter; position -1
        // means none did.
        bool customOnly;
        IndexLineStrip line;
        PaperPick expected;
    } cases[] = {
        {"the lower of two equal areas, turned", kPapers, 4, 6, false, none, {4, true}},
        {"equal areas: the lower wins", kPapers, 3.5f, 3.5f, false, none, {4, false}},
        {"the same paper twice: the first", {{5, 4, 1}, {5, 4, 2}}, 3, 3, false, none, {0, false}},
        {"turned", {{4, 6, 1}, {5, 7, 2}}, 6.5f, 4.5f, false, none, {1, true}},
        {"larger than all: the largest, turned to the page", kPapers, 14, 9, false, none, {3, true}},
        {"larger than all, same orientation", kPapers, 9, 14, false, none, {3, false}},
        {"custom only without custom media: none", kPapers, 4, 6, true, none, {-1, false}},
        {"custom only", {{4, 6, 1}, {9, 12, 256}}, 4, 6, true, none, {1, false}},
        {"index-line strip below needs a longer paper", kPapers, 4, 5.6f, false, below, {1, false}},
        {"without the strip it fits", kPapers, 4, 5.6f, false, none, {4, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickPaper(c.papers, c.w, c.h, c.customOnly, c.line, 1), c.expected) << c.name;

    // A refused pair is searched around.
    EXPECT_EQ(PickPaper(kPapers, 4, 6, false, none, 1, {{4, true}}), (PaperPick{0, false}));
}

TEST(PaperPolicies, CustomPapersAreCutFromThePageWithinTheirLimits)
{
    IndexLineStrip none;
    IndexLineStrip side;
    side.on = true;
    // Here the strip adds to the width: (4 + 0.5) * 254 = 1143.
    side.position = 1;
    struct Case {
        const char* name;
        // Page and limits are in inches; a limit of 0 leaves only the 129 inch cap.
        float w, h, maxW, maxL;
        IndexLineStrip line;
        CustomPaper expected;
    } cases[] = {
        {"upright, the shorter run", 8, 4, 0, 0, none, {2032, 1016, false, true}},
        {"turned when that runs shorter", 4, 8, 0, 0, none, {2032, 1016, true, true}},
        {"over 129 inches is cut to 129", 10, 200, 0, 0, none, {2540, 32766, false, false}},
        {"the device's largest caps it", 10, 50, 30, 40, none, {2540, 10160, false, false}},
        {"turned when only that fits the device", 12, 10, 11, 40, none, {2540, 3048, true, true}},
        {"the index line widens the paper", 4, 4, 0, 0, side, {1143, 1016, false, true}},
    };
    for (const Case& c : cases) {
        const CustomPaper paper = FitCustomPaper(c.w, c.h, c.maxW, c.maxL, c.line, 1);
        EXPECT_EQ(paper.widthTenths, c.expected.widthTenths) << c.name;
        EXPECT_EQ(paper.lengthTenths, c.expected.lengthTenths) << c.name;
        EXPECT_EQ(paper.landscape, c.expected.landscape) << c.name;
        // False once the length had to be cut, as when 50 inches becomes 40.
        EXPECT_EQ(paper.fits, c.expected.fits) << c.name;
    }
    EXPECT_EQ(ToTenthsOfMillimetre(1.0), 254);
    // 500 inches would be 127000; the result stops at 129 * 254 = 32766.
    EXPECT_EQ(ToTenthsOfMillimetre(500.0), 32766);
}

} // namespace
