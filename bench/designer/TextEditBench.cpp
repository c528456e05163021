// The text dialog's editing against the engine work it cannot avoid, each pair run turn about in
// one process (the machine is shared: read the ratio of the medians):
//  - a keystroke in the text-image control (insert, layout, repaint) in a 2,000-character text of
//    200 runs, against one engine draw of that text at the control's size;
//  - a step of the size spin over 10,000 characters in 1,000 runs, against one setCharFormat per
//    run on the same text.
#include "designer/DesignEditTextDlg.h"
#include "designer/VekTextImageCtl.h"
#include "imaging/model/Render.h"
#include "support/PairedRuns.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

using namespace vekImage;

namespace {

// `runs` runs of `runLength` characters each, alternating bold and size so no two neighbours merge.
std::shared_ptr<TextObject> benchText(int runs, int runLength, TVekSize frame)
{
    auto text = std::make_shared<TextObject>();
    LogFontRecord font;
    font.faceName = QStringLiteral("Liberation Sans");
    text->setFont(0, -1, font);
    QString characters;
    const QString words = QStringLiteral("portrait day ");
    for (int i = 0; i < runs * runLength; ++i)
        characters += words.at(i % words.size());
    text->setText(characters);
    for (int r = 0; r < runs; ++r) {
        CharFormat format;
        format.mask = CfmSize | CfmBold;
        format.size = 0.05 + 0.01 * (r % 3);
        format.effects = (r % 2) ? CfeBold : 0u;
        text->setCharFormat(r * runLength, (r + 1) * runLength, format);
    }
    text->setWrap(true);
    text->setSize(frame);
    return text;
}

void BM_KeystrokeAgainstEngineDraw(benchmark::State& state)
{
    auto text = benchText(200, 10, TVekSize(VekUnitInch, 6.0, 4.0));
    CVekTextImageCtl control;
    control.resize(640, 440);
    control.SetObject(text);
    control.show();
    QApplication::processEvents();
    control.setSelection(1000, 1000);
    const QSize size = control.textRect().size();

    bool type = true;
    const auto ours = [&] {
        // Typing and taking it back in turn keeps the text at its size.
        QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        type ? QStringLiteral("a") : QString());
        type = !type;
        QApplication::sendEvent(&control, &press);
        control.repaint();
    };
    const auto reference = [&] { benchmark::DoNotOptimize(drawnPicture(*text, size)); };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("keystroke in 2,000 characters of 200 runs vs one engine draw at the control's size");
}
BENCHMARK(BM_KeystrokeAgainstEngineDraw)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_SizeSpinAgainstSetCharFormatPerRun(benchmark::State& state)
{
    auto edited = benchText(1000, 10, TVekSize(VekUnitInch, 6.0, 4.0));
    auto plain = benchText(1000, 10, TVekSize(VekUnitInch, 6.0, 4.0));
    CDesignEditTextDlg dialog;
    dialog.SetTextObject(edited, 0);
    dialog.show();
    QApplication::processEvents();
    dialog.textControl()->selectAll();

    int direction = 1;
    const auto ours = [&] {
        dialog.sizeField()->stepBy(direction);
        direction = -direction;
    };
    const std::vector<TextRun> runs = plain->textRuns();
    int referenceDirection = 1;
    const auto reference = [&] {
        for (const TextRun& run : runs) {
            CharFormat format;
            format.mask = CfmSize;
            format.size = run.format.size + 0.1 * referenceDirection;
            plain->setCharFormat(run.start, run.start + run.length, format);
        }
        referenceDirection = -referenceDirection;
    };
    benchsupport::runPaired(state, ours, reference);
    state.SetLabel("size spin over 10,000 characters in 1,000 runs vs one setCharFormat per run");
}
BENCHMARK(BM_SizeSpinAgainstSetCharFormatPerRun)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
