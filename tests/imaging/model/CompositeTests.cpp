// The object model as the pages and the designer call it: classification, attributes, composite
// operations with their change events, named elements and patterns, insertion, clones.
#include "ImageTestHelpers.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

// Frames hold their centre first, then their size, so this one spans 0.5 to 1.5 inches on both
// axes.
const TVekFrame kFrame(VekUnitInch, 1.0, 1.0, 1.0, 1.0, 0.0);

// A key holding the object itself finds the item by identity, so it keeps working after moves that
// change the index, and it needs no name.
Variant keyOf(const ImagePtr& object)
{
    return Variant::fromUnknown(object);
}

// The renderer's classification: the first kind answered, in its fixed order.
int classify(const ImagePtr& object)
{
    // The order decides: a LabeledImage also answers ImageHole, so it must be asked about first or
    // it would be classed as 4 instead of 3. The result is the position counted from 1, and 0
    // means none of the five answered.
    const QUuid order[] = {iid::Text, iid::Barcode, iid::LabeledImage, iid::ImageHole, iid::Fill};
    for (int i = 0; i < 5; ++i) {
        if (answersInterface(object.get(), order[i]))
            return i + 1;
    }
    return 0;
}

std::vector<ImagePtr> itemsOf(const Composite& composite)
{
    std::vector<ImagePtr> items;
    for (int i = 0; i < composite.Count(); ++i)
        items.push_back(composite.GetItem(Variant(i)));
    return items;
}

} // namespace

// Each class id goes through createObject, and the new object is asked for interfaces it must
// answer and for others it must refuse. The refusals keep near relations apart: BlockArea and
// MainBlockArea are both placeholders, but neither may answer for the other.
TEST(ObjectModel, EveryClassIsCreatedByItsIdAndAnswersItsKinds)
{
    struct Case {
        QUuid clsid;
        std::vector<QUuid> answers;
        std::vector<QUuid> refuses;
        int kind; // classification of the renderer (0 container or none; -1 not checked)
    };
    const Case cases[] = {
        {clsid::Composite, {iid::Image, iid::Composite}, {iid::ImageHole, iid::Fill}, 0},
        {clsid::Text, {iid::Image, iid::Text, iid::TextLayout}, {iid::Barcode, iid::Composite}, 1},
        {clsid::Barcode, {iid::Image, iid::Barcode}, {iid::Text}, 2},
        {clsid::CurvedText, {iid::Image, iid::CurvedText}, {iid::Barcode, iid::ImageHole}, -1},
        {clsid::ImageHole, {iid::Image, iid::ImageHole}, {iid::LabeledImage, iid::Composite}, 4},
        {clsid::LabeledImage, {iid::Image, iid::ImageHole, iid::LabeledImage}, {iid::Fill}, 3},
        {clsid::Fill, {iid::Image, iid::Fill}, {iid::ImageHole}, 5},
        {clsid::RasterGraphic,
         {iid::Image, iid::RasterGraphic, iid::Crop, iid::SizeLimit, iid::Mask, iid::Background, iid::ImageGeometry},
         {iid::VectorGraphic, iid::ImageHole},
         0},
        {clsid::VectorGraphic, {iid::Image, iid::VectorGraphic}, {iid::RasterGraphic}, 0},
        {clsid::GraphicFile, {iid::Image, iid::GraphicFile}, {iid::VectorGraphic}, 0},
        {clsid::NamesTable, {iid::Image, iid::NamesTable}, {iid::Fill}, 0},
        {clsid::MaskHolder, {iid::Image, iid::MaskHolder}, {iid::RasterGraphic}, 0},
        {clsid::BlockArea, {iid::Image, iid::Placeholder, iid::BlockArea}, {iid::MainBlockArea, iid::UnfeaturedArea}, 0},
        {clsid::MainBlockArea, {iid::Placeholder, iid::MainBlockArea}, {iid::BlockArea}, 0},
        {clsid::UnfeaturedArea, {iid::Placeholder, iid::UnfeaturedArea}, {iid::BlockArea}, 0},
        {clsid::ReservedElement, {iid::Placeholder, iid::ReservedElement}, {iid::BlockArea}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clsid.toString().toStdString());
        const ImagePtr object = createObject(c.clsid);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->classId(), c.clsid);
        for (const QUuid& id : c.answers)
            EXPECT_TRUE(answersInterface(object.get(), id)) << id.toString().toStdString();
        for (const QUuid& id : c.refuses)
            EXPECT_FALSE(answersInterface(object.get(), id)) << id.toString().toStdString();
        if (c.kind >= 0) {
            EXPECT_EQ(classify(object), c.kind);
        }
        // The kind query is an ordinary "no", never an error.
        EXPECT_EQ(com::queryInterface<IComposite>(object) != nullptr, c.clsid == clsid::Composite);
    }

    // An unknown id must raise an error, not return null. FAIL leaves the test when nothing was
    // thrown; otherwise the error has to carry both the code for an unregistered class and the
    // interface that was asked for.
    try {
        createObject(QUuid(0x12345678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
        FAIL() << "an unknown class was created";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.error(), com::REGDB_E_CLASSNOTREG);
        EXPECT_EQ(error.interfaceId(), iid::Image);
    }
}

