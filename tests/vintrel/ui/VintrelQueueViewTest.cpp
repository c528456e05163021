/*
 * Runs the queue view's grid against a fake job and compares what it shows with what the
 * controller, `vintrel`, holds. The fixture wires an event source, the job and the controller
 * together; a test fills the job, makes a view on the controller and calls open(), which fills the
 * rows, while close() empties them again. Clicks and keys then go to the grid, and the results are
 * read back from its rows, from GetSelectedSubjects() or from pixels of a grabbed picture. A view
 * has to exist before open() for its selection to reach the controller, so the tests nearly all
 * make the view first.
 */
#include "FakeVintrelJob.h"
#include "../../controls/ControlWaits.h"

#include "document/DocumentEvents.h"
#include "vintrel/Vintrel.h"
#include "vintrel/ui/VintrelPreviewView.h"
#include "vintrel/ui/VintrelQueueView.h"
#include "vintrel/ui/VintrelUiStrings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace {

class VintrelQueueViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVintrelUiStrings();
        // These setters are static, so their values outlive the fixture's own controller. Setting
        // them here gives each test the same start, whatever an earlier test changed.
        CVintrel::SetPackageOrder({0, 1, 2});
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel::SetSubjectStripInclude(false, false);
        CVintrel::SetFolderHeaderInclude(false, false);
    }
    // Opening takes two steps: the event tells the listeners that a job runs, then the folders are
    // ticked. Tests that expect the full list of rows depend on the second step, as the rows shown
    // follow the ticked folders.
    void open()
    {
        FileOpenEvent event;
        documentEvents.Fire(&event);
        vintrel.SelectAllFolders(); // what the folders view does when a job opens
    }
    void close()
    {
        FileClosingEvent event;
        documentEvents.Fire(&event);
    }
    // F1: S1 (a pack item), S2 (a pack item, a composite); F2: S3 (in a group); S4 at no home.
    void fillJob()
    {
        job->AddSubject("S1", "F1");
        job->AddSubject("S2", "F1");
        job->AddSubject("S3", "F2");
        job->AddSubject("S4");
        // The entries are what make S1 and S2 show a pack item. S2 also sits in the composite
        // below, so it is the subject with two kinds in its package list, which the repaint test
        // relies on.
        job->AddEntry("E1", "S1");
        job->AddEntry("E2", "S2");
        job->composites.push_back({"C1", {{false, 0}, {{"S2"}, true}, "Class"}});
        job->groups.push_back({"G1", {{{"S3", 1}}, 0}});
    }
    // The prefixes let a test tell a folder row from a subject row by text alone. "(no home
    // folder)" and "Extra" do not come from here, so finding them in the grid shows that the view
    // supplies them itself.
    static VintrelQueueSource names()
    {
        VintrelQueueSource source;
        source.folderText = [](const QString& folder) { return QStringLiteral("Folder ") + folder; };
        source.subjectText = [](const QString& subject) { return QStringLiteral("Subject ") + subject; };
        return source;
    }
    // Starts below the fixed rows, so the heading is left out and list entry 0 is grid row 1.
    // Reading a cell also makes its text if it was still pending, so a call to this changes what
    // the lazy text test counts.
    static QStringList columnTexts(CGridCtrl& grid, int col)
    {
        QStringList texts;
        for (int row = grid.GetFixedRowCount(); row < grid.GetRowCount(); ++row)
            texts << grid.GetItemText(row, col);
        return texts;
    }
    void show(CVintrelQueueView& view)
    {
        view.resize(500, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // The click goes to the viewport because that is the widget that receives a scroll area's
    // mouse events, and CellRect is in its coordinates. Column 1 is the name column. Without
    // modifiers a click replaces the selection; Ctrl adds a row and Shift extends a range.
    void clickRow(CVintrelQueueView& view, int row, Qt::KeyboardModifiers keys = {})
    {
        CGridCtrl* grid = view.Grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, keys, grid->CellRect(row, 1).center());
    }

    // The order matters: `vintrel` is built from the two members above it and destroyed before
    // them. The job is shared, so a test can go on changing it through `job` while the controller
    // uses it.
    EventSource documentEvents;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    CVintrel vintrel{&documentEvents, job};
};

