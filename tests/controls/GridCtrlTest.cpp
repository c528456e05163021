/*
 * Drives a real CGridCtrl inside an owner window and checks what it notifies, selects, edits,
 * resizes, pastes, paints and prints. Most tests build a GridCtrlFixture, which fills the grid
 * with known texts and sizes and records its notifications, then act on it by simulated input or
 * by direct calls. The usual order is set-up, show() where focus or input matters, clearing the
 * record, the action, and then the checks. Drawing tests paint the grid into an image and compare
 * pixels, and printing tests write a PDF and read it back with outside tools. Helpers from other
 * headers supply the waiting and the counting of laid-out text.
 */
#include "ControlWaits.h"
#include "LaidOutText.h"
#include "controls/grid/GridClipboard.h"
#include "controls/grid/GridCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QStandardPaths>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// An owner window holding a grid of rows x cols with one fixed row and column, every cell
// named "r,c", recording each notification.
struct GridCtrlFixture {
    // Declared before owner on purpose: members are destroyed in reverse order, so the record is
    // still alive when owner deletes the grid and the grid sends its last notifications into it.
    std::vector<GridNotify> sent;
    QWidget owner;
    // Owned by the owner window as its child, so it must not be deleted here as well.
    CGridCtrl* grid;

    // The default 20 rows of 20 pixels come to 400 and do not fit the 300 of the window, so there
    // is something to scroll. A test that needs every row in view must ask for fewer rows.
    explicit GridCtrlFixture(int rows = 20, int cols = 5, QSize size = {420, 300})
    {
        owner.setWindowTitle(QStringLiteral("Grid owner"));
        owner.resize(size);
        grid = new CGridCtrl(&owner);
        grid->setGeometry(QRect(QPoint(0, 0), size));
        // A tip popping up over a cell would be one more window in the way of simulated mouse
        // moves and of focus.
        grid->EnableTitleTips(false);
        grid->SetColumnCount(cols);
        grid->SetRowCount(rows);
        grid->SetFixedRowCount(1);
        grid->SetFixedColumnCount(1);
        for (int r = 0; r < rows; ++r) {
            grid->SetRowHeight(r, 20);
            for (int c = 0; c < cols; ++c)
                grid->SetItemText(r, c, QStringLiteral("%1,%2").arg(r).arg(c));
        }
        for (int c = 0; c < cols; ++c)
            grid->SetColumnWidth(c, 60);
        // Connected after the filling, so nothing the set-up causes is recorded. The lambda
        // captures this, so a fixture must stay where it was built and cannot be copied or moved.
        QObject::connect(grid, &CGridCtrl::notified, grid, [this](const GridNotify& n) { sent.push_back(n); });
    }
    // A window system may grant activation some time after it is asked for, so this waits until
    // the grid really has the focus. Key events and editors depend on that. Tests that call the
    // grid directly can do without it.
    void show()
    {
        owner.show();
        owner.activateWindow();
        grid->setFocus();
        ctlwait::waitUntil([&] { return QApplication::focusWidget() == grid; });
    }
    // Gives the codes in the order they were sent, without GVN_DELETEITEM, so an expected list
    // must not name that code. Tests that index sent directly see the unfiltered record instead.
    std::vector<int> codes() const
    {
        std::vector<int> result;
        for (const GridNotify& n : sent)
            if (n.code != GVN_DELETEITEM)
                result.push_back(n.code);
        return result;
    }
    // The point is in the viewport's coordinates, which is why the mouse helpers send their events
    // to the viewport and not to the grid itself.
    QPoint centre(int row, int col) const { return grid->CellRect(row, col).center(); }
    void click(int row, int col, Qt::KeyboardModifiers keys = {})
    {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, keys, centre(row, col));
    }
    void key(int key, Qt::KeyboardModifiers keys = {}) { QTest::keyClick(grid, Qt::Key(key), keys); }
    // A move with no button, sent straight to the grid: QTest's own move goes through the window
    // system, which drops a move to where it believes the cursor already is.
    void hover(QPoint point)
    {
        QMouseEvent move(QEvent::MouseMove, point, grid->viewport()->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
    }
    // A mouse event with the left button held, as a drag sends it.
    void dragTo(QPoint point)
    {
        // A move event names no button as its cause; the button being held goes into the buttons
        // argument. With Qt::NoButton in both places the grid would see a hover and not a drag.
        QMouseEvent move(QEvent::MouseMove, point, grid->viewport()->mapToGlobal(point), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
    }
};

// ---- notifications ------------------------------------------------------------------------

struct GridNotifyCase {
    const char* name;
    bool listMode;
    // May be null when a case needs no preparation. Whatever it makes the grid send is thrown away
    // before the action runs.
    std::function<void(GridCtrlFixture&)> before;
    std::function<void(GridCtrlFixture&)> action;
    // Compared with codes(), so both the order and the number of notifications must match, and an
    // empty list demands silence.
    std::vector<int> expected;
};

// Each case gets a fixture of its own, because selection, focus and a running edit would otherwise
// leak into the next one. The same click sends different codes with and without an earlier focus
// cell: GVN_SELCHANGING is missing after the first click and present once there is a cell to
// leave.
TEST(GridCtrlTest, EachActionSendsItsNotificationsInOrder)
{
    const GridNotifyCase cases[] = {
        {"first click on a cell", false, nullptr, [](GridCtrlFixture& f) { f.click(2, 2); },
         {GVN_LBUTTONDOWN, GVN_SELCHANGED, GVN_SELECTIONCHANGED}},
        {"arrow key moves the focus", false, [](GridCtrlFixture& f) { f.click(2, 2); },
         [](GridCtrlFixture& f) { f.key(Qt::Key_Down); },
         {GVN_KEYDOWN, GVN_SELCHANGING, GVN_SELCHANGED, GVN_SELECTIONCHANGED}},
        {"key with nowhere to go", false, [](GridCtrlFixture& f) { f.click(1, 1); },
         [](GridCtrlFixture& f) { f.key(Qt::Key_Up); }, {GVN_KEYDOWN}},
        {"ctrl+click on a selected row in list mode", true,
         [](GridCtrlFixture& f) {
             // Rows 3 and 5 are both selected before the action, so the Ctrl+click takes row 3 out
             // of a selection that does not become empty.
             f.click(3, 2);
             f.click(5, 2, Qt::ControlModifier);
         },
         [](GridCtrlFixture& f) { f.click(3, 2, Qt::ControlModifier); },
         {GVN_LBUTTONDOWN, GVN_ROWSELCHANGING, GVN_ROWSELCHANGED, GVN_SELECTIONCHANGED}},
        {"space toggles a check box", false,
         [](GridCtrlFixture& f) {
             // The cell starts unticked and focused, so Space has a box to toggle. The toggle
             // reports itself as a whole edit, begun and ended within the one key press.
             f.grid->SetItemType(2, 2, GCT_CHECK);
             f.grid->SetItemValue(2, 2, com::Variant::fromBool(false));
             f.click(2, 2);
         },
         [](GridCtrlFixture& f) { f.key(Qt::Key_Space); }, {GVN_KEYDOWN, GVN_BEGINLABELEDIT, GVN_ENDLABELEDIT}},
        {"a click on a button cell begins only", false,
         [](GridCtrlFixture& f) { f.grid->SetItemType(2, 3, GCT_BUTTON); f.grid->SetEditOnClick(true); },
         [](GridCtrlFixture& f) { f.click(2, 3); },
         {GVN_LBUTTONDOWN, GVN_SELCHANGED, GVN_SELECTIONCHANGED, GVN_BEGINLABELEDIT}},
        {"double click starts editing", false, [](GridCtrlFixture& f) { f.click(2, 2); },
         [](GridCtrlFixture& f) {
             // On a widget, mouseDClick delivers the double click event by itself, so this click
             // supplies the first press. That is why the expected list holds a single
             // GVN_LBUTTONDOWN, ahead of GVN_DBLCLK.
             f.click(4, 4);
             QTest::mouseDClick(f.grid->viewport(), Qt::LeftButton, {}, f.centre(4, 4));
         },
         {GVN_LBUTTONDOWN, GVN_SELCHANGING, GVN_SELCHANGED, GVN_SELECTIONCHANGED, GVN_DBLCLK, GVN_BEGINLABELEDIT}},
        {"a click on another cell ends an edit after the press", false,
         [](GridCtrlFixture& f) {
             // F2 opens an editor on (2, 2), and the edit is still running when the record is
             // cleared. The click that follows therefore shows where GVN_ENDLABELEDIT falls: after
             // the press and before the focus cell changes.
             f.click(2, 2);
             f.key(Qt::Key_F2);
         },
         [](GridCtrlFixture& f) { f.click(4, 4); },
         {GVN_LBUTTONDOWN, GVN_ENDLABELEDIT, GVN_SELCHANGING, GVN_SELCHANGED, GVN_SELECTIONCHANGED}},
        {"shift and ctrl pressed inside an editor are the editor's", false,
         [](GridCtrlFixture& f) {
             f.click(2, 2);
             f.key(Qt::Key_F2);
         },
         [](GridCtrlFixture& f) {
             // Without an open editor the keys below would go to the grid itself and the case
             // would test something else. A fatal assertion leaves just this lambda, so the
             // comparison after it still runs.
             ASSERT_TRUE(f.grid->IsEditing());
             // Keys go to the focus widget, which is the editor, and not through f.key(), which
             // would hand them to the grid. The empty expected list also shows that none of them
             // ended the edit, since that would send GVN_ENDLABELEDIT.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift, Qt::ShiftModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Control, Qt::ControlModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
         },
         {}},
    };
    for (const GridNotifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        GridCtrlFixture f;
        f.grid->SetListMode(c.listMode);
        f.show();
        if (c.before)
            c.before(f);
        // Drops what show() and the preparation caused, so the comparison sees the action alone.
        f.sent.clear();
        c.action(f);
        EXPECT_EQ(f.codes(), c.expected);
    }
}

// Looks into the notifications themselves, which the table of codes does not. The last click sends
// the press, then GVN_ROWSELCHANGING at index 1 and GVN_ROWSELCHANGED at index 2.
TEST(GridCtrlTest, ListModeCtrlClickDeselectsTheRowWithItsCellAndRow)
{
    GridCtrlFixture f;
    f.grid->SetListMode(true);
    f.show();
    f.click(3, 2);
    f.click(5, 2, Qt::ControlModifier);
    EXPECT_TRUE(f.grid->IsRowSelected(3));
    f.sent.clear();
    f.click(3, 2, Qt::ControlModifier);
    // Guards the indexing below; with fewer entries the next lines would read past the end of the
    // vector.
    ASSERT_GE(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[1].row, 3);
    EXPECT_EQ(f.sent[2].row2, 5); // the first selected row afterwards
    EXPECT_FALSE(f.grid->IsRowSelected(3));
    // Searching from -1 begins before the first row, so the answer is the first selected row, the
    // same 5 that row2 carried.
    EXPECT_EQ(f.grid->GetNextSelectedRow(-1), 5);
}

TEST(GridCtrlTest, AFilterAnsweringNoSuppressesEverySignal)
{
    // NotifyFilter is asked before a notification is emitted, and false stops it. The override
    // refuses everything, whatever its code.
    struct Refusing : CGridCtrl {
        bool NotifyFilter(const GridNotify&) override { return false; }
    };
    QWidget owner;
    auto* grid = new Refusing;
    grid->setParent(&owner);
    int heard = 0;
    QObject::connect(grid, &CGridCtrl::notified, grid, [&](const GridNotify&) { ++heard; });
    grid->SetColumnCount(3);
    grid->SetRowCount(3);
    // Three different kinds of change follow, to the focus, the selection and the rows, so a path
    // that emits without asking the filter would be counted.
    grid->SetFocusCell(1, 1);
    grid->SelectAll();
    grid->DeleteRow(0);
    EXPECT_EQ(heard, 0);
}

// Destroying a grid reports its rows with GVN_DELETEROW, but a listener in a window that is itself
// half destroyed must not be called. The two blocks cover both orders of destruction.
TEST(GridCtrlTest, TheTeardownTellsOnlyALiveOwnerAboutItsRows)
{
    // Deleted on its own: the owner hears of every row.
    {
        QWidget owner;
        auto* grid = new CGridCtrl(&owner);
        grid->SetColumnCount(2);
        grid->SetRowCount(3);
        std::vector<int> rows;
        QObject::connect(grid, &CGridCtrl::notified, &owner, [&](const GridNotify& n) {
            if (n.code == GVN_DELETEROW)
                rows.push_back(n.row);
        });
        // The owner is alive here, and a child deleted by hand removes itself from its parent, so
        // the owner will not delete it again. The rows are reported from 0 upwards, before the
        // destructor returns.
        delete grid;
        EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
    }
    // Deleted with its owner: nothing reaches the owner that is going away.
    struct Owner : QWidget {
        bool* gone;
        explicit Owner(bool* flag) : gone(flag) {}
        // This body runs before the QWidget destructor, and that one deletes the children. The
        // flag is therefore already set when the grid begins to go, which makes a late
        // notification recognisable.
        ~Owner() override { *gone = true; }
    };
    bool ownerGone = false;
    int heardAfterOwnerWent = 0;
    {
        auto* owner = new Owner(&ownerGone);
        auto* grid = new CGridCtrl(owner);
        grid->SetColumnCount(2);
        grid->SetRowCount(3);
        // The grid is its own context object here, so the connection does not hang on the owner,
        // and a notification sent during the owner's destruction would still reach the counter.
        QObject::connect(grid, &CGridCtrl::notified, grid, [&](const GridNotify& n) {
            if (n.code == GVN_DELETEROW && ownerGone)
                ++heardAfterOwnerWent;
        });
        delete owner;
    }
    // Shows that the destructor which sets the flag did run; a flag left false would keep the
    // counter at 0 whatever the grid sent.
    EXPECT_TRUE(ownerGone);
    EXPECT_EQ(heardAfterOwnerWent, 0);
}

// ---- keys ---------------------------------------------------------------------------------

TEST(GridCtrlTest, KeysWalkOverHiddenRowsAndColumnsAndStopAtTheEdges)
{
    // Rows 1-8 and columns 1-4 are data; row 3 and column 2 are hidden, cell (5, 3) is read-only.
    struct KeyCase {
        GridCellId from;
        int key;
        Qt::KeyboardModifiers keys;
        GridCellId to;
        // Whether the grid accepts the event. A key that cannot move any further, such as Up on
        // (1, 1), is still accepted, while plain Return and Escape are ignored so that they travel
        // on to the parent.
        bool handled;
    };
    const KeyCase cases[] = {
        {{2, 1}, Qt::Key_Down, {}, {4, 1}, true},
        {{4, 1}, Qt::Key_Up, {}, {2, 1}, true},
        {{2, 1}, Qt::Key_Right, {}, {2, 3}, true},
        {{2, 3}, Qt::Key_Left, {}, {2, 1}, true},
        {{1, 1}, Qt::Key_Up, {}, {1, 1}, true},
        {{1, 1}, Qt::Key_Left, {}, {1, 1}, true},
        {{8, 4}, Qt::Key_Down, {}, {8, 4}, true},
        {{4, 3}, Qt::Key_Down, {}, {5, 3}, true},       // read-only cells take the keyboard focus
        {{2, 4}, Qt::Key_Tab, {}, {4, 1}, true},        // wraps past the hidden row
        {{4, 1}, Qt::Key_Tab, Qt::ShiftModifier, {2, 4}, true},
        {{2, 1}, Qt::Key_Tab, {}, {2, 3}, true},
        {{2, 3}, Qt::Key_End, {}, {2, 4}, true},
        {{2, 4}, Qt::Key_Home, {}, {2, 1}, true},
        {{2, 1}, Qt::Key_End, Qt::ControlModifier, {8, 1}, true},
        {{8, 1}, Qt::Key_Home, Qt::ControlModifier, {1, 1}, true},
        {{2, 1}, Qt::Key_Return, Qt::ControlModifier, {4, 1}, true}, // line feed: next row's first column
        {{2, 1}, Qt::Key_Return, {}, {2, 1}, false},    // left to the dialog
        {{2, 1}, Qt::Key_Escape, {}, {2, 1}, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from.row << "," << c.from.col << " key " << std::hex << c.key);
        GridCtrlFixture f(9, 5);
        // A height or width of 0 is what hides a row or column. Tab from (2, 4) thus runs off the
        // end of row 2, finds row 3 without height and lands on (4, 1).
        f.grid->SetRowHeight(3, 0);
        f.grid->SetColumnWidth(2, 0);
        f.grid->SetItemReadOnly(5, 3, true);
        f.show();
        f.grid->SetFocusCell(c.from.row, c.from.col);
        // Built by hand and not with key(), because the test has to read isAccepted() from this
        // very event after the grid has dealt with it.
        QKeyEvent press(QEvent::KeyPress, c.key, c.keys);
        QApplication::sendEvent(f.grid, &press);
        EXPECT_EQ(f.grid->GetFocusCell(), c.to);
        EXPECT_EQ(press.isAccepted(), c.handled);
    }
}

TEST(GridCtrlTest, TabLeavesTheGridOnlyFromTheLastCell)
{
    GridCtrlFixture f(3, 3);
    // Created after the grid, so it follows it in the window's tab order and is where the focus
    // goes when the grid gives Tab up. As a child made before show(), it is shown with the window
    // and can take the focus.
    QLineEdit* after = new QLineEdit(&f.owner);
    after->setGeometry(0, 280, 100, 20);
    f.show();
    f.grid->SetFocusCell(2, 1);
    f.key(Qt::Key_Tab);
    EXPECT_EQ(f.grid->GetFocusCell(), (GridCellId{2, 2}));
    EXPECT_EQ(QApplication::focusWidget(), f.grid);
    // (2, 2) is the last cell of a 3 by 3 grid. The second Tab finds no next cell, so the focus
    // cell stays and the keyboard focus moves on.
    f.key(Qt::Key_Tab);
    EXPECT_EQ(f.grid->GetFocusCell(), (GridCellId{2, 2}));
    EXPECT_EQ(QApplication::focusWidget(), after);
    // The grid goes on asking for Tab even while it stands on the last cell; leaving is decided
    // when the key arrives, not by the dialog code. With Ctrl held it does not ask for Tab at all.
    EXPECT_EQ(f.grid->dialogCode({}) & GDLGC_WANTTAB, GDLGC_WANTTAB);
    EXPECT_EQ(f.grid->dialogCode(Qt::ControlModifier) & GDLGC_WANTTAB, 0);
}

// Feeds finished edits straight into OnEndEdit, without an editor, to check where the grid goes
// next and when it adds a row. Walking the grid by keys stops on read-only cells, but going on
// after an edit skips them because the next cell is to be edited.
TEST(GridCtrlTest, AnEditEndedByTabPassesReadOnlyCellsAndTheNewEntryRowGrowsOnlyOnAChange)
{
    GridCtrlFixture f(4, 5);
    f.grid->SetNewEntryRow(true);
    f.grid->SetItemReadOnly(1, 2, true);
    f.grid->SetItemReadOnly(1, 3, true);
    f.show();
    f.grid->SetFocusCell(1, 1);
    f.sent.clear();
    GridItem result;
    result.row = 1;
    result.col = 1;
    result.mask = GVIF_TEXT;
    result.text = QStringLiteral("1,1");
    // For an ended edit, userValue carries the key that ended it, and that decides the direction
    // of the next step. The text equals what the cell already holds, so this part is about the
    // movement and not about a change.
    result.userValue = GEK_TAB;
    f.grid->OnEndEdit(result);
    // From (1, 1) the next cells (1, 2) and (1, 3) are read-only, so the first one that can be
    // edited is (1, 4).
    EXPECT_EQ(f.grid->GetFocusCell(), (GridCellId{1, 4}));
    ASSERT_FALSE(f.sent.empty());
    EXPECT_EQ(f.sent.front().code, GVN_ENDLABELEDIT);
    EXPECT_EQ(f.sent.back().code, GVN_BEGINLABELEDIT); // the next edit starts on (1, 4)
    EXPECT_EQ(f.sent.back().column, 4);

    // Counted with true, the rows include the new entry row, which is the last one, so its index
    // is the count less one.
    const int rows = f.grid->GetRowCount(true);
    const int newEntry = rows - 1;
    result.row = newEntry;
    result.userValue = GEK_ENTER;
    // Handing back the text the cell already has counts as no change, so the row count must stay
    // as it is. The next call differs in the text alone and adds one row.
    result.text = f.grid->GetItemText(newEntry, 1);
    f.grid->OnEndEdit(result);
    EXPECT_EQ(f.grid->GetRowCount(true), rows);
    result.text = QStringLiteral("typed");
    f.grid->OnEndEdit(result);
    EXPECT_EQ(f.grid->GetRowCount(true), rows + 1);
    // The row that took the text keeps its index and becomes an ordinary, marked row; the added
    // one comes after it as the next new entry row.
    EXPECT_EQ(f.grid->GetItemText(newEntry, 1), QStringLiteral("typed"));
    EXPECT_TRUE(f.grid->GetItemMark(newEntry, 1));
}

TEST(GridCtrlTest, EndingAnEditInAnInactiveWindowCommitsWhatWasTyped)
{
    // An edit started and ended while another window is active (a save run while the user is
    // elsewhere) sees no focus event at all.
    GridCtrlFixture f(4, 3);
    // The fixture's show() is avoided because it activates the window and waits for the grid to
    // get the focus, which is exactly what must not happen here.
    f.owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.owner));
    QWidget other;
    other.show();
    other.activateWindow();
    // The test means nothing unless the other window is truly the active one before the edit
    // starts, so it stops here if that never comes about.
    ASSERT_TRUE(ctlwait::waitUntil([&] { return QApplication::activeWindow() == &other; }));
    f.grid->SetFocusCell(1, 1);
    f.grid->OnEditCell(1, 1, GEK_PROGRAM);
    auto* editor = qobject_cast<QLineEdit*>(f.grid->Editor());
    ASSERT_NE(editor, nullptr);
    // Sets the editor's text directly, as typing needs the focus that this window lacks.
    // EndEditing() must then fetch the text from the editor itself and cannot rely on a focus-out
    // event to commit it.
    editor->setText(QStringLiteral("typed away"));
    f.grid->EndEditing();
    EXPECT_EQ(f.grid->GetItemText(1, 1), QStringLiteral("typed away"));
    EXPECT_FALSE(f.grid->IsEditing());
}