TEST(ObjectModel, AttributesCompareWithoutCaseKeepOrderAndReportRealChangesOnly)
{
    auto hole = std::make_shared<ImageHole>();
    // The counter listens to the hole. take returns the changes since the last take and starts
    // again from zero, so each check covers just the lines above it.
    ChangeCounter counter(*hole);

    hole->setAttribute(QStringLiteral("usage"), Variant(3));
    hole->setAttribute(QStringLiteral("Fill"), Variant(QStringLiteral("1")));
    hole->setAttribute(QStringLiteral("_Tolvi_IcmTransform"), Variant(-2));
    EXPECT_EQ(counter.take(), 3);
    EXPECT_EQ(hole->attributeNames(),
              (QStringList{QStringLiteral("usage"), QStringLiteral("Fill"), QStringLiteral("_Tolvi_IcmTransform")}));

    EXPECT_EQ(hole->attribute(QStringLiteral("USAGE")).lVal(), 3);
    EXPECT_EQ(hole->attribute(QStringLiteral("fill")).bstrVal(), QStringLiteral("1"));
    // A missing attribute reads as an empty Variant and does not throw. A stored empty value reads
    // the same, so hasAttribute is the way to tell the two apart.
    EXPECT_TRUE(hole->attribute(QStringLiteral("missing")).isEmpty());

    hole->setAttribute(QStringLiteral("USAGE"), Variant(3)); // same value: no event
    EXPECT_EQ(counter.take(), 0);
    hole->setAttribute(QStringLiteral("USAGE"), Variant(4)); // keeps its first spelling
    EXPECT_EQ(counter.take(), 1);
    EXPECT_EQ(hole->attributeNames().first(), QStringLiteral("usage"));

    hole->setAttribute(QStringLiteral("image"), Variant()); // designer: "image" set to empty
    EXPECT_TRUE(hole->hasAttribute(QStringLiteral("image")));
    EXPECT_TRUE(hole->removeAttribute(QStringLiteral("IMAGE")));
    EXPECT_FALSE(hole->removeAttribute(QStringLiteral("image")));
    // One event is for storing the empty value and one for the removal that found it. The second
    // removal returns false and reports nothing.
    EXPECT_EQ(counter.take(), 2);

    EXPECT_THROW(hole->setAttribute(QString(), Variant(1)), EngineError);
}

TEST(ObjectModel, SizeAndFitModes)
{
    auto hole = std::make_shared<ImageHole>();
    EXPECT_EQ(hole->fitMode(), FitModeFit);

    // The designer sets the fit mode through the hole record's first field.
    HoleRecord record = hole->holeRecord();
    record.setFitMode(FitModeFill);
    // The record is a copy, edited and set back as a whole. A marker in a byte apart from the fit
    // mode shows that the rest of the record survives.
    record.bytes[63] = 0x5A;
    hole->setHoleRecord(record);
    EXPECT_EQ(hole->fitMode(), FitModeFill);
    EXPECT_EQ(hole->holeRecord().bytes[63], 0x5A);
    // The fit mode and the record's first field are one value seen two ways: setting the mode
    // changes the field too, here to 3 for stretch.
    hole->setFitMode(FitModeStretch);
    EXPECT_EQ(hole->holeRecord().fitMode(), 3);

    auto graphic = std::make_shared<RasterGraphic>();
    for (FitMode mode : {FitModeFit, FitModeFill, FitModeStretch}) {
        graphic->setFitMode(mode);
        EXPECT_EQ(graphic->fitMode(), mode);
    }
    // A cast can produce values outside the known modes, so the setters check the range: 4 is just
    // past stretch, and -1 lies below the first mode.
    EXPECT_THROW(graphic->setFitMode(FitMode(4)), EngineError);
    EXPECT_THROW(hole->setFitMode(FitMode(-1)), EngineError);

    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitMillimetre, 210.0, 297.0, 0.0));
    EXPECT_EQ(composite->size(), TVekSize(VekUnitMillimetre, 210.0, 297.0, 0.0));
    EXPECT_THROW(composite->setSize(TVekSize(VekUnitInch, -1.0, 1.0, 0.0)), EngineError);
}

