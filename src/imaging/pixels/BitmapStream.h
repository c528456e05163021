// The stored form of a bitmap in a stream: a framed, versioned record that says its own
// length, so that whatever follows it in the stream is found exactly where the writer left
// off. Pixels go in lossless (PNG) or, when asked, as JPEG for opaque 8-bit pictures.
//
//   "VKBM", u16 version 0x0100, u16 flags (bit 0: a mask record follows), u32 body length,
//   body: i32 width, i32 height, u8 pixel format (0 none, 1 RGB32, 2 ARGB32, 3 RGBX64,
//   4 RGBA64), u8 compression (0 PNG, 1 JPEG, 2 JPEG turned upright by its own EXIF
//   orientation; records without the turned form read as before), u8 bits per channel, u8 the file's own alpha,
//   f64 dpi x, f64 dpi y, i32 transparent colour, u32 ICC length + bytes, u32 pixel length +
//   bytes, then the mask's own record when flag bit 0 is set. Little-endian.
#pragma once

#include "platform/com/HResult.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

namespace storage {
class Stream;
}

namespace vekImage {

struct BitmapRecord {
    QImage pixels;                  // RGB32, ARGB32, RGBX64 or RGBA64, or null
    QByteArray iccProfile;
    double dpiX = 0, dpiY = 0;
    int bitsPerChannel = 8;
    bool ownAlpha = false;
    std::int32_t transparentColour = -1;
    QImage mask;                    // null: none
    // RGB32 pixels that are exactly the decode of these JPEG bytes, turned by the bytes' own EXIF
    // orientation: stored as they are, in any save format (decoding and turning them gives the
    // same pixels, so nothing is lost and nothing encoded). A record read back fills it when its
    // pixels came as JPEG.
    QByteArray jpeg;
    // With no pixels: the size of the RGB32 picture the JPEG bytes decode to (turned), stored as they are
    // without decoding them first. Read back, the record has the decoded pixels.
    QSize jpegSize;
    // Pixels that are exactly the decode of these PNG bytes (the reader's, into their format):
    // stored as they are, in any save format but JPEG's, which encodes opaque 8-bit pixels anew.
    // A record read back fills it when its pixels came as compressed PNG, so a picture keeps
    // its compressed form through every later save.
    QByteArray png;
};

// Storage choices (the bitmap's save format): 0 lossless and fast, 1 lossless and smallest,
// 2 JPEG at `quality` (0 means 92) for opaque 8-bit pixels, lossless otherwise; with 0 and 1, a
// `quality` of 1 to 9 is the lossless form's zlib level instead (1 the fastest). Pixels that
// carry their own JPEG bytes keep them whatever the choice, a turned JPEG with its turn; pixels
// that carry their own PNG bytes keep them with the lossless choices.
QByteArray encodeBitmapRecord(const BitmapRecord& record, int format, int quality, QString* error);
// Decodes one record from the start of `data`; `used` receives its length.
// With `reduceForBytes`, for a copy reduced to about that many bytes (3 a pixel) made next: JPEG
// pixels come decoded at the smallest of libjpeg-turbo's halving scales (1/2, 1/4, 1/8) that still
// holds that copy each way, and then carry no JPEG bytes; other pixels, and a picture with a
// mask, come whole.
bool decodeBitmapRecord(const QByteArray& data, BitmapRecord* record, qsizetype* used, QString* error,
                        std::int64_t reduceForBytes = 0);

HRESULT writeBitmapRecord(storage::Stream& stream, const BitmapRecord& record, int format, int quality, QString* error);
// Reads one record at the stream's position and leaves the position just after it;
// `reduceForBytes` as for decodeBitmapRecord.
HRESULT readBitmapRecord(storage::Stream& stream, BitmapRecord* record, QString* error, std::int64_t reduceForBytes = 0);

} // namespace vekImage
