// Icons drawn from our own SVG pictures at whatever size a bar or menu asks for, in the colours
// of the desktop's palette: the pictures' strokes in `currentColor` take the button text colour,
// their accents the highlight and their white the base, so that they read on dark themes too.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QPalette>

// The icon of an SVG resource; a null icon when the resource holds no picture.
QIcon PaletteSvgIcon(const QString& resource);

// The picture with the palette's colours put in for the placeholders, as drawn in `mode`.
QByteArray PaletteSvgColoured(const QByteArray& svg, const QPalette& palette, QIcon::Mode mode);