// Four items are added through different keys, then the same stack is moved, trimmed and replaced
// step by step. Each section relies on the order the one before left, so a step inserted here
// changes the expected orders and indexes after it.
TEST(Composite, OperationsByEveryKindOfKeyWithOneChangeEventEach)
{
    auto composite = Composite::create();
    ChangeCounter counter(*composite);
    const ImagePtr a = std::make_shared<Fill>();
    const ImagePtr b = std::make_shared<ImageHole>();
    const ImagePtr c = std::make_shared<LabeledImage>();
    const ImagePtr d = std::make_shared<Fill>();

    // New objects: empty key, no name (the designer); a text key names the item (the pages).
    EXPECT_EQ(composite->Add(Variant(), QString(), kFrame, ContentPlacement::at(kFrame), a), 0);
    EXPECT_EQ(composite->Add(Variant(QStringLiteral("hole")), QString(), kFrame, {}, b), 1);
    EXPECT_EQ(composite->Add(Variant(), QStringLiteral("bitmap/0"), kFrame, {}, c), 2);
    EXPECT_EQ(composite->Add(keyOf(d), QString(), kFrame, {}, d), 3);
    EXPECT_EQ(counter.take(), 4);
    EXPECT_EQ(composite->Count(), 4);

    EXPECT_EQ(composite->IndexOf(keyOf(b)), 1);
    EXPECT_EQ(composite->IndexOf(Variant(QStringLiteral("HOLE"))), 1);
    EXPECT_EQ(composite->IndexOf(Variant::fromI2(2)), 2);
    // An unknown name gives -1 here, while operations that must act on an item, such as Remove,
    // throw for such a key.
    EXPECT_EQ(composite->IndexOf(Variant(QStringLiteral("nothing"))), -1);
    EXPECT_EQ(composite->GetItemName(keyOf(c)), QStringLiteral("bitmap/0"));
    EXPECT_EQ(composite->GetItemPlacement(keyOf(a)), ContentPlacement::at(kFrame));
    EXPECT_EQ(composite->GetItemPlacement(keyOf(b)).flag, 0);

    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<ImagePtr> order;
    };
    // Positions count from the bottom and the steps build on each other. Starting from a, b, c, d,
    // MoveUp swaps a with b and MoveDown swaps d with c. Then b goes to the end and c to the
    // front, which leaves c, a, d, b, and removing index 1 takes out a.
    const Step steps[] = {
        {"MoveUp", [&] { composite->MoveUp(keyOf(a)); }, {b, a, c, d}},
        {"MoveDown", [&] { composite->MoveDown(keyOf(d)); }, {b, a, d, c}},
        {"MoveToTop", [&] { composite->MoveToTop(keyOf(b)); }, {a, d, c, b}},
        {"MoveToBottom", [&] { composite->MoveToBottom(Variant(QStringLiteral("bitmap/0"))); }, {c, a, d, b}},
        {"Remove by index", [&] { composite->Remove(Variant(1)); }, {c, d, b}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(itemsOf(*composite), step.order);
        EXPECT_EQ(counter.take(), 1);
    }

    // Moving beyond either end changes nothing and tells nobody.
    composite->MoveDown(keyOf(c));
    // By now c is at index 0 and b at the last index, so neither has a neighbour to swap with.
    composite->MoveUp(keyOf(b));
    EXPECT_EQ(counter.take(), 0);

    // Replace keeps name, frame and placement.
    const TVekFrame moved(VekUnitInch, 2.0, 3.0, 0.5, 0.25, 0.25);
    composite->SetItemFrame(keyOf(c), moved);
    composite->SetItemPlacement(keyOf(c), ContentPlacement::at(moved));
    EXPECT_EQ(counter.take(), 2);
    const ImagePtr e = std::make_shared<ImageHole>();
    // After this call c is no longer in the composite, and later look-ups must use the new object
    // or the index. A replacement counts as one change, not as a removal and an addition.
    composite->Replace(keyOf(c), e);
    EXPECT_EQ(counter.take(), 1);
    EXPECT_EQ(composite->GetItem(Variant(0)), e);
    EXPECT_EQ(composite->GetItemName(Variant(0)), QStringLiteral("bitmap/0"));
    EXPECT_EQ(composite->GetItemFrame(keyOf(e)), moved);
    EXPECT_EQ(composite->GetItemPlacement(keyOf(e)), ContentPlacement::at(moved));

    composite->RemoveAll();
    EXPECT_EQ(composite->Count(), 0);
    EXPECT_EQ(counter.take(), 1);
}

// A change in the fill travels through the nested composite to the top one, where the counter
// listens. The counter is attached after both Adds, so building the tree is not counted.
TEST(Composite, ChangesOfContainedObjectsReachTheTopUntilTheyAreRemoved)
{
    auto top = Composite::create();
    auto nested = Composite::create();
    auto fill = std::make_shared<Fill>();
    nested->Add(Variant(), QString(), kFrame, {}, fill);
    top->Add(Variant(), QString(), kFrame, {}, nested);
    ChangeCounter counter(*top);

    fill->setColors(0x0000FF, 0x00FF00);
    fill->setAttribute(QStringLiteral("color1field"), Variant(QStringLiteral("folder:tint")));
    EXPECT_EQ(counter.take(), 2);

    nested->Remove(keyOf(fill));
    EXPECT_EQ(counter.take(), 1);
    // Removal has to cut the link between the fill and its old parent; otherwise this change would
    // still be counted at the top.
    fill->setOpacity(0.5f);
    EXPECT_EQ(counter.take(), 0);
}

