// The bitmap mask dialog on a real X server, driven by its Xvfb test through the standard input
// (clicks and keys come from xdotool). The picture is a dark square on a flat background. It
// answers one line per command:
//   where         -> "preview x y w h" (the picture's rectangle on the screen) and
//                    "background x y" (a screen point on the flat background)
//   state         -> "state ACTION" (the dialog's pending action: 0 none, 1 a colour picked)
//   shoot FILE    the preview control's area of the screen, a quarter of its size, as PNG
//                 -> "shot" or "noshot"
//   quit          exits
// and reports on its own, when the dialog closes:
//   "finished RESULT KIND COLOUR"  the dialog's result, the picture's transparency kind and
//                                  colour (hex COLORREF) as the dialog left them
// Style and font are fixed, so that its screenshots compare across desktops.
#include "controls/pictures/BitmapMaskDlg.h"

#include "ProbeCommands.h"

#include <QApplication>

using namespace xprobe;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    useFixedLook();

    QImage pixels(400, 300, QImage::Format_RGB32);
    pixels.fill(qRgb(40, 160, 220));
    for (int y = 60; y < 240; ++y)
        for (int x = 120; x < 280; ++x)
            pixels.setPixel(x, y, qRgb(90 + x / 4, 40, 30 + y / 4));
    auto picture = vekImage::Bitmap::create();
    picture->setPixels(pixels);

    CBitmapMaskDlg dialog(picture);
    dialog.move(100, 100);
    QObject::connect(&dialog, &QDialog::finished, [&](int result) {
        const vekImage::TransparencyInfo info = picture->transparency();
        say(QStringLiteral("finished %1 %2 %3").arg(result).arg(int(info.kind)).arg(info.colour & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    });
    dialog.show();
    waitExposed(&dialog, 20000);
    dialog.activateWindow();

    CommandReader reader;
    reader.commands["where"] = [&](const QString&) {
        const QRect rect = dialog.previewRect();
        const QPoint origin = dialog.preview()->mapToGlobal(rect.topLeft());
        say(QStringLiteral("preview ") + rectText(QRect(origin, rect.size())));
        const QPoint background = dialog.preview()->mapToGlobal(rect.topLeft() + QPoint(rect.width() / 10, rect.height() / 10));
        say(QStringLiteral("background %1 %2").arg(background.x()).arg(background.y()));
    };
    reader.commands["state"] = [&](const QString&) { say(QStringLiteral("state %1").arg(int(dialog.pendingAction()))); };
    reader.commands["shoot"] = [&](const QString& argument) {
        dialog.preview()->RedrawNow();
        settle(200);
        const QRect area(dialog.preview()->mapToGlobal(QPoint(0, 0)), dialog.preview()->size());
        say(shootScreen(argument, area, 4, dialog.screen()) ? QStringLiteral("shot") : QStringLiteral("noshot"));
    };
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
