// The pick list: its row arithmetic as a table, then the control offscreen with QTest events:
// the scroll bar, keys over separators, clicks, hover, the size grip and its Escape.
#include "controls/PickListCtl.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Division by the item height gives the whole rows that fit, and the scroll maximum is the count
// less those rows: 160 / 16 shows 10, so 100 items scroll up to 90. With no whole row visible, the
// maximum is the full count, as in the last case.
TEST(PickListGeometryTest, RowsTopAndScrollBar)
{
    struct {
        int count, itemHeight, clientHeight, top;
        int visible;
        bool scrollBar;
        int scrollMaximum;
    } const cases[] = {
        {5, 16, 160, 0, 10, false, 0},   // all fit
        {10, 16, 160, 0, 10, false, 0},  // exactly fit
        {11, 16, 160, 0, 10, true, 1},
        {11, 16, 170, 0, 10, true, 1},   // a partly visible row is not counted
        {100, 16, 160, 0, 10, true, 90},
        {0, 16, 160, 0, 10, false, 0},
        {3, 16, 10, 0, 0, true, 3},      // shorter than a row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items of " << c.itemHeight << " in " << c.clientHeight);
        const PickListGeometry g{c.count, c.itemHeight, c.clientHeight, c.top};
        EXPECT_EQ(g.VisibleCount(), c.visible);
        EXPECT_EQ(g.ScrollBarShown(), c.scrollBar);
        EXPECT_EQ(g.ScrollMaximum(), c.scrollMaximum);
    }
    // Rows 20 to 29 are in view here, and 90 is the furthest top that still fills the page.
    const PickListGeometry g{100, 16, 160, 20};
    EXPECT_EQ(g.RowAt(0), 20);
    EXPECT_EQ(g.RowAt(15), 20);
    EXPECT_EQ(g.RowAt(16), 21);
    // A plain integer division would truncate -1 / 16 to 0 and report row 20, so a point above the
    // list needs its own answer.
    EXPECT_EQ(g.RowAt(-1), -1);
    // 48 / 16 is 3, one past the last index 2, although the client area goes on to 160.
    EXPECT_EQ(PickListGeometry({3, 16, 160, 0}).RowAt(48), -1) << "below the last item";
    EXPECT_EQ(g.ClampTop(95), 90);
    EXPECT_EQ(g.ClampTop(-4), 0);
    EXPECT_EQ(PickListGeometry({5, 16, 160, 0}).ClampTop(3), 0);
    // The top moves only as far as it must: 25 is already in view, 19 becomes the top itself, and
    // 30 must be the last visible row, so the top is 30 - 10 + 1 = 21.
    EXPECT_EQ(g.TopToShow(25), 20);
    EXPECT_EQ(g.TopToShow(19), 19);
    EXPECT_EQ(g.TopToShow(30), 21);
}

// Records the calls of the two virtual operations among the signals, in order.
class RecordingPickList : public CPickListCtl {
public:
    using CPickListCtl::CPickListCtl;
    // The number logged is the item's index, while the signals are logged under the fixed names
    // given in make(). Both go into the same log, so a test can check their order against each
    // other.
    void ItemClicked(int index) override { log << QStringLiteral("ItemClicked %1").arg(index); }
    void ItemDoubleClicked(int index) override { log << QStringLiteral("ItemDoubleClicked %1").arg(index); }
    QStringList log;
};

