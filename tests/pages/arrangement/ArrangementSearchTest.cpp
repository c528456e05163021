// The search on frames worked out by hand: cell sizes, grids, boards, the distribution over
// blocks and key sets, the runs of each row and the placed cells.
#include "ArrangementFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arrangementtest;
using Failure = CCompositeArrangement::Failure;

namespace {

std::vector<std::int32_t> UsedPerRow(const GRID& grid)
{
    std::vector<std::int32_t> used;
    for (const auto& row : grid.part()->rows) {
        std::int32_t sum = 0;
        for (const auto& run : row)
            sum += run.used;
        used.push_back(sum);
    }
    return used;
}

// A grid of columns × rows cells of 50 × 50 mm over an area that holds exactly them.
struct FixedGrid {
    std::vector<TVekFrame> elements;
    TVekSize board{VekUnitMillimetre, 100.0, 50.0, 0.0};
    GRID grid;
    FixedGrid(std::int32_t columns, std::int32_t rows, std::vector<TVekFrame> covering = {},
              std::int32_t boardPosition = 0)
        : elements(std::move(covering)), grid(Box(0, 0, 50.0 * columns, 50.0 * rows), elements, boardPosition, board)
    {
        grid.FitFixedCell(TVekSize(VekUnitMillimetre, 50.0, 50.0, 0.0));
    }
};

} // namespace

// One landscape block of 300 × 200 mm and a 4:5 cell. By hand: 1 × 1 of 160 × 200 mm; the
// single row takes a row (3 × 2 of 80 × 100); then a column (4 × 2 of 75 × 93.75), the gap of
// 12.5 mm being under 30 % of a cell; then with a 50 mm gap the row (5 × 3 of 53.3 × 66.7).
// Without the gap rule the column is taken each time a column gives the larger cell. Of the
// rows, the lowest give up the surplus; with 5 × 3 for 10: 4 each, then the last row and the
// middle one give up one (a row of more than three).
TEST(ArrangementSearch, OneBlockShrinksByColumnOrRowUnderTheGapRule)
{
    struct Case {
        std::int32_t subjects;
        std::int32_t flags;
        double cellWidth, cellHeight;
        std::int64_t attempts;
        std::vector<std::int32_t> rows;
    };
    const Case cases[] = {
        {8, 0, 75.0, 93.75, 3, {4, 4}},
        {10, 0, 160.0 / 3, 200.0 / 3, 4, {4, 3, 3}},
        {12, 0, 160.0 / 3, 200.0 / 3, 4, {4, 4, 4}},
        // Bit 10 turns the gap rule off: 2, 3, then 6, 8 and 10 cells.
        {10, 0x400, 60.0, 75.0, 6, {5, 5}},
        {12, 0x1000, 160.0 / 3, 200.0 / 3, 7, {4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subjects << " subjects, flags " << c.flags);
        INPUT input;
        input.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
        AddDefaultKeySet(input);
        const Outcome run = Arrange(input, c.subjects, c.flags);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.statistics.attempts, c.attempts);
        ASSERT_EQ(run.results.size(), 1u);
        const auto& result = run.results[0];
        EXPECT_DOUBLE_EQ(result.cellSize.width, c.cellWidth);
        EXPECT_DOUBLE_EQ(result.cellSize.height, c.cellHeight);
        ASSERT_EQ(result.cells.size(), std::size_t(c.subjects));
        // Rows from the top, each centred: count the cells per distinct centre y.
        std::vector<std::int32_t> rows;
        double y = -1.0;
        for (const TVekFrame& cell : result.cells) {
            if (cell.y != y) {
                rows.push_back(0);
                y = cell.y;
            }
            ++rows.back();
            EXPECT_NEAR(cell.width, c.cellWidth, 1e-9);
            EXPECT_NEAR(cell.height, c.cellHeight, 1e-9);
        }
        EXPECT_EQ(rows, c.rows);
    }
}

// 12 subjects in the 5 × 3 grid: each row gives up one, four cells at a pitch of 4/5 of the
// row, centred: 33.3, 100, 166.7, 233.3 mm from the grid's left edge at 16.7 mm.
TEST(ArrangementSearch, CellsOfARowAreSpreadAtTheWorstFillAndCentred)
{
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
    const Outcome run = Arrange(input, 12);
    ASSERT_TRUE(run.ok);
    const auto& cells = run.results[0].cells;
    ASSERT_EQ(cells.size(), 12u);
    const double pitch = (160.0 / 3) / 0.8;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(cells[i].x, 50.0 / 3 + pitch / 2 + double(i) * pitch, 1e-9);
        EXPECT_NEAR(cells[i].y, 100.0 / 3, 1e-9);
    }
    EXPECT_NEAR(cells[4].y, 100.0, 1e-9);
    EXPECT_NEAR(cells[11].y, 500.0 / 3, 1e-9);
}

