// Dialog base units of a font, as the platform measured them: the average width of the Latin
// letters and the line height, in pixels. Layouts given in dialog units scale with them.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>

// The horizontal (width) and vertical (height) base units of the font.
QSize DialogBaseUnits(const QFont& font);
// The application's user-interface font's.
QSize DialogBaseUnits();
// The face the program's own views and the designer draw their texts in ("Microsoft Sans Serif";
// fontconfig gives its nearest installed face).
inline QString GetDefaultUIFontName() { return QStringLiteral("Microsoft Sans Serif"); }