class PickListTest : public ::testing::Test {
protected:
    // Must run first in a test, as list is null until then. The height is a whole number of rows,
    // so the visible count equals rows.
    void make(CPickListCtl::Styles styles, int rows)
    {
        list = new RecordingPickList(&window, styles);
        list->setGeometry(10, 10, 160, list->ItemHeight() * rows);
        window.resize(400, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (auto [signal, name] : {std::pair{&CPickListCtl::selectionChanged, "1"}, {&CPickListCtl::currentClicked, "-2"},
                                    {&CPickListCtl::currentDoubleClicked, "-3"}, {&CPickListCtl::focusGained, "-7"},
                                    {&CPickListCtl::focusLost, "-8"}})
            QObject::connect(list, signal, list, [this, name] { list->log << QString::fromLatin1(name); });
    }
    // The row counts from the top of the control, not from the first item, and may lie below the
    // last item. With a height of 16, row 2 gives y = 2 * 16 + 8 = 40, its middle.
    QPoint rowPoint(int row) const { return {20, row * list->ItemHeight() + list->ItemHeight() / 2}; }

    QWidget window;
    // The window is its parent and deletes it.
    RecordingPickList* list = nullptr;
};

TEST_F(PickListTest, TheScrollBarShowsOnlyWhenNotEveryItemFits)
{
    make({}, 10);
    for (int i = 0; i < 10; ++i)
        list->AddString(QStringLiteral("item %1").arg(i));
    EXPECT_FALSE(list->ScrollBar()->isVisibleTo(list)) << "all fit";
    list->AddString(QStringLiteral("item 10"));
    EXPECT_TRUE(list->ScrollBar()->isVisibleTo(list));
    EXPECT_EQ(list->ScrollBar()->maximum(), 1);
    EXPECT_EQ(list->ScrollBar()->pageStep(), 10);
    EXPECT_EQ(list->ScrollBar()->geometry().right(), list->width() - 1);

    // With redraw off the bar waits until redraw is on again.
    list->SetRedraw(false);
    // These 29 items make 40 in all. The maximum stays at 1 until redraw is on, then becomes 40 -
    // 10 = 30.
    for (int i = 11; i < 40; ++i)
        list->AddString(QStringLiteral("item %1").arg(i));
    EXPECT_EQ(list->ScrollBar()->maximum(), 1);
    list->SetRedraw(true);
    EXPECT_EQ(list->ScrollBar()->maximum(), 30);

    // The bar's page moves a visible count less one, as PageDown does.
    list->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // Ten visible rows less one is a move of 9, so one row of the old page stays in view; the next
    // page ends at 18.
    EXPECT_EQ(list->GetTopIndex(), 9);
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(list->GetTopIndex(), 18);
    EXPECT_EQ(list->ScrollBar()->value(), 18);
    // The other direction: above, the bar followed the list; here the list follows the bar. The
    // next page would reach 34, past the maximum of 30.
    list->ScrollBar()->setValue(25);
    EXPECT_EQ(list->GetTopIndex(), 25);
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(list->GetTopIndex(), 30) << "clamped to the last page";
    EXPECT_EQ(list->GetCurSel(), -1) << "paging moves no selection";
}

TEST_F(PickListTest, UpAndDownSkipSeparatorsScrollAndDoNotNotify)
{
    make({}, 3);
    list->AddSeparator();
    list->AddString(QStringLiteral("A"));
    list->AddSeparator();
    list->AddSeparator();
    list->AddString(QStringLiteral("B"), true);
    list->AddSeparator();
    // Each step starts from the state the last one left. The items are separator, A, separator,
    // separator, B, separator. The first Down passes 0 and lands on 1. The second lands on 4, and
    // with three rows visible the top becomes 4 - 3 + 1 = 2. The third finds only a separator
    // after 4 and stays. Up goes back to 1, which becomes the top, and the last Up finds only a
    // separator before it.
    struct {
        Qt::Key key;
        int current;
        int top;
    } const steps[] = {
        {Qt::Key_Down, 1, 0}, {Qt::Key_Down, 4, 2}, {Qt::Key_Down, 4, 2}, {Qt::Key_Up, 1, 1}, {Qt::Key_Up, 1, 1},
    };
    for (const auto& step : steps) {
        QTest::keyClick(list, step.key);
        EXPECT_EQ(list->GetCurSel(), step.current);
        EXPECT_EQ(list->GetTopIndex(), step.top);
    }
    EXPECT_TRUE(list->log.isEmpty()) << list->log.join(' ').toStdString();

    list->ResetContent();
    list->AddString(QStringLiteral("first"));
    list->AddString(QStringLiteral("last"));
    list->AddSeparator();
    // The reset left no current item, so the search begins at index 2, a separator, and goes on to
    // 1.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->GetCurSel(), 1) << "Up with none current starts from the end";

    list->ResetContent();
    for (int i = 0; i < 3; ++i)
        list->AddSeparator();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->GetCurSel(), -1) << "a list of separators has no current item";
}

