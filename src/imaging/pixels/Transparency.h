// Transparency of a picture from outside its pixels: a colour drawn transparent, or a mask
// image whose grey level is the opacity; and the alpha of a picture as a grey image.
#pragma once

#include <QImage>

#include <cstdint>

namespace vekImage {

// A COLORREF (0x00BBGGRR) as a Qt colour, and back.
QRgb rgbFromColorRef(std::int32_t colour);
std::int32_t colorRefFromRgb(QRgb rgb);

// The picture with every pixel of exactly that colour made fully transparent (ARGB32 or
// RGBA64; 16-bit pixels compare at 8 bits).
QImage applyTransparentColour(const QImage& image, std::int32_t colorRef);

// The picture with its alpha multiplied by the mask's grey level (and the mask's own alpha).
// A mask of another size is stretched over the picture. Null when out of memory.
QImage applyMaskImage(const QImage& image, const QImage& mask);

// The alpha channel as a grey picture (RGB32): white opaque, black transparent.
QImage alphaAsGrey(const QImage& image);

// A mask (grey level times alpha is the opacity) as output takes it for a luminosity soft mask
// read with an inverted decode: 8-bit grey, black where the picture shows, white where it is hidden.
QImage preparedMask(const QImage& mask);

} // namespace vekImage
