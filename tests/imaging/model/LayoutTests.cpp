// Parse items of laid-out designs: their chain, their frames in the layout's units and in
// pixels for every unit and under rotation, index variants, and stability across re-layouts.
#include "ImageTestHelpers.h"

#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"

#include <gtest/gtest.h>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

// Units must match exactly, while the numbers may differ by the tolerance. Rotation is compared as
// a plain number of turns, so 0 and 1 would count as different.
void expectFrame(const TVekFrame& actual, const TVekFrame& expected, double tolerance = 1e-6)
{
    EXPECT_EQ(actual.units, expected.units);
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
    EXPECT_NEAR(actual.rotation, expected.rotation, tolerance);
}

} // namespace

TEST(Layout, ItemsOfEveryUnitLandOnTheirPixelsAt300Dpi)
{
    auto page = Composite::create();
    // 8 x 10 inches laid out in 2400 x 3000 pixels gives 300 pixels per inch both ways; the
    // expected pixels below depend on this ratio.
    page->setSize(TVekSize(VekUnitInch, 8.0, 10.0, 0.0));
    struct Case {
        const char* what;
        TVekFrame frame;
        TVekFrame pixels;
    };
    // x and y are the frame's centre. The twips row: 5760 / 1440 = 4 inches, times 300 is 1200.
    // The relative row takes shares of the page: 0.25 of 2400 is 600, 0.1 of 3000 is 300. Rotation
    // is in turns and leaves width and height as they were before turning, so the quarter turn
    // still expects 600 x 300.
    const Case cases[] = {
        {"inches", {VekUnitInch, 1.0, 1.0, 2.0, 2.0, 0.0}, {VekUnitDevice, 300, 300, 600, 600, 0}},
        {"millimetres", {VekUnitMillimetre, 25.4, 50.8, 25.4, 12.7, 0.0}, {VekUnitDevice, 300, 600, 300, 150, 0}},
        {"twips", {VekUnitTwips, 5760, 7200, 1440, 720, 0.0}, {VekUnitDevice, 1200, 1500, 300, 150, 0}},
        {"relative", {VekUnitRelative, 0.5, 0.5, 0.25, 0.1, 0.0}, {VekUnitDevice, 1200, 1500, 600, 300, 0}},
        {"quarter turn", {VekUnitInch, 4.0, 5.0, 2.0, 1.0, 0.25}, {VekUnitDevice, 1200, 1500, 600, 300, 0.25}},
        {"eighth turn", {VekUnitInch, 4.0, 5.0, 2.0, 1.0, 0.125}, {VekUnitDevice, 1200, 1500, 600, 300, 0.125}},
    };
    // Kept in the order of the cases, so that objects[i] can be matched with layout item i + 1.
    std::vector<ImagePtr> objects;
    for (const Case& c : cases) {
        objects.push_back(std::make_shared<Fill>());
        page->Add(Variant(), QString::fromLatin1(c.what), c.frame, {}, objects.back());
    }

    const LayoutPtr layout = LayoutItemInRect(page, TVekRect(0, 0, 2400, 3000));
    // The page itself is item 0 and its children follow in the order they were added. A wrong
    // count stops the test here, before the loop asks for items by index.
    ASSERT_EQ(layout->count(), 1 + int(std::size(cases)));
    const ParseItemPtr base = layout->item(0);
    EXPECT_EQ(base->object(), page);
    EXPECT_EQ(base->parent(), nullptr);
    expectFrame(base->frame(), TVekFrame(VekUnitInch, 4.0, 5.0, 8.0, 10.0, 0.0));
    expectFrame(base->pixelFrame(), TVekFrame(VekUnitDevice, 1200, 1500, 2400, 3000, 0));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const ParseItemPtr item = layout->item(int(i) + 1);
        EXPECT_EQ(item->object(), objects[i]);
        EXPECT_EQ(item->parent(), base);
        EXPECT_EQ(item->index(), int(i) + 1);
        // Whatever units a child was added in, its frame comes back in the page's inches.
        EXPECT_EQ(item->frame().units, VekUnitInch);
        expectFrame(item->pixelFrame(), cases[i].pixels, 1e-4);
    }
}

