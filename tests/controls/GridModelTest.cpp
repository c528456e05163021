#include "controls/LocaleText.h"
#include "controls/grid/GridClipboard.h"
#include "controls/grid/GridModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace {

// A grid that records what it tells its owner, and can refuse everything in its filter.
class RecordingGrid : public GridModel {
public:
    std::vector<GridNotify> sent;
    int filtered = 0;
    bool pass = true;

    std::vector<int> codes() const
    {
        std::vector<int> result;
        for (const GridNotify& n : sent)
            result.push_back(n.code);
        return result;
    }
    std::vector<int> codesOnly(std::initializer_list<int> wanted) const
    {
        std::vector<int> result;
        for (const GridNotify& n : sent)
            if (std::find(wanted.begin(), wanted.end(), n.code) != wanted.end())
                result.push_back(n.code);
        return result;
    }

protected:
    bool NotifyFilter(const GridNotify&) override
    {
        ++filtered;
        return pass;
    }
    void OnNotify(const GridNotify& notify) override { sent.push_back(notify); }
};

using CellSet = std::set<std::pair<int, int>>;

// Every cell whose state answers flag 0x02.
CellSet selectedByFlag(const GridModel& grid)
{
    CellSet cells;
    for (int r = 0; r < grid.GetRowCount(true); ++r)
        for (int c = 0; c < grid.GetColumnCount(); ++c)
            if (grid.GetItemState(r, c) & GVIS_SELECTED)
                cells.insert({r, c});
    return cells;
}

CellSet rowsOf(std::initializer_list<int> rows, int firstCol, int lastCol)
{
    CellSet cells;
    for (int r : rows)
        for (int c = firstCol; c <= lastCol; ++c)
            cells.insert({r, c});
    return cells;
}

std::vector<int> walkSelectedRows(const GridModel& grid)
{
    std::vector<int> rows;
    for (int r = grid.GetNextSelectedRow(-1); r != -1; r = grid.GetNextSelectedRow(r))
        rows.push_back(r);
    return rows;
}

class GridModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLocaleTextPatterns({QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("dd/MM/yyyy"),
                               QStringLiteral("HH:mm:ss")});
    }
    void TearDown() override { ResetLocaleTextPatterns(); }

    // rows × cols with one fixed row; cell texts "r,c"; each row's data its row at the start.
    static void fill(GridModel& grid, int rows, int cols)
    {
        grid.SetColumnCount(cols);
        grid.SetRowCount(rows);
        grid.SetFixedRowCount(1);
        for (int r = 0; r < rows; ++r) {
            grid.SetRowData(r, com::Variant(std::int32_t(r)));
            for (int c = 0; c < cols; ++c)
                grid.SetItemText(r, c, QStringLiteral("%1,%2").arg(r).arg(c));
        }
    }
};

TEST_F(GridModelTest, CountsWithTheNewEntryRow)
{
    RecordingGrid grid;
    // A grid without columns gets one with its first row.
    EXPECT_EQ(grid.InsertRow(QStringLiteral("first")), 0);
    EXPECT_EQ(grid.GetColumnCount(), 1);
    grid.SetColumnCount(2);
    grid.SetNewEntryRow(true);
    EXPECT_EQ(grid.GetRowCount(false), 1);
    EXPECT_EQ(grid.GetRowCount(true), 2);

    grid.SetItemText(1, 1, QStringLiteral("typed into the new-entry row"));
    EXPECT_TRUE(grid.SetRowCount(4));
    EXPECT_EQ(grid.GetRowCount(false), 4);
    EXPECT_EQ(grid.GetRowCount(true), 5);
    // The new-entry row stayed the last row, with what it held.
    EXPECT_EQ(grid.GetItemText(4, 1), QStringLiteral("typed into the new-entry row"));

    EXPECT_EQ(grid.InsertRow(QStringLiteral("appended"), -1), 4);
    EXPECT_EQ(grid.GetItemText(4, 0), QStringLiteral("appended"));
    EXPECT_EQ(grid.GetRowCount(true), 6);
    EXPECT_EQ(grid.InsertRow(QStringLiteral("too far"), 6), -1);
    EXPECT_EQ(grid.InsertRow(QStringLiteral("before new entry"), 5), 5);

    grid.sent.clear();
    EXPECT_TRUE(grid.SetRowCount(1));
    EXPECT_EQ(grid.GetRowCount(false), 1);
    EXPECT_EQ(grid.GetRowCount(true), 2);
    EXPECT_EQ(grid.GetItemText(1, 1), QStringLiteral("typed into the new-entry row"));
    // Five data rows went, lowest first, each announced before its cells.
    std::vector<int> deleted;
    for (const GridNotify& n : grid.sent)
        if (n.code == GVN_DELETEROW)
            deleted.push_back(n.row);
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(grid.codesOnly({GVN_DELETEITEM}).size(), 10u);

    // The new-entry row is not a data row to delete; turning it off removes it.
    EXPECT_FALSE(grid.DeleteRow(1));
    grid.SetNewEntryRow(false);
    EXPECT_EQ(grid.GetRowCount(true), 1);
    EXPECT_EQ(grid.GetRowCount(false), 1);
}

