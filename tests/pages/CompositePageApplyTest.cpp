// A composite page of a job made in code, arranged and applied end to end: the page images hold
// one cell per subject with that subject's picture, a page without subjects fails naming the
// composite and the reason, a new variant is applied again with its subject in the main block,
// and the equal-sizes bit gives every caption one size.
#include "DesignFixtures.h"
#include "JobImagesFixture.h"

#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "foundation/Exceptions.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/text/Text.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/ObjectLinks.h"
#include "pages/CompositePage.h"

#include <functional>
#include <future>
#include <optional>
#include <set>

using namespace vekImage;
using com::Variant;
using pagestest::JobImagesFixture;
using pagestest::DesignScope;

namespace {

// x and y give the frame's centre, not its corner: the class design's block at (3.5, 4) with size
// 6.5 by 7 spans 0.25 to 6.75 across and 0.5 to 7.5 down. The last argument is the rotation.
TVekFrame Inches(double x, double y, double w, double h)
{
    return TVekFrame(VekUnitInch, x, y, w, h, 0.0);
}

// A 10 by 8 inch page with one ungrouped block. With featured set, a main block spanning 7.25 to
// 9.75 across is added; it stays clear of the block, which ends at 6.75.
CompositePtr ClassDesign(bool featured)
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0));
    design->Add(Variant(), QStringLiteral("block"), Inches(3.5, 4, 6.5, 7), {}, std::make_shared<BlockArea>());
    if (featured)
        design->Add(Variant(), QStringLiteral("main"), Inches(8.5, 4, 2.5, 3), {}, std::make_shared<MainBlockArea>());
    return design;
}

// The subject's picture over its name.
CompositePtr SubjectDesign()
{
    auto design = Composite::create();
    // The height is the 1 inch picture plus the 0.25 inch caption strip below it, whose centre is
    // therefore at 1.125.
    design->setSize(TVekSize(VekUnitInch, 1.0, 1.25));
    design->Add(Variant(), QStringLiteral("picture"), Inches(0.5, 0.5, 1.0, 1.0), {}, std::make_shared<LabeledImage>());
    auto text = std::make_shared<TextObject>();
    text->setFont(0, -1, LogFontRecord{});
    // The field is named by its definition's name, not its id, so this text has to agree with the
    // "Last Name" definition that SetUp adds.
    text->setText(QStringLiteral("<Last Name>"));
    design->Add(Variant(), QStringLiteral("name"), Inches(0.5, 1.125, 1.0, 0.25), {}, text);
    return design;
}

// SetUp fills the job but links no subject and stores no composite. A test links subjects with
// withSubjects, finishes its changes to record, calls put, registers the designs it wants and only
// then constructs a CCompositePage on the key "C". The page is a local of the test, so it goes
// before the fixture's design scopes do.
class CompositeApplyPages : public JobImagesFixture {
protected:
    void SetUp() override
    {
        JobImagesFixture::SetUp();
        DetailsDefinitions definitions;
        FieldDefinition last;
        // The id is the key each item's value is stored under further down; the name is what the
        // caption's text refers to.
        last.id = QStringLiteral("LN");
        last.name = QStringLiteral("Last Name");
        last.special = SpecialLastName;
        definitions.Items.Add(last);
        doc.SetDetailsDefinitions(definitions);

        FolderRecord folder;
        folder.id = CObjectID("F1");
        folder.name = QStringLiteral("Class 5A");
        doc.Folders().Add(folder);
        // The last name is far longer than the others and serves the caption size test, the one
        // test that links all five subjects. The other items stay in the job without belonging to
        // the class.
        const char* names[] = {"Adams", "Berg", "Cole", "Dunn", "Bartholomew-Featherstonehaugh"};
        for (int i = 1; i <= 5; ++i) {
            ItemRecord item;
            item.id = CObjectID(QString::number(i));
            item.values.SetValue("LN", QString::fromLatin1(names[i - 1]));
            doc.Items().Add(item);
        }
        record.name = QStringLiteral("Class 5A photo");
        // These keys have to match the ones registerDesigns uses for its scopes. Both block keys
        // name the same design.
        record.designs.designKey = CObjectID(QStringLiteral("page"));
        record.designs.key3 = CObjectID(QStringLiteral("block"));
        record.designs.key4 = CObjectID(QStringLiteral("block"));
    }

