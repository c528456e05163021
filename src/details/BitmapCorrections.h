// Image corrections on a loaded bitmap: the quarter-turn rotation, the two mirror switches, the
// LUT and sharpening of an image, applied when its file or its final bitmap is loaded.
#pragma once

#include "_common/include/ImageCorrections.h"
#include "imaging/pixels/Bitmap.h"

// Applies an image's corrections; false when the rotation or a mirror failed (the bitmap keeps
// the steps done before). A failing LUT or sharpen step raises the engine's error.
bool ApplyBitmapAdjustments(const vekImage::BitmapPtr& bitmap, const ImageCorrections& corrections);

// The result is the picture turned by `rotation` quarter turns, then flipped top to bottom when
// mirrorA is set and left to right when mirrorB is set, whether the bitmap mirrors by itself
// (the extended interface) or through the flip processor.
bool AdjustBitmap(const vekImage::BitmapPtr& bitmap, std::int32_t rotation, bool mirrorA, bool mirrorB, const LUT& lut,
                  const SharpenValues& sharpen);

// Mirrors left to right through the flip processor; true when the bitmap's row processing succeeded.
bool MirrorBitmapWithProcessor(vekImage::IBitmap& bitmap);
