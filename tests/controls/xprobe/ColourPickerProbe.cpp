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

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include <cstdio>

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

bool waitExposed(QWidget* widget, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (widget->windowHandle() && widget->windowHandle()->isExposed())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return false;
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication application(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    QApplication::setPalette(QApplication::style()->standardPalette());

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
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QString command = line.section(' ', 0, 0);
            if (command == QLatin1String("place")) {
                const QPoint at(line.section(' ', 1, 1).toInt(), line.section(' ', 2, 2).toInt());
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
            } else if (command == QLatin1String("shoot")) {
                CColourPickerPopup* popup = picker->popup();
                if (!popup) {
                    say(QStringLiteral("noshot"));
                    continue;
                }
                popup->repaint();
                settle(300);
                const QRect area = popup->geometry();
                const QImage shot =
                    popup->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
                shot.save(line.section(' ', 1), "PNG");
                say(QStringLiteral("shot"));
            } else if (command == QLatin1String("quit")) {
                QCoreApplication::exit(0);
            }
        }
    });
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