    // Links items 1 to count to the class in both directions, from subject to home folder and from
    // folder to subject, and enters the class in the composite's record. SetUp makes five items,
    // so count may be at most 5. Only record changes here, so put has to follow.
    void withSubjects(int count)
    {
        for (int i = 1; i <= count; ++i) {
            doc.SubjectsHome().Link(QString::number(i), QStringLiteral("F1"));
            doc.FolderSubjects().Link(QStringLiteral("F1"), QString::number(i));
        }
        record.items.lists[0] = CObjectIDList{QStringLiteral("F1")};
    }

    // perSubject does two things at once: it adds the main block to the page design and sets the
    // design's separate versions flag. A test may call this again in a loop, because emplace
    // destroys the scope already held before it constructs the next.
    void registerDesigns(bool perSubject)
    {
        page.emplace(GetCompositePageDesigns(), QStringLiteral("page"), ClassDesign(perSubject), perSubject);
        block.emplace(GetCompositeBlockDesigns(), QStringLiteral("block"), SubjectDesign());
    }

    void put() { doc.GetCompositesList().Put(QStringLiteral("C"), record); }

    // Which subject's cell picture each element shows, by element name.
    static std::map<QString, CObjectID> Shown(CCompositePage& composite, int holderIndex)
    {
        // Works by identity: an element counts as a subject's cell when its placeholder holds the
        // very picture object kept as that subject's cellPicture. A subject shown only in the main
        // block has a different picture there and so does not appear in the result.
        std::map<QString, CObjectID> shown;
        auto& holder = composite.GetHolder(holderIndex);
        for (const auto& [subject, picture] : holder.pictures)
            for (int i = 0; i < holder.image->Count(); ++i) {
                const auto placeholder = std::dynamic_pointer_cast<IPlaceholder>(holder.image->GetItem(Variant(i)));
                if (placeholder && placeholder->content() == picture.cellPicture)
                    shown[holder.image->GetItemName(Variant(i))] = subject;
            }
        return shown;
    }

    CComposite record;
    // Empty until a test fills them. Leaving one empty is how a test gets a record that names a
    // design the collection does not hold.
    std::optional<DesignScope> page;
    std::optional<DesignScope> block;
};

} // namespace

TEST_F(CompositeApplyPages, EverySubjectGetsItsOwnCellInArrangedOrder)
{
    withSubjects(4);
    put();
    registerDesigns(false);
    CCompositePage composite(&doc, QStringLiteral("C"));
    // No wait comes first: the request for image 1 has to come back with the arranged state
    // reached. Image 0 may come back merely prepared, as the preview test below checks.
    ASSERT_TRUE(composite.GetPageImage(1));
    EXPECT_EQ(composite.GetHolder(1).state, CCompositePage::HolderArranged);
    EXPECT_FALSE(composite.GetHolder(1).failed);
    const std::map<QString, CObjectID> expected = {{"block/0", CObjectID("1")},
                                                   {"block/1", CObjectID("2")},
                                                   {"block/2", CObjectID("3")},
                                                   {"block/3", CObjectID("4")}};
    EXPECT_EQ(Shown(composite, 1), expected);
    const auto& cells = composite.GetHolder(1).cells;
    // A pair holds the cell's index and then its block's number, which is -1 for an ungrouped
    // block. Subject "3" gets (2, -1), which is the element "block/2".
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cells.at(CObjectID(QString::number(i + 1))), CCompositePage::CellPair(i, -1));
    // The block placeholder itself is gone; the cells sit on the arrangement's frames.
    EXPECT_EQ(composite.GetHolder(1).image->IndexOf(Variant("block")), -1);
    const auto& results = composite.Arrangements().mainJob().GetResults();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].cells.size(), 4u);
    EXPECT_EQ(composite.GetHolder(1).image->GetItemFrame(Variant("block/2")), results[0].cells[2]);
}