// Block 0 of 300 × 200 mm finds 80 × 100 mm (6 + 10 cells). Block 1 of 800 × 150 mm starts at
// 120 × 150 mm (6 cells, block 0 takes 2): for 8 subjects that larger cell fits and replaces
// the best; for 12 it does not and the earlier start stays.
TEST(ArrangementSearch, ALaterStartReplacesTheBestOnlyWithALargerCellThatFits)
{
    struct Case {
        std::int32_t subjects;
        double width;
        std::size_t first, second;
    };
    const Case cases[] = {{8, 120.0, 2, 6}, {12, 80.0, 4, 8}, {16, 80.0, 6, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subjects);
        INPUT input;
        input.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
        input.blocks.push_back(MillimetreBlock(0, 300, 800, 150));
        const Outcome run = Arrange(input, c.subjects);
        ASSERT_TRUE(run.ok);
        EXPECT_DOUBLE_EQ(run.results[0].cellSize.width, c.width);
        EXPECT_DOUBLE_EQ(run.results[1].cellSize.width, c.width);
        EXPECT_EQ(run.results[0].cells.size(), c.first);
        EXPECT_EQ(run.results[1].cells.size(), c.second);
    }
}

// 40 × 50 mm holds 100 cells of 4 × 5 mm only at 20 mm², which is never tried; in inches and
// twips the floor is the same area.
TEST(ArrangementSearch, CellsAtOrBelowTwentySquareMillimetresAreNeverTried)
{
    struct Case {
        std::int32_t units;
        std::int32_t subjects;
        bool ok;
    };
    const Case cases[] = {
        {VekUnitMillimetre, 64, true}, {VekUnitMillimetre, 100, false}, {VekUnitMillimetre, 200, false},
        {VekUnitInch, 64, true},       {VekUnitInch, 200, false},       {VekUnitTwips, 64, true},
        {VekUnitTwips, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << ", " << c.subjects);
        INPUT input;
        BLOCK block = MillimetreBlock(0, 0, 40, 50);
        block.area = ConvertFrameUnits(block.area, c.units);
        input.blocks.push_back(block);
        const Outcome run = Arrange(input, c.subjects, 0, PortraitCell().ConvertUnits(c.units));
        EXPECT_EQ(run.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(run.failure, Failure::NothingFits);
            EXPECT_TRUE(run.results.empty());
            continue;
        }
        const TVekSize mm = run.results[0].cellSize.ConvertUnits(VekUnitMillimetre);
        EXPECT_GT(mm.width * mm.height, 20.0);
    }
}

TEST(ArrangementSearch, AnElementOverAWholeEdgeTrimsTheArea)
{
    const TVekFrame area = Box(0, 0, 300, 200);
    struct Case {
        TVekFrame element;
        TVekFrame trimmed;
    };
    const Case cases[] = {
        // A caption over the whole bottom: the area ends above it.
        {Box(-10, 180, 310, 210), Box(0, 0, 300, 180)},
        // A title over the top, in inches.
        {ConvertFrameUnits(Box(0, 0, 300, 25.4), VekUnitInch), Box(0, 25.4, 300, 200)},
        // A band down the right edge, turned a quarter: its box is 40 wide and 220 high.
        {TVekFrame(VekUnitMillimetre, 280, 100, 220, 40, 0.25), Box(0, 0, 260, 200)},
        // Down the left edge.
        {Box(0, 0, 30, 200), Box(30, 0, 300, 200)},
        // A logo in the middle leaves the edges alone.
        {Box(100, 50, 200, 150), area},
        // Only one corner of an edge: no trim.
        {Box(250, 150, 320, 220), area},
    };
    for (const Case& c : cases) {
        const std::vector<TVekFrame> elements{c.element};
        const TVekSize board;
        const GRID grid(area, elements, 0, board);
        EXPECT_NEAR(grid.area().x, c.trimmed.x, 1e-9);
        EXPECT_NEAR(grid.area().y, c.trimmed.y, 1e-9);
        EXPECT_NEAR(grid.area().width, c.trimmed.width, 1e-9);
        EXPECT_NEAR(grid.area().height, c.trimmed.height, 1e-9);
    }
    // Covering the whole area leaves no width or height, never a negative one.
    const std::vector<TVekFrame> all{Box(-10, -10, 310, 210)};
    const GRID none(area, all, 0, TVekSize());
    EXPECT_EQ(none.area().height, 0.0);
    EXPECT_GE(none.area().width, 0.0);
}