TEST(Layout, NestedAndTurnedCompositesCarryTheirChildren)
{
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, 4.0, 4.0, 0.0));
    auto group = Composite::create();
    group->setSize(TVekSize(VekUnitInch, 2.0, 1.0, 0.0));
    auto hole = std::make_shared<ImageHole>();
    // The hole sits in the group's left half.
    group->Add(Variant(), QStringLiteral("left"), TVekFrame(VekUnitInch, 0.5, 0.5, 1.0, 1.0, 0.0), {}, hole);
    // The group, half a turn round, in the page's centre: its left half comes out on the right.
    page->Add(Variant(), QStringLiteral("group"), TVekFrame(VekUnitInch, 2.0, 2.0, 2.0, 1.0, 0.5), {}, group);

    const LayoutPtr layout = LayoutItemInRect(page, TVekRect(0, 0, 400, 400));
    // Parents come before their children: page 0, group 1, hole 2.
    ASSERT_EQ(layout->count(), 3);
    const ParseItemPtr groupItem = layout->item(1);
    const ParseItemPtr holeItem = layout->item(2);
    EXPECT_EQ(groupItem->object(), group);
    EXPECT_EQ(holeItem->parent(), groupItem);
    EXPECT_EQ(holeItem->parent()->parent(), layout->item(0));
    EXPECT_EQ(layout->item(0)->children(), std::vector<ParseItemPtr>{groupItem});
    EXPECT_EQ(groupItem->children(), std::vector<ParseItemPtr>{holeItem});
    EXPECT_TRUE(holeItem->children().empty());
    // The hole's centre is 0.5 inch left of the group's centre (1.0, 0.5). Half a turn makes that
    // 0.5 inch right, so from the group's place at (2, 2) it lands on (2.5, 2) and takes over the
    // group's rotation. At 100 pixels per inch that is (250, 200).
    expectFrame(holeItem->frame(), TVekFrame(VekUnitInch, 2.5, 2.0, 1.0, 1.0, 0.5));
    expectFrame(holeItem->pixelFrame(), TVekFrame(VekUnitDevice, 250, 200, 100, 100, 0.5));
}

TEST(Layout, IndexVariantsErrorsAndStableItems)
{
    auto page = Composite::create();
    auto a = std::make_shared<Fill>();
    auto b = std::make_shared<ImageHole>();
    page->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1, 1, 1, 1, 0), {}, a);
    page->Add(Variant(), QString(), TVekFrame(VekUnitInch, 2, 2, 1, 1, 0), {}, b);

    auto layout = std::make_shared<ImageLayout>();
    TVekMapping mapping(TVekRect(0, 0, 800, 1000));
    const TVekFrame own = FrameOfSize(page->size());
    // Ties the page's own frame to the whole pixel rectangle; both layouts below use this same
    // mapping.
    mapping.ToPixels(own, TVekRect(0, 0, 800, 1000));
    layout->layoutImage(page, own, mapping);
    ASSERT_EQ(layout->count(), 3);

    EXPECT_EQ(layout->item(Variant::fromI2(1))->object(), a);
    EXPECT_EQ(layout->item(Variant(2))->object(), b);
    // With three items the valid indices are 0 to 2, so 3 is the first one past the end.
    for (const Variant& bad : {Variant(3), Variant(-1), Variant(QStringLiteral("x"))}) {
        try {
            layout->item(bad);
            FAIL() << "a bad index answered";
        } catch (const EngineError& error) {
            EXPECT_TRUE(error.error() == DISP_E_BADINDEX || error.error() == DISP_E_TYPEMISMATCH);
        }
    }

    // Laying the same objects out again keeps the items a selection holds.
    const ParseItemPtr heldB = layout->item(2);
    page->SetItemFrame(Variant::fromUnknown(b), TVekFrame(VekUnitInch, 3, 3, 1, 1, 0));
    // The bottom of the stack is laid out first, so b moves from index 2 to 1 and a becomes 2.
    page->MoveToBottom(Variant::fromUnknown(b));
    layout->layoutImage(page, own, mapping);
    // Compares pointers: the new layout must reuse the very item held, now with b's new index and
    // frame.
    EXPECT_EQ(layout->item(1), heldB);
    EXPECT_EQ(heldB->index(), 1);
    // 3 inches at 100 pixels per inch, which relies on a new composite being 8 inches wide by
    // default.
    EXPECT_NEAR(heldB->pixelFrame().x, 300.0, 1e-9);

    // An item no longer laid out says so; another layout finds the equivalent item.
    page->Remove(Variant::fromUnknown(a));
    // The page has already lost a, but the layout still lists it until layoutImage runs again.
    const ParseItemPtr heldA = layout->item(2);
    layout->layoutImage(page, own, mapping);
    EXPECT_EQ(heldA->index(), -1);
    EXPECT_EQ(layout->findItem(a.get()), nullptr);
    const LayoutPtr other = LayoutItemInRect(page, TVekRect(0, 0, 80, 100));
    // The held item belongs to the first layout, yet the match found in the other one stands for
    // the same object.
    EXPECT_EQ(other->findEquivalent(heldB)->object(), b);
    EXPECT_EQ(other->findEquivalent(heldA), nullptr);
}

TEST(Layout, RotatedSizesAndEmptyRectanglesAreRefused)
{
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, 4.0, 6.0, 0.25));
    EXPECT_THROW(LayoutItemInRect(page, TVekRect(0, 0, 100, 100)), IllegalMappingParameter);
    // Clears the rotation, so that the next refusal can only come from the rectangle's zero width.
    page->setSize(TVekSize(VekUnitInch, 4.0, 6.0, 0.0));
    EXPECT_THROW(LayoutItemInRect(page, TVekRect(0, 0, 0, 100)), IllegalMappingParameter);
    EXPECT_THROW(LayoutItemInRect(nullptr, TVekRect(0, 0, 10, 10)), EngineError);
    // The unit rectangle the pack layouts use is fine.
    EXPECT_EQ(LayoutItemInRect(page, TVekRect(0, 0, 1, 1))->count(), 1);
}