TEST_F(PickListTest, SetCurSelNotifiesOnlyAChange)
{
    make({}, 5);
    list->AddString(QStringLiteral("a"));
    // The last argument makes the new item current, so the calls below start from index 1.
    list->AddString(QStringLiteral("b"), false, true);
    list->SetItemValue(1, com::Variant(42));
    EXPECT_TRUE(list->log.isEmpty()) << "adding as current does not notify";
    // None of these three calls changes anything: 1 is already current, and -1 and 2 are outside
    // the two items and are ignored.
    list->SetCurSel(1);
    list->SetCurSel(-1);
    list->SetCurSel(2);
    EXPECT_TRUE(list->log.isEmpty()) << list->log.join(' ').toStdString();
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(list->GetCurSelText(), QStringLiteral("b"));
    EXPECT_EQ(list->GetItemValue(1), com::Variant(42));
    EXPECT_TRUE(list->GetItemValue(7).isEmpty());
    list->SetCurSel(0);
    EXPECT_EQ(list->log, QStringList{"1"});
}

TEST_F(PickListTest, ClicksAndDoubleClicks)
{
    make({}, 6);
    list->AddString(QStringLiteral("a"));
    list->AddSeparator();
    list->AddString(QStringLiteral("c"), true);
    QTest::mouseClick(list, Qt::LeftButton, {}, rowPoint(2));
    // The selection changes before the click is told, so whoever handles the click already sees
    // the new current item.
    EXPECT_EQ(list->log, (QStringList{"1", "ItemClicked 2", "-2"}));
    list->log.clear();
    QTest::mouseClick(list, Qt::LeftButton, {}, rowPoint(2));
    EXPECT_EQ(list->log, (QStringList{"ItemClicked 2", "-2"})) << "a click on the current item";
    list->log.clear();
    QTest::mouseClick(list, Qt::LeftButton, {}, rowPoint(1));
    // Row 4 is inside the six-row control but past its three items.
    QTest::mouseClick(list, Qt::LeftButton, {}, rowPoint(4));
    EXPECT_TRUE(list->log.isEmpty()) << "a separator, and below the last item: "
                                     << list->log.join(' ').toStdString();
    EXPECT_EQ(list->GetCurSel(), 2);
    QTest::mouseDClick(list, Qt::LeftButton, {}, rowPoint(2));
    // The log may also hold the entries of the single clicks that make up a double click, so only
    // the presence of this call and the final signal are checked.
    EXPECT_TRUE(list->log.contains("ItemDoubleClicked 2"));
    EXPECT_EQ(list->log.last(), QStringLiteral("-3"));
    list->log.clear();
    QTest::mouseDClick(list, Qt::LeftButton, {}, rowPoint(4));
    EXPECT_FALSE(list->log.contains("-3"));
}

TEST_F(PickListTest, HoverMakesTheItemUnderTheMouseCurrent)
{
    make(CPickListCtl::HoverSelection, 6);
    list->AddString(QStringLiteral("a"));
    list->AddSeparator();
    list->AddString(QStringLiteral("c"));
    QTest::mouseMove(list, rowPoint(2));
    EXPECT_EQ(list->GetCurSel(), 2);
    QTest::mouseMove(list, rowPoint(1));
    EXPECT_EQ(list->GetCurSel(), 2) << "a separator is never current";
    QTest::mouseMove(list, rowPoint(0));
    EXPECT_EQ(list->GetCurSel(), 0);
    // Unlike the keys, hover notifies. The two entries are the moves to rows 2 and 0; the move
    // over the separator adds none.
    EXPECT_EQ(list->log, (QStringList{"1", "1"}));
}

