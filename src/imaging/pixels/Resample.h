// Resampling pixels to a new size: separable convolution (a widened Catmull-Rom cubic for
// quality, a box average for previews), split over the machine's cores. Alpha is resampled
// premultiplied, so edges keep their colour.
#pragma once

#include "imaging/pixels/PixelResult.h"
#include "imaging/pixels/PixelTypes.h"

#include <QImage>
#include <QSize>

#include <functional>

namespace vekImage {

// The picture at the new size; the format is kept (RGB32, ARGB32, RGBX64, RGBA64; other formats
// come back as one of these). A null picture or an empty size is invalid. `progress` (rows
// done, rows in all) may cancel.
PixelResult<QImage> resampleImage(const QImage& image, QSize size, ResampleFilter filter,
                     const std::function<bool(int, int)>& progress = {});

} // namespace vekImage
