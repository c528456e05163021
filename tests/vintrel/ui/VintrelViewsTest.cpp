#include "FakeVintrelJob.h"
#include "OtherUser.h"
#include "PrivateMounts.h"
#include "SampleJob.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"
#include "TestPages.h"
#include "../../controls/ControlWaits.h"
#include "../../print/pdf/PdfTestSupport.h"

#include "colour/IcmCache.h"
#include "colour/IcmSettings.h"
#include "controls/shell/DialogUnits.h"
#include "controls/shell/MySplitterWnd.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Options.h"
#include "foundation/SearchPaths.h"
#include "foundation/ThreadProgress.h"
#include "imaging/model/Composite.h"
#include "orders/PrintQueues.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PageDrawing.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"
#include "pages/CompositePage.h"
#include "print/JobPageFactory.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"
#include "print/PrintToPdf.h"
#include "print/ui/PrintDialogs.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"
#include "vintrel/ui/VintrelFoldersView.h"
#include "vintrel/ui/VintrelFrame.h"
#include "vintrel/ui/VintrelPreviewView.h"
#include "vintrel/ui/VintrelPrintOrderDlg.h"
#include "controls/MenuListCtl.h"
#include "vintrel/ui/VintrelToolsBar.h"
#include "vintrel/ui/VintrelUiStrings.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QDeadlineTimer>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <mutex>
#include <map>
#include <typeinfo>

#include <sys/stat.h>

namespace {

class ViewsEventCount : public EventSink {
public:
    int OnEvent(EventSource*, Event* event) override
    {
        ++counts[typeid(*event).name()];
        return 0;
    }
    template <class E>
    int count() const
    {
        const auto found = counts.find(typeid(E).name());
        return found == counts.end() ? 0 : found->second;
    }
    std::map<std::string, int> counts;
};

class VintrelViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVintrelUiStrings();
        CVintrel::SetPackageOrder({0, 1, 2});
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel::SetSubjectStripInclude(false, false);
        CVintrel::SetFolderHeaderInclude(false, false);
        CVintrel::SetSubjectStrip(QString());
    }
    void open()
    {
        FileOpenEvent event;
        documentEvents.Fire(&event);
    }
    void close()
    {
        FileClosingEvent event;
        documentEvents.Fire(&event);
    }

    EventSource documentEvents;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    CVintrel vintrel{&documentEvents, job};
};

// A job's scan, or the options', runs once a look found the design folders answering: its answer
// is taken from the event loop.
bool designsScanned()
{
    return ctlwait::waitUntil([] { return !DesignCollection::instance().IsScanWaitingForLook(); }, 30000);
}

// ---- folders ----

// "" → Charlie(C), alpha(A), Bravo(B); A → A1; B → B1 → B (a damaged job's circle) and → "" too.
VintrelFolderSource cyclicFolders()
{
    static const std::map<QString, std::vector<QString>> children = {
        {QString(), {"C", "A", "B"}}, {"A", {"A1"}}, {"B", {"B1"}}, {"B1", {"B", QString()}}};
    static const std::map<QString, QString> names = {
        {"A", "alpha"}, {"A1", "alpha one"}, {"B", "Bravo"}, {"B1", "Bravo one"}, {"C", "Charlie"}};
    VintrelFolderSource source;
    source.children = [](const QString& folder) {
        const auto found = children.find(folder);
        return found == children.end() ? std::vector<QString>{} : found->second;
    };
    source.name = [](const QString& folder) { return names.at(folder); };
    return source;
}

QStringList tickedFolders(const CVintrelFoldersView& view)
{
    QStringList list;
    for (const CObjectID& id : view.Ticked())
        list << (id.text().isEmpty() ? QStringLiteral("All") : id.text());
    return list;
}

TEST_F(VintrelViewsTest, FoldersTickByTheMouseAndTheKeysAndTellTheController)
{
    CVintrelFoldersView view(vintrel, documentEvents, cyclicFolders());
    view.resize(300, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    struct Case {
        const char* name;
        const char* folder; // the item acted on
        enum { Tick, Label, Space, Enter } action;
        QStringList ticked;
        bool allFolders;
        QStringList selected; // the controller's set when not all folders
    } cases[] = {
        {"untick a subfolder", "A1", Case::Tick, {"A", "B", "B1", "C"}, false, {"A", "B", "B1", "C"}},
        {"untick All", "", Case::Tick, {"A", "A1", "B", "B1", "C"}, false, {"A", "A1", "B", "B1", "C"}},
        {"a label click", "A", Case::Label, {"A", "A1"}, false, {"A", "A1"}},
        {"All's label", "", Case::Label, {"All", "A", "A1", "B", "B1", "C"}, false, {"", "A", "A1", "B", "B1", "C"}},
        // The keys act on the caret's folder as the clicks do: Space on its tick, Enter on its name.
        {"Space", "A1", Case::Space, {"A", "B", "B1", "C"}, false, {"A", "B", "B1", "C"}},
        {"Enter", "A", Case::Enter, {"A", "A1"}, false, {"A", "A1"}},
    };
    for (const Case& c : cases) {
        close();
        open();
        ASSERT_TRUE(vintrel.IsAllFolders()) << c.name;
        QTreeWidgetItem* item = view.ItemOf(QString::fromLatin1(c.folder));
        ASSERT_NE(item, nullptr) << c.name;
        CVintrelFoldersTree* tree = view.Tree();
        tree->scrollToItem(item);
        const QRect tick = tree->TickRect(item);
        switch (c.action) {
        case Case::Tick:
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tick.center());
            break;
        case Case::Label:
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(tick.right() + 20, tick.center().y()));
            break;
        case Case::Space:
        case Case::Enter:
            tree->setCurrentItem(item);
            QTest::keyClick(tree, c.action == Case::Space ? Qt::Key_Space : Qt::Key_Return);
            break;
        }
        EXPECT_EQ(tickedFolders(view), c.ticked) << c.name;
        EXPECT_EQ(vintrel.IsAllFolders(), c.allFolders) << c.name;
        if (!c.allFolders) {
            QStringList selected;
            for (const CObjectID& id : vintrel.GetSelectedFolders())
                selected << id.text();
            EXPECT_EQ(selected, c.selected) << c.name;
        }
    }
}

TEST_F(VintrelViewsTest, FoldersFillSortedOnceEachAndEmptyWithoutTellingTheController)
{
    CVintrelFoldersView view(vintrel, documentEvents, cyclicFolders());
    open();
    QTreeWidgetItem* root = view.ItemOf(QString());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "All");
    QStringList top;
    for (int i = 0; i < root->childCount(); ++i)
        top << root->child(i)->text(0);
    EXPECT_EQ(top, QStringList({"alpha", "Bravo", "Charlie"})) << "siblings sort without regard to case";
    // B1 links back to B and to the root: each folder is in the tree once.
    EXPECT_EQ(view.ItemOf("B1")->childCount(), 0);
    EXPECT_EQ(view.Tree()->topLevelItemCount(), 1);

    ViewsEventCount events;
    vintrel.Subscribe(&events);
    close();
    EXPECT_EQ(view.Tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(view.Ticked().empty());
    EXPECT_EQ(events.count<VintrelFoldersSelectedEvent>(), 0);
}

// ---- the preview ----

class ViewsCountingPages : public IPreviewPageFactory {
public:
    CPagePtr MakePage(std::int32_t kind, const QString& key) override
    {
        ++made;
        if (kind == CVintrel::CompositeKind)
            return std::make_shared<testpages::StepPage>(key, 4);
        return std::make_shared<testpages::TestPage>(nullptr, key, 4.0, 6.0);
    }
    int made = 0;
};

bool previewAllGrey(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (QColor(rgb.pixel(x, y)) != QColor(192, 192, 192))
                return false;
    return true;
}

// The bounding rectangle of the pixels in which two pictures of one size differ.
QRect differingPixels(const QImage& a, const QImage& b)
{
    QRect differing;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                differing |= QRect(x, y, 1, 1);
    return differing;
}

// The preview at the size the tests use, on screen.
bool showPreviewView(CVintrelPreviewView& view)
{
    view.resize(900, 300);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

TEST_F(VintrelViewsTest, PreviewPaintsOnlyWhatIsDrawnAndAStepChangesOnlyItsPage)
{
    job->AddSubject("S1", "F");
    job->AddSubject("S2", "F");
    job->composites.push_back({"C1", {{false, 0}, {{"S1"}, true}, {}}});
    job->composites.push_back({"C2", {{false, 0}, {{"S1"}, true}, {}}});
    job->AddEntry("E1", "S1");
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));

    struct Case {
        const char* name;
        std::vector<QString> subjects;
    } greyCases[] = {{"none selected", {}}, {"two selected", {"S1", "S2"}}};
    for (const Case& c : greyCases) {
        vintrel.SelectSubjects(c.subjects);
        EXPECT_TRUE(previewAllGrey(view.grab().toImage())) << c.name;
    }

    // Nothing runs while the window is disabled (a print run disables the frame).
    view.setEnabled(false);
    vintrel.SelectSubjects({"S1"});
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(pages.made, 0);
    EXPECT_FALSE(view.IsWorkScheduled());
    view.setEnabled(true);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !view.IsWorkScheduled(); }));
    EXPECT_EQ(pages.made, 3) << "enabling the window lets the work go on";
    vintrel.SelectSubjects({});

    vintrel.SelectSubjects({"S1"});
    pages.made = 0;
    // A paint before any turn of the event loop builds nothing and shows blank sheets.
    const QImage blank = view.grab().toImage();
    EXPECT_EQ(pages.made, 0);
    EXPECT_TRUE(previewAllGrey(blank));
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !view.IsWorkScheduled(); }));
    EXPECT_EQ(pages.made, 1) << "the composites come from the cache, the pack item is built again";
    const auto& entries = view.Pages().Entries();
    ASSERT_EQ(entries.size(), 3u);

    IdleTimeEvent idle;
    GetApplicationEventSource().Fire(&idle); // step 0 of C1: its whole page
    GetApplicationEventSource().Fire(&idle); // step 0 of C2
    EXPECT_FALSE(idle.moreIdleTime);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !view.IsWorkScheduled(); }));
    const QImage before = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    GetApplicationEventSource().Fire(&idle); // item 1 of C1
    const QImage after = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(before.size(), after.size());
    const QRect changed = differingPixels(before, after);
    const QRect c1 = entries[1].rect; // pack item first, then the composites
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(c1.contains(changed)) << "changed " << changed.x() << "," << changed.y() << " " << changed.width() << "x"
                                      << changed.height();

    // New colour settings: every picture is drawn again, none is shown stale meanwhile.
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !view.IsWorkScheduled(); }));
    view.RefreshPictures();
    EXPECT_FALSE(view.Pages().Entries()[0].imageValid);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !view.IsWorkScheduled(); }));
    EXPECT_TRUE(view.Pages().Entries()[0].imageValid);

    // An edited queue rebuilds as a new queue does: the pack item is built again.
    const int madeBefore = pages.made;
    VintrelPackItemsEvent edited;
    vintrel.Fire(&edited);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !view.IsWorkScheduled(); }));
    EXPECT_EQ(pages.made, madeBefore + 1);

    close();
    EXPECT_TRUE(view.Pages().Entries().empty());
    EXPECT_TRUE(view.Pages().Cache().empty());
    EXPECT_TRUE(previewAllGrey(view.grab().toImage()));
}

// A design folder that is missing or holds no templates is named in the preview, which
// otherwise would stay grey without a word; a folder with templates, or none set, says nothing.
TEST_F(VintrelViewsTest, PreviewNamesAMissingOrEmptyDesignFolder)
{
    job->AddSubject("S1", "F");
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const QString missing = empty.path() + QStringLiteral("/gone");
    DesignCollection& designs = DesignCollection::instance();
    const QString before = designs.TemplateFolder();
    const int mode = designs.SearchPathMode();
    const struct {
        QString folder;
        bool byOptions;   // the options name it (as the sample job's profile does), else the job
        const char* says; // nullptr: nothing
    } cases[] = {
        {missing, false, "is missing"},
        {empty.path(), false, "holds no templates"},
        {missing, true, "is missing"},
        {empty.path(), true, "holds no templates"},
        {QString(), false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + (c.byOptions ? " in the options" : " of the job"));
        designs.SetSearchPathMode(1);
        designs.SetSearchPaths(c.byOptions ? QStringList{c.folder} : QStringList());
        designs.RescanAndNotify(c.byOptions ? QString() : c.folder);
        ASSERT_TRUE(designsScanned());
        designs.Rescan(true);
        vintrel.SelectSubjects({"S1"});
        const QString note = CVintrelPreviewView::DesignFolderNote();
        if (c.says) {
            EXPECT_TRUE(note.contains(QLatin1String(c.says))) << note.toStdString();
            EXPECT_TRUE(note.contains(QDir::toNativeSeparators(c.folder))) << note.toStdString();
            EXPECT_FALSE(previewAllGrey(view.grab().toImage())) << "the note is on the preview";
        } else {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        }
    }
    designs.SetSearchPaths({});
    designs.SetSearchPathMode(mode);
    designs.RescanAndNotify(before);
    ASSERT_TRUE(designsScanned());
}

// A job's design folder missing at the scan and there later (a design share mounted late): the
// preview, waiting for pages, looks again at its idle time, and its note no longer calls the
// folder missing or empty, whether the folder is watched or not.
TEST_F(VintrelViewsTest, PreviewFindsADesignFolderThatComesAfterTheScan)
{
    job->AddSubject("S1", "F");
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString late = root.filePath(QStringLiteral("share/designs"));
    DesignCollection& designs = DesignCollection::instance();
    const QString before = designs.TemplateFolder();
    const int mode = designs.SearchPathMode();
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({});
    designs.RescanAndNotify(late);
    ASSERT_TRUE(designsScanned());
    vintrel.SelectSubjects({"S1"});
    const QString missing = CVintrelPreviewView::DesignFolderNote();
    EXPECT_TRUE(missing.contains(QLatin1String("is missing"))) << missing.toStdString();

    ASSERT_TRUE(QDir().mkpath(late));
    const DesignTemplatePtr design = CreateNewDesign(DesignKindGroup);
    design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 2, 3));
    ASSERT_TRUE(design->SaveAsPath(late + QStringLiteral("/late.des")));
    const std::uint64_t scans = designs.ScanCount();
    EXPECT_TRUE(ctlwait::waitUntil([&] {
        IdleTimeEvent idle;
        GetApplicationEventSource().Fire(&idle);
        return designs.ScanCount() > scans;
    }, 60000)) << "the preview's idle time looks again";
    const QString note = CVintrelPreviewView::DesignFolderNote();
    EXPECT_TRUE(note.isEmpty()) << note.toStdString();

    designs.SetSearchPathMode(mode);
    designs.RescanAndNotify(before);
    ASSERT_TRUE(designsScanned());
}

// Whether every design read on a thread of its own has ended and the pages were told: until then
// a page may wait for its design, a busy machine's read outlasting the preview's short wait.
bool designsRead()
{
    return !DesignCollection::instance().IsReadingDesigns();
}

// Whether the photos the pages met were read and the pages told (ImageFilesRead): until then a
// page is drawn without them, and the note says they are being read. The job's folder in these
// tests is local: the reads end, later on a busy machine.
bool photosRead(const CVintrelPreviewView& view)
{
    const QStringList& notes = view.Pages().PageNotes();
    return std::none_of(notes.begin(), notes.end(),
                        [](const QString& note) {
                            return note.startsWith(QLatin1String("The photos in "))
                                   || note.startsWith(QLatin1String("The photo folder "));
                        });
}

// Runs the preview's turns and idle steps until every page is drawn finished, its designs and
// photos read.
bool finishPreview(CVintrelPreviewView& view)
{
    return ctlwait::waitUntil(
        [&] {
            IdleTimeEvent idle;
            GetApplicationEventSource().Fire(&idle);
            return designsRead() && photosRead(view) && !view.IsWorkScheduled() && !view.Pages().HasStepsPending();
        },
        60000);
}

// Selects the one subject and waits until the preview shows its pages finished.
bool showSubject(CVintrel& vintrel, CVintrelPreviewView& view, const QString& subject)
{
    vintrel.SelectSubjects({subject});
    return finishPreview(view);
}