TEST_F(VintrelQueueViewTest, RowsFollowTheWalkWithGreyFolderRowsAndTheJobLevelTail)
{
    fillJob();
    CVintrelQueueView view(vintrel, names());
    show(view);
    open();
    CGridCtrl& grid = *view.Grid();
    // S4 has no home folder and so comes after the folders under its own grey row. Extra follows
    // under a second row with the same text, which gives nine rows below the heading.
    EXPECT_EQ(columnTexts(grid, 1), QStringList({"Folder F1", "Subject S1", "Subject S2", "Folder F2", "Subject S3",
                                                 "(no home folder)", "Subject S4", "(no home folder)", "Extra"}));
    // The picture is of the whole view, while CellRect counts from the grid's viewport, so the
    // rectangles below are moved by the viewport's position. RGB32 makes pixels fully opaque, so
    // they can be compared with a plain colour.
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int row = grid.GetFixedRowCount(); row < grid.GetRowCount(); ++row) {
        // A folder row is known by having no row data. The check below ties that to the text, and
        // the pixel check ties it to the background colour.
        const bool folderRow = grid.GetRowData(row).isEmpty();
        const QString text = grid.GetItemText(row, 1);
        EXPECT_EQ(folderRow, text.startsWith(QStringLiteral("Folder")) || text == QStringLiteral("(no home folder)"))
            << row;
        for (int col : {1, 2}) {
            const QRect cell = grid.CellRect(row, col).translated(grid.viewport()->pos());
            // Samples close to the right edge at mid height, since package pictures start at the
            // left edge of their cell and would hide the background there.
            const QRgb pixel = shot.pixel(cell.right() - 3, cell.center().y());
            EXPECT_EQ(pixel == CVintrelQueueView::kFolderRowColour, folderRow) << "row " << row << " col " << col;
        }
    }
    // Extra's row data converts to an empty string and yet is not empty itself. That difference is
    // what keeps Extra, a row that can be selected, apart from the folder rows.
    EXPECT_EQ(grid.GetRowData(grid.GetRowCount() - 1).toString(), QString()) << "Extra stands for the empty key";
    EXPECT_FALSE(grid.GetRowData(grid.GetRowCount() - 1).isEmpty());
    EXPECT_TRUE(grid.property("wantsCharacters").toBool()) << "the shell's character rule leaves typing to the grid";

    close();
    EXPECT_EQ(grid.GetRowCount(), grid.GetFixedRowCount());
}

