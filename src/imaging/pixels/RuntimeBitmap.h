// The reduced working copy of a bitmap that the job's graphics draw from: a picture shrunk to a
// byte budget so that large originals do not have to stay in memory at full size.
#pragma once

#include "imaging/pixels/Bitmap.h"

#include <cstdint>

// `CreateRuntimeBitmap`: with no budget (0) the source itself, or with `copy` a new bitmap
// holding the source's contents. With a budget the size is foundation's RuntimeBitmapSize; when
// that is not smaller than the source, as for no budget; otherwise a new bitmap with the
// source's contents resampled to that size at 8 bits per channel (an alpha channel and the
// bitmap's transparency are kept), with the high-quality resampler unless the options ask for
// the fast one. A bitmap that cannot be made throws CMyException E_CANNOT_CREATE_BITMAP; a
// failing bitmap operation raises its engine error; a null source raises E_POINTER.
vekImage::BitmapPtr CreateRuntimeBitmap(const vekImage::BitmapPtr& source, std::uint64_t budget, bool copy);