// The log of changed items, read at the last change since a serial as the designer's undo ring
// reads it: also from inside the change report itself, before the changed object's other
// listeners have heard of the change.
TEST(Composite, ChangeLogTellsWhichItemsChangedSinceASerial)
{
    using Changed = std::optional<std::vector<int>>;
    auto top = Composite::create();
    std::vector<std::shared_ptr<Fill>> fills;
    for (int i = 0; i < 4; ++i) {
        // The fills become items 0 to 3 and the hole item 4, and the expected lists below use
        // these indexes. The vector keeps a fill reachable even after it has been replaced in the
        // composite.
        fills.push_back(std::make_shared<Fill>());
        top->Add(Variant(), QStringLiteral("f%1").arg(i), kFrame, {}, fills.back());
    }
    auto hole = std::make_shared<ImageHole>();
    top->Add(Variant(), QString(), kFrame, {}, hole);
    const TVekFrame moved(VekUnitInch, 2.0, 1.0, 1.0, 1.0, 0.0);

    // The expected list holds the changed indexes, lowest first and each once. An empty list means
    // nothing changed, while nullopt means the stack itself changed, so that indexes from before
    // and after no longer match.
    struct Row {
        const char* change;
        std::function<void()> make;
        Changed expected;
    };
    // The rows run in order on one composite. The repeated frame is no change because the row
    // before it set the same one. The last row is silent because fills[2] left the stack in the
    // replacement row; it also shows the log answering again once the structural changes lie
    // before the serial.
    const Row rows[] = {
        {"nothing", [] {}, std::vector<int>{}},
        {"a frame", [&] { top->SetItemFrame(Variant(2), moved); }, std::vector<int>{2}},
        {"the same frame again", [&] { top->SetItemFrame(Variant(2), moved); }, std::vector<int>{}},
        {"a placement", [&] { top->SetItemPlacement(Variant(1), ContentPlacement::at(moved)); }, std::vector<int>{1}},
        {"a name", [&] { top->SetItemName(Variant(3), QStringLiteral("renamed")); }, std::vector<int>{3}},
        {"an object in place", [&] { fills[0]->setColors(0x0000FF, 0x00FF00); }, std::vector<int>{0}},
        {"what an object holds", [&] { hole->setImage(std::make_shared<Fill>()); }, std::vector<int>{4}},
        {"two items, twice each",
         [&] {
             // Item 3 changes first, yet the result is {1, 3}: the order is by index, not by time.
             // The frame of item 1 ends up where it began and still counts, since the log records
             // changes and not net differences.
             fills[3]->setOpacity(0.5f);
             top->SetItemFrame(Variant(1), moved);
             fills[3]->setOpacity(0.25f);
             top->SetItemFrame(Variant(1), kFrame);
         },
         std::vector<int>{1, 3}},
        {"an object replaced", [&] { top->Replace(Variant(2), std::make_shared<Fill>()); }, std::vector<int>{2}},
        {"an object of the replaced item", [&] { top->GetItem(Variant(2))->setFitMode(FitModeFill); }, std::vector<int>{2}},
        {"an item added", [&] { top->Add(Variant(), QString(), kFrame, {}, std::make_shared<Fill>()); }, std::nullopt},
        {"an item moved up", [&] { top->MoveUp(Variant(0)); }, std::nullopt},
        {"an item moved to the top", [&] { top->MoveToTop(Variant(0)); }, std::nullopt},
        {"an item removed", [&] { top->Remove(Variant(5)); }, std::nullopt},
        {"an object after the stack changed", [&] { fills[2]->setOpacity(0.5f); }, std::vector<int>{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        const std::uint64_t serial = top->changeSerial();
        row.make();
        EXPECT_EQ(top->ChangedItemsSince(serial), row.expected);
    }
    const std::uint64_t settled = top->changeSerial();
    EXPECT_EQ(top->ChangedItemsSince(settled), std::vector<int>{});

    // Read from the composite's own change report, with a listener on the object registered
    // before the composite heard of it: the log has the change already.
    auto late = std::make_shared<Fill>();
    // Asks for the log from inside the callback and stores the answer, because the point is what a
    // listener can see while the change is still being reported.
    struct Reader final : IImageEvents {
        Composite* composite = nullptr;
        std::uint64_t since = 0;
        Changed seen;
        void imageChanged(IImage&) override { seen = composite->ChangedItemsSince(since); }
    } reader;
    reader.composite = top.get();
    top->Add(Variant(), QString(), kFrame, {}, late);
    const int lateIndex = top->Count() - 1;
    struct Quiet final : IImageEvents {
        void imageChanged(IImage&) override {}
    } first;
    late->addListener(&first);
    top->addListener(&reader);
    // Read after the Add, which would otherwise turn the answer into nullopt.
    reader.since = top->changeSerial();
    late->setColors(0x00FF00, 0x0000FF);
    EXPECT_EQ(reader.seen, std::vector<int>{lateIndex});
    // The listeners are registered by address and are destroyed before top and late, so they are
    // taken off while both sides still exist.
    top->removeListener(&reader);
    late->removeListener(&first);

    // A long run of changes between two reads: the log keeps the newest, and says so for the oldest.
    const std::uint64_t longAgo = top->changeSerial();
    // The x position grows with i, so successive calls on one item set different frames and are
    // not dropped as no change. The run is longer than the log reaches back.
    for (int i = 0; i < 5000; ++i)
        top->SetItemFrame(Variant(i % 2), TVekFrame(VekUnitInch, 1.0 + i, 1.0, 1.0, 1.0, 0.0));
    const std::uint64_t recent = top->changeSerial();
    top->SetItemFrame(Variant(3), moved);
    // When the serial is older than the log, the answer is nullopt and not a partial list, so a
    // caller can tell that it does not know all the changes. The later serial is still covered and
    // gives just item 3.
    EXPECT_EQ(top->ChangedItemsSince(longAgo), std::nullopt);
    EXPECT_EQ(top->ChangedItemsSince(recent), std::vector<int>{3});
}

TEST(Composite, RefusesBadKeysAndCycles)
{
    auto composite = Composite::create();
    auto inner = Composite::create();
    composite->Add(Variant(), QStringLiteral("inner"), kFrame, {}, inner);
    const ImagePtr stranger = std::make_shared<Fill>();

    // Only index 0 and the name "inner" exist, so these fail for different reasons: an empty key,
    // an index past the end and one below zero, an unknown name, an object that is not an item,
    // and a number that is not whole.
    const Variant badKeys[] = {Variant(), Variant(5), Variant(-1), Variant(QStringLiteral("none")), keyOf(stranger),
                               Variant(2.5)};
    for (const Variant& key : badKeys) {
        try {
            composite->Remove(key);
            FAIL() << "key of type " << key.vt() << " removed something";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error(), E_INVALIDARG);
            EXPECT_EQ(error.interfaceId(), iid::Composite);
        }
        EXPECT_THROW(composite->GetItemFrame(key), EngineError);
    }
    EXPECT_EQ(composite->Count(), 1);

    // A composite may not hold itself, directly or through a descendant; the next case puts the
    // parent into its own child. Such a loop would leave a walk into nested composites, such as a
    // search by name, without an end.
    EXPECT_THROW(composite->Add(Variant(), QString(), kFrame, {}, composite), EngineError);
    EXPECT_THROW(inner->Add(Variant(), QString(), kFrame, {}, composite), EngineError);
    EXPECT_THROW(composite->Add(Variant(), QString(), kFrame, {}, nullptr), EngineError);
    // A NaN in a frame is refused on entry, before it can spread through later frame arithmetic.
    const TVekFrame broken(VekUnitInch, std::nan(""), 0, 1, 1, 0);
    EXPECT_THROW(composite->Add(Variant(), QString(), broken, {}, stranger), EngineError);
    EXPECT_EQ(composite->Count(), 1);
}

TEST(Composite, InsertBindsContainedObjectsAndAddsOthersFillingTheComposite)
{
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, 4.0, 6.0, 0.0));
    const ImagePtr hole = std::make_shared<ImageHole>();
    composite->Add(Variant(), QString(), kFrame, {}, hole);

    // The key already finds an item, so Insert hands back the object and adds nothing. Below, a
    // text key that matches no item adds the object and becomes its name.
    EXPECT_EQ(composite->Insert(keyOf(hole), hole), hole);
    EXPECT_EQ(composite->Count(), 1);

    const ImagePtr other = std::make_shared<ImageHole>();
    EXPECT_EQ(composite->Insert(Variant(QStringLiteral("bitmap/0")), other), other);
    EXPECT_EQ(composite->Count(), 2);
    EXPECT_EQ(composite->GetItemName(keyOf(other)), QStringLiteral("bitmap/0"));
    // The frame holds the centre, so filling a 4 x 6 inch composite means position (2, 3) with
    // size 4 x 6.
    EXPECT_EQ(composite->GetItemFrame(keyOf(other)), TVekFrame(VekUnitInch, 2.0, 3.0, 4.0, 6.0, 0.0));
    // Null is passed through quietly, unlike in Add, which throws.
    EXPECT_EQ(composite->Insert(Variant(), nullptr), nullptr);
}