// A subject's text is made when its row is first drawn or read: a long queue shows its first
// rows having made few texts, and reads, copies, selects and rebuilds as if all were made.
TEST_F(VintrelQueueViewTest, SubjectTextsAreMadeForTheRowsShown)
{
    for (int i = 0; i < 600; ++i)
        job->AddSubject(QStringLiteral("S%1").arg(i), i < 300 ? "F1" : "F2");
    VintrelQueueSource source = names();
    std::vector<QString> asked;
    // Records the requests in order, repeats included, so the size of `asked` shows how many texts
    // were made. `asked` is declared before the view and therefore outlives this callback's use by
    // it.
    source.subjectText = [&asked](const QString& subject) {
        asked.push_back(subject);
        return QStringLiteral("Subject ") + subject;
    };
    CVintrelQueueView view(vintrel, source);
    show(view);
    CVintrelQueueView::CMyGridCtrl& grid = *view.Grid();
    bool painted = false;
    // Set after show() and before open(), so the paint waited for is one that follows the filling
    // of the rows.
    grid.cellDrawn = [&](int, int) { painted = true; };
    open();
    ASSERT_TRUE(ctlwait::waitUntil([&] { return painted; }));
    // `painted` is declared after the view and is destroyed before it, so the hook that refers to
    // it must not stay in the grid.
    grid.cellDrawn = nullptr;
    EXPECT_FALSE(asked.empty()) << "the rows shown have their texts";
    EXPECT_LT(asked.size(), 100u) << "only the rows shown";
    // Row 0 is the heading and row 1 is Folder F1, so S0 is on row 2.
    EXPECT_EQ(grid.GetItemText(2, 1), QStringLiteral("Subject S0"));

    QStringList expected;
    for (int i = 0; i < 600; ++i) {
        if (i == 0 || i == 300)
            expected << QStringLiteral("Folder F%1").arg(i == 0 ? 1 : 2);
        expected << QStringLiteral("Subject S%1").arg(i);
    }
    expected << QStringLiteral("(no home folder)") << QStringLiteral("Extra");
    // A row far down, selected before its text was ever made, hands over its subject.
    const int far = grid.GetRowCount() - 5;
    // With the heading, 600 subjects, two folder rows, the no home row and Extra there are 605
    // rows, so `far` is 600. Folder F2 is on row 302 and S300 on 303, which puts S597 on row 600.
    // The text must still be pending here, or the selection below would prove nothing about unmade
    // texts.
    ASSERT_TRUE(grid.IsItemTextPending(far, 1));
    grid.SelectRows(far, far);
    EXPECT_EQ(vintrel.GetSelectedSubjects(), std::vector<QString>({"S597"}));
    EXPECT_EQ(columnTexts(grid, 1), expected);
    const std::size_t made = asked.size();
    EXPECT_EQ(columnTexts(grid, 1), expected);
    EXPECT_EQ(asked.size(), made) << "each text is made once";
    // The count equals the number of subjects: folder rows take their text from folderText, and
    // Extra never asks for a subject text.
    EXPECT_EQ(made, 600u);
    // A rebuild keeps the selection, and makes the texts again when they are next read.
    vintrel.SetSubjectsSort(vintrel.GetSubjectsSort());
    // Setting the sort to the value it already has makes the view rebuild without changing the
    // order. That is why S597 must come back on the same row.
    EXPECT_EQ(vintrel.GetSelectedSubjects(), std::vector<QString>({"S597"}));
    EXPECT_EQ(grid.GetNextSelectedRow(-1), far);
    EXPECT_EQ(columnTexts(grid, 1), expected);
}

// Ctrl+C on the queue gives the names as they are, for a mail or a sheet: only a name holding a
// tab or a line break goes in quotes.
TEST_F(VintrelQueueViewTest, CtrlCGivesNamesAsTheyAre)
{
    job->AddSubject("S1", "F1");
    job->AddSubject("S2", "F1");
    job->AddSubject("S3", "F1");
    job->AddSubject("S4", "F1");
    VintrelQueueSource source = names();
    // The four names cover a quoted word, a quote that is never closed, a lone quote and a tab. Of
    // these, the tab alone calls for quotes around the name.
    source.subjectText = [](const QString& subject) {
        if (subject == QLatin1String("S1"))
            return QStringLiteral("\"Bud\" Smith");
        if (subject == QLatin1String("S2"))
            return QStringLiteral("\"Bud Smith");
        if (subject == QLatin1String("S3"))
            return QStringLiteral("\"");
        return QStringLiteral("Ann\tLee");
    };
    CVintrelQueueView view(vintrel, source);
    show(view);
    open();
    CVintrelQueueView::CMyGridCtrl& grid = *view.Grid();
    // Row 1 is the folder row, so rows 2 to 5 are S1 to S4.
    grid.SelectRows(2, 5);
    grid.setFocus();
    // Emptied first, so that text left from before cannot pass for the result of the key press.
    QApplication::clipboard()->clear();
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(lines.size(), 4) << QApplication::clipboard()->text().toStdString();
    const QString expected[] = {QStringLiteral("\"Bud\" Smith"), QStringLiteral("\"Bud Smith"), QStringLiteral("\""),
                                QStringLiteral("\"Ann\tLee\"")};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(lines[i].contains(expected[i])) << lines[i].toStdString();
    // Needed because the contains checks above let doubled quotes through: a lone quote copied as
    // four quotes still contains one quote.
    EXPECT_FALSE(QApplication::clipboard()->text().contains(QStringLiteral("\"\""))) << "no quote doubled";
}