TEST_F(GridModelTest, FocusAndCellSelectionFollowTheirCells)
{
    RecordingGrid grid;
    fill(grid, 7, 3); // row 0 fixed
    grid.SetSelectedRange(2, 1, 3, 2);
    grid.SetFocusCell(3, 1);

    const struct {
        const char* step;
        void (*apply)(GridModel&);
        CellSet selected;
        GridCellId focus;
    } steps[] = {
        {"insert above the range", [](GridModel& g) { g.InsertRow(QStringLiteral("new"), 2); },
         rowsOf({3, 4}, 1, 2), {4, 1}},
        {"insert inside the range", [](GridModel& g) { g.InsertRow(QStringLiteral("new"), 4); },
         rowsOf({3, 5}, 1, 2), {5, 1}},
        {"insert below everything", [](GridModel& g) { g.InsertRow(QStringLiteral("new"), 7); },
         rowsOf({3, 5}, 1, 2), {5, 1}},
        {"swap a selected row with an unselected one", [](GridModel& g) { g.SwapRows(3, 6); },
         rowsOf({5, 6}, 1, 2), {5, 1}},
        {"swap the focus row away", [](GridModel& g) { g.SwapRows(5, 1); },
         rowsOf({1, 6}, 1, 2), {1, 1}},
        {"delete the focus row", [](GridModel& g) { g.DeleteRow(1); }, rowsOf({5}, 1, 2), {-1, -1}},
        {"delete the fixed row", [](GridModel& g) { g.DeleteRow(0); }, rowsOf({4}, 1, 2), {-1, -1}},
    };
    for (const auto& s : steps) {
        s.apply(grid);
        EXPECT_EQ(selectedByFlag(grid), s.selected) << s.step;
        EXPECT_EQ(grid.GetFocusCell(), s.focus) << s.step;
    }
    EXPECT_EQ(grid.GetFixedRowCount(), 0);
    // The selected cells are the ones selected at the start: their texts say where they began.
    EXPECT_EQ(grid.GetItemText(4, 1), QStringLiteral("2,1"));

    // Flag 0x01 is answered from the focus: it moves with the cell on an insert above it.
    grid.SetFocusCell(2, 0);
    grid.InsertRow(QStringLiteral("new"), 1);
    EXPECT_EQ(grid.GetFocusCell(), (GridCellId{3, 0}));
    EXPECT_TRUE(grid.GetItemState(3, 0) & GVIS_FOCUSED);
    EXPECT_FALSE(grid.GetItemState(2, 0) & GVIS_FOCUSED);
}

TEST_F(GridModelTest, RowSelectionOfListModeFollowsItsRows)
{
    RecordingGrid grid;
    grid.SetListMode(true);
    fill(grid, 8, 3);
    grid.SelectRows(2, 3);
    grid.BeginExtendSelection();
    grid.SelectRows(6, 6);
    grid.EndExtendSelection();
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{2, 3, 6}));
    // Flag 0x02 is answered from the rows, for every column.
    EXPECT_EQ(selectedByFlag(grid), rowsOf({2, 3, 6}, 0, 2));

    grid.InsertRow(QStringLiteral("new"), 3);
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{2, 4, 7}));
    grid.DeleteRow(2);
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{3, 6}));
    grid.SwapRows(3, 4);
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{4, 6}));
    EXPECT_EQ(grid.GetItemText(4, 0), QStringLiteral("3,0"));
    grid.SwapRows(4, 6); // both selected: nothing changes
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{4, 6}));
}

TEST_F(GridModelTest, SelectAllInListModeSelectsTheRowsAWalkFinds)
{
    RecordingGrid grid;
    grid.SetListMode(true);
    grid.SetNewEntryRow(true);
    fill(grid, 6, 3);
    grid.SetFixedColumnCount(1);
    grid.sent.clear();
    grid.SelectAll();
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{1, 2, 3, 4, 5})); // not the fixed or new-entry row
    EXPECT_EQ(grid.codes(), (std::vector<int>{GVN_SELECTIONCHANGED}));
    grid.SelectAll(); // already the selection
    EXPECT_EQ(grid.codes().size(), 1u);
    EXPECT_EQ(grid.GetSelectedRange(), (GridCellRange{1, 1, 5, 2}));

    grid.SetListMode(false);
    grid.ClearSelection();
    grid.SelectAll();
    EXPECT_EQ(selectedByFlag(grid), rowsOf({1, 2, 3, 4, 5}, 1, 2));
    EXPECT_EQ(walkSelectedRows(grid), std::vector<int>{});
}

TEST_F(GridModelTest, ListModeClicksNotifyInTheirOrder)
{
    RecordingGrid grid;
    grid.SetListMode(true);
    fill(grid, 10, 2);
    grid.SetSelectionAnchor({2, 0});
    grid.SelectUnderMode(3, 5, 0); // Shift+click: rows 2 to 5
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{2, 3, 4, 5}));
    ASSERT_EQ(grid.codes(), (std::vector<int>{GVN_ROWSELCHANGING, GVN_SELECTIONCHANGED, GVN_ROWSELCHANGED}));
    EXPECT_EQ(grid.sent[0].row2, 2);
    EXPECT_EQ(grid.sent[2].row2, 2);

    // Ctrl+click on a selected row takes it out: -123, -124, -126, and the focus goes with it.
    grid.SetFocusCell(4, -1);
    grid.sent.clear();
    grid.DeselectRow(4);
    EXPECT_EQ(grid.codes(), (std::vector<int>{GVN_ROWSELCHANGING, GVN_ROWSELCHANGED, GVN_SELECTIONCHANGED}));
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(grid.GetFocusCell(), (GridCellId{-1, -1}));

    // Ctrl+click on another row adds it to what was there.
    grid.SetSelectionAnchor({8, 0});
    grid.BeginExtendSelection();
    grid.SelectUnderMode(3, 8, 0);
    grid.EndExtendSelection();
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{2, 3, 5, 8}));
    // A plain click selects one row alone; again on it changes nothing and says nothing.
    grid.SelectUnderMode(3, 7, 0, true);
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{7}));
    grid.sent.clear();
    grid.SelectUnderMode(3, 7, 0, true);
    EXPECT_TRUE(grid.sent.empty());
}

