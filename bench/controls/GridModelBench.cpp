// The grid model's selection and sorting beside Qt's item models, each pair run turn about in
// one process, 100,000 rows of 6 texts on both sides:
//  - select all, a Shift range over all rows, and 1,000 Ctrl+clicks (list mode), each followed
//    by a walk of the selected rows with GetNextSelectedRow, against QItemSelectionModel's
//    select and selectedRows() on a QStandardItemModel;
//  - select all at 100,000 rows against select all at 1,000 (it must not grow with the rows);
//  - sorting a text column with ties (Arg 0) and an integer column (Arg 1), ascending then
//    descending, against QStandardItemModel::sort.
// The machine is shared: read the ratio of the medians, not the absolute figures.
#include "controls/grid/GridModel.h"
#include "support/PairedRuns.h"

#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times selection and sorting on a GridModel by running the same work on a second data set beside
// it. The first half builds both sides from one text and number generator, so they hold equal
// data, with data row r of the grid at row r - 1 of the item model. The benchmarks make those
// tables untimed, then hand runPaired two closures. Selection lives on between runs, so the
// closures reset it before selecting again. The walks turn a selection into a sum, which keeps its
// result in use.
constexpr int kBenchRows = 100000;
constexpr int kBenchColumns = 6;

// 7919 shares no factor with 100 or 100,000, so the remainder scatters the rows without repeating
// early. Rows 1 and 101 both give "Subject 19", and over 100,000 rows a name occurs 1,000 times;
// in column 2, row 13 gives 102,947 % 100,000, "R2947 C2", which no other row has.
QString benchText(int row, int col)
{
    // Column 0 ties often (100 distinct names); the others are unique.
    if (col == 0)
        return QStringLiteral("Subject %1").arg((row * 7919) % 100);
    return QStringLiteral("R%1 C%2").arg((row * 7919) % kBenchRows).arg(col);
}

int benchNumber(int row)
{
    return (row * 48271) % 65521;
}

std::unique_ptr<GridModel> benchGrid(int rows)
{
    auto grid = std::make_unique<GridModel>();
    grid->SetListMode(true);
    grid->SetColumnCount(kBenchColumns);
    // One row more than the data: row 0 is the fixed one and gets no text here, so data rows run
    // from 1 to rows.
    grid->SetRowCount(rows + 1);
    grid->SetFixedRowCount(1);
    GridItem integer;
    integer.mask = GVIF_TYPE;
    integer.type = GCT_INTEGER;
    grid->SetColumnInfo(1, integer);
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < kBenchColumns; ++c) {
            if (c == 1)
                grid->SetItemType(r, c, GCT_INTEGER);
            grid->SetItemText(r, c, c == 1 ? QString::number(benchNumber(r)) : benchText(r, c));
        }
    return grid;
}

std::unique_ptr<QStandardItemModel> benchItems(int rows)
{
    auto model = std::make_unique<QStandardItemModel>(rows, kBenchColumns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kBenchColumns; ++c) {
            auto* item = new QStandardItem;
            // Stored as an int, not as text, because QStandardItem compares its display data when
            // sorting: as strings, "10" would come before "9".
            if (c == 1)
                item->setData(benchNumber(r + 1), Qt::DisplayRole);
            else
                item->setText(benchText(r + 1, c));
            // The model takes ownership of the item.
            model->setItem(r, c, item);
        }
    return model;
}

// Starts at -1, passes the last row found back in, and stops when -1 comes back. The sum needs 64
// bits: rows 1 to 100,000 add up to 5,000,050,000.
std::int64_t walkGrid(const GridModel& grid)
{
    std::int64_t sum = 0;
    for (int r = grid.GetNextSelectedRow(-1); r != -1; r = grid.GetNextSelectedRow(r))
        sum += r;
    return sum;
}

std::int64_t walkItems(const QItemSelectionModel& selection)
{
    std::int64_t sum = 0;
    // selectedRows() lists a row only if all its columns are selected, so the selections made here
    // need the Rows flag.
    for (const QModelIndex& index : selection.selectedRows())
        sum += index.row();
    return sum;
}