TEST_F(CompositeApplyPages, APageWithoutSubjectsFailsNamingTheCompositeAndTheReason)
{
    // withSubjects is left out on purpose, so the composite's first list is empty. The designs are
    // registered, which leaves the missing subjects as the reason to be reported.
    put();
    registerDesigns(false);
    CCompositePage composite(&doc, QStringLiteral("C"));
    // The preview has to fail as image 1 does, and each holder has to keep its own failed flag.
    // ADD_FAILURE does not end the test, so the second index is tried even if the first raises
    // nothing.
    for (int index : {0, 1}) {
        try {
            composite.GetPageImage(index);
            ADD_FAILURE() << "no error for image " << index;
        } catch (const CMyException& error) {
            EXPECT_EQ(error.Error(), E_FAIL);
            EXPECT_TRUE(error.message().contains(QStringLiteral("Class 5A photo"))) << error.what();
            EXPECT_TRUE(error.message().contains(QStringLiteral("no subjects"))) << error.what();
        }
        EXPECT_TRUE(composite.GetHolder(index).failed);
    }
}

TEST_F(CompositeApplyPages, AMissingBlockDesignIsNamed)
{
    withSubjects(2);
    put();
    // Registers the page design alone, while the record still names "block" as its block design.
    // The message has to quote that key.
    page.emplace(GetCompositePageDesigns(), QStringLiteral("page"), ClassDesign(false), false);
    // The page still constructs; its image requests raise the error.
    CCompositePage composite(&doc, QStringLiteral("C"));
    try {
        composite.GetPageImage(1);
        ADD_FAILURE() << "no error";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
        EXPECT_TRUE(error.message().contains(QStringLiteral("Class 5A photo"))) << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("block design \"block\""))) << error.what();
    }
    EXPECT_TRUE(composite.GetHolder(1).failed);
}

TEST_F(CompositeApplyPages, ANewVariantIsAppliedAgainWithItsSubjectFeatured)
{
    withSubjects(4);
    put();
    registerDesigns(true);
    CCompositePage composite(&doc, QStringLiteral("C"));
    ASSERT_TRUE(composite.HasSubjectVariants());
    ASSERT_EQ(composite.GetVariantCount(), 4);
    // Variant v features the subject at index v, here the one with id v + 1: variant 1 features
    // "2" and variant 3 features "4". Ending with -1 checks that a page that has featured someone
    // returns to all four subjects in cells and no main block.
    for (int variant : {1, 3, -1}) {
        SCOPED_TRACE(variant);
        composite.SetVariant(variant);
        // Relies on the order of the state enumerators: after SetVariant the holder may be
        // prepared or less, but not arranged, so the request that follows has to apply the page
        // again.
        EXPECT_EQ(composite.GetHolder(1).state <= CCompositePage::HolderPrepared, true);
        ASSERT_TRUE(composite.GetPageImage(1));
        const auto shown = Shown(composite, 1);
        std::set<CObjectID> inCells;
        for (const auto& [name, subject] : shown)
            inCells.insert(subject);
        auto& holder = composite.GetHolder(1);
        if (variant < 0) {
            EXPECT_EQ(inCells.size(), 4u);
            EXPECT_EQ(holder.image->IndexOf(Variant("main-block/0")), -1);
            continue;
        }
        const CObjectID featured(QString::number(variant + 1));
        EXPECT_EQ(inCells.size(), 3u);
        EXPECT_FALSE(inCells.count(featured));
        // The featured subject keeps an entry in the map, with -1 as its cell index, instead of
        // being left out; at() would throw if the entry were gone.
        EXPECT_EQ(holder.cells.at(featured), CCompositePage::CellPair(-1, -1));
        ASSERT_GE(holder.image->IndexOf(Variant("main-block/0")), 0);
        const auto main = std::dynamic_pointer_cast<IPlaceholder>(holder.image->GetItem(Variant("main-block/0")));
        // The main block shows a picture object of its own, separate from the cellPicture that
        // Shown looks for.
        EXPECT_EQ(main->content(), holder.pictures.at(featured).mainBlockPicture);
    }
}

