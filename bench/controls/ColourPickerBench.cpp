// Opening the colour picker's pop-up (built, laid out, shown and painted, then closed by Escape)
// against opening a QMenu of 40 actions with colour swatches the same way; the pair runs turn
// about in one process. The machine is shared: read the ratio of the medians.
#include "controls/ColourPicker.h"
#include "support/PairedRuns.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <benchmark/benchmark.h>

namespace {

void settleEvents()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void escape(QWidget* widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

void BM_OpenColourPopup(benchmark::State& state)
{
    QWidget window;
    auto* picker = new CColourPicker(&window);
    picker->setGeometry(10, 10, 60, picker->height());
    window.resize(200, 100);
    window.show();
    settleEvents();

    QMenu menu;
    for (const NamedColour& entry : ColourPopupLayout::colours()) {
        QPixmap swatch(16, 16);
        swatch.fill(toQColor(entry.colour));
        menu.addAction(QIcon(swatch), QString::fromLatin1(entry.name));
    }

    const auto ours = [&] {
        picker->click();
        CColourPickerPopup* popup = picker->popup();
        popup->repaint();
        settleEvents();
        escape(popup);
        settleEvents();
    };
    const auto reference = [&] {
        menu.popup(picker->mapToGlobal(QPoint(0, picker->height())));
        menu.repaint();
        settleEvents();
        escape(&menu);
        settleEvents();
    };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("colour pop-up vs QMenu of 40 coloured actions");
}
BENCHMARK(BM_OpenColourPopup)->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace
