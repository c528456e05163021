// Number and geometry helpers.
#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>

// The final mix of a 32-bit hash (MurmurHash3's): every bit of the result depends on every bit
// of x, so that a table may take its slot from any of them.
inline std::uint32_t MixHashBits(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// The largest rectangle of the picture's proportions that fits the box, centred in it (an odd
// pixel of slack goes before the picture). The box itself when the picture has no area.
QRect FitRectKeepAspect(int boxLeft, int boxTop, int boxWidth, int boxHeight, int pictureWidth, int pictureHeight);
inline QRect FitRectKeepAspect(const QRect& box, int pictureWidth, int pictureHeight)
{
    return FitRectKeepAspect(box.left(), box.top(), box.width(), box.height(), pictureWidth, pictureHeight);
}

// The size of the reduced working copy of a bitmap: scaled by the square root of
// budget / (width × height × 3) and truncated; when both sides come out equal for a picture
// that is not square, the larger side gets one more pixel. The source size itself when there is
// no budget (0), when the picture has no area, or when the result would not be smaller on both
// sides: a working copy is never an enlargement. Each side keeps at least one pixel.
QSize RuntimeBitmapSize(QSize source, std::uint64_t budget);