// A band over a whole edge trims the area, and the grid that fills the trimmed area then only
// touches the band: it covers no cell, though the edges agree only to a rounding error. Each
// band is fitted through the first cell and a few smaller ones, in every unit.
TEST(ArrangementSearch, ABandThatOnlyTouchesTheGridCoversNoCell)
{
    struct Band {
        const char* edge;
        TVekFrame (*frame)(double depth);
    };
    const Band bands[] = {
        {"bottom", [](double d) { return Box(-10, 200 - d, 310, 210); }},
        {"top", [](double d) { return Box(-10, -10, 310, d); }},
        {"right", [](double d) { return Box(300 - d, -10, 310, 210); }},
        {"left", [](double d) { return Box(-10, -10, d, 210); }},
    };
    for (const Band& band : bands)
        for (std::int32_t units : {VekUnitMillimetre, VekUnitInch, VekUnitTwips, VekUnitPixel})
            for (double depth = 7.3; depth < 60.0; depth += 3.1) {
                SCOPED_TRACE(testing::Message() << band.edge << " band " << depth << " mm, units " << units);
                const TVekFrame area = ConvertFrameUnits(Box(11.7, 23.9, 311.7, 223.9), units);
                TVekFrame element = band.frame(depth);
                element.x += 11.7;
                element.y += 23.9;
                const std::vector<TVekFrame> elements{ConvertFrameUnits(element, units)};
                const TVekSize board;
                GRID grid(area, elements, 0, board);
                grid.FitFirstCell(PortraitCell().ConvertUnits(units));
                for (int step = 0; step < 6; ++step) {
                    ASSERT_EQ(grid.capacity(), grid.columns() * grid.rows())
                        << grid.columns() << " × " << grid.rows() << " cells";
                    grid.NextSmallerCell(0);
                }
            }
}

// A 6 × 4 grid of 50 mm cells: a logo covers only the cells it overlaps with some area.
TEST(ArrangementSearch, ALogoCoversOnlyTheCellsItOverlaps)
{
    struct Case {
        TVekFrame logo;
        std::int32_t capacity;
        std::vector<std::pair<int, int>> covered; // (column, row)
    };
    const Case cases[] = {
        {Box(120, 70, 180, 130), 20, {{2, 1}, {3, 1}, {2, 2}, {3, 2}}},
        // On the cell lines: the touching neighbours stay free.
        {Box(100, 50, 200, 150), 20, {{2, 1}, {3, 1}, {2, 2}, {3, 2}}},
        // Reaching out of the grid: clamped to its last column.
        {Box(280, 0, 400, 40), 23, {{5, 0}}},
        {Box(300, 0, 400, 40), 24, {}},
        {TVekFrame(VekUnitInch, 0.0, 0.0, 0.0, 0.0), 24, {}},
    };
    for (const Case& c : cases) {
        FixedGrid g(6, 4, {c.logo});
        EXPECT_EQ(g.grid.capacity(), c.capacity);
        for (const auto& [column, row] : c.covered)
            EXPECT_EQ(g.grid.cellMask()[std::size_t(row * 6 + column)], 0) << column << "," << row;
    }
}