TEST_F(CompositeApplyPages, EqualTextSizesGiveEveryCaptionOneSize)
{
    // All five are needed, since the fifth brings the long name that does not fit its caption at
    // the designed size.
    withSubjects(5);
    for (bool equal : {false, true}) {
        SCOPED_TRACE(equal);
        record.flags = equal ? 0x1000 : 0;
        put();
        registerDesigns(false);
        CCompositePage composite(&doc, QStringLiteral("C"));
        ASSERT_TRUE(composite.GetPageImage(1));
        std::set<double> sizes;
        for (const auto& [subject, picture] : composite.GetHolder(1).pictures) {
            const auto name = std::dynamic_pointer_cast<ITextObject>(
                std::dynamic_pointer_cast<IComposite>(picture.cellPicture)->GetItem(Variant("name")));
            ASSERT_TRUE(name);
            sizes.insert(name->charFormat(0, -1, CfmSize).size);
        }
        // The captions share one size in both runs, so this count alone does not tell them apart.
        // The value does: with the bit set the common size falls below 1.0, without it the size
        // stays at 1.0 or more.
        EXPECT_EQ(sizes.size(), 1u);
        EXPECT_EQ(*sizes.begin() < 1.0, equal);
    }
}

TEST_F(CompositeApplyPages, GroupingNamesResolveThroughTheHomeFoldersAndTheItemNames)
{
    withSubjects(4);
    // Makes subject 3 reachable by two names: this one and its home folder's, "Class 5A".
    record.items.SetName(QStringLiteral("3"), QStringLiteral("Achievers"));
    put();
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0));
    const auto grouped = [](const char* grouping) {
        auto block = std::make_shared<BlockArea>();
        block->setAttribute(QStringLiteral("Grouping"), Variant(QString::fromLatin1(grouping)));
        return block;
    };
    design->Add(Variant(), QStringLiteral("stars"), Inches(2.5, 4, 4, 7), {}, grouped("ACHIEVERS"));
    // A tab separates the names and the blanks around each are dropped, while the blank inside
    // "Class 5A" stays. "Nobody" matches neither a folder nor an item name, so the resolved key
    // set below holds "Class 5A" alone.
    design->Add(Variant(), QStringLiteral("class"), Inches(7.5, 4, 4, 7), {}, grouped(" Class 5A \tNobody"));
    page.emplace(GetCompositePageDesigns(), QStringLiteral("page"), design, false);
    block.emplace(GetCompositeBlockDesigns(), QStringLiteral("block"), SubjectDesign());
    CCompositePage composite(&doc, QStringLiteral("C"));

    CCompositeArrangement::INPUT input;
    composite.BuildCompositeContent(input, false);
    // Item names match without regard to case; the key set keeps the design's spelling and comes
    // first in the table, so it claims subject 3 before the home folder's set does.
    const CompositeKeySet stars{QStringLiteral("ACHIEVERS")};
    const CompositeKeySet home{QStringLiteral("Class 5A")};
    ASSERT_EQ(input.blocks.size(), 2u);
    EXPECT_EQ(input.blocks[0].keySet, stars);
    EXPECT_EQ(input.blocks[1].keySet, home);
    EXPECT_EQ(input.keySets.at(stars).number, 0);
    EXPECT_EQ(input.keySets.at(home).number, 1);
    // Each subject belongs to one key set only. Subject 3 would match both, but set 0 claims it,
    // so the counts are 1 and 3 and add up to the four subjects.
    const std::map<CObjectID, std::int32_t> subjects = {
        {CObjectID("1"), 1}, {CObjectID("2"), 1}, {CObjectID("3"), 0}, {CObjectID("4"), 1}};
    EXPECT_EQ(input.subjectKeySets, subjects);
    EXPECT_EQ(input.keySets.at(stars).subjects, 1);
    EXPECT_EQ(input.keySets.at(home).subjects, 3);

    ASSERT_TRUE(composite.GetPageImage(1));
    const auto shown = Shown(composite, 1);
    // Cell names carry the key set's number, not the design element's name. Subjects 1, 2 and 4
    // fill block 1 in order, which puts subject 4 in its third cell, "block1/2".
    EXPECT_EQ(shown.at(QStringLiteral("block0/0")), CObjectID("3"));
    EXPECT_EQ(shown.at(QStringLiteral("block1/0")), CObjectID("1"));
    EXPECT_EQ(shown.at(QStringLiteral("block1/2")), CObjectID("4"));
}