// ---- mouse --------------------------------------------------------------------------------

TEST(GridCtrlTest, DraggingADividerResizesTheColumnOrRow)
{
    GridCtrlFixture f;
    // Without these two switches the dividers would not react, and the mouse modes checked below
    // would not come up.
    f.grid->SetColumnResize(true);
    f.grid->SetRowResize(true);
    f.show();
    // The divider between columns 2 and 3, in the fixed row.
    const QRect c2 = f.grid->CellRect(0, 2);
    // The last pixel of column 2 counts as its divider.
    const QPoint divider(c2.right(), c2.center().y());
    f.hover(divider);
    EXPECT_EQ(f.grid->GetMouseMode(), GMM_OVER_COLUMN_DIVIDER);
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, divider);
    EXPECT_EQ(f.grid->GetMouseMode(), GMM_SIZING_COLUMN);
    f.dragTo(divider + QPoint(35, 0));
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, divider + QPoint(35, 0));
    // The column's edge goes to the pointer. With a width of 60 the divider lies at left + 59, so
    // a drag of 35 gives 59 + 35 = 94.
    EXPECT_EQ(f.grid->GetColumnWidth(2), divider.x() + 35 - c2.left());
    EXPECT_EQ(f.grid->GetColumnWidth(3), 60);

    const QRect r4 = f.grid->CellRect(4, 0);
    const QPoint rowDivider(r4.center().x(), r4.top() + 1); // near the top edge: the row above
    f.hover(rowDivider);
    EXPECT_EQ(f.grid->GetMouseMode(), GMM_OVER_ROW_DIVIDER);
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, rowDivider);
    f.dragTo(rowDivider + QPoint(0, -8));
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, rowDivider + QPoint(0, -8));
    // The press lies one pixel inside row 4 but sizes row 3, whose top is 20 pixels above row 4.
    // After moving up by 8 the pointer is 20 + 1 - 8 = 13 pixels below the top of row 3, and that
    // becomes its height.
    EXPECT_EQ(f.grid->GetRowHeight(3), 20 - 8 + 1);
    EXPECT_EQ(f.grid->GetRowHeight(4), 20);
}

