// The stream forms of a job's pictures: a graphic's stream (its kind, transparency, mask and
// draft and final bitmaps or its graphic-file object) and the picture stream of a mask or a
// background (a first picture and a second). Streams are composed and parsed in memory, so
// every length is checked against the bytes there are before anything is read past it.
#pragma once

#include "joblists/GraphicImage.h"

#include <QByteArray>

#include <cstdint>
#include <utility>

namespace picturestreams {

// The graphic stream of graphic: its draft bitmap made within draftBytes (width × height × 3),
// and its full bitmap unless leaveOutFinal. The length fields hold exactly what the engine wrote.
QByteArray ComposeGraphicStream(const CGraphicImage& graphic, bool leaveOutFinal, std::uint64_t draftBytes);

// Why a graphic stream gave no picture.
enum class GraphicFault {
    None,
    NotAGraphic,  // a schema or kind this program does not know: no graphic, nothing to report
    NoPicture,    // its lengths leave the stream, or the picture asked for was left out
    ForeignBody,  // the engine could not read the pictures (another program's engine form)
};

// The graphic of a graphic stream with its draft or final bitmap. A stream ending inside its
// fixed fields raises the archive exception EndOfFile; a bitmap payload of an unknown schema
// raises the engine error E_POINTER. Anything else that gives no picture is an empty value,
// with fault (when given) saying why.
CGraphicImage ParseGraphicStream(const QByteArray& bytes, bool final, GraphicFault* fault = nullptr);
// The stored kind (0 for a schema this program does not know).
std::int32_t ParseGraphicKind(const QByteArray& bytes);
// The stored transparency colour and mask bitmap (a mask the engine cannot read: none).
std::pair<std::int32_t, vekImage::BitmapPtr> ParseGraphicTransparency(const QByteArray& bytes);

// A mask's or background's picture stream, as the programs that make them write it.
QByteArray ComposePictureStream(const vekImage::BitmapPtr& first, const vekImage::BitmapPtr& second);
// Its first or second picture; null for a schema other than 0x01xx, lengths that leave the
// stream, or a picture the engine cannot read (*foreign then set). A stream ending inside its
// fixed fields raises the archive exception EndOfFile.
vekImage::BitmapPtr ParsePictureStream(const QByteArray& bytes, bool second, bool* foreign = nullptr);

} // namespace picturestreams
