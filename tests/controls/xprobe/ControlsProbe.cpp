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

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <map>

#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void waitExposed(QWidget* widget)
{
    QElapsedTimer limit;
    limit.start();
    while ((!widget->windowHandle() || !widget->windowHandle()->isExposed()) && limit.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The screen's pixels under a rectangle of it, as the user sees them.
bool shootScreen(const QRect& area, const QString& file)
{
    settle(200);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    return !shot.isNull() && shot.save(file, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Controls probe"));
    window.setGeometry(100, 100, 480, 320);
    wcSliderButton* slider = nullptr;

    using Command = std::function<void(const QString&)>;
    std::map<QString, Command> commands;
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
        say(!area.isEmpty() && shootScreen(area, file) ? QStringLiteral("shot") : QStringLiteral("noshot"));
    };
    commands["quit"] = [&](const QString&) { QCoreApplication::exit(0); };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(3);
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const auto command = commands.find(line.section(' ', 0, 0));
            if (command != commands.end())
                command->second(line.section(' ', 1));
            else
                say(QStringLiteral("unknown %1").arg(line));
        }
    });
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
