/*
 * Measures a font's base units through Qt's metrics.
 */
#include "controls/shell/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>

QSize DialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters over 26 give twice the average: 338 pixels become 13, then 7, rounding 6.5
    // up.
    const int width = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return {qMax(1, width), qMax(1, metrics.height())};
}

QSize DialogBaseUnits()
{
    return DialogBaseUnits(QApplication::font());
}
