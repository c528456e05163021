// The grid's clipboard and drops without a widget: copies byte for byte, a paste table over text,
// read-only and pick-list targets, a grid-to-grid round trip through our MIME type, and the drag
// rules of a drop target driven with QMimeData.
#include "controls/grid/GridClipboard.h"

#include "controls/LocaleText.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its interface header is not installed everywhere).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

// A grid of 8 rows and 5 columns, one fixed row and column; cell (r, c) holds "rc".
std::unique_ptr<GridModel> makeClipboardGrid()
{
    // The tests rely on these sizes. Eight rows and five columns keep both indexes to one digit,
    // so the 40 texts all differ: cell (3, 2) reads "32" and no other cell does. A value that
    // lands one cell off therefore shows up as a wrong text. With one fixed row and one fixed
    // column, (1, 1) is the first ordinary cell, which is why most pastes start there.
    auto model = std::make_unique<GridModel>();
    model->SetRowCount(8);
    model->SetColumnCount(5);
    model->SetFixedRowCount(1);
    model->SetFixedColumnCount(1);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 5; ++c)
            model->SetItemText(r, c, QStringLiteral("%1%2").arg(r).arg(c));
    return model;
}

// Two entries whose values differ from their texts, so a test can tell whether a list cell took
// the entry or just its words: pasting "Matt" must leave the value 20, and "Gloss" the value 10.
GridPickList clipboardFinishes()
{
    GridPickList list;
    list.push_back({com::Variant::fromI4(10), QStringLiteral("Gloss")});
    list.push_back({com::Variant::fromI4(20), QStringLiteral("Matt")});
    return list;
}

// The result carries text and no cells in our MIME type, so a paste from it has to go by the text.
// That makes this helper the way to test the text path apart from the grid-to-grid path. The input
// is read as UTF-8 up to its first null byte.
std::unique_ptr<QMimeData> clipboardText(const char* utf8)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(QString::fromUtf8(utf8));
    return data;
}

// Pastes at row 1, column 1 of an 11 x 4 block of cells named by their place ("3-2"), and expects
// `cells` where the paste reaches and every other cell as it was.
void expectPastedBlock(const QMimeData& data, const std::vector<std::vector<const char*>>& cells)
{
    // The model has 11 ordinary rows and 4 ordinary columns, and a block passed in has to fit
    // them. A field beyond the edge would be skipped by the paste and the count below would no
    // longer match. A case with more rows or columns needs a larger grid here.
    GridModel model;
    model.SetRowCount(12);
    model.SetColumnCount(5);
    model.SetFixedRowCount(1);
    model.SetFixedColumnCount(1);
    for (int r = 0; r < 12; ++r)
        for (int col = 0; col < 5; ++col)
            model.SetItemText(r, col, QStringLiteral("%1-%2").arg(r).arg(col));
    const GridPasteResult result = GridPaste(model, 1, 1, data);
    // The count is checked apart from the texts because it catches what the cell comparison
    // cannot: a field pushed off the grid, or an unexpected write that happened to leave the same
    // text. Lines may differ in length, so the fields are summed line by line.
    std::size_t fields = 0;
    for (const auto& line : cells)
        fields += line.size();
    EXPECT_EQ(result.cells.size(), fields);
    for (int r = 1; r < 12; ++r)
        for (int col = 1; col < 5; ++col) {
            const std::size_t line = std::size_t(r - 1), field = std::size_t(col - 1);
            const QString expected = line < cells.size() && field < cells[line].size()
                                         ? QString::fromUtf8(cells[line][field])
                                         : QStringLiteral("%1-%2").arg(r).arg(col);
            EXPECT_EQ(model.GetItemText(r, col), expected) << r << "," << col;
        }
}

class GridClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pasted amounts such as "$1,234.50" and box words such as "TRUE" are judged by these
        // patterns, so they are pinned to US English and the results do not depend on the
        // machine's own locale. The setting outlives a single call, which is why a test that
        // changes it has to put it back before going on.
        SetLocaleTextPatterns({QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("dd/MM/yyyy"),
                               QStringLiteral("HH:mm:ss")});
    }
    // Runs after a failed assertion in the test body too, so the pinned locale does not leak into
    // whichever test comes next.
    void TearDown() override { ResetLocaleTextPatterns(); }
};

TEST_F(GridClipboardTest, CopyGivesTabsLineFeedsAndStoredPilcrows)
{
    struct Cell {
        int row, col;
    };
    // In the pilcrow case the literal is split before "b" on purpose. A hex escape takes in every
    // hex digit that follows it, so "\xb6b" would be read as one oversized escape. Where the next
    // letter is no hex digit, as in "\xc2\xb6leading", no split is needed.
    struct {
        const char* name;
        // The copy covers the rectangle around the selected cells. Selecting (1, 1), (1, 4) and
        // (3, 2) spans rows 1 to 3 and columns 1 to 4, so three lines of three tabs come out, with
        // "11" and "14" on the first, nothing on the second and "32" in the second field of the
        // third. No line feed follows the last line.
        std::vector<Cell> selected;
        std::vector<std::pair<Cell, const char*>> texts;
        const char* bytes; // nullptr: nothing to copy
    } const cases[] = {
        {"an empty selected cell copies as a space", {{1, 1}, {1, 2}, {2, 1}, {2, 2}},
         {{{1, 1}, "a"}, {{1, 2}, ""}, {{2, 1}, "c"}, {{2, 2}, "d"}}, "a\t \nc\td"},
        {"unselected cells leave empty fields between the tabs", {{1, 1}, {1, 4}, {3, 2}}, {},
         "11\t\t\t14\n\t\t\t\n\t32\t\t"},
        {"a line break travels as the stored pilcrow", {{1, 1}}, {{{1, 1}, "a\rb"}}, "a\xc2\xb6" "b"},
        {"a fixed cell copies too", {{0, 0}, {0, 1}}, {}, "00\t01"},
        {"a name whose quote closes inside goes as it is", {{1, 1}}, {{{1, 1}, "\"Bud\" Smith"}}, "\"Bud\" Smith"},
        {"lone quotes go as they are", {{1, 1}, {2, 1}}, {{{1, 1}, "\""}, {{2, 1}, "\" + retouch"}},
         "\"\n\" + retouch"},
        {"a text the paste would read as quoted goes in quotes", {{1, 1}, {1, 2}}, {{{1, 1}, "\"a\""}, {{1, 2}, "\"Bud Smith"}},
         "\"\"\"a\"\"\"\t\"\"\"Bud Smith\""},
        {"a tab goes in quotes, trimmed of blanks; a line feed as a pilcrow", {{1, 1}, {1, 2}, {1, 3}},
         {{{1, 1}, " a\tb\n"}, {{1, 2}, "\nleading"}, {{1, 3}, "crlf\r\n"}},
         "\"a\tb\xc2\xb6\"\t\xc2\xb6leading\tcrlf\xc2\xb6"},
        {"nothing selected gives nothing", {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new grid per case, because texts and selection flags set for one case would otherwise
        // be copied along in the next.
        auto model = makeClipboardGrid();
        for (const auto& [cell, text] : c.texts)
            model->SetItemText(cell.row, cell.col, QString::fromUtf8(text));
        // Setting the state flag cell by cell allows selections that no single range could
        // describe, such as scattered cells, and also reaches the fixed cells (0, 0) and (0, 1).
        for (const Cell& cell : c.selected)
            model->SetItemState(cell.row, cell.col, GVIS_SELECTED);
        const std::unique_ptr<QMimeData> data = GridCopySelection(*model);
        // An empty selection has to give a null pointer, not an object with empty text. The loop
        // moves on here because the assertion that follows would otherwise end the whole test, and
        // the checks after it read through the pointer.
        if (!c.bytes) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_NE(data, nullptr);
        // The raw bytes and the decoded text are both compared. A pilcrow is the two bytes C2 B6
        // in UTF-8 but one character in the string, so a copy in another encoding would fail one
        // of the two checks.
        EXPECT_EQ(data->data(QStringLiteral("text/plain")), QByteArray(c.bytes));
        EXPECT_EQ(data->text(), QString::fromUtf8(c.bytes));
        // The cells in our own type must travel beside the text. Without them a grid-to-grid paste
        // would fall back on the text and lose values, gaps and exact amounts.
        EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kGridCellsMimeType)));
    }
}

