// Fuzzes what a bitmap reads: its stored form in a stream, and picture files of every format.
// A record that loads must save and load again to the same picture.
#include "../BitmapTestSupport.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    bitmaptest::MemoryStream stream(bytes);
    auto bitmap = vekImage::Bitmap::create();
    if (bitmap->loadFromStream(stream) == S_OK) {
        (void)bitmap->image();
        bitmaptest::MemoryStream again;
        if (bitmap->saveToStream(again) != S_OK)
            std::abort();
        again.pos = 0;
        auto back = vekImage::Bitmap::create();
        if (back->loadFromStream(again) != S_OK || back->pixels() != bitmap->pixels() || again.pos != std::uint64_t(again.data.size()))
            std::abort();
    }

    vekImage::DecodeOptions options;
    (void)vekImage::decodeImageData(bytes, options, QStringLiteral("fuzz"));
    options.draftBytes = 3000;
    (void)vekImage::decodeImageData(bytes, options, QStringLiteral("fuzz"));
    return 0;
}