TEST_F(GridModelTest, TextAndValuePerCellType)
{
    RecordingGrid grid;
    grid.SetColumnCount(1);
    grid.SetRowCount(1);
    grid.SetColumnPickList(0, GridPickList{{com::Variant(std::int32_t(1)), QStringLiteral("One")},
                                           {com::Variant(std::int32_t(2)), QStringLiteral("Two")}});
    const QString pilcrow(kGridPilcrow);
    const com::Variant april3 =
        com::Variant::fromDate(com::oleDateFromDateTime(QDateTime(QDate(2005, 4, 3), QTime(0, 0))));
    const struct {
        int type;
        int param;
        QString text;           // set as text
        bool accepted;
        com::Variant value;     // the value it gives (or keeps when refused)
        QString stored;         // the text as stored
        com::Variant setValue;  // then set as a value
        QString shown;          // the text that gives
    } cases[] = {
        {GCT_TEXT, 0, QStringLiteral("a\rb"), true, com::Variant(), QStringLiteral("a") + pilcrow + "b",
         com::Variant(std::int32_t(5)), QStringLiteral("a\rb")},
        {GCT_STRING, 0, QStringLiteral("line\rtwo"), true, com::Variant(QStringLiteral("line\rtwo")),
         QStringLiteral("line") + pilcrow + "two", com::Variant(QStringLiteral("x\ry")), QStringLiteral("x\ry")},
        {GCT_INTEGER, 0, QStringLiteral("12"), true, com::Variant(std::int32_t(12)), QStringLiteral("12"),
         com::Variant(12.0), QStringLiteral("12")},
        {GCT_INTEGER, 0, QStringLiteral("5-3"), false, com::Variant(std::int32_t(12)), QStringLiteral("12"),
         com::Variant(QStringLiteral("-40")), QStringLiteral("-40")},
        {GCT_INTEGER, 0, QString(), true, com::Variant(), QString(), com::Variant(), QString()},
        {GCT_INTEGER, 0, QStringLiteral(" -7 "), true, com::Variant(std::int32_t(-7)), QStringLiteral(" -7 "),
         com::Variant(), QString()},
        {GCT_INTEGER, 0, QStringLiteral("1,234"), true, com::Variant(std::int32_t(1234)), QStringLiteral("1,234"),
         com::Variant(), QString()},
        {GCT_INTEGER, 0, QStringLiteral("4294967297"), false, com::Variant(), QString(), com::Variant(), QString()},
        {GCT_DECIMAL, 1, QStringLiteral("1,234.5"), true, com::Variant(1234.5), QStringLiteral("1,234.5"),
         com::Variant(std::int32_t(3)), QStringLiteral("3.0")},
        {GCT_DECIMAL, 2, QStringLiteral("3.14159"), true, com::Variant(3.14159), QStringLiteral("3.14159"),
         com::Variant(2.5), QStringLiteral("2.50")},
        {GCT_DATE, 0, QStringLiteral("3/4/05"), true, april3, QStringLiteral("3/4/05"), april3,
         QStringLiteral("03/04/2005")},
        {GCT_DATE, 0, QStringLiteral("31/2/05"), false, april3, QStringLiteral("03/04/2005"), com::Variant(),
         QString()},
        {GCT_CURRENCY, 0, QStringLiteral("$1,234.50"), true, com::Variant(com::Currency{12345000}),
         QStringLiteral("$1,234.50"), com::Variant(com::Currency{-12500}), QStringLiteral("($1.25)")},
        {GCT_CURRENCY, 0, QStringLiteral("12..5"), false, com::Variant(com::Currency{-12500}),
         QStringLiteral("($1.25)"), com::Variant(com::Currency{-5000}), QStringLiteral("($0.50)")},
        {GCT_LIST, 0, QStringLiteral("free text"), true, com::Variant(com::Currency{-5000}),
         QStringLiteral("free text"), com::Variant(std::int32_t(2)), QStringLiteral("Two")},
        {GCT_LIST, 0, QStringLiteral("x"), true, com::Variant(std::int32_t(2)), QStringLiteral("x"),
         com::Variant(std::int32_t(3)), QString()}, // no entry: no text
        {GCT_CHECK, 0, QStringLiteral("Print"), true, com::Variant(std::int32_t(3)), QStringLiteral("Print"),
         com::Variant(true), QStringLiteral("Print")},
    };
    for (const auto& c : cases) {
        const QString where = QStringLiteral("type %1, text \"%2\"").arg(c.type).arg(c.text);
        grid.SetItemType(0, 0, c.type, c.param);
        EXPECT_EQ(grid.SetItemText(0, 0, c.text), c.accepted) << qPrintable(where);
        EXPECT_EQ(grid.GetItemValue(0, 0), c.value) << qPrintable(where);
        EXPECT_EQ(grid.GetStoredText(0, 0), c.stored) << qPrintable(where);
        EXPECT_TRUE(grid.SetItemValue(0, 0, c.setValue)) << qPrintable(where);
        EXPECT_EQ(grid.GetItemText(0, 0), c.shown) << qPrintable(where);
    }

    // A value that is no value of the cell's type is refused and changes nothing.
    grid.SetItemType(0, 0, GCT_INTEGER);
    grid.SetItemText(0, 0, QStringLiteral("8"));
    EXPECT_FALSE(grid.SetItemValue(0, 0, com::Variant(QStringLiteral("eight"))));
    EXPECT_EQ(grid.GetItemText(0, 0), QStringLiteral("8"));

    // GetItem gives the stored text, or with line breaks restored.
    grid.SetItemType(0, 0, GCT_TEXT);
    grid.SetItemText(0, 0, QStringLiteral("a\rb"));
    GridItem item;
    item.mask = GVIF_TEXT;
    ASSERT_TRUE(grid.GetItem(item));
    EXPECT_EQ(item.text, QStringLiteral("a") + pilcrow + "b");
    ASSERT_TRUE(grid.GetItem(item, true));
    EXPECT_EQ(item.text, QStringLiteral("a\rb"));
}

// A grid whose values come from elsewhere: GetItem stores what it answers.
class ComputedGrid : public GridModel {
public:
    com::Variant answer;
    com::Variant GetItemValue(int, int) const override { return answer; }
};

TEST_F(GridModelTest, GetItemKeepsComputedValuesCurrentWithoutThrowing)
{
    ComputedGrid grid;
    grid.SetColumnCount(1);
    grid.SetRowCount(1);
    grid.SetItemValue(0, 0, com::Variant(std::int32_t(1)));
    // Types that the old comparison refused (an 8-byte integer, an array) simply differ.
    const com::Variant answers[] = {com::Variant(std::int64_t(1)), com::Variant(QStringLiteral("1")),
                                    com::Variant::withRawType(com::VT_ARRAY | com::VT_I4), com::Variant(std::int32_t(1))};
    for (const com::Variant& answer : answers) {
        grid.answer = answer;
        GridItem item;
        item.mask = GVIF_VALUE;
        EXPECT_NO_THROW(grid.GetItem(item));
        GridItem again;
        again.mask = GVIF_VALUE;
        grid.GetItem(again);
        EXPECT_EQ(again.value, answer); // stored on the first call
    }
}

