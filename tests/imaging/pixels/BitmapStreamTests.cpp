// The bitmap's stored form: symmetric, exact in length, and safe against damaged streams.
#include "BitmapTestSupport.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapStream.h"
#include "imaging/model/EngineError.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

using namespace vekImage;
using namespace bitmaptest;

namespace {

QImage pattern(int w, int h, QImage::Format format)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 37) & 0xFF, (y * 53) & 0xFF, (x * y) & 0xFF, (x + y * 7) & 0xFF));
    QImage out = image.convertToFormat(format);
    if (format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64)
        for (int y = 0; y < h; ++y) // values that 8 bits cannot hold
            reinterpret_cast<QRgba64*>(out.scanLine(y))[0].setRed(std::uint16_t(1000 + y));
    return out;
}

std::uint32_t tail(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t v;
    std::memcpy(&v, bytes.constData() + at, 4);
    return v;
}

TEST(BitmapStream, EveryPixelFormatAndSaveFormatRoundTripsWithExactLength)
{
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGBX64, QImage::Format_RGBA64}) {
        for (const auto& [saveFormat, options] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 2}, std::pair{2, 0}}) {
            SCOPED_TRACE(std::to_string(int(format)) + " saved as " + std::to_string(saveFormat) + ", "
                         + std::to_string(options));
            auto bitmap = Bitmap::create();
            ASSERT_EQ(bitmap->setPixels(pattern(23, 17, format)), S_OK);
            bitmap->setDotsPerInch(300, 150);
            bitmap->setIccProfile(QByteArray("not really a profile"));
            bitmap->setSaveFormat(saveFormat, options);

            MemoryStream stream;
            stream.data = "prefix";
            stream.pos = 6;
            ASSERT_EQ(bitmap->saveToStream(stream), S_OK);
            const std::uint64_t end = stream.pos;
            const std::uint32_t marker = 0xC0FFEE11;
            stream.write(&marker, 4, nullptr);

            stream.pos = 6;
            auto back = Bitmap::create();
            ASSERT_EQ(back->loadFromStream(stream), S_OK) << back->errorText().toStdString();
            EXPECT_EQ(stream.pos, end) << "the load stops exactly where the save ended";
            EXPECT_EQ(tail(stream.data, qsizetype(end)), marker);
            EXPECT_EQ(back->pixels().format(), bitmap->pixels().format());
            if (saveFormat == 2 && format == QImage::Format_RGB32)
                EXPECT_LT(compare(back->pixels(), bitmap->pixels()).mean, 4.0);
            else
                EXPECT_EQ(back->pixels(), bitmap->pixels());
            EXPECT_EQ(back->iccProfile(), bitmap->iccProfile());
            EXPECT_EQ(back->dotsPerInchX(), 300);
            EXPECT_EQ(back->dotsPerInchY(), 150);
            EXPECT_EQ(back->bitsPerChannel(), bitmap->bitsPerChannel());
        }
    }
}

// The lossless forms compress at the zlib level asked for (a print-job file stores converted
// photos fast), or at their own: the fast form not at all, the smallest one near the most.
TEST(BitmapStream, TheLosslessFormsCompressAtTheLevelAskedFor)
{
    const struct {
        int format;
        int options;
        int zlibLevelClass; // the zlib header's FLEVEL: 0 fastest, 1 fast, 2 default, 3 most
    } cases[] = {{1, 0, 3}, {1, 9, 3}, {1, 1, 0}, {1, 2, 1}, {1, 3, 1}, {0, 0, 0}, {0, 2, 1}, {0, 42, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + ", " + std::to_string(c.options));
        auto bitmap = Bitmap::create();
        ASSERT_EQ(bitmap->setPixels(pattern(64, 48, QImage::Format_RGB32)), S_OK);
        bitmap->setSaveFormat(c.format, c.options);
        MemoryStream stream;
        ASSERT_EQ(bitmap->saveToStream(stream), S_OK);
        const qsizetype idat = stream.data.indexOf("IDAT");
        ASSERT_GT(idat, 0);
        const auto flags = std::uint8_t(stream.data[idat + 5]);
        EXPECT_EQ(flags >> 6, c.zlibLevelClass);
        stream.pos = 0;
        auto back = Bitmap::create();
        ASSERT_EQ(back->loadFromStream(stream), S_OK);
        EXPECT_EQ(back->pixels(), bitmap->pixels());
    }
}

