// Output files by the engine's type numbers: every format read back by Pillow with its size,
// its resolution and its pixels (exact where the format is lossless).
#include "BitmapTestSupport.h"

#include "imaging/pixels/BitmapCodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

using namespace vekImage;
using namespace bitmaptest;

namespace {

QImage print(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 3) & 0xFF, (y * 2) & 0xFF, ((x + y) * 5) & 0xFF));
    return image;
}

// Pillow's reading: "w h dpix dpiy" (dpi 0 when the file states none), then a P6 picture.
bool pillowRead(const QString& file, QSize* size, double* dpiX, double* dpiY, QImage* pixels)
{
    QByteArray out;
    const int rc =
        runPython(QStringLiteral("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                 "d = im.info.get('dpi', (0, 0))\nrgb = im.convert('RGB')\n"
                                 "sys.stdout.buffer.write(b'%d %d %f %f\\n' % (im.size + (float(d[0]), float(d[1]))))\n"
                                 "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % rgb.size + rgb.tobytes())"),
                  {file}, &out);
    if (rc != 0)
        return false;
    const qsizetype eol = out.indexOf('\n');
    const QList<QByteArray> head = out.left(eol).split(' ');
    if (head.size() != 4)
        return false;
    *size = QSize(head[0].toInt(), head[1].toInt());
    *dpiX = head[2].toDouble();
    *dpiY = head[3].toDouble();
    *pixels = readPpm(out.mid(eol + 1));
    return true;
}

TEST(OutputFormats, TypeNumbersWriteFilesPillowReadsWithSizeResolutionAndPixels)
{
    struct Case {
        int type;
        const char* extension;
        int maxDifference;
        bool storesResolution;
    };
    const Case cases[] = {
        {TypeJpeg, "jpg", 40, true}, {TypeTiff, "tif", 0, true}, {TypeTarga, "tga", 0, false},
        {TypePng, "png", 0, true},   {TypeBmp, "bmp", 0, true},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage source = print(120, 180);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(extensionForTypeNumber(c.type), QLatin1String(c.extension));
        FileFormat format = FileFormat::ByExtension;
        ASSERT_TRUE(fileFormatFromTypeNumber(c.type, &format));
        EncodeOptions options;
        options.format = format;
        options.quality = jpegQualityFromCode(2);
        options.dpiX = options.dpiY = 300;
        // A neutral name: the type number alone must choose the format.
        const QString file = dir.filePath(QStringLiteral("out%1.dat").arg(c.type));
        const PixelResult<Done> saved = encodeImageFile(source, file, options);
        ASSERT_TRUE(saved.ok()) << saved.error.toStdString();

        QSize size;
        double dpiX = 0, dpiY = 0;
        QImage pixels;
        ASSERT_TRUE(pillowRead(file, &size, &dpiX, &dpiY, &pixels));
        EXPECT_EQ(size, QSize(120, 180));
        if (c.storesResolution) {
            EXPECT_NEAR(dpiX, 300, 0.5);
            EXPECT_NEAR(dpiY, 300, 0.5);
        }
        const Difference d = compare(pixels, source);
        ASSERT_TRUE(d.sameSize);
        EXPECT_LE(d.max, c.maxDifference);
        if (c.type == TypeJpeg) {
            EXPECT_LT(d.mean, 3.0);
        }
    }
    FileFormat unused = FileFormat::ByExtension;
    EXPECT_FALSE(fileFormatFromTypeNumber(0, &unused));
    EXPECT_FALSE(fileFormatFromTypeNumber(5, &unused));
    EXPECT_TRUE(extensionForTypeNumber(11).isEmpty());
}

// A disk that takes only part of a file (full, or the process's file size limit reached): every
// format's save fails, says why, and leaves the file that was there as it was, never a short one
// in its place.
TEST(OutputFormats, AWriteTheDiskTakesOnlyPartOfFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Noise: no format packs it small; small enough for any buffer to hold it whole.
    QImage source(40, 40, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            source.setPixel(x, y, seed >> 8);
        }
    const QByteArray before("the file as it was");
    for (const int type : {int(TypeJpeg), int(TypeTiff), int(TypeTarga), int(TypePng), int(TypeBmp)}) {
        SCOPED_TRACE(type);
        const QString file = dir.filePath(QStringLiteral("kept%1.%2").arg(type).arg(extensionForTypeNumber(type)));
        {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            ASSERT_EQ(old.write(before), before.size());
        }
        EncodeOptions options;
        ASSERT_TRUE(fileFormatFromTypeNumber(type, &options.format));
        PixelResult<Done> saved = PixelResult<Done>::success({});
        {
            // Writes past 256 bytes fail with EFBIG rather than raising SIGXFSZ.
            const auto handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit limited = old;
            limited.rlim_cur = 256;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            saved = encodeImageFile(source, file, options);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, handler);
        }
        EXPECT_FALSE(saved.ok());
        EXPECT_TRUE(saved.error.contains(QStringLiteral("cannot be written: File too large"))) << saved.error.toStdString();
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), before);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 5) << "no temporary file is left";
}

TEST(OutputFormats, QualityCodes)
{
    const std::pair<int, int> cases[] = {{-1, 90}, {0, 50}, {1, 75}, {2, 90}, {3, 100}, {4, 4}, {85, 85}, {250, 100}};
    for (const auto& [code, quality] : cases)
        EXPECT_EQ(jpegQualityFromCode(code), quality) << code;
}

} // namespace