// What the window system holds of a widget, as the paints left it: unlike grab(), which paints
// everything afresh, it keeps what a paint put there and no later paint covered.
QImage heldOnScreen(const QWidget& widget)
{
    const QWidget* top = widget.window();
    const QRect area(widget.mapTo(top, QPoint(0, 0)), widget.size());
    return top->screen()->grabWindow(top->winId(), area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// S1 and S2 in one folder, each with its own pack items.
void addTwoSubjects(FakeVintrelJob& job, int packItems)
{
    for (const char* subject : {"S1", "S2"}) {
        job.AddSubject(subject, "F");
        for (int i = 0; i < packItems; ++i)
            job.AddEntry(QStringLiteral("%1-E%2").arg(QLatin1String(subject)).arg(i), subject);
    }
}

// Tells of each paint of the widget it watches, with the region painted.
struct PreviewPaintWatch : QObject {
    std::function<void(const QRegion&)> seen;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            seen(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

// The "Extra" row and a grey folder row selected alone pass the empty key: the job-level
// composites and groups are shown as a subject's pages are.
TEST_F(VintrelViewsTest, PreviewShowsTheJobLevelEntries)
{
    job->AddSubject("S1", "F");
    job->composites.push_back({"C1", {{false, 2}, {{"S1"}, true}, {}}});
    job->groups.push_back({"G1", {{{"S1", 1}}, 3}});
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));

    vintrel.SelectSubjects({QString()});
    ASSERT_TRUE(finishPreview(view));
    const auto& entries = view.Pages().Entries();
    ASSERT_EQ(entries.size(), 2u) << "the job-level copies of the composite and of the group";
    for (const CPreviewPages::Entry& entry : entries) {
        EXPECT_FALSE(entry.rect.isEmpty()) << entry.key.toStdString();
        EXPECT_TRUE(entry.imageValid) << entry.key.toStdString();
    }
    EXPECT_FALSE(previewAllGrey(heldOnScreen(view)));

    // Its pages follow the window's size as a subject's do.
    const QRect before = entries[0].rect;
    view.resize(700, 250);
    ASSERT_TRUE(finishPreview(view));
    EXPECT_NE(view.Pages().Entries()[0].rect, before);
    EXPECT_TRUE(view.Pages().Entries()[0].imageValid);
}

// A template saved or changed on disk (DesignsChange) rebuilds the pages shown, the kept class
// composite too, so that the row shows the new template at once.
TEST_F(VintrelViewsTest, PreviewBuildsItsPagesAgainWhenTheDesignsChange)
{
    addTwoSubjects(*job, 1);
    job->composites.push_back({"C1", {{false, 2}, {{"S1"}, true}, {}}});
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    ASSERT_TRUE(showSubject(vintrel, view, "S1"));
    const auto& entries = view.Pages().Entries();
    ASSERT_EQ(entries.size(), 2u);
    // Held, so that a new page cannot take an old one's address.
    std::vector<CPagePtr> before;
    for (const CPreviewPages::Entry& entry : entries)
        before.push_back(entry.page);
    const int made = pages.made;

    DesignsChange changed;
    GetApplicationEventSource().Fire(&changed);
    ASSERT_TRUE(finishPreview(view));
    ASSERT_EQ(view.Pages().Entries().size(), 2u);
    EXPECT_EQ(pages.made, made + 2) << "each page, the kept composite too, is built again";
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(view.Pages().Entries()[i].page, before[i]);
        EXPECT_TRUE(view.Pages().Entries()[i].imageValid);
    }
}

// The next subject's row takes the old one's place in one paint, with its first page: the old row
// is not painted grey on its own first. A selection that shows nothing greys it at once.
TEST_F(VintrelViewsTest, PreviewReplacesTheOldRowInThePaintOfTheNewRowsFirstPage)
{
    addTwoSubjects(*job, 4);
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    ASSERT_TRUE(showSubject(vintrel, view, "S1"));
    QRect oldRow;
    for (const CPreviewPages::Entry& entry : view.Pages().Entries())
        oldRow |= entry.rect;
    ASSERT_FALSE(oldRow.isEmpty());

    PreviewPaintWatch watch;
    std::vector<std::pair<int, QRegion>> paints; // pages drawn by then, what was painted
    watch.seen = [&](const QRegion& region) {
        int drawn = 0;
        for (const CPreviewPages::Entry& entry : view.Pages().Entries())
            drawn += entry.imageValid ? 1 : 0;
        paints.emplace_back(drawn, region);
    };
    view.installEventFilter(&watch);
    // Through a selection of nothing, as a click from one row to another may pass.
    vintrel.SelectSubjects({});
    vintrel.SelectSubjects({"S2"});
    ASSERT_TRUE(finishPreview(view));
    view.removeEventFilter(&watch);
    ASSERT_FALSE(paints.empty());
    EXPECT_GE(paints.front().first, 1) << "a paint came before the new row's first page";
    EXPECT_TRUE(paints.front().second.contains(oldRow));
    EXPECT_EQ(heldOnScreen(view), view.grab().toImage().convertToFormat(QImage::Format_RGB32));

    vintrel.SelectSubjects({});
    ASSERT_TRUE(ctlwait::waitUntil([&] { return previewAllGrey(heldOnScreen(view)); }, 30000))
        << "the old row stays on the screen with nothing selected";
}

// The first subject's pages are drawn into new pictures, the next subject's into the pictures of
// the last one's: each shows exactly what the page drawn on the background alone shows,
// composites (drawn by steps) included.
TEST_F(VintrelViewsTest, PreviewPagesInNewAndReusedPicturesLookAsThePageDrawnAlone)
{
    addTwoSubjects(*job, 3);
    job->composites.push_back({"C1", {{false, 0}, {{"S1", "S2"}, true}, {}}});
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    const auto expectDrawnAlone = [&](const char* subject) {
        const QImage shown = heldOnScreen(view);
        ASSERT_EQ(view.Pages().Entries().size(), 4u);
        for (const CPreviewPages::Entry& entry : view.Pages().Entries()) {
            QImage alone(entry.rect.size(), QImage::Format_RGB32);
            alone.fill(QColor(192, 192, 192));
            {
                QPainter painter(&alone);
                RenderPagePreview(painter, alone.rect(), *entry.page, entry.frame, 0, FoldedCorner::Yes, 0);
            }
            const QRect differing = differingPixels(shown.copy(entry.rect), alone);
            EXPECT_TRUE(differing.isEmpty()) << subject << " " << entry.key.toStdString() << " differs in "
                                             << differing.x() << "," << differing.y() << " " << differing.width()
                                             << "x" << differing.height();
        }
    };
    ASSERT_TRUE(showSubject(vintrel, view, "S1"));
    expectDrawnAlone("S1");
    vintrel.SelectSubjects({});
    ASSERT_TRUE(showSubject(vintrel, view, "S2"));
    expectDrawnAlone("S2");
}

// A resize of the pane repaints all of it: whatever the paints leave on the screen is what a
// fresh paint of the row shows, with no piece of a page where it was before the resize.
TEST_F(VintrelViewsTest, PreviewLeavesNoPieceOfTheOldRowAfterAResize)
{
    job->AddSubject("S1", "F");
    job->AddEntry("E1", "S1");
    job->composites.push_back({"C1", {{false, 0}, {{"S1"}, true}, {}}});
    job->groups.push_back({"G1", {{{"S1", 1}}, 0}});
    open();
    ViewsCountingPages pages;
    // A pane of the splitter: the window keeps what the pane's paints leave.
    QWidget pane;
    pane.resize(1100, 400);
    CVintrelPreviewView view(vintrel, pages, &pane);
    view.setGeometry(0, 0, 900, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    vintrel.SelectSubjects({"S1"});
    ASSERT_TRUE(finishPreview(view));

    for (const QSize size : {QSize(700, 250), QSize(1000, 380), QSize(600, 380), QSize(900, 300)}) {
        view.resize(size);
        ASSERT_TRUE(finishPreview(view)) << size.width() << "x" << size.height();
        const QImage held = heldOnScreen(view);
        const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(held.size(), fresh.size());
        const QRect stale = differingPixels(held, fresh);
        EXPECT_TRUE(stale.isEmpty()) << size.width() << "x" << size.height() << ": stale pixels in " << stale.x() << ","
                                     << stale.y() << " " << stale.width() << "x" << stale.height();
    }
}

class PreviewPaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// Input waits at most for one page: no turn of the event loop both paints and draws a page, yet
// every page gets drawn and shown. Pages drawn within the time a drawn page may wait (a frame) are
// shown together; with none to wait, each page is shown before the next one is drawn.
TEST_F(VintrelViewsTest, PreviewNeverPaintsAndDrawsAPageInOneTurn)
{
    job->AddSubject("S1", "F");
    for (int i = 0; i < 5; ++i)
        job->AddEntry(QStringLiteral("E%1").arg(i), "S1");
    open();
    struct Case {
        const char* name;
        qint64 showWithinNs;
        int paintsWhileDrawing; // paints with some of the row's pages drawn, not all
    } cases[] = {{"shown together", 600000000000, 0}, {"each shown at once", 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewsCountingPages pages;
        CVintrelPreviewView view(vintrel, pages);
        view.SetShowWithin(c.showWithinNs);
        ASSERT_TRUE(showPreviewView(view));
        PreviewPaintCounter counter;
        view.installEventFilter(&counter);

        vintrel.SelectSubjects({"S1"});
        const auto drawn = [&] {
            int count = 0;
            for (const CPreviewPages::Entry& entry : view.Pages().Entries())
                count += entry.imageValid ? 1 : 0;
            return count;
        };
        int paintsWhileDrawing = 0;
        int shownDrawn = 0; // the pages drawn at the last paint
        QDeadlineTimer deadline(30000);
        while ((view.IsWorkScheduled() || drawn() < 5) && !deadline.hasExpired()) {
            const int paintsBefore = counter.paints, drawnBefore = drawn();
            QApplication::processEvents();
            if (counter.paints == paintsBefore)
                continue;
            EXPECT_EQ(drawn(), drawnBefore) << "a turn painted and drew page " << drawnBefore;
            shownDrawn = drawn();
            paintsWhileDrawing += shownDrawn > 0 && shownDrawn < 5 ? 1 : 0;
        }
        view.removeEventFilter(&counter);
        EXPECT_EQ(drawn(), 5);
        EXPECT_EQ(shownDrawn, 5) << "the last page drawn is shown";
        EXPECT_EQ(paintsWhileDrawing, c.paintsWhileDrawing);
        vintrel.SelectSubjects({});
        QApplication::processEvents();
    }
}

// ---- the tools bar ----

VintrelToolsSource toolsSource(int queues)
{
    VintrelToolsSource source;
    source.subjectStripDesigns = [] {
        return std::vector<VintrelToolsSource::Choice>{{"k-beta", "beta"}, {"k-Alpha", "Alpha"}, {"k-gamma", "gamma"}};
    };
    source.folderHeaderDesigns = [] { return std::vector<VintrelToolsSource::Choice>{{"h1", "Header"}}; };
    source.queues = [queues] {
        std::vector<VintrelToolsSource::Choice> list;
        const char* names[] = {"Zulu", "alpha", "Mike"};
        for (int i = 0; i < queues; ++i)
            list.push_back({QStringLiteral("Q%1").arg(i), QString::fromLatin1(names[i])});
        return list;
    };
    source.currentQueue = [] { return QStringLiteral("Q1"); };
    return source;
}

TEST_F(VintrelViewsTest, ToolsBarEnablingFollowsTheTicksAndTheQueueCount)
{
    struct Case {
        const char* name;
        int queues;
        bool packs, strips, headers;
        bool queueOn, stripDesignOn, stripAllOn, headerDesignOn;
    } cases[] = {
        {"one queue", 1, true, false, false, false, false, false, false},
        {"two queues", 2, true, false, false, true, false, false, false},
        {"packs off", 3, false, false, false, false, false, false, false},
        {"strips on", 2, true, true, false, true, true, true, false},
        {"headers on", 2, true, false, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel::SetSubjectStripInclude(false, false);
        CVintrel::SetFolderHeaderInclude(false, false);
        CVintrelToolsDlg bar(vintrel, documentEvents, toolsSource(c.queues));
        open();
        using T = CVintrelToolsDlg;
        if (!c.packs)
            bar.Check(T::IDC_PACKS)->click();
        if (c.strips)
            bar.Check(T::IDC_STRIPS)->click();
        if (c.headers)
            bar.Check(T::IDC_HEADERS)->click();
        EXPECT_EQ(bar.Combo(T::IDC_QUEUE)->isEnabled(), c.queueOn) << c.name;
        EXPECT_EQ(bar.Combo(T::IDC_STRIP_DESIGN)->isEnabled(), c.stripDesignOn) << c.name;
        EXPECT_EQ(bar.Check(T::IDC_STRIP_ALL)->isEnabled(), c.stripAllOn) << c.name;
        EXPECT_EQ(bar.Combo(T::IDC_HEADER_DESIGN)->isEnabled(), c.headerDesignOn) << c.name;
        EXPECT_EQ(CVintrel::GetOptions().includePacks, c.packs) << c.name;
        EXPECT_EQ(CVintrel::GetOptions().subjectStripInclude, c.strips) << c.name;
        close();
        EXPECT_FALSE(bar.Combo(T::IDC_QUEUE)->isEnabled()) << c.name << ": closing empties the queues";
        EXPECT_EQ(bar.Combo(T::IDC_QUEUE)->count(), 0) << c.name;
    }
}

TEST_F(VintrelViewsTest, ToolsBarChoicesLeadToTheirKeys)
{
    using T = CVintrelToolsDlg;
    CVintrel::SetSubjectStrip("k-gamma");
    CVintrelToolsDlg bar(vintrel, documentEvents, toolsSource(3));
    open();
    QComboBox* strips = bar.Combo(T::IDC_STRIP_DESIGN);
    QStringList shown;
    for (int i = 0; i < strips->count(); ++i)
        shown << strips->itemText(i);
    EXPECT_EQ(shown, QStringList({"Alpha", "beta", "gamma"}));
    EXPECT_EQ(strips->currentText(), "gamma") << "the setting's design is current";
    strips->setCurrentIndex(0);
    Q_EMIT strips->activated(0);
    EXPECT_EQ(CVintrel::GetOptions().subjectStrip, "k-Alpha");

    // The designs changed: the lists are filled anew and an item still leads to its own key.
    std::vector<VintrelToolsSource::Choice> designs = {{"k-delta", "Delta"}, {"k-Alpha", "alpha"}};
    VintrelToolsSource changed = toolsSource(3);
    changed.subjectStripDesigns = [&] { return designs; };
    CVintrelToolsDlg refilled(vintrel, documentEvents, changed);
    designs.push_back({"k-Beta", "Beta"});
    DesignsChange change;
    GetApplicationEventSource().Fire(&change);
    QComboBox* again = refilled.Combo(T::IDC_STRIP_DESIGN);
    ASSERT_EQ(again->count(), 3);
    EXPECT_EQ(again->itemText(1), "Beta");
    Q_EMIT again->activated(1);
    EXPECT_EQ(CVintrel::GetOptions().subjectStrip, "k-Beta");

    QComboBox* queues = bar.Combo(T::IDC_QUEUE);
    EXPECT_EQ(queues->itemText(0), "Zulu") << "queues keep the job's order";
    EXPECT_EQ(queues->currentText(), "alpha");
    queues->setCurrentIndex(2);
    Q_EMIT queues->activated(2);
    EXPECT_EQ(vintrel.GetQueueId(), "Q2");
}

// ---- the frame ----

TEST(VintrelFrameSizes, DefaultsAreAThirdAndSeventyPerCent)
{
    struct Case {
        QSize client;
        QSize base;
        VintrelFrameSizes expected;
    } cases[] = {
        {{900, 600}, {6, 13}, {300, 75, 420, 32}},
        {{901, 601}, {7, 15}, {300, 87, 420, 37}},
        {{0, 0}, {6, 13}, {0, 75, 0, 32}},
    };
    for (const Case& c : cases) {
        const VintrelFrameSizes sizes = DefaultVintrelFrameSizes(c.client, c.base);
        EXPECT_EQ(sizes.foldersWidth, c.expected.foldersWidth);
        EXPECT_EQ(sizes.foldersMinimum, c.expected.foldersMinimum);
        EXPECT_EQ(sizes.queueHeight, c.expected.queueHeight);
        EXPECT_EQ(sizes.queueMinimum, c.expected.queueMinimum);
    }
}

TEST_F(VintrelViewsTest, FrameTakesSavedSizesOnlyWhenWholeAndRoutesCommands)
{
    for (const QString& section : {CVintrelFrame::kSplit1Section, CVintrelFrame::kSplit2Section})
        for (const char* key : {"Row0 Size", "Row0 Minumum", "Row1 Size", "Row1 Minumum", "Col0 Size", "Col0 Minumum",
                                "Col1 Size", "Col1 Minumum"})
            settings::writeProfileInt(section, QString::fromLatin1(key), -1);
    // Splitter 1 misses one minimum; splitter 2 is whole.
    const QString s1 = CVintrelFrame::kSplit1Section, s2 = CVintrelFrame::kSplit2Section;
    settings::writeProfileInt(s1, "Row0 Size", 0);
    settings::writeProfileInt(s1, "Row0 Minumum", 0);
    settings::writeProfileInt(s1, "Col0 Size", 111);
    settings::writeProfileInt(s1, "Col0 Minumum", 50);
    settings::writeProfileInt(s1, "Col1 Size", 0);
    for (const auto& [key, value] : std::vector<std::pair<const char*, int>>{
             {"Row0 Size", 150}, {"Row0 Minumum", 20}, {"Row1 Size", 0}, {"Row1 Minumum", 20}, {"Col0 Size", 0}, {"Col0 Minumum", 0}})
        settings::writeProfileInt(s2, QString::fromLatin1(key), value);

    // A damaged bar state is ignored.
    settings::writeProfileBinary(CVintrelFrame::kBarsSection, "State", QByteArray("not a state"));
    std::vector<int> routed;
    int dragged = 0;
    {
        CVintrelFrame frame(nullptr, vintrel, nullptr);
        frame.SetFallbackRoute([&](int id, CCmdUI*) {
            routed.push_back(id);
            return id == 57602;
        });
        frame.resize(900, 600);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        ASSERT_TRUE(ctlwait::waitUntil([&] { return frame.Splitter1()->sizes().value(0) > 0; }));
        const int width = frame.Splitter1()->width();
        EXPECT_NEAR(frame.Splitter1()->sizes()[0], width / 3, 2) << "a section missing a size is ignored whole";
        EXPECT_EQ(frame.Splitter2()->sizes()[0], 150) << "a whole section is used";
        EXPECT_EQ(frame.ToolsDock()->allowedAreas(), Qt::LeftDockWidgetArea);
        EXPECT_EQ(frame.dockWidgetArea(frame.ToolsDock()), Qt::LeftDockWidgetArea);
        EXPECT_TRUE(frame.ToolsDock()->isVisible());

        CCmdUI state(57602);
        EXPECT_TRUE(frame.OnCmdMsg(57602, &state));
        EXPECT_TRUE(frame.OnCmdMsg(CVintrelFrame::ID_OUTPUT_ORDER, &state));
        EXPECT_TRUE(frame.OnCmdMsg(CVintrelFrame::ID_SUBJECT_SORT, &state));
        EXPECT_FALSE(frame.OnCmdMsg(33116, &state));
        EXPECT_EQ(routed, (std::vector<int>{57602, 33116})) << "only what the frame and its views leave";

        ViewsEventCount events;
        vintrel.Subscribe(&events);
        frame.RunSubjectSort([](ItemSortDialog&) { return false; });
        EXPECT_EQ(events.count<VintrelSubjectsSortEvent>(), 0) << "Cancel changes nothing";
        frame.RunSubjectSort([](ItemSortDialog&) { return true; });
        EXPECT_EQ(events.count<VintrelSubjectsSortEvent>(), 1);
        const QList<int> before = frame.Splitter1()->sizes();
        dragged = before[0] + 40;
        frame.Splitter1()->setSizes({dragged, before[1] - 40});
        ASSERT_EQ(frame.Splitter1()->sizes()[0], dragged);
    }
    // The frame keeps what the user dragged when it goes.
    EXPECT_EQ(settings::getProfileInt(s1, "Col0 Size", -1), dragged);
    EXPECT_NE(settings::getProfileInt(s1, "Col1 Minumum", -1), -1);
    QByteArray bars;
    EXPECT_TRUE(settings::getProfileBinary(CVintrelFrame::kBarsSection, "State", &bars));
    EXPECT_FALSE(bars.isEmpty());
}

} // namespace

namespace {

// ---- the output order dialog ----

class OrderEventNames : public EventSink {
public:
    int OnEvent(EventSource*, Event* event) override
    {
        if (dynamic_cast<VintrelSubjectStripOrderEvent*>(event))
            names << "strip";
        else if (dynamic_cast<VintrelFolderHeaderOrderEvent*>(event))
            names << "header";
        else if (dynamic_cast<VintrelPackageOrderEvent*>(event))
            names << "packages";
        return 0;
    }
    QStringList names;
};

TEST_F(VintrelViewsTest, OutputOrderOkSetsTheFlagsThenTheOrderAndCancelNothing)
{
    CVintrel::SetSubjectStripOrder(false);
    CVintrel::SetFolderHeaderOrder(false);
    OrderEventNames events;
    vintrel.Subscribe(&events);
    {
        CVintrelPrintOrderDlg dialog;
        dialog.OrderList(0)->SetCurSel(2);
        Q_EMIT dialog.OrderList(0)->selectionChanged();
        EXPECT_EQ(dialog.OrderList(2)->GetCurSelId(), 0) << "the lists show the swap";
        dialog.Radio(CVintrelPrintOrderDlg::IDC_HEADER_AFTER)->setChecked(true);
        dialog.reject();
    }
    EXPECT_TRUE(events.names.isEmpty());
    EXPECT_EQ(CVintrel::GetOptions().packageOrder, (std::array<std::int32_t, 3>{0, 1, 2}));
    {
        CVintrelPrintOrderDlg dialog;
        dialog.OrderList(1)->SetCurSel(0);
        Q_EMIT dialog.OrderList(1)->selectionChanged();
        dialog.Radio(CVintrelPrintOrderDlg::IDC_HEADER_AFTER)->setChecked(true);
        dialog.accept();
    }
    EXPECT_EQ(events.names, QStringList({"header", "packages"})) << "an unchanged strip order fires nothing";
    EXPECT_EQ(CVintrel::GetOptions().packageOrder, (std::array<std::int32_t, 3>{1, 0, 2}));
    EXPECT_TRUE(CVintrel::GetOptions().folderHeaderOrder);
    CVintrel::SetFolderHeaderOrder(false);
    CVintrel::SetPackageOrder({0, 1, 2});
}

TEST_F(VintrelViewsTest, OutputOrderListsShowTheirLongestChoiceWhole)
{
    CVintrelPrintOrderDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (int position = 0; position < 3; ++position) {
        CMenuListCtl* list = dialog.OrderList(position);
        for (int kind = 0; kind < list->GetCount(); ++kind) {
            const QString text = list->GetItemText(kind);
            // The text area is the list less its one-pixel frame and shadow.
            EXPECT_LE(list->fontMetrics().horizontalAdvance(text), list->width() - 3) << text.toStdString();
        }
    }
}

} // namespace

// A new row is painted once: its blank sheets come with the paint of its first drawn page, never
// in a paint of their own between the layout and that page.
TEST_F(VintrelViewsTest, PreviewPaintsANewRowWithItsFirstPage)
{
    job->AddSubject("S1", "F");
    for (int i = 0; i < 5; ++i)
        job->AddEntry(QStringLiteral("E%1").arg(i), "S1");
    open();
    ViewsCountingPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    const auto drawn = [&] {
        int count = 0;
        for (const CPreviewPages::Entry& entry : view.Pages().Entries())
            count += entry.imageValid ? 1 : 0;
        return count;
    };
    PreviewPaintWatch watch;
    int blankRowPaints = 0;
    QRegion firstPagePaint;
    watch.seen = [&](const QRegion& region) {
        const auto& entries = view.Pages().Entries();
        if (entries.empty() || entries[0].rect.isEmpty())
            return; // the old row going grey, before the new one is laid out
        if (drawn() == 0)
            ++blankRowPaints;
        else if (firstPagePaint.isEmpty())
            firstPagePaint = region;
    };
    view.installEventFilter(&watch);
    vintrel.SelectSubjects({"S1"});
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !view.IsWorkScheduled() && drawn() == 5; }));
    view.removeEventFilter(&watch);
    EXPECT_EQ(blankRowPaints, 0);
    // That paint shows every sheet of the row.
    for (const CPreviewPages::Entry& entry : view.Pages().Entries())
        EXPECT_TRUE(firstPagePaint.contains(entry.rect)) << entry.rect.x();
}

