// Memory for large pictures. A 24-megapixel frame is about a hundred megabytes: taking it from
// the kernel afresh for every picture of a print run means faulting in and zeroing every page
// of it, which costs as much as decoding the picture. Large frames are therefore mapped on
// huge pages and, when their picture goes, kept for the next one of about the same size.
#pragma once

#include <QImage>

#include <cstddef>

namespace vekImage {

// Frames from this many bytes up come from the pool; smaller ones are plain QImages.
inline constexpr std::size_t kPooledFrameBytes = std::size_t(4) << 20;

// An uninitialised picture of `width` × `height`; null when out of memory. Its pixels hold
// whatever was there before: callers write every one of them. Only 32-bit formats (RGB32,
// ARGB32 and their kin) come from the pool; any other is a plain QImage.
QImage allocateFrame(int width, int height, QImage::Format format = QImage::Format_RGB32);

// Gives every idle frame back to the kernel (tests, benchmarks, and callers about to need the
// memory for something else).
void releaseIdleFrames();

// The bytes held in idle frames.
std::size_t idleFrameBytes();

} // namespace vekImage
