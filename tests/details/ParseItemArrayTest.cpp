/*
 * Checks how a ParseItemArray holds items of one layout and swaps them for equivalent ones when
 * Rebind is given a later layout. Design builds a small image tree, layOut turns it into a layout,
 * and a Case names the items to hold, makes the second layout and lists what must remain. Two
 * plain tests follow: one for how long held items keep their parents alive, one for telling
 * objects apart through different interface pointers.
 */
#include "details/ParseItemArray.h"

#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vekImage;
using com::Variant;

namespace {

// A page with two fills and a group holding a hole: the held items come from its first layout.
struct Design {
    std::shared_ptr<Composite> page = Composite::create();
    std::shared_ptr<Composite> group = Composite::create();
    std::shared_ptr<Fill> a = std::make_shared<Fill>();
    std::shared_ptr<Fill> b = std::make_shared<Fill>();
    std::shared_ptr<ImageHole> hole = std::make_shared<ImageHole>();

    Design()
    {
        page->Add(Variant(), QStringLiteral("a"), TVekFrame(VekUnitInch, 1, 1, 1, 1, 0), {}, a);
        page->Add(Variant(), QStringLiteral("b"), TVekFrame(VekUnitInch, 2, 2, 1, 1, 0), {}, b);
        group->Add(Variant(), QStringLiteral("hole"), TVekFrame(VekUnitInch, 0.5, 0.5, 1, 1, 0), {}, hole);
        page->Add(Variant(), QStringLiteral("group"), TVekFrame(VekUnitInch, 3, 3, 2, 2, 0), {}, group);
    }
    // Turns an object back into its label by identity, so cases can be written and failures read
    // as names. An object from outside the design, or null, gives "?".
    std::string nameOf(const ImagePtr& object) const
    {
        const std::pair<const IImage*, const char*> names[] = {
            {page.get(), "page"}, {group.get(), "group"}, {a.get(), "a"}, {b.get(), "b"}, {hole.get(), "hole"}};
        for (const auto& [known, name] : names)
            if (!IsDifferentObject(known, object.get()))
                return name;
        return "?";
    }
};

// The rectangle is fixed, so two layouts of one case differ only through the design or the image
// put on top.
LayoutPtr layOut(const ImagePtr& top) { return LayoutItemInRect(top, TVekRect(0, 0, 400, 400)); }

struct Case {
    const char* what;
    std::vector<std::string> held; // objects of the held items, in order, from the first layout
    // Runs after the array is filled and may change the design first. An empty function stands for
    // re-binding to no layout.
    std::function<LayoutPtr(Design&)> rebuild;
    // Expected answer of Rebind: true even when every item is dropped, false when the array held
    // nothing to begin with.
    bool answer;
    std::vector<std::string> after;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

class RebindTable : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(RebindTable, ReplacesEquivalentItemsInOrderAndDropsTheRest)
{
    const Case& c = GetParam();
    Design design;
    const LayoutPtr first = layOut(design.page);
    ParseItemArray array;
    // Looping over the names outside and the layout inside makes order and repeats come from the
    // case: "a", "a" adds the same item twice.
    for (const std::string& name : c.held) {
        for (int i = 0; i < first->count(); ++i)
            if (design.nameOf(first->item(i)->object()) == name)
                array.Add(first->item(i));
    }
    ASSERT_EQ(array.GetCount(), c.held.size());