namespace {

// Pages whose design file cannot be read, met only when the preview draws them (as a pack page's
// plate is).
class DamagedDesignPages : public IPreviewPageFactory {
public:
    static constexpr const char* kFile = "/designs/Preview view plate.des";

    class Page : public testpages::TestPage {
    public:
        using TestPage::TestPage;
        vekImage::ImagePtr GetPageImage(int) override
        {
            const QString file = QString::fromLatin1(kFile);
            throw DesignFileException(
                CMyException(E_FAIL, QStringLiteral("The design file \"%1\" cannot be read: it is cut short").arg(file)), file);
        }
    };

    CPagePtr MakePage(std::int32_t, const QString& key) override { return std::make_shared<Page>(nullptr, key); }
};

} // namespace

// The preview leaves such a page blank and says why, once for the file, however many pages and
// subjects meet it.
TEST_F(VintrelViewsTest, PreviewSaysOnceWhyAPageItDrawsIsBlank)
{
    ui::ScriptedPrompt prompt;
    job->AddSubject("S1", "F");
    job->AddSubject("S2", "F");
    job->AddEntry("E1", "S1");
    job->AddEntry("E2", "S1");
    job->AddEntry("E3", "S2");
    open();
    DamagedDesignPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    for (const char* subject : {"S1", "S2", "S1"}) {
        SCOPED_TRACE(subject);
        ASSERT_TRUE(showSubject(vintrel, view, QString::fromLatin1(subject)));
        QApplication::processEvents();
        for (const CPreviewPages::Entry& entry : view.Pages().Entries())
            EXPECT_TRUE(entry.failed);
    }
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].buttons, ui::Buttons::Ok);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith(
        QStringLiteral("The design file \"%1\" cannot be read").arg(QString::fromLatin1(DamagedDesignPages::kFile))));
    close();
}

namespace {

// Pages whose template cannot be read where the page is made (a file this user may not read).
class UnreadableDesignPages : public IPreviewPageFactory {
public:
    static constexpr const char* kFile = "/designs/Not for this user.des";
    CPagePtr MakePage(std::int32_t, const QString&) override
    {
        const QString file = QString::fromLatin1(kFile);
        throw DesignFileException(
            CMyException(E_ACCESSDENIED, QStringLiteral("The design file \"%1\" cannot be read: permission denied").arg(file)),
            file);
    }
};

// The log's lines while one lives.
struct LogLines {
    LogLines() : before(qInstallMessageHandler(&LogLines::take)) { lines().clear(); }
    ~LogLines() { qInstallMessageHandler(before); }
    static QStringList& lines()
    {
        static QStringList taken;
        return taken;
    }
    static std::mutex& mutex()
    {
        static std::mutex held;
        return held;
    }
    // Lines may come from any thread.
    static void take(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        const std::lock_guard lock(mutex());
        lines() << text;
    }
    static int starting(const QString& start)
    {
        const std::lock_guard lock(mutex());
        const QStringList& all = lines();
        return int(std::count_if(all.begin(), all.end(), [&](const QString& line) { return line.startsWith(start); }));
    }
    QtMessageHandler before;
};

} // namespace

// A template that cannot be read where its page is made is told once in a box, named by the
// note on every subject that meets it, and logged once, not once a subject shown.
TEST_F(VintrelViewsTest, PreviewLogsAPageLeftOutForItsTemplateOnce)
{
    ui::ScriptedPrompt prompt;
    job->AddSubject("S1", "F");
    job->AddSubject("S2", "F");
    job->AddEntry("E1", "S1");
    job->AddEntry("E2", "S2");
    open();
    UnreadableDesignPages pages;
    CVintrelPreviewView view(vintrel, pages);
    ASSERT_TRUE(showPreviewView(view));
    const LogLines log;
    for (const char* subject : {"S1", "S2", "S1", "S2"}) {
        SCOPED_TRACE(subject);
        ASSERT_TRUE(showSubject(vintrel, view, QString::fromLatin1(subject)));
        QApplication::processEvents();
        ASSERT_EQ(view.Pages().PageNotes().size(), 1);
        EXPECT_TRUE(view.Pages().PageNotes()[0].contains(QLatin1String("Not for this user.des")))
            << view.Pages().PageNotes()[0].toStdString();
    }
    EXPECT_EQ(LogLines::starting(QStringLiteral("Preview page left out")), 1) << LogLines::lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(prompt.messages().size(), 1u);
    close();
}

namespace {

// The sample job's pack pages, made as the main window makes them.
class SampleJobPages : public IPreviewPageFactory {
public:
    explicit SampleJobPages(CTheDocument& document) : m_pages(&document) {}
    CPagePtr MakePage(std::int32_t kind, const QString& key) override
    {
        return kind == CVintrel::PackItemKind ? CPagePtr(m_pages.MakePackItem(key)) : nullptr;
    }

private:
    JobPageFactory m_pages;
};

} // namespace

// A pack page whose layout's hole names a plate by its item or by its label reads the plate only
// when the preview draws it: the preview leaves each such page blank and tells of each damaged
// plate once, however often the page is shown.
TEST_F(VintrelViewsTest, PreviewSaysOnceWhyAPageWhosePlateIsNamedByAHoleIsBlank)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(samplejob::writeSampleJob(dir.filePath(QStringLiteral("job")), samplejob::Recipe::newcomerTest(),
                                          &written, &error))
        << error.toStdString();
    ASSERT_TRUE(samplejob::writeFramedPackDesigns(written.designFolder, &error)) << error.toStdString();
    QStringList plates;
    for (const char* name : {samplejob::kPlateOfItem, samplejob::kPlateOfLabel}) {
        plates << QDir(written.designFolder).filePath(QString::fromLatin1(name) + QStringLiteral(".des"));
        QFile file(plates.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(QByteArray(4096, 'x')), 4096);
    }
    DesignCollection& designs = DesignCollection::instance();
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({written.designFolder});
    designs.Rescan(true);
    struct ClearDesigns {
        ~ClearDesigns() { DesignCollection::instance().Clear(); }
    } clearDesigns;

    ui::ScriptedPrompt prompt;
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(written.jobPath, false));
    const std::vector<samplejob::Subject>& subjects = written.contents.subjects;
    ASSERT_GE(subjects.size(), 3u);
    const char* const layouts[] = {samplejob::kLayoutFramedByItem, samplejob::kLayoutFramedByLabel};
    for (std::size_t i = 0; i < 2; ++i)
        ASSERT_EQ(doc.GetPrintQueues()
                      .AddQueueEntry(QStringLiteral("Q1"), subjects[i].id, QString(), QString(),
                                     QString::fromLatin1(layouts[i]), QString(), 1, QueueCopies::Replace)
                      .size(),
                  1u);

    CVintrel sample(&doc, MakeDocumentVintrelJob(doc));
    FileOpenEvent opened;
    sample.OnEvent(&doc, &opened);
    SampleJobPages pages(doc);
    {
        CVintrelPreviewView view(sample, pages);
        ASSERT_TRUE(showPreviewView(view));
        for (std::size_t i : {0u, 1u, 0u, 2u}) {
            SCOPED_TRACE(subjects[i].id.toStdString());
            ASSERT_TRUE(showSubject(sample, view, subjects[i].id));
            QApplication::processEvents();
            // The subject's own pack page is drawn; the framed one, which only the first two have,
            // is left blank.
            int failed = 0;
            for (const CPreviewPages::Entry& entry : view.Pages().Entries())
                failed += entry.failed ? 1 : 0;
            EXPECT_EQ(view.Pages().Entries().size(), i < 2 ? 2u : 1u);
            EXPECT_EQ(failed, i < 2 ? 1 : 0);
        }
    }
    // One box for each plate, the first time it is met.
    ASSERT_EQ(prompt.messages().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(prompt.messages()[std::size_t(i)].buttons, ui::Buttons::Ok);
        EXPECT_TRUE(prompt.messages()[std::size_t(i)].text.startsWith(
            QStringLiteral("The design file \"%1\" cannot be read: ").arg(plates[i])))
            << prompt.messages()[std::size_t(i)].text.toStdString();
    }
    FileClosingEvent closing;
    sample.OnEvent(&doc, &closing);
}

