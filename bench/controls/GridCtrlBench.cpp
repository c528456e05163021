// The grid widget beside a QTableView over a QStandardItemModel of the same 100,000 x 6 texts, in
// the same font, both 1280 x 800, each pair run turn about in one process:
//  - filling the table with redraw off: time, and the heap the filled table holds (peak memory);
//  - painting a frame after a line, a page and a thumb scroll down the table;
//  - a frame at row 99,000 of 100,000 against one at row 10 of 1,000 (ours on both sides: the
//    frame must not grow with the rows).
//  - the first fill of a new grid, 51,000 rows appended one at a time as a view fills from a
//    walk, shown and painted, against a new QStandardItemModel in a new QTableView filled by
//    appendRow (the time a user waits for a list to appear).
// Selection and sorting against QItemSelectionModel and QStandardItemModel::sort are measured on
// the model in GridModelBench. The machine is shared: read the ratio of the medians.
#include "controls/grid/GridCtrl.h"
#include "support/PairedRuns.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace {

constexpr int kViewRows = 100000;
constexpr int kViewColumns = 6;
const QSize kViewSize(1280, 800);

QString viewBenchText(int row, int col)
{
    return QStringLiteral("R%1 C%2").arg((row * 7919) % kViewRows).arg(col);
}

QFont viewBenchFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

std::unique_ptr<CGridCtrl> fillGrid(int rows)
{
    auto grid = std::make_unique<CGridCtrl>();
    grid->EnableTitleTips(false);
    grid->SetFont(viewBenchFont());
    grid->resize(kViewSize);
    const bool redraw = grid->SetRedraw(false);
    grid->SetColumnCount(kViewColumns);
    grid->SetRowCount(rows + 1);
    grid->SetFixedRowCount(1);
    for (int c = 0; c < kViewColumns; ++c)
        grid->SetItemText(0, c, QStringLiteral("Column %1").arg(c));
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < kViewColumns; ++c)
            grid->SetItemText(r, c, viewBenchText(r, c));
    grid->SetRedraw(redraw);
    return grid;
}

struct ReferenceView {
    QStandardItemModel model;
    QTableView view;
};

std::unique_ptr<ReferenceView> fillReference(int rows)
{
    auto ref = std::make_unique<ReferenceView>();
    ref->view.setFont(viewBenchFont());
    ref->view.resize(kViewSize);
    ref->view.setUpdatesEnabled(false);
    ref->model.setColumnCount(kViewColumns);
    ref->model.setRowCount(rows);
    for (int c = 0; c < kViewColumns; ++c)
        ref->model.setHeaderData(c, Qt::Horizontal, QStringLiteral("Column %1").arg(c));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kViewColumns; ++c)
            ref->model.setItem(r, c, new QStandardItem(viewBenchText(r + 1, c)));
    ref->view.setModel(&ref->model);
    ref->view.verticalHeader()->setDefaultSectionSize(ref->view.fontMetrics().height() + 6);
    ref->view.setUpdatesEnabled(true);
    return ref;
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void paintFrame(QAbstractScrollArea& area, QImage& image)
{
    QPainter painter(&image);
    area.viewport()->render(&painter);
}

void BM_FillRedrawOff(benchmark::State& state)
{
    std::size_t oursHeap = 0, referenceHeap = 0;
    benchsupport::runPaired(
        state,
        [&] {
            const std::size_t before = heapInUse();
            auto grid = fillGrid(kViewRows);
            oursHeap = heapInUse() - before;
        },
        [&] {
            const std::size_t before = heapInUse();
            auto ref = fillReference(kViewRows);
            referenceHeap = heapInUse() - before;
        });
    state.counters["ours_MB"] = double(oursHeap) / 1e6;
    state.counters["reference_MB"] = double(referenceHeap) / 1e6;
    state.counters["memory_ratio"] = referenceHeap ? double(oursHeap) / double(referenceHeap) : 0;
}
BENCHMARK(BM_FillRedrawOff)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kFirstFillRows = 51000;

void BM_FirstFillAppending(benchmark::State& state)
{
    const auto ours = [] {
        auto grid = std::make_unique<CGridCtrl>();
        grid->EnableTitleTips(false);
        grid->SetFont(viewBenchFont());
        grid->resize(kViewSize);
        grid->SetColumnCount(3);
        grid->SetFixedRowCount(1);
        grid->SetFixedColumnCount(1);
        grid->show();
        grid->SetRedraw(false);
        for (int r = 1; r <= kFirstFillRows; ++r) {
            const int row = grid->InsertRow(QString());
            grid->SetItemText(row, 1, viewBenchText(r, 1));
            grid->SetItemText(row, 2, viewBenchText(r, 2));
        }
        grid->SetRedraw(true);
        grid->viewport()->repaint();
        return grid;
    };
    const auto reference = [] {
        auto ref = std::make_unique<ReferenceView>();
        ref->view.setFont(viewBenchFont());
        ref->view.resize(kViewSize);
        ref->view.setModel(&ref->model);
        ref->view.show();
        for (int r = 1; r <= kFirstFillRows; ++r)
            ref->model.appendRow({new QStandardItem, new QStandardItem(viewBenchText(r, 1)),
                                  new QStandardItem(viewBenchText(r, 2))});
        ref->view.viewport()->repaint();
        return ref;
    };
    benchsupport::runPairedFirstTimes(state, ours, reference);
    state.SetLabel("first fill of a new grid, 51,000 rows appended: CGridCtrl vs QStandardItemModel in a QTableView");
}
BENCHMARK(BM_FirstFillAppending)->Unit(benchmark::kMillisecond)->Iterations(7);

// Arg 0: line, 1: page, 2: thumb (a jump to a spread of positions).
void BM_PaintAfterScroll(benchmark::State& state)
{
    auto grid = fillGrid(kViewRows);
    auto ref = fillReference(kViewRows);
    grid->show();
    ref->view.show();
    QImage image(kViewSize, QImage::Format_RGB32);
    const auto action = state.range(0) == 0 ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderPageStepAdd;
    int step = 0;
    auto scroll = [&](QScrollBar* bar) {
        if (state.range(0) == 2)
            bar->setValue(int((std::int64_t(step) * 7919 % 1000) * bar->maximum() / 1000));
        else
            bar->triggerAction(action);
    };
    benchsupport::runPaired(
        state,
        [&] {
            ++step;
            scroll(grid->verticalScrollBar());
            paintFrame(*grid, image);
        },
        [&] {
            scroll(ref->view.verticalScrollBar());
            paintFrame(ref->view, image);
        });
}
BENCHMARK(BM_PaintAfterScroll)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_FrameDeepVersusShallow(benchmark::State& state)
{
    auto deep = fillGrid(kViewRows);
    auto shallow = fillGrid(1000);
    deep->show();
    shallow->show();
    deep->EnsureVisible(99000, 1);
    shallow->EnsureVisible(10, 1);
    QImage image(kViewSize, QImage::Format_RGB32);
    benchsupport::runPaired(state, [&] { paintFrame(*deep, image); }, [&] { paintFrame(*shallow, image); });
}
BENCHMARK(BM_FrameDeepVersusShallow)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