    const LayoutPtr rebuilt = c.rebuild ? c.rebuild(design) : nullptr;
    EXPECT_EQ(array.Rebind(rebuilt.get()), c.answer);
    std::vector<std::string> after;
    for (const auto& item : array) {
        after.push_back(design.nameOf(item->object()));
        // Every item held now is the rebuilt layout's own.
        bool fromRebuilt = false;
        // Old and new items refer to the same design objects, so names alone would also accept an
        // item that was never replaced; only the pointers tell.
        for (int i = 0; rebuilt && i < rebuilt->count(); ++i)
            fromRebuilt = fromRebuilt || rebuilt->item(i) == item;
        EXPECT_TRUE(fromRebuilt) << after.back();
    }
    EXPECT_EQ(after, c.after);
}

// In the third case the held chains are hole-group-page and group-page, while the new layout
// offers hole-group and group alone. Neither matches, so both items go although their objects are
// still laid out.
INSTANTIATE_TEST_SUITE_P(
    Table, RebindTable,
    testing::Values(
        Case{"the same design laid out anew: every item replaced, order kept (b before a, twice a)",
             {"hole", "b", "a", "a"},
             [](Design& d) { return layOut(d.page); },
             true,
             {"hole", "b", "a", "a"}},
        Case{"an object taken out of the design: its item goes, the next moves up",
             {"a", "b", "hole"},
             [](Design& d) {
                 // The removal must come before the layout. The design still owns b afterwards;
                 // only the page has lost it.
                 d.page->Remove(Variant::fromUnknown(d.b));
                 return layOut(d.page);
             },
             true,
             {"a", "hole"}},
        Case{"the group laid out on its own: the hole's held chain is a level longer and goes",
             {"hole", "group"},
             [](Design& d) { return layOut(d.group); },
             true,
             {}},
        Case{"a layout with no items drops everything",
             {"a", "group"},
             [](Design&) { return std::make_shared<ImageLayout>(); },
             true,
             {}},
        Case{"no layout: everything is let go", {"a", "hole"}, nullptr, true, {}},
        Case{"an empty array answers false", {}, [](Design& d) { return layOut(d.page); }, false, {}}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

TEST(ParseItemArray, ItemsKeepTheirChainsUntilTheyAreLetGo)
{
    ParseItemArray array;
    // Weak pointers watch the top item and the page without keeping them alive, so expired() shows
    // when the array lets go.
    std::weak_ptr<IImageParseItem> top;
    std::weak_ptr<IImage> page;
    {
        Design design;
        const LayoutPtr layout = layOut(design.page);
        const ParseItemPtr hole = layout->item(layout->count() - 1);
        top = layout->item(0);
        page = design.page;
        array.Add(hole);
        array.Add(hole);
        EXPECT_TRUE(array.Contains(hole.get()));
        EXPECT_FALSE(array.Contains(layout->item(0).get()));
        // The two entries sit at 0 and 1, so index 2 is just past the end and is refused.
        EXPECT_FALSE(array.RemoveAt(2));
        EXPECT_TRUE(array.Remove(hole.get()));
        EXPECT_EQ(array.GetCount(), 1u) << "Remove takes the first place only";
    }
    // The layout and the design are gone; the held item keeps its chain up to the page.
    ASSERT_FALSE(top.expired());
    EXPECT_FALSE(page.expired());
    // The remaining entry is the hole: its parent is the group's item, and that one's parent is
    // the page's, which was item 0.
    EXPECT_EQ(array[0]->parent()->parent(), top.lock());

    // Re-bound to nothing, the array lets go of all of it.
    EXPECT_TRUE(array.Rebind(nullptr));
    EXPECT_TRUE(array.IsEmpty());
    EXPECT_TRUE(top.expired());
    EXPECT_TRUE(page.expired());
}

TEST(ParseItemArray, ObjectsAreTheSameWhicheverInterfaceNamesThem)
{
    auto fill = std::make_shared<Fill>();
    auto other = std::make_shared<Fill>();
    const IImage* asImage = fill.get();
    EXPECT_FALSE(IsDifferentObject(asImage, fill.get()));
    EXPECT_TRUE(IsDifferentObject(fill.get(), other.get()));
    // A null pointer differs from an object, but two nulls count as the same.
    EXPECT_TRUE(IsDifferentObject(fill.get(), nullptr));
    EXPECT_FALSE(IsDifferentObject(nullptr, nullptr));
}