namespace {

// The sample job (a class per folder, with its composite and group page) opened as the program
// opens it, its designs found, and a preview of it made as the main window makes it.
class SamplePreview {
public:
    bool open(const QString& dir, QString* error)
    {
        samplejob::Recipe recipe = samplejob::Recipe::newcomerTest();
        recipe.classPages = true;
        return open(dir, recipe, error);
    }
    bool open(const QString& dir, const samplejob::Recipe& recipe, QString* error)
    {
        if (!samplejob::openSampleJob(dir, recipe, &written, doc, error))
            return false;
        vintrel = std::make_unique<CVintrel>(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel->OnEvent(&doc, &opened);
        view = std::make_unique<CVintrelPreviewView>(*vintrel, counted);
        return showPreviewView(*view);
    }
    ~SamplePreview()
    {
        view.reset();
        if (vintrel) {
            FileClosingEvent closing;
            vintrel->OnEvent(&doc, &closing);
        }
        DesignCollection::instance().Clear();
        DesignCollection::instance().SetSearchPaths({});
    }
    QString photo(const samplejob::Subject& subject) const
    {
        return QFileInfo(written.jobPath).dir().filePath(subject.imageFile);
    }
    const CPreviewPages::Entry* entryOf(std::int32_t kind) const
    {
        for (const CPreviewPages::Entry& entry : view->Pages().Entries())
            if (entry.kind == kind)
                return &entry;
        return nullptr;
    }
    // The page's picture as the window shows it.
    QImage shown(const CPreviewPages::Entry& entry) const { return view->grab(entry.rect).toImage().convertToFormat(QImage::Format_RGB32); }

    // The pages the preview made, by kind.
    struct CountedPages : IPreviewPageFactory {
        explicit CountedPages(IPreviewPageFactory& pages) : pages(pages) {}
        CPagePtr MakePage(std::int32_t kind, const QString& key) override
        {
            ++made[kind];
            return pages.MakePage(kind, key);
        }
        IPreviewPageFactory& pages;
        std::map<std::int32_t, int> made;
    };

    samplejob::Written written;
    CTheDocument doc;
    std::unique_ptr<CVintrel> vintrel;
    CPrintPagesForPreview pages{std::make_shared<JobPageFactory>(&doc)};
    CountedPages counted{pages};
    std::unique_ptr<CVintrelPreviewView> view;
};

// Every design the collection holds opened here, as an opener outside the preview and a print
// opens one: all that is read of each is read now.
void openEveryDesign(DesignCollection& collection)
{
    std::vector<CDesigns*> families{&collection.PackLayouts(), &collection.PackPlates(), &collection.Plates1(),
                                    &collection.Plates2()};
    for (int kind = 0; kind <= 10; ++kind)
        families.push_back(&collection.Family(kind));
    for (CDesigns* designs : families)
        for (int i = 0; i < designs->GetCount(); ++i) {
            try {
                designs->FindDesign(designs->GetAt(i).name);
            } catch (const std::exception&) {
            }
        }
}

// Counts the notices that photos read on the preview's thread have arrived.
class PhotoArrivals : public EventSink {
public:
    PhotoArrivals() { GetApplicationEventSource().Subscribe(this); }
    int OnEvent(EventSource*, Event* event) override
    {
        count += dynamic_cast<ImageFilesRead*>(event) ? 1 : 0;
        designsChanges += dynamic_cast<DesignsChange*>(event) ? 1 : 0;
        return 0;
    }
    int count = 0;
    // What else makes every page again, for a count that went wrong to say.
    int designsChanges = 0;
};

// Pixels darker than the sheet's grey edge: a page's texts and pictures, never a blank sheet.
int darkPixels(const QImage& image)
{
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
    return dark;
}

} // namespace

// With the job's photos gone, a subject's pages (its 4 × 6, the class composite, the group page)
// are drawn without them, the 4 × 6 with its texts as the print draws it, and what they could not
// find is told in one box once the pages are done, each file once a session. Put back, the photos
// show: the kept class composite is built again without another click.
TEST_F(VintrelViewsTest, PreviewDrawsTheClassWithoutItsGonePhotosToldInOneBoxAndShowsThemOnceBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const std::vector<samplejob::Subject>& subjects = sample.written.contents.subjects;
    ASSERT_GE(subjects.size(), 4u);
    const QString aside = dir.filePath(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().mkpath(aside));
    for (const samplejob::Subject& subject : subjects)
        ASSERT_TRUE(QFile::rename(sample.photo(subject), QDir(aside).filePath(subject.imageFile)));

    ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subjects[0].id));
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !prompt.messages().empty(); }, 60000));
    QApplication::processEvents();
    ASSERT_EQ(prompt.messages().size(), 1u) << "one box for the subject's pages";
    const QString told = prompt.messages()[0].text;
    EXPECT_EQ(prompt.messages()[0].buttons, ui::Buttons::Ok);
    EXPECT_TRUE(told.contains(QStringLiteral("picture files cannot be found"))) << told.toStdString();
    EXPECT_TRUE(told.contains(subjects[0].imageFile)) << told.toStdString();

    const CPreviewPages::Entry* pack = sample.entryOf(CVintrel::PackItemKind);
    ASSERT_TRUE(pack);
    EXPECT_FALSE(pack->failed);
    EXPECT_TRUE(pack->imageValid);
    EXPECT_GT(darkPixels(sample.shown(*pack)), 20) << "the 4 x 6 is drawn with its texts";

    // Another subject of the class meets the same files: nothing is told again.
    ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subjects[1].id));
    QApplication::processEvents();
    EXPECT_EQ(prompt.messages().size(), 1u);
    const CPreviewPages::Entry* composite = sample.entryOf(CVintrel::CompositeKind);
    ASSERT_TRUE(composite);
    const CPagePtr before = composite->page;
    const QImage without = sample.shown(*composite);

    for (const samplejob::Subject& subject : subjects)
        ASSERT_TRUE(QFile::rename(QDir(aside).filePath(subject.imageFile), sample.photo(subject)));
    ASSERT_TRUE(ctlwait::waitUntil(
        [&] {
            IdleTimeEvent idle;
            GetApplicationEventSource().Fire(&idle);
            const CPreviewPages::Entry* now = sample.entryOf(CVintrel::CompositeKind);
            return now && now->page != before && now->imageValid && !sample.view->IsWorkScheduled()
                   && !sample.view->Pages().HasStepsPending();
        },
        30000))
        << "the composite drawn without the photos stays";
    composite = sample.entryOf(CVintrel::CompositeKind);
    EXPECT_NE(sample.shown(*composite), without);
    EXPECT_EQ(prompt.messages().size(), 1u);
}

// A class's portraits are files the job holds no draft of: the preview reads them on a thread of
// its own, and each batch of reads is told as it ends. The class composite fills the cells that
// waited and is made once, however large the class (more photos than the job's picture cache
// holds); finished, it rests: no photo is read again and nothing is made or drawn again.
TEST_F(VintrelViewsTest, PreviewFillsAClassCompositeWhosePhotosArriveInBatchesOnceAndThenRests)
{
    for (const int classSize : {40, 96}) {
        SCOPED_TRACE(classSize);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ui::ScriptedPrompt prompt;
        SamplePreview sample;
        QString error;
        ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), samplejob::Recipe::studio(classSize, classSize), &error))
            << error.toStdString();
        // Its templates read before: what is counted is what the photos' arrivals make, not the
        // page made again once a template read that a busy machine made slow has come.
        openEveryDesign(DesignCollection::instance());
        PhotoArrivals arrivals;
        const std::vector<samplejob::Subject>& subjects = sample.written.contents.subjects;
        ASSERT_EQ(subjects.size(), std::size_t(classSize));
        ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subjects[0].id))
            << "the preview finished its pages; " << arrivals.count << " batches of photos read, the composite made "
            << sample.counted.made[CVintrel::CompositeKind] << " times";
        const CPreviewPages::Entry* composite = sample.entryOf(CVintrel::CompositeKind);
        ASSERT_TRUE(composite);
        EXPECT_FALSE(composite->failed);
        EXPECT_TRUE(composite->imageValid);
        EXPECT_EQ(composite->state, CPreviewPages::Complete);
        auto* page = dynamic_cast<CCompositePage*>(composite->page.get());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->CellsWithoutPicture(), 0u) << "every cell holds its subject's picture";
        EXPECT_EQ(sample.counted.made[CVintrel::CompositeKind], 1)
            << arrivals.count << " batches of photos read, the designs changed " << arrivals.designsChanges << " times";
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();

        // At rest: idle time brings no read, no page and no work.
        const int batches = arrivals.count;
        const std::map<std::int32_t, int> made = sample.counted.made;
        for (int i = 0; i < 20; ++i) {
            IdleTimeEvent idle;
            GetApplicationEventSource().Fire(&idle);
            QApplication::processEvents();
            EXPECT_FALSE(sample.view->IsWorkScheduled());
            EXPECT_FALSE(sample.view->Pages().HasStepsPending());
        }
        EXPECT_EQ(arrivals.count, batches);
        EXPECT_EQ(sample.counted.made, made);
        EXPECT_EQ(page->CellsWithoutPicture(), 0u);
    }
}

// With colour management on, a display profile chosen earlier whose file has since gone leaves the
// preview drawing in sRGB: its pages are drawn, not left blank sheets.
TEST_F(VintrelViewsTest, PreviewDrawsItsPagesWhenTheChosenDisplayProfileHasGone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    const QString gone = dir.filePath(QStringLiteral("recalibrated.icc"));
    settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), gone);
    colour::GetColorManagementSettings() = colour::ColorManagementSettings{true, false, 0};
    colour::IcmCache::instance().ReleaseAll();
    struct Restore {
        ~Restore()
        {
            settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), QString());
            colour::GetColorManagementSettings() = colour::ColorManagementSettings{};
            colour::IcmCache::instance().ReleaseAll();
        }
    } restore;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const samplejob::Subject& subject = sample.written.contents.subjects.front();
    ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subject.id));
    ASSERT_FALSE(sample.view->Pages().Entries().empty());
    for (const CPreviewPages::Entry& entry : sample.view->Pages().Entries()) {
        SCOPED_TRACE(entry.key.toStdString());
        EXPECT_FALSE(entry.failed);
        EXPECT_TRUE(entry.imageValid);
        EXPECT_GT(darkPixels(sample.shown(entry)), 20);
    }
}

namespace {

// Shows the subject again once the designs changed, as the pages hear of a rescan, and waits for
// its pages.
bool showAfterRescan(SamplePreview& sample, const QString& subject)
{
    DesignsChange changed;
    GetApplicationEventSource().Fire(&changed);
    return showSubject(*sample.vintrel, *sample.view, subject);
}

// Every file of the folder copied into another.
bool copyFiles(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::Files))
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    return true;
}

// The sample's designs on a share of the test's own (`server`/designs mounted at `share`), the
// collection's design folder: false, with why, where no share can be mounted here.
bool shareTheSampleDesigns(const SamplePreview& sample, const QString& server, const QString& share, ShareMount& fuse,
                           QString* why)
{
    if (!copyFiles(sample.written.designFolder, server + QStringLiteral("/designs")) || !QDir().mkpath(share)) {
        ADD_FAILURE() << "the designs could not be put on the server";
        *why = QStringLiteral("the designs could not be put on the server");
        return false;
    }
    if (!fuse.mount(server, share, ShareMount::designServer(), why))
        return false;
    DesignCollection::instance().SetSearchPaths({share + QStringLiteral("/designs")});
    return true;
}

// The print settings and the abort flag as a test found them, once it ends.
struct RestorePrintSettings {
    ~RestorePrintSettings()
    {
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
    }
};

} // namespace

// A page whose template is not found is left out with its real cause in the preview's note: the
// design folder the options name missing, or a named pipe, a device or a link round in a circle;
// the template's file a named pipe, a device or such a link. The note of a page of no size is only
// for a template that was found and whose page has no size.
TEST_F(VintrelViewsTest, PreviewNamesTheCauseOfATemplateNotFoundAndNoSizeOnlyForOneFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString designs = sample.written.designFolder;
    const QString layout = designs + QLatin1Char('/') + QLatin1String(samplejob::kPackLayout) + QStringLiteral(".des");
    const QString kept = dir.filePath(QStringLiteral("kept.des"));
    ASSERT_TRUE(QFile::copy(layout, kept));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("settings"))));
    const QString subject = sample.written.contents.subjects.at(0).id;

    const auto pipe = [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; };
    const auto device = [](const QString& path) { return QFile::link(QStringLiteral("/dev/null"), path); };
    const auto loop = [](const QString& path) {
        return QFile::link(path + QStringLiteral(".2"), path) && QFile::link(path, path + QStringLiteral(".2"));
    };
    const auto noSize = [](const QString& path) {
        const DesignTemplatePtr design = CreateNewDesign(DesignKindPackLayout);
        design->key = QLatin1String(samplejob::kPackLayout);
        design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 0, 0, 0.0));
        return design->SaveAsPath(path);
    };
    const QString noPage = QStringLiteral(": no page can be laid out.");
    const struct {
        const char* name;
        bool folder; // the design folder the options name, else the pack layout's file
        std::function<bool(const QString&)> make;
        QString says; // %1: the folder or the file
    } cases[] = {
        {"design folder missing", true, nullptr, QStringLiteral("The design folder \"%1\" is missing") + noPage},
        {"design folder a named pipe", true, pipe,
         QStringLiteral("The design folder \"%1\" is a named pipe, not a folder") + noPage},
        {"design folder a device", true, device, QStringLiteral("The design folder \"%1\" is a device, not a folder") + noPage},
        {"design folder a link round in a circle", true, loop,
         QStringLiteral("The design folder \"%1\" cannot be opened: too many levels of symbolic links") + noPage},
        {"template a named pipe", false, pipe,
         QStringLiteral("The design file \"%1\" cannot be read: it is a named pipe, not a file.")},
        {"template a device", false, device, QStringLiteral("The design file \"%1\" cannot be read: it is a device, not a file.")},
        {"template a link round in a circle", false, loop,
         QStringLiteral("The design file \"%1\" cannot be read: too many levels of symbolic links.")},
        {"template of no size", false, noSize,
         QStringLiteral("The page of pack layout \"%1\" is 0 × 0 inches").arg(QLatin1String(samplejob::kPackLayout))},
    };
    DesignCollection& collection = DesignCollection::instance();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString named;
        if (c.folder) {
            named = dir.filePath(QStringLiteral("settings/folder%1").arg(round++));
            if (c.make) {
                ASSERT_TRUE(c.make(named));
            }
            collection.SetSearchPaths({named});
        } else {
            named = layout;
            ASSERT_TRUE(QFile::remove(layout));
            ASSERT_TRUE(c.make(layout));
            collection.SetSearchPaths({designs});
        }
        collection.Rescan(true);
        ASSERT_TRUE(showAfterRescan(sample, subject));
        const QStringList notes = sample.view->Pages().PageNotes();
        // The pack page's, and for a folder the class pages' too, which say the same.
        ASSERT_EQ(notes.size(), 1) << notes.join(QLatin1Char('\n')).toStdString();
        const QString says = c.says.contains(QStringLiteral("%1")) ? c.says.arg(QDir::toNativeSeparators(named)) : c.says;
        EXPECT_TRUE(notes[0].startsWith(says)) << notes[0].toStdString();
        const CPreviewPages::Entry* pack = sample.entryOf(CVintrel::PackItemKind);
        ASSERT_TRUE(pack);
        EXPECT_TRUE(pack->failed);
        if (!c.folder) {
            QFile::remove(layout + QStringLiteral(".2"));
            ASSERT_TRUE(QFile::remove(layout));
            ASSERT_TRUE(QFile::copy(kept, layout));
        }
    }
    // Put right, the pages are drawn and nothing is noted.
    collection.SetSearchPaths({designs});
    collection.Rescan(true);
    ASSERT_TRUE(showAfterRescan(sample, subject));
    EXPECT_TRUE(sample.view->Pages().PageNotes().isEmpty()) << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
    const CPreviewPages::Entry* pack = sample.entryOf(CVintrel::PackItemKind);
    ASSERT_TRUE(pack);
    EXPECT_FALSE(pack->failed);
}

namespace {

// The process as a user other than root while it lives, every thread of it: a file's mode does
// not stop root. The folder above the job is opened to that user.
struct NotRoot {
    explicit NotRoot(const QString& top)
    {
        if (!root)
            return;
        switched = ::chmod(QFile::encodeName(top).constData(), 0755) == 0 && ::setegid(otheruser::kOtherUser) == 0
                   && ::seteuid(otheruser::kOtherUser) == 0;
    }
    ~NotRoot()
    {
        if (root) {
            (void)!::seteuid(0);
            (void)!::setegid(0);
        }
    }
    const bool root = otheruser::isRoot();
    bool switched = !root;
};

} // namespace