TEST_F(GridModelTest, SortsWithTiesBothWaysByOnePermutation)
{
    RecordingGrid grid;
    grid.SetColumnCount(3);
    grid.SetRowCount(1);
    grid.SetFixedRowCount(1);
    GridItem integer;
    integer.mask = GVIF_TYPE;
    integer.type = GCT_INTEGER;
    grid.SetColumnInfo(1, integer);
    // name, number, note: rows b and d tie on the number and the name; the note decides. Rows
    // e and f tie everywhere and keep their order; the empty number sorts first.
    const char* rows[][3] = {{"b", "2", "y"}, {"a", "10", "z"}, {"e", "2", "same"}, {"b", "2", "x"},
                             {"c", "", "w"},  {"f", "2", "same"}};
    for (int i = 0; i < 6; ++i) {
        const int row = grid.InsertRow(QString::fromLatin1(rows[i][0]));
        grid.SetItemText(row, 1, QString::fromLatin1(rows[i][1]));
        grid.SetItemText(row, 2, QString::fromLatin1(rows[i][2]));
        grid.SetRowData(row, com::Variant(std::int32_t(i)));
    }
    grid.SetColumnFlags(0, GCF_NOTIEBREAK); // the name takes no part in breaking ties
    grid.SetListMode(true);
    grid.SelectRows(2, 2);                  // "a"
    grid.SetFocusCell(4, 2);                // "b", "x"

    auto order = [&] {
        std::vector<int> result;
        for (int r = 1; r < grid.GetRowCount(); ++r)
            result.push_back(grid.GetRowData(r).lVal());
        return result;
    };
    grid.sent.clear();
    ASSERT_TRUE(grid.SortColumn(1, true));
    EXPECT_EQ(grid.codes(), (std::vector<int>{GVN_SORTBEGIN, GVN_SORTEND}));
    // Numbers, not texts: 2 before 10. Ties on 2 by the note: same, same, x, y; e before f.
    EXPECT_EQ(order(), (std::vector<int>{4, 2, 5, 3, 0, 1}));
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{6}));
    EXPECT_EQ(grid.GetFocusCell(), (GridCellId{4, 2}));
    EXPECT_EQ(grid.GetItemText(4, 2), QStringLiteral("x"));

    ASSERT_TRUE(grid.SortColumn(1, false));
    EXPECT_EQ(order(), (std::vector<int>{1, 0, 3, 5, 2, 4})); // the exact reverse
    EXPECT_EQ(walkSelectedRows(grid), (std::vector<int>{1}));
    EXPECT_EQ(grid.GetItemText(grid.GetFocusCell().row, 2), QStringLiteral("x"));

    // By the name, as text: ties between the two b rows fall to the number, then the note.
    grid.SortColumn(0, true);
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 0, 4, 2, 5}));
    grid.SortColumn(0, false);
    EXPECT_EQ(order(), (std::vector<int>{5, 2, 4, 0, 3, 1}));
    EXPECT_EQ(grid.GetSortColumn(), 0);
    EXPECT_FALSE(grid.GetSortAscending());
}

// Text sorts by the upper-case text, character by character: letters of either case tie and fall
// to the next column, and "_" (after "Z", before "a") sorts after every letter.
TEST_F(GridModelTest, TextSortsByItsUpperCase)
{
    RecordingGrid grid;
    grid.SetColumnCount(2);
    grid.SetRowCount(1);
    grid.SetFixedRowCount(1);
    const char* rows[][2] = {{"_x", "1"}, {"b", "2"}, {"a", "3"}, {"B", "1"}, {"\xc3\xa9t\xc3\xa9", "1"}, {"Zed", "1"}, {"\xc3\x89T\xc3\x89", "0"}};
    for (int i = 0; i < 7; ++i) {
        const int row = grid.InsertRow(QString::fromUtf8(rows[i][0]));
        grid.SetItemText(row, 1, QString::fromLatin1(rows[i][1]));
        grid.SetRowData(row, com::Variant(std::int32_t(i)));
    }
    ASSERT_TRUE(grid.SortColumn(0, true));
    std::vector<int> order;
    for (int r = 1; r < grid.GetRowCount(); ++r)
        order.push_back(grid.GetRowData(r).lVal());
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 5, 0, 6, 4}));
}

TEST_F(GridModelTest, DateColumnsSortByDateInRealLocales)
{
    const QDate dates[] = {QDate(2023, 1, 21), QDate(2019, 12, 31), QDate(2027, 6, 30), QDate(1999, 7, 4),
                           QDate(2020, 1, 1)};
    for (const char* name : {"en_US", "de_DE", "en_GB", "C"}) {
        SetLocaleTextPatterns(LocaleTextPatternsOf(QLocale(QString::fromLatin1(name))));
        GridModel grid;
        grid.SetColumnCount(1);
        grid.SetRowCount(1);
        grid.SetFixedRowCount(1);
        GridItem date;
        date.mask = GVIF_TYPE;
        date.type = GCT_DATE;
        grid.SetColumnInfo(0, date);
        for (const QDate& d : dates) {
            const int row = grid.InsertRow(QString());
            ASSERT_TRUE(grid.SetItemValue(row, 0, com::Variant::fromDate(com::oleDateFromDateTime(QDateTime(d, QTime(0, 0))))));
            // What the cell shows is accepted back unchanged, as Enter on an untouched cell does.
            EXPECT_TRUE(grid.SetItemText(row, 0, grid.GetItemText(row, 0))) << name;
        }
        ASSERT_TRUE(grid.SortColumn(0, true));
        std::vector<QDate> sorted;
        for (int r = 1; r < grid.GetRowCount(); ++r)
            sorted.push_back(com::dateTimeFromOleDate(grid.GetItemValue(r, 0).date()).date());
        EXPECT_EQ(sorted, (std::vector<QDate>{QDate(1999, 7, 4), QDate(2019, 12, 31), QDate(2020, 1, 1),
                                               QDate(2023, 1, 21), QDate(2027, 6, 30)}))
            << name;
    }
}