TEST_F(GridClipboardTest, PasteSplitsTextIntoCells)
{
    struct Expect {
        int row, col;
        const char* text;
    };
    // Each case gives the clipboard's text, the cell it lands on, an optional change to the grid
    // beforehand, and the outcome. For "1\t2\t9\n3" at (5, 3), 1 and 2 go to columns 3 and 4, the
    // 9 would need column 5 and is dropped without being reported as refused, and 3 starts again
    // at column 3 of row 6.
    struct {
        const char* name;
        const char* text;
        int row, col;
        std::function<void(GridModel&)> prepare;
        // False means the paste was turned down as a whole, as with a read-only target cell or a
        // grid that is not editable. A paste that loses some of its values on the way still counts
        // as pasted.
        bool pasted;
        std::vector<Expect> written; // in order
        // Cells that were offered a value and did not take it. With (1, 2) read-only, "a\tb\tc"
        // lists that cell here while a and c are still written around it. "a\t\tc" offers it
        // nothing, so the cell appears neither here nor among the written ones.
        std::vector<GridCellId> refused;
    } const cases[] = {
        {"tabs and line feeds; a cell beyond the table is skipped", "1\t2\t9\n3", 5, 3, {}, true,
         {{5, 3, "1"}, {5, 4, "2"}, {6, 3, "3"}}, {}},
        {"commas belong to the values", "Meyer, Anna\t$1,234.50", 1, 1, {}, true,
         {{1, 1, "Meyer, Anna"}, {1, 2, "$1,234.50"}}, {}},
        {"an empty field empties its cell and keeps later values in their columns", "a\t\tb", 2, 1, {}, true,
         {{2, 1, "a"}, {2, 2, ""}, {2, 3, "b"}}, {}},
        {"a row of a spreadsheet: empty cells, an amount with a group separator", "Meyer, Anna\t\t$1,234.50\r\n", 1, 1,
         [](GridModel& m) { m.SetItemType(1, 3, GCT_CURRENCY); }, true,
         {{1, 1, "Meyer, Anna"}, {1, 2, ""}, {1, 3, "$1,234.50"}}, {}},
        {"fields are trimmed, a trailing line feed adds nothing", "  x \t y \n", 1, 1, {}, true,
         {{1, 1, "x"}, {1, 2, "y"}}, {}},
        {"an empty line stands for one empty cell", "p\n\nq", 1, 1, {}, true,
         {{1, 1, "p"}, {2, 1, ""}, {3, 1, "q"}}, {}},
        {"Windows and old Mac line ends", "u\r\nv\rw\r\n", 1, 1, {}, true, {{1, 1, "u"}, {2, 1, "v"}, {3, 1, "w"}}, {}},
        {"one empty line at the very end empties nothing", "p\n\n", 1, 1, {}, true, {{1, 1, "p"}}, {}},
        {"one empty line at the very end, Windows line ends", "p\tq\r\n\r\n", 1, 1, {}, true,
         {{1, 1, "p"}, {1, 2, "q"}}, {}},
        {"a quoted cell keeps its line break and the rows after it stay in place",
         "\"first line\nsecond line\"\tx\r\ny\tz\r\n", 1, 1, {}, true,
         {{1, 1, "first line\rsecond line"}, {1, 2, "x"}, {2, 1, "y"}, {2, 2, "z"}}, {}},
        {"a doubled quote inside a quoted cell is one", "\"say \"\"hi\"\"\"\tc", 1, 1, {}, true,
         {{1, 1, "say \"hi\""}, {1, 2, "c"}}, {}},
        {"an empty quoted cell", "\"\"\tc", 1, 1, {}, true, {{1, 1, ""}, {1, 2, "c"}}, {}},
        {"unquoted fields keep their quotes", "12\" frame\tsays \"hi\"", 1, 1, {}, true,
         {{1, 1, "12\" frame"}, {1, 2, "says \"hi\""}}, {}},
        {"an opening quote never closed stays as it is", "\"5 inch\tx\ny", 1, 1, {}, true,
         {{1, 1, "\"5 inch"}, {1, 2, "x"}, {2, 1, "y"}}, {}},
        {"a lone quote inside shows the field was never quoted", "\"a\"b c\"\td", 1, 1, {}, true,
         {{1, 1, "\"a\"b c\""}, {1, 2, "d"}}, {}},
        {"rows from a spreadsheet, quotes unquoted, stay in their cells and rows",
         "\"Bud\" Smith\t1\nAnn\t2\nTom\t3\nEve\twants 5x7\"\n", 1, 1, {}, true,
         {{1, 1, "\"Bud\" Smith"}, {1, 2, "1"}, {2, 1, "Ann"}, {2, 2, "2"}, {3, 1, "Tom"}, {3, 2, "3"}, {4, 1, "Eve"},
          {4, 2, "wants 5x7\""}}, {}},
        {"a read-only target takes nothing", "z", 2, 2, [](GridModel& m) { m.SetItemReadOnly(2, 2, true); }, false, {}, {}},
        {"nothing while editing is disabled", "z", 2, 2, [](GridModel& m) { m.SetEditable(false); }, false, {}, {}},
        {"a read-only cell inside the block refuses its value", "a\tb\tc", 1, 1,
         [](GridModel& m) { m.SetItemReadOnly(1, 2, true); }, true, {{1, 1, "a"}, {1, 3, "c"}}, {{1, 2}}},
        {"a read-only cell offered nothing refuses nothing", "a\t\tc", 1, 1,
         [](GridModel& m) { m.SetItemReadOnly(1, 2, true); }, true, {{1, 1, "a"}, {1, 3, "c"}}, {}},
        {"a pick-list cell takes one of its texts, with its value", "Matt\nmatte", 1, 1,
         [](GridModel& m) {
             // The pick list belongs to the column, but the cells must also be of the list type to
             // be held to it. "Matt" is an entry. "matte" merely starts like one and must be
             // refused, so a paste may not settle for the nearest match.
             m.SetColumnPickList(1, clipboardFinishes());
             m.SetItemType(1, 1, GCT_LIST);
             m.SetItemType(2, 1, GCT_LIST);
         },
         true, {{1, 1, "Matt"}}, {{2, 1}}},
        {"an integer cell takes only an integer", "42\n5-3", 1, 2,
         [](GridModel& m) {
             // The second cell starts with the value 7 so that the comparison with the earlier
             // state can show a refusal left it alone. "5-3" begins with a valid number, and the
             // paste must neither take the 5 nor work out the difference.
             m.SetItemType(1, 2, GCT_INTEGER);
             m.SetItemType(2, 2, GCT_INTEGER);
             m.SetItemValue(2, 2, com::Variant::fromI4(7));
         },
         true, {{1, 2, "42"}}, {{2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeClipboardGrid();
        // Most cases leave this function empty, and calling an empty std::function throws.
        if (c.prepare)
            c.prepare(*model);
        // The snapshot is taken after the case has prepared its grid and before the paste, so the
        // cell types and values set up by the case count as the state to be kept. Both text and
        // value are stored, since a paste could change one without the other.
        std::vector<GridItem> before;
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 5; ++col) {
                GridItem cell;
                cell.row = r, cell.col = col;
                cell.text = model->GetItemText(r, col);
                cell.value = model->GetItemValue(r, col);
                before.push_back(cell);
            }
        // Four cells starting at the target are selected first. Without that, the later check that
        // a pasted cell is no longer selected would hold even if the paste never touched the
        // selection.
        model->SetSelectedRange(c.row, c.col, c.row + 1, c.col + 1);
        // The callback records code, row and column in the order they arrive. Two written cells
        // must give exactly four notes: begin and end for the first, then begin and end for the
        // second. A refused or skipped cell adds none, so a listener never sees an edit that did
        // not happen.
        std::vector<std::tuple<int, int, int>> notes;
        const GridPasteResult result = GridPaste(*model, c.row, c.col, *clipboardText(c.text),
                                                 [&](int code, int r, int col) { notes.emplace_back(code, r, col); });
        EXPECT_EQ(result.pasted, c.pasted);
        EXPECT_EQ(result.refused, c.refused);
        // The message is empty in one situation only: the paste went ahead and nothing was
        // refused. A paste turned down as a whole has an empty refused list too, yet it must still
        // explain itself, so both conditions are needed.
        EXPECT_EQ(GridPasteMessage(result).isEmpty(), c.refused.empty() && c.pasted);
        // This check is fatal because the loop below indexes the result by the expected list. With
        // fewer cells than expected it would read past the end.
        ASSERT_EQ(result.cells.size(), c.written.size());
        std::vector<std::tuple<int, int, int>> expectedNotes;
        for (size_t i = 0; i < c.written.size(); ++i) {
            const Expect& e = c.written[i];
            EXPECT_EQ(result.cells[i], (GridCellId{e.row, e.col}));
            EXPECT_EQ(model->GetItemText(e.row, e.col), QString::fromUtf8(e.text)) << e.row << "," << e.col;
            // Besides its text, a written cell has to carry its mark, so code that asks for the
            // mark can find what the paste touched.
            EXPECT_TRUE(model->GetItemMark(e.row, e.col));
            EXPECT_FALSE(model->IsCellSelected(e.row, e.col)) << "a pasted cell loses its selection";
            expectedNotes.emplace_back(GVN_BEGINLABELEDIT, e.row, e.col);
            expectedNotes.emplace_back(GVN_ENDLABELEDIT, e.row, e.col);
        }
        EXPECT_EQ(notes, expectedNotes) << "-105 and -106 around each write, and only around writes";
        // Every cell not written is as it was.
        for (const GridItem& cell : before) {
            // Looks the cell up among the expected writes. What remains is the whole rest of the
            // grid, fixed row and column included, so a stray write anywhere fails the case.
            const bool written = std::any_of(c.written.begin(), c.written.end(),
                                             [&](const Expect& e) { return e.row == cell.row && e.col == cell.col; });
            if (written)
                continue;
            EXPECT_EQ(model->GetItemText(cell.row, cell.col), cell.text) << cell.row << "," << cell.col;
            EXPECT_TRUE(model->GetItemValue(cell.row, cell.col) == cell.value) << cell.row << "," << cell.col;
        }
    }
    // A box takes the state a spreadsheet's boolean names, its own text staying beside it; the
    // words of the user's language too.
    for (const auto& [locale, yes, no] : {std::tuple{QLocale(QLocale::English, QLocale::UnitedStates), "TRUE", "false"},
                                          std::tuple{QLocale(QLocale::German, QLocale::Germany), "WAHR", "FALSCH"},
                                          std::tuple{QLocale(QLocale::French, QLocale::France), "vrai", "FAUX"}}) {
        SCOPED_TRACE(yes);
        // Replaces the fixture's locale for this round. The words are matched in the language set
        // here and without regard to case: "WAHR" and "FALSCH" for German, "vrai" and "FAUX" for
        // French.
        SetLocaleTextPatterns({locale, QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH:mm:ss")});
        auto boxes = makeClipboardGrid();
        for (int col = 1; col <= 2; ++col)
            boxes->SetItemType(1, col, GCT_CHECK);
        // Each box starts in the opposite of the state it is about to be given, so a paste that
        // changed nothing could not pass.
        boxes->SetItemValue(1, 1, com::Variant::fromBool(false));
        boxes->SetItemValue(1, 2, com::Variant::fromBool(true));
        const GridPasteResult result =
            GridPaste(*boxes, 1, 1, *clipboardText((std::string(yes) + "\t" + no).c_str()));
        EXPECT_TRUE(result.refused.empty());
        EXPECT_EQ(result.cells.size(), 2u);
        EXPECT_TRUE(boxes->GetItemValue(1, 1).toBool());
        EXPECT_FALSE(boxes->GetItemValue(1, 2).toBool());
        // The pasted word sets the state and is not stored as the box's text, so the grid's own
        // "11" and "12" must still be there.
        EXPECT_EQ(boxes->GetItemText(1, 1), QStringLiteral("11"));
        EXPECT_EQ(boxes->GetItemText(1, 2), QStringLiteral("12"));
    }
    // The last round left French in force, and the fixture resets the patterns only after the
    // whole test, so the US English ones are put back before the remaining checks.
    SetLocaleTextPatterns({QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("dd/MM/yyyy"),
                           QStringLiteral("HH:mm:ss")});

    // The pick-list cell took the entry's value with its text; the integer cell its number.
    auto model = makeClipboardGrid();
    // The table above compared the texts of these cells. Here the values are checked: the list
    // cell must hold 10, the value of "Gloss", and the integer cell the number 12. A paste that
    // wrote the text and left the value alone would fail here.
    model->SetColumnPickList(1, clipboardFinishes());
    model->SetItemType(1, 1, GCT_LIST);
    model->SetItemType(1, 2, GCT_INTEGER);
    GridPaste(*model, 1, 1, *clipboardText("Gloss\t12"));
    EXPECT_TRUE(model->GetItemValue(1, 1) == com::Variant::fromI4(10));
    EXPECT_TRUE(model->GetItemValue(1, 2) == com::Variant::fromI4(12));
}

// A spreadsheet quotes a whole field, tabs and line breaks and all; every other quote is the
// cell's own text (a ditto mark, an inch mark, a name left open) and takes in nothing after it.
// Each case lands from (1, 1), every cell around the block keeping its own text.
TEST_F(GridClipboardTest, AQuoteTakesInNoTabAndNoRowBeyondItsField)
{
    // A field is unquoted only if it starts with a quote and a closing quote stands right before a
    // tab, a line end or the end of the text. `"Bud" Smith` closes before a blank, so its quotes
    // stay. Meeting that is not always enough: in `Ann`, tab, `"`, line feed, `"`, tab, `Lee` the
    // two quotes could enclose the line feed, yet they must land as two ditto marks in two rows.
    const struct {
        const char* name;
        const char* text;
        // The texts are what the grid gives back, not the clipboard's characters. A line break
        // inside a quoted cell, LF or CR LF alike, comes out as a single "\r", and a doubled quote
        // inside one comes out as one quote.
        std::vector<std::vector<const char*>> cells; // line by line, field by field
    } cases[] = {
        {"ditto marks between fields", "Ann\t\"\t9\nBob\t\"\t9\nCid\tSmith\t10\n",
         {{"Ann", "\"", "9"}, {"Bob", "\"", "9"}, {"Cid", "Smith", "10"}}},
        {"ditto marks in the first column", "\"\tLee\n\"\tKim\nAnn\tRoe\n", {{"\"", "Lee"}, {"\"", "Kim"}, {"Ann", "Roe"}}},
        {"ditto marks in the last column", "Ann\t9\t\"\nBob\t9\t\"\nCid\t10\t\"\n",
         {{"Ann", "9", "\""}, {"Bob", "9", "\""}, {"Cid", "10", "\""}}},
        {"a ditto mark alone at the end", "Ann\t\"", {{"Ann", "\""}}},
        {"a ditto mark ending one line and another starting the next", "Ann\t\"\n\"\tLee\n", {{"Ann", "\""}, {"\"", "Lee"}}},
        {"a column of ditto marks alone", "9\n\"\n\"\r\n10\n\"\n", {{"9"}, {"\""}, {"\""}, {"10"}, {"\""}}},
        {"a column with a name left open", "\"Bud Smith\nAnn\n\"\nEve", {{"\"Bud Smith"}, {"Ann"}, {"\""}, {"Eve"}}},
        {"a quote opened and never closed, before a tab", "\"Bud Smith\t9\nAnn\t\"\nEve\t11",
         {{"\"Bud Smith", "9"}, {"Ann", "\""}, {"Eve", "11"}}},
        {"a roster of five rows lands as five",
         "Ann Lee\t9\tRoom 4\n\"\t\"\tRoom 5\n\"Bud Smith\t\"\t\"\n\"Bud\" Lee\t10\t\"\nEve\t\"\tRoom 6\n",
         {{"Ann Lee", "9", "Room 4"},
          {"\"", "\"", "Room 5"},
          {"\"Bud Smith", "\"", "\""},
          {"\"Bud\" Lee", "10", "\""},
          {"Eve", "\"", "Room 6"}}},
        {"a quoted cell holding a tab", "\"a\tb\"\tc", {{"a\tb", "c"}}},
        {"a quoted cell holding a line break and a tab", "\"a\nb\tc\"\nd", {{"a\rb\tc"}, {"d"}}},
        {"a quote lone inside, at the start", "Ann\t\" x\t9\nBob\ty\"\t9\n", {{"Ann", "\" x", "9"}, {"Bob", "y\"", "9"}}},
        {"a quoted cell keeps its line break", "\"first line\nsecond line\"\tx\ny\tz",
         {{"first line\rsecond line", "x"}, {"y", "z"}}},
        {"a quoted cell keeps a Windows line break", "\"a\r\nb\"\tc\r\nd\te\r\n", {{"a\rb", "c"}, {"d", "e"}}},
        {"a quoted cell at the very end, with no line end", "x\t\"a\nb\"", {{"x", "a\rb"}}},
        {"doubled quotes inside a quoted cell; a quoted ditto mark", "\"say \"\"hi\"\"\"\t\"\"\"\"\tc",
         {{"say \"hi\"", "\"", "c"}}},
        {"an empty quoted cell", "\"\"\tc", {{"", "c"}}},
        {"a quote in the middle of a field", "12\" frame\tsays \"hi\" twice\n", {{"12\" frame", "says \"hi\" twice"}}},
        {"a trailing quote", "wants 5x7\"\tb\nc\td\"", {{"wants 5x7\"", "b"}, {"c", "d\""}}},
        {"Windows line ends", "a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}},
        {"the last line without a line end", "a\tb\nc\td", {{"a", "b"}, {"c", "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeClipboardGrid();
        const GridPasteResult result = GridPaste(*model, 1, 1, *clipboardText(c.text));
        std::size_t fields = 0;
        for (const auto& line : c.cells)
            fields += line.size();
        EXPECT_EQ(result.cells.size(), fields);
        EXPECT_TRUE(result.refused.empty());
        // Compares the seven ordinary rows and four ordinary columns with the block, falling back
        // on the cell's original "rc" text outside it. A quote that took in the next row would
        // leave later rows shifted up and show here as several wrong cells, not one.
        for (int r = 1; r < 8; ++r)
            for (int col = 1; col < 5; ++col) {
                const std::size_t line = std::size_t(r - 1), field = std::size_t(col - 1);
                const QString expected = line < c.cells.size() && field < c.cells[line].size()
                                             ? QString::fromUtf8(c.cells[line][field])
                                             : QStringLiteral("%1%2").arg(r).arg(col);
                EXPECT_EQ(model->GetItemText(r, col), expected) << r << "," << col;
            }
    }
}

// A roster of 50,000 rows with a ditto column, ditto marks at both ends of the lines and names
// left open with a quote lands cell for cell.
TEST_F(GridClipboardTest, AFiftyThousandRowRosterWithDittoMarksLandsCellForCell)
{
    constexpr int kRows = 50000, kCols = 9;
    // One function supplies both the clipboard's text and the expected cells, so the two cannot
    // drift apart. The differing periods make awkward neighbours: row 9 ends with a ditto mark (9
    // is a multiple of 3) and row 10 starts with one (a multiple of 5), which puts a quote on each
    // side of a line feed.
    const auto field = [](int r, int c) {
        switch (c) {
        case 0: return r % 5 == 0 ? QStringLiteral("\"") : QStringLiteral("Room %1").arg(r % 40);
        case 3: return r % 2 == 0 ? QStringLiteral("\"") : QStringLiteral("Grade %1").arg(r % 12);
        // A quote that is opened and never closed, in every seventh row. Read as the start of a
        // quoted cell, it would run on to some later ditto mark and swallow the fields in between.
        case 5: return r % 7 == 0 ? QStringLiteral("\"Bud Smith") : QStringLiteral("Name %1").arg(r);
        case 8: return r % 3 == 0 ? QStringLiteral("\"") : QString::number(r);
        default: return QStringLiteral("%1-%2").arg(r).arg(c);
        }
    };
    QString text;
    // Columns 0 to 7 are followed by a tab and column 8 by a line feed, the last row included.
    // That trailing line feed must not add a row.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            text += field(r, c) + QChar(c + 1 < kCols ? u'\t' : u'\n');
    GridModel model;
    // The ordinary area is exactly as large as the pasted block. A field split in two pushes
    // others off the edge, so the count of written cells falls short of 450,000.
    model.SetRowCount(kRows + 1);
    model.SetColumnCount(kCols + 1);
    model.SetFixedRowCount(1);
    model.SetFixedColumnCount(1);
    QMimeData data;
    data.setText(text);
    const GridPasteResult result = GridPaste(model, 1, 1, data);
    EXPECT_EQ(result.cells.size(), std::size_t(kRows) * kCols);
    EXPECT_TRUE(GridPasteMessage(result).isEmpty());
    // One slip early in the text could make hundreds of thousands of cells wrong. The counter goes
    // up only when a text differs, because the second half of the condition is not evaluated
    // otherwise, and just the first five differences are printed. The total is reported once at
    // the end.
    int wrong = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            if (model.GetItemText(r + 1, c + 1) != field(r, c) && ++wrong <= 5)
                ADD_FAILURE() << "row " << r + 1 << ", column " << c + 1 << ": "
                              << model.GetItemText(r + 1, c + 1).left(60).toStdString();
    EXPECT_EQ(wrong, 0) << "of " << kRows * kCols << " cells";
}

// A check box takes a word for its state, as lists and spreadsheets mark one, and refuses any
// other text with a message: put beside the box, it would leave the box as it was without a word.
TEST_F(GridClipboardTest, ACheckBoxTakesAWordForItsStateOrRefusesIt)
{
    // The expected outcome of a field. Empty and Ticked are both writes, while Refused means the
    // box keeps whatever state it had.
    enum { Refused = -1, Empty = 0, Ticked = 1 };
    // The whole field, trimmed, has to be a known word: "  x " ticks the box, while "xx" and "yes
    // please" are refused. Numbers are not taken by being zero or not, since "2" and "-1" are
    // refused although "1" and "0" work. An empty field is a valid answer and clears the box. The
    // tick and box characters are passed on as UTF-8.
    const struct {
        const char* field;
        int state;
    } cases[] = {
        {"1", Ticked},           {"0", Empty},       {"yes", Ticked},    {"No", Empty},   {"Y", Ticked},
        {"n", Empty},            {"TRUE", Ticked},   {"false", Empty},   {"x", Ticked},   {"X", Ticked},
        {"", Empty},             {"  x ", Ticked},   {"\u2713", Ticked}, {"\u2714", Ticked}, {"\u2611", Ticked},
        {"\u2610", Empty},       {"Paid", Refused},  {"2", Refused},     {"-1", Refused}, {"xx", Refused},
        {"yes please", Refused},
    };
    // Both starting states are needed. A refused value must leave a ticked box ticked and an empty
    // one empty, and with a single starting state a refusal that reset the box could go unnoticed.
    for (const auto& c : cases)
        for (const bool before : {false, true}) {
            SCOPED_TRACE(testing::Message() << "\"" << c.field << "\" onto " << (before ? "a ticked box" : "an empty box"));
            auto model = makeClipboardGrid();
            model->SetItemType(1, 1, GCT_CHECK);
            model->SetItemText(1, 1, QStringLiteral("Paid"));
            model->SetItemValue(1, 1, com::Variant::fromBool(before));
            // The added line feed matters for the empty field: the clipboard then holds one line
            // with one empty cell and not an empty text, so there is something to paste.
            const GridPasteResult result =
                GridPaste(*model, 1, 1, *clipboardText((std::string(c.field) + "\n").c_str()));
            // For "Paid" onto a ticked box the expectation is the old state, ticked, with no
            // written cell, one refused cell and a message. For "No" onto the same box it is
            // unticked, with one written cell and no message.
            EXPECT_EQ(model->GetItemValue(1, 1).toBool(), c.state == Refused ? before : c.state == Ticked);
            EXPECT_EQ(result.cells.size(), c.state == Refused ? 0u : 1u);
            EXPECT_EQ(result.refused.size(), c.state == Refused ? 1u : 0u);
            EXPECT_EQ(GridPasteMessage(result).isEmpty(), c.state != Refused);
            EXPECT_EQ(model->GetItemText(1, 1), QStringLiteral("Paid")) << "the box's own text stays beside it";
        }
}

// Boxes copied onto boxes keep their ticks, through our cells and through the copy's text alone;
// onto a text cell a box gives its state's word.
TEST_F(GridClipboardTest, CheckBoxesKeepTheirTicksFromGridToGrid)
{
    // Both states occur with and without a text of the box's own. Column n of the grid uses entry
    // n - 1.
    const struct {
        bool ticked;
        const char* text;
    } boxes[] = {{true, ""}, {false, ""}, {true, "Paid"}, {false, "Paid"}};
    auto source = makeClipboardGrid();
    for (int col = 1; col <= 4; ++col) {
        source->SetItemType(1, col, GCT_CHECK);
        source->SetItemText(1, col, QString::fromUtf8(boxes[col - 1].text));
        source->SetItemValue(1, col, com::Variant::fromBool(boxes[col - 1].ticked));
    }
    source->SetSelectedRange(1, 1, 1, 4);
    const std::unique_ptr<QMimeData> data = GridCopySelection(*source);
    ASSERT_NE(data, nullptr);
    // As text a box gives the word for its state. Its own text, "Paid", is left out, because a box
    // that received it could not tell whether to be ticked.
    EXPECT_EQ(data->text(), QStringLiteral("TRUE\tFALSE\tTRUE\tFALSE"));
    for (const bool textOnly : {false, true}) {
        SCOPED_TRACE(textOnly ? "the text alone" : "our cells");
        auto target = makeClipboardGrid();
        for (int col = 1; col <= 4; ++col) {
            target->SetItemType(3, col, GCT_CHECK);
            target->SetItemText(3, col, QStringLiteral("Own"));
            // Target boxes start in the opposite state and with a text of their own, so the checks
            // can tell a state that arrived from one that was already there.
            target->SetItemValue(3, col, com::Variant::fromBool(!boxes[col - 1].ticked));
        }
        // Both branches give a reference to an existing object, so no QMimeData is copied. The
        // temporary made for the text lives until the end of the full statement, which covers the
        // whole call.
        const GridPasteResult result = GridPaste(*target, 3, 1, textOnly ? *clipboardText("TRUE\tFALSE\tTRUE\tFALSE") : *data);
        EXPECT_EQ(result.cells.size(), 4u);
        EXPECT_TRUE(result.refused.empty());
        for (int col = 1; col <= 4; ++col) {
            EXPECT_EQ(target->GetItemValue(3, col).toBool(), boxes[col - 1].ticked) << "column " << col;
            // This is where the two ways differ. Our cells bring the source's text with them, so
            // "Own" is replaced, even by an empty text. The plain text brings a state and nothing
            // else, so "Own" stays.
            EXPECT_EQ(target->GetItemText(3, col), textOnly ? QStringLiteral("Own") : QString::fromUtf8(boxes[col - 1].text))
                << "column " << col;
        }
    }
    // The target cells are ordinary text cells and the data includes our own type, so the box has
    // to be turned into its word on the way in. The first source box has an empty text, and "TRUE"
    // must arrive all the same.
    auto plain = makeClipboardGrid();
    GridPaste(*plain, 2, 1, *data);
    EXPECT_EQ(plain->GetItemText(2, 1), QStringLiteral("TRUE"));
    EXPECT_EQ(plain->GetItemText(2, 2), QStringLiteral("FALSE"));
}

// Whatever text a cell holds comes back the same from our copy, stacked in one column; from the
// copy's text alone too, but for a line feed of the cell's own, which comes back the grid's line
// break.
TEST_F(GridClipboardTest, CopiedTextsPasteBackAsTheyWere)
{
    enum Travel { Exact, AsLineBreak, OursOnly };
    const struct {
        const char* text;
        Travel asText;
    } cells[] = {
        {"\"", Exact},           {"\"", Exact},         {"\"\"", Exact},          {"\"a\"", Exact},
        {"\"Bud Smith", Exact},  {"Ann", Exact},        {"x\"", Exact},           {"\"Bud\" Smith", Exact},
        {"12\" frame", Exact},   {"say \"hi\"", Exact}, {"first\rsecond", Exact}, {"\"first\rsecond\"", Exact},
        {"Meyer, Anna", Exact},  {"a\nb", AsLineBreak}, {"\"a\nb", AsLineBreak},  {"a\tb", Exact},
        {"\"a\tb\"", Exact},     {"\"", Exact},
    };
    const int count = int(std::size(cells));
    // Builds the grid for source and target alike. Column 1 takes the texts under test, and column
    // 2 holds "row 1", "row 2" and so on, so a row taken in or added beside the pasted column can
    // be noticed.
    const auto grid = [&] {
        auto model = std::make_unique<GridModel>();
        model->SetRowCount(count + 1);
        model->SetColumnCount(3);
        model->SetFixedRowCount(1);
        for (int r = 1; r <= count; ++r)
            model->SetItemText(r, 2, QStringLiteral("row %1").arg(r));
        return model;
    };
    auto source = grid();
    for (int r = 1; r <= count; ++r)
        source->SetItemText(r, 1, QString::fromUtf8(cells[r - 1].text));
    source->SetSelectedRange(1, 1, count, 1);
    const std::unique_ptr<QMimeData> data = GridCopySelection(*source);
    ASSERT_NE(data, nullptr);

    // The data holds both our cells and the text here. A cell "a\nb" must come back with its line
    // feed, which the text alone would return as "\r", so this part passes only if our cells are
    // preferred.
    auto ours = grid();
    GridPaste(*ours, 1, 1, *data);
    for (int r = 1; r <= count; ++r)
        EXPECT_EQ(ours->GetItemText(r, 1), QString::fromUtf8(cells[r - 1].text)) << "row " << r;

    // The text alone.
    auto textSource = grid();
    int kept = 0;
    std::vector<int> sourceRow;
    for (int r = 1; r <= count; ++r)
        if (cells[r - 1].asText != OursOnly) {
            textSource->SetItemText(++kept, 1, QString::fromUtf8(cells[r - 1].text));
            sourceRow.push_back(r - 1);
        }
    textSource->SetSelectedRange(1, 1, kept, 1);
    const std::unique_ptr<QMimeData> copied = GridCopySelection(*textSource);
    ASSERT_NE(copied, nullptr);
    auto text = grid();
    // The copy's text is put into a new object without our type. Pasting the copied object itself
    // would use our cells and leave the text untested.
    const GridPasteResult result = GridPaste(*text, 1, 1, *clipboardText(copied->text().toUtf8().constData()));
    EXPECT_EQ(result.cells.size(), std::size_t(kept));
    for (int r = 1; r <= kept; ++r) {
        QString expected = QString::fromUtf8(cells[sourceRow[std::size_t(r - 1)]].text);
        if (cells[sourceRow[std::size_t(r - 1)]].asText == AsLineBreak)
            expected.replace(u'\n', u'\r');
        EXPECT_EQ(text->GetItemText(r, 1), expected) << "row " << r;
        EXPECT_EQ(text->GetItemText(r, 2), QStringLiteral("row %1").arg(r)) << "no row taken in or added";
    }
}

// Text as spreadsheets write it (a sheet's clipboard, a tab-separated file a sheet saved with
// its text cells quoted) lands cell for cell: quoted cells whole with their line breaks and tabs,
// ditto quotes and inch marks as the cells' own text. Each case lands from (1, 1), every cell
// around the block keeping its own text.
TEST_F(GridClipboardTest, PayloadsAsSpreadsheetsWriteThemLandCellForCell)
{
    // A worked case: `"8x10"""` opens with a quote, has a doubled quote that stands for one, then
    // closes, so the cell is `8x10"`. Fields are trimmed after unquoting, so a quoted cell that
    // begins with a line break lands as "leading" alone. An unquoted `5x7"` in the same payload
    // keeps its single quote.
    const struct {
        const char* name;
        const char* text;
        std::vector<std::vector<const char*>> cells; // line by line, field by field, as pasted (trimmed)
    } cases[] = {
        {"text cells quoted: one begins with a line break",
         "\"Ann\"\t\"\nleading\"\t12\n\"Ben\"\t\"plain\"\t13\n\"Cid\"\t\"x\"\t14\n",
         {{"Ann", "leading", "12"}, {"Ben", "plain", "13"}, {"Cid", "x", "14"}}},
        {"text cells quoted: one ends with a line break, in the last column",
         "\"Ann\"\t12\t\"trailing\n\"\n\"Ben\"\t13\t\"plain\"\n\"Cid\"\t14\t\"x\"\n",
         {{"Ann", "12", "trailing"}, {"Ben", "13", "plain"}, {"Cid", "14", "x"}}},
        {"text cells quoted: one ends with a Windows line break, in the first column",
         "\"Ann\r\n\"\t12\r\n\"Ben\"\t13\r\n\"Cid\"\t14\r\n", {{"Ann", "12"}, {"Ben", "13"}, {"Cid", "14"}}},
        {"text cells quoted: one holds a tab", "\"Ann\"\t\"a\tb\"\t12\n\"Ben\"\t\"c\"\t13\n\"Cid\"\t\"d\"\t14\n",
         {{"Ann", "a\tb", "12"}, {"Ben", "c", "13"}, {"Cid", "d", "14"}}},
        {"text cells quoted: ditto marks and inch marks", "\"Ann\"\t\"\"\"\"\t\"8x10\"\"\"\n\"Ben\"\t\"\"\"\"\t\"5x7\"\"\"\n",
         {{"Ann", "\"", "8x10\""}, {"Ben", "\"", "5x7\""}}},
        {"rows ending CR LF, a cell's line breaks LF, quotes doubled in a quoted cell only",
         "Ann\t\"line one\nsay \"\"hi\"\"\"\t12\r\nBen\t5x7\"\t13\r\n\"\t\" + retouch\t14\r\n",
         {{"Ann", "line one\rsay \"hi\"", "12"}, {"Ben", "5x7\"", "13"}, {"\"", "\" + retouch", "14"}}},
        {"a notes column alone: ditto quotes and inch marks",
         "8x10\n\" + retouch\nok\nwants 8x10\"\n\"\n5x7\n\" + retouch\nwants 5x7\"\n",
         {{"8x10"}, {"\" + retouch"}, {"ok"}, {"wants 8x10\""}, {"\""}, {"5x7"}, {"\" + retouch"}, {"wants 5x7\""}}},
        {"a notes column alone with a cell of two lines", "ok\n\"line one\nline two\"\nwants 8x10\"\n",
         {{"ok"}, {"line one\rline two"}, {"wants 8x10\""}}},
        {"a roster: inch marks in the first column, a ditto quote in the last",
         "5'2\"\tAnn\t\" + retouch\n5'4\"\tBen\tok\n5'6\"\tCid\twants 8x10\"\n",
         {{"5'2\"", "Ann", "\" + retouch"}, {"5'4\"", "Ben", "ok"}, {"5'6\"", "Cid", "wants 8x10\""}}},
        {"a roster: a quote opened in the last column, an inch mark below",
         "5'2\"\tAnn\t\"retouch\n5'4\"\tBen\tok\n5'6\"\tCid\tfine\n5'8\"\tDee\tok\n",
         {{"5'2\"", "Ann", "\"retouch"}, {"5'4\"", "Ben", "ok"}, {"5'6\"", "Cid", "fine"}, {"5'8\"", "Dee", "ok"}}},
        {"cells of several lines in every row", "Ann\t\"a\nb\nc\"\t5\nBen\t\"d\ne\"\t6\n",
         {{"Ann", "a\rb\rc", "5"}, {"Ben", "d\re", "6"}}},
        {"ditto marks down a column and a quoted cell beginning with a line break",
         "Ann\t\"\t9\nBob\t\"\t9\nCid\t\"\nnew\"\t10\nDee\t\"\t10\nEve\tx\t11\n",
         {{"Ann", "\"", "9"}, {"Bob", "\"", "9"}, {"Cid", "new", "10"}, {"Dee", "\"", "10"}, {"Eve", "x", "11"}}},
    };
    // In the roster with `"retouch` the quote could close after `5'4` on the next line, because a
    // tab follows there. That reading would give a row of five fields among rows of three, and the
    // expected cells show that the quote must stay literal. Changes to how quotes are read should
    // be tried against this case first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectPastedBlock(*clipboardText(c.text), c.cells);
    }
}

// Every kind of cell, copied as text alone and pasted back, lands in its own row and column as it
// was, in one column and in several, next to every other kind: the paste trims each field, and
// a line break of any kind (LF, CR LF, the cell's own) comes back the grid's line break.
TEST_F(GridClipboardTest, EveryKindOfCellComesBackFromItsCopysText)
{
    const char* const kinds[] = {
        "",           " ",           "Ann",          "\"",          "\" + retouch",   "\"Bud\" Smith", "\"Bud Smith",
        "wants 8x10\"", "12\" frame", "say \"hi\"",   "\"a\"",       "\"\"",           "\"\"\"\"",      "\" \"",
        "\nleading",  "trailing\n",  "\n",           "a\nb",        "a\r\nb",         "\r\n",          "a\rb",
        "\rown",      "own\r",       "a\tb",         "\tx",         "x\t",            "\t",            "\"a\tb\"",
        "\"\tx",      "x\t\"",       "\"\n",         "\n\"",        "\"x\ny\"",       "  spaced  ",    "Meyer, Anna",
        "\"\"x",      "x\"\"",       "\"a\"\"b",     "\"\r\n\"",    "\t\"\n",
    };
    const int kindCount = int(std::size(kinds));
    // What the paste gives back for a cell's text.
    const auto pastedBack = [](QString text) {
        // CR LF is replaced first, or it would become two pilcrows and so two line breaks.
        // Trimming is done while the breaks are pilcrows, which are not blanks, so a break at the
        // edge survives: "trailing\n" is expected back as "trailing\r", whereas "\tx" loses its
        // tab and comes back as "x".
        text.replace(QStringLiteral("\r\n"), QString(kGridPilcrow)).replace(u'\n', kGridPilcrow).replace(u'\r', kGridPilcrow);
        return text.trimmed().replace(kGridPilcrow, u'\r');
    };
    // Every kind followed by every other one, then kinds at random.
    std::vector<int> sequence;
    // Pairs each kind with each kind, itself included. The 40 kinds give 1,600 pairs, or 3,200
    // entries. In one column a pair stands one above the other, in two columns side by side, and
    // in three some pairs run over the end of a row.
    for (int a = 0; a < kindCount; ++a)
        for (int b = 0; b < kindCount; ++b)
            sequence.insert(sequence.end(), {a, b});
    // The seed is fixed and the standard defines this generator's sequence exactly, so a failure
    // can be repeated on another machine. The plain remainder is used for the same effect, since
    // the standard's distributions may differ between libraries.
    std::minstd_rand random(92);
    for (int i = 0; i < 2 * kindCount * kindCount; ++i)
        sequence.push_back(int(random() % unsigned(kindCount)));
    for (const int width : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << width << " columns");
        // Integer division drops an incomplete last row. The sequence has 6,400 entries, which
        // makes 6,400 rows of one column, 3,200 of two and 2,133 of three, with one entry left
        // over in the last case.
        const int rows = int(sequence.size()) / width;
        const auto kindAt = [&](int r, int c) { return sequence[std::size_t(r * width + c)]; };
        GridModel source;
        source.SetRowCount(rows + 1);
        source.SetColumnCount(width + 1);
        source.SetFixedRowCount(1);
        source.SetFixedColumnCount(1);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < width; ++c)
                source.SetItemText(r + 1, c + 1, QString::fromUtf8(kinds[kindAt(r, c)]));
        source.SetSelectedRange(1, 1, rows, width);
        // Asks for the text of the selected range directly, without a clipboard object, so nothing
        // but the text can reach the target.
        const QByteArray text = GridCopyText(source, source.GetSelectedRange());

        GridModel target;
        // The target is one row and one column larger than the block. Those extra cells hold
        // "below" and "beside", and a field split by a stray tab or line break would spill into
        // them.
        target.SetRowCount(rows + 2);
        target.SetColumnCount(width + 2);
        target.SetFixedRowCount(1);
        target.SetFixedColumnCount(1);
        for (int r = 1; r < rows + 2; ++r)
            target.SetItemText(r, width + 1, QStringLiteral("beside"));
        target.SetItemText(rows + 1, 1, QStringLiteral("below"));
        QMimeData data;
        data.setText(QString::fromUtf8(text));
        const GridPasteResult result = GridPaste(target, 1, 1, data);
        EXPECT_EQ(result.cells.size(), std::size_t(rows) * std::size_t(width));
        int wrong = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < width; ++c) {
                const QString expected = pastedBack(QString::fromUtf8(kinds[kindAt(r, c)]));
                // Up to five differences are printed for each width, with both texts, and the rest
                // are only counted. One lost row would otherwise report thousands of cells.
                if (target.GetItemText(r + 1, c + 1) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "row " << r + 1 << ", column " << c + 1 << ": got \""
                                  << target.GetItemText(r + 1, c + 1).toStdString() << "\", not \""
                                  << expected.toStdString() << "\"";
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(target.GetItemText(rows + 1, 1), QStringLiteral("below")) << "no row added";
        for (int r = 1; r < rows + 2; ++r)
            EXPECT_EQ(target.GetItemText(r, width + 1), QStringLiteral("beside")) << "no column added, row " << r;
    }
}

// The HTML table a spreadsheet puts on the clipboard beside its text, as each program writes it:
// rows of cells, each cell's content as the program writes it (a line break as <br>). Written
// from how these programs are known to write it, not captured from them.
using ClipboardRows = std::vector<std::vector<const char*>>;

// LibreOffice Calc 7: lower case, a colgroup per column, an empty cell as <br>.
QString calcHtml(const ClipboardRows& rows)
{
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n\n<html>\n<head>\n\t\n"
        "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n\t<title></title>\n"
        "\t<meta name=\"generator\" content=\"LibreOffice 7.6.4.1 (Linux)\"/>\n\t<style type=\"text/css\">\n"
        "\t\tbody,div,table,thead,tbody,tfoot,tr,th,td,p { font-family:\"Liberation Sans\"; font-size:x-small }\n"
        "\t\ta.comment-indicator:hover + comment { background:#ffd; position:absolute; display:block; "
        "border:1px solid black; padding:0.5em;  } \n\t\tcomment { display:none;  } \n\t</style>\n\t\n</head>\n\n"
        "<body>\n\n<table cellspacing=\"0\" border=\"0\">\n");
    // Takes the number of columns from the first row, so the builder needs at least one row.
    for (std::size_t c = 0; c < rows.front().size(); ++c)
        html += QStringLiteral("\t<colgroup width=\"85\"></colgroup>\n");
    for (const auto& row : rows) {
        html += QStringLiteral("\t<tr>\n");
        // The cell goes in as HTML, not as plain text: a caller writes a line break as <br> and a
        // quote as &quot;. An empty cell becomes <br>, the same as a cell holding one line break,
        // so a table like this cannot tell the two apart.
        for (const char* cell : row)
            html += QStringLiteral("\t\t<td height=\"32\" align=\"left\" valign=bottom>%1</td>\n")
                        .arg(*cell ? QString::fromUtf8(cell) : QStringLiteral("<br>"));
        html += QStringLiteral("\t</tr>\n");
    }
    return html + QStringLiteral("</table>\n<!-- ***************************************************************"
                                 "*********** -->\n</body>\n\n</html>\n");
}

// LibreOffice Calc before 6: upper case, unquoted attributes, a TBODY, the style in a comment.
QString oldCalcHtml(const ClipboardRows& rows)
{
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n\n<HTML>\n<HEAD>\n\t\n"
        "\t<META HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"text/html; charset=utf-8\">\n\t<TITLE></TITLE>\n"
        "\t<META NAME=\"GENERATOR\" CONTENT=\"LibreOffice 4.2.8.2 (Linux)\">\n\t\n\t<STYLE>\n\t\t<!-- \n"
        "\t\tBODY,DIV,TABLE,THEAD,TBODY,TFOOT,TR,TH,TD,P { font-family:\"Liberation Sans\"; font-size:x-small }\n"
        "\t\t -->\n\t</STYLE>\n\t\n</HEAD>\n\n<BODY TEXT=\"#000000\">\n"
        "<TABLE FRAME=VOID CELLSPACING=0 COLS=%1 RULES=NONE BORDER=0>\n\t<COLGROUP>")
                       .arg(rows.front().size());
    for (std::size_t c = 0; c < rows.front().size(); ++c)
        html += QStringLiteral("<COL WIDTH=86>");
    html += QStringLiteral("</COLGROUP>\n\t<TBODY>\n");
    for (const auto& row : rows) {
        html += QStringLiteral("\t\t<TR>\n");
        // The cell's text is put in upper case along with its tags, so "ok" stands in the table as
        // "OK" while the test still expects "ok" in the grid. This shows that the words come from
        // the text and that the table serves only to tell where cells begin and end.
        for (const char* cell : row)
            html += QStringLiteral("\t\t\t<TD WIDTH=86 HEIGHT=32 ALIGN=LEFT>%1</TD>\n")
                        .arg(*cell ? QString::fromUtf8(cell).toUpper() : QStringLiteral("<BR>"));
        html += QStringLiteral("\t\t</TR>\n");
    }
    return html + QStringLiteral("\t</TBODY>\n</TABLE>\n<!-- ****************************************************"
                                 "********************** -->\n</BODY>\n\n</HTML>\n");
}

// Excel: its style in a comment, <col> with no end tag, single-quoted styles, the rows between
// fragment comments.
QString excelHtml(const ClipboardRows& rows)
{
    QString html = QStringLiteral(
        "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"\nxmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\nxmlns=\"http://www.w3.org/TR/REC-html40\">\n\n<head>\n"
        "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\n<meta name=ProgId content=Excel.Sheet>\n"
        "<meta name=Generator content=\"Microsoft Excel 15\">\n<link id=Main-File rel=Main-File\n"
        "href=\"file:///C:/Users/ann/AppData/Local/Temp/msohtmlclip1/01/clip.htm\">\n<style>\n<!--table\n"
        "\t{mso-displayed-decimal-separator:\"\\.\";\n\tmso-displayed-thousand-separator:\"\\,\";}\n"
        "tr\n\t{mso-height-source:auto;}\nbr\n\t{mso-data-placement:same-cell;}\n.xl65\n"
        "\t{mso-style-parent:style0;\n\twhite-space:normal;}\n-->\n</style>\n</head>\n\n"
        "<body link=\"#0563C1\" vlink=\"#954F72\">\n\n"
        "<table border=0 cellpadding=0 cellspacing=0 width=128 style='border-collapse:\n collapse;width:96pt'>\n"
        "<!--StartFragment-->\n");
    for (std::size_t c = 0; c < rows.front().size(); ++c)
        html += QStringLiteral(" <col width=64 style='width:48pt'>\n");
    for (const auto& row : rows) {
        html += QStringLiteral(" <tr height=40 style='height:30.0pt'>\n");
        // A line break is followed by a new source line and four blanks. That white space belongs
        // to the markup and must not be taken for a second line break in the cell.
        for (const char* cell : row)
            html += QStringLiteral("  <td height=40 class=xl65 width=64 style='height:30.0pt;width:48pt'>%1</td>\n")
                        .arg(QString::fromUtf8(cell).replace(QStringLiteral("<br>"), QStringLiteral("<br>\n    ")));
        html += QStringLiteral(" </tr>\n");
    }
    return html + QStringLiteral("<!--EndFragment-->\n</table>\n\n</body>\n\n</html>\n");
}

// Google Sheets: one line, a tbody, each cell's value again in a quoted attribute (as JSON).
QString sheetsHtml(const ClipboardRows& rows)
{
    QString html = QStringLiteral(
        "<meta charset='utf-8'><google-sheets-html-origin><style type=\"text/css\"><!--td {border: 1px solid "
        "#cccccc;}br {mso-data-placement:same-cell;}--></style><table xmlns=\"http://www.w3.org/1999/xhtml\" "
        "cellspacing=\"0\" cellpadding=\"0\" dir=\"ltr\" border=\"1\" style=\"table-layout:fixed;font-size:10pt;"
        "font-family:Arial;width:0px;border-collapse:collapse;border:none\" data-sheets-root=\"1\"><colgroup>");
    for (std::size_t c = 0; c < rows.front().size(); ++c)
        html += QStringLiteral("<col width=\"100\"/>");
    html += QStringLiteral("</colgroup><tbody>");
    for (const auto& row : rows) {
        html += QStringLiteral("<tr style=\"height:21px;\">");
        // The cell appears twice, once in an attribute with its line break written as \n and once
        // as content. A scan that read attribute values as content would see the value twice. Both
        // parts are filled in by one call, so a "%2" inside the cell's text is not replaced in
        // turn.
        for (const char* cell : row)
            html += QStringLiteral("<td style=\"overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;"
                                   "white-space:normal;overflow-wrap:break-word;\" "
                                   "data-sheets-value=\"{&quot;1&quot;:2,&quot;2&quot;:&quot;%1&quot;}\">%2</td>")
                        .arg(QString::fromUtf8(cell).replace(QStringLiteral("<br>"), QStringLiteral("\\n")),
                             QString::fromUtf8(cell));
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</tbody></table>");
}

// Gnumeric: a caption, double blanks, a paragraph round the table.
QString gnumericHtml(const ClipboardRows& rows)
{
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"\n\t\t\"http://www.w3.org/TR/html4/strict.dtd\">\n"
        "<html>\n<head>\n\t<title>Tables</title>\n"
        "\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
        "<meta name=\"generator\" content=\"Gnumeric 1.12.55 via GPFH/0.5\">\n<style type=\"text/css\">\n"
        "tt {\n\tfont-family: courier;\n}\ntd {\n\tfont-family: helvetica, sans-serif;\n}\n</style>\n</head>\n"
        "<body>\n<p><table border=\"1\">\n<caption>Sheet1</caption>\n");
    for (const auto& row : rows) {
        html += QStringLiteral("<tr>\n");
        // Unlike the Calc builders, this one puts nothing in place of an empty cell, which comes
        // out as a td with no content.
        for (const char* cell : row)
            html += QStringLiteral("\t<td  style=\"color:#000000;\">%1</td>\n").arg(QString::fromUtf8(cell));
        html += QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</table>\n<p></body>\n</html>\n");
}

// A cell that begins or ends with a line break is written quoted, and a cell holding a plain quote
// unquoted, so in one column `"`, a line break and `foo"` is one cell or two by the text alone:
// the HTML table a spreadsheet puts beside it settles which. Without one, or with one that agrees
// with neither reading, the text is read as it always was. Each case lands from (1, 1), every
// cell around the block keeping its own text.
TEST_F(GridClipboardTest, TheHtmlTableBesideTheTextSettlesACellBeginningOrEndingWithALineBreak)
{
    // Shared by several cases: three rows, the middle one beginning with a line break. Its text,
    // `ok`, `"`, `foo"`, `end` on four lines, is three cells if the quotes enclose the line feed
    // and four if they are literal.
    const ClipboardRows column = {{"ok"}, {"<br>foo"}, {"end"}};
    // With the three-row table the middle cell lands as "foo". With no table, or with one of five
    // rows, the same text lands as the four cells `ok`, `"`, `foo"` and `end`. The choice is made
    // spot by spot: for `"`, `foo"`, `"`, `bar"` with a table of `"`, `foo"` and a cell beginning
    // with a break, the first two quotes stay literal and the last two enclose a cell.
    const struct {
        const char* name;
        const char* text;
        QString html; // empty: the text alone
        std::vector<std::vector<const char*>> cells; // line by line, field by field, as pasted (trimmed)
    } cases[] = {
        {"LibreOffice: a cell beginning with a line break", "ok\n\"\nfoo\"\nend\n", calcHtml(column),
         {{"ok"}, {"foo"}, {"end"}}},
        {"Excel: a cell ending with a line break", "ok\r\n\"foo\n\"\r\nend\r\n",
         excelHtml({{"ok"}, {"foo<br>"}, {"end"}}), {{"ok"}, {"foo"}, {"end"}}},
        {"Google Sheets: a cell beginning and ending with a line break", "ok\n\"\nfoo\n\"\nend",
         sheetsHtml({{"ok"}, {"<br>foo<br>"}, {"end"}}), {{"ok"}, {"foo"}, {"end"}}},
        {"Gnumeric: a cell beginning with a line break", "ok\n\"\nfoo\"\nend\n", gnumericHtml(column),
         {{"ok"}, {"foo"}, {"end"}}},
        {"old LibreOffice: a cell of a line break alone, below an empty one", "ok\n\n\"\n\"\nend\n",
         oldCalcHtml({{"ok"}, {""}, {"<br>"}, {"end"}}), {{"ok"}, {""}, {""}, {"end"}}},
        {"a cell beginning with a line break, the cell in the last row", "ok\n\"\nfoo\"",
         calcHtml({{"ok"}, {"<br>foo"}}), {{"ok"}, {"foo"}}},
        {"a cell of two lines and one beginning with a line break", "\"one\ntwo\"\n\"\nfoo\"\n",
         calcHtml({{"one<br>two"}, {"<br>foo"}}), {{"one\rtwo"}, {"foo"}}},
        {"a ditto mark above foo\" and a cell beginning with a line break, in one column",
         "\"\nfoo\"\n\"\nbar\"\n", calcHtml({{"&quot;"}, {"foo&quot;"}, {"<br>bar"}}), {{"\""}, {"foo\""}, {"bar"}}},
        {"cells ending with an inch mark below ditto marks, and a cell ending with a line break",
         "\"\r\nwants 8x10\"\r\n\"bar\n\"\r\n\"\r\nwants 5x7\"\r\n",
         excelHtml({{"\""}, {"wants 8x10\""}, {"bar<br>"}, {"\""}, {"wants 5x7\""}}),
         {{"\""}, {"wants 8x10\""}, {"bar"}, {"\""}, {"wants 5x7\""}}},
        {"a table showing no line break: the one reading that has its rows", "ok\n\"\nfoo\"\nend\n",
         calcHtml({{"ok"}, {"foo"}, {"end"}}), {{"ok"}, {"foo"}, {"end"}}},
        {"a ditto column with its table", "8x10\n\"\nwants 8x10\"\n\"\n\" + retouch\nok\n",
         calcHtml({{"8x10"}, {"&quot;"}, {"wants 8x10&quot;"}, {"&quot;"}, {"&quot; + retouch"}, {"ok"}}),
         {{"8x10"}, {"\""}, {"wants 8x10\""}, {"\""}, {"\" + retouch"}, {"ok"}}},
        {"a ditto column with Excel's table", "\"\r\nwants 8x10\"\r\n", excelHtml({{"\""}, {"wants 8x10\""}}),
         {{"\""}, {"wants 8x10\""}}},
        {"a two-column block: cells beginning and ending with a line break",
         "Ann\t\"\nleading\"\nBen\t\"trailing\n\"\n", calcHtml({{"Ann", "<br>leading"}, {"Ben", "trailing<br>"}}),
         {{"Ann", "leading"}, {"Ben", "trailing"}}},
        {"a two-column block from Excel: a cell holding a tab and a line break",
         "Ann\t\"\t\nx\"\r\n", excelHtml({{"Ann", "\t<br>x"}}), {{"Ann", "x"}}},
        {"a roster whose widths already tell inch marks from a quote, with its table",
         "5'2\"\tAnn\t\"retouch\n5'4\"\tBen\tok\n5'6\"\tCid\tfine\n5'8\"\tDee\tok\n",
         sheetsHtml({{"5'2&quot;", "Ann", "&quot;retouch"}, {"5'4&quot;", "Ben", "ok"}, {"5'6&quot;", "Cid", "fine"},
                     {"5'8&quot;", "Dee", "ok"}}),
         {{"5'2\"", "Ann", "\"retouch"}, {"5'4\"", "Ben", "ok"}, {"5'6\"", "Cid", "fine"}, {"5'8\"", "Dee", "ok"}}},
        // The text alone, as it was always read.
        {"no table: a ditto mark, then foo\"", "ok\n\"\nfoo\"\nend\n", {}, {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        {"no table: a name left open, then a ditto mark", "ok\r\n\"foo\n\"\r\nend\r\n", {},
         {{"ok"}, {"\"foo"}, {"\""}, {"end"}}},
        {"no table: the two-column block", "Ann\t\"\nleading\"\nBen\t\"trailing\n\"\n", {},
         {{"Ann", "\""}, {"leading\""}, {"Ben", "\"trailing"}, {"\""}}},
        {"no table, HTML of a single cell", "ok\n\"\nfoo\"\nend\n",
         QStringLiteral("<meta charset='utf-8'><google-sheets-html-origin><span style=\"font-size:10pt\">ok</span>"),
         {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        // Tables that settle nothing.
        {"a table agreeing with neither reading", "ok\n\"\nfoo\"\nend\n",
         calcHtml({{"ok"}, {"a"}, {"b"}, {"c"}, {"d"}}), {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        {"a table of other columns", "ok\n\"\nfoo\"\nend\n", calcHtml({{"ok", "1"}, {"foo", "2"}, {"end", "3"}}),
         {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        {"a table showing no line break agreeing with neither reading", "\"\nfoo\"\n\"\nbar\"\n",
         calcHtml({{"&quot;"}, {"foo&quot;"}, {"bar"}}), {{"\""}, {"foo\""}, {"\""}, {"bar\""}}},
        {"a table with a merged cell", "ok\n\"\nfoo\"\nend\n",
         QStringLiteral("<table><tr><td>ok</td></tr><tr><td rowspan=\"2\"><br>foo</td></tr>"
                        "<tr><td>end</td></tr></table>"),
         {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        {"a table spanning columns", "ok\n\"\nfoo\"\nend\n",
         QStringLiteral("<TABLE><TR><TD COLSPAN=2>ok</TD></TR><TR><TD><BR>foo</TD></TR><TR><TD>end</TD></TR></TABLE>"),
         {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        {"two tables", "ok\n\"\nfoo\"\nend\n", calcHtml({{"ok"}}) + calcHtml({{"<br>foo"}, {"end"}}),
         {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        {"a table inside a cell", "ok\n\"\nfoo\"\nend\n",
         QStringLiteral("<table><tr><td>ok</td></tr><tr><td><br>foo</td></tr>"
                        "<tr><td>end<table></table></td></tr></table>"),
         {{"ok"}, {"\""}, {"foo\""}, {"end"}}},
        // What a scan of the tags must step over.
        {"tags inside comments, style, script and quoted values count for nothing", "ok\n\"\nfoo\"\nend\n",
         QStringLiteral("<!-- <table><tr><td>x</td></tr></table> --><style>td:after { content: \"<td>\" }</style>"
                        "<script>if (a <tr) document.write('<table>');</script><!DOCTYPE html><?xml version=\"1.0\"?>"
                        "<table title='rows > cells <td>'><tr><td data-x=\"<td>\">ok</td><tr><td><br/>foo<tr>"
                        "<td class=a>end< /td></table>"),
         {{"ok"}, {"foo"}, {"end"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setText(QString::fromUtf8(c.text));
        // The HTML is set only if the case has some, so the cases without it give the paste an
        // object that has no HTML format at all, as a plain text editor would.
        if (!c.html.isEmpty())
            data.setHtml(c.html);
        // The shared check also compares the number of written cells, so reading one cell as two
        // fails even where the extra row would have been hard to spot.
        expectPastedBlock(data, c.cells);
    }
}

// A column of 50,000 rows from a sheet: ditto marks above cells ending with an inch mark, and
// here and there a cell beginning or ending with a line break, each of which the text alone
// reads as two. With the sheet's table beside it every cell lands in its own row.
TEST_F(GridClipboardTest, AFiftyThousandRowColumnLandsCellForCellByItsTable)
{
    constexpr int kRows = 50000;
    // One row in its three forms: what the clipboard's text holds, what the table holds, and what
    // the grid must show after trimming.
    struct Cell {
        QString text, html, landed;
    };
    const auto cell = [](int r) -> Cell {
        const QString note = QStringLiteral("note %1").arg(r);
        // These two tests must come before the ditto rule, because some of their rows are also
        // multiples of three: 507 is one. Rows 7, 1007 and so on begin with a line break and rows
        // 507, 1507 and so on end with one. That makes 100 such cells, and reading them by the
        // text alone would give 100 rows too many.
        if (r % 1000 == 7)
            return {QStringLiteral("\"\n%1\"").arg(note), QStringLiteral("<br>") + note, note};
        if (r % 1000 == 507)
            return {QStringLiteral("\"%1\n\"").arg(note), note + QStringLiteral("<br>"), note};
        if (r % 3 == 0)
            return {QStringLiteral("\""), QStringLiteral("&quot;"), QStringLiteral("\"")};
        return {QStringLiteral("wants 8x10\""), QStringLiteral("wants 8x10&quot;"), QStringLiteral("wants 8x10\"")};
    };
    QString text;
    // ClipboardRows keeps bare pointers, so the strings need an owner that outlives the building
    // of the table. The vector gets its full size at once and is filled before a pointer is taken.
    // Growing it, or assigning to a string later, could leave pointers to freed or moved
    // characters.
    std::vector<std::string> html(kRows);
    ClipboardRows rows;
    for (int r = 0; r < kRows; ++r) {
        const Cell c = cell(r);
        text += c.text + QLatin1Char('\n');
        html[std::size_t(r)] = c.html.toStdString();
    }
    for (const std::string& h : html)
        rows.push_back({h.c_str()});
    GridModel model;
    // One heading row, the 50,000 pasted rows and one more below them. If a single cell were read
    // as two, the last value would overwrite "below".
    model.SetRowCount(kRows + 2);
    model.SetColumnCount(2);
    model.SetFixedRowCount(1);
    model.SetFixedColumnCount(1);
    model.SetItemText(kRows + 1, 1, QStringLiteral("below"));
    QMimeData data;
    data.setText(text);
    data.setHtml(calcHtml(rows));
    const GridPasteResult result = GridPaste(model, 1, 1, data);
    EXPECT_EQ(result.cells.size(), std::size_t(kRows));
    int wrong = 0;
    for (int r = 0; r < kRows; ++r)
        if (model.GetItemText(r + 1, 1) != cell(r).landed && ++wrong <= 5)
            ADD_FAILURE() << "row " << r + 1 << ": " << model.GetItemText(r + 1, 1).left(60).toStdString();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(model.GetItemText(kRows + 1, 1), QStringLiteral("below"));
}

// Counts the times a paste takes the HTML off the clipboard.
class HtmlCountingMimeData : public QMimeData {
public:
    // Mutable because the function that counts is const in QMimeData.
    mutable int htmlReads = 0;

protected:
    // QMimeData's getters fetch their content through this function, so a request for the HTML is
    // counted whichever of them is used. The call is passed on to the base class, so the paste
    // receives the real data and behaves as usual.
    QVariant retrieveData(const QString& type, QMetaType preferred) const override
    {
        if (type == QLatin1String("text/html"))
            ++htmlReads;
        return QMimeData::retrieveData(type, preferred);
    }
};

// The HTML is read only where the text leaves a field open, once: a paste of a text that settles
// itself never takes it off the clipboard.
TEST_F(GridClipboardTest, TheHtmlBesideTheTextIsReadOnlyWhereTheTextLeavesAFieldOpen)
{
    // A line that starts a quoted field and closes it on the same line leaves nothing open, so
    // `"a""b"` needs no HTML. Once a quote at the start of a field may reach into a later line the
    // table is needed, and it must be fetched once however many such places there are: the ditto
    // column has two and still expects 1.
    const struct {
        const char* name;
        const char* text;
        int htmlReads;
    } cases[] = {
        {"plain rows", "a\tb\nc\td\n", 0},
        {"inch marks and quotes inside", "wants 8x10\"\n12\" frame\tsays \"hi\"\n", 0},
        {"a quoted cell on one line", "\"a\"\"b\"\tc\n", 0},
        {"a cell beginning with a line break", "ok\n\"\nfoo\"\n", 1},
        {"a quoted cell of two lines", "\"one\ntwo\"\n", 1},
        {"ditto marks down a column", "Ann\t\"\t9\nBob\t\"\t9\nCid\tx\t10\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeClipboardGrid();
        HtmlCountingMimeData data;
        data.setText(QString::fromUtf8(c.text));
        // The same small table goes with every text, matching or not. The case is about whether
        // the HTML is fetched, not about what lands in the grid.
        data.setHtml(calcHtml({{"a", "b", "c"}}));
        GridPaste(*model, 1, 1, data);
        EXPECT_EQ(data.htmlReads, c.htmlReads);
    }
}

TEST_F(GridClipboardTest, GridToGridKeepsCommasPilcrowsGapsAndValues)
{
    auto source = makeClipboardGrid();
    source->SetColumnPickList(3, clipboardFinishes());
    source->SetItemText(1, 1, QStringLiteral("Smith, Jane"));
    source->SetItemText(1, 2, QStringLiteral("line one\rline two"));
    source->SetItemType(1, 3, GCT_LIST);
    // Only the value is set. The target's column has the same list, so the check below can expect
    // the text "Matt" to arrive with the value 20.
    source->SetItemValue(1, 3, com::Variant::fromI4(20));
    source->SetItemType(2, 1, GCT_CURRENCY);
    // Currency counts in ten-thousandths, so this is 1234.5678. An amount that travelled as
    // displayed text would lose its last digits, and the comparison further down would catch that.
    source->SetItemValue(2, 1, com::Variant::fromCurrency(com::Currency{12345678}));
    // This cell is emptied and then selected, unlike (2, 2), which keeps its text and is not
    // selected. The pair separates two things that look alike in plain text: an empty cell that
    // overwrites and a gap that does not.
    source->SetItemText(2, 3, QString());
    // Three ranges are joined by extending the selection before each further one. Together they
    // span rows 1 and 2 and columns 1 to 3, with one hole.
    source->SetSelectedRange(1, 1, 1, 3);
    source->BeginExtendSelection();
    source->SetSelectedRange(2, 1, 2, 1);
    source->BeginExtendSelection();
    source->SetSelectedRange(2, 3, 2, 3); // (2, 2) stays a gap
    source->EndExtendSelection();
    const std::unique_ptr<QMimeData> data = GridCopySelection(*source);
    ASSERT_NE(data, nullptr);

    auto target = makeClipboardGrid();
    target->SetColumnPickList(4, clipboardFinishes());
    target->SetItemType(3, 4, GCT_LIST);
    target->SetItemType(4, 2, GCT_CURRENCY);
    // Pasting at (3, 2) moves each cell down two rows and right one column, so (1, 3) arrives at
    // (3, 4) and the gap (2, 2) falls on (4, 3). The target's list and currency types were set at
    // those shifted positions.
    const GridPasteResult result = GridPaste(*target, 3, 2, *data);
    ASSERT_TRUE(result.pasted);
    EXPECT_EQ(result.bounds, (GridCellRange{3, 2, 4, 4}));
    EXPECT_EQ(target->GetItemText(3, 2), QStringLiteral("Smith, Jane"));
    EXPECT_EQ(target->GetItemText(3, 3), QStringLiteral("line one\rline two"));
    // The grid keeps a line break as a pilcrow and gives it out as "\r". Both views are checked,
    // because code that reads the stored text must not meet a raw carriage return.
    EXPECT_EQ(target->GetStoredText(3, 3), QStringLiteral("line one\u00b6line two"));
    EXPECT_TRUE(target->GetItemValue(3, 4) == com::Variant::fromI4(20));
    EXPECT_EQ(target->GetItemText(3, 4), QStringLiteral("Matt"));
    EXPECT_TRUE(target->GetItemValue(4, 2) == com::Variant::fromCurrency(com::Currency{12345678}))
        << "the amount to the ten-thousandth, not as its rounded text";
    EXPECT_EQ(target->GetItemText(4, 3), QStringLiteral("43")) << "the gap leaves the cell alone";
    EXPECT_EQ(target->GetItemText(4, 4), QString()) << "an empty cell arrives empty";

    // The same copy as text alone keeps the comma in the name; the gap's field empties its cell.
    auto textOnly = clipboardText(data->text().toUtf8().constData());
    auto plain = makeClipboardGrid();
    GridPaste(*plain, 3, 2, *textOnly);
    EXPECT_EQ(plain->GetItemText(3, 2), QStringLiteral("Smith, Jane"));
    EXPECT_EQ(plain->GetItemText(3, 3), QStringLiteral("line one\rline two"));
    EXPECT_EQ(plain->GetItemText(4, 3), QString());

    // A damaged payload of ours is refused with a message, and nothing is written.
    QMimeData damaged;
    // The length is given explicitly because the bytes begin with nulls, which would end a plain
    // string. The payload stops after a row count of 2,147,483,647, before any column count. The
    // usable text beside it must not be pasted instead: damaged cells of our type end the paste.
    damaged.setData(QString::fromLatin1(kGridCellsMimeType), QByteArray("\x00\x00\x00\x01\x7f\xff\xff\xff", 8));
    damaged.setText(QStringLiteral("fallback"));
    auto third = makeClipboardGrid();
    const GridPasteResult refused = GridPaste(*third, 1, 1, damaged);
    EXPECT_FALSE(refused.pasted);
    EXPECT_FALSE(GridPasteMessage(refused).isEmpty());
    EXPECT_EQ(third->GetItemText(1, 1), QStringLiteral("11"));
}

// The message quotes a refused value's start only (a megabyte of it froze the window) and names
// the column by its heading; a value's own "%1" stays as typed.
TEST_F(GridClipboardTest, PasteMessageQuotesTheStartAndNamesTheHeading)
{
    const QString huge = QStringLiteral("x").repeated(1 << 20);
    // All four values go to an integer cell and are refused, so each one ends up in the message.
    // The megabyte is cut to 40 characters and an ellipsis, the line break becomes a blank, and
    // "50%1%2" must come through unchanged, which fails if the value is put in before another
    // placeholder is filled.
    const struct {
        const char* name;
        QString value;
        const char* heading; // nullptr: the grid has no heading row
        QString quoted;
        const char* column;
    } cases[] = {
        {"a megabyte", huge, "Copies", QStringLiteral("x").repeated(40) + QChar(0x2026), "column \"Copies\""},
        {"short, with a line break", QStringLiteral("5\n6"), "Copies", QStringLiteral("5 6"), "column \"Copies\""},
        {"a placeholder of its own", QStringLiteral("50%1%2"), "Copies", QStringLiteral("50%1%2"), "column \"Copies\""},
        {"no heading row: the column's number", QStringLiteral("abc"), nullptr, QStringLiteral("abc"), "column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeClipboardGrid();
        if (c.heading)
            model->SetItemText(0, 2, QString::fromLatin1(c.heading));
        else
            model->SetFixedRowCount(0);
        model->SetItemType(1, 2, GCT_INTEGER);
        QMimeData data;
        // The value is quoted and its own quotes doubled, so "5\n6" arrives as one field.
        // Unquoted, it would paste as 5 and 6 into two rows, and 5 would be accepted. A copy of
        // the value is changed because replace works in place and the case is const.
        data.setText(QStringLiteral("\"%1\"").arg(QString(c.value).replace(u'"', QStringLiteral("\"\""))));
        const GridPasteResult result = GridPaste(*model, 1, 2, data);
        ASSERT_EQ(result.refused, (std::vector<GridCellId>{{1, 2}}));
        const QString message = GridPasteMessage(result);
        EXPECT_TRUE(message.contains(QLatin1Char('"') + c.quoted + QLatin1Char('"'))) << message.left(200).toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.column))) << message.toStdString();
        // A bound on the whole message, so the value cannot get in at full length by some other
        // route, for instance quoted a second time.
        EXPECT_LT(message.size(), 160);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The largest block the heap hands out while recording (the runtime's hooks cannot be removed).
std::size_t g_largestAllocation = 0;
// Set only around the paste, so the allocations made while building the grid, the payload and the
// test's own strings do not count.
bool g_recordingAllocations = false;
#endif

// Builds a payload whose header and content need not agree: the number 1, the row and column
// counts, then flagBytes zero bytes. The header takes 12 bytes, and the counts are written as
// given, negative ones included.
QByteArray forgedCells(qint32 rows, qint32 cols, qsizetype flagBytes)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32(1) << rows << cols;
    // The flags are appended straight to the array, behind the stream's back. This works because
    // the stream has already written its three numbers into the array and is not used again.
    bytes.append(QByteArray(flagBytes, '\0'));
    return bytes;
}

TEST_F(GridClipboardTest, ForgedCellsOfOurTypeAreBoundedByWhatTheyHold)
{
    // The first case claims 16,777,216 cells and brings 100 flags. In the second the product is
    // about 4.6 * 10^18, which overflows 32 bits, so a check done in int could come out small and
    // let it pass. The last has exactly one flag for each of its 4,194,304 cells and must be
    // accepted, though with all flags zero it writes nothing.
    const struct {
        const char* name;
        qint32 rows, cols;
        qsizetype flagBytes;
        bool damaged;
    } cases[] = {
        {"a header claiming more cells than the payload holds", 4096, 4096, 100, true},
        {"a header claiming two billion cells", 0x7fffffff, 0x7fffffff, 100, true},
        {"a negative count", -1, 5, 100, true},
        {"as many cells as flag bytes: nothing selected", 2048, 2048, 2048 * 2048, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setData(QString::fromLatin1(kGridCellsMimeType), forgedCells(c.rows, c.cols, c.flagBytes));
        auto model = makeClipboardGrid();
#if defined(__SANITIZE_ADDRESS__)
        // A static, so the hooks are installed once and not once per case. They run inside each
        // allocation of the process and therefore must not allocate themselves, which is why the
        // first does no more than compare and store a number. Lambdas without captures convert to
        // the plain function pointers asked for.
        static const int hooked = __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void*, std::size_t size) {
                if (g_recordingAllocations)
                    g_largestAllocation = std::max(g_largestAllocation, size);
            },
            [](const volatile void*) {});
        ASSERT_NE(hooked, 0);
        // The record starts again for each case, or the largest block of an earlier one would be
        // held against this one.
        g_largestAllocation = 0;
        g_recordingAllocations = true;
#endif
        const GridPasteResult result = GridPaste(*model, 1, 1, data);
#if defined(__SANITIZE_ADDRESS__)
        g_recordingAllocations = false;
        // Nothing of a size the header names: what is kept follows what the payload really holds.
        EXPECT_LT(g_largestAllocation, std::size_t(1) << 20);
#endif
        EXPECT_EQ(!result.error.isEmpty(), c.damaged);
        // An accepted payload with nothing selected still counts as pasted, although it has no
        // cells and changes nothing. "Pasted" and "something was written" are therefore separate
        // questions for the caller.
        EXPECT_EQ(result.pasted, !c.damaged);
        EXPECT_TRUE(result.cells.empty());
        EXPECT_EQ(model->GetItemText(1, 1), QStringLiteral("11"));
    }
}

TEST_F(GridClipboardTest, DragsAnswerAndHighlightByTheRules)
{
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // The steps below hold plain pointers to this object and to the image, so both have to live
    // until the last case has run.
    auto text = clipboardText("dropped");
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArray("png"));
    // One event of a drag with the answer and highlight expected after it. A default GridCellId
    // stands for no cell. A Leave carries no data, so its pointer is null and must not be read.
    struct Step {
        enum Kind { Enter, Move, Leave } kind;
        GridCellId cell;
        const QMimeData* data;
        Qt::KeyboardModifiers modifiers;
        Qt::DropAction answer;
        GridCellId highlighted; // the drop position after the step
    };
    struct {
        const char* name;
        // The tracker is passed along with the grid because one rule, whether drops are allowed at
        // all, is set on it and not on the grid.
        std::function<void(GridModel&, GridDropTracker&)> prepare;
        std::vector<Step> steps;
        GridCellId droppedAt; // {-1, -1}: the drop writes nothing
    } const cases[] = {
        {"without Ctrl a move, with Ctrl a copy", {},
         {{Step::Enter, {2, 2}, text.get(), none, Qt::MoveAction, {2, 2}},
          {Step::Move, {2, 2}, text.get(), ctrl, Qt::CopyAction, {2, 2}},
          {Step::Move, {3, 1}, text.get(), ctrl, Qt::CopyAction, {3, 1}}},
         {3, 1}},
        {"a read-only cell refuses and takes the highlight away",
         [](GridModel& m, GridDropTracker&) { m.SetItemReadOnly(3, 3, true); },
         {{Step::Enter, {2, 2}, text.get(), none, Qt::MoveAction, {2, 2}},
          {Step::Move, {3, 3}, text.get(), none, Qt::IgnoreAction, {}}},
         {}},
        {"entering over a read-only cell", [](GridModel& m, GridDropTracker&) { m.SetItemReadOnly(2, 2, true); },
         {{Step::Enter, {2, 2}, text.get(), ctrl, Qt::IgnoreAction, {}}}, {}},
        {"outside the cells", {},
         {{Step::Enter, {4, 4}, text.get(), none, Qt::MoveAction, {4, 4}},
          {Step::Move, {-1, -1}, text.get(), none, Qt::IgnoreAction, {}}},
         {}},
        {"data without text", {}, {{Step::Enter, {2, 2}, &image, none, Qt::IgnoreAction, {}}}, {}},
        {"drag and drop not allowed", [](GridModel&, GridDropTracker& t) { t.SetAllowed(false); },
         {{Step::Enter, {2, 2}, text.get(), none, Qt::IgnoreAction, {}}}, {}},
        {"editing disabled", [](GridModel& m, GridDropTracker&) { m.SetEditable(false); },
         {{Step::Enter, {2, 2}, text.get(), none, Qt::IgnoreAction, {}}}, {}},
        {"a drag that left drops nothing", {},
         {{Step::Enter, {2, 2}, text.get(), none, Qt::MoveAction, {2, 2}},
          {Step::Leave, {}, nullptr, none, Qt::IgnoreAction, {}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeClipboardGrid();
        GridDropTracker tracker(*model);
        if (c.prepare)
            c.prepare(*model, tracker);
        // The position highlighted after the previous step, none at first. It is compared with the
        // new one to work out which cells must have been reported for repainting.
        GridCellId shown;
        for (const Step& step : c.steps) {
            // Leaving gives no answer, so the initial IgnoreAction remains and matches what the
            // steps list for it.
            Qt::DropAction answer = Qt::IgnoreAction;
            if (step.kind == Step::Enter)
                answer = tracker.Enter(step.cell, *step.data, step.modifiers);
            else if (step.kind == Step::Move)
                answer = tracker.Move(step.cell, *step.data, step.modifiers);
            else
                tracker.Leave();
            EXPECT_EQ(answer, step.answer) << step.cell.row << "," << step.cell.col;
            EXPECT_EQ(tracker.DropPosition(), step.highlighted);
            // The highlight is on the drop position alone, and the cells to repaint name its moves.
            const std::vector<GridCellId> changed = tracker.TakeChangedCells();
            // Moving from (2, 2) to (3, 1) must report both cells: the old one to lose its
            // highlight and the new one to gain it. If just the modifier changes over the same
            // cell, nothing is demanded. Positions that are no cell, as before entering or outside
            // the grid, are left out of the check.
            if (shown != step.highlighted) {
                if (model->IsValid(shown.row, shown.col)) {
                    EXPECT_NE(std::find(changed.begin(), changed.end(), shown), changed.end());
                }
                if (model->IsValid(step.highlighted.row, step.highlighted.col)) {
                    EXPECT_NE(std::find(changed.begin(), changed.end(), step.highlighted), changed.end());
                }
            }
            shown = step.highlighted;
            // The whole grid is swept, so a highlight left behind on an earlier cell fails as well
            // as a missing one. When the position is none, no cell may carry the flag.
            for (int r = 0; r < 8; ++r)
                for (int col = 0; col < 5; ++col)
                    EXPECT_EQ(bool(model->GetItemState(r, col) & GVIS_DROPHILITED), (GridCellId{r, col}) == shown)
                        << r << "," << col;
        }
        // The drop is given no cell: it uses the position left by the last step. After a refusal
        // or a Leave there is none, and nothing may be written. The dropped data is the text even
        // in the image case, so that case shows that the earlier refusal decides, not the data
        // handed over at the end.
        const GridPasteResult result = tracker.Drop(*text);
        EXPECT_EQ(tracker.DropPosition(), GridCellId{});
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 5; ++col) {
                EXPECT_FALSE(model->GetItemState(r, col) & GVIS_DROPHILITED) << "the drop takes the highlight away";
                // For the cases that drop nothing, droppedAt matches no cell of the grid, so every
                // cell is expected to keep its own text.
                const bool target = (GridCellId{r, col}) == c.droppedAt;
                EXPECT_EQ(model->GetItemText(r, col),
                          target ? QStringLiteral("dropped") : QStringLiteral("%1%2").arg(r).arg(col));
            }
        EXPECT_EQ(result.pasted, c.droppedAt.row >= 0);
    }
}

} // namespace
