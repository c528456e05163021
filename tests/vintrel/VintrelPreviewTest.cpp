/*
 * Checks the preview of one subject's pages: the geometry of the row, the cache of composite
 * pages, the idle steps that draw composites piece by piece, and pages that fail or have no size.
 * A CVintrel reads a FakeVintrelJob when the open event is fired, and CPreviewPages takes the
 * selected subject's entries from it. The pages then go through a fixed order: Rebuild lists the
 * entries, FetchNext makes their pages through the factory, Layout places them, and whole draws
 * and idle steps follow. PreviewCountingFactory stands in for the real pages and counts what it is
 * asked to make.
 */
#include "FakeVintrelJob.h"
#include "TestPages.h"

#include "document/DocumentEvents.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

using PreviewStepPage = testpages::StepPage;

// A page of a pack layout of no size.
class NoSizePage : public testpages::TestPage {
public:
    // The zero width and height are what the preview refuses; the text from GetSizeSource is what
    // its note quotes.
    explicit NoSizePage(const QString& key) : TestPage(nullptr, key, 0.0, 0.0) {}
    QString GetSizeSource() const override { return QStringLiteral("pack layout \"Empty\""); }
};

// Makes a page by kind and key and can be told which keys fail. Composites become pages drawn in
// steps, other kinds plain pages of 4 by 6 inches. The settings are read when a page is made, so a
// test must set them before it fetches pages.
class PreviewCountingFactory : public IPreviewPageFactory {
public:
    CPagePtr MakePage(std::int32_t kind, const QString& key) override
    {
        // Counted first, so an attempt that throws is counted as well.
        ++made[{kind, key}];
        if (throwFor.count(key))
            throw std::runtime_error("damaged page");
        if (noSizeFor.count(key))
            return std::make_shared<NoSizePage>(key);
        if (kind == CVintrel::CompositeKind)
            return std::make_shared<PreviewStepPage>(key, steps, pollsBeforeReady);
        return std::make_shared<testpages::TestPage>(nullptr, key, 4.0, 6.0);
    }
    std::map<std::pair<std::int32_t, QString>, int> made;
    std::set<QString> throwFor;
    std::set<QString> noSizeFor;
    int steps = 3;
    int pollsBeforeReady = 0;
};

class VintrelPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order and the included kinds belong to the class, not to one controller, so values
        // set by an earlier test would otherwise still hold here.
        CVintrel::SetPackageOrder({0, 1, 2});
        CVintrel::SetPackageInclude(true, true, true);
    }
    void start()
    {
        FileOpenEvent open;
        documentEvents.Fire(&open);
    }
    // Brings a subject's row to the point where drawing can begin: selected, listed, all pages
    // fetched, laid out in 1200 by 400 pixels. A failed ASSERT here leaves only this helper, and
    // the calling test goes on.
    void show(CPreviewPages& pages, const QString& subject)
    {
        vintrel->SelectSubjects({subject});
        ASSERT_TRUE(pages.Rebuild(*vintrel));
        while (pages.FetchNext()) {
        }
        ASSERT_TRUE(pages.Layout(QSize(1200, 400), 11.0));
    }

    // Declared before the controller that is given its address: members are destroyed in reverse
    // order, so the event source outlives the controller.
    EventSource documentEvents;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    std::unique_ptr<CVintrel> vintrel;
    PreviewCountingFactory factory;
};

// For one page of 4 by 6 inches the scale is 600 / 11 = 54.5 pixels an inch. The left margin of
// half an inch gives 27, the width 218 pixels (27 to 244, both ends counted) and the height 327,
// centred from 136. A view height of zero or not a number gives the same result as 11. No pages
// give an empty row, which is still a layout.
TEST(VintrelPreviewLayout, RowsFitTheClientAndTheViewHeight)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<QSizeF> pages;
        QSize client;
        double viewHeight;
        std::vector<QRect> expected;
    } cases[] = {
        // Height-bound: 600 / 11 pixels an inch; the page centred on the middle line.
        {"one page", {{4, 6}}, {1000, 600}, 11.0, {QRect(QPoint(27, 136), QPoint(244, 462))}},
        // Width-bound: 0.5 + 8 + 0.25 + 8 + 0.5 = 17.25 inches into 690 pixels, 40 an inch.
        {"a row too wide", {{8, 10}, {8, 10}}, {690, 800}, 11.0,
         {QRect(QPoint(20, 200), QPoint(339, 599)), QRect(QPoint(350, 200), QPoint(669, 599))}},
        // A page taller than the view height overflows the client (clipped when painted).
        {"taller than the view height", {{4, 14}}, {800, 550}, 11.0, {QRect(QPoint(25, -75), QPoint(224, 624))}},
        {"view height not a number", {{4, 6}}, {1000, 600}, nan, {QRect(QPoint(27, 136), QPoint(244, 462))}},
        {"view height zero", {{4, 6}}, {1000, 600}, 0.0, {QRect(QPoint(27, 136), QPoint(244, 462))}},
        {"no pages", {}, {300, 200}, 11.0, {}},
    };
    for (const Case& c : cases) {
        const auto rects = LayoutPreviewRow(c.pages, c.client, c.viewHeight);
        ASSERT_TRUE(rects.has_value()) << c.name;
        EXPECT_EQ(*rects, c.expected) << c.name;
    }
    // A client without width or height gives no layout at all, unlike the empty row above.
    for (QSize zero : {QSize(0, 400), QSize(600, 0), QSize(0, 0)})
        EXPECT_FALSE(LayoutPreviewRow({{4, 6}}, zero, 11.0).has_value()) << zero.width() << "x" << zero.height();
}