TEST_F(GridModelTest, RowsEqualEverywhereKeepTheirOrderOrItsExactReverse)
{
    // Enough rows that the sort is not an insertion sort, which keeps order by itself.
    GridModel grid;
    grid.SetColumnCount(2);
    grid.SetRowCount(200);
    std::vector<int> expected;
    for (int r = 0; r < 200; ++r) {
        const int label = (r * 37) % 200;
        grid.SetRowData(r, com::Variant(std::int32_t(label)));
        // "Same" and "same" tie: a sort compares upper-case texts, so nothing moves.
        grid.SetItemText(r, 0, r % 3 ? QStringLiteral("same") : QStringLiteral("Same"));
        grid.SetItemText(r, 1, QStringLiteral("x"));
        expected.push_back(label);
    }
    auto labels = [&] {
        std::vector<int> result;
        for (int r = 0; r < 200; ++r)
            result.push_back(grid.GetRowData(r).lVal());
        return result;
    };
    grid.SortColumn(0, true);
    EXPECT_EQ(labels(), expected);
    grid.SortColumn(0, false);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(labels(), expected);
}

TEST_F(GridModelTest, SortKeepsCellSelectionsWithTheirCells)
{
    RecordingGrid grid;
    fill(grid, 6, 2);
    for (int r = 1; r < 6; ++r)
        grid.SetItemText(r, 0, QString(QChar(u'z' - r))); // y, x, w, v, u: the reverse order
    grid.SetSelectedRange(1, 0, 2, 1);
    grid.SortColumn(0, true);
    // The rows that began as 1 and 2 are now 5 and 4.
    EXPECT_EQ(selectedByFlag(grid), rowsOf({4, 5}, 0, 1));
    EXPECT_EQ(grid.GetItemText(5, 1), QStringLiteral("1,1"));
}

TEST_F(GridModelTest, ShrinkingTheColumnsForgetsSortColumnsThatGo)
{
    const struct {
        int sortColumn;
        int newCount;
        int expected;
    } cases[] = {{2, 2, -1}, {3, 2, -1}, {1, 2, 1}, {0, 0, -1}, {3, 4, 3}};
    for (const auto& c : cases) {
        RecordingGrid grid;
        fill(grid, 3, 4);
        grid.SortColumn(c.sortColumn, true);
        grid.SetColumnCount(c.newCount);
        EXPECT_EQ(grid.GetSortColumn(), c.expected) << c.sortColumn << " -> " << c.newCount;
    }
}

TEST_F(GridModelTest, FilterThatRefusesSuppressesEveryNotification)
{
    auto exercise = [](RecordingGrid& grid) {
        grid.SetListMode(true);
        grid.SetColumnCount(3);
        grid.SetRowCount(5);
        grid.SetFixedRowCount(1);
        grid.SetFocusCell(2, 1);
        grid.SetFocusCell(3, 1);
        grid.SetSelectionAnchor({1, 0});
        grid.SelectUnderMode(3, 3, 0);
        grid.DeselectRow(2);
        grid.SortColumn(0, false);
        grid.DeleteRow(2);
        grid.SetColumnCount(2);
        grid.SelectAll();
        grid.ClearSelection();
        grid.DeleteNonFixedRows();
        grid.DestroyAllRows();
    };
    RecordingGrid open;
    exercise(open);
    const std::vector<int> codes = open.codes();
    for (int code : {GVN_SELCHANGING, GVN_SELCHANGED, GVN_DELETEITEM, GVN_ROWSELCHANGING, GVN_ROWSELCHANGED,
                     GVN_SELECTIONCHANGED, GVN_DELETEROW, GVN_SORTBEGIN, GVN_SORTEND})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;

    RecordingGrid closed;
    closed.pass = false;
    exercise(closed);
    EXPECT_TRUE(closed.sent.empty());
    EXPECT_EQ(closed.filtered, open.filtered); // every one was asked
}

TEST_F(GridModelTest, GeometrySearchesSkipHiddenRowsAndColumns)
{
    GridModel grid;
    grid.SetDefaultSizes(10, 50);
    grid.SetColumnCount(4);
    grid.SetRowCount(10);
    grid.SetFixedRowCount(1);
    grid.SetFixedColumnCount(1);
    grid.SetRowHeight(2, 0);
    grid.SetRowHeight(3, 0);
    grid.SetRowHeight(5, 25);
    grid.SetColumnWidth(1, 0);
    // Row tops: 0, 10, 20, 20, 20, 30, 55, 65, 75, 85; total 95. Column lefts: 0, 50, 50, 100.
    EXPECT_EQ(grid.GetRowTop(4), 20);
    EXPECT_EQ(grid.GetVirtualHeight(), 95);
    EXPECT_EQ(grid.GetColumnLeft(3), 100);

    const struct {
        QPoint point;
        QPoint scroll;
        GridCellId cell;
    } points[] = {
        {{5, 5}, {0, 0}, {0, 0}},       // the fixed corner
        {{55, 25}, {0, 0}, {4, 2}},     // past the hidden rows and column
        {{55, 25}, {0, 10}, {5, 2}},    // scrolled: table y 35
        {{5, 25}, {0, 40}, {7, 0}},     // a fixed column does not scroll sideways, its rows do
        {{55, 5}, {0, 40}, {0, 2}},     // a fixed row does not scroll
        {{160, 200}, {0, 0}, {-1, -1}}, // beyond the cells
    };
    for (const auto& p : points)
        EXPECT_EQ(grid.CellFromPoint(p.point, p.scroll), p.cell) << p.point.x() << "," << p.point.y();

    const struct {
        int scrollY;
        int row;
    } tops[] = {{0, 1}, {1, 4}, {10, 4}, {11, 5}, {20, 5}, {21, 6}, {84, 9}, {500, 9}};
    for (const auto& t : tops)
        EXPECT_EQ(grid.TopNonFixedRow(t.scrollY), t.row) << t.scrollY;
    EXPECT_EQ(grid.LeftNonFixedColumn(0), 2);

    // A page 30 high below the fixed row shows rows from the scroll position.
    EXPECT_EQ(grid.VerticalScrollLimit(30), 55);
    EXPECT_EQ(grid.ScrollToShowRow(4, 30, 0), 0);    // shown already
    EXPECT_EQ(grid.ScrollToShowRow(5, 30, 0), 20);   // bottom 45: the first top leaving room is 20
    EXPECT_EQ(grid.ScrollToShowRow(9, 30, 0), 55);   // the last row at the bottom
    EXPECT_EQ(grid.ScrollToShowRow(1, 30, 40), 0);   // above: its top
    EXPECT_EQ(grid.ScrollToShowRow(5, 20, 0), 20);   // taller than the page: its top
}