// A 4 × 4 grid of 50 mm cells and a 2:1 board over columns 1 and 2.
TEST(ArrangementSearch, TheBoardGoesToTheFirstRowFromItsPositionWithFreeCells)
{
    struct Case {
        std::int32_t position;
        std::vector<TVekFrame> elements;
        std::int32_t row; // -1: no row, capacity 0
    };
    const TVekFrame bottomPartly = Box(60, 160, 90, 190); // cell (1, 3)
    const TVekFrame column1 = Box(60, 0, 90, 200);
    const Case cases[] = {
        {1, {}, 2},
        {2, {}, 0},
        {3, {}, 1},
        {4, {}, 3},
        {5, {}, 2},
        {9, {}, 0},
        {-1, {}, 0},
        {4, {bottomPartly}, 2},
        {1, {Box(60, 60, 90, 190)}, 0}, // rows 1..3 taken: past the end, then back up
        {5, {Box(60, 0, 90, 140)}, 3},  // rows 0..2 taken: upward finds none, then down
        {4, {column1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        FixedGrid g(4, 4, c.elements, c.position);
        if (c.row < 0) {
            EXPECT_EQ(g.grid.capacity(), 0);
            continue;
        }
        const int covered = c.elements.empty() ? 0 : int(c.elements.front().height / 50.0 + 0.999);
        EXPECT_EQ(g.grid.capacity(), 16 - 2 - covered);
        EXPECT_EQ(g.grid.cellMask()[std::size_t(c.row * 4 + 1)], 0);
        EXPECT_EQ(g.grid.cellMask()[std::size_t(c.row * 4 + 2)], 0);
        const TVekFrame& board = g.grid.boardFrame();
        EXPECT_DOUBLE_EQ(board.x, 100.0);
        EXPECT_DOUBLE_EQ(board.y, c.row * 50.0 + 25.0);
        EXPECT_DOUBLE_EQ(board.width, 100.0);
        EXPECT_DOUBLE_EQ(board.height, 50.0);
    }
    // Wider than the grid: no board, no capacity.
    FixedGrid narrow(1, 4, {}, 2);
    EXPECT_EQ(narrow.grid.capacity(), 0);
    // One row: positions 3 and 5 fall back to it.
    for (std::int32_t position : {3, 5}) {
        FixedGrid one(4, 1, {}, position);
        EXPECT_EQ(one.grid.capacity(), 2);
    }
}

// Three full rows of four: 7 keeps all rows (7 / 2 = 3 ≥ 3 × 4 / 4); 5 drops the last row
// (5 / 2 = 2 < 3) and stops at two (1 × 4 < 5). A logo over the top right shortens rows 0 and 1
// to two cells: dropping the last row would leave 4 cells for 5, so all rows stay.
TEST(ArrangementSearch, RowTrimmingDropsRowsWhileTheRestStayFullEnough)
{
    struct Case {
        std::int32_t take;
        bool trim;
        std::vector<std::int32_t> rows;
        double fill;
        std::vector<TVekFrame> elements;
    };
    const TVekFrame topRight = Box(110, 10, 190, 90);
    const TVekFrame corner = Box(160, 10, 190, 40);
    const Case cases[] = {
        {7, true, {3, 2, 2}, 0.75, {}},
        {5, true, {3, 2}, 0.75, {}},
        {5, false, {2, 1, 2}, 0.5, {}},
        {4, true, {2, 2}, 0.5, {}},
        {2, true, {2}, 0.5, {}},
        {12, true, {4, 4, 4}, 1.0, {}},
        {5, true, {1, 1, 3}, 0.75, {topRight}},
        {7, true, {2, 2, 3}, 1.0, {topRight}},
        {8, true, {2, 2, 4}, 1.0, {topRight}},
        // Only the corner cell: the two rows left still hold 7 ≥ 5, so the last one goes.
        {5, true, {2, 3}, 0.75, {corner}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.take << (c.elements.empty() ? "" : " under a logo"));
        FixedGrid g(4, 3, c.elements);
        const double fill = g.grid.BuildGridParts(c.take, 0, c.trim);
        EXPECT_EQ(UsedPerRow(g.grid), c.rows);
        EXPECT_EQ(g.grid.part()->used, c.take);
        EXPECT_DOUBLE_EQ(fill, c.fill);
    }
    // A trimmed grid stays centred: two rows of three at half a row down.
    FixedGrid g(4, 3);
    g.grid.BuildGridParts(5, 0, true);
    g.grid.PlaceGridCells(0.75, 0);
    ASSERT_EQ(g.grid.cells().size(), 5u);
    EXPECT_DOUBLE_EQ(g.grid.cells()[0].y, 50.0);
    EXPECT_DOUBLE_EQ(g.grid.cells()[4].y, 100.0);
}

// Keyed blocks trim their rows, open blocks do not. A logo that shortens the top rows must not
// leave a keyed block fewer cells than the unkeyed block holds.
TEST(ArrangementSearch, AKeyedBlockWithShortRowsPlacesAllItsSubjects)
{
    for (std::int32_t subjects = 5; subjects <= 8; ++subjects)
        for (bool keyed : {false, true}) {
            SCOPED_TRACE(testing::Message() << subjects << (keyed ? " keyed" : " open"));
            INPUT input;
            input.blocks.push_back(MillimetreBlock(0, 0, 200, 150, {Box(110, 10, 190, 90)}));
            AddDefaultKeySet(input);
            if (keyed)
                AddKeySet(input, Keys({"A"}), 0, subjects, {0});
            const Outcome run = Arrange(input, subjects, 0, TVekSize(VekUnitMillimetre, 50, 50));
            ASSERT_TRUE(run.ok) << int(run.failure);
            EXPECT_EQ(run.results[0].cells.size(), std::size_t(subjects));
        }
}

// Four rows of four, 11 subjects: after every row gave up one, the last one comes from the row
// that the vertical order reaches first among the equally loose ones.
TEST(ArrangementSearch, TheVerticalOrderChoosesTheRowThatGivesUpTheLastCell)
{
    const std::pair<std::int32_t, std::vector<std::int32_t>> cases[] = {
        {0x000, {3, 2, 3, 3}}, // middle rows outward
        {0x100, {3, 3, 3, 2}}, // from the bottom
        {0x200, {2, 3, 3, 3}}, // from the top
        {0x300, {3, 2, 3, 3}},
    };
    for (const auto& [flags, rows] : cases) {
        FixedGrid g(4, 4);
        g.grid.BuildGridParts(11, flags, false);
        EXPECT_EQ(UsedPerRow(g.grid), rows) << flags;
    }
}

TEST(ArrangementSearch, HorizontalPatterns)
{
    // Staggered: the odd row holds one more; 13 of 3 × 4 fill 4, 5, 4 at 4/5 of a cell, and the
    // rows interleave.
    {
        FixedGrid g(4, 3);
        const double fill = g.grid.BuildGridParts(13, 3, false);
        EXPECT_EQ(UsedPerRow(g.grid), (std::vector<std::int32_t>{4, 5, 4}));
        EXPECT_DOUBLE_EQ(fill, 1.25);
        g.grid.PlaceGridCells(fill, 3);
        const auto& cells = g.grid.cells();
        ASSERT_EQ(cells.size(), 13u);
        EXPECT_NEAR(cells[0].x, 40.0, 1e-9);
        EXPECT_NEAR(cells[4].x, 20.0, 1e-9);
        EXPECT_NEAR(cells[5].x, 60.0, 1e-9);
        EXPECT_NEAR(cells[0].width, 40.0, 1e-9) << "a cell fits its narrower pitch";
        EXPECT_NEAR(cells[0].height, 40.0, 1e-9);
    }
    // Staggered with fewer subjects than the rows hold: surplus removed as usual.
    {
        FixedGrid g(4, 3);
        g.grid.BuildGridParts(11, 3, false);
        EXPECT_EQ(UsedPerRow(g.grid), (std::vector<std::int32_t>{4, 4, 3}));
    }
    // Row 1 of a 5 × 3 grid is split by a logo over its middle cell.
    const TVekFrame logo = Box(110, 60, 140, 90);
    // Default: the bottom row gives up its surplus cells first; with pattern 1 only the rows of
    // most slack give them up, the split row's outer runs first.
    {
        FixedGrid g(5, 3, {logo});
        g.grid.BuildGridParts(12, 0, false);
        EXPECT_EQ(UsedPerRow(g.grid), (std::vector<std::int32_t>{5, 4, 3}));
    }
    {
        FixedGrid g(5, 3, {logo});
        g.grid.BuildGridParts(10, 1, false);
        EXPECT_EQ(UsedPerRow(g.grid), (std::vector<std::int32_t>{4, 2, 4}));
    }
    // Pattern 2: the outer runs of the split row line up with the single-run rows' ends.
    {
        FixedGrid g(5, 3, {logo});
        const double fill = g.grid.BuildGridParts(10, 2, false);
        g.grid.PlaceGridCells(fill, 2);
        const auto& cells = g.grid.cells();
        ASSERT_EQ(cells.size(), 10u);
        double singleLeft = 1e9, singleRight = -1e9, splitLeft = 1e9, splitRight = -1e9;
        for (const TVekFrame& cell : cells) {
            const bool split = std::fabs(cell.y - 75.0) < 1e-9;
            double& left = split ? splitLeft : singleLeft;
            double& right = split ? splitRight : singleRight;
            left = std::min(left, cell.x);
            right = std::max(right, cell.x);
        }
        EXPECT_NEAR(splitLeft, singleLeft, 1e-9);
        EXPECT_NEAR(splitRight, singleRight, 1e-9);
    }
}

// A 100 × 60 mm block with a logo near its left edge and 30 subjects: the rows beside the logo
// are broken, and the full rows below reach further left than their first runs. Lining those
// runs up with the full rows would put pictures on the logo; each pattern keeps them off it.
TEST(ArrangementSearch, NoPatternPutsAPictureOnTheLogoThatBreaksARow)
{
    const TVekFrame logos[] = {Box(10, 10, 40, 40), Box(10, 15, 35, 40), Box(20, 20, 35, 45), Box(12, 0, 42, 40)};
    for (const TVekFrame& logo : logos) {
        INPUT input;
        input.blocks.push_back(MillimetreBlock(0, 0, 100, 60, {logo}));
        AddDefaultKeySet(input);
        for (std::int32_t pattern : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "logo at " << logo.x << "," << logo.y << ", pattern " << pattern);
            const Outcome run = Arrange(input, 30, pattern);
            ASSERT_TRUE(run.ok) << int(run.failure);
            ASSERT_EQ(run.results[0].cells.size(), 30u);
            int onLogo = 0;
            for (const TVekFrame& cell : run.results[0].cells) {
                const bool apartX = std::fabs(cell.x - logo.x) >= (cell.width + logo.width) / 2 - 1e-9;
                const bool apartY = std::fabs(cell.y - logo.y) >= (cell.height + logo.height) / 2 - 1e-9;
                onLogo += apartX || apartY ? 0 : 1;
            }
            EXPECT_EQ(onLogo, 0);
        }
    }
}

// Staggered rows take from split even rows and add to the last row when they come out short.
// Here the last row is covered (a caption inside the block's corners) and a logo splits row 0:
// the subjects short go to the last row that has free cells.
TEST(ArrangementSearch, StaggeredRowsFillTheLastRowThatHasFreeCells)
{
    const std::vector<TVekFrame> covers{Box(10, 110, 190, 140), Box(60, 10, 90, 40)};
    for (std::int32_t take = 1; take <= 7; ++take) {
        SCOPED_TRACE(take);
        FixedGrid g(4, 3, covers);
        ASSERT_EQ(g.grid.capacity(), 7);
        const double fill = g.grid.BuildGridParts(take, 3, false);
        EXPECT_GT(fill, 0.0);
        EXPECT_EQ(g.grid.part()->used, take);
        const std::vector<std::int32_t> rows = UsedPerRow(g.grid);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[2], 0) << "the covered row takes nobody";
        g.grid.PlaceGridCells(fill, 3);
        EXPECT_EQ(g.grid.cells().size(), std::size_t(take));
    }

    // A whole design: wherever the default pattern arranges the subjects, the staggered one
    // does too, and its cells keep off the caption and the logo.
    for (std::int32_t subjects = 1; subjects <= 24; ++subjects) {
        SCOPED_TRACE(testing::Message() << subjects << " subjects");
        INPUT input;
        input.blocks.push_back(MillimetreBlock(0, 0, 300, 200, {Box(20, 160, 280, 200), Box(120, 10, 180, 60)}));
        AddDefaultKeySet(input);
        const Outcome plain = Arrange(input, subjects, 0);
        const Outcome staggered = Arrange(input, subjects, 3);
        EXPECT_EQ(staggered.ok, plain.ok) << int(staggered.failure);
        if (!staggered.ok)
            continue;
        ASSERT_EQ(staggered.results[0].cells.size(), std::size_t(subjects));
        for (const TVekFrame& cell : staggered.results[0].cells)
            for (const TVekFrame& cover : input.blocks[0].elements) {
                const bool apartX = std::fabs(cell.x - cover.x) >= (cell.width + cover.width) / 2 - 1e-9;
                const bool apartY = std::fabs(cell.y - cover.y) >= (cell.height + cover.height) / 2 - 1e-9;
                EXPECT_TRUE(apartX || apartY);
            }
    }
}