TEST(Composite, NamedElementsPatternsAndContent)
{
    auto page = Composite::create();
    auto block = std::make_shared<BlockArea>();
    auto hole = std::make_shared<ImageHole>();
    auto fill = std::make_shared<Fill>();
    auto nested = Composite::create();
    auto deep = std::make_shared<ImageHole>();
    nested->Add(Variant(), QStringLiteral("board/0"), kFrame, {}, deep);

    page->Add(Variant(), QStringLiteral("block/0"), kFrame, {}, block);
    page->Add(Variant(), QStringLiteral("block1/3"), kFrame, {}, hole);
    page->Add(Variant(), QStringLiteral("main-block/0"), kFrame, {}, fill);
    page->Add(Variant(), QStringLiteral("inner"), kFrame, {}, nested);

    const auto shared = std::make_shared<ImageHole>();
    // Named objects live beside the items and take no place in the stack. The star is part of this
    // one's name, so a search for the same text meets that name before it works as a pattern.
    page->SetNamedObject(Variant(QStringLiteral("bitmap*")), QString(), shared);

    EXPECT_EQ(page->FindElement(QStringLiteral("bitmap*")), shared);   // the named object first
    EXPECT_EQ(page->FindElement(QStringLiteral("BLOCK1/3")), hole);
    EXPECT_EQ(page->FindElement(QStringLiteral("block*")), block);     // first match in order
    EXPECT_EQ(page->FindElement(QStringLiteral("board/0")), deep);     // nested composites too
    EXPECT_EQ(page->FindElement(QStringLiteral("block?/3")), hole);
    EXPECT_EQ(page->FindElement(QStringLiteral("unfeatured/0")), nullptr);
    // The item main-block/0 is not in the list, since a pattern has to match the whole name and
    // not a part of it.
    EXPECT_EQ(page->FindElements(QStringLiteral("block*")), (QList<ImagePtr>{block, hole}));
    EXPECT_EQ(page->FindElements(QStringLiteral("*/0")).size(), 3);

    // Patterns: "*" any run (slashes too), "?" one character, letter case aside, neither across a
    // line break.
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } patterns[] = {
        {"*", "", false}, // unnamed elements are never found
        {"*", "anything/at all", true},
        {"block*", "Block12/3", true},
        {"block*/3", "block12/3", true},
        {"block*/3", "block12/3/4", false},
        {"*/*/4", "block12/3/4", true},
        {"b?ock", "BLOCK", true},
        {"b?ock", "bock", false},
        {"b??", "bl", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "abab", true},
        {"*a*b", "abba", false},
        {"a*a*a", "aaa", true},
        {"a*a*a", "aa", false},
        {"**x**", "x", true},
        {"élève*", "ÉLÈVE 3", true},
        {"*", "line\nbreak", false},
        {"line?break", "line\nbreak", false},
        {"line\n*", "line\nbreak", true},
        {"cell.[0]*", "cell.[0]+", true},
        {"cell.[0]*", "cellx[0]", false},
    };
    for (const auto& c : patterns) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        // A fresh composite for each row holds a single element, so the count is 1 or 0 and both
        // searches must agree on it. The texts go through UTF-8 because one row has accented
        // letters.
        auto holder = Composite::create();
        const auto element = std::make_shared<Fill>();
        holder->Add(Variant(), QString::fromUtf8(c.name), kFrame, {}, element);
        EXPECT_EQ(holder->FindElements(QString::fromUtf8(c.pattern)).size(), c.matches ? 1 : 0);
        EXPECT_EQ(holder->FindElement(QString::fromUtf8(c.pattern)), c.matches ? element : nullptr);
    }

    // Giving elements an object: placeholders take content, holes an image, others are replaced.
    const ImagePtr picture = std::make_shared<RasterGraphic>();
    page->SetElementContent(Variant(QStringLiteral("block/0")), picture);
    EXPECT_EQ(block->content(), picture);
    page->SetElementContent(Variant(QStringLiteral("block1/3")), picture);
    EXPECT_EQ(hole->image(), picture);
    const ImagePtr replacement = std::make_shared<NamesTable>();
    // A fill is neither a placeholder nor a hole, so the object itself is swapped. The item keeps
    // its name, which is how the next line finds it again.
    page->SetElementContent(Variant(QStringLiteral("main-block/0")), replacement);
    EXPECT_EQ(page->GetItem(Variant(QStringLiteral("main-block/0"))), replacement);

    // A hole linked to the shared hole shows what the shared hole is given.
    hole->setImage(nullptr);
    // The hole's own image was cleared first, so what it shows can only come through the link.
    // Giving the shared hole a picture is then enough; the linked hole is not touched again.
    hole->setSource(shared);
    EXPECT_EQ(hole->effectiveImage(), nullptr);
    shared->setImage(picture);
    EXPECT_EQ(hole->effectiveImage(), picture);
    EXPECT_THROW(shared->setSource(hole), EngineError); // a loop of links
}