// A double click as the window system sends it (press, release, press, double click, release,
// with no move between the clicks) on a divider sizes the column or row to its contents, and
// leaves the focus and the selection alone.
TEST(GridCtrlTest, ARealDoubleClickOnADividerAutoSizes)
{
    struct DividerCase {
        const char* name;
        // Worked out from the fixture at the time of the click, because the place depends on the
        // sizes the test has set by then.
        std::function<QPoint(const GridCtrlFixture&)> divider;
        std::function<int(const GridCtrlFixture&)> size;
    } const cases[] = {
        {"column",
         [](const GridCtrlFixture& f) {
             const QRect c2 = f.grid->CellRect(0, 2);
             return QPoint(c2.right(), c2.center().y());
         },
         [](const GridCtrlFixture& f) { return f.grid->GetColumnWidth(2); }},
        {"row",
         [](const GridCtrlFixture& f) {
             const QRect r3 = f.grid->CellRect(3, 0);
             return QPoint(r3.center().x(), r3.bottom());
         },
         [](const GridCtrlFixture& f) { return f.grid->GetRowHeight(3); }},
    };
    for (const DividerCase& c : cases) {
        SCOPED_TRACE(c.name);
        GridCtrlFixture f;
        f.grid->SetColumnResize(true);
        f.grid->SetRowResize(true);
        f.grid->SetItemText(3, 2, QStringLiteral("A text far wider than its column"));
        // Six pixels are too few for a line of text, so sizing the row to its contents has to make
        // it taller, as the long text makes the column wider.
        f.grid->SetRowHeight(3, 6);
        f.show();
        // Puts the focus and the selection on a cell away from both dividers, so the checks below
        // can tell whether the double click moved them.
        f.click(5, 4);
        const int before = c.size(f);
        const QPoint divider = c.divider(f);
        // Sent to the native window and not to the viewport, so the whole sequence of presses and
        // releases passes through Qt's window event handling. The point must be mapped to the
        // owner, because the window handle is the owner's.
        QTest::mouseDClick(f.owner.windowHandle(), Qt::LeftButton, {}, f.grid->viewport()->mapTo(&f.owner, divider));
        EXPECT_GT(c.size(f), before) << "not sized to the cell's text";
        EXPECT_EQ(f.grid->GetFocusCell(), (GridCellId{5, 4}));
        EXPECT_TRUE(f.grid->IsCellSelected(5, 4));
        EXPECT_EQ(f.grid->GetMouseMode(), GMM_NONE);
    }
}