// 5 subjects of key set A over keyed blocks of capacities 6 and 4: 6 × 5 / 10 = 3, then the
// rest, 2. A job whose own key set is A places one fewer of them.
TEST(ArrangementSearch, KeyedBlocksShareTheirKeySetByCapacity)
{
    struct Case {
        CompositeKeySet own;
        std::int32_t subjects;
        std::size_t first, second;
    };
    const Case cases[] = {
        {{}, 5, 3, 2},
        {Keys({"A"}), 4, 2, 2},
        {Keys({"B"}), 5, 3, 2},
    };
    for (const Case& c : cases) {
        INPUT input;
        input.blocks.push_back(MillimetreBlock(0, 0, 120, 100));
        input.blocks.push_back(MillimetreBlock(200, 0, 80, 100));
        AddDefaultKeySet(input);
        AddKeySet(input, Keys({"A"}), 0, 5, {0, 1});
        const Outcome run = Arrange(input, c.subjects, 0, PortraitCell(), TVekSize(VekUnitRelative, 1, 1), c.own);
        ASSERT_TRUE(run.ok);
        EXPECT_DOUBLE_EQ(run.results[0].cellSize.width, 40.0);
        EXPECT_EQ(run.results[0].cells.size(), c.first);
        EXPECT_EQ(run.results[1].cells.size(), c.second);
    }
}