TEST_F(VintrelQueueViewTest, SelectionReachesTheControllerOnlyWhileTheJobRuns)
{
    fillJob();
    open();
    // S3 is set on the controller as a mark. If the late view handed over its click on row 2, the
    // selection would become S1.
    vintrel.SelectSubjects({"S3"});
    // A view made while the job runs missed its start: rows it shows are not handed over.
    {
        CVintrelQueueView late(vintrel, names());
        show(late);
        late.Rebuild();
        clickRow(late, 2);
        EXPECT_EQ(late.Grid()->GetNextSelectedRow(-1), 2) << "the grid itself selects";
        EXPECT_EQ(vintrel.GetSelectedSubjects(), std::vector<QString>({"S3"}));
    }
    close();

    // This view exists before the job opens, so it sees the start and its clicks reach the
    // controller, unlike those in the late view above.
    CVintrelQueueView view(vintrel, names());
    show(view);
    open();
    // A folder row adds nothing when subjects are selected with it: rows 3 to 5 are S2, Folder F2
    // and S3, and give S2 and S3. Alone, it gives one empty key, the same result as Extra on row
    // 9, and not an empty list.
    struct Case {
        const char* name;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> clicks;
        std::vector<QString> selected;
    } cases[] = {
        {"one subject", {{2, {}}}, {"S1"}},
        {"a folder row with a subject", {{1, {}}, {3, Qt::ControlModifier}}, {"S2"}},
        {"a Shift range across a folder row", {{3, {}}, {5, Qt::ShiftModifier}}, {"S2", "S3"}},
        {"a folder row alone", {{4, {}}}, {""}},
        {"Extra", {{9, {}}}, {""}},
    };
    for (const Case& c : cases) {
        for (const auto& [row, keys] : c.clicks)
            clickRow(view, row, keys);
        EXPECT_EQ(vintrel.GetSelectedSubjects(), c.selected) << c.name;
    }
    // A rebuild keeps the controller's selection.
    clickRow(view, 2);
    vintrel.SetSubjectsSort(vintrel.GetSubjectsSort());
    EXPECT_EQ(vintrel.GetSelectedSubjects(), std::vector<QString>({"S1"}));
}