// A class composite whose template is missing or cannot be read (this user may not read it, or
// a named pipe stands in its place), or whose cell template is missing, is left out for every
// subject of the class shown, and the note names the template each time in the same words, not
// only for the first subject. The class's page is made once, the log and the box name the cause
// once, and the preview then rests.
TEST_F(VintrelViewsTest, PreviewNamesTheClassCompositesUnusableTemplateForEverySubjectOfTheClass)
{
    const auto gone = [](const QString& path) { return QFile::remove(path); };
    const auto pipe = [](const QString& path) {
        return QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    };
    const auto closed = [](const QString& path) { return QFile::setPermissions(path, QFileDevice::Permissions()); };
    const struct {
        const char* name;
        const char* design;
        std::function<bool(const QString&)> make;
        bool notRoot; // shown as a user the file's mode stops
    } cases[] = {
        {"composite template missing", "Class composite", gone, false},
        {"composite template this user may not read", "Class composite", closed, true},
        {"composite template a named pipe", "Class composite", pipe, false},
        {"cell template missing", "Class cell", gone, false},
        {"cell template this user may not read", "Class cell", closed, true},
        {"cell template a named pipe", "Class cell", pipe, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ui::ScriptedPrompt prompt;
        SamplePreview sample;
        QString error;
        ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
        const std::vector<samplejob::Subject>& subjects = sample.written.contents.subjects;
        ASSERT_GE(subjects.size(), 2u);
        ASSERT_EQ(subjects[0].folderId, subjects[1].folderId);
        const QString design = QString::fromLatin1(c.design);
        ASSERT_TRUE(c.make(sample.written.designFolder + QLatin1Char('/') + design + QStringLiteral(".des")));
        // As the watch of the design folder has the collection look again.
        DesignCollection::instance().Rescan(true);
        DesignsChange changed;
        GetApplicationEventSource().Fire(&changed);
        const LogLines log;
        std::optional<NotRoot> user;
        if (c.notRoot) {
            user.emplace(dir.path());
            ASSERT_TRUE(user->switched);
        }
        QString first;
        int shows = 0;
        for (const std::size_t shown : {0, 1, 0, 1}) {
            SCOPED_TRACE("show " + std::to_string(++shows) + ": subject " + std::to_string(shown + 1) + " of the class");
            ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subjects[shown].id));
            QApplication::processEvents();
            const CPreviewPages::Entry* composite = sample.entryOf(CVintrel::CompositeKind);
            ASSERT_TRUE(composite);
            EXPECT_TRUE(composite->failed);
            const QStringList notes = sample.view->Pages().PageNotes();
            const auto naming = std::find_if(notes.begin(), notes.end(), [&](const QString& note) {
                return note.contains(QLatin1Char('"') + design + QLatin1Char('"')) || note.contains(design + QStringLiteral(".des\""));
            });
            if (naming == notes.end()) {
                ADD_FAILURE() << "no note names the template: " << notes.join(QLatin1Char('\n')).toStdString();
                continue;
            }
            if (first.isEmpty())
                first = *naming;
            EXPECT_EQ(naming->toStdString(), first.toStdString()) << "the words of the first subject's note";
        }
        EXPECT_EQ(sample.counted.made[CVintrel::CompositeKind], 1) << "the class's page is kept, not made again";
        EXPECT_LE(LogLines::starting(QStringLiteral("Preview page left out")), 1)
            << LogLines::lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_LE(prompt.messages().size(), 1u);
        // At rest: idle time makes nothing more and leaves no work scheduled.
        const std::map<std::int32_t, int> made = sample.counted.made;
        for (int i = 0; i < 20; ++i) {
            IdleTimeEvent idle;
            GetApplicationEventSource().Fire(&idle);
            QApplication::processEvents();
        }
        EXPECT_EQ(sample.counted.made, made);
        EXPECT_FALSE(sample.view->IsWorkScheduled());
        EXPECT_FALSE(sample.view->Pages().HasStepsPending());
    }
}

// A design share mounted while the preview shows a subject, onto the folder above the design
// folder the options name (missing until then) or onto the design folder itself (empty until
// then): the note first names the real cause, then, once the share is there, the pages are drawn
// and the note goes, whether the folders are watched or not (the preview looks again for a page
// whose template is not found). Mounted only in a mount namespace of the test's own.
TEST_F(VintrelViewsTest, PreviewNamesTheCauseThenDrawsThePagesOfADesignShareMountedLate)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString subject = sample.written.contents.subjects.at(0).id;
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, share));
    DesignCollection& collection = DesignCollection::instance();
    int round = 0;
    for (const bool above : {true, false}) {
        for (const bool watching : {false, true}) {
            SCOPED_TRACE(std::string(above ? "mounted above the missing folder" : "mounted onto the empty folder")
                         + (watching ? ", watching" : ", not watching"));
            privatemounts::Mounts mounts;
            const QString disk = dir.filePath(QStringLiteral("disk%1").arg(round++));
            const QString folder = disk + QStringLiteral("/designs");
            ASSERT_TRUE(QDir().mkpath(above ? disk : folder));
            collection.SetWatching(watching);
            collection.SetSearchPaths({folder});
            collection.Rescan(true);
            ASSERT_TRUE(showAfterRescan(sample, subject));
            const QString cause = QStringLiteral("The design folder \"%1\" %2: no page can be laid out.")
                                      .arg(QDir::toNativeSeparators(folder),
                                           above ? QStringLiteral("is missing") : QStringLiteral("holds no templates"));
            EXPECT_EQ(sample.view->Pages().PageNotes(), QStringList{cause});

            QString why;
            if (above) {
                ASSERT_TRUE(mounts.tmpfs(disk, &why)) << why.toStdString();
                ASSERT_TRUE(copyFiles(share, folder));
            } else {
                ASSERT_TRUE(mounts.bind(share, folder, &why)) << why.toStdString();
            }
            EXPECT_TRUE(ctlwait::waitUntil(
                [&] {
                    IdleTimeEvent idle;
                    GetApplicationEventSource().Fire(&idle);
                    const CPreviewPages::Entry* pack = sample.entryOf(CVintrel::PackItemKind);
                    return pack && !pack->failed && pack->imageValid && designsRead() && photosRead(*sample.view)
                           && !sample.view->IsWorkScheduled();
                },
                60000))
                << "the pages are drawn once the share is there";
            EXPECT_TRUE(sample.view->Pages().PageNotes().isEmpty())
                << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(CVintrelPreviewView::DesignFolderNote(), QString());
        }
    }
    collection.SetWatching(false);
}

namespace {

// Fires the idle notification while waiting, as the program's idle timer does.
template <class Condition>
bool waitIdling(Condition&& condition, int ms = 60000)
{
    return ctlwait::waitUntil(
        [&] {
            IdleTimeEvent idle;
            GetApplicationEventSource().Fire(&idle);
            return condition();
        },
        ms);
}

} // namespace

// The designs on a file server that stops answering (it sleeps, restarts, loses its network; here
// a FUSE share of the test's own, stopped with SIGSTOP): the window goes on answering while a card
// is mounted and unmounted (away from the design folders, which asks them nothing, then inside a
// local one, which has them looked at), while the subject shown names a layout the library lacks,
// and while a design folder not yet there under the share is waited for. Its note names the
// share's folder as not answering, and once the share answers again the preview draws the pages
// and Print prepares them. Mounted only in a mount namespace of the test's own.
TEST_F(VintrelViewsTest, PreviewGoesOnAnsweringWhileADesignShareDoesNotAndDrawsThePagesOnceItDoes)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString subject = sample.written.contents.subjects.at(0).id;
    const QString server = dir.filePath(QStringLiteral("server"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, server + QStringLiteral("/designs")));
    const QString layout = QLatin1String(samplejob::kPackLayout) + QStringLiteral(".des");
    const QString share = dir.filePath(QStringLiteral("share"));
    const QString card = dir.filePath(QStringLiteral("card"));
    // A design folder of this station beside the share's, with a card reader's folder inside it.
    const QString local = dir.filePath(QStringLiteral("local/designs"));
    const QString localCard = local + QStringLiteral("/card");
    ASSERT_TRUE(QDir().mkpath(share) && QDir().mkpath(card) && QDir().mkpath(localCard));
    ASSERT_TRUE(QFile::copy(sample.written.designFolder + QLatin1Char('/') + QLatin1String(samplejob::kPackLayout)
                                + QStringLiteral(".des"),
                            local + QStringLiteral("/Local layout.des")));
    ShareMount fuse;
    QString why;
    ShareMount::Options serverOptions = ShareMount::designServer();
    serverOptions.slowWhile = dir.filePath(QStringLiteral("server-slow"));
    if (!fuse.mount(server, share, serverOptions, &why))
        GTEST_SKIP() << why.toStdString();
    privatemounts::Mounts mounts;
    DesignCollection& collection = DesignCollection::instance();
    collection.SetWatching(true);
    const auto packPage = [&] { return sample.entryOf(CVintrel::PackItemKind); };
    const auto reselect = [&] {
        sample.vintrel->SelectSubjects({});
        sample.vintrel->SelectSubjects({subject});
    };

    enum class Meets { CardMounted, LayoutLacking, FolderNotYetThere };
    const struct {
        const char* name;
        Meets meets;
        const char* folder; // the design folder on the share
    } cases[] = {
        {"a card mounted and unmounted elsewhere", Meets::CardMounted, "designs"},
        {"a subject naming a layout the library lacks", Meets::LayoutLacking, "designs"},
        {"a design folder not yet there under the share", Meets::FolderNotYetThere, "late/designs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = share + QLatin1Char('/') + QLatin1String(c.folder);
        // What the station found while the share answered.
        if (c.meets == Meets::LayoutLacking) {
            ASSERT_TRUE(QDir(server).rename(QStringLiteral("designs/") + layout, layout));
        }
        collection.SetSearchPaths(c.meets == Meets::CardMounted ? QStringList{folder, local} : QStringList{folder});
        collection.Rescan(true);
        ASSERT_TRUE(showAfterRescan(sample, subject));
        ASSERT_TRUE(packPage());
        EXPECT_EQ(packPage()->failed, c.meets != Meets::CardMounted);

        // A look or a scan asked before the stop, still under way on a busy machine, would list
        // the folders as the share stops: the stop starts from a settled collection.
        ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
        fuse.pause(30000);
        LoopTurns turns;
        switch (c.meets) {
        case Meets::CardMounted: {
            // Each change of the table is taken; one away from the design folders asks them nothing,
            // one inside a design folder has them looked at, and the look meets the share.
            const auto mountedThenTaken = [&](const QString& at) {
                const std::uint64_t taken = collection.MountChangesTaken();
                return mounts.tmpfs(at, &why) && waitIdling([&] { return collection.MountChangesTaken() > taken; });
            };
            const std::uint64_t looks = collection.MountChangesLookedAt();
            ASSERT_TRUE(mountedThenTaken(card)) << why.toStdString();
            ASSERT_TRUE(mounts.unmount(card));
            EXPECT_EQ(collection.MountChangesLookedAt(), looks) << "a card mounted away from the design folders";
            ASSERT_TRUE(mountedThenTaken(localCard)) << why.toStdString();
            EXPECT_GT(collection.MountChangesLookedAt(), looks) << "a card mounted inside a design folder";
            ASSERT_TRUE(mounts.unmount(localCard));
            break;
        }
        case Meets::LayoutLacking:
            // The server has it back, but cannot say so yet.
            ASSERT_TRUE(QDir(server).rename(layout, QStringLiteral("designs/") + layout));
            reselect();
            break;
        case Meets::FolderNotYetThere:
            ASSERT_TRUE(copyFiles(server + QStringLiteral("/designs"), server + QStringLiteral("/late/designs")));
            reselect();
            break;
        }
        const QString says = QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(folder));
        EXPECT_TRUE(waitIdling([&] {
            return CVintrelPreviewView::DesignFolderNote().contains(says)
                   && (c.meets == Meets::CardMounted || sample.view->Pages().PageNotes().join(QLatin1Char(' ')).contains(says));
        })) << "the note names the folder that does not answer: " << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
        if (c.meets != Meets::CardMounted) {
            EXPECT_TRUE(sample.view->NoteLines().join(QLatin1Char(' ')).contains(QStringLiteral("does not answer")));
        }
        fuse.resume();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the test could go on while the share did not answer";
        EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the event loop waited on the share: " << turns.said();
        std::printf("[ share    ] %s: stopped %lld ms, the event loop's longest wait %lld ms\n", c.name,
                    static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));

        // Answering again, the share's designs are drawn and printed.
        EXPECT_TRUE(waitIdling([&] {
            const CPreviewPages::Entry* pack = packPage();
            return pack && !pack->failed && pack->imageValid && designsRead() && !sample.view->IsWorkScheduled()
                   && !collection.IsLookingAgain() && collection.FolderNotAnswering().isEmpty();
        })) << "pack page " << (!packPage() ? "missing" : packPage()->failed ? "failed" : packPage()->imageValid ? "drawn" : "not drawn")
            << (sample.view->IsWorkScheduled() ? ", work scheduled" : "") << (collection.IsLookingAgain() ? ", looking" : "")
            << (sample.view->Pages().WaitsForDesigns() ? ", waiting for designs" : "")
            << (sample.view->Pages().NeedsLayout() ? ", layout needed" : "")
            << (sample.view->Pages().HasStepsPending() ? ", steps pending" : "")
            << (sample.view->Pages().AllFetched() ? ", all fetched" : "")
            << (packPage() ? QStringLiteral(", state %1, rect %2x%3, page %4, steps %5")
                                 .arg(int(packPage()->state)).arg(packPage()->rect.width()).arg(packPage()->rect.height())
                                 .arg(packPage()->page ? 1 : 0).arg(packPage()->stepsStarted ? 1 : 0).toStdString()
                           : std::string())
            << ", view " << sample.view->width() << "x" << sample.view->height() << ", note lines "
            << sample.view->NoteLines().join(QLatin1Char('|')).toStdString() << "; notes: "
            << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(sample.view->Pages().PageNotes().isEmpty()) << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(CVintrelPreviewView::DesignFolderNote(), QString());
        ASSERT_TRUE(packPage());
        JobPageFactory print(&sample.doc);
        const std::unique_ptr<CPage> page = print.MakePackItem(packPage()->key);
        ASSERT_TRUE(page);
        try {
            page->PrepareForOutput();
        } catch (const std::exception& failure) {
            ADD_FAILURE() << "Print: " << failure.what();
        }
    }

    // A page that waits for a template looks at the library on the share on change events and
    // seldom otherwise: not once for every idle notification.
    const QString folder = share + QStringLiteral("/designs");
    constexpr int kLibraryFolders = 300;
    for (int i = 0; i < kLibraryFolders; ++i)
        ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/designs/library/%1").arg(i, 3, 10, QLatin1Char('0'))));
    ASSERT_TRUE(QDir(server).rename(QStringLiteral("designs/") + layout, layout));
    collection.SetSearchPaths({folder});
    collection.Rescan(true);
    ASSERT_TRUE(showAfterRescan(sample, subject));
    ASSERT_TRUE(packPage() && packPage()->failed);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !collection.IsLookingAgain(); }, 60000));
    unsigned long long calls = fuse.calls();
    collection.LookAgainIfFoldersChanged();
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !collection.IsLookingAgain(); }, 60000));
    const unsigned long long oneLook = fuse.calls() - calls;
    EXPECT_GT(oneLook, unsigned(kLibraryFolders)) << "a look asks the share about every folder of the library";
    // The program's idle notifications, ten a second, with the share answering at once and
    // answering slowly: a look that takes over a second is said to meet a slow share, which the
    // pages hear, and what they hear asks no look of its own.
    const struct {
        const char* name;
        int slownessMs; // each call on the share
    } speeds[] = {{"answering at once", 0}, {"answering slowly", 2}};
    for (const auto& speed : speeds) {
        SCOPED_TRACE(speed.name);
        ASSERT_TRUE(fuse.setSlowness(speed.slownessMs));
        // A subject shown again: its first look is due at once.
        reselect();
        constexpr int kIdleTicks = 20;
        int ticks = 0;
        QElapsedTimer sinceFirst;
        qint64 lastTickMs = 0;
        QTimer idleTimer;
        idleTimer.setInterval(100);
        QObject::connect(&idleTimer, &QTimer::timeout, [&] {
            if (ticks++ == 0)
                sinceFirst.start();
            lastTickMs = sinceFirst.elapsed();
            IdleTimeEvent idle;
            GetApplicationEventSource().Fire(&idle);
        });
        calls = fuse.calls();
        idleTimer.start();
        ASSERT_TRUE(ctlwait::waitUntil([&] { return ticks >= kIdleTicks; }, 60000));
        idleTimer.stop();
        ASSERT_TRUE(ctlwait::waitUntil([&] { return !collection.IsLookingAgain(); }, 60000));
        const unsigned long long idleCalls = fuse.calls() - calls;
        // The first notification looks, and one at least five seconds after it may look again (a
        // busy machine spreads the notifications out). The look each asks costs a call on every
        // folder; the files of the designs shown are compared beside it.
        const long long looksDue = 1 + lastTickMs / (CVintrelPreviewView::kLookAgainEveryNs / 1000000);
        std::printf("[ share    ] a page waiting for a template, share %s, %d idle notifications in %lld ms: %llu calls "
                    "on the share (one look %llu, %lld due)\n",
                    speed.name, kIdleTicks, static_cast<long long>(lastTickMs), idleCalls, oneLook, looksDue);
        EXPECT_LT(idleCalls, looksDue * oneLook + oneLook / 2) << "looks at the library while a page waits";
    }
    ASSERT_TRUE(fuse.setSlowness(0));
    collection.SetWatching(false);
}