// Searches one after another, each with its own pattern or the last one again, and on threads of
// their own: every search matches its own pattern, never one tried before it.
TEST(Composite, PatternsTriedOneAfterAnotherEachFindTheirOwnNames)
{
    auto page = Composite::create();
    auto nested = Composite::create();
    std::map<QString, ImagePtr> objects;
    for (const char* name : {"block/0", "block1/3", "main-block/0", "Board/12"}) {
        objects[QString::fromLatin1(name)] = std::make_shared<Fill>();
        page->Add(Variant(), QString::fromLatin1(name), kFrame, {}, objects[QString::fromLatin1(name)]);
    }
    objects[QStringLiteral("board/0")] = std::make_shared<ImageHole>();
    nested->Add(Variant(), QStringLiteral("board/0"), kFrame, {}, objects[QStringLiteral("board/0")]);
    page->Add(Variant(), QStringLiteral("inner"), kFrame, {}, nested);
    const auto named = [&](std::initializer_list<const char*> names) {
        QList<ImagePtr> list;
        for (const char* name : names)
            list << objects.at(QString::fromLatin1(name));
        return list;
    };
    const struct {
        const char* pattern;
        QList<ImagePtr> found; // in the order of the stack, nested ones after their composite's items
    } searches[] = {
        {"block*", named({"block/0", "block1/3"})},
        {"*/0", named({"block/0", "main-block/0", "board/0"})},
        {"block*", named({"block/0", "block1/3"})},
        {"BLOCK*", named({"block/0", "block1/3"})},
        {"?lock?/3", named({"block1/3"})},
        {"board/?", named({"board/0"})},
        {"board/??", named({"Board/12"})},
        {"*-*", named({"main-block/0"})},
        {"board/?", named({"board/0"})},
    };
    // EXPECT is used because the lambda returns a value, and ASSERT can only leave a function that
    // returns void. The bool lets the caller check the outcome after the thread has ended.
    const auto searchAll = [&] {
        bool all = true;
        for (const auto& search : searches) {
            const QList<ImagePtr> found = page->FindElements(QString::fromLatin1(search.pattern));
            // FindElement must give the first entry of the list; value(0) would be null for an
            // empty one.
            const bool right = found == search.found
                               && page->FindElement(QString::fromLatin1(search.pattern)) == search.found.value(0);
            EXPECT_TRUE(right) << search.pattern;
            all = all && right;
        }
        return all;
    };
    EXPECT_TRUE(searchAll());
    bool elsewhere = false;
    // The join comes before the result is read, so the plain bool needs no locking. The searches
    // here run on a thread that has not searched before.
    std::thread([&] { elsewhere = searchAll(); }).join();
    EXPECT_TRUE(elsewhere);
}

