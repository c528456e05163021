#include "designer/DesignClipboard.h"

#include "CanvasFrameExpect.h"

#include "details/ParseItemArray.h"
#include "foundation/Exceptions.h"
#include "imaging/model/Fill.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectStream.h"

#include <gtest/gtest.h>

using namespace vekImage;
using com::Variant;

namespace {

std::shared_ptr<Composite> clipboardDesign(double width, double height)
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, width, height, 0.0));
    return design;
}

std::shared_ptr<Fill> clipboardFill(std::uint32_t colour)
{
    auto fill = std::make_shared<Fill>();
    fill->setColors(colour, 0);
    return fill;
}

// The laid-out items of the composite's objects at the given indexes, as the canvas selects them.
ParseItemArray clipboardSelect(const std::shared_ptr<Composite>& design, std::initializer_list<int> items,
                               std::shared_ptr<ImageLayout>& layout)
{
    layout = std::make_shared<ImageLayout>();
    const TVekSize size = design->size();
    const TVekFrame own(size.units, size.width / 2, size.height / 2, size.width, size.height, 0.0);
    TVekMapping mapping(TVekRect(0, 0, 1000, 800));
    mapping.ToPixels(own, TVekRect(0, 0, 1000, 800));
    layout->layoutImage(design, own, mapping);
    ParseItemArray selection;
    for (int item : items)
        selection.Add(layout->item(Variant(item + 1)));
    return selection;
}

QByteArray clipboardStream(const IImage& object)
{
    ByteArrayStream stream;
    saveObject(stream, &object);
    return stream.data();
}

} // namespace