TEST_F(GridModelTest, CellsShareTheirStyles)
{
    GridModel grid;
    grid.SetColumnCount(3);
    grid.SetRowCount(1000);
    EXPECT_EQ(grid.GetStyleCount(), 1u);
    for (int r = 0; r < 1000; ++r)
        grid.SetItemBkColour(r, 1, qRgb(255, 0, 0));
    EXPECT_EQ(grid.GetStyleCount(), 2u);
    EXPECT_EQ(grid.GetItemBkColour(999, 1), qRgb(255, 0, 0));
    EXPECT_EQ(grid.GetItemBkColour(999, 2), kGridDefaultColour);
    // A new row takes the format of the row above, and the column format after it.
    grid.SetItemFormat(999, 0, 0x25);
    GridItem format;
    format.mask = GVIF_FGCLR | GVIF_TYPE;
    format.fgColour = qRgb(0, 0, 255);
    format.type = GCT_CURRENCY;
    grid.SetColumnInfo(0, format);
    grid.InsertRow(QString());
    EXPECT_EQ(grid.GetItemFormat(1000, 0), 0x25);
    EXPECT_EQ(grid.GetItemFgColour(1000, 0), qRgb(0, 0, 255));
    EXPECT_EQ(grid.GetItemType(1000, 0), GCT_CURRENCY);
    EXPECT_EQ(grid.GetItemFormat(1000, 1), kGridDefaultFormat);
}

// A pending text is made once, by whichever reader comes first, and reads as the text set
// directly would; setting a text ends the wait, and a pending cell moves with its row.
TEST_F(GridModelTest, PendingTextsAreMadeByTheirFirstReader)
{
    struct Case {
        const char* reader;
        std::function<QString(GridModel&, int row)> read; // what the reader gives of column 1
    } cases[] = {
        {"GetItemText", [](GridModel& g, int row) { return g.GetItemText(row, 1); }},
        {"GetStoredText", [](GridModel& g, int row) { return g.GetStoredText(row, 1); }},
        {"IsItemTextNull", [](GridModel& g, int row) { return g.IsItemTextNull(row, 1) ? QString() : g.GetStoredText(row, 1); }},
        {"GetItem", [](GridModel& g, int row) {
             GridItem item;
             item.row = row;
             item.col = 1;
             item.mask = GVIF_TEXT;
             g.GetItem(item);
             return item.text;
         }},
        {"copied text", [](GridModel& g, int row) {
             g.SelectRows(row, row);
             return QString::fromUtf8(GridCopyText(g, GridCellRange{row, 1, row, 1})).trimmed();
         }},
    };
    for (const Case& c : cases) {
        GridModel grid;
        grid.SetColumnCount(3);
        grid.SetRowCount(6);
        grid.SetFixedRowCount(1);
        grid.SetListMode(true);
        std::vector<int> asked;
        grid.SetTextSupplier([&asked](int row, int col) {
            asked.push_back(row * 10 + col);
            return QStringLiteral("made %1").arg(row);
        });
        for (int r = 1; r < 6; ++r)
            grid.SetItemTextPending(r, 1);
        EXPECT_TRUE(grid.IsItemTextPending(3, 1)) << c.reader;
        EXPECT_EQ(c.read(grid, 3), QStringLiteral("made 3")) << c.reader;
        EXPECT_EQ(c.read(grid, 3), QStringLiteral("made 3")) << c.reader;
        EXPECT_EQ(asked, std::vector<int>({31})) << c.reader << ": once, for the cell read only";
        EXPECT_FALSE(grid.IsItemTextPending(3, 1)) << c.reader;

        grid.SetItemText(2, 1, QStringLiteral("set"));
        EXPECT_EQ(c.read(grid, 2), QStringLiteral("set")) << c.reader;
        grid.SwapRows(4, 5);
        EXPECT_TRUE(grid.IsItemTextPending(4, 1)) << c.reader;
        EXPECT_EQ(c.read(grid, 4), QStringLiteral("made 4")) << c.reader << ": asked for where the row is now";
        EXPECT_EQ(asked, std::vector<int>({31, 41})) << c.reader;
    }

    // A sort by the column reads every pending text first, and orders as by the texts themselves.
    GridModel grid;
    grid.SetColumnCount(2);
    grid.SetRowCount(5);
    grid.SetFixedRowCount(1);
    const QStringList texts = {"pear", "apple", "fig", "kiwi"};
    grid.SetTextSupplier([&](int row, int) { return texts[row - 1]; });
    for (int r = 1; r < 5; ++r) {
        grid.SetItemTextPending(r, 1);
        grid.SetRowData(r, com::Variant(std::int32_t(r)));
    }
    ASSERT_TRUE(grid.SortColumn(1, true));
    std::vector<int> order;
    for (int r = 1; r < 5; ++r)
        order.push_back(grid.GetRowData(r).toInt());
    EXPECT_EQ(order, std::vector<int>({2, 3, 4, 1}));
}