// Auto-sizing a long list measures the rows in view and a sample of the others, and one long
// cell makes the column no wider than the view.
TEST(GridCtrlTest, AutoSizeOfALongListSeesRowsOutOfViewAndStopsAtTheViewsWidth)
{
    // Column 1 has its wide text from row 100 down, while a view of 300 pixels shows at most 15
    // rows of 20. A measurement of the visible rows alone would miss it.
    GridCtrlFixture f(20000, 3);
    const QString medium = QStringLiteral("m").repeated(30);
    for (int r = 100; r < 20000; ++r)
        f.grid->SetItemText(r, 1, medium);
    f.grid->SetItemText(3, 2, QStringLiteral("W").repeated(20000));
    f.show();
    f.grid->AutoSizeColumn(1);
    // Row 150 is one of the rows with the medium text, so its font gives the width that text
    // needs. The column may be wider, for margins, but not narrower.
    EXPECT_GE(f.grid->GetColumnWidth(1), QFontMetrics(f.grid->GetItemFont(150, 1)).horizontalAdvance(medium))
        << "the rows below the view count too";
    f.grid->AutoSizeColumn(2);
    EXPECT_GT(f.grid->GetColumnWidth(2), 60);
    // The 20000 letters would need far more than the view offers. The upper bound is the
    // viewport's width, and the check above it shows that the column did grow from its 60.
    EXPECT_LE(f.grid->GetColumnWidth(2), f.grid->viewport()->width());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor goes with the measuring";
}

TEST(GridCtrlTest, ADragSelectionPastTheBottomEdgeKeepsSelectingAndScrolling)
{
    GridCtrlFixture f(200, 5);
    f.grid->SetDragAndDrop(true);
    f.show();
    f.grid->verticalScrollBar()->setValue(0);
    // Cell (2, 2) is not selected yet, so the press starts a new selection even with drag and drop
    // switched on. A press on a selected cell would prepare a drag instead.
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, f.centre(2, 2));
    // Thirty pixels under the viewport and in line with column 3, so the selection should grow to
    // that column and downwards.
    const QPoint below(f.centre(2, 3).x(), f.grid->viewport()->height() + 30);
    f.sent.clear();
    // One single move is sent. All further scrolling has to come from the grid itself while the
    // button is held, which is what the wait below gives it time for.
    f.dragTo(below);
    EXPECT_EQ(f.grid->GetMouseMode(), GMM_SELECT_CELLS);
    // Rows are 20 pixels high, so at most about this many fit in the view. Starting from row 2, a
    // selection more than five rows beyond that number can be reached only by scrolling. The 20000
    // is the wait's upper limit, not a fixed delay.
    const int visibleRows = f.grid->viewport()->height() / 20;
    ASSERT_TRUE(ctlwait::waitUntil([&] { return f.grid->GetSelectedRange().maxRow > visibleRows + 5; }, 20000));
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, below);
    const GridCellRange range = f.grid->GetSelectedRange();
    EXPECT_EQ(range.minRow, 2);
    EXPECT_EQ(range.minCol, 2);
    EXPECT_EQ(range.maxCol, 3);
    EXPECT_GT(f.grid->verticalScrollBar()->value(), 0);
    for (const GridNotify& n : f.sent)
        EXPECT_NE(n.code, GVN_BEGINDRAG) << "a drag selection never becomes a drag";
}

TEST(GridCtrlTest, APressOnTheSelectionThatLeavesTheWindowAsksTheOwnerForADrag)
{
    GridCtrlFixture f;
    f.grid->SetDragAndDrop(true);
    f.show();
    // Selects the cell first, so that the next press falls on the selection. That press leaves the
    // selection alone and waits in GMM_PREPARE_EDIT to see whether an edit or a drag follows.
    f.click(2, 2);
    QTest::mousePress(f.grid->viewport(), Qt::LeftButton, {}, f.centre(2, 2));
    EXPECT_EQ(f.grid->GetMouseMode(), GMM_PREPARE_EDIT);
    f.sent.clear();
    // Left of the viewport's edge. Leaving the window is what turns the waiting press into a drag,
    // and the notification names the pressed cell (2, 2), not a place under the pointer.
    f.dragTo(QPoint(-20, 5));
    QTest::mouseRelease(f.grid->viewport(), Qt::LeftButton, {}, QPoint(-20, 5));
    ASSERT_FALSE(f.sent.empty());
    EXPECT_EQ(f.sent.front().code, GVN_BEGINDRAG);
    EXPECT_EQ(f.sent.front().row, 2);
    EXPECT_EQ(f.sent.front().column, 2);
}

TEST(GridCtrlTest, HeadingClicksSortInListModeAndSelectAColumnOtherwise)
{
    // For rows 1 to 5, (r * 3) % 5 gives 3, 1, 4, 2, 0, so the column starts as d, b, e, c, a. It
    // is in neither order, and each letter comes once, so the sorted result is unambiguous.
    GridCtrlFixture f(6, 3);
    for (int r = 1; r < 6; ++r)
        f.grid->SetItemText(r, 1, QString(QChar(u'a' + (r * 3) % 5)));
    f.grid->SetListMode(true);
    f.show();
    f.click(0, 1);
    QStringList sorted;
    for (int r = 1; r < 6; ++r)
        sorted << f.grid->GetItemText(r, 1);
    EXPECT_EQ(sorted.join(QString()), QStringLiteral("abcde"));
    // A second click on the same heading turns the order round, so the largest letter comes first.
    f.click(0, 1);
    EXPECT_EQ(f.grid->GetItemText(1, 1), QStringLiteral("e"));

    GridCtrlFixture g(6, 3);
    g.show();
    g.click(0, 2);
    // Without list mode the heading selects its column's data cells: rows 1 to 5 of column 2,
    // leaving out the fixed row 0.
    EXPECT_EQ(g.grid->GetSelectedRange(), (GridCellRange{1, 2, 5, 2}));
}