TEST_F(CompositeApplyPages, PageSizeFit)
{
    withSubjects(1);
    // The size text gives width, height and mode, the lengths in hundredths of a millimetre, so
    // 50800 is 20 inches. Modes 0 and 2 scale each axis by itself: 20/10 = 2 and 20/8 = 2.5. Mode
    // 1 fits the page into the 10 by 8 design and centres it: 20 by 20 shrinks to 8 by 8, giving
    // scales 0.8 and 1 and an offset of (10 - 8)/2 = 1. The 5 by 8 page fits as it is, with scale
    // 0.5 and offset 2.5.
    const struct {
        const char* sizeText;
        CCompositeArrangement::PAGE_TRANSFORM transform;
    } cases[] = {
        {"", {1.0, 1.0, 0.0, 0.0}},
        {"50800:50800:0", {2.0, 2.5, 0.0, 0.0}},
        {"50800:50800:1", {0.8, 1.0, 1.0, 0.0}},
        {"50800:50800:2", {2.0, 2.5, 0.0, 0.0}},
        {"12700:20320:1", {0.5, 1.0, 2.5, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeText);
        record.designs.secondKey = QString::fromLatin1(c.sizeText);
        put();
        registerDesigns(false);
        CCompositePage composite(&doc, QStringLiteral("C"));
        CCompositeArrangement::PAGE_TRANSFORM transform;
        composite.FitDesignToPageSize(transform, false);
        EXPECT_NEAR(transform.scaleX, c.transform.scaleX, 1e-12);
        EXPECT_NEAR(transform.scaleY, c.transform.scaleY, 1e-12);
        EXPECT_NEAR(transform.offsetX, c.transform.offsetX, 1e-12);
        EXPECT_NEAR(transform.offsetY, c.transform.offsetY, 1e-12);
        page.reset();
        block.reset();
    }
}

TEST_F(CompositeApplyPages, ASubjectWithoutACellIsAnErrorNotALoss)
{
    withSubjects(2);
    put();
    registerDesigns(false);
    CCompositePage composite(&doc, QStringLiteral("C"));
    ASSERT_TRUE(composite.GetPageImage(1));
    auto& holder = composite.GetHolder(1);
    // Maps a block number to its next free cell. Two subjects have the cells 0 and 1, so a count
    // of 2 for the ungrouped block (-1) makes the call ask for "block/2", which does not exist.
    std::map<std::int32_t, std::int32_t> counters = {{-1, 2}}; // both cells taken
    try {
        composite.PlaceSubjectInBlock(holder, CObjectID("1"), composite.Arrangements().mainJob(), counters);
        ADD_FAILURE() << "no error";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_UNEXPECTED);
        EXPECT_TRUE(error.message().contains(QStringLiteral("Class 5A photo"))) << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("block/2"))) << error.what();
    }
    // The failed call leaves the subject's earlier cell as it was.
    EXPECT_EQ(holder.cells.at(CObjectID("1")), CCompositePage::CellPair(0, -1));
}

