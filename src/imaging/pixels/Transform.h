// Geometry of pixels: quarter turns, mirrors and transposition (exact, any bitmap format),
// rotation by any angle, and cropping.
#pragma once

#include "imaging/pixels/PixelResult.h"
#include "imaging/pixels/PixelTypes.h"

#include <QImage>
#include <QRect>

namespace vekImage {

// The exact moves below give a null picture only when out of memory.
// Counter-clockwise by a number of quarter turns (any integer; taken modulo 4).
QImage rotateQuarterTurns(const QImage& image, int quarterTurns);
QImage mirrorImage(const QImage& image, MirrorAxis axis);
// Rows become columns: the pixel at (x, y) moves to (y, x).
QImage transposeImage(const QImage& image);
// Counter-clockwise by a fraction of a turn. Quarter turns go to rotateQuarterTurns; other
// angles are resampled bilinearly onto a canvas that holds the whole turned picture, the
// corners transparent. A null picture stays null.
PixelResult<QImage> rotateImage(const QImage& image, double turns);
// The part of the picture inside the area (clipped to the picture); invalid when nothing is left.
PixelResult<QImage> cropImage(const QImage& image, const QRect& area);

// Which block moves a quarter turn of 32-bit pixels uses: the widest the processor has, or the
// baseline's (SSE2 on x86-64) even where a wider set is present, so tests hold both to one result.
enum class TurnInstructions { Best, Baseline };

namespace detail {
// A quarter turn (turns 1 to 3) or the transposition (turns 0) with the moves of `set`.
QImage remapWith(const QImage& image, int turns, TurnInstructions set);
} // namespace detail

} // namespace vekImage