TEST(ArrangementSearch, KeySetsNeedRoomInTheirOwnBlocks)
{
    // Key set A has 5 subjects but its only block holds 4 cells of the largest size; the open
    // block is large. A smaller cell makes room.
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 80, 100));
    input.blocks.push_back(MillimetreBlock(100, 0, 400, 100));
    AddDefaultKeySet(input);
    AddKeySet(input, Keys({"A"}), 0, 5, {0});
    const Outcome run = Arrange(input, 9);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.results[0].cells.size(), 5u);
    EXPECT_EQ(run.results[1].cells.size(), 4u);
    EXPECT_LT(run.results[0].cellSize.width, 40.0);

    // A block of its own that can never hold them: the key set's blocks are too small.
    INPUT tiny;
    tiny.blocks.push_back(MillimetreBlock(0, 0, 8, 10));
    tiny.blocks.push_back(MillimetreBlock(100, 0, 400, 100));
    AddDefaultKeySet(tiny);
    AddKeySet(tiny, Keys({"A"}), 0, 5, {0});
    const Outcome small = Arrange(tiny, 9);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.failure, Failure::KeySetTooSmall);
}

// A block whose names matched no subject is keyed with an empty key set. It used to be left in
// no pass with its capacity still counted, so that its share of subjects got no cell.
TEST(ArrangementSearch, AKeyedBlockWithoutNamesIsFilledLikeAnOpenBlock)
{
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
    input.blocks.push_back(MillimetreBlock(0, 300, 300, 200));
    input.blocks[0].keyed = true;
    AddDefaultKeySet(input);
    input.keySets[CompositeKeySet()].blocks = {0, 1};
    const Outcome run = Arrange(input, 12);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.results[0].cells.size() + run.results[1].cells.size(), 12u);
    EXPECT_EQ(run.results[0].cells.size(), 6u);
}