TEST_F(CompositeApplyPages, APreviewRequestWhileTheSearchRunsGetsThePreparedImage)
{
    withSubjects(3);
    put();
    registerDesigns(false);
    CCompositePage composite(&doc, QStringLiteral("C"));
    // Held workers: the search starts only when the test lets it.
    std::promise<void> release;
    // Shared, so that each worker's closure can hold its own copy and more than one thread can
    // wait on the same release.
    const std::shared_future<void> go = release.get_future().share();
    composite.Arrangements().SetThreadLauncher([go](std::function<void()> entry) {
        return std::thread([go, entry = std::move(entry)] {
            go.wait();
            entry();
        });
    });
    // Comes after the launcher is set, so the threads of this start are the held ones.
    composite.StartArrangement(1);
    // Let go before the page's end on every path: its jobs wait for their workers.
    bool released = false;
    const auto letGo = [&] {
        // Makes a second call do nothing. The test lets go by hand and the guard does so again at
        // the end, and setting a promise twice throws.
        if (!std::exchange(released, true))
            release.set_value();
    };
    // The pointer only has to be non-null, since unique_ptr skips its deleter for null. Declared
    // after the page, the guard is destroyed before it, also when an ASSERT returns early; the
    // workers are then free before the page waits for them.
    const std::unique_ptr<void, std::function<void(void*)>> guard(&released, [&](void*) { letGo(); });

    // This has to return without waiting for the search: the workers are released further down on
    // this same thread, so a request that waited would never end.
    const ImagePtr prepared = composite.GetPageImage(0);
    ASSERT_TRUE(prepared);
    auto& holder = composite.GetHolder(0);
    EXPECT_EQ(holder.state, CCompositePage::HolderPrepared);
    // A prepared image still has the design's block element and no cells; applying the arrangement
    // swaps the one for the others.
    EXPECT_GE(holder.image->IndexOf(Variant("block")), 0);
    EXPECT_EQ(holder.image->IndexOf(Variant("block/0")), -1);
    EXPECT_TRUE(composite.GetPageImage(0));
    EXPECT_EQ(holder.state, CCompositePage::HolderPrepared);

    // Has to come before the wait, which would otherwise block on workers still held.
    letGo();
    composite.WaitForArrangements();
    // The end of the search alone is not what is checked here: this request applies the
    // arrangement, and the holder referred to since the first request is then read as arranged.
    ASSERT_TRUE(composite.GetPageImage(0));
    EXPECT_EQ(holder.state, CCompositePage::HolderArranged);
    EXPECT_EQ(holder.image->IndexOf(Variant("block")), -1);
    EXPECT_EQ(Shown(composite, 0).size(), 3u);
    EXPECT_FALSE(holder.failed);
}

TEST_F(CompositeApplyPages, ABlockTooSmallForTheClassFailsWithTheReason)
{
    withSubjects(3);
    put();
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0));
    // 0.1 in square: 6.45 mm², below the smallest cell the search accepts.
    design->Add(Variant(), QStringLiteral("block"), Inches(5, 4, 0.1, 0.1), {}, std::make_shared<BlockArea>());
    page.emplace(GetCompositePageDesigns(), QStringLiteral("page"), design, false);
    block.emplace(GetCompositeBlockDesigns(), QStringLiteral("block"), SubjectDesign());
    CCompositePage composite(&doc, QStringLiteral("C"));
    try {
        composite.GetPageImage(1);
        ADD_FAILURE() << "no error";
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
        EXPECT_TRUE(error.message().contains(QStringLiteral("Class 5A photo"))) << error.what();
        // The reason has to state the limit that was missed, 20 mm², which the whole block falls
        // short of even before three subjects share it.
        EXPECT_TRUE(error.message().contains(QStringLiteral("20 mm²"))) << error.what();
    }
    EXPECT_TRUE(composite.GetHolder(1).failed);
}
