// The bitmap's stored form: symmetric, exact in length, and safe against damaged streams.
#include "BitmapTestSupport.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapStream.h"
#include "imaging/model/EngineError.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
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

// Stored pictures written before read as they did. One stored compressed keeps its stored bytes
// through a save in the fast form (it is not encoded anew, raw); one stored raw (the fast form's
// level 0) is encoded anew as the save asks, so a smaller form asked for is given.
TEST(BitmapStream, AStoredPictureKeepsItsCompressedFormAndARawOneIsEncodedAnew)
{
    QFile old(QStringLiteral(BRACKMOOR_TEST_DATA "/imaging/bitmap-corpus/record.vkbm"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    MemoryStream written;
    written.data = old.readAll();
    auto read = Bitmap::create();
    ASSERT_EQ(read->loadFromStream(written), S_OK) << read->errorText().toStdString();
    EXPECT_EQ(read->pixels().size(), QSize(9, 7));
    read->setSaveFormat(0, 0);
    MemoryStream again;
    ASSERT_EQ(read->saveToStream(again), S_OK);
    EXPECT_EQ(again.data, written.data);

    auto raw = Bitmap::create();
    ASSERT_EQ(raw->setPixels(pattern(64, 48, QImage::Format_RGB32)), S_OK);
    raw->setSaveFormat(0, 0);
    MemoryStream rawStream;
    ASSERT_EQ(raw->saveToStream(rawStream), S_OK);
    rawStream.pos = 0;
    auto rawBack = Bitmap::create();
    ASSERT_EQ(rawBack->loadFromStream(rawStream), S_OK);
    rawBack->setSaveFormat(1, 0);
    MemoryStream smallest;
    ASSERT_EQ(rawBack->saveToStream(smallest), S_OK);
    EXPECT_LT(smallest.data.size(), rawStream.data.size() / 2);
    smallest.pos = 0;
    auto back = Bitmap::create();
    ASSERT_EQ(back->loadFromStream(smallest), S_OK);
    EXPECT_EQ(back->pixels(), raw->pixels());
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

// A record read for a reduced copy: a stored JPEG comes decoded at the smallest halving scale
// that still holds the copy each way (the copy's size as int(side × f), f the budget's share of
// the side), with the colours of the whole decode and no JPEG bytes of its own; a PNG, a picture
// with a mask and no budget come whole, as they always did.
TEST(BitmapStream, AReducedReadDecodesAStoredJpegAtTheHalvingScaleTheCopyNeeds)
{
    // Four flat quadrants: any scale of the decode shows the same colours in each.
    const auto quadrants = [](int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, x < w / 2 ? (y < h / 2 ? qRgb(200, 40, 40) : qRgb(40, 200, 40))
                                               : (y < h / 2 ? qRgb(40, 40, 200) : qRgb(220, 220, 60)));
        return image;
    };
    const QImage source = quadrants(360, 480);
    struct Case {
        const char* name;
        int saveFormat;     // 2 JPEG, 0 PNG
        bool withMask;
        std::int64_t bytes; // the copy's budget; 0 none
        QSize decoded;
    } cases[] = {
        {"no budget", 2, false, 0, {360, 480}},
        {"a budget above the picture", 2, false, 360 * 480 * 3 * 2, {360, 480}},
        {"a copy of 0.8 needs the whole decode", 2, false, 288 * 384 * 3, {360, 480}},
        {"a copy of a half takes the half scale", 2, false, 180 * 240 * 3, {180, 240}},
        {"a copy of just over a half takes the whole", 2, false, 190 * 253 * 3, {360, 480}},
        {"a copy of 0.36 takes the half scale", 2, false, 130 * 173 * 3, {180, 240}},
        {"a copy of a fifth takes the quarter scale", 2, false, 72 * 96 * 3, {90, 120}},
        {"a tiny copy takes the eighth scale", 2, false, 10 * 12 * 3, {45, 60}},
        {"a PNG comes whole", 0, false, 72 * 96 * 3, {360, 480}},
        {"a picture with a mask comes whole", 2, true, 72 * 96 * 3, {360, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapRecord record;
        record.pixels = source;
        if (c.withMask) {
            record.mask = QImage(360, 480, QImage::Format_Grayscale8);
            record.mask.fill(200);
        }
        QString error;
        const QByteArray bytes = encodeBitmapRecord(record, c.saveFormat, 90, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        BitmapRecord out;
        qsizetype used = 0;
        ASSERT_TRUE(decodeBitmapRecord(bytes, &out, &used, &error, c.bytes)) << error.toStdString();
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(out.pixels.size(), c.decoded);
        EXPECT_EQ(out.pixels.format(), QImage::Format_RGB32);
        const bool reduced = c.decoded != source.size();
        // Only the whole decode of a JPEG is its bytes' own pixels.
        EXPECT_EQ(out.jpeg.isEmpty(), reduced || c.saveFormat != 2);
        for (const QPointF at : {QPointF(0.25, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.25), QPointF(0.75, 0.75)}) {
            const QColor got(out.pixels.pixel(int(at.x() * out.pixels.width()), int(at.y() * out.pixels.height())));
            const QColor want(source.pixel(int(at.x() * source.width()), int(at.y() * source.height())));
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green())
                          + std::abs(got.blue() - want.blue()),
                      12)
                << at.x() << "," << at.y();
        }
        // Read through a bitmap, as a draft's record is read from a stream.
        const auto bitmap = Bitmap::create();
        MemoryStream stream(bytes);
        ASSERT_EQ(bitmap->loadFromStream(stream, c.bytes), S_OK);
        EXPECT_EQ(QSize(bitmap->width(), bitmap->height()), c.decoded);
    }
}

// The JPEG with an EXIF segment that gives it this orientation, right after its start marker.
QByteArray withExifOrientation(const QByteArray& jpeg, int orientation)
{
    const char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0,                          // little-endian, IFD at 8
                         1, 0,                                                 // one entry
                         0x12, 0x01, 3, 0, 1, 0, 0, 0, char(orientation), 0, 0, 0, // orientation, SHORT
                         0, 0, 0, 0};                                          // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + QByteArray(tiff, sizeof tiff);
    const int length = int(app1.size()) + 2;
    app1.prepend(char(length & 0xFF));
    app1.prepend(char(length >> 8));
    app1.prepend(char(0xE1));
    app1.prepend(char(0xFF));
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A picture stored sideways with its turn comes upright at the reduced scale too.
TEST(BitmapStream, AReducedReadOfATurnedJpegComesUpright)
{
    QImage upright(120, 200, QImage::Format_RGB32);
    upright.fill(qRgb(30, 30, 30));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 60; ++x)
            upright.setPixel(x, y, qRgb(230, 230, 230)); // the top left quarter light
    // The same picture as a camera leaves it on its side: turned a quarter back, EXIF 6.
    const QImage sideways = upright.transformed(QTransform().rotate(-90));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(sideways.save(&buffer, "JPG", 95));
    }
    jpeg = withExifOrientation(jpeg, 6);
    BitmapRecord record;
    record.jpeg = jpeg;
    record.jpegSize = upright.size();
    QString error;
    const QByteArray bytes = encodeBitmapRecord(record, 2, 90, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    BitmapRecord out;
    qsizetype used = 0;
    ASSERT_TRUE(decodeBitmapRecord(bytes, &out, &used, &error, 30 * 50 * 3)) << error.toStdString();
    ASSERT_EQ(out.pixels.size(), QSize(30, 50));
    EXPECT_GT(qGray(out.pixels.pixel(7, 12)), 180) << "the light quarter at the top left";
    EXPECT_LT(qGray(out.pixels.pixel(22, 37)), 80);
}

} // namespace
