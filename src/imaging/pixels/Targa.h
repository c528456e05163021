// TARGA files: Qt reads them but has no writer, so the engine writes its own: uncompressed
// 24-bit true colour, rows from the top, with the version 2 footer that readers look for.
#pragma once

#include <QByteArray>
#include <QImage>

namespace vekImage {

// The file's bytes, or empty for a null picture or one too large for the format's 16-bit sizes.
// Alpha is dropped: the files carry prints, which are opaque.
QByteArray encodeTarga(const QImage& image);

} // namespace vekImage
