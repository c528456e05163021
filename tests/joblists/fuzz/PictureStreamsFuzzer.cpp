// Feeds untrusted bytes to the readers of graphic, mask and background streams: the first byte
// picks the reader and whether the bytes are taken as they are or written over a well-formed
// stream (so that the damage lands inside pictures the engine would otherwise read). A damaged
// stream may only raise the archive exception or an engine error; anything else, a crash, a
// read past the bytes or a leak is a fault.
#include "foundation/Exceptions.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/VectorGraphic.h"
#include "joblists/PictureStreams.h"

#include <QImage>

#include <cstdint>

namespace {

using namespace picturestreams;

vekImage::BitmapPtr bitmap(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    auto result = vekImage::Bitmap::create();
    result->setPixels(image);
    return result;
}

const QByteArray& wellFormed(int which)
{
    static const QByteArray streams[] = {
        ComposeGraphicStream(CGraphicImage(bitmap(24, 16, qRgba(10, 20, 30, 200)), -1, bitmap(24, 16, qRgb(128, 128, 128))),
                             false, 12 * 8 * 3),
        ComposeGraphicStream(CGraphicImage(bitmap(8, 8, qRgb(1, 2, 3)), 0x00010203), true, 0),
        [] {
            auto file = std::make_shared<vekImage::GraphicFile>();
            file->loadData("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
            return ComposeGraphicStream(CGraphicImage(std::shared_ptr<vekImage::IGraphicFile>(file)), false, 0);
        }(),
        ComposePictureStream(bitmap(6, 4, qRgb(0, 0, 0)), bitmap(12, 8, qRgb(255, 255, 255))),
    };
    return streams[which % 4];
}

void readAll(const QByteArray& bytes, int reader)
{
    switch (reader % 4) {
    case 0: ParseGraphicStream(bytes, false); ParseGraphicStream(bytes, true); break;
    case 1: ParseGraphicKind(bytes); ParseGraphicTransparency(bytes); break;
    case 2: ParsePictureStream(bytes, false); break;
    default: ParsePictureStream(bytes, true); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int selector = data[0];
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (selector & 0x80) {
        // Pairs of (place, byte) written over a well-formed stream; a last odd byte cuts it.
        QByteArray stream = wellFormed(selector >> 2);
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            if (stream.isEmpty())
                break;
            const qsizetype at = (qsizetype(std::uint8_t(bytes[i])) * 7) % stream.size();
            stream[at] = bytes[i + 1];
        }
        if (bytes.size() % 2 == 1)
            stream.truncate(stream.size() - qsizetype(std::uint8_t(bytes.back())) % (stream.size() + 1));
        bytes = stream;
    }
    try {
        readAll(bytes, selector);
    } catch (const vek::ArchiveException&) {
    } catch (const vekImage::EngineError&) {
    }
    return 0;
}