// Frames keep their place relative to the page: a 10 × 8 in design pasted into a 5 × 4 in one
// halves positions and sizes.
TEST(DesignClipboard, PasteScalesFramesToTheTargetDesign)
{
    struct Row {
        TVekFrame frame;
        TVekFrame pasted;
    };
    const Row rows[] = {
        {TVekFrame(VekUnitInch, 2.0, 3.0, 4.0, 2.0, 0.0), TVekFrame(VekUnitInch, 1.0, 1.5, 2.0, 1.0, 0.0)},
        {TVekFrame(VekUnitInch, 5.0, 4.0, 10.0, 8.0, 0.125), TVekFrame(VekUnitInch, 2.5, 2.0, 5.0, 4.0, 0.125)},
        // A relative item stays relative, and so at the same place of the smaller page.
        {TVekFrame(VekUnitRelative, 0.5, 0.5, 0.25, 0.25, 0.0), TVekFrame(VekUnitRelative, 0.5, 0.5, 0.25, 0.25, 0.0)},
        // An item in another length unit than its design's is taken at its size on the page.
        {TVekFrame(VekUnitMillimetre, 50.8, 76.2, 101.6, 50.8, 0.0), TVekFrame(VekUnitInch, 1.0, 1.5, 2.0, 1.0, 0.0)},
    };
    auto source = clipboardDesign(10.0, 8.0);
    for (const Row& row : rows)
        source->Add(Variant(), QString(), row.frame, ContentPlacement::at(row.frame), clipboardFill(0x123456));
    std::shared_ptr<ImageLayout> layout;
    CDesignClipboard clipboard;
    clipboard.Copy(source.get(), clipboardSelect(source, {0, 1, 2, 3}, layout));
    ASSERT_EQ(clipboard.ObjectCount(), 4);

    auto target = clipboardDesign(5.0, 4.0);
    clipboard.Paste(target.get());
    ASSERT_EQ(target->Count(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TVekFrame frame = target->GetItemFrame(Variant(i));
        designer::test::expectFrame(frame, rows[i].pasted);
        EXPECT_EQ(target->GetItemPlacement(Variant(i)), ContentPlacement::at(frame));
    }
}

// A paste into the design it was copied from lands beside the original, the same size; into
// another design it lands at the same place of the page.
TEST(DesignClipboard, PasteIntoItsOwnDesignIsSetOff)
{
    auto source = clipboardDesign(10.0, 8.0);
    const TVekFrame frame(VekUnitInch, 2.0, 2.0, 2.0, 1.0, 0.0);
    source->Add(Variant(), QString(), frame, ContentPlacement::at(frame), clipboardFill(0x123456));
    std::shared_ptr<ImageLayout> layout;
    CDesignClipboard clipboard;
    clipboard.Copy(source.get(), clipboardSelect(source, {0}, layout));
    clipboard.Paste(source.get());
    ASSERT_EQ(source->Count(), 2);
    const TVekFrame pasted = source->GetItemFrame(Variant(1));
    EXPECT_GT(pasted.x, frame.x);
    EXPECT_GT(pasted.y, frame.y);
    EXPECT_DOUBLE_EQ(pasted.width, frame.width);
    EXPECT_DOUBLE_EQ(pasted.height, frame.height);
    EXPECT_EQ(source->GetItemPlacement(Variant(1)), ContentPlacement::at(pasted));
    auto other = clipboardDesign(10.0, 8.0);
    clipboard.Paste(other.get());
    EXPECT_EQ(other->GetItemFrame(Variant(0)), frame);
}

// Pasted objects are objects of their own: not the source's, not each other's, not the
// clipboard's; later edits of any of them leave the others alone.
TEST(DesignClipboard, PastedObjectsAreIndependent)
{
    auto source = clipboardDesign(10.0, 8.0);
    const TVekFrame frame(VekUnitInch, 2.0, 2.0, 2.0, 2.0, 0.0);
    auto original = clipboardFill(0x00102030);
    source->Add(Variant(), QString(), frame, ContentPlacement::at(frame), original);
    const QByteArray copied = clipboardStream(*original);

    std::shared_ptr<ImageLayout> layout;
    CDesignClipboard clipboard;
    clipboard.Copy(source.get(), clipboardSelect(source, {0}, layout));
    original->setColors(0x00ffffff, 0);   // an edit after Copy is not part of what was copied

    auto other = clipboardDesign(10.0, 8.0);
    const auto intoSource = clipboard.Paste(source.get());
    const auto intoOther = clipboard.Paste(other.get());
    const auto again = clipboard.Paste(other.get());
    ASSERT_EQ(source->Count(), 2);
    ASSERT_EQ(other->Count(), 2);
    const std::vector<ImagePtr> pasted{intoSource[0], intoOther[0], again[0]};
    for (std::size_t i = 0; i < pasted.size(); ++i) {
        EXPECT_NE(pasted[i], original);
        EXPECT_EQ(clipboardStream(*pasted[i]), copied);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(pasted[i], pasted[j]);
    }
    std::dynamic_pointer_cast<Fill>(pasted[1])->setColors(0x00000001, 0);
    EXPECT_EQ(clipboardStream(*pasted[0]), copied);
    EXPECT_EQ(clipboardStream(*pasted[2]), copied);
    // The clipboard still holds what was copied.
    auto fresh = clipboardDesign(10.0, 8.0);
    EXPECT_EQ(clipboardStream(*clipboard.Paste(fresh.get())[0]), copied);
    EXPECT_THROW(clipboard.Copy(nullptr, ParseItemArray()), EngineError);
    EXPECT_TRUE(clipboard.IsEmpty());
}

// Objects nested as deep as a design file can hold paste; one level more is refused before any
// object is added, naming the limit: the design saved with it could not be opened again.
TEST(DesignClipboard, PasteStopsAtTheNestingADesignFileCanHold)
{
    for (const int depth : {kMaxObjectNesting - 1, kMaxObjectNesting}) {
        SCOPED_TRACE(depth);
        auto source = clipboardDesign(4, 4);
        auto inner = Composite::create();
        source->Add(Variant(), QString(), TVekFrame(VekUnitInch, 2, 2, 1, 1, 0), {}, inner);
        // `depth` objects deep counting the pasted one: it sits at depth + 1 in the design's file.
        for (int level = 1; level < depth; ++level) {
            auto next = Composite::create();
            inner->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1, 1, 1, 1, 0), {}, next);
            inner = next;
        }
        std::shared_ptr<ImageLayout> layout;
        CDesignClipboard clipboard;
        clipboard.Copy(source.get(), clipboardSelect(source, {0}, layout));
        auto target = clipboardDesign(4, 4);
        if (depth < kMaxObjectNesting) {
            EXPECT_EQ(clipboard.Paste(target.get()).size(), 1u);
            EXPECT_NO_THROW(checkStorable(target.get()));
            continue;
        }
        try {
            clipboard.Paste(target.get());
            ADD_FAILURE() << "objects the design's file cannot hold were pasted";
        } catch (const CMyException& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("more than 64 deep"))) << error.message().toStdString();
        }
        EXPECT_EQ(target->Count(), 0);
    }
}
