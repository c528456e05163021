// The controls on a real X server, driven by the Xvfb tests (and by
// tools/make-controls-screenshots.sh) through the standard input, one command a line, one answer
// a line. Each control has a command that shows it in the probe's window at a fixed place.
//   slider              a degrees field (-180..179, wrapping) at 0
//                         -> "slider <x> <y> <w> <h> <arrow x> <arrow y>" (screen pixels)
//   set N               the slider field's value                     -> "set N"
//   value               the field's text and number                  -> "value <number> <text>"
//   popup               the slider's pop-up, if open                 -> "popup 0" or
//                         "popup 1 <x> <y> <w> <h> <keyboard mode 0/1>"
//   shoot WHAT FILE     a picture of WHAT (slider-popup) as on the screen -> "shot" or "noshot"
//   quit                exits
// and reports on its own: "changed <value>" and "closed <value>" (the field's notifications).
// New controls add a command to the table in main().
#include "controls/SliderButton.h"

#include "ProbeCommands.h"

#include <QApplication>

using namespace xprobe;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Controls probe"));
    window.setGeometry(100, 100, 480, 320);
    wcSliderButton* slider = nullptr;

    CommandReader reader;
    auto& commands = reader.commands;
    commands["slider"] = [&](const QString&) {
        if (!slider) {
            slider = new wcSliderButton(&window, wcSliderButton::kDegrees);
            slider->SetRange(-180, 179);
            slider->SetWrap(true);
            slider->setGeometry(40, 40, 120, 24);
            slider->SetValueText(0);
            QObject::connect(slider, &wcSliderButton::valueChanged, [](int v) { say(QStringLiteral("changed %1").arg(v)); });
            QObject::connect(slider, &wcSliderButton::popupClosed, [](int v) { say(QStringLiteral("closed %1").arg(v)); });
        }
        window.show();
        waitExposed(&window);
        window.activateWindow();
        settle(300);
        const QRect field(slider->mapToGlobal(QPoint(0, 0)), slider->size());
        const QPoint arrow = slider->mapToGlobal(slider->ButtonRect().center());
        say(QStringLiteral("slider %1 %2 %3").arg(rectText(field)).arg(arrow.x()).arg(arrow.y()));
    };
    commands["set"] = [&](const QString& argument) {
        if (slider)
            slider->SetValueText(argument.toInt());
        say(QStringLiteral("set %1").arg(argument.toInt()));
    };
    commands["value"] = [&](const QString&) {
        say(slider ? QStringLiteral("value %1 %2").arg(slider->GetValue()).arg(slider->text()) : QStringLiteral("value"));
    };
    commands["popup"] = [&](const QString&) {
        wcSliderPopup* popup = slider ? slider->Popup() : nullptr;
        if (!popup || !popup->isVisible())
            say(QStringLiteral("popup 0"));
        else
            say(QStringLiteral("popup 1 %1 %2").arg(rectText(popup->geometry())).arg(popup->KeyboardMode() ? 1 : 0));
    };
    commands["shoot"] = [&](const QString& argument) {
        const QString what = argument.section(' ', 0, 0), file = argument.section(' ', 1);
        QRect area;
        if (what == QLatin1String("slider-popup") && slider && slider->Popup())
            area = slider->Popup()->geometry();
        if (area.isEmpty()) {
            say(QStringLiteral("noshot"));
            return;
        }
        settle(200);
        say(shootScreen(file, area) ? QStringLiteral("shot") : QStringLiteral("noshot"));
    };
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