TEST(Composite, FrameMappingBetweenUnitsRelativeToTheComposite)
{
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, 8.0, 10.0, 0.0));
    const TVekFrame inches(VekUnitInch, 2.0, 5.0, 4.0, 2.5, 0.25);
    // Positions and sizes are divided by the composite's size: 2 / 8, 5 / 10, 4 / 8 and 2.5 / 10.
    // The rotation is not a length and is carried over unchanged.
    const TVekFrame relative = composite->MapFrameToUnits(inches, VekUnitRelative);
    EXPECT_EQ(relative, TVekFrame(VekUnitRelative, 0.25, 0.5, 0.5, 0.25, 0.25));
    // Going back multiplies by the 8 inch width: 0.25 * 8 * 25.4 = 50.8 mm and 0.5 * 8 * 25.4 =
    // 101.6 mm.
    const TVekFrame back = composite->MapFrameToUnits(relative, VekUnitMillimetre);
    EXPECT_NEAR(back.x, 50.8, 1e-9);
    EXPECT_NEAR(back.width, 101.6, 1e-9);
    EXPECT_EQ(back.rotation, 0.25);
    EXPECT_EQ(back.units, VekUnitMillimetre);

    // Into the frame the composite is drawn in: half the size at another place.
    const TVekFrame target(VekUnitInch, 10.0, 10.0, 4.0, 5.0, 0.0);
    // The target is centred on (10, 10), so its top left corner is (8, 7.5), and it is half the
    // composite's size. So x becomes 8 + 2 * 0.5 = 9, y becomes 7.5 + 5 * 0.5 = 10, and the size
    // halves to 2 x 1.25.
    const TVekFrame placed = composite->MapItemFrame(inches, target);
    EXPECT_NEAR(placed.x, 9.0, 1e-9);
    EXPECT_NEAR(placed.y, 10.0, 1e-9);
    EXPECT_NEAR(placed.width, 2.0, 1e-9);
    EXPECT_NEAR(placed.height, 1.25, 1e-9);
}

TEST(Composite, CloneIsDeepInStructureAndSharesPixels)
{
    auto design = Composite::create();
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(makeBitmap(64, 48, Qt::red));
    auto hole = std::make_shared<ImageHole>();
    auto shared = std::make_shared<ImageHole>();
    hole->setSource(shared);
    design->Add(Variant(), QStringLiteral("picture"), kFrame, {}, graphic);
    design->Add(Variant(), QStringLiteral("hole"), kFrame, {}, hole);
    // The shared hole is a named object and not an item, so the copy counts two items, yet the
    // shared hole has to be copied along with them.
    design->SetNamedObject(Variant(QStringLiteral("default")), QString(), shared);
    design->setAttribute(QStringLiteral("kind"), Variant(5));

    const auto copy = std::dynamic_pointer_cast<Composite>(design->clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Count(), 2);
    EXPECT_EQ(copy->attribute(QStringLiteral("kind")).lVal(), 5);
    const auto copiedGraphic = std::dynamic_pointer_cast<RasterGraphic>(copy->GetItem(Variant(QStringLiteral("picture"))));
    ASSERT_TRUE(copiedGraphic);
    EXPECT_NE(copiedGraphic, graphic);
    // The bitmap object is new while the pixel buffer is the same one, so a copy costs little
    // memory. constBits reads the address without detaching; a detached image would have a buffer
    // of its own and fail the next check.
    EXPECT_NE(copiedGraphic->bitmap(), graphic->bitmap());
    EXPECT_EQ(copiedGraphic->bitmap()->pixels().constBits(), graphic->bitmap()->pixels().constBits());

    // The copy's hole follows the copy's shared hole, not the original's.
    const auto copiedHole = std::dynamic_pointer_cast<IImageHole>(copy->GetItem(Variant(QStringLiteral("hole"))));
    const auto copiedShared = std::dynamic_pointer_cast<IImageHole>(copy->GetNamedObject(QStringLiteral("default")));
    ASSERT_TRUE(copiedHole && copiedShared);
    // Without this relinking the copied hole would keep showing whatever the original design's
    // shared hole is given.
    EXPECT_EQ(copiedHole->source(), copiedShared);
    EXPECT_NE(copiedShared, shared);

    // Changing the copy leaves the original alone, and events stay with their own tree.
    ChangeCounter original(*design);
    // The counter is already attached to the original here, so a copied object still reporting to
    // its old parent would show up in the final count.
    copy->SetItemFrame(Variant(0), TVekFrame(VekUnitInch, 3, 3, 1, 1, 0));
    copiedGraphic->setCropScale(2.0);
    EXPECT_EQ(design->GetItemFrame(Variant(0)), kFrame);
    EXPECT_EQ(graphic->cropValues()[0], 1.0);
    EXPECT_EQ(original.take(), 0);
}

TEST(Composite, ACopysWorkGrowsWithItsObjectsNotTheirSquare)
{
    // Fills and holes showing a named shared hole, as a large template holds them: the copy
    // finds each object's copy, the items' and the holes' links alike.
    const auto design = [](int items) {
        auto composite = Composite::create();
        auto shared = std::make_shared<ImageHole>();
        composite->SetNamedObject(Variant(QStringLiteral("default")), QString(), shared);
        // Half of the items are fills and half are holes linked to the same named hole, so the
        // copy has to resolve links as well as items.
        for (int i = 0; i < items; ++i) {
            if (i % 2 == 0) {
                composite->Add(Variant(), QString(), kFrame, {}, std::make_shared<Fill>());
                continue;
            }
            auto hole = std::make_shared<ImageHole>();
            hole->setSource(shared);
            composite->Add(Variant(), QString(), kFrame, {}, hole);
        }
        return composite;
    };
    const auto stepsToCopy = [](const Composite& original) {
        // The step counter belongs to the class and keeps running, so the work of one copy is the
        // difference around it. Counting steps instead of time keeps the result independent of the
        // machine's speed.
        const std::uint64_t before = Composite::copySearchSteps();
        const ImagePtr copy = original.clone();
        EXPECT_EQ(std::dynamic_pointer_cast<Composite>(copy)->Count(), original.Count());
        return Composite::copySearchSteps() - before;
    };
    const std::uint64_t small = stepsToCopy(*design(1000));
    const std::uint64_t large = stepsToCopy(*design(4000));
    // With no steps counted, the comparison below would set zero against zero and pass.
    ASSERT_GT(small, 0u);
    // Four times the objects: about four times the steps (the square would be sixteen).
    EXPECT_LE(double(large), 4.4 * double(small)) << small << " steps for 1,000 items, " << large << " for 4,000";
}