TEST(GridCtrlTest, WheelNotchesScrollLinesAndKeepTheRemainder)
{
    GridCtrlFixture f(100, 3);
    f.show();
    f.grid->SetWheelScrollLines(3);
    // Sends a plain mouse wheel event: an angle delta and no pixel delta. 120 units are one notch,
    // and a negative value scrolls down.
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(50, 50), f.grid->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.grid->viewport(), &event);
    };
    // One notch is 3 lines of 20 pixels, hence 60. The next event, of 20 units, is a sixth of a
    // notch or half a line; it moves nothing yet but must be remembered for the one after it.
    wheel(-120);
    EXPECT_EQ(f.grid->verticalScrollBar()->value(), 60);
    wheel(-20);
    EXPECT_EQ(f.grid->verticalScrollBar()->value(), 60);
    wheel(-20);
    EXPECT_EQ(f.grid->verticalScrollBar()->value(), 80); // two sixths of a notch make one line
    // With -1 a notch scrolls by a page, so the value grows by the scroll bar's own page step from
    // the 80 reached before.
    f.grid->SetWheelScrollLines(-1);
    const int page = f.grid->verticalScrollBar()->pageStep();
    wheel(-120);
    EXPECT_EQ(f.grid->verticalScrollBar()->value(), 80 + page);
}

// ---- drops --------------------------------------------------------------------------------

TEST(GridCtrlTest, DragsOverTheGridAnswerCopyWithCtrlAndRefuseReadOnlyCells)
{
    GridCtrlFixture f;
    f.grid->SetDragAndDrop(true);
    f.grid->SetItemReadOnly(3, 3, true);
    f.show();
    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    // The drag handlers are called directly with a place and modifiers, because a real drag would
    // run its own event loop. The answer is the action offered for that place.
    EXPECT_EQ(f.grid->OnDragEnter(&data, Qt::ControlModifier, f.centre(2, 2)), Qt::CopyAction);
    EXPECT_TRUE(f.grid->GetItemState(2, 2) & GVIS_DROPHILITED);
    // Moving on must take the highlight off the cell just left, or a trail of highlighted cells
    // would remain behind the pointer.
    EXPECT_EQ(f.grid->OnDragOver(&data, {}, f.centre(2, 3)), Qt::MoveAction);
    EXPECT_FALSE(f.grid->GetItemState(2, 2) & GVIS_DROPHILITED);
    EXPECT_EQ(f.grid->OnDragOver(&data, {}, f.centre(3, 3)), Qt::IgnoreAction);
    EXPECT_EQ(f.grid->OnDragOver(&data, {}, f.centre(0, 3)), Qt::IgnoreAction); // a heading
    EXPECT_EQ(f.grid->OnDragOver(&data, {}, f.centre(4, 1)), Qt::MoveAction);
    // The drop writes the text and clears the highlight too, since no further move comes to do it.
    EXPECT_TRUE(f.grid->OnDrop(&data, Qt::MoveAction, f.centre(4, 1)));
    EXPECT_EQ(f.grid->GetItemText(4, 1), QStringLiteral("dropped"));
    EXPECT_FALSE(f.grid->GetItemState(4, 1) & GVIS_DROPHILITED);

    f.grid->SetDragAndDrop(false);
    EXPECT_EQ(f.grid->OnDragEnter(&data, {}, f.centre(2, 2)), Qt::IgnoreAction);
}