// The cells of a large grid follow their rows and columns through every change of the table's
// shape: each change is made to the grid and to a plain table of its texts, formats and row
// data, and the two must agree everywhere after it. The grid is large enough that rows move
// across the store's blocks, and new cells still take the format of the row above.
TEST_F(GridModelTest, LargeGridsKeepEveryCellThroughShapeChanges)
{
    using Table = std::vector<std::vector<QString>>;
    struct Step {
        const char* what;
        std::function<void(GridModel&)> grid;
        std::function<void(Table&)> table;
    };
    // A new row with texts in its first two cells, in the grid and in the table.
    const auto insertGrid = [](GridModel& g, int at, const QString& text) {
        const int row = g.InsertRow(text, at);
        g.SetItemText(row, 1, QStringLiteral("i-") + text);
    };
    const auto insertTable = [](Table& t, std::size_t at, const QString& text) {
        std::vector<QString> row(t.front().size());
        row[0] = text;
        row[1] = QStringLiteral("i-") + text;
        t.insert(t.begin() + std::ptrdiff_t(at), row);
    };
    const Step steps[] = {
        {"insert at the top", [&](GridModel& g) { insertGrid(g, 0, QStringLiteral("top")); },
         [&](Table& t) { insertTable(t, 0, QStringLiteral("top")); }},
        {"insert in the middle", [&](GridModel& g) { insertGrid(g, 300, QStringLiteral("mid")); },
         [&](Table& t) { insertTable(t, 300, QStringLiteral("mid")); }},
        {"append", [&](GridModel& g) { insertGrid(g, -1, QStringLiteral("end")); },
         [&](Table& t) { insertTable(t, t.size(), QStringLiteral("end")); }},
        {"delete in the middle", [](GridModel& g) { g.DeleteRow(150); }, [](Table& t) { t.erase(t.begin() + 150); }},
        {"swap rows far apart", [](GridModel& g) { g.SwapRows(2, 700); }, [](Table& t) { std::swap(t[2], t[700]); }},
        {"more columns", [](GridModel& g) { g.SetColumnCount(5); },
         [](Table& t) {
             for (auto& row : t)
                 row.resize(5);
         }},
        {"text into a new column", [](GridModel& g) { g.SetItemText(640, 4, QStringLiteral("new")); },
         [](Table& t) { t[640][4] = QStringLiteral("new"); }},
        {"fewer columns", [](GridModel& g) { g.SetColumnCount(2); },
         [](Table& t) {
             for (auto& row : t)
                 row.resize(2);
         }},
        {"sort by the second column, descending", [](GridModel& g) { g.SortColumn(1, false); },
         [](Table& t) {
             std::stable_sort(t.begin() + 1, t.end(), [](const auto& a, const auto& b) {
                 return QString::compare(a[1], b[1], Qt::CaseInsensitive) > 0;
             });
         }},
        {"fewer rows", [](GridModel& g) { g.SetRowCount(400); }, [](Table& t) { t.resize(400); }},
        {"more rows", [](GridModel& g) { g.SetRowCount(900); },
         [](Table& t) { t.resize(900, std::vector<QString>(t.front().size())); }},
        {"all rows but the fixed one go", [](GridModel& g) { g.DeleteNonFixedRows(); }, [](Table& t) { t.resize(1); }},
        {"rows again", [](GridModel& g) { g.SetRowCount(300); },
         [](Table& t) { t.resize(300, std::vector<QString>(t.front().size())); }},
    };

    GridModel grid;
    fill(grid, 1000, 3);
    // Second-column texts all differ, in an order of their own, for the sort.
    for (int r = 1; r < 1000; ++r)
        grid.SetItemText(r, 1, QStringLiteral("k%1").arg((r * 7919) % 1000, 3, 10, QLatin1Char('0')));
    grid.SetItemFormat(999, 0, 0x25);
    Table table(1000, std::vector<QString>(3));
    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 3; ++c)
            table[std::size_t(r)][std::size_t(c)] = grid.GetItemText(r, c);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.grid(grid);
        step.table(table);
        ASSERT_EQ(grid.GetRowCount(), int(table.size()));
        ASSERT_EQ(grid.GetColumnCount(), int(table.front().size()));
        for (int r = 0; r < grid.GetRowCount(); ++r)
            for (int c = 0; c < grid.GetColumnCount(); ++c)
                ASSERT_EQ(grid.GetItemText(r, c), table[std::size_t(r)][std::size_t(c)]) << r << "," << c;
    }
    // The row appended after the formatted last row took its format.
    grid.SetItemFormat(299, 0, 0x25);
    grid.InsertRow(QString());
    EXPECT_EQ(grid.GetItemFormat(300, 0), 0x25);
    EXPECT_EQ(grid.GetItemFormat(300, 1), kGridDefaultFormat);
}

// A variant as every reader can tell it apart: type, whether a text is null, and each member.
QString describe(const com::Variant& v)
{
    return QStringLiteral("%1 %2 '%3' %4 %5 %6")
        .arg(int(v.vt()))
        .arg(v.isNullBstr() ? QStringLiteral("null-text") : QString())
        .arg(v.bstrVal())
        .arg(v.llVal())
        .arg(v.dblVal())
        .arg(v.array() ? QStringLiteral("array") : QString());
}

// Rows hold a text as their data in a form of their own and cells keep their values out of line:
// whatever was set comes back the same, through overwrites and row moves.
TEST_F(GridModelTest, RowDataAndCellValuesComeBackAsTheyWereSet)
{
    auto array = std::make_shared<com::SafeArray>(com::VT_I4, std::vector<com::SafeArrayBound>{{0, 2}});
    const com::Variant values[] = {
        com::Variant(),
        com::Variant::fromBstr(QStringLiteral("A12")),
        com::Variant::fromBstr(QString()), // an empty text, not a null one
        com::Variant::nullBstr(),
        com::Variant(std::int32_t(-7)),
        com::Variant::fromI8(std::int64_t(1) << 40),
        com::Variant::fromR8(2.5),
        com::Variant::fromBool(true),
        com::Variant::fromDate(38445.5),
        com::Variant::fromArray(array),
    };
    const int count = int(std::size(values));

    GridModel grid;
    grid.SetColumnCount(2);
    grid.SetRowCount(1 + count * count);
    grid.SetFixedRowCount(1);
    // Row 1 + a * count + b: data a, then b over it; the cell's value likewise, its second value a.
    std::vector<QString> expectedData(std::size_t(grid.GetRowCount()));
    std::vector<std::pair<QString, QString>> expectedCell(std::size_t(grid.GetRowCount()));
    for (int a = 0; a < count; ++a) {
        for (int b = 0; b < count; ++b) {
            const int row = 1 + a * count + b;
            grid.SetRowData(row, values[a]);
            grid.SetRowData(row, values[b]);
            expectedData[std::size_t(row)] = describe(values[b]);
            // The second value before the value in every other row, after it in the others.
            GridItem second;
            second.row = row;
            second.col = 1;
            second.mask = GVIF_VALUE2;
            second.secondValue = values[a];
            if (row % 2)
                grid.SetItem(second);
            grid.SetItemValue(row, 1, values[a]);
            grid.SetItemValue(row, 1, values[b]);
            if (!(row % 2))
                grid.SetItem(second);
            expectedCell[std::size_t(row)] = {describe(values[b]), describe(values[a])};
            grid.SetItemText(row, 0, QStringLiteral("%1").arg(row, 4, 10, QLatin1Char('0')));
        }
    }
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int row = 1; row < grid.GetRowCount(); ++row) {
            const int was = grid.GetItemText(row, 0).toInt();
            EXPECT_EQ(describe(grid.GetRowData(row)), expectedData[std::size_t(was)]) << was;
            GridItem item;
            item.row = row;
            item.col = 1;
            item.mask = GVIF_VALUE2;
            ASSERT_TRUE(grid.GetItem(item));
            EXPECT_EQ(describe(grid.GetItemValue(row, 1)), expectedCell[std::size_t(was)].first) << was;
            EXPECT_EQ(describe(item.secondValue), expectedCell[std::size_t(was)].second) << was;
        }
    };
    check("as set");
    grid.SwapRows(1, grid.GetRowCount() - 1);
    check("after a swap");
    grid.SortColumn(0, false);
    check("after a sort");
    grid.InsertRow(QStringLiteral("0000"), 5);
    grid.DeleteRow(5);
    check("after a row came and went");
    EXPECT_TRUE(grid.GetRowData(0).isEmpty());
    EXPECT_TRUE(grid.GetRowData(grid.GetRowCount()).isEmpty());
}

