// The pick list's costs beside their references, each pair run turn about in one process:
//  - a repaint and 100 Down presses (each painted) on a list of 100,000 items, against the same
//    on a list of 100: painting and the keys must not grow with the list;
//  - filling a list with 100,000 texts, against a QListWidget given the same texts one by one
//    (Arg 0), all at once with addItems (Arg 1), and one by one into both lists on the screen
//    (Arg 2: our scroll bar follows every item).
// The machine is shared: read the ratio of the medians, not the absolute figures.
#include "controls/PickListCtl.h"
#include "support/PairedRuns.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

QStringList benchTexts(int count)
{
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i)
        texts << QStringLiteral("Package %1, 8 x 10 print").arg(i);
    return texts;
}

std::unique_ptr<CPickListCtl> shownList(const QStringList& texts)
{
    auto list = std::make_unique<CPickListCtl>();
    list->resize(220, 320);
    list->SetRedraw(false);
    for (const QString& text : texts)
        list->AddString(text);
    list->SetRedraw(true);
    list->show();
    QApplication::processEvents();
    return list;
}

void repaintAndPressDown(CPickListCtl& list)
{
    list.SetTopIndex(0);
    list.SetCurSel(0);
    list.repaint();
    for (int i = 0; i < 100; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(&list, &down);
        list.repaint();
    }
}

void BM_PickListRepaintAndDown(benchmark::State& state)
{
    const auto large = shownList(benchTexts(100000));
    const auto small = shownList(benchTexts(100));
    benchsupport::runPaired(state, [&] { repaintAndPressDown(*large); }, [&] { repaintAndPressDown(*small); });
    state.SetLabel("100,000 items vs 100 items: repaint + 100 Down");
}

void BM_PickListFill(benchmark::State& state)
{
    const QStringList texts = benchTexts(100000);
    const bool bulk = state.range(0) == 1, shown = state.range(0) == 2;
    benchsupport::runPaired(
        state,
        [&] {
            CPickListCtl list;
            list.resize(220, 320);
            if (shown)
                list.show();
            for (const QString& text : texts)
                list.AddString(text);
            if (shown)
                QApplication::processEvents();
            benchmark::DoNotOptimize(list.GetCount());
        },
        [&] {
            QListWidget list;
            list.resize(220, 320);
            if (shown)
                list.show();
            if (bulk) {
                list.addItems(texts);
            } else {
                for (const QString& text : texts)
                    list.addItem(text);
            }
            if (shown)
                QApplication::processEvents();
            benchmark::DoNotOptimize(list.count());
        });
    state.SetLabel(bulk    ? "fill 100,000 vs QListWidget::addItems"
                   : shown ? "fill 100,000 shown vs QListWidget::addItem each, shown"
                           : "fill 100,000 vs QListWidget::addItem each");
}

} // namespace

BENCHMARK(BM_PickListRepaintAndDown)->Iterations(41)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickListFill)->Arg(0)->Arg(1)->Arg(2)->Iterations(7)->Unit(benchmark::kMillisecond);