// Catches the status messages a grid posts to its window.
struct StatusCatcher : QObject {
    QStringList messages;
    // Installed on the owner window, where the grid's status events arrive. Returning true keeps a
    // caught message from going any further; events of other types pass through untouched.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::StatusTip)
            return false;
        messages.push_back(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
};

TEST(GridCtrlTest, APasteThatLosesAValueBeepsAndSaysWhich)
{
    // A tab moves one column on and a line break one row down. In the third case "12" goes to (2,
    // 1), "x" to (2, 2) and "5-3" to (3, 1), the integer cell that refuses it. In the last, "p"
    // fits (3, 2) and "q" meets the read-only (3, 3), so the message must name q.
    const struct {
        const char* name;
        int row, col;
        const char* text;
        int beeps;
        const char* said; // a part of the status message; nullptr: none
    } cases[] = {
        {"all taken", 2, 2, "a\tb", 0, nullptr},
        {"onto a read-only cell", 3, 3, "z", 1, "cannot be changed"},
        {"a value an integer cell refuses", 2, 1, "12\tx\n5-3", 1, "5-3"},
        {"a value beside a read-only cell", 3, 2, "p\tq", 1, "\"q\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridCtrlFixture f;
        f.grid->SetItemReadOnly(3, 3, true);
        f.grid->SetItemType(3, 1, GCT_INTEGER);
        int beeps = 0;
        // Takes the place of the audible beep and counts it.
        f.grid->SetBeepHook([&] { ++beeps; });
        StatusCatcher status;
        f.owner.installEventFilter(&status);
        QMimeData data;
        data.setText(QString::fromUtf8(c.text));
        f.grid->PasteFromDataObject(c.row, c.col, &data);
        EXPECT_EQ(beeps, c.beeps);
        if (c.said) {
            // Exactly one message for a paste, however many cells it covers; the size is asserted
            // first because front() needs an element.
            ASSERT_EQ(status.messages.size(), 1);
            EXPECT_TRUE(status.messages.front().contains(QString::fromUtf8(c.said))) << status.messages.front().toStdString();
        } else {
            EXPECT_TRUE(status.messages.isEmpty());
        }
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor is gone after the paste";
    }
}

// Through the application's clipboard, as the Edit menu copies and pastes from one grid to
// another: a roster with ditto marks and a name left open lands row for row, and check boxes keep
// their ticks, from our cells and from the clipboard's text alone, without a beep.
TEST(GridCtrlTest, TheClipboardCarriesDittoMarksAndTicksFromGridToGrid)
{
    // A lone quotation mark is a ditto mark and has to arrive as it stands. "Bud Smith" begins
    // with a quote that is never closed, which a reader of quoted text could take as the start of
    // a cell running over several lines.
    const char* const names[] = {"Ann Lee", "\"", "\"Bud Smith", "\"", "Eve"};
    const char* const rooms[] = {"\"", "Room 5", "\"", "\"", "Room 6"};
    const auto fill = [&](CGridCtrl& grid, bool source) {
        for (int r = 1; r <= 5; ++r) {
            grid.SetItemType(r, 2, GCT_CHECK);
            grid.SetItemText(r, 2, QString());
            // The source ticks the even rows and the target the odd ones, so every box differs
            // beforehand. For row 2, (true == true) ticks it in the source and (true == false)
            // clears it in the target. A paste that skipped a box would show.
            grid.SetItemValue(r, 2, com::Variant::fromBool((r % 2 == 0) == source));
            if (source) {
                grid.SetItemText(r, 1, QString::fromUtf8(names[r - 1]));
                grid.SetItemText(r, 3, QString::fromUtf8(rooms[r - 1]));
            }
        }
    };
    GridCtrlFixture from(8, 5);
    fill(*from.grid, true);
    from.grid->SetSelectedRange(1, 1, 5, 3);
    from.grid->OnEditCopy();
    // The order matters: the run with text alone replaces what the copy put on the clipboard, so
    // the run with the grid's own format has to come first.
    for (const bool textOnly : {false, true}) {
        SCOPED_TRACE(textOnly ? "the clipboard's text alone" : "our cells");
        if (textOnly)
            QApplication::clipboard()->setText(QApplication::clipboard()->text());
        ASSERT_EQ(QApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(kGridCellsMimeType)), !textOnly);
        // A fresh target each time, so that values pasted in the first run cannot make the second
        // one pass.
        GridCtrlFixture to(8, 5);
        fill(*to.grid, false);
        int beeps = 0;
        to.grid->SetBeepHook([&] { ++beeps; });
        to.grid->SetFocusCell(1, 1);
        to.grid->OnEditPaste();
        EXPECT_EQ(beeps, 0);
        // Five rows are pasted but seven are checked: rows 6 and 7 must still hold their first
        // texts, so nothing was split into extra rows or spilled downwards.
        for (int r = 1; r <= 7; ++r) {
            EXPECT_EQ(to.grid->GetItemText(r, 1), r <= 5 ? QString::fromUtf8(names[r - 1]) : QStringLiteral("%1,1").arg(r))
                << "row " << r;
            EXPECT_EQ(to.grid->GetItemText(r, 3), r <= 5 ? QString::fromUtf8(rooms[r - 1]) : QStringLiteral("%1,3").arg(r))
                << "row " << r;
            if (r <= 5) {
                EXPECT_EQ(to.grid->GetItemValue(r, 2).toBool(), r % 2 == 0) << "row " << r;
            }
        }
    }
}

// A column copied from a spreadsheet, with a cell beginning with a line break, pasted with Edit
// Paste: the HTML table the sheet puts on the clipboard beside the text makes it one cell; the
// text alone reads as it always did, a ditto mark and a cell below it.
TEST(GridCtrlTest, EditPasteReadsASpreadsheetsColumnByTheTableBesideItsText)
{
    for (const bool withTable : {true, false}) {
        SCOPED_TRACE(withTable ? "the text and the table" : "the text alone");
        // Not deleted here, because setMimeData() hands it over to the clipboard.
        auto* data = new QMimeData;
        data->setText(QStringLiteral("ok\n\"\nfoo\"\nend\n"));
        if (withTable)
            data->setHtml(QStringLiteral("<html>\n<head>\n"
                                         "\t<meta name=\"generator\" content=\"LibreOffice 7.6.4.1 (Linux)\"/>\n</head>\n"
                                         "<body>\n<table cellspacing=\"0\" border=\"0\">\n"
                                         "\t<colgroup width=\"85\"></colgroup>\n"
                                         "\t<tr>\n\t\t<td height=\"17\" align=\"left\">ok</td>\n\t</tr>\n"
                                         "\t<tr>\n\t\t<td height=\"32\" align=\"left\"><br>foo</td>\n\t</tr>\n"
                                         "\t<tr>\n\t\t<td height=\"17\" align=\"left\">end</td>\n\t</tr>\n"
                                         "</table>\n</body>\n</html>\n"));
        QApplication::clipboard()->setMimeData(data);
        ASSERT_EQ(QApplication::clipboard()->mimeData()->hasHtml(), withTable);
        GridCtrlFixture f(8, 5);
        int beeps = 0;
        f.grid->SetBeepHook([&] { ++beeps; });
        f.grid->SetFocusCell(2, 1);
        f.grid->OnEditPaste();
        EXPECT_EQ(beeps, 0);
        // Pasted from row 2. By the table there are three cells, so row 5 keeps its "5,1". By the
        // text alone each of the four lines is a cell, the second being a single quotation mark,
        // and row 5 gets "end".
        const QStringList landed =
            withTable ? QStringList{"ok", "foo", "end", "5,1"} : QStringList{"ok", "\"", "foo\"", "end"};
        for (int r = 2; r <= 5; ++r)
            EXPECT_EQ(f.grid->GetItemText(r, 1), landed[r - 2]) << "row " << r;
        // The neighbouring column must be untouched, which shows that nothing was split across
        // columns.
        for (int r = 1; r <= 7; ++r)
            EXPECT_EQ(f.grid->GetItemText(r, 2), QStringLiteral("%1,2").arg(r)) << "row " << r;
        EXPECT_EQ(f.grid->GetItemText(6, 1), QStringLiteral("6,1"));
    }
}

// ---- drawing ------------------------------------------------------------------------------

QImage gridCtrlPicture(CGridCtrl& grid)
{
    QImage image(grid.viewport()->size(), QImage::Format_RGB32);
    // Pixels that OnDraw leaves alone stay magenta, so they stand out from painted background.
    // Magenta's grey value is about 127, so such pixels do not pass for dark ones in tests that
    // look for values under 60.
    image.fill(Qt::magenta);
    QPainter painter(&image);
    grid.OnDraw(painter, image.rect());
    return image;
}

// A check box cell looks as a check box of Qt's item views in the same place: the style's
// indicator, checked, unchecked and disabled, not a mark of its own.
TEST(GridCtrlTest, CheckBoxesAreTheStylesIndicator)
{
    GridCtrlFixture f(8, 5);
    for (int r : {2, 3}) {
        f.grid->SetItemType(r, 1, GCT_CHECK);
        f.grid->SetItemText(r, 1, QString());
        f.grid->SetItemValue(r, 1, com::Variant::fromBool(r == 2));
    }
    f.show();
    // Moves the focus frame away from the two boxes, as it would be drawn into their cells.
    f.grid->SetFocusCell(6, 3);
    const QFontMetrics metrics(f.grid->font());
    // The size the box is expected to have, taken from the font: "| 1" makes each side odd, and 9
    // is the least. With an average width of 7 and a height of 17 that is 8 | 1 = 9 wide and 10 |
    // 1 = 11 high.
    const QSize box(std::max(int(1.2 * metrics.averageCharWidth()) | 1, 9), std::max(int(0.6 * metrics.height()) | 1, 9));
    for (const bool enabled : {true, false}) {
        f.grid->setEnabled(enabled);
        const QImage image = gridCtrlPicture(*f.grid);
        for (int r : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "row " << r << (enabled ? " enabled" : " disabled"));
            const QRect cell = f.grid->CellRect(r, 1);
            const QRect place(cell.left() + (cell.width() - box.width()) / 2,
                              cell.top() + (cell.height() - box.height()) / 2, box.width(), box.height());
            QImage expected(image.size(), image.format());
            // Takes the cell's own background from the painted picture, so that soft or
            // transparent edges of the indicator blend with the same colour in both images.
            expected.fill(image.pixel(cell.left() + 1, cell.top() + 1));
            QPainter painter(&expected);
            QStyleOptionViewItem option;
            option.initFrom(f.grid);
            option.rect = place;
            // initFrom() copies the grid's state, including its focus and the mouse over it.
            // Neither belongs to the box, and some styles draw an indicator differently for them.
            option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
            option.state |= r == 2 ? QStyle::State_On : QStyle::State_Off;
            option.features = QStyleOptionViewItem::HasCheckIndicator;
            option.checkState = r == 2 ? Qt::Checked : Qt::Unchecked;
            f.grid->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &option, &painter, f.grid);
            // Ends the painting before the image is read for the comparison.
            painter.end();
            EXPECT_TRUE(image.copy(place) == expected.copy(place)) << "the box is not the style's indicator";
        }
    }
}

