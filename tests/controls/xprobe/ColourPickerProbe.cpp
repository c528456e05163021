// A colour picker on a real X server, driven by the colour picker's Xvfb test through its
// standard input (clicks come from xdotool). It answers one line per command:
//   place X Y     the picker's top-left corner to screen point X, Y  -> "placed x y w h"
//   shoot FILE    the open pop-up's area of the screen, as PNG       -> "shot" or "noshot"
//   quit          exits
// and reports on its own:
//   "popup x y w h"        the pop-up opened there (screen coordinates)
//   "notify CODE COLOUR"   a notification of the picker (codes 1-5), the colour in hex
//   "closed"               the pop-up is gone
// The style and font are fixed, so that its screenshots compare across desktops.
#include "controls/ColourPicker.h"

#include "ProbeCommands.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

using namespace xprobe;

int main(int argc, char** argv)
{
    useFixedStyle();
    QApplication application(argc, argv);
    useFixedLook();

    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setWindowTitle(QStringLiteral("Colour picker probe"));
    auto* picker = new CColourPicker(&window);
    picker->setGeometry(0, 0, 60, picker->height());
    picker->SetColour(colourRef(255, 104, 32));
    window.setFixedSize(picker->size());

    const auto report = [](int code) {
        return [code](ColourRef colour) { say(QStringLiteral("notify %1 %2").arg(code).arg(colour, 8, 16, QLatin1Char('0'))); };
    };
    QObject::connect(picker, &CColourPicker::selectionChanged, report(1));
    QObject::connect(picker, &CColourPicker::dropDownOpened, [&](ColourRef colour) {
        report(2)(colour);
        if (CColourPickerPopup* popup = picker->popup()) {
            QObject::connect(popup, &QObject::destroyed, [] { say(QStringLiteral("closed")); });
            waitExposed(popup, 10000);
            say(QStringLiteral("popup ") + rectText(popup->geometry()));
        }
    });
    QObject::connect(picker, &CColourPicker::popupClosed, report(3));
    QObject::connect(picker, &CColourPicker::selectionEnded, report(4));
    QObject::connect(picker, &CColourPicker::selectionCancelled, report(5));

    CommandReader reader;
    reader.commands["place"] = [&](const QString& argument) {
        const QPoint at(argument.section(' ', 0, 0).toInt(), argument.section(' ', 1, 1).toInt());
        window.move(at);
        window.show();
        waitExposed(&window, 10000);
        // Without a window manager the move is the server's at once; wait until Qt saw it.
        QElapsedTimer limit;
        limit.start();
        while (picker->mapToGlobal(QPoint(0, 0)) != at && limit.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        settle(100);
        say(QStringLiteral("placed ") + rectText(QRect(picker->mapToGlobal(QPoint(0, 0)), picker->size())));
    };
    reader.commands["shoot"] = [&](const QString& argument) {
        CColourPickerPopup* popup = picker->popup();
        if (!popup) {
            say(QStringLiteral("noshot"));
            return;
        }
        popup->repaint();
        settle(300);
        say(shootScreen(argument, popup->geometry(), 1, popup->screen()) ? QStringLiteral("shot") : QStringLiteral("noshot"));
    };
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