TEST_F(PickListTest, TheGripResizesAndEscapePutsTheSizeBack)
{
    make(CPickListCtl::SizeGrip, 6);
    for (int i = 0; i < 20; ++i)
        list->AddString(QStringLiteral("item %1").arg(i));
    const QRect before = list->geometry();
    const QRect grip = list->GripRect();
    ASSERT_FALSE(grip.isEmpty());
    EXPECT_EQ(list->ScrollBar()->geometry().bottom(), grip.top() - 1) << "the bar stops above the grip";
    const QPoint press = grip.center();
    QTest::mousePress(list, Qt::LeftButton, {}, press);
    ASSERT_TRUE(list->GripDragging());
    // The top left corner stays put, so an offset from the press in the list's own coordinates is
    // also the change in size.
    QTest::mouseMove(list, press + QPoint(30, 20));
    EXPECT_EQ(list->size(), before.size() + QSize(30, 20));
    EXPECT_EQ(list->pos(), before.topLeft());
    // The size is measured from the press and not from the last move; 500 less each way would be
    // negative, so the limit applies.
    QTest::mouseMove(list, press - QPoint(500, 500));
    EXPECT_EQ(list->size(), QSize(grip.width(), grip.height())) << "never smaller than the grip";
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(list->GripDragging());
    EXPECT_EQ(list->geometry(), before);
    // The button is still down here, so this move would resize the list if the drag were still on.
    QTest::mouseMove(list, press + QPoint(50, 50));
    EXPECT_EQ(list->geometry(), before) << "the drag ended with Escape";
    QTest::mouseRelease(list, Qt::LeftButton, {}, press + QPoint(50, 50));

    // A drag that ends with the release keeps its size.
    QTest::mousePress(list, Qt::LeftButton, {}, list->GripRect().center());
    QTest::mouseMove(list, list->GripRect().center() + QPoint(10, 10));
    // The grip has moved with the corner by now, so its centre is the point of the last move and
    // the release adds no further change.
    QTest::mouseRelease(list, Qt::LeftButton, {}, list->GripRect().center());
    EXPECT_FALSE(list->GripDragging());
    EXPECT_EQ(list->size(), before.size() + QSize(10, 10));
    EXPECT_EQ(list->GetCurSel(), -1) << "a press on the grip picks no item";
}

TEST_F(PickListTest, PaintsTheCurrentRowHighlightedAndTheFocusIsAnnounced)
{
    make({}, 4);
    window.activateWindow();
    // The palette's current colours depend on whether the window is active, and so does the focus
    // checked below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    list->AddString(QStringLiteral("a"));
    list->AddString(QStringLiteral("b"), false, true);
    list->AddSeparator();
    const QImage image = list->grab().toImage();
    // Three items in four rows show no scroll bar, so a point 4 pixels from the right edge lies on
    // the row's background, clear of the short texts.
    const int h = list->ItemHeight(), x = list->width() - 4;
    const QPalette& colours = list->palette();
    EXPECT_EQ(image.pixel(x, h + h / 2), colours.color(QPalette::Highlight).rgb());
    EXPECT_EQ(image.pixel(x, h / 2), colours.color(QPalette::Base).rgb());
    EXPECT_EQ(image.pixel(x, 2 * h + h / 2), colours.color(QPalette::Dark).rgb()) << "the separator's line";
    EXPECT_EQ(image.pixel(x, 3 * h + h / 2), colours.color(QPalette::Base).rgb());

    // The window gave the list the focus as it was activated: from no focus again.
    list->clearFocus();
    // Drops the entry that losing the first focus may have logged, so that the log holds just one
    // gain and one loss.
    list->log.clear();
    list->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 2000);
    list->clearFocus();
    EXPECT_EQ(list->log, (QStringList{"-7", "-8"}));
}

// As a drop-down (the grid's list editors): a window of its own that a click outside closes, and
// whose click on an item tells its editor.
TEST(PickListPopupTest, ADropDownClosesOnAClickOutside)
{
    QWidget owner;
    owner.resize(200, 200);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    // Declared after its owner so that it is destroyed first; a parent going first would try to
    // delete this object on the stack.
    RecordingPickList popup(&owner, CPickListCtl::HoverSelection, Qt::Popup);
    popup.AddString(QStringLiteral("a"));
    popup.AddString(QStringLiteral("b"));
    // As a window of its own it is placed in screen coordinates, hence the owner's position is
    // added.
    popup.setGeometry(owner.geometry().left() + 10, owner.geometry().top() + 30, 120, popup.ItemHeight() * 4);
    popup.show();
    ASSERT_TRUE(popup.isWindow());
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(10, popup.ItemHeight() + 2));
    // Only the virtual call is logged, since make() and its signal connections are not used here.
    EXPECT_EQ(popup.log, (QStringList{"ItemClicked 1"}));
    EXPECT_TRUE(popup.isVisible());
    // Negative coordinates lie above and to the left of the pop-up, outside its area.
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_FALSE(popup.isVisible());
}

} // namespace
