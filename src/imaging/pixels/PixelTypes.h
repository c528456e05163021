// The plain values the pixel families take: resampling filters, mirror axes, file formats and
// save options. Apart from the bitmap's interface, so that a resampler or a codec does not
// include it.
#pragma once

namespace vekImage {

enum class MirrorAxis { LeftRight, TopBottom };

enum class ResampleFilter {
    Fast,        // box average: previews
    HighQuality, // Catmull-Rom cubic, widened when shrinking
};

// File types for `IBitmap::saveFile`.
enum class FileFormat { ByExtension, Jpeg, Png, Tiff, Bmp, Targa };

struct FileSaveOptions {
    FileFormat format = FileFormat::ByExtension;
    int quality = 90; // JPEG quality 1..100
};

} // namespace vekImage