// The scans a user's own step asks for, with a design share that stopped answering: a job opened
// (its template folder), the options' design folders changed, a template the designer saved, and
// a Retry on a design file the print run could not read. Each leaves the window answering, the
// designs as they were and the share's folder named as not answering; once the share answers,
// the scan takes what the step asked for and the pages are told.
TEST_F(VintrelViewsTest, ScansAUserAsksForWaitForADesignShareThatDoesNotAnswerAndRunOnceItDoes)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(samplejob::writeSampleJob(dir.filePath(QStringLiteral("sample")), samplejob::Recipe::newcomerTest(),
                                          &written, &error))
        << error.toStdString();
    const QString server = dir.filePath(QStringLiteral("server"));
    ASSERT_TRUE(copyFiles(written.designFolder, server + QStringLiteral("/designs")));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    const QString shared = share + QStringLiteral("/designs");
    const QString local = dir.filePath(QStringLiteral("local"));
    ASSERT_TRUE(QDir().mkpath(local));
    const QString layout = QLatin1String(samplejob::kPackLayout);
    const auto saveGroup = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const DesignTemplatePtr design = CreateNewDesign(DesignKindGroup);
        design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 2, 3));
        return design->SaveAsPath(path);
    };
    DesignCollection& collection = DesignCollection::instance();
    // The shell's own: a job's open scans with its template folder.
    SetDesignRescanFunction([](const QString& folder) { DesignCollection::instance().RescanAndNotify(folder); });
    ViewsEventCount events;
    GetApplicationEventSource().Subscribe(&events);

    enum class Step { OpenJob, ChangeOptions, SaveTemplate, Retry };
    const struct {
        const char* name;
        Step step;
        const char* design; // what the step brings, found once the share answers
    } cases[] = {
        {"a job opened with a template folder of its own", Step::OpenJob, "job group"},
        {"the options' design folders changed", Step::ChangeOptions, "option group"},
        {"a template saved by the designer", Step::SaveTemplate, "saved group"},
        {"Retry on a design file the run could not read", Step::Retry, "retried group"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.design);
        // What the station found while the share answered.
        collection.SetSearchPathMode(1);
        collection.SetSearchPaths({shared});
        collection.RescanAndNotify(QString());
        ASSERT_TRUE(designsScanned());
        collection.Rescan(true);
        ASSERT_TRUE(collection.PackLayouts().HasDesign(layout));
        ASSERT_FALSE(collection.Family(DesignKindGroup).HasDesign(name));
        const int changesBefore = events.count<DesignsChange>();

        samplejob::Written job;
        CTheDocument other;
        if (c.step == Step::OpenJob) {
            ASSERT_TRUE(samplejob::writeSampleJob(dir.filePath(QStringLiteral("job%1").arg(round)),
                                                  samplejob::Recipe::newcomerTest(), &job, &error))
                << error.toStdString();
            const QFileInfo jobFile(job.jobPath);
            ASSERT_TRUE(saveGroup(jobFile.absolutePath() + QLatin1Char('/') + jobFile.completeBaseName()
                                  + QStringLiteral("#templates/") + name + QStringLiteral(".des")));
        }
        const QString folder = local + QString::number(round++);
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.step == Step::SaveTemplate || c.step == Step::Retry) {
            // The designer's folder, or the run's, among the options' before the share stops.
            collection.SetSearchPaths({shared, folder});
            collection.Rescan(true);
        }

        // A look or a scan asked before the stop, still under way on a busy machine, would list
        // the folders as the share stops: the stop starts from a settled collection.
        ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
        fuse.pause(30000);
        LoopTurns turns;
        switch (c.step) {
        case Step::OpenJob:
            ASSERT_TRUE(other.OpenJobFile(job.jobPath, false));
            break;
        case Step::ChangeOptions:
            ASSERT_TRUE(saveGroup(folder + QLatin1Char('/') + name + QStringLiteral(".des")));
            collection.SetSearchPaths({shared, folder});
            collection.OnPathsChanged();
            break;
        case Step::SaveTemplate:
            ASSERT_TRUE(saveGroup(folder + QLatin1Char('/') + name + QStringLiteral(".des")));
            collection.OnDesignFileWritten();
            break;
        case Step::Retry: {
            const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".des");
            ASSERT_TRUE(saveGroup(path));
            prompt.queueAnswer(ui::Answer::Retry);
            DesignFileAnswers answers;
            int uses = 0;
            EXPECT_TRUE(UsingDesignFiles([&] {
                if (++uses == 1)
                    throw DesignFileException(DesignFileError(path, E_FILE_INVALID, QStringLiteral("Damaged")), path);
            }));
            EXPECT_EQ(uses, 2);
            break;
        }
        }
        const QString says = QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(shared));
        EXPECT_TRUE(waitIdling([&] { return CVintrelPreviewView::DesignFolderNote().contains(says); }))
            << CVintrelPreviewView::DesignFolderNote().toStdString();
        EXPECT_TRUE(collection.PackLayouts().HasDesign(layout)) << "the designs stay as they were";
        EXPECT_FALSE(collection.Family(DesignKindGroup).HasDesign(name)) << "no scan while the share does not answer";
        fuse.resume();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the test could go on while the share did not answer";
        EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the event loop waited on the share: " << turns.said();
        std::printf("[ share    ] %s: stopped %lld ms, the event loop's longest wait %lld ms\n", c.name,
                    static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));

        // Answering again, the scan takes what the step brought, and the pages hear of it.
        EXPECT_TRUE(waitIdling([&] {
            return collection.Family(DesignKindGroup).HasDesign(name) && !collection.IsScanWaitingForLook()
                   && !collection.IsLookingAgain() && collection.FolderNotAnswering().isEmpty();
        }));
        EXPECT_TRUE(collection.PackLayouts().HasDesign(layout));
        EXPECT_GT(events.count<DesignsChange>(), changesBefore);
        EXPECT_FALSE(CVintrelPreviewView::DesignFolderNote().contains(says));
    }
    GetApplicationEventSource().Unsubscribe(&events);
    SetDesignRescanFunction({});
    collection.Clear();
    collection.SetSearchPaths({});
}

// The note above the preview's row names the cause in words, as one sentence, and the row is
// laid out below it whatever its number of lines; a folder name too long for the window is
// broken to fit.
TEST_F(VintrelViewsTest, PreviewLaysItsRowOutBelowItsNoteAndSaysTheCauseInWords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString subject = sample.written.contents.subjects.at(0).id;
    DesignCollection& collection = DesignCollection::instance();
    const QString longName = dir.filePath(QString(160, QLatin1Char('d')));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, longName));
    // The tallest page as tall as the window: the row reaches its top.
    ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subject));
    double tallest = 0;
    for (const CPreviewPages::Entry& entry : sample.view->Pages().Entries())
        tallest = std::max(tallest, entry.frame.height);
    ASSERT_GT(tallest, 0.0);
    struct ViewHeight {
        float kept = GetOptions().ViewSizeHeight;
        ~ViewHeight() { GetOptions().ViewSizeHeight = kept; }
    } viewHeight;
    GetOptions().ViewSizeHeight = float(tallest);
    const struct {
        const char* name;
        QString designs; // the design folder
        QSize window;
        int lines; // 0: more than one
    } cases[] = {
        {"one line", sample.written.designFolder, {3000, 500}, 1},
        {"two lines", sample.written.designFolder, {500, 150}, 0},
        {"a long folder name", longName, {700, 150}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString layout = c.designs + QLatin1Char('/') + QLatin1String(samplejob::kPackLayout) + QStringLiteral(".des");
        const QString kept = layout + QStringLiteral(".kept");
        ASSERT_TRUE(QFile::rename(layout, kept));
        ASSERT_EQ(::mkfifo(QFile::encodeName(layout).constData(), 0644), 0);
        sample.view->resize(c.window);
        collection.SetSearchPaths({c.designs});
        collection.Rescan(true);
        ASSERT_TRUE(showAfterRescan(sample, subject));
        const QStringList notes = sample.view->Pages().PageNotes();
        ASSERT_EQ(notes.size(), 1) << notes.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(notes[0].toStdString(), QStringLiteral("The design file \"%1\" cannot be read: it is a named pipe, not a file.")
                                              .arg(QDir::toNativeSeparators(layout))
                                              .toStdString());
        const QStringList lines = sample.view->NoteLines();
        const QRect note = sample.view->NoteRect();
        if (c.lines) {
            EXPECT_EQ(lines.size(), c.lines) << lines.join(QLatin1Char('|')).toStdString();
        } else {
            EXPECT_GT(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
        }
        const QFontMetrics metrics(sample.view->font());
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), note.width()) << line.toStdString();
        EXPECT_TRUE(sample.view->rect().contains(note)) << "the note fits the window";
        int laidOut = 0;
        for (const CPreviewPages::Entry& entry : sample.view->Pages().Entries()) {
            if (entry.rect.isEmpty())
                continue;
            ++laidOut;
            EXPECT_GT(entry.rect.top(), note.bottom()) << "a page drawn over the note";
        }
        EXPECT_GT(laidOut, 0);
        ASSERT_TRUE(QFile::remove(layout));
        ASSERT_TRUE(QFile::rename(kept, layout));
    }
}

// A subject shown whose designs the scan knows (their headers read while the share answered) but
// which no page has opened yet, on a design server that has stopped answering: the preview reads
// them on threads of their own and never waits on the share; its note names the share's folder as
// not answering, and once the share answers the pages are drawn and the note goes. Mounted only in
// a mount namespace of the test's own.
TEST_F(VintrelViewsTest, PreviewOpensTheDesignsOfAShareThatStoppedAnsweringWithoutWaitingOnIt)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString subject = sample.written.contents.subjects.at(0).id;
    const QString server = dir.filePath(QStringLiteral("server"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, server + QStringLiteral("/designs")));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    const QString folder = share + QStringLiteral("/designs");
    collection.SetSearchPaths({folder});
    collection.Rescan(true);
    ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
    ASSERT_TRUE(sample.view->Pages().Entries().empty()) << "no page opened a design of the share";
    const std::uint64_t loads = collection.DesignLoadsStarted();

    fuse.pause(30000);
    LoopTurns turns;
    sample.vintrel->SelectSubjects({subject});
    const QString says = QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(folder));
    // Each page left out for a design not yet read says so; the row waits for them.
    const auto notesSaying = [&] {
        const QStringList notes = sample.view->Pages().PageNotes();
        return int(std::count_if(notes.begin(), notes.end(), [&](const QString& note) { return note.contains(says); }));
    };
    const auto failed = [&] {
        const auto& entries = sample.view->Pages().Entries();
        return int(std::count_if(entries.begin(), entries.end(), [](const CPreviewPages::Entry& entry) { return entry.failed; }));
    };
    // The row is made again while the share stays stopped: the look at the design folders the
    // waiting row asks for finds the folder not answering, and the pages are told.
    EXPECT_TRUE(waitIdling([&] {
        return collection.FolderNotAnswering() == folder && notesSaying() > 0 && sample.view->Pages().AllFetched()
               && !sample.view->IsWorkScheduled();
    })) << "the note names the folder that does not answer: "
        << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(notesSaying(), failed()) << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sample.view->Pages().WaitsForDesigns());
    EXPECT_TRUE(sample.view->NoteLines().join(QLatin1Char(' ')).contains(QStringLiteral("does not answer")))
        << sample.view->NoteLines().join(QLatin1Char('|')).toStdString();
    fuse.resume();
    EXPECT_FALSE(fuse.resumedByWatch()) << "the test could go on while the share did not answer";
    EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the event loop waited on the share: " << turns.said();
    std::printf("[ share    ] designs opened while stopped %lld ms: the event loop's longest wait %lld ms\n",
                static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));
    EXPECT_GT(collection.DesignLoadsStarted(), loads);

    // Answering again, the designs read are drawn, and nothing is noted.
    EXPECT_TRUE(waitIdling([&] {
        const auto& entries = sample.view->Pages().Entries();
        return !entries.empty() && designsRead() && photosRead(*sample.view) && !sample.view->IsWorkScheduled()
               && !sample.view->Pages().HasStepsPending()
               && std::all_of(entries.begin(), entries.end(),
                              [](const CPreviewPages::Entry& entry) { return !entry.failed && entry.imageValid; });
    })) << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sample.view->Pages().PageNotes().isEmpty())
        << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sample.view->NoteLines().isEmpty()) << sample.view->NoteLines().join(QLatin1Char('|')).toStdString();
    for (const CPreviewPages::Entry& entry : sample.view->Pages().Entries())
        EXPECT_GT(darkPixels(sample.shown(entry)), 20) << entry.key.toStdString();
    // A class composite whose design was still being read shows the subject's own variant once it
    // is read: it was left unresolved meanwhile, not taken as one without a layout.
    int composites = 0;
    for (const CPreviewPages::Entry& entry : sample.view->Pages().Entries()) {
        if (entry.kind != CVintrel::CompositeKind)
            continue;
        ++composites;
        const CCompositePage::Members members = CCompositePage::ReadMembers(&sample.doc, entry.key);
        const auto at = std::find_if(members.subjects.begin(), members.subjects.end(),
                                     [&](const CObjectID& member) { return member.text() == subject; });
        const int expected = members.perSubject && at != members.subjects.end() ? int(at - members.subjects.begin()) : -1;
        EXPECT_EQ(entry.variant, expected) << entry.key.toStdString();
        EXPECT_NE(expected, -1) << "the composite is laid out for its subjects";
    }
    EXPECT_GT(composites, 0);
}