// The queue from the keyboard: Tab and Shift+Tab reach it and leave it again, its focus row
// shows, and the keys of a list select subjects for the preview and for Print.
TEST_F(VintrelQueueViewTest, TheKeysReachTheQueueSelectSubjectsAndLeaveIt)
{
    fillJob();
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* view = new CVintrelQueueView(vintrel, names(), nullptr, &window);
    auto* after = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(view, 1);
    layout->addWidget(after);
    window.resize(500, 400);
    window.show();
    window.activateWindow();
    // Qt gives the keyboard focus to a widget in the active window, so being visible is not enough
    // for the checks that follow.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    open();
    CGridCtrl* grid = view->Grid();
    // Polls instead of checking once, as a focus change may arrive only after events have been
    // processed.
    const auto focusIs = [](QWidget* widget) { return ctlwait::waitUntil([&] { return QApplication::focusWidget() == widget; }); };

    before->setFocus();
    ASSERT_TRUE(focusIs(before));
    // Taken before Tab is pressed, to be compared pixel by pixel with the grid once it has the
    // focus.
    const QImage unfocused = grid->viewport()->grab().toImage();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(focusIs(grid)) << "Tab does not reach the queue";
    EXPECT_EQ(grid->GetFocusCell().row, 1) << "the keys start at the first row";
    EXPECT_TRUE(vintrel.GetSelectedSubjects().empty()) << "reaching the queue selects nothing";
    // The focus row shows: what the focus changed on the screen lies on that row's edges.
    QImage focused;
    ASSERT_TRUE(ctlwait::waitUntil([&] {
        focused = grid->viewport()->grab().toImage();
        return focused != unfocused;
    })) << "the queue shows no focus";
    // Joins the name and package cells of row 1. The comparison below allows two pixels around
    // them, for a focus frame drawn on or just over the cell edges.
    const QRect row = grid->CellRect(1, 1).united(grid->CellRect(1, 2));
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (focused.pixel(x, y) != unfocused.pixel(x, y)) {
                ASSERT_TRUE(row.adjusted(-2, -2, 2, 2).contains(x, y)) << x << "," << y << " changed outside the focus row";
            }
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_TRUE(focusIs(after)) << "Tab stays inside the queue";
    QTest::keyClick(after, Qt::Key_Backtab);
    EXPECT_TRUE(focusIs(grid)) << "Shift+Tab does not reach the queue";
    QTest::keyClick(grid, Qt::Key_Backtab);
    EXPECT_TRUE(focusIs(before)) << "Shift+Tab stays inside the queue";

    // Rows: 1 F1, 2 S1, 3 S2, 4 F2, 5 S3, 6 no home, 7 S4, 8 no home, 9 Extra.
    using Key = std::pair<int, Qt::KeyboardModifiers>;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    // The keys start on row 1, a folder row, so one Down reaches S1. With Ctrl, Down moves the
    // focus and leaves the selection: from row 2, three of them reach row 5, and Ctrl+Space adds
    // S3 to S1. End then two Ups goes from row 9 over the folder row 8 to S4 on row 7.
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::vector<QString> selected;
    } const cases[] = {
        {"Down", {{Qt::Key_Down, {}}}, {"S1"}},
        {"Down twice", {{Qt::Key_Down, {}}, {Qt::Key_Down, {}}}, {"S2"}},
        {"Shift extends over a folder row", {{Qt::Key_Down, {}}, {Qt::Key_Down, shift}, {Qt::Key_Down, shift}, {Qt::Key_Down, shift}},
         {"S1", "S2", "S3"}},
        {"End", {{Qt::Key_End, {}}}, {""}},
        {"End, then Up", {{Qt::Key_End, {}}, {Qt::Key_Up, {}}, {Qt::Key_Up, {}}}, {"S4"}},
        {"Shift+Home from S2", {{Qt::Key_Down, {}}, {Qt::Key_Down, {}}, {Qt::Key_Home, shift}}, {"S1", "S2"}},
        {"Page Down, Page Up", {{Qt::Key_PageDown, {}}, {Qt::Key_PageUp, {}}, {Qt::Key_Down, {}}}, {"S1"}},
        {"Ctrl moves alone, Ctrl+Space adds", {{Qt::Key_Down, {}}, {Qt::Key_Down, ctrl}, {Qt::Key_Down, ctrl}, {Qt::Key_Down, ctrl},
                                               {Qt::Key_Space, ctrl}}, {"S1", "S3"}},
        {"Ctrl+Space takes out", {{Qt::Key_Down, {}}, {Qt::Key_Down, shift}, {Qt::Key_Space, ctrl}}, {"S1"}},
        {"Space selects the focus row alone", {{Qt::Key_Down, {}}, {Qt::Key_Down, shift}, {Qt::Key_Down, ctrl}, {Qt::Key_Down, ctrl},
                                               {Qt::Key_Space, {}}}, {"S3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as the queue is first reached: rows filled again, nothing selected.
        vintrel.SelectSubjects({});
        // Clearing the controller's selection is not enough for a fresh start. The rows are filled
        // again as well, so the focus row left by the previous case does not decide where the next
        // keys begin.
        view->Rebuild();
        before->setFocus();
        ASSERT_TRUE(focusIs(before));
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(focusIs(grid));
        for (const auto& [key, modifiers] : c.keys)
            QTest::keyClick(grid, Qt::Key(key), modifiers);
        EXPECT_EQ(vintrel.GetSelectedSubjects(), c.selected);
    }
    // Rows filled again keep the selection, and the keys go on from it.
    vintrel.SelectSubjects({});
    view->Rebuild();
    // The last case left the focus in the grid, so this is no new arrival by Tab. Two Downs
    // therefore end on S1 in row 2, where one Down was enough after a Tab.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Down);
    vintrel.SetSubjectsSort(vintrel.GetSubjectsSort());
    EXPECT_EQ(vintrel.GetSelectedSubjects(), std::vector<QString>({"S1"}));
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Down);
    // Two Downs after the rebuild end on S2 in row 3. Had both counted from row 2, they would have
    // ended on row 4, a folder row, and given the empty key.
    EXPECT_EQ(vintrel.GetSelectedSubjects(), std::vector<QString>({"S2"}));
    // A row clicked puts the focus on one of its cells: Tab still leaves, backwards too.
    clickRow(*view, 5);
    EXPECT_EQ(vintrel.GetSelectedSubjects(), std::vector<QString>({"S3"}));
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_TRUE(focusIs(after)) << "after a click Tab stays inside the queue";
    // The Tab above moved the focus out, so the row is clicked again to test leaving backwards
    // from a cell.
    clickRow(*view, 5);
    QTest::keyClick(grid, Qt::Key_Backtab);
    EXPECT_TRUE(focusIs(before)) << "after a click Shift+Tab stays inside the queue";
}