// A block whose names overlap an earlier block's different key set takes nobody, and its
// capacity is not counted for the key set it names.
TEST(ArrangementSearch, ABlockOutsideEveryKeySetTakesNobody)
{
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 120, 100));
    input.blocks.push_back(MillimetreBlock(200, 0, 120, 100));
    input.blocks.push_back(MillimetreBlock(400, 0, 120, 100));
    AddDefaultKeySet(input);
    AddKeySet(input, Keys({"A", "B"}), 0, 4, {0});
    // Block 2 has the same names but was not keyed (it overlapped block 1's {A}).
    input.blocks[2].keySet = Keys({"A", "B"});
    input.blocks[1].keySet = Keys({"A"});
    const Outcome run = Arrange(input, 4);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.results[0].cells.size(), 4u);
    EXPECT_TRUE(run.results[1].cells.empty());
    EXPECT_TRUE(run.results[2].cells.empty());
}

TEST(ArrangementSearch, InputsWithoutAreaOrNumbersFailTheRun)
{
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
    EXPECT_EQ(Arrange(input, 4, 0, TVekSize(VekUnitMillimetre, 0, 50)).failure, Failure::InvalidInput);
    EXPECT_EQ(Arrange(input, 4, 0, TVekSize(VekUnitMillimetre, 40, -5)).failure, Failure::InvalidInput);
    EXPECT_EQ(Arrange(input, 4, 0, TVekSize(VekUnitMillimetre, NAN, 50)).failure, Failure::InvalidInput);
    // A board of no area matters only where a block hosts the board.
    EXPECT_TRUE(Arrange(input, 4, 0, PortraitCell(), TVekSize(VekUnitMillimetre, 0, 0)).ok);
    input.blocks[0].boardPosition = 2;
    EXPECT_EQ(Arrange(input, 4, 0, PortraitCell(), TVekSize(VekUnitMillimetre, 100, 0)).failure, Failure::InvalidInput);
    input.blocks[0].boardPosition = 0;
    input.blocks[0].elements.push_back(TVekFrame(VekUnitMillimetre, INFINITY, 0, 1, 1));
    EXPECT_EQ(Arrange(input, 4).failure, Failure::InvalidInput);
    // No blocks: nothing fits.
    EXPECT_EQ(Arrange(INPUT(), 4).failure, Failure::NothingFits);
}

// The surplus removal never takes from an empty run and never loops: a grid whose runs are all
// single cells, split by covered columns, gives them up one by one.
TEST(ArrangementSearch, SurplusRemovalNeverDrivesACountBelowZero)
{
    std::vector<TVekFrame> stripes;
    for (int c = 1; c < 9; c += 2)
        stripes.push_back(Box(c * 50.0 + 10, 0, c * 50.0 + 40, 150));
    for (std::int32_t pattern : {0, 1, 2, 3}) {
        for (std::int32_t order : {0x000, 0x100, 0x200}) {
            for (std::int32_t take = 0; take <= 16; ++take) {
                FixedGrid g(9, 3, stripes);
                ASSERT_EQ(g.grid.capacity(), 15);
                const double fill = g.grid.BuildGridParts(take, pattern | order, false);
                SCOPED_TRACE(testing::Message() << pattern << " " << order << " " << take);
                ASSERT_GE(fill, 0.0);
                std::int32_t used = 0;
                for (const auto& row : g.grid.part()->rows)
                    for (const auto& run : row) {
                        EXPECT_GE(run.used, 0);
                        used += run.used;
                    }
                EXPECT_EQ(used, g.grid.part()->used);
                if (pattern != 3) {
                    EXPECT_EQ(used, std::min(take, 15));
                }
                if (take == 0) {
                    EXPECT_EQ(fill, 0.0);
                }
            }
        }
    }
}

