// The grid widget beside a QTableView over a QStandardItemModel of the same 100,000 x 6 texts, in
// the same font, both 1280 x 800, each pair run turn about in one process:
//  - filling the table with redraw off: time, and the heap the filled table holds (peak memory);
//  - painting a frame after a line, a page and a thumb scroll down the table;
//  - a frame at row 99,000 of 100,000 against one at row 10 of 1,000 (ours on both sides: the
//    frame must not grow with the rows).
//  - the first fill of a new grid, 51,000 rows appended one at a time as a view fills from a
//    walk, shown and painted, against a new QStandardItemModel in a new QTableView filled by
//    appendRow (the time a user waits for a list to appear).
//  - a paste of 100,000 cells (20,000 rows of 5 tab-separated fields, as a spreadsheet puts them
//    on the clipboard) into a new, shown grid, against the same text split at tabs and line ends
//    and set into a QStandardItemModel in a shown QTableView; the target is under a second.
// Selection and sorting against QItemSelectionModel and QStandardItemModel::sort are measured on
// the model in GridModelBench. The machine is shared: read the ratio of the medians.
#include "controls/grid/GridCtrl.h"
#include "support/PairedRuns.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QMimeData>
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

constexpr int kPasteRows = 20000;
constexpr int kPasteColumns = 5;

QByteArray pasteBenchText()
{
    QByteArray text;
    for (int r = 0; r < kPasteRows; ++r) {
        for (int c = 0; c < kPasteColumns; ++c) {
            if (c)
                text += '\t';
            text += c == 0 ? QByteArray("Meyer, Anna ") + QByteArray::number(r) : QByteArray("$1,234.") + QByteArray::number(c * 10 + r % 10);
        }
        text += "\r\n";
    }
    return text;
}

// The paste a user waits for: the first into a grid just shown, with the notifications a dialog
// listens to and the repaint, the grid made untimed before each.
void BM_PasteHundredThousandCells(benchmark::State& state)
{
    QMimeData data;
    data.setData(QStringLiteral("text/plain"), pasteBenchText());
    std::vector<double> ours, reference;
    for (auto _ : state) {
        {
            auto grid = fillGrid(kPasteRows);
            grid->show();
            QCoreApplication::processEvents();
            int notified = 0;
            QObject::connect(grid.get(), &CGridCtrl::notified, grid.get(), [&](const GridNotify&) { ++notified; });
            ours.push_back(benchsupport::millisecondsOf([&] {
                grid->PasteFromDataObject(1, 1, &data);
                QImage frame(kViewSize, QImage::Format_RGB32);
                paintFrame(*grid, frame);
            }));
            benchmark::DoNotOptimize(notified);
        }
        {
            auto ref = fillReference(kPasteRows);
            ref->view.show();
            QCoreApplication::processEvents();
            reference.push_back(benchsupport::millisecondsOf([&] {
                const QString text = QString::fromUtf8(data.data(QStringLiteral("text/plain")));
                const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
                for (int r = 0; r < lines.size(); ++r) {
                    const QStringList fields = lines[r].split(u'\t');
                    for (int c = 0; c < fields.size() && 1 + c < kViewColumns; ++c)
                        ref->model.setData(ref->model.index(r, 1 + c), fields[c].trimmed());
                }
                QImage frame(kViewSize, QImage::Format_RGB32);
                paintFrame(ref->view, frame);
            }));
        }
    }
    const double oursMs = benchsupport::median(ours), referenceMs = benchsupport::median(reference);
    state.counters["ours_ms"] = oursMs;
    state.counters["reference_ms"] = referenceMs;
    state.counters["ratio"] = referenceMs > 0 ? oursMs / referenceMs : 0;
    state.counters["target_ratio"] = oursMs / 1000.0; // of the second a paste may take
    state.SetLabel("paste of 100,000 cells: CGridCtrl vs QStandardItemModel in a QTableView");
}
BENCHMARK(BM_PasteHundredThousandCells)->Unit(benchmark::kMillisecond)->Iterations(5);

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
