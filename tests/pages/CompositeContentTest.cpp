// Reading composite page designs built with the engine into the arrangement's input: grouping
// names, the usage rule, which elements the blocks keep free and in what order, key-set numbers
// and their subjects, the featured area fitted to the main block and the lone block's board.
#include "pages/CompositeContent.h"
#include "foundation/Exceptions.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/text/Text.h"

#include <gtest/gtest.h>

#include <map>

using namespace vekImage;
using com::Variant;

namespace {

// The x and y are the centre of the frame: the 10 by 8 watermark at (5, 4) further down covers the
// whole page.
TVekFrame Inches(double x, double y, double w, double h)
{
    return TVekFrame(VekUnitInch, x, y, w, h, 0.0);
}

// The size is always set in inches, so a test that wants another unit has to set the size again
// afterwards.
std::shared_ptr<Composite> PageDesign(double width = 10.0, double height = 8.0)
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, width, height));
    return design;
}

// A null grouping leaves the attribute out altogether, while an empty but non-null string would
// still set it. The default argument is a null string, so Block() makes a block open to everybody.
ImagePtr Block(const QString& grouping = {}, bool board = false)
{
    auto block = std::make_shared<BlockArea>();
    if (!grouping.isNull())
        block->setAttribute(QStringLiteral("Grouping"), Variant(grouping));
    // An unmarked block gets no "Board" attribute at all, not one that says false.
    if (board)
        block->setAttribute(QStringLiteral("Board"), Variant(true));
    return block;
}

// Changes the object passed in and returns it, so that it can be wrapped round another call, as
// with Block() in the last test.
ImagePtr WithAttribute(ImagePtr object, const QString& name, const Variant& value)
{
    object->setAttribute(name, value);
    return object;
}

void Put(const std::shared_ptr<Composite>& design, const QString& name, const TVekFrame& frame, const ImagePtr& object)
{
    design->Add(Variant(), name, frame, {}, object);
}

// Subjects "1" … "9" arranged; names resolve through a table, one answer per source.
CompositeContentSources Sources(const ImagePtr& design,
                                std::map<QString, std::vector<std::vector<CObjectID>>> names = {})
{
    CompositeContentSources sources;
    sources.design = design;
    sources.compositeName = QStringLiteral("Class 4B");
    // Just these nine are arranged, so an id such as "99" can be returned by a name and still has
    // to be left out of the result.
    for (int i = 1; i <= 9; ++i)
        sources.arranged.insert(CObjectID(QString::number(i)));
    // The table is copied into the function, so it stays valid after this helper returns. A name
    // that is not in it gives an empty list, not an error.
    sources.resolveName = [names](const QString& name) {
        const auto it = names.find(name);
        return it == names.end() ? std::vector<std::vector<CObjectID>>{} : it->second;
    };
    return sources;
}

} // namespace