TEST(ArrangementSearch, ResultsGoThroughThePageTransformAndKeepBlocksWithoutCapacity)
{
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
    // All covered: no capacity.
    input.blocks.push_back(MillimetreBlock(0, 300, 300, 200, {Box(-1, 299, 301, 501)}));
    input.transform = {2.0, 0.5, 10.0, -20.0};
    const Outcome run = Arrange(input, 12);
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.results.size(), 2u);
    const TVekFrame& first = run.results[0].cells[0];
    EXPECT_NEAR(first.x, (50.0 / 3 + (160.0 / 3) / 0.8 / 2) * 2.0 + 10.0, 1e-9);
    EXPECT_NEAR(first.y, (100.0 / 3) * 0.5 - 20.0, 1e-9);
    EXPECT_NEAR(first.width, 160.0 / 3 * 2.0, 1e-9);
    EXPECT_NEAR(first.height, 200.0 / 3 * 0.5, 1e-9);
    // The block without capacity has a default entry: a relative cell and no cells.
    EXPECT_TRUE(run.results[1].cells.empty());
    EXPECT_EQ(run.results[1].cellSize.units, VekUnitRelative);
    EXPECT_FALSE(run.results[1].hasBoard);

    // On a job that ran before, such a block keeps the entry of the earlier run; the blocks
    // with capacity get new ones.
    CCompositeArrangement job;
    job.SetThreadLauncher([](std::function<void()>) -> std::thread { return std::thread(); });
    INPUT open = input;
    open.blocks[1].elements.clear();
    job.StartArrangementJob(open, PortraitCell(), 24, 0, TVekSize(VekUnitRelative, 1.0, 1.0, 0.0));
    ASSERT_TRUE(RunArrangement(job));
    const auto earlier = job.GetResults();
    ASSERT_FALSE(earlier[1].cells.empty());
    job.StartArrangementJob(input, PortraitCell(), 12, 0, TVekSize(VekUnitRelative, 1.0, 1.0, 0.0));
    ASSERT_TRUE(RunArrangement(job));
    const auto& later = job.GetResults();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].cells.size(), 12u);
    ASSERT_EQ(later[1].cells.size(), earlier[1].cells.size());
    for (std::size_t i = 0; i < later[1].cells.size(); ++i) {
        EXPECT_EQ(later[1].cells[i].x, earlier[1].cells[i].x);
        EXPECT_EQ(later[1].cells[i].y, earlier[1].cells[i].y);
    }
}

// The board row of a block that hosts it, and the board frame shrunk with the placed cells.
TEST(ArrangementSearch, TheBoardFrameTakesThePlacedCellHeight)
{
    INPUT input;
    input.blocks.push_back(MillimetreBlock(0, 0, 300, 200, {}, 4));
    const Outcome run = Arrange(input, 8, 0, PortraitCell(), TVekSize(VekUnitMillimetre, 200, 50));
    ASSERT_TRUE(run.ok);
    const auto& result = run.results[0];
    EXPECT_TRUE(result.hasBoard);
    ASSERT_EQ(result.cells.size(), 8u);
    const TVekFrame& board = result.boardFrame;
    EXPECT_NEAR(board.height, result.cells[0].height, 1e-9);
    EXPECT_NEAR(board.width / board.height, 4.0, 1e-9);
    // In the bottom row, centred; no cell on it.
    EXPECT_NEAR(board.x, 150.0, 1e-9);
    for (const TVekFrame& cell : result.cells) {
        const bool apartX = std::fabs(cell.x - board.x) >= (cell.width + board.width) / 2 - 1e-9;
        const bool apartY = std::fabs(cell.y - board.y) >= (cell.height + board.height) / 2 - 1e-9;
        EXPECT_TRUE(apartX || apartY);
    }
    EXPECT_GT(board.y, result.cells.back().y - 1e-9);
}

// No grid holds more than 2^20 cells: a start that would need more ends as at the floor, and
// counts far beyond an integer are clamped before they are converted.
TEST(ArrangementSearch, GridsBeyondTwoToTheTwentyCellsEndTheStart)
{
    struct Case {
        TVekFrame area;
        TVekSize cell;
        std::int32_t subjects;
    };
    const Case cases[] = {
        // More subjects than any grid may hold.
        {TVekFrame(VekUnitPixel, 5e4, 5e4, 1e5, 1e5), TVekSize(VekUnitPixel, 80, 100), 1100000},
        // The first fit alone: 10^8 columns.
        {TVekFrame(VekUnitPixel, 5e8, 5, 1e9, 10), TVekSize(VekUnitPixel, 10, 10), 4},
        // 10^300 columns.
        {TVekFrame(VekUnitMillimetre, 0, 0, 1e300, 1), TVekSize(VekUnitMillimetre, 1e-10, 1), 4},
    };
    for (const Case& c : cases) {
        INPUT input;
        BLOCK block;
        block.area = c.area;
        input.blocks.push_back(block);
        const Outcome run = Arrange(input, c.subjects, 0, c.cell);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.failure, Failure::NothingFits);
        EXPECT_LT(run.statistics.attempts, 5000);
    }
    // A second block that the start's cell would cut into too many cells ends that start too:
    // block 0's 80 × 100 mm would give the wide block 125,000 × 20 cells. The wide block's own
    // start (one row of 1,600 × 2,000 mm) arranges everyone there.
    INPUT two;
    two.blocks.push_back(MillimetreBlock(0, 0, 300, 200));
    BLOCK wide;
    wide.area = TVekFrame(VekUnitMillimetre, 5e6, 2000, 1e7, 2000);
    two.blocks.push_back(wide);
    const Outcome run = Arrange(two, 8);
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.results[0].cells.empty());
    EXPECT_EQ(run.results[1].cells.size(), 8u);
    EXPECT_DOUBLE_EQ(run.results[1].cellSize.width, 1600.0);
}