TEST(NamesTable, RowsAndNames)
{
    NamesTable table;
    const int first = table.addRow(QStringLiteral("Front row"));
    table.addName(first, QStringLiteral("Ann"));
    table.addName(first, QStringLiteral("Bo"));
    const int second = table.addRow(QString());
    table.addName(second, QStringLiteral("Cy"));
    EXPECT_EQ(table.rowCount(), 2);
    // A row reads as its text, a colon and the names joined by commas. With an empty text the
    // colon is left out too, as the second row shows.
    EXPECT_EQ(table.rowText(0), QStringLiteral("Front row: Ann, Bo"));
    EXPECT_EQ(table.rowText(1), QStringLiteral("Cy"));
    EXPECT_THROW(table.addName(2, QStringLiteral("Di")), EngineError);
    table.clear();
    EXPECT_EQ(table.rowCount(), 0);
}

// The name index must answer exactly what a walk over the items in stack order would, through
// every operation that adds, removes, moves, renames or rebuilds items.
TEST(Composite, NameLookUpsAgreeWithTheStackThroughEveryChange)
{
    // Names that differ only by case must share a look-up result. Straße and STRASSE must not: the
    // case-insensitive comparison does not turn ß into SS, though upper-casing does, so an index
    // keyed by upper-case names would join them. The empty name is never found.
    const QStringList names = {QStringLiteral("cell/1"), QStringLiteral("CELL/1"), QStringLiteral("cell/2"),
                               QStringLiteral("Straße"),  QStringLiteral("STRASSE"), QString(),
                               QStringLiteral("board")};
    auto page = Composite::create();
    // Works the answer out by a plain walk: the first item whose name is equal apart from case
    // wins, and an empty name stays at -1. The lambda returns nothing, as ASSERT requires, and a
    // failure ends the lambda but not the loop over the steps.
    auto expectAgreement = [&names](const Composite& composite, int step) {
        for (const QString& name : names) {
            int expected = -1;
            for (int i = 0; i < composite.Count() && !name.isEmpty(); ++i) {
                if (QString::compare(composite.GetItemName(Variant(i)), name, Qt::CaseInsensitive) == 0) {
                    expected = i;
                    break;
                }
            }
            ASSERT_EQ(composite.IndexOf(Variant(name)), expected) << "step " << step << " name " << name.toStdString();
            if (expected >= 0) {
                // There are no nested composites or named objects here and the names hold no
                // wildcards, so FindElement must agree with the index look-up.
                ASSERT_EQ(composite.FindElement(name), composite.GetItem(Variant(expected))) << "step " << step;
            }
        }
    };

    std::mt19937 random(20261211);
    auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    for (int step = 0; step < 600; ++step) {
        const int count = page->Count();
        // An empty composite can only be added to: the other operations need an item, and pick(0)
        // would ask for a range from 0 to -1.
        const int operation = count == 0 ? 0 : pick(9);
        switch (operation) {
        // Three of the nine operations add and one removes, so the stack grows by about two items
        // in nine steps and the same names pile up on many items.
        case 0: case 1: case 2:
            page->Add(Variant(), names[pick(int(names.size()))], kFrame, {}, std::make_shared<Fill>());
            break;
        case 3: {
            const QString name = names[pick(int(names.size()))];
            // Removing by name takes out the first match, so the next item with that name has to
            // take over in the look-up. An absent or empty name falls back to a random position.
            if (page->IndexOf(Variant(name)) >= 0)
                page->Remove(Variant(name));
            else
                page->Remove(Variant(pick(count)));
            break;
        }
        case 4: page->MoveUp(Variant(pick(count))); break;
        case 5: page->MoveDown(Variant(pick(count))); break;
        case 6: pick(2) ? page->MoveToTop(Variant(pick(count))) : page->MoveToBottom(Variant(pick(count))); break;
        case 7: page->SetItemName(Variant(pick(count)), names[pick(int(names.size()))]); break;
        // Work goes on with the clone, so the steps after it also check look-ups in a copy that
        // keeps changing.
        case 8: page = std::dynamic_pointer_cast<Composite>(page->clone()); break;
        }
        expectAgreement(*page, step);
    }

    // A composite read back from its stream, and one emptied, answer from their new items.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        writeObject(out, page.get());
    }
    QDataStream in(bytes);
    const auto loaded = std::dynamic_pointer_cast<Composite>(readObject(in));
    ASSERT_TRUE(loaded);
    // The steps -1 and -2 do not occur in the loop, so a failure message shows whether the loaded
    // or the emptied composite disagreed.
    expectAgreement(*loaded, -1);
    loaded->RemoveAll();
    expectAgreement(*loaded, -2);
    EXPECT_EQ(loaded->IndexOf(Variant(QStringLiteral("board"))), -1);
}