void selectAllRows(QItemSelectionModel& selection, const QStandardItemModel& model)
{
    selection.select(QItemSelection(model.index(0, 0), model.index(model.rowCount() - 1, kBenchColumns - 1)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void BM_GridSelectAll(benchmark::State& state)
{
    const auto grid = benchGrid(kBenchRows);
    const auto items = benchItems(kBenchRows);
    // Declared after the model it points to, so it is destroyed first.
    QItemSelectionModel selection(items.get());
    benchsupport::runPaired(
        state,
        [&] {
            grid->ClearSelection();
            grid->SelectAll();
            benchmark::DoNotOptimize(walkGrid(*grid));
        },
        [&] {
            selection.clearSelection();
            selectAllRows(selection, *items);
            benchmark::DoNotOptimize(walkItems(selection));
        });
    state.SetLabel("select all + walk, 100,000 rows: GridModel vs QItemSelectionModel");
}

void BM_GridShiftRange(benchmark::State& state)
{
    const auto grid = benchGrid(kBenchRows);
    const auto items = benchItems(kBenchRows);
    QItemSelectionModel selection(items.get());
    benchsupport::runPaired(
        state,
        [&] {
            grid->SelectUnderMode(3, 1, 0, true);
            // Set between the two selections: the second then reaches from row 1 to the last data
            // row, kBenchRows.
            grid->SetSelectionAnchor({1, 0});
            grid->SelectUnderMode(3, kBenchRows, 0);
            benchmark::DoNotOptimize(walkGrid(*grid));
        },
        [&] {
            selection.select(items->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // The range covers column 0 alone; the Rows flag widens it to whole rows.
            selection.select(QItemSelection(items->index(0, 0), items->index(kBenchRows - 1, 0)),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            benchmark::DoNotOptimize(walkItems(selection));
        });
    state.SetLabel("Shift range over all rows + walk: GridModel vs QItemSelectionModel");
}

void BM_GridCtrlClicks(benchmark::State& state)
{
    const auto grid = benchGrid(kBenchRows);
    const auto items = benchItems(kBenchRows);
    QItemSelectionModel selection(items.get());
    benchsupport::runPaired(
        state,
        [&] {
            grid->ClearSelection();
            for (int i = 0; i < 1000; ++i) {
                // The highest value is 1 + 999 * 97 = 96,904, so the remainder never wraps and the
                // 1,000 rows are distinct, 97 apart.
                const int row = 1 + (i * 97) % kBenchRows;
                grid->BeginExtendSelection();
                // Anchor and target are the same row, so a click adds a single row.
                grid->SetSelectionAnchor({row, 0});
                grid->SelectUnderMode(3, row, 0);
                grid->EndExtendSelection();
            }
            benchmark::DoNotOptimize(walkGrid(*grid));
        },
        [&] {
            selection.clearSelection();
            for (int i = 0; i < 1000; ++i)
                selection.select(items->index((i * 97) % kBenchRows, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
            benchmark::DoNotOptimize(walkItems(selection));
        });
    state.SetLabel("1,000 Ctrl+clicks + walk: GridModel vs QItemSelectionModel");
}

void BM_GridSelectAllScaling(benchmark::State& state)
{
    const auto large = benchGrid(kBenchRows);
    const auto small = benchGrid(1000);
    auto selectAll = [](GridModel& grid) {
        grid.ClearSelection();
        grid.SelectAll();
        // Looks up just the first selected row; a full walk would grow with the rows and hide what
        // is compared.
        benchmark::DoNotOptimize(grid.GetNextSelectedRow(-1));
    };
    benchsupport::runPaired(state, [&] { selectAll(*large); }, [&] { selectAll(*small); });
    state.SetLabel("select all: 100,000 rows vs 1,000 rows");
}

void BM_GridSort(benchmark::State& state)
{
    const int col = int(state.range(0));
    const auto grid = benchGrid(kBenchRows);
    const auto items = benchItems(kBenchRows);
    benchsupport::runPaired(
        state,
        [&] {
            // The order is not restored, so a later run starts from the descending order the
            // previous one left, on both sides.
            grid->SortColumn(col, true);
            grid->SortColumn(col, false);
        },
        [&] {
            items->sort(col, Qt::AscendingOrder);
            items->sort(col, Qt::DescendingOrder);
        });
    state.SetLabel(col == 0 ? "sort a text column with ties, up and down: GridModel vs QStandardItemModel::sort"
                            : "sort an integer column, up and down: GridModel vs QStandardItemModel::sort");
}

} // namespace

BENCHMARK(BM_GridSelectAll)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GridShiftRange)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GridCtrlClicks)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GridSelectAllScaling)->Unit(benchmark::kMillisecond)->Iterations(50);
// The argument is the column to sort; benchGrid gives the integer type to column 1 alone, and the
// label tells only 0 from the rest.
BENCHMARK(BM_GridSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(15);