// The Print dialog opened on one subject whose class composite's design the scan knows but no page
// has opened yet, on a design server that has stopped answering: the dialog comes up with the
// subject's other pages, its window never waiting on the share, and fills them again when told that
// the read does not get on. Once the share answers, the composite joins them and a row chosen
// meanwhile keeps its tick and copies; chosen pages wait for it to print. Before, the dialog read the
// design on the window's thread and held it for the whole stop. Mounted only in a mount namespace of the test's own.
TEST_F(VintrelViewsTest, PrintDialogListsTheSubjectsPagesWithoutWaitingOnADesignShareThatStoppedAnswering)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    // The dialog alone asks for the subject's designs.
    sample.view.reset();
    const QString subject = sample.written.contents.subjects.at(0).id;
    const QString server = dir.filePath(QStringLiteral("server"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, server + QStringLiteral("/designs")));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPaths({share + QStringLiteral("/designs")});
    collection.Rescan(true);
    ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
    const std::uint64_t loads = collection.DesignLoadsStarted();

    // The rows' pages ("kind:key"), in the grid's order.
    const auto listed = [](const QTableWidget& grid) {
        QStringList keys;
        for (int row = 0; row < grid.rowCount(); ++row)
            keys << grid.item(row, 0)->data(Qt::UserRole).toString();
        return keys;
    };
    const auto words = [](const QStringList& keys) { return keys.join(QLatin1Char(' ')).toStdString(); };
    const QString compositeKind = QStringLiteral("%1:").arg(CVintrel::CompositeKind);
    const auto hasComposite = [&](const QStringList& keys) {
        return std::any_of(keys.begin(), keys.end(), [&](const QString& key) { return key.startsWith(compositeKind); });
    };

    fuse.pause(30000);
    LoopTurns turns;
    sample.vintrel->SelectSubjects({subject});
    CPrintVintrelDlg dialog(&sample.doc, *sample.vintrel);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(!fuse.resumedByWatch() && fuse.pausedMs() < 0)
        << "the dialog came up only once the share answered again: its thread seen waiting on the share "
        << turns.seen() << " times, the event loop's longest wait " << turns.longestMs() << " ms";
    QTableWidget& grid = *dialog.pages();
    const QStringList whileStopped = listed(grid);
    EXPECT_FALSE(hasComposite(whileStopped)) << "listed before its design was read";
    const QString group = QStringLiteral("%1:").arg(CVintrel::GroupKind);
    const auto groupAt = std::find_if(whileStopped.begin(), whileStopped.end(),
                                      [&](const QString& key) { return key.startsWith(group); });
    ASSERT_NE(groupAt, whileStopped.end()) << words(whileStopped);
    const QString chosen = *groupAt;
    dialog.setRow(int(groupAt - whileStopped.begin()), true, 4);
    // A run of chosen pages counts them in the subject's order, the composite among them: until it
    // is listed, the group's row would print the composite.
    dialog.radio(CPrintVintrelDlg::Specific)->click();
    EXPECT_FALSE(dialog.okButton()->isEnabled()) << "pages chosen while one before them is still coming";
    EXPECT_GT(collection.DesignLoadsStarted(), loads) << "the composite's design is read on a thread of its own";
    const auto keeps = [&] {
        const int row = int(listed(grid).indexOf(chosen));
        const auto* copies = row < 0 ? nullptr : qobject_cast<QSpinBox*>(grid.cellWidget(row, 1));
        return copies && grid.item(row, 0)->checkState() == Qt::Checked && copies->value() == 4;
    };

    // Told, the share still stopped, that the read does not get on: the pages are filled again.
    ViewsEventCount events;
    GetApplicationEventSource().Subscribe(&events);
    EXPECT_TRUE(waitIdling([&] { return events.count<DesignsChange>() > 0; }, 20000)) << "never told";
    EXPECT_EQ(words(listed(grid)), words(whileStopped));
    EXPECT_TRUE(keeps());
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    const bool toldWhileStopped = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
    fuse.resume();
    EXPECT_TRUE(toldWhileStopped) << "told only once the share answered again";
    EXPECT_EQ(turns.waitsOnShare(fuse.pausedMs()), 0) << "the event loop waited on the share: " << turns.said();
    std::printf("[ share    ] the Print dialog up while stopped %lld ms: the event loop's longest wait %lld ms\n",
                static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));

    // Answering again, the composite is read and joins the subject's pages among the others.
    EXPECT_TRUE(waitIdling([&] { return hasComposite(listed(grid)); })) << "the composite never joined the pages";
    QStringList others = listed(grid);
    others.removeIf([&](const QString& key) { return key.startsWith(compositeKind); });
    EXPECT_EQ(words(others), words(whileStopped));
    EXPECT_TRUE(keeps()) << "the row chosen meanwhile lost its tick or copies";
    EXPECT_TRUE(dialog.okButton()->isEnabled()) << "the pages are all listed";
    EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
}

namespace {

// The windows of a print run as a test scripts them: the Print dialog answered OK for the whole
// job, and the first thing the Printing dialog is told (the file the run writes, as it starts)
// handed to `started`.
class ScriptedPrintHost : public IPrintHost {
public:
    bool IsMainWindowEnabled() override { return true; }
    void SetMainWindowEnabled(bool) override {}
    bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection&) override { return true; }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return std::make_unique<Progress>(*this); }
    void RunPrintSetupDialog() override {}

    std::function<void()> started;

private:
    class Progress : public IPrintProgress {
    public:
        explicit Progress(ScriptedPrintHost& host) : m_host(host) {}
        void SetProgressText(const QString&) override {}
        void SetFileName(const QString&) override
        {
            if (const std::function<void()> started = std::exchange(m_host.started, {}))
                started();
        }
        void SetProgressPos(int) override {}
        void ShowPage(CPage&) override {}
        void UpdateNow() override {}

    private:
        ScriptedPrintHost& m_host;
    };
};

// The job printed whole into one PDF file in `folder`: its path, empty when the run failed.
QString printJobToPdf(CTheDocument& doc, const QString& folder, ScriptedPrintHost& host)
{
    CPrintSettings& settings = GetPrintSettings();
    settings.target = CPrintSettings::ToPdf;
    settings.SetOutputFolder(folder);
    CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
    FileOpenEvent opened;
    vintrel.OnEvent(&doc, &opened);
    vintrel.SelectAllFolders();
    JobPageFactory pages(&doc);
    RegisterPdfBackEnd();
    const bool printed = OnFilePrint(&doc, vintrel, host, pages);
    FileClosingEvent closing;
    vintrel.OnEvent(&doc, &closing);
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    return printed && files.size() == 1 ? QDir(folder).filePath(files[0]) : QString();
}

} // namespace

// A print to a file run while the design server stops answering, the job's designs known from a
// scan but not yet opened: the run waits for them with its event loop turning. Once the share
// answers it finishes with the pages a run on an answering share prints; an Abort meanwhile ends
// it as an abort, with no box, while the share still does not answer. Mounted only in a mount
// namespace of the test's own.
TEST_F(VintrelViewsTest, APrintRunWaitsForTheDesignsOfAShareThatStoppedAnsweringAndPrintsThemOnceItAnswers)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString share = dir.filePath(QStringLiteral("share"));
    ShareMount fuse;
    QString why;
    if (!shareTheSampleDesigns(sample, dir.filePath(QStringLiteral("server")), share, fuse, &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    const RestorePrintSettings restoreSettings{};

    enum class Then { Answers, Aborted };
    const struct {
        const char* name;
        Then then; // at the first turn of the event loop after the share stopped
    } cases[] = {
        {"the share answers again", Then::Answers},
        {"the user aborts the run", Then::Aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Known from a scan, none opened yet.
        collection.Rescan(true);
        ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
        // The share stops as the run starts, once it looked at the design folders.
        ScriptedPrintHost host;
        bool paused = false;
        bool turned = false;
        host.started = [&] {
            fuse.pause(30000);
            paused = true;
        };
        QTimer turns;
        turns.setInterval(10);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            if (!paused || std::exchange(turned, true))
                return;
            if (c.then == Then::Answers)
                fuse.resume();
            else
                SetPrintAborted(true);
        });
        turns.start();
        const std::uint64_t loads = collection.DesignLoadsStarted();
        const QString folder = dir.filePath(c.then == Then::Answers ? QStringLiteral("stopped") : QStringLiteral("aborted"));
        const QString printed = printJobToPdf(sample.doc, folder, host);
        turns.stop();
        const bool stoppedAtTheEnd = paused && !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        fuse.resume();
        ASSERT_TRUE(paused);
        EXPECT_TRUE(turned) << "the run's event loop turned while the share did not answer";
        EXPECT_FALSE(fuse.resumedByWatch()) << "the run waited on the share";
        EXPECT_GT(collection.DesignLoadsStarted(), loads) << "the run opened designs of the share";
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
        if (c.then == Then::Aborted) {
            EXPECT_TRUE(stoppedAtTheEnd) << "the run ended while the share did not answer";
            EXPECT_TRUE(printed.isEmpty()) << "aborted";
            continue;
        }
        ASSERT_FALSE(printed.isEmpty()) << "the run finished";

        // The same job printed with the share answering all along: the same pages, the same words.
        collection.Rescan(true);
        ScriptedPrintHost answering;
        const QString reference = printJobToPdf(sample.doc, dir.filePath(QStringLiteral("answering")), answering);
        ASSERT_FALSE(reference.isEmpty());
        const pdftest::Info info = pdftest::pdfInfo(printed);
        EXPECT_GT(info.pages, 0) << info.text.toStdString();
        EXPECT_EQ(info.pages, pdftest::pdfInfo(reference).pages);
        const pdftest::Process words = pdftest::run(QStringLiteral("pdftotext"), {printed, QStringLiteral("-")});
        const pdftest::Process referenceWords =
            pdftest::run(QStringLiteral("pdftotext"), {reference, QStringLiteral("-")});
        ASSERT_EQ(words.exitCode, 0) << words.err.toStdString();
        EXPECT_EQ(words.out.toStdString(), referenceWords.out.toStdString());
        for (const samplejob::Subject& subject : sample.written.contents.subjects)
            EXPECT_TRUE(QString::fromUtf8(words.out).contains(subject.last)) << subject.last.toStdString();
    }
}

// "Portrait 4x6.des" on the design server written over in place with another template's bytes,
// as a copy from another computer writes it: the station's watch of the share hears nothing of
// it. The next Print compares the files of the designs in use, reads the changed one again and
// prints it. Mounted only in a mount namespace of the test's own.
TEST_F(VintrelViewsTest, ATemplateCopiedOverOnTheDesignShareIsPrintedByTheNextPrint)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString server = dir.filePath(QStringLiteral("server"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, server + QStringLiteral("/designs")));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, share, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    collection.SetSearchPaths({share + QStringLiteral("/designs")});
    struct RestoreSettings {
        ~RestoreSettings()
        {
            GetPrintSettings() = CPrintSettings();
            SetPrintAborted(false);
            DesignCollection::instance().SetWatching(false);
        }
    } restoreSettings;
    // Watching: the share's watch is set, and hears nothing of the server's own writes.
    collection.SetWatching(true);
    collection.Rescan(true);
    ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));

    // The pack layout as another computer made it: 5 x 7 in, the same key.
    constexpr double kWidth = 5, kHeight = 7;
    const DesignTemplatePtr updated = CreateNewDesign(DesignKindPackLayout);
    updated->key = QString::fromLatin1(samplejob::kPackLayout);
    updated->description = QStringLiteral("5 x 7 in, updated");
    updated->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, kWidth, kHeight, 0.0));
    const QString staging = dir.filePath(QStringLiteral("staging.des"));
    ASSERT_TRUE(updated->SaveAsPath(staging));
    QFile stagingFile(staging);
    ASSERT_TRUE(stagingFile.open(QIODevice::ReadOnly));
    const QByteArray updatedBytes = stagingFile.readAll();
    const QString onServer =
        server + QStringLiteral("/designs/") + QString::fromLatin1(samplejob::kPackLayout) + QStringLiteral(".des");

    const auto updatedPages = [&](const QString& pdf) {
        const pdftest::Info info = pdftest::pdfInfo(pdf);
        return int(std::count(info.sizes.begin(), info.sizes.end(), QSizeF(kWidth * 72, kHeight * 72)));
    };
    ScriptedPrintHost first;
    const QString before = printJobToPdf(sample.doc, dir.filePath(QStringLiteral("before")), first);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_EQ(updatedPages(before), 0);

    // Written over in place on the server, as a file manager's copy does.
    QFile file(onServer);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(updatedBytes), updatedBytes.size());
    file.close();
    ScriptedPrintHost second;
    const QString after = printJobToPdf(sample.doc, dir.filePath(QStringLiteral("after")), second);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_GT(updatedPages(after), 0) << "pack pages of the template as it is on the server";
    EXPECT_EQ(collection.PackLayouts().GetDescription(QString::fromLatin1(samplejob::kPackLayout)),
              QStringLiteral("5 x 7 in, updated"));
    EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
}

namespace {

// Whether every page of the row is drawn and no work is left.
bool rowDrawn(const SamplePreview& sample)
{
    const auto& entries = sample.view->Pages().Entries();
    return !entries.empty() && !sample.view->IsWorkScheduled() && !sample.view->Pages().HasStepsPending()
           && std::all_of(entries.begin(), entries.end(),
                          [](const CPreviewPages::Entry& entry) { return !entry.failed && entry.imageValid; });
}

} // namespace

// A design's pictures are read where its file is read, never where a page first uses them: with the
// design server stopped once the designs were opened, the preview draws a subject's pages and a
// print run prints the job while it still does not answer, the window never waiting on it. Before,
// the first page to use a design read its pictures on the window's thread and held it for the whole
// stop. Mounted only in a mount namespace of the test's own.
TEST_F(VintrelViewsTest, PreviewAndPrintUseTheDesignsOpenedBeforeTheShareStoppedWithoutWaitingOnIt)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString subject = sample.written.contents.subjects.at(0).id;
    const QString share = dir.filePath(QStringLiteral("share"));
    ShareMount fuse;
    QString why;
    if (!shareTheSampleDesigns(sample, dir.filePath(QStringLiteral("server")), share, fuse, &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    const RestorePrintSettings restoreSettings{};

    enum class Use { Preview, Print };
    const struct {
        const char* name;
        Use use;
    } cases[] = {{"the preview draws a subject's pages", Use::Preview}, {"a print run prints the job", Use::Print}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collection.Rescan(true);
        sample.vintrel->SelectSubjects({});
        ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
        openEveryDesign(collection);

        LoopTurns turns;
        bool stoppedAtTheEnd = false;
        if (c.use == Use::Preview) {
            fuse.pause(20000);
            sample.vintrel->SelectSubjects({subject});
            EXPECT_TRUE(waitIdling([&] { return rowDrawn(sample); }, 30000))
                << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
            stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        } else {
            // The share stops as the run starts, once it looked at the design folders.
            ScriptedPrintHost host;
            host.started = [&] { fuse.pause(20000); };
            const QString printed = printJobToPdf(sample.doc, dir.filePath(QStringLiteral("pdf")), host);
            stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
            EXPECT_FALSE(printed.isEmpty()) << "the run finished";
            EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
        }
        // The run's pages take their time: only the thread's waits on the share count.
        const int seen = turns.seen();
        const qint64 longest = turns.longestMs();
        fuse.resume();
        EXPECT_TRUE(stoppedAtTheEnd) << "done only once the share answered again";
        EXPECT_EQ(seen, 0) << "the window's thread waited on the share; the event loop's longest wait " << longest << " ms";
        std::printf("[ share    ] %s while stopped %lld ms: the event loop's longest wait %lld ms\n", c.name,
                    static_cast<long long>(fuse.pausedMs()), static_cast<long long>(longest));
    }
}

// A print whose comparison of the designs in use with their files waits on a design share that
// stopped answering: the Printing dialog names the folder, and the log says it once. Mounted only
// in a mount namespace of the test's own.
TEST_F(VintrelViewsTest, APrintThatWaitsToCompareTheDesignsInUseSaysSoInTheLog)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString share = dir.filePath(QStringLiteral("share"));
    ShareMount fuse;
    QString why;
    if (!shareTheSampleDesigns(sample, dir.filePath(QStringLiteral("server")), share, fuse, &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    const RestorePrintSettings restoreSettings{};
    collection.Rescan(true);
    ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
    openEveryDesign(collection);

    const LogLines log;
    const QString said =
        QStringLiteral("The print waits for the design folder %1").arg(QDir::toNativeSeparators(share + QStringLiteral("/designs")));
    fuse.pause(30000);
    bool resumed = false;
    QTimer turns;
    turns.setInterval(10);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        if (!resumed && LogLines::starting(said) > 0) {
            resumed = true;
            fuse.resume();
        }
    });
    turns.start();
    ScriptedPrintHost host;
    const QString printed = printJobToPdf(sample.doc, dir.filePath(QStringLiteral("pdf")), host);
    turns.stop();
    fuse.resume();
    EXPECT_TRUE(resumed) << "the log never said the print waited: " << LogLines::lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(printed.isEmpty()) << "the run finished";
    EXPECT_EQ(LogLines::starting(said), 1) << LogLines::lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
}