TEST_F(VintrelPreviewTest, CompositesSurviveConsecutiveDisplaysAndOnlyCompositesAreCached)
{
    job->AddSubject(QStringLiteral("A"), QStringLiteral("F"));
    job->AddSubject(QStringLiteral("B"), QStringLiteral("F"));
    // C1 is both a composite and the id of A's queue entry: ids repeat across lists.
    job->composites.push_back({QStringLiteral("C1"), {{false, 0}, {{QStringLiteral("A"), QStringLiteral("B")}, true}, {}}});
    job->composites.push_back({QStringLiteral("C2"), {{false, 0}, {{QStringLiteral("A")}, true}, {}}});
    job->AddEntry(QStringLiteral("C1"), QStringLiteral("A"));
    vintrel = std::make_unique<CVintrel>(&documentEvents, job);
    start();
    CPreviewPages pages(factory);
    // Kind 1 is a composite and kind 0 a pack item; a page never made reads as 0.
    const auto made = [&](std::int32_t kind, const char* key) { return factory.made[{kind, QLatin1String(key)}]; };

    show(pages, QStringLiteral("A"));
    ASSERT_EQ(pages.Entries().size(), 3u);
    EXPECT_FALSE(pages.Entries()[0].page->HasPendingSteps()) << "the pack item must not be the cached composite";
    // Only the address is compared later: the same address shows that the page was kept and not
    // made again.
    const CPage* c1 = pages.Entries()[1].page.get();

    show(pages, QStringLiteral("B"));
    EXPECT_EQ(pages.Entries()[0].page.get(), c1);
    // C2 is still held while B is shown, although B has no use for it. It goes when the next row
    // is built, which is why returning to A makes it a second time.
    EXPECT_EQ(pages.Cache().size(), 2u);

    show(pages, QStringLiteral("A"));
    EXPECT_EQ(pages.Entries()[1].page.get(), c1) << "A, B, A keeps the class composite";
    EXPECT_EQ(made(1, "C1"), 1);
    EXPECT_EQ(made(1, "C2"), 2) << "a composite not shown in the previous display goes";
    EXPECT_EQ(made(0, "C1"), 2) << "pack items are built for each display";
    EXPECT_EQ(pages.Cache().size(), 2u);

    // The preview shows one subject: with two selected Rebuild returns false and leaves no
    // entries.
    vintrel->SelectSubjects({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_FALSE(pages.Rebuild(*vintrel));
    EXPECT_TRUE(pages.Entries().empty());
    pages.Clear();
    EXPECT_TRUE(pages.Cache().empty());
}

TEST_F(VintrelPreviewTest, StepsRotateOverTheCompositesOnePerIdleNotification)
{
    job->AddSubject(QStringLiteral("A"), QStringLiteral("F"));
    job->composites.push_back({QStringLiteral("C1"), {{false, 0}, {{QStringLiteral("A")}, true}, {}}});
    job->composites.push_back({QStringLiteral("C2"), {{false, 0}, {{QStringLiteral("A")}, true}, {}}});
    job->groups.push_back({QStringLiteral("G"), {{{QStringLiteral("A"), 1}}, 0}});
    vintrel = std::make_unique<CVintrel>(&documentEvents, job);
    start();
    // Each composite's page answers once that it is not ready, which accounts for the empty first
    // notification below.
    factory.pollsBeforeReady = 1;
    CPreviewPages pages(factory);
    bool printing = false;
    pages.SetBlockedCheck([&] { return printing; });
    show(pages, QStringLiteral("A"));
    ASSERT_EQ(pages.Entries().size(), 3u);

    // The group is drawn whole by the event-loop turns; the composites wait for their steps.
    EXPECT_EQ(pages.NextWork(), CPreviewPages::Work::Draw);
    EXPECT_EQ(pages.NextWholeDraw(), 2);
    // Once the group at index 2 is marked as drawn there is no whole draw left, and the
    // composites' steps are not offered as work here but through IdleStep.
    pages.MarkDrawn(2);
    EXPECT_EQ(pages.NextWork(), CPreviewPages::Work::None);

    printing = true;
    EXPECT_FALSE(pages.IdleStep().has_value());
    // The cast holds because entry 0 is a composite, and the factory makes those as step pages.
    EXPECT_EQ(static_cast<PreviewStepPage*>(pages.Entries()[0].page.get())->next, 0) << "no step during a print run";
    printing = false;

    QStringList steps;
    // Nine notifications cover one that finds nothing ready, two composites of three steps each
    // taken in turn, and two more that find nothing left.
    for (int notification = 0; notification < 9; ++notification) {
        const auto step = pages.IdleStep();
        steps << (step ? QStringLiteral("%1:%2").arg(step->entry).arg(step->item) : QStringLiteral("-"));
    }
    // The first notification finds both arrangements still running; the group between them
    // never takes a turn; once both are done the notifications find nothing.
    EXPECT_EQ(steps.join(QLatin1Char(' ')), QStringLiteral("- 0:0 1:0 0:1 1:1 0:2 1:2 - -"));
    EXPECT_FALSE(pages.HasStepsPending());
    EXPECT_EQ(pages.Entries()[0].state, CPreviewPages::Complete);
    // Finished composites are drawn whole once more, with their folded corner.
    EXPECT_EQ(pages.NextWholeDraw(), 0);
}

// The empty key (the "Extra" row, a folder row alone) stands for the job-level entries: its row
// is laid out and drawn as a subject's is.
TEST_F(VintrelPreviewTest, TheJobLevelEntriesAreLaidOutAndDrawn)
{
    job->AddSubject(QStringLiteral("A"), QStringLiteral("F"));
    job->composites.push_back({QStringLiteral("C1"), {{false, 2}, {{QStringLiteral("A")}, true}, {}}});
    job->groups.push_back({QStringLiteral("G"), {{{QStringLiteral("A"), 1}}, 3}});
    vintrel = std::make_unique<CVintrel>(&documentEvents, job);
    start();
    CPreviewPages pages(factory);
    // A list holding the empty key selects the job-level row; the empty list further down selects
    // nothing, and Rebuild then returns false.
    vintrel->SelectSubjects({QString()});
    ASSERT_TRUE(pages.Rebuild(*vintrel));
    EXPECT_TRUE(pages.HasSubject());
    ASSERT_EQ(pages.Entries().size(), 2u);
    while (pages.FetchNext()) {
    }
    EXPECT_EQ(pages.NextWork(), CPreviewPages::Work::Layout);
    ASSERT_TRUE(pages.Layout(QSize(1200, 400), 11.0));
    // The row holds the composite's 2 job copies as entry 0 and the group's 3 as entry 1. Copies
    // do not multiply the entries.
    EXPECT_EQ(pages.NextWholeDraw(), 1) << "the group is drawn whole; the composite waits for its steps";

    vintrel->SelectSubjects({});
    EXPECT_FALSE(pages.Rebuild(*vintrel));
    EXPECT_FALSE(pages.HasSubject());
    EXPECT_EQ(pages.NextWork(), CPreviewPages::Work::None);
}

TEST_F(VintrelPreviewTest, APageThatThrowsKeepsItsBlankSheet)
{
    job->AddSubject(QStringLiteral("A"), QStringLiteral("F"));
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("A"));
    job->AddEntry(QStringLiteral("E2"), QStringLiteral("A"));
    vintrel = std::make_unique<CVintrel>(&documentEvents, job);
    start();
    factory.throwFor = {QStringLiteral("E1")};
    CPreviewPages pages(factory);
    show(pages, QStringLiteral("A"));
    ASSERT_EQ(pages.Entries().size(), 2u);
    EXPECT_TRUE(pages.Entries()[0].failed);
    EXPECT_FALSE(pages.Entries()[0].rect.isEmpty()) << "the sheet keeps its place in the row";
    // The failed page at index 0 is passed over, so the first page to draw is the second one.
    EXPECT_EQ(pages.NextWholeDraw(), 1);
}

// A page whose template has no size has no place in the row: the preview's note names the
// template and the cause, once however many entries use it, and the other pages are drawn; the
// next subject's row has no such note.
TEST_F(VintrelPreviewTest, APageOfNoSizeIsNamedInTheNote)
{
    job->AddSubject(QStringLiteral("A"), QStringLiteral("F"));
    job->AddSubject(QStringLiteral("B"), QStringLiteral("F"));
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("A"));
    job->AddEntry(QStringLiteral("E2"), QStringLiteral("A"));
    job->AddEntry(QStringLiteral("E3"), QStringLiteral("A"));
    job->AddEntry(QStringLiteral("E4"), QStringLiteral("B"));
    vintrel = std::make_unique<CVintrel>(&documentEvents, job);
    start();
    factory.noSizeFor = {QStringLiteral("E1"), QStringLiteral("E3")};
    CPreviewPages pages(factory);
    show(pages, QStringLiteral("A"));
    ASSERT_EQ(pages.Entries().size(), 3u);
    // E1 and E3 give the same size source, so their two failures make a single note.
    EXPECT_EQ(pages.PageNotes(), QStringList{QStringLiteral("The page of pack layout \"Empty\" is 0 × 0 inches: a page must be "
                                                            "wider and taller than 0 inches to be shown or printed")});
    EXPECT_TRUE(pages.Entries()[0].failed);
    EXPECT_TRUE(pages.Entries()[2].failed);
    EXPECT_EQ(pages.NextWholeDraw(), 1);

    show(pages, QStringLiteral("B"));
    EXPECT_TRUE(pages.PageNotes().isEmpty());
}

} // namespace
