// The "Text" dialog on a real X server, driven by its Xvfb test through the standard input (keys
// and clicks come from xdotool). It edits a text object of a 4 x 1 inch frame holding
// "Class photo" in Liberation Sans at 0.35 of the frame's height. One line per command:
//   place X Y           shows the dialog at screen point X, Y -> "placed" with the screen rectangles
//                       of the dialog, the text's frame in the control, the bold button and OK
//   shoot FILE          the dialog's area of the screen, as PNG -> "shot" or "noshot"
//   compare SHOWN DRAWN the control's text frame as the screen shows it, without caret or
//                       selection, and the engine's draw of the object at that size -> "compared"
//   quit                exits
// and reports on its own "selection START END" when the control's selection changes, and
// "accepted TEXT|BOLD-RUNS" when OK ends the dialog (bold runs as start:end, comma separated).
// Its look is the probes' fixed one, so that its screenshots compare across desktops.
#include "designer/DesignEditTextDlg.h"
#include "designer/VekTextImageCtl.h"
#include "imaging/model/Render.h"

#include "ProbeCommands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>

using namespace xprobe;
using namespace vekImage;

namespace {

QString textDialogProbeRect(QWidget* widget, const QRect& local)
{
    return rectText(QRect(widget->mapToGlobal(local.topLeft()), local.size()));
}

QString textDialogProbeResult(const TextObject& text)
{
    QStringList bold;
    for (const TextRun& run : text.textRuns()) {
        if (run.format.bold() && run.start < text.textLength() - 1)
            bold << QStringLiteral("%1:%2").arg(run.start).arg(std::min(run.start + run.length, text.textLength() - 1));
    }
    QString characters = text.text();
    characters.replace(RichText::kParagraphBreak, u'/');
    return characters + u'|' + bold.join(u',');
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    useFixedLook();

    auto text = std::make_shared<TextObject>();
    LogFontRecord face;
    face.faceName = QStringLiteral("Liberation Sans");
    text->setFont(0, -1, face);
    CharFormat size;
    size.mask = CfmSize;
    size.size = 0.35;
    text->setCharFormat(0, -1, size);
    text->setText(QStringLiteral("Class photo"));
    text->setSize(TVekSize(VekUnitInch, 4.0, 1.0));

    CDesignEditTextDlg dialog;
    dialog.SetTextObject(text, 0);
    dialog.resize(640, 260);
    CVekTextImageCtl* control = dialog.textControl();
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QAbstractButton* ok = buttons->button(QDialogButtonBox::Ok);

    QObject::connect(control, &CVekTextImageCtl::selectionChanged,
                     [](int start, int end) { say(QStringLiteral("selection %1 %2").arg(start).arg(end)); });
    QObject::connect(&dialog, &QDialog::accepted, [&] { say(QStringLiteral("accepted ") + textDialogProbeResult(*text)); });

    CommandReader reader;
    reader.commands["place"] = [&](const QString& argument) {
        const QPoint at(argument.section(' ', 0, 0).toInt(), argument.section(' ', 1, 1).toInt());
        dialog.move(at);
        dialog.show();
        waitExposed(&dialog, 10000);
        QElapsedTimer limit;
        limit.start();
        while (dialog.mapToGlobal(QPoint(0, 0)) != at && limit.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        settle(100);
        say(QStringLiteral("placed %1 | %2 | %3 | %4")
                .arg(textDialogProbeRect(&dialog, dialog.rect()), textDialogProbeRect(control, control->textRect()),
                     textDialogProbeRect(dialog.effectButton(CfeBold), dialog.effectButton(CfeBold)->rect()),
                     textDialogProbeRect(ok, ok->rect())));
    };
    reader.commands["shoot"] = [&](const QString& argument) {
        dialog.repaint();
        settle(200);
        const QRect area(dialog.mapToGlobal(QPoint(0, 0)), dialog.size());
        say(shootScreen(argument, area, 1, dialog.screen()) ? QStringLiteral("shot") : QStringLiteral("noshot"));
    };
    reader.commands["compare"] = [&](const QString& argument) {
        // Neither caret nor selection: the focus on OK, the caret at the end.
        const int end = text->textLength() - 1;
        control->setSelection(end, end);
        ok->setFocus();
        control->repaint();
        settle(200);
        const QRect frame = control->textRect();
        const bool shown = shootScreen(argument.section(' ', 0, 0),
                                       QRect(control->mapToGlobal(frame.topLeft()), frame.size()), 1, dialog.screen());
        const bool saved = drawnPicture(*text, frame.size()).save(argument.section(' ', 1, 1), "PNG");
        control->setFocus();
        say(shown && saved ? QStringLiteral("compared") : QStringLiteral("notcompared"));
    };
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