// A design server that answers slowly (each call 0.3 s, or seconds on a busy one), or stops, or
// stops during a slow read: the preview reads the designs and their pictures off the window's
// thread and draws the pages once read. Its note says that a share whose calls return answers
// slowly, never that it does not answer, and says that once its calls stop returning. Before, a
// read that took a second was said not to answer while the share answered. Mounted only in a
// mount namespace of the test's own.
TEST_F(VintrelViewsTest, PreviewSaysASlowDesignShareIsSlowAndAStoppedOneDoesNotAnswer)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString subject = sample.written.contents.subjects.at(0).id;
    const QString server = dir.filePath(QStringLiteral("server"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, server + QStringLiteral("/designs")));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    ShareMount fuse;
    ShareMount::Options options = ShareMount::designServer();
    options.slowWhile = dir.filePath(QStringLiteral("slow"));
    QString why;
    if (!fuse.mount(server, share, options, &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    const QString folder = share + QStringLiteral("/designs");
    collection.SetSearchPaths({folder});
    const QString slowly = QStringLiteral("The design folder \"%1\" answers slowly").arg(QDir::toNativeSeparators(folder));
    const QString away = QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(folder));

    enum class Share { Slow, Stopped, SlowThenStopped };
    const struct {
        const char* name;
        int msPerCall;
        Share share;
        bool scanned; // the share first scanned then, its folder named while the preview shows none
    } cases[] = {
        {"0.3 s a call", 300, Share::Slow, false},
        {"2 s a call", 2000, Share::Slow, false},
        {"1 s a call, its first scan", 1000, Share::Slow, true},
        {"stopped", 0, Share::Stopped, false},
        {"1.5 s a call, stopped during the reads", 1500, Share::SlowThenStopped, false},
    };
    const QString empty = dir.filePath(QStringLiteral("no designs"));
    ASSERT_TRUE(QDir().mkpath(empty));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every design read afresh from the share.
        ASSERT_TRUE(fuse.setSlowness(0));
        sample.vintrel->SelectSubjects({});
        collection.SetSearchPaths({c.scanned ? empty : folder});
        collection.Rescan(true);
        ASSERT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));

        LoopTurns turns;
        if (c.scanned) {
            sample.vintrel->SelectSubjects({subject});
            ASSERT_TRUE(waitIdling([&] { return !sample.view->Pages().PageNotes().isEmpty() && !sample.view->IsWorkScheduled(); }));
        }
        if (c.share == Share::Stopped)
            fuse.pause(60000);
        else
            ASSERT_TRUE(fuse.setSlowness(c.msPerCall));
        if (c.scanned) {
            collection.SetSearchPaths({folder});
            collection.RescanWhenAnswering(true, true);
        } else {
            sample.vintrel->SelectSubjects({subject});
        }
        QStringList said;
        const auto saw = [&] {
            for (const QString& note : sample.view->Pages().PageNotes() + sample.view->NoteLines())
                if (!said.contains(note))
                    said << note;
        };
        const auto saying = [&](const QString& text) {
            saw();
            return std::any_of(said.begin(), said.end(), [&](const QString& note) { return note.contains(text); });
        };
        bool drawn = false;
        if (c.share == Share::Slow) {
            drawn = waitIdling(
                [&] {
                    saw();
                    return rowDrawn(sample);
                },
                600000);
        } else {
            if (c.share == Share::SlowThenStopped) {
                EXPECT_TRUE(waitIdling([&] { return saying(slowly); }, 120000)) << said.join(QLatin1Char('\n')).toStdString();
                EXPECT_FALSE(saying(away)) << "said not to answer while it answered";
                fuse.pause(60000);
            }
            EXPECT_TRUE(waitIdling([&] { return saying(away); }, 60000)) << said.join(QLatin1Char('\n')).toStdString();
        }
        const int seen = turns.seen();
        const qint64 longest = turns.longestMs();
        fuse.resume();
        EXPECT_FALSE(fuse.resumedByWatch()) << "the test could go on while the share did not answer";
        ASSERT_TRUE(fuse.setSlowness(0));
        if (!drawn)
            drawn = waitIdling([&] { return rowDrawn(sample); }, 120000);
        EXPECT_TRUE(drawn) << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(seen, 0) << "the window's thread waited on the share; the event loop's longest wait " << longest << " ms";
        if (c.share == Share::Slow) {
            EXPECT_FALSE(saying(away)) << "said not to answer while it answered: " << said.join(QLatin1Char('\n')).toStdString();
        }
        // A share stopped from the start may still be called slow for a moment on a busy machine: a
        // read got on (from what the kernel kept of the share) before it met a call that never
        // returned. What counts there is that it is then said not to answer, waited for above.
        if (c.share != Share::Stopped) {
            EXPECT_TRUE(saying(slowly)) << said.join(QLatin1Char('\n')).toStdString();
        }
        std::printf("[ share    ] designs read, %s: the event loop's longest wait %lld ms; said: %s\n", c.name,
                    static_cast<long long>(longest), qPrintable(said.join(QStringLiteral(" | "))));
        std::fflush(stdout);
    }
}

// A job whose folder, photos and designs are on a file server that stops answering, or answers
// slowly: a click on a class not yet shown draws its pages without the window waiting on the
// share, the note saying that the photos are being read, that their folder answers slowly while
// its calls return, and that it does not answer once none has for a while. Mounted only in a
// mount namespace of the test's own.
TEST_F(VintrelViewsTest, PreviewShowsAClassOfAJobOnAShareThatStoppedAnsweringWithoutWaitingOnIt)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const struct {
        const char* name;
        int msPerCall; // 0: stopped
        bool throughLink; // the job opened as ~/Server/job, ~/Server a link to the share
    } cases[] = {{"stopped", 0, false}, {"0.5 s a call", 500, false}, {"stopped, the job opened through a link", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ui::ScriptedPrompt prompt;
        const QString server = dir.filePath(QStringLiteral("server"));
        const QString share = dir.filePath(QStringLiteral("share"));
        ShareMount fuse;
        ShareMount::Options options;
        options.slowWhile = dir.filePath(QStringLiteral("slow"));
        QString why;
        if (!fuse.mount(server, share, options, &why))
            GTEST_SKIP() << why.toStdString();
        QString opened = share;
        samplejob::Recipe recipe = samplejob::Recipe::newcomerTest();
        recipe.classPages = true;
        if (c.throughLink) {
            // Its photos named by their full paths through the link, as an import made so stores them.
            opened = dir.filePath(QStringLiteral("Server"));
            ASSERT_TRUE(QFile::link(share, opened));
            recipe.photoNamesIn = opened + QStringLiteral("/job");
        }
        SamplePreview sample;
        QString error;
        ASSERT_TRUE(sample.open(opened + QStringLiteral("/job"), recipe, &error)) << error.toStdString();
        const std::vector<samplejob::Subject>& subjects = sample.written.contents.subjects;
        const std::vector<std::size_t>& ends = sample.written.contents.folderEnds;
        ASSERT_GE(ends.size(), 2u);
        DesignCollection& collection = DesignCollection::instance();
        // The first class shown while the share answers.
        ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subjects.front().id));
        ASSERT_TRUE(waitIdling([&] { return rowDrawn(sample) && !collection.IsLookingAgain() && !collection.IsRescanPending(); }));

        // The pages wait for the photos, the note naming their folder.
        const QString folder = QDir::toNativeSeparators(QFileInfo(sample.written.jobPath).canonicalPath());
        const QString says = c.msPerCall == 0
            ? QStringLiteral("The photo folder \"%1\" does not answer: its photos are shown once it does").arg(folder)
            : QStringLiteral("The photo folder \"%1\" answers slowly: its photos are being read").arg(folder);
        LoopTurns turns;
        if (c.msPerCall == 0)
            fuse.pause(60000);
        else
            ASSERT_TRUE(fuse.setSlowness(c.msPerCall));
        sample.vintrel->SelectSubjects({subjects.at(ends[0]).id});
        QStringList said;
        // One note for the folder, the later saying what the earlier did: a page made while its
        // photos were read left 'The photos in "…" are being read' beside the one saying the
        // folder does not answer.
        int doubled = 0;
        const QString named = QStringLiteral("\"%1\"").arg(folder);
        const bool noted = waitIdling(
            [&] {
                int naming = 0;
                for (const QString& note : sample.view->Pages().PageNotes()) {
                    if (!said.contains(note))
                        said << note;
                    naming += note.contains(named) ? 1 : 0;
                }
                if (naming > 1)
                    ++doubled;
                return said.join(QLatin1Char(' ')).contains(says) && sample.view->Pages().AllFetched()
                       && !sample.view->IsWorkScheduled() && (c.msPerCall > 0 || !sample.view->Pages().HasStepsPending());
            },
            120000);
        // The other folders a look-up is to look in are named once their own looks have not
        // answered for as long as a stopped share takes to be told: reached through the link,
        // the job's folder is no other folder.
        if (c.throughLink && noted)
            waitIdling([&] {
                for (const QString& note : sample.view->Pages().PageNotes())
                    if (!said.contains(note))
                        said << note;
                return said.join(QLatin1Char(' ')).contains(QLatin1String("The photo folders"));
            }, int(std::chrono::milliseconds(kShareStoppedAfter).count()) * 2 + 2000);
        const bool stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        const int seen = turns.seen();
        const qint64 longest = turns.longestMs();
        fuse.resume();
        ASSERT_TRUE(fuse.setSlowness(0));
        EXPECT_TRUE(noted) << said.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(doubled, 0) << "turns on which two notes named the photo folder: "
                              << said.join(QLatin1Char('\n')).toStdString();
        // One folder, however it was reached: never named twice as two.
        EXPECT_FALSE(said.join(QLatin1Char(' ')).contains(QLatin1String("The photo folders")))
            << said.join(QLatin1Char('\n')).toStdString();
        // Stopped from the start, the folder may still be called slow for a moment on a busy
        // machine: a read got on (from what the kernel kept of the share) before it met a call that
        // never returned. What counts is that it is then said not to answer, waited for above.
        if (c.msPerCall == 0) {
            EXPECT_TRUE(stoppedAtTheEnd) << "the window waited until the share answered again";
        } else {
            EXPECT_FALSE(said.join(QLatin1Char(' ')).contains(QStringLiteral("does not answer")))
                << "said not to answer while it answered: " << said.join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_EQ(seen, 0) << "the window's thread waited on the share; the event loop's longest wait " << longest << " ms";
        std::printf("[ share    ] a class shown, %s: the event loop's longest wait %lld ms; said: %s\n", c.name,
                    static_cast<long long>(longest), qPrintable(said.join(QStringLiteral(" | "))));
        std::fflush(stdout);

        // Answering again, the class is drawn with its photos, and the note goes.
        EXPECT_TRUE(waitIdling([&] { return rowDrawn(sample) && sample.view->Pages().PageNotes().isEmpty(); }))
            << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
        for (const CPreviewPages::Entry& entry : sample.view->Pages().Entries())
            EXPECT_GT(darkPixels(sample.shown(entry)), 20) << entry.key.toStdString();
    }
}

// A design share mounted inside the design folder on this computer (designs/net) that does not
// answer as a station starts: the preview's note and the log name the share, where the scan
// waits, not the design folder around it, which answers. Mounted only in a mount namespace of the
// test's own.
TEST_F(VintrelViewsTest, PreviewNamesADesignShareMountedInsideTheDesignFolderThatDoesNotAnswer)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    SamplePreview sample;
    QString error;
    ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
    const QString local = dir.filePath(QStringLiteral("designs"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, local));
    const QString server = dir.filePath(QStringLiteral("server"));
    ASSERT_TRUE(copyFiles(sample.written.designFolder, server));
    const QString net = local + QStringLiteral("/net");
    ASSERT_TRUE(QDir().mkpath(net));
    ShareMount fuse;
    QString why;
    if (!fuse.mount(server, net, ShareMount::designServer(), &why))
        GTEST_SKIP() << why.toStdString();
    DesignCollection& collection = DesignCollection::instance();
    const LogLines log;
    fuse.pause(60000);
    collection.SetSearchPaths({local});
    collection.RescanWhenAnswering(true, true);
    const QString away = QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(net));
    EXPECT_TRUE(waitIdling([&] { return CVintrelPreviewView::DesignFolderNote().contains(away); }))
        << CVintrelPreviewView::DesignFolderNote().toStdString();
    EXPECT_FALSE(CVintrelPreviewView::DesignFolderNote().contains(QDir::toNativeSeparators(local) + QLatin1Char('"')))
        << CVintrelPreviewView::DesignFolderNote().toStdString();
    EXPECT_EQ(LogLines::starting(QStringLiteral("The design folder %1 does not answer").arg(QDir::toNativeSeparators(net))), 1)
        << LogLines::lines().join(QLatin1Char('\n')).toStdString();
    fuse.resume();
    EXPECT_TRUE(waitIdling([&] { return !collection.IsLookingAgain() && !collection.IsRescanPending(); }));
    EXPECT_EQ(CVintrelPreviewView::DesignFolderNote().toStdString(), "");
    collection.SetSearchPaths({});
    collection.Rescan(true);
}

// A job on this computer whose photos lie in a search folder on a file server that stops
// answering: a click on a class not yet shown draws its pages without the window waiting on the
// share, and the note names the search folder that does not answer, not the job's, which answers;
// with two such search folders, each is named. Mounted only in a mount namespace of the test's own.
TEST_F(VintrelViewsTest, PreviewNamesTheSearchFolderOfThePhotosThatDoesNotAnswer)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const struct {
        const char* name;
        QStringList searched; // in the share, in the order looked in
    } cases[] = {
        {"one search folder on the share", {QStringLiteral("photos")}},
        {"two search folders on the share", {QStringLiteral("first"), QStringLiteral("photos")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ui::ScriptedPrompt prompt;
        const QString share = dir.filePath(QStringLiteral("share"));
        ShareMount fuse;
        QString why;
        if (!fuse.mount(dir.filePath(QStringLiteral("server")), share, ShareMount::Options(), &why))
            GTEST_SKIP() << why.toStdString();
        struct Restore {
            ~Restore() { GetSearchPaths() = SearchPaths(); }
        } restore;
        QStringList folders;
        for (const QString& name : c.searched) {
            folders << share + QLatin1Char('/') + name;
            ASSERT_TRUE(QDir().mkpath(folders.back()));
        }
        GetSearchPaths().images.folders = folders;
        SamplePreview sample;
        QString error;
        ASSERT_TRUE(sample.open(dir.filePath(QStringLiteral("job")), &error)) << error.toStdString();
        const std::vector<samplejob::Subject>& subjects = sample.written.contents.subjects;
        const std::vector<std::size_t>& ends = sample.written.contents.folderEnds;
        ASSERT_GE(ends.size(), 2u);
        for (const samplejob::Subject& subject : subjects) {
            ASSERT_TRUE(QFile::copy(sample.photo(subject), folders.back() + QLatin1Char('/') + subject.imageFile));
            ASSERT_TRUE(QFile::remove(sample.photo(subject)));
        }
        DesignCollection& collection = DesignCollection::instance();
        // The first class shown while the share answers.
        ASSERT_TRUE(showSubject(*sample.vintrel, *sample.view, subjects.front().id));
        ASSERT_TRUE(waitIdling([&] { return rowDrawn(sample) && !collection.IsLookingAgain() && !collection.IsRescanPending(); }));

        QStringList named;
        for (const QString& folder : folders)
            named << QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(folder));
        const QString says = named.size() == 1
            ? QStringLiteral("The photo folder %1 does not answer: its photos are shown once it does").arg(named.front())
            : QStringLiteral("The photo folders %1 and %2 do not answer: their photos are shown once they do")
                  .arg(named.front(), named.back());
        fuse.pause(60000);
        LoopTurns turns;
        sample.vintrel->SelectSubjects({subjects.at(ends[0]).id});
        QStringList said;
        const bool noted = waitIdling(
            [&] {
                for (const QString& note : sample.view->Pages().PageNotes())
                    if (!said.contains(note))
                        said << note;
                return said.contains(says);
            },
            120000);
        const bool stoppedAtTheEnd = !fuse.resumedByWatch() && fuse.pausedMs() < 0;
        const int seen = turns.seen();
        const qint64 longest = turns.longestMs();
        fuse.resume();
        EXPECT_TRUE(noted) << said.join(QLatin1Char('\n')).toStdString();
        const QString jobFolder = QStringLiteral("\"%1\"").arg(
            QDir::toNativeSeparators(QFileInfo(sample.written.jobPath).canonicalPath()));
        for (const QString& note : said)
            EXPECT_FALSE(note.contains(QStringLiteral("not answer")) && note.contains(jobFolder))
                << "the job's folder, which answers, said not to: " << note.toStdString();
        EXPECT_TRUE(stoppedAtTheEnd) << "the window waited until the share answered again";
        EXPECT_EQ(seen, 0) << "the window's thread waited on the share; the event loop's longest wait " << longest << " ms";
        std::printf("[ share    ] photos in search folders, %s: the event loop's longest wait %lld ms; said: %s\n", c.name,
                    static_cast<long long>(longest), qPrintable(said.join(QStringLiteral(" | "))));
        std::fflush(stdout);

        // Answering again, the class is drawn with its photos, and the note goes.
        EXPECT_TRUE(waitIdling([&] { return rowDrawn(sample) && sample.view->Pages().PageNotes().isEmpty(); }))
            << sample.view->Pages().PageNotes().join(QLatin1Char('\n')).toStdString();
    }
}