// Names are trimmed and empty ones dropped, so repeated or trailing tabs add nothing. A comma
// belongs to the name. Quotes protect a tab, a doubled quote inside them stands for one, and even
// quoted text is trimmed at its ends.
TEST(CompositeContent, GroupingSplitsAtTabsOnly)
{
    const struct {
        QString text;
        QStringList names;
    } cases[] = {
        {QStringLiteral("Smith\tJones"), {QStringLiteral("Smith"), QStringLiteral("Jones")}},
        {QStringLiteral("  Smith \t\t  Jones  \t"), {QStringLiteral("Smith"), QStringLiteral("Jones")}},
        {QStringLiteral("Smith, Anna\tJones"), {QStringLiteral("Smith, Anna"), QStringLiteral("Jones")}},
        {QStringLiteral("\"Room\t12\"\tGym"), {QStringLiteral("Room\t12"), QStringLiteral("Gym")}},
        {QStringLiteral("\"The \"\"A\"\" team\""), {QStringLiteral("The \"A\" team")}},
        {QStringLiteral("\" spaced \""), {QStringLiteral("spaced")}},
        {QStringLiteral(""), {}},
        {QStringLiteral(" \t \t"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseGroupingNames(c.text), c.names) << c.text.toStdString();
}

// A usage is two numbers. With a first number of 0, the second hides the element in kind 2 (for 0)
// or kind 1 (for 1), and kind 0 shows both. With a first number of 1 the kind does not matter: 0
// needs unfeatured subjects and 1 needs there to be none.
TEST(CompositeContent, UsageRule)
{
    // Text that does not fit the pattern shows the element in spite of the kind: no slash, a third
    // part, or a number other than 0 and 1. Spaces round the numbers are allowed, so " 1 / 1 " is
    // a valid rule and hides the element when there are unfeatured subjects.
    const struct {
        const char* usage;
        std::int32_t kind;
        bool hasUnfeatured;
        bool shows;
    } cases[] = {
        {"", 1, false, true},        {"junk", 2, false, true}, {"0", 1, false, true},    {"0/0", 0, false, true},
        {"0/0", 1, false, true},     {"0/0", 2, false, false}, {"0/1", 1, false, false}, {"0/1", 2, false, true},
        {"0/1", 0, true, true},      {"0/2", 1, false, true},  {"1/0", 0, true, true},   {"1/0", 2, false, false},
        {"1/1", 0, true, false},     {"1/1", 1, false, true},  {"1/2", 1, false, true},  {"1/1/1", 2, true, true},
        {" 1 / 1 ", 2, true, false}, {"2/0", 1, false, true},  {"-1/0", 1, false, true},
    };
    for (const auto& c : cases) {
        auto text = std::make_shared<TextObject>();
        text->setAttribute(QStringLiteral("usage"), Variant(QString::fromLatin1(c.usage)));
        EXPECT_EQ(CompositeElementShows(*text, c.kind, c.hasUnfeatured), c.shows)
            << c.usage << " kind " << c.kind << " unfeatured " << c.hasUnfeatured;
    }
}

// A block keeps free the elements that come after it in the design. The logo stands between the
// two blocks, so the left one lists it and the right one does not. Reserved and featured areas are
// listed for both blocks wherever they stand, at the end.
TEST(CompositeContent, BlocksKeepOtherElementsFreeWithReservedAndFeaturedLast)
{
    auto design = PageDesign();
    const TVekFrame reserved = Inches(9, 7, 1, 1);
    const TVekFrame featured = Inches(8, 2, 2, 2);
    const TVekFrame logo = Inches(1, 1, 1, 1);
    const TVekFrame unfeatured = Inches(5, 7.5, 4, 0.5);
    const TVekFrame title = Inches(5, 0.5, 6, 0.5);
    // It is the first element of the design, ahead of both blocks, and is expected in their lists
    // all the same.
    Put(design, "reserved", reserved, std::make_shared<ReservedElement>());
    Put(design, "left", Inches(3, 4, 4, 6), Block());
    Put(design, "featured", featured, std::make_shared<MainBlockArea>());
    Put(design, "logo", logo, std::make_shared<LabeledImage>());
    // A block without width has no room for cells and is dropped, which is why two blocks are
    // expected and "right" has index 1.
    Put(design, "flat", Inches(5, 5, 0, 2), Block());
    Put(design, "right", Inches(7, 4, 4, 6), Block());
    Put(design, "hole", Inches(2, 2, 1, 1), std::make_shared<ImageHole>());
    Put(design, "unfeatured", unfeatured, std::make_shared<UnfeaturedArea>());
    // The watermark covers the whole page, so keeping it free would leave the blocks no room. It
    // appears in none of the lists.
    Put(design, "mark", Inches(5, 4, 10, 8),
        WithAttribute(std::make_shared<TextObject>(), QStringLiteral("watermark"), Variant(true)));
    Put(design, "plainOnly", Inches(1, 7, 1, 1),
        WithAttribute(std::make_shared<TextObject>(), QStringLiteral("usage"), Variant(QStringLiteral("0/1"))));
    Put(design, "title", title, std::make_shared<TextObject>());

    // The lists are compared element by element, so their order counts as much as their content.
    // Neither block lists the other one.
    const struct {
        bool perSubject;
        bool hasUnfeatured;
        std::vector<TVekFrame> left;
        std::vector<TVekFrame> right;
        CompositeContentFlags flags;
    } cases[] = {
        // Plain: the hole and the featured area drop out; the "0/1" text shows.
        {false,
         true,
         {logo, unfeatured, Inches(1, 7, 1, 1), title, reserved},
         {unfeatured, Inches(1, 7, 1, 1), title, reserved},
         {false, false}},
        {false,
         false,
         {logo, Inches(1, 7, 1, 1), title, reserved},
         {Inches(1, 7, 1, 1), title, reserved},
         {false, false}},
        // Per subject: the hole is kept free, the "0/1" text is not shown, the featured area last.
        {true,
         true,
         {logo, Inches(2, 2, 1, 1), unfeatured, title, reserved, featured},
         {Inches(2, 2, 1, 1), unfeatured, title, reserved, featured},
         {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "per subject " << c.perSubject << " unfeatured " << c.hasUnfeatured);
        auto sources = Sources(design);
        sources.hasUnfeatured = c.hasUnfeatured;
        CCompositeArrangement::INPUT input;
        // The flags tell what the design turned out to need. In the plain cases both are false
        // although the design contains an image hole and a featured area.
        const CompositeContentFlags flags = ReadCompositeDesign(sources, c.perSubject, input);
        EXPECT_EQ(flags.perSubject, c.flags.perSubject);
        EXPECT_EQ(flags.featured, c.flags.featured);
        // The checks below index both blocks, so a wrong count has to end the test here.
        ASSERT_EQ(input.blocks.size(), 2u);
        EXPECT_EQ(input.blocks[0].area, Inches(3, 4, 4, 6));
        EXPECT_EQ(input.blocks[1].area, Inches(7, 4, 4, 6));
        EXPECT_EQ(input.blocks[0].elements, c.left);
        EXPECT_EQ(input.blocks[1].elements, c.right);
    }
}

// The page is in millimetres while its block is relative and its logo is in inches; both must come
// out in the page's unit.
TEST(CompositeContent, ElementFramesAreMappedIntoThePageDesignUnits)
{
    auto design = PageDesign(254.0, 203.2);
    // The helper has set these numbers as inches, so the size is set again with the right unit.
    // 254 by 203.2 mm is the usual 10 by 8 inches.
    design->setSize(TVekSize(VekUnitMillimetre, 254.0, 203.2));
    Put(design, "block", TVekFrame(VekUnitRelative, 0.25, 0.5, 0.5, 1.0), Block());
    Put(design, "logo", Inches(1, 1, 1, 1), std::make_shared<TextObject>());
    CCompositeArrangement::INPUT input;
    ReadCompositeDesign(Sources(design), false, input);
    ASSERT_EQ(input.blocks.size(), 1u);
    // The relative frame is scaled by the page: 0.25 and 0.5 of 254 are 63.5 and 127, and 0.5 and
    // 1.0 of 203.2 are 101.6 and 203.2.
    EXPECT_TRUE(input.blocks[0].area.IsEqual(TVekFrame(VekUnitMillimetre, 63.5, 101.6, 127.0, 203.2)));
    // Checked in its own right, because the block must be handed on in the page's unit and not in
    // the relative one it was given in.
    EXPECT_EQ(input.blocks[0].area.units, VekUnitMillimetre);
    ASSERT_EQ(input.blocks[0].elements.size(), 1u);
    // One inch is 25.4 mm, for the position as well as for the size.
    EXPECT_TRUE(input.blocks[0].elements[0].IsEqual(TVekFrame(VekUnitMillimetre, 25.4, 25.4, 25.4, 25.4)));
}

// Numbers are given out from 0 in block order, one for each different set of names. A block whose
// set shares a name with an earlier, different set is left out of the block table and is not
// keyed, and it uses up no number: after "A\tB" and "B", the block "C" gets 1.
TEST(CompositeContent, KeySetNumbersAndOverlaps)
{
    const std::map<QString, std::vector<std::vector<CObjectID>>> names = {
        {QStringLiteral("A"), {{"1", "2"}}},
        {QStringLiteral("B"), {{}, {"3"}}},
        {QStringLiteral("C"), {{"4"}}},
        {QStringLiteral("Gone"), {{"99"}}}, // not arranged
    };
    // -1 is a block that is in the table but open to everybody, while -2 is this test's own mark
    // for a block that is missing from the table.
    const struct {
        const char* what;
        std::vector<QString> groupings;    // null: no attribute
        std::vector<std::int32_t> numbers; // per block; -2: not in the block table
        std::vector<bool> keyed;
    } cases[] = {
        {"no grouping", {QString(), QString()}, {-1, -1}, {false, false}},
        {"same set shares a number", {"A", "A", "C"}, {0, 0, 1}, {true, true, true}},
        {"order of names does not matter", {"A\tB", "B\tA"}, {0, 0}, {true, true}},
        {"overlap with an earlier different set", {"A\tB", "B", "C"}, {0, -2, 1}, {true, false, true}},
        {"overlap with any earlier block", {"A", "C", "C\tA"}, {0, 1, -2}, {true, true, false}},
        {"names matching nobody leave an open block", {"Gone", "Nobody\t", "A"}, {-1, -1, 0}, {false, false, true}},
        {"unmatched names are dropped from the set", {"A\tGone", "A"}, {0, 0}, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto design = PageDesign();
        for (std::size_t i = 0; i < c.groupings.size(); ++i)
            Put(design, QStringLiteral("block%1").arg(i), Inches(1 + double(i), 4, 1, 1), Block(c.groupings[i]));
        CCompositeArrangement::INPUT input;
        ReadCompositeDesign(Sources(design, names), false, input);
        // Blocks left out of the table are still blocks of the arrangement, so the count matches
        // the design in every case.
        ASSERT_EQ(input.blocks.size(), c.groupings.size());
        std::set<std::int32_t> numbers;
        for (std::size_t i = 0; i < c.groupings.size(); ++i) {
            const auto it = input.blockKeySets.find(std::int32_t(i));
            EXPECT_EQ(it == input.blockKeySets.end() ? -2 : it->second, c.numbers[i]) << "block " << i;
            EXPECT_EQ(input.blocks[i].keyed, c.keyed[i]) << "block " << i;
            // For a block in the table, the tables have to agree: the key set's entry has the same
            // number and lists the block, and the number table gives that number too.
            if (it != input.blockKeySets.end()) {
                const auto entry = input.keySets.find(input.blocks[i].keySet);
                ASSERT_NE(entry, input.keySets.end());
                EXPECT_EQ(entry->second.number, it->second);
                EXPECT_TRUE(entry->second.blocks.count(std::int32_t(i)));
                EXPECT_EQ(input.keySetNumbers.at(input.blocks[i].keySet), it->second);
            }
        }
        // The empty key set has its entry with number -1 even where every block is keyed, so a
        // lookup for open blocks cannot fail.
        EXPECT_EQ(input.keySets.at({}).number, -1);
        EXPECT_EQ(input.keySetNumbers.at({}), -1);
    }
}

// Numbers follow the design but subjects are claimed in the order of the key-set table, which is
// sorted by name. Block "B" comes first and gets number 0, yet subject 2 goes to "A". Sharing a
// subject does not make two sets overlap; sharing a name does.
TEST(CompositeContent, SubjectsBelongToTheFirstKeySetThatClaimsThem)
{
    // "A" and "B" both name subject 2; the set {"A"} comes first in the table.
    const std::map<QString, std::vector<std::vector<CObjectID>>> names = {
        {QStringLiteral("A"), {{"1"}, {"2"}}},
        {QStringLiteral("B"), {{"2", "3"}, {}, {"3", "99"}}},
        {QStringLiteral("C"), {{"4", "4"}}},
    };
    auto design = PageDesign();
    Put(design, "b", Inches(2, 4, 1, 1), Block(QStringLiteral("B")));
    Put(design, "a", Inches(4, 4, 1, 1), Block(QStringLiteral("A")));
    Put(design, "c", Inches(6, 4, 1, 1), Block(QStringLiteral("C")));
    Put(design, "open", Inches(8, 4, 1, 1), Block());
    CCompositeArrangement::INPUT input;
    ReadCompositeDesign(Sources(design, names), false, input);

    const CompositeKeySet a{QStringLiteral("A")}, b{QStringLiteral("B")}, c{QStringLiteral("C")};
    EXPECT_EQ(input.keySets.at(b).number, 0);
    EXPECT_EQ(input.keySets.at(a).number, 1);
    EXPECT_EQ(input.keySets.at(c).number, 2);
    // Subjects 5 to 9 are arranged but named by no block, so they have no entry here.
    const std::map<CObjectID, std::int32_t> expected = {{"1", 1}, {"2", 1}, {"3", 0}, {"4", 2}};
    EXPECT_EQ(input.subjectKeySets, expected);
    // Each subject counts once. "B" names 2, 3, 3 and 99: 2 has gone to "A", 99 is not arranged
    // and 3 is a repeat, which leaves 1. "C" names 4 twice and also has 1.
    EXPECT_EQ(input.keySets.at(a).subjects, 2);
    EXPECT_EQ(input.keySets.at(b).subjects, 1);
    EXPECT_EQ(input.keySets.at(c).subjects, 1);
    // The subjects that nobody claimed are not counted for the open set either, although block 3
    // is entered for it.
    EXPECT_EQ(input.keySets.at({}).subjects, 0);
    EXPECT_EQ(input.keySets.at({}).blocks, std::set<std::int32_t>{3});
}

// Looking up a name may be costly and its answer must be the same for every block, so four blocks
// with one name ask once.
TEST(CompositeContent, EachNameIsResolvedOncePerBuild)
{
    int asked = 0;
    auto design = PageDesign();
    for (int i = 0; i < 4; ++i)
        Put(design, QStringLiteral("b%1").arg(i), Inches(1 + i, 4, 1, 1), Block(QStringLiteral("A")));
    auto sources = Sources(design);
    // The counter is captured by reference, so that the calls made during the reading are seen
    // here.
    sources.resolveName = [&asked](const QString&) {
        ++asked;
        return std::vector<std::vector<CObjectID>>{{"1"}};
    };
    CCompositeArrangement::INPUT input;
    ReadCompositeDesign(sources, false, input);
    EXPECT_EQ(asked, 1);
    // The single answer still reaches the key set that all four blocks share.
    EXPECT_EQ(input.keySets.at({QStringLiteral("A")}).subjects, 1);
}

// The main block's proportions are fitted into the area about the same centre, whatever unit they
// come in. 4 by 5 in a 6 by 6 area is scaled by the smaller of 6/4 and 6/5, giving 4.8 by 6.
TEST(CompositeContent, FeaturedAreaTakesTheMainBlockProportions)
{
    const TVekFrame area = Inches(5, 4, 6, 6);
    // A relative size is taken as a share of the area and is not scaled up to fill it: 0.5 by 0.25
    // of 6 by 6 is 3 by 1.5. A size with a zero side has no proportions, so the area stays as it
    // is.
    const struct {
        TVekSize mainBlock;
        TVekFrame fitted;
    } cases[] = {
        {TVekSize(VekUnitRelative, 1.0, 1.0), area},
        {TVekSize(VekUnitInch, 4.0, 5.0), Inches(5, 4, 4.8, 6)},
        {TVekSize(VekUnitMillimetre, 254.0, 127.0), Inches(5, 4, 6, 3)},
        {TVekSize(VekUnitPixel, 300.0, 200.0), Inches(5, 4, 6, 4)},
        {TVekSize(VekUnitRelative, 0.5, 0.25), Inches(5, 4, 3, 1.5)},
        {TVekSize(VekUnitInch, 0.0, 5.0), area},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mainBlock.units << " " << c.mainBlock.width << "x" << c.mainBlock.height);
        auto design = PageDesign();
        Put(design, "block", Inches(2, 4, 3, 7), Block());
        Put(design, "featured", area, std::make_shared<MainBlockArea>());
        auto sources = Sources(design);
        sources.mainBlockSize = c.mainBlock;
        CCompositeArrangement::INPUT input;
        ReadCompositeDesign(sources, true, input);
        // The featured area is the one element that the block keeps free, so index 0 is the fitted
        // frame.
        ASSERT_EQ(input.blocks[0].elements.size(), 1u);
        const TVekFrame got = input.blocks[0].elements[0];
        // The result stays in the page's unit even when the main block is given in millimetres or
        // pixels.
        EXPECT_EQ(got.units, VekUnitInch);
        EXPECT_NEAR(got.x, c.fitted.x, 1e-9);
        EXPECT_NEAR(got.y, c.fitted.y, 1e-9);
        EXPECT_NEAR(got.width, c.fitted.width, 1e-9);
        EXPECT_NEAR(got.height, c.fitted.height, 1e-9);
    }

    // With a relative page size the area has no real proportions to fit an inch size into, so the
    // reading fails and does not guess.
    auto relative = Composite::create();
    relative->setSize(TVekSize(VekUnitRelative, 1.0, 1.0));
    Put(relative, "featured", TVekFrame(VekUnitRelative, 0.5, 0.5, 0.5, 0.5), std::make_shared<MainBlockArea>());
    auto sources = Sources(relative);
    sources.mainBlockSize = TVekSize(VekUnitInch, 4.0, 5.0);
    CCompositeArrangement::INPUT input;
    EXPECT_THROW(ReadCompositeDesign(sources, true, input), IllegalParentFrameUnits);
}

// A lone block carries the page's board whether it is marked or not. With more blocks only a
// marked one does, and two unmarked blocks get none. A page position of 0 means no board and
// overrides the mark.
TEST(CompositeContent, BoardPositions)
{
    const struct {
        const char* what;
        std::vector<bool> boards; // per block: its "Board" attribute
        std::int32_t pagePosition;
        std::vector<std::int32_t> positions;
    } cases[] = {
        {"a lone block carries the board", {false}, 3, {3}},         {"a lone block marked", {true}, 4, {4}},
        {"only the marked of two blocks", {false, true}, 2, {0, 2}}, {"no board on the page", {true, false}, 0, {0, 0}},
        {"two unmarked blocks", {false, false}, 1, {0, 0}},          {"no blocks", {}, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto design = PageDesign();
        // The blocks all have the same name, which does not stop them from being read as separate
        // blocks.
        for (std::size_t i = 0; i < c.boards.size(); ++i)
            Put(design, "block", Inches(2 + 3 * double(i), 4, 2, 6), Block({}, c.boards[i]));
        auto sources = Sources(design);
        sources.boardPosition = c.pagePosition;
        CCompositeArrangement::INPUT input;
        ReadCompositeDesign(sources, false, input);
        // Collected into one list so that the number of blocks is compared together with their
        // positions, including the design without blocks.
        std::vector<std::int32_t> positions;
        for (const auto& block : input.blocks)
            positions.push_back(block.boardPosition);
        EXPECT_EQ(positions, c.positions);
    }
}

// A missing design is reported as E_FAIL, and the message carries the composite's name so that the
// user can tell which one is meant.
TEST(CompositeContent, FailuresNameTheComposite)
{
    auto sources = Sources(nullptr);
    CCompositeArrangement::INPUT input;
    try {
        ReadCompositeDesign(sources, false, input);
        // Ends the test if nothing was thrown; the handler below does not catch it, as it is a
        // test failure and not an exception.
        FAIL() << "no error";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
        EXPECT_TRUE(error.message().contains(QStringLiteral("Class 4B")));
    }

    // A "Board" value that is no boolean is an error, not a silent false.
    auto design = PageDesign();
    // Block() leaves the attribute out, so this text is the block's one "Board" value.
    Put(design, "block", Inches(2, 4, 2, 6),
        WithAttribute(Block(), QStringLiteral("Board"), Variant(QStringLiteral("perhaps"))));
    sources = Sources(design);
    // The kind of exception is left open here; what counts is that the reading does not go on.
    EXPECT_ANY_THROW(ReadCompositeDesign(sources, false, input));
}