// Reading a small stored picture must not narrow what the rest of the program may read: Qt keeps
// one allocation limit for the whole process.
TEST(BitmapStream, ReadingASmallStoredPictureLeavesLargePicturesReadable)
{
    auto bitmap = Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(pattern(23, 17, QImage::Format_ARGB32)), S_OK);
    bitmap->setSaveFormat(0, 0);
    MemoryStream stream;
    ASSERT_EQ(bitmap->saveToStream(stream), S_OK);
    stream.pos = 0;
    auto back = Bitmap::create();
    ASSERT_EQ(back->loadFromStream(stream), S_OK) << back->errorText().toStdString();

    // 3000 x 2000 at four bytes a pixel: 23 MB, far beyond the small picture's own needs.
    QImage large(3000, 2000, QImage::Format_ARGB32);
    large.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer out(&png);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.save(&out, "PNG", 0));
    QBuffer in(&png);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QImageReader reader(&in, "png");
    const QImage read = reader.read();
    EXPECT_FALSE(read.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(read.size(), large.size());
}

TEST(BitmapStream, TransparencyAndMaskTravelWithThePicture)
{
    auto mask = Bitmap::create();
    mask->setPixels(pattern(10, 10, QImage::Format_RGB32));
    auto bitmap = Bitmap::create();
    bitmap->setPixels(pattern(10, 10, QImage::Format_RGB32));
    ASSERT_EQ(bitmap->setMaskBitmap(mask), S_OK);
    MemoryStream stream;
    ASSERT_EQ(bitmap->saveToStream(stream), S_OK);
    stream.pos = 0;
    auto back = Bitmap::create();
    ASSERT_EQ(back->loadFromStream(stream), S_OK);
    EXPECT_TRUE(back->hasMask());
    ASSERT_EQ(back->transparency().kind, TransparencyKind::MaskImage);
    EXPECT_EQ(back->transparency().mask->pixels(), mask->pixels());
    EXPECT_EQ(back->image(), bitmap->image());

    ASSERT_EQ(bitmap->setTransparentColour(0x00332211), S_OK);
    MemoryStream second;
    ASSERT_EQ(bitmap->saveToStream(second), S_OK);
    second.pos = 0;
    ASSERT_EQ(back->loadFromStream(second), S_OK);
    EXPECT_EQ(back->transparency().kind, TransparencyKind::Colour);
    EXPECT_EQ(back->transparency().colour, 0x00332211);

    // An empty bitmap stores and loads as empty.
    auto empty = Bitmap::create();
    MemoryStream third;
    ASSERT_EQ(empty->saveToStream(third), S_OK);
    third.pos = 0;
    ASSERT_EQ(back->loadFromStream(third), S_OK);
    EXPECT_TRUE(back->isNull());
    EXPECT_EQ(third.pos, std::uint64_t(third.data.size()));
}

TEST(BitmapStream, DamagedStreamsAreErrorsAndLeaveTheBitmapAlone)
{
    auto bitmap = Bitmap::create();
    bitmap->setPixels(pattern(31, 29, QImage::Format_ARGB32));
    auto mask = Bitmap::create();
    mask->setPixels(pattern(31, 29, QImage::Format_RGB32));
    bitmap->setMaskBitmap(mask);
    MemoryStream stream;
    ASSERT_EQ(bitmap->saveToStream(stream), S_OK);
    const QByteArray good = stream.data;

    auto target = Bitmap::create();
    const QImage before = pattern(3, 3, QImage::Format_RGB32);
    // Every truncation.
    for (qsizetype cut = 0; cut < good.size(); cut += std::max<qsizetype>(1, good.size() / 97)) {
        target->setPixels(before);
        MemoryStream s(good.left(cut));
        EXPECT_TRUE(FAILED(target->loadFromStream(s))) << cut;
        EXPECT_EQ(target->pixels(), before);
    }
    // Single damaged bytes in the header and in the body.
    for (qsizetype at = 0; at < good.size(); at += 5) {
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0xA5);
        MemoryStream s(bad);
        const HRESULT hr = target->loadFromStream(s);
        if (FAILED(hr)) {
            EXPECT_FALSE(target->errorText().isEmpty());
        }
    }
    // A huge declared length over a short stream.
    QByteArray huge = good.left(12);
    huge[8] = char(0xF0);
    huge[9] = huge[10] = char(0xFF);
    huge[11] = 0x7F;
    MemoryStream s(huge);
    EXPECT_EQ(target->loadFromStream(s), VEK_E_BADSTREAM);

    // A stream that refuses writes.
    MemoryStream full;
    full.failWrites = true;
    EXPECT_TRUE(FAILED(bitmap->saveToStream(full)));
}

TEST(BitmapStream, RecordDecoderRejectsImpossibleSizes)
{
    BitmapRecord record;
    record.pixels = pattern(4, 4, QImage::Format_RGB32);
    QString error;
    QByteArray bytes = encodeBitmapRecord(record, 0, 0, &error);
    ASSERT_FALSE(bytes.isEmpty());
    // Width field (first body field at offset 12) set to a huge value.
    bytes[12] = char(0xFF);
    bytes[13] = char(0xFF);
    bytes[14] = char(0xFF);
    bytes[15] = 0x0F;
    BitmapRecord out;
    qsizetype used = 0;
    EXPECT_FALSE(decodeBitmapRecord(bytes, &out, &used, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
