// Fuzzes what a bitmap reads: its stored form in a stream, and picture files of every format.
// A record that loads must save and load again to the same picture; picture bytes must give
// the same answer from a file as from memory.
#include "../BitmapTestSupport.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace {

// One file per process, rewritten for every input and removed at exit.
const QString& scratchFile()
{
    struct Scratch {
        QString path = QDir::temp().filePath(QStringLiteral("brackmoor-bitmap-fuzz-%1").arg(::getpid()));
        ~Scratch() { QFile::remove(path); }
    };
    static const Scratch scratch;
    return scratch.path;
}

} // namespace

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
    const QString& file = scratchFile();
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            std::abort();
    }
    const vekImage::DecodeResult fromFile = vekImage::decodeImageFile(file, options);
    const vekImage::DecodeResult fromMemory = vekImage::decodeImageData(bytes, options, file);
    if (fromFile.status != fromMemory.status || fromFile.image.pixels != fromMemory.image.pixels)
        std::abort();
    options.draftBytes = 3000;
    (void)vekImage::decodeImageData(bytes, options, QStringLiteral("fuzz"));
    return 0;
}