TEST(GridCtrlTest, DrawingPutsBoxesFramesSelectionAndLinesWhereTheCellsAre)
{
    GridCtrlFixture f(8, 5);
    f.grid->SetItemType(2, 1, GCT_CHECK);
    f.grid->SetItemText(2, 1, QString());
    f.grid->SetItemValue(2, 1, com::Variant::fromBool(true));
    f.grid->SetItemType(3, 1, GCT_CHECK);
    // This check box cell gets no value, unlike the one above it; further down it must show no box
    // at all.
    f.grid->SetItemText(3, 1, QString());
    f.grid->SetItemType(4, 1, GCT_PLUSMINUS);
    f.grid->SetItemText(4, 1, QString());
    f.grid->SetItemValue(4, 1, com::Variant::fromBool(false));
    f.grid->SetItemType(5, 1, GCT_PLUSMINUS);
    f.grid->SetItemText(5, 1, QString());
    f.grid->SetItemValue(5, 1, com::Variant::fromBool(true));
    f.grid->SetColumnWidth(3, 0);
    f.show();
    f.grid->SetFocusCell(6, 2);
    f.grid->SetSelectedRange(1, 4, 2, 4);
    // Adds the drop flag to the state the cell already has, so its other flags are kept.
    f.grid->SetItemState(7, 2, f.grid->GetItemState(7, 2) | GVIS_DROPHILITED);
    const QImage image = gridCtrlPicture(*f.grid);
    const CGridCtrl::Colours& colours = f.grid->GetColours();
    // Goes through QColor to get an opaque value, so pixels compare equal to the rgb() of the
    // grid's colours whatever the image keeps in its unused alpha byte.
    auto at = [&](QPoint p) { return QColor(image.pixel(p)).rgb(); };

    // A checked box: its frame is black and it has a mark inside; an empty value shows no box.
    const QRect checked = f.grid->CellRect(2, 1), empty = f.grid->CellRect(3, 1);
    // Two pixels are left out along each side, so that frames and grid lines are not counted as
    // part of the box. The empty cell is read at the same offsets, shifted by the distance between
    // the two cells' tops.
    int dark = 0, darkEmpty = 0;
    for (int y = checked.top() + 2; y < checked.bottom() - 1; ++y)
        for (int x = checked.left() + 2; x < checked.right() - 1; ++x) {
            dark += qGray(image.pixel(x, y)) < 60;
            darkEmpty += qGray(image.pixel(x, y - checked.top() + empty.top())) < 60;
        }
    EXPECT_GT(dark, 4);
    EXPECT_EQ(darkEmpty, 0);
    // Plus and minus: both have the bar across the middle, only the plus the one down the middle.
    const QRect plus = f.grid->CellRect(4, 1), minus = f.grid->CellRect(5, 1);
    // The last pixel row and column of a cell belong to the grid lines, so they are taken off
    // before the centre is worked out. The probes lie two pixels off the centre, away from the
    // point where both bars would cross.
    const QPoint midPlus = plus.adjusted(0, 0, -1, -1).center(), midMinus = minus.adjusted(0, 0, -1, -1).center();
    auto isDark = [&](QPoint p) { return qGray(image.pixel(p)) < 60; };
    EXPECT_TRUE(isDark(midPlus + QPoint(-2, 0)));
    EXPECT_TRUE(isDark(midPlus + QPoint(0, -2)));
    EXPECT_TRUE(isDark(midMinus + QPoint(-2, 0)));
    EXPECT_FALSE(isDark(midMinus + QPoint(0, -2)));

    // The focus cell: a black frame on the background.
    const QRect focus = f.grid->CellRect(6, 2);
    EXPECT_EQ(at(focus.topLeft()), QColor(Qt::black).rgb());
    EXPECT_EQ(at(focus.topLeft() + QPoint(3, 3)), colours.background.rgb());
    // Selected cells are filled with the highlight.
    EXPECT_EQ(at(f.grid->CellRect(1, 4).topLeft() + QPoint(2, 2)), colours.highlight.rgb());
    EXPECT_EQ(at(f.grid->CellRect(3, 4).topLeft() + QPoint(2, 2)), colours.background.rgb());
    // The drop position has a black frame too.
    EXPECT_EQ(at(f.grid->CellRect(7, 2).topLeft() + QPoint(1, 0)), QColor(Qt::black).rgb());
    // Grid lines at the right of visible columns; a hidden column draws none of its own.
    const QRect c2 = f.grid->CellRect(4, 2);
    // The line takes the cell's last pixel and the one before it is background already, so the
    // line is one pixel wide.
    EXPECT_EQ(at(QPoint(c2.right(), c2.center().y())), colours.lines.rgb());
    EXPECT_EQ(at(QPoint(c2.right() - 1, c2.center().y())), colours.background.rgb());
    // Column 3 has no width, so column 4 begins right after the last pixel of column 2.
    EXPECT_EQ(f.grid->CellRect(4, 4).left(), c2.right() + 1);

    // No grid lines: cells use their whole rectangles.
    f.grid->SetGridLines(0);
    EXPECT_EQ(gridCtrlPicture(*f.grid).pixel(QPoint(c2.right(), c2.center().y())), colours.background.rgb());

    // A disabled grid: disabled colours and no selection.
    f.grid->setEnabled(false);
    const QImage disabled = gridCtrlPicture(*f.grid);
    // Cell (1, 4) is still in the selected range and (6, 2) had the focus frame, yet both must now
    // show the plain disabled background.
    EXPECT_EQ(disabled.pixel(f.grid->CellRect(1, 4).topLeft() + QPoint(2, 2)), colours.disabledBackground.rgb());
    EXPECT_EQ(disabled.pixel(f.grid->CellRect(6, 2).topLeft()), colours.disabledBackground.rgb());
}