TEST_F(GridModelTest, ModifiedMarks)
{
    GridModel grid;
    grid.SetColumnCount(3);
    grid.SetRowCount(3);
    grid.SetItemMark(true, 1, 1);
    grid.SetItemMark(true, 2, 2);
    EXPECT_TRUE(grid.GetItemMark());
    EXPECT_TRUE(grid.GetItemMark(1, 1));
    grid.SetItemMark(false, -1, -1);
    EXPECT_FALSE(grid.GetItemMark(1, 1));
    EXPECT_FALSE(grid.GetItemMark(2, 2));
}

// The range sets against a plain set of cells, through random edits.
TEST(GridSelectionTest, RangeSetsMatchPlainSetsThroughRowMoves)
{
    std::uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % std::uint32_t(n));
    };
    for (int round = 0; round < 40; ++round) {
        CellRangeSet cells;
        RowIntervalSet rows;
        std::set<std::pair<int, int>> plainCells;
        std::set<int> plainRows;
        int rowCount = 20;
        for (int step = 0; step < 60; ++step) {
            const int op = next(7);
            if (op <= 1) {
                GridCellRange r{next(rowCount), next(5), 0, 0};
                r.maxRow = std::min(rowCount - 1, r.minRow + next(6));
                r.maxCol = std::min(4, r.minCol + next(3));
                const bool add = op == 0;
                add ? cells.add(r) : cells.remove(r);
                for (int i = r.minRow; i <= r.maxRow; ++i)
                    for (int j = r.minCol; j <= r.maxCol; ++j)
                        add ? (void)plainCells.insert({i, j}) : (void)plainCells.erase({i, j});
                const int last = r.maxRow;
                add ? rows.add(r.minRow, last) : rows.remove(r.minRow, last);
                for (int i = r.minRow; i <= last; ++i)
                    add ? (void)plainRows.insert(i) : (void)plainRows.erase(i);
            } else if (op == 2) {
                const int at = next(rowCount + 1);
                cells.insertRow(at);
                rows.insertRow(at);
                std::set<std::pair<int, int>> c;
                for (auto [i, j] : plainCells)
                    c.insert({i >= at ? i + 1 : i, j});
                plainCells = c;
                std::set<int> r;
                for (int i : plainRows)
                    r.insert(i >= at ? i + 1 : i);
                plainRows = r;
                ++rowCount;
            } else if (op == 3 && rowCount > 1) {
                const int at = next(rowCount);
                cells.removeRow(at);
                rows.removeRow(at);
                std::set<std::pair<int, int>> c;
                for (auto [i, j] : plainCells)
                    if (i != at)
                        c.insert({i > at ? i - 1 : i, j});
                plainCells = c;
                std::set<int> r;
                for (int i : plainRows)
                    if (i != at)
                        r.insert(i > at ? i - 1 : i);
                plainRows = r;
                --rowCount;
            } else if (op == 4) {
                const int a = next(rowCount), b = next(rowCount);
                cells.swapRows(a, b);
                rows.swapRows(a, b);
                auto swapRow = [&](int i) { return i == a ? b : i == b ? a : i; };
                std::set<std::pair<int, int>> c;
                for (auto [i, j] : plainCells)
                    c.insert({swapRow(i), j});
                plainCells = c;
                std::set<int> r;
                for (int i : plainRows)
                    r.insert(swapRow(i));
                plainRows = r;
            } else {
                const int first = next(rowCount);
                const int count = 1 + next(rowCount - first);
                std::vector<int> newRowOf(static_cast<std::size_t>(count));
                for (int k = 0; k < count; ++k)
                    newRowOf[std::size_t(k)] = first + k;
                for (int k = count - 1; k > 0; --k)
                    std::swap(newRowOf[std::size_t(k)], newRowOf[std::size_t(next(k + 1))]);
                cells.permuteRows(first, newRowOf);
                rows.permuteRows(first, newRowOf);
                auto move = [&](int i) { return i >= first && i < first + count ? newRowOf[std::size_t(i - first)] : i; };
                std::set<std::pair<int, int>> c;
                for (auto [i, j] : plainCells)
                    c.insert({move(i), j});
                plainCells = c;
                std::set<int> r;
                for (int i : plainRows)
                    r.insert(move(i));
                plainRows = r;
            }
            ASSERT_EQ(cells.cellCount(), std::int64_t(plainCells.size())) << round << ":" << step;
            for (int i = 0; i < rowCount + 2; ++i) {
                for (int j = 0; j < 5; ++j)
                    ASSERT_EQ(cells.contains(i, j), plainCells.count({i, j}) == 1) << round << ":" << step;
                ASSERT_EQ(rows.contains(i), plainRows.count(i) == 1) << round << ":" << step;
            }
            std::vector<int> walked;
            for (int r = rows.nextAfter(-1); r != -1; r = rows.nextAfter(r))
                walked.push_back(r);
            ASSERT_EQ(walked, std::vector<int>(plainRows.begin(), plainRows.end())) << round << ":" << step;
        }
    }
}

} // namespace
