// The probe's side of the Xvfb tests (the test's side is ProbeDriver.h): commands read from the
// standard input, one a line, while the event loop runs; answers and reports written one a line
// on the standard output; and the screen's pixels taken as the X server shows them. Header only:
// each probe is an executable of its own with the libraries of what it shows.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <map>

#include <unistd.h>

namespace xprobe {

// One line to the test, at once: it waits for it.
inline void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The look of a probe whose screenshots are compared across desktops: the Fusion style with its
// own palette, DejaVu Sans of 12 pixels. Call it once the application is there.
inline void useFixedLook()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    QApplication::setPalette(QApplication::style()->standardPalette());
}

// Runs the event loop for a while, so that what was asked is painted and the server has it.
inline void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until the widget's window is on the screen; false when it did not come in time.
inline bool waitExposed(QWidget* widget, int ms = 20000)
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

// Shows a top-level window with its top-left corner at the screen point, and runs the event loop
// until it is on the screen there: without a window manager the move is the server's at once, and
// Qt hears of it a little later. False when it did not come in time.
inline bool showAt(QWidget* window, QPoint at, int ms = 10000)
{
    window->move(at);
    window->show();
    if (!waitExposed(window, ms))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (window->mapToGlobal(QPoint(0, 0)) != at && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    settle(100);
    return window->mapToGlobal(QPoint(0, 0)) == at;
}

// "x y w h", as the answers give a rectangle.
inline QString rectText(const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Saves the screen's pixels under `area` (the whole screen when it is empty) as PNG, as the user
// sees them, made `shrink` times smaller; false when there was nothing to save.
inline bool shootScreen(const QString& file, const QRect& area = {}, int shrink = 1, QScreen* screen = nullptr)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QImage shot = area.isEmpty() ? screen->grabWindow(0).toImage()
                                 : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (shot.isNull())
        return false;
    if (shrink > 1)
        shot = shot.scaled(shot.size() / shrink, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return shot.save(file, "PNG");
}

// The probe's commands, by their first word; the rest of the line is the command's argument. A
// line no command takes is answered "unknown <line>". "quit" ends the event loop with 0, the end
// of the input with 3. Make it once the application is there, fill `commands`, say "ready" and
// run the event loop.
class CommandReader {
public:
    using Command = std::function<void(const QString& argument)>;

    CommandReader()
    {
        commands["quit"] = [](const QString&) { QCoreApplication::exit(0); };
        QObject::connect(&m_input, &QSocketNotifier::activated, [this] { read(); });
    }
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

    std::map<QString, Command> commands;

private:
    void read()
    {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_input.setEnabled(false);
            QCoreApplication::exit(3);
            return;
        }
        m_pending.append(buffer, got);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            const auto command = commands.find(line.section(' ', 0, 0));
            if (command != commands.end())
                command->second(line.section(' ', 1));
            else
                say(QStringLiteral("unknown %1").arg(line));
        }
    }

    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_pending;
};

} // namespace xprobe