TEST(GridCtrlTest, CellsScrolledByPixelsNeverPaintOverTheHeadingsOrTheFixedColumn)
{
    const struct {
        const char* name;
        int down, right; // pixels scrolled
    } cases[] = {
        {"a part of a row", 7, 0},
        {"a part of a column", 0, 23},
        {"both", 13, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 200 rows and 20 columns in a 300 by 200 window leave room to scroll both ways. The
        // offsets in the table are not multiples of the row height or column width, so cells are
        // cut by the fixed area's edge.
        GridCtrlFixture f(200, 20, {300, 200});
        f.grid->SetItemText(0, 3, QStringLiteral("HEADING"));
        f.show();
        const QImage still = gridCtrlPicture(*f.grid);
        f.grid->verticalScrollBar()->setValue(c.down);
        f.grid->horizontalScrollBar()->setValue(c.right);
        // If the view had not moved, the pictures would be equal for the wrong reason. This also
        // settles that scroll bar values are pixels.
        ASSERT_EQ(f.grid->ScrollPosition(), QPoint(c.right, c.down));
        const QImage scrolled = gridCtrlPicture(*f.grid);
        const int fixedHeight = int(f.grid->GetFixedRowHeight()), fixedWidth = int(f.grid->GetFixedColumnWidth());
        // The corner always, the heading row when only rows scroll, the fixed column when only
        // columns scroll: pixel for pixel as before.
        const QRect corner(0, 0, fixedWidth, fixedHeight);
        EXPECT_EQ(scrolled.copy(corner), still.copy(corner));
        if (c.right == 0) {
            const QRect headings(0, 0, scrolled.width(), fixedHeight);
            EXPECT_EQ(scrolled.copy(headings), still.copy(headings));
        }
        if (c.down == 0) {
            const QRect fixedColumn(0, 0, fixedWidth, scrolled.height());
            EXPECT_EQ(scrolled.copy(fixedColumn), still.copy(fixedColumn));
        }
    }
}

TEST(GridCtrlTest, ColumnFitModesShareOrFillTheWidth)
{
    GridCtrlFixture f(3, 4, {400, 200});
    // Without scroll bars and a frame the viewport's width stays put while columns change, which
    // the sums below rely on.
    f.grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    f.grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    f.grid->setFrameShape(QFrame::NoFrame);
    f.show();
    // 120 pixels beyond the fixed column for bases of 10, 20 and 30.
    f.grid->SetColumnWidth(0, f.grid->viewport()->width() - 120);
    f.grid->SetColumnWidth(1, 10);
    f.grid->SetColumnWidth(2, 20);
    f.grid->SetColumnWidth(3, 30);
    // The bases add up to 60 and 120 pixels are free, so each column gets its base times 120 / 60:
    // 10 becomes 20, 20 becomes 40 and 30 becomes 60.
    f.grid->ExpandColumnsToFit();
    EXPECT_EQ(f.grid->GetColumnFitMode(), 2);
    EXPECT_EQ(f.grid->GetColumnWidth(1), 20);
    EXPECT_EQ(f.grid->GetColumnWidth(2), 40);
    EXPECT_EQ(f.grid->GetColumnWidth(3), 60);

    f.grid->SetColumnWidth(1, 30);
    f.grid->SetColumnWidth(2, 30);
    // The fill column takes what the others leave: 120 - 30 - 30 = 60.
    ASSERT_TRUE(f.grid->SetFillColumn(3));
    EXPECT_EQ(f.grid->GetColumnWidth(3), 60);
    f.grid->SetColumnWidth(1, 100);
    f.grid->SetColumnWidth(2, 100);
    // Columns 1 and 2 now need 200 of the 120 pixels, which leaves -80 for the fill column.
    f.grid->ApplyColumnFit();
    EXPECT_EQ(f.grid->GetColumnWidth(3), 60) << "never negative: it keeps its width when nothing is left";
    // The grid has columns 0 to 3, so 9 is refused.
    EXPECT_FALSE(f.grid->SetFillColumn(9));
}

// ---- printing -----------------------------------------------------------------------------

struct GridCtrlPdf {
    // Removed together with its contents when the object goes, so the PDF needs no clean-up.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("grid.pdf")); }
    // Waits for the tool and returns what it wrote to standard output. A tool that cannot be
    // started yields an empty string, which shows up as a failed check in the caller.
    static QString run(const QString& tool, const QStringList& arguments)
    {
        QProcess process;
        process.start(tool, arguments);
        process.waitForFinished(60000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    // Gives -1 when the output has no page count, a number that no test expects.
    int pages() const
    {
        const QString info = run(QStringLiteral("pdfinfo"), {path()});
        const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
    // The final "-" sends the text to standard output, and "-layout" keeps words of one line
    // together as they stand on the page. Pages are ended by form feeds, which the tests split on.
    QString text() const { return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path(), QStringLiteral("-")}); }
};

// Begins and ends a print job without printing a page, just to learn the height the grid has for
// its data rows on such a device. The value depends on the device, so the tests size their rows
// from it rather than from a fixed number. The file written here is replaced by the later PrintTo
// to the same path.
int gridCtrlUsableHeight(CGridCtrl& grid, const QString& path)
{
    QPdfWriter writer(path);
    QPainter painter(&writer);
    GridPrintInfo info;
    grid.OnBeginPrinting(painter, info);
    grid.OnEndPrinting(painter, info);
    return info.usableHeight;
}

TEST(GridCtrlTest, PrintingPaginatesByTheUsableHeight)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "poppler's pdfinfo is not installed";
    GridCtrlFixture f(11, 3);
    f.owner.setWindowTitle(QStringLiteral("Output order"));
    GridCtrlPdf pdf;
    const int usable = gridCtrlUsableHeight(*f.grid, pdf.path());
    // The heights are usable / 10 each, with the remainder given to row 10. For a usable height of
    // 1003, nine rows get 100 and the last 103. The heading row is not part of the sum, so the
    // usable height is the room left for data rows.
    ASSERT_GT(usable, 100);
    // Ten data rows that fill the usable height exactly.
    for (int r = 1; r <= 10; ++r)
        f.grid->SetRowHeight(r, usable / 10 + (r == 10 ? usable % 10 : 0));
    // The writer is a temporary that is destroyed at the end of this statement, which finishes the
    // file before the tools read it.
    ASSERT_TRUE(f.grid->PrintTo(*std::make_unique<QPdfWriter>(pdf.path())));
    EXPECT_EQ(pdf.pages(), 1);
    const QString one = pdf.text();
    EXPECT_TRUE(one.contains(QStringLiteral("Output order"))) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("Page 1 of 1")));
    EXPECT_TRUE(one.contains(QStringLiteral("0,1"))) << one.toStdString(); // the heading row
    EXPECT_TRUE(one.contains(QStringLiteral("10,2")));

    // One pixel more than fits must push row 10, and no other row, to a second page.
    f.grid->SetRowHeight(10, f.grid->GetRowHeight(10) + 1);
    ASSERT_TRUE(f.grid->PrintTo(*std::make_unique<QPdfWriter>(pdf.path())));
    EXPECT_EQ(pdf.pages(), 2);
    const QString two = pdf.text();
    EXPECT_TRUE(two.contains(QStringLiteral("Page 1 of 2")));
    EXPECT_TRUE(two.contains(QStringLiteral("Page 2 of 2")));
    const QStringList pages = two.split(QChar(u'\f'));
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(pages[1].contains(QStringLiteral("10,1")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral("10,1")));
}

TEST(GridCtrlTest, ARowTallerThanAPagePrintsOnAPageOfItsOwn)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "poppler's pdfinfo is not installed";
    GridCtrlFixture f(4, 3);
    GridCtrlPdf pdf;
    const int usable = gridCtrlUsableHeight(*f.grid, pdf.path());
    // One and a half pages high. Row 1 cannot share its page with it and row 3 cannot follow it,
    // so the three data rows need three pages. The rest of the tall row is cut off and not carried
    // over to a fourth.
    f.grid->SetRowHeight(2, usable * 3 / 2);
    ASSERT_TRUE(f.grid->PrintTo(*std::make_unique<QPdfWriter>(pdf.path())));
    EXPECT_EQ(pdf.pages(), 3);
    const QStringList pages = pdf.text().split(QChar(u'\f'));
    ASSERT_GE(pages.size(), 3);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("1,1")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("2,1"))) << "the tall row prints, clipped";
    EXPECT_TRUE(pages[2].contains(QStringLiteral("3,1")));
}

} // namespace

// A cell holding a name of a million characters (a roster with an unclosed quote) paints as one
// of the same name a few hundred characters long: elided, cut, wrapped or not, the same pixels,
// with no more than a cell could ever show handed to the text layout (the whole name laid out for
// each cell painted kept the window busy for seconds while a print redrew the subjects).
TEST(GridCtrlTest, ACellOfAMillionCharactersPaintsAsAnOrdinaryLongOneLayingOutWhatItShows)
{
    // The pattern has 23 characters. Forty copies make 920, and 1048576 / 23 + 1 = 45591 copies
    // make 1048593, just over the million meant here. Both are whole repeats, so they also end on
    // the same characters.
    const QString pattern = QStringLiteral("Annabel Lee-Oberhauser ");
    // Both run far past the cell, and end alike, so that the end a cell may show is the same.
    const QString ordinary = pattern.repeated(40);
    const QString overlong = pattern.repeated(1'048'576 / pattern.size() + 1);
    // Far more than a cell of the grid shows, far less than the name.
    constexpr qsizetype kCellReach = 8 * 1024;
    struct Case {
        const char* what;
        // Passed on as it stands to SetItemFormat(), with ellipsis going to SetItemEllipsis(),
        // where 0 cuts the text, 1 elides its end and 2 its middle.
        int format;
        int ellipsis;
    } const cases[] = {
        {"one line, elided at its end", 0x24, 1},
        {"one line, elided in its middle", 0x24, 2},
        {"one line, cut", 0x24, 0},
        {"one line, right-aligned, cut", 0x26, 0},
        {"lines wrapped at words", 0x10, 0},
        {"lines not wrapped", 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GridCtrlFixture f(3, 2, {420, 200});
        f.grid->SetColumnWidth(1, 220);
        // High enough for more than one line, so that the wrapped cases have several lines to
        // show.
        f.grid->SetRowHeight(1, 44);
        f.grid->SetItemFormat(1, 1, c.format);
        f.grid->SetItemEllipsis(1, 1, c.ellipsis);
        f.show();
        const auto painted = [&](const QString& name) {
            f.grid->SetItemText(1, 1, name);
            // Reset after the text is set and before the grab, so the counts belong to the
            // painting alone. The grab paints the whole grid, so the headings' texts are counted
            // as well.
            laidout::reset();
            const QImage image = f.grid->grab().toImage();
            return std::pair{image, laidout::counts()};
        };
        const auto [expected, ordinaryCounts] = painted(ordinary);
        const auto [shown, overlongCounts] = painted(overlong);
        // Compares the picture of the whole grid, so the long name must not disturb neighbouring
        // cells, headings or column sizes either.
        EXPECT_EQ(shown, expected) << "the cell does not show the name's start as an ordinary one's";
        // With no text counted the two limits below would hold without proving anything, so the
        // ordinary name must have been seen by the counter.
        EXPECT_GT(ordinaryCounts.longest, 0) << "the cell's text went past the counted calls";
        EXPECT_LE(overlongCounts.longest, kCellReach);
        // The total over the whole painting may reach 4 * 8192 = 32768 characters, which allows a
        // few separate layouts, yet is about a thirtieth of the name laid out once.
        EXPECT_LE(overlongCounts.characters, 4 * kCellReach);
    }
}