// Lets a preview view be built without real pages. The test asks the preview whether it has a
// subject and never looks at a page.
class NoPreviewPages : public IPreviewPageFactory {
public:
    CPagePtr MakePage(std::int32_t, const QString&) override { return nullptr; }
};

// The selection is what the rows show selected: a subject whose row a rebuild took away is no
// longer selected, so "Selected subjects" never prints what the user cannot see, and the preview
// follows.
TEST_F(VintrelQueueViewTest, ARebuildKeepsOnlyTheSubjectsWhoseRowsItStillShows)
{
    fillJob();
    CVintrelQueueView view(vintrel, names());
    show(view);
    NoPreviewPages pages;
    // Made on the same controller as the queue, so it learns of the selection through the
    // controller and not from the grid.
    CVintrelPreviewView preview(vintrel, pages);
    open();
    // Returns a function to be run later, after the clicks. It keeps the bare `folder` pointer,
    // which stays valid because the callers pass string literals.
    const auto onlyFolder = [&](const char* folder) {
        return [this, folder] { vintrel.SelectFolders({CObjectID(QLatin1String(folder))}); };
    };
    const auto sameSort = [&] { vintrel.SetSubjectsSort(vintrel.GetSubjectsSort()); };
    // Reads the selection from the grid itself. GetNextSelectedRow takes the row to search after,
    // so -1 starts the walk, and -1 coming back ends it.
    const auto selectedRows = [&] {
        std::vector<QString> keys;
        CGridCtrl& grid = *view.Grid();
        for (int row = grid.GetNextSelectedRow(-1); row != -1; row = grid.GetNextSelectedRow(row))
            keys.push_back(grid.GetRowData(row).toString());
        return keys;
    };
    // An empty list means nothing is selected, while a list with one empty key means Extra. With
    // F2 alone ticked, S1 loses its row and S3 keeps its own, so {S1, S3} becomes {S3}. Extra's
    // row goes as soon as some folder is not ticked.
    struct Case {
        const char* name;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> clicks;
        std::function<void()> change;
        std::vector<QString> selected;
    } cases[] = {
        {"another folder's label", {{2, {}}}, onlyFolder("F2"), {}},
        {"one of two stays listed", {{2, {}}, {5, Qt::ControlModifier}}, onlyFolder("F2"), {"S3"}},
        {"a sort keeps every row", {{2, {}}, {3, Qt::ControlModifier}}, sameSort, {"S1", "S2"}},
        {"Extra after a sort", {{9, {}}}, sameSort, {""}},
        {"Extra when not every folder is ticked", {{9, {}}}, onlyFolder("F1"), {}},
    };
    for (const Case& c : cases) {
        // The previous case may have left one folder ticked. The row numbers in the clicks hold
        // for the full list of nine rows, so that list has to be back first.
        vintrel.SelectAllFolders();
        for (const auto& [row, keys] : c.clicks)
            clickRow(view, row, keys);
        c.change();
        EXPECT_EQ(vintrel.GetSelectedSubjects(), c.selected) << c.name;
        EXPECT_EQ(selectedRows(), c.selected) << c.name;
        // The preview shows a subject when exactly one key is selected. Extra's single empty key
        // counts as one, while S1 with S2 makes two and leaves the preview without a subject.
        EXPECT_EQ(preview.Pages().HasSubject(), c.selected.size() == 1) << c.name;
    }
}

TEST_F(VintrelQueueViewTest, APackageChangeRepaintsOnlyThePackageColumn)
{
    fillJob();
    CVintrelQueueView view(vintrel, names());
    show(view);
    open();
    CVintrelQueueView::CMyGridCtrl& grid = *view.Grid();
    bool painted = false;
    grid.cellDrawn = [&](int, int) { painted = true; };
    // Without this wait the rebuild's paint could fall into the recording below and add column 1
    // to the drawn columns.
    ASSERT_TRUE(ctlwait::waitUntil([&] { return painted; })) << "the rebuild's own repaint is done first";
    const QImage before = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // S2 has both kinds, in package order. Taking out pack items must leave the composite and move
    // its picture to the front of the cell.
    ASSERT_EQ(view.PackageList("S2"), std::vector<std::int32_t>({CVintrel::PackItemKind, CVintrel::CompositeKind}));

    std::set<int> drawnColumns;
    grid.cellDrawn = [&](int, int col) { drawnColumns.insert(col); };
    CVintrel::SetPackageInclude(false, true, true);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !drawnColumns.empty(); }));
    EXPECT_EQ(drawnColumns, std::set<int>({2}));
    grid.cellDrawn = nullptr;
    EXPECT_EQ(view.PackageList("S2"), std::vector<std::int32_t>({CVintrel::CompositeKind}));

    const QImage after = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(before.size(), after.size());
    // The heading cell of column 2 gives the column's left and right limits, moved into the
    // coordinates of the grabbed view.
    const QRect heading = grid.CellRect(0, 2).translated(grid.viewport()->pos());
    // Grows into the smallest rectangle that holds all changed pixels, so checking its left and
    // right edges covers every one of them.
    QRect changed;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    EXPECT_FALSE(changed.isEmpty()) << "the pack item pictures went";
    EXPECT_GE(changed.left(), heading.left());
    EXPECT_LE(changed.right(), heading.right());
    // S2's cell now starts with the composite picture where the pack item was.
    const QRect s2 = grid.CellRect(3, 2).translated(grid.viewport()->pos());
    const QImage composite = CVintrelQueueView::PackagePictures()[1].toImage().convertToFormat(QImage::Format_ARGB32);
    // The first picture in a cell starts 3 pixels from the left and is centred in height. If the
    // view draws it elsewhere, this point has to move with it.
    const QPoint origin(s2.left() + 3, s2.top() + (s2.height() - CVintrelQueueView::kPictureHeight) / 2);
    // Partly transparent pixels mix with the background, so only fully opaque ones are compared,
    // and the mask drops the alpha byte. Nine in ten must match: with 100 opaque pixels, 90 alike
    // are enough.
    int alike = 0, opaque = 0;
    for (int y = 0; y < composite.height(); ++y)
        for (int x = 0; x < composite.width(); ++x)
            if (qAlpha(composite.pixel(x, y)) == 255) {
                ++opaque;
                alike += (after.pixel(origin + QPoint(x, y)) & 0xFFFFFF) == (composite.pixel(x, y) & 0xFFFFFF);
            }
    EXPECT_GT(opaque, 0);
    EXPECT_GE(alike * 10, opaque * 9);
    // The setting is static and would otherwise outlast this test.
    CVintrel::SetPackageInclude(true, true, true);
}

TEST_F(VintrelQueueViewTest, TheNextJobShowsItsOwnPictures)
{
    CVintrelQueueView view(vintrel, names());
    show(view);
    // Both jobs use the key S1 with different kinds. A package list kept from the first job would
    // show up in the second as a pack item in place of a group.
    struct Job {
        const char* name;
        bool packItem, group;
        std::vector<std::int32_t> kinds;
    } jobs[] = {
        {"first job: S1 has a pack item", true, false, {CVintrel::PackItemKind}},
        {"second job: the same key, in a group only", false, true, {CVintrel::GroupKind}},
    };
    for (const Job& j : jobs) {
        *job = FakeVintrelJob();
        // The job was emptied by assigning to the object, not by replacing the pointer, because
        // the controller shares that same object.
        job->AddSubject("S1", "F1");
        if (j.packItem)
            job->AddEntry("E1", "S1");
        if (j.group)
            job->groups.push_back({"G1", {{{"S1", 1}}, 0}});
        open();
        view.grab(); // paints the rows, which fills the lists
        EXPECT_EQ(view.PackageList("S1"), j.kinds) << j.name;
        close();
        // Closing must empty the cache of package lists, since it is looked up by subject key and
        // keys can repeat from job to job.
        EXPECT_EQ(view.CachedPackageLists(), 0u) << j.name;
    }
}

} // namespace
