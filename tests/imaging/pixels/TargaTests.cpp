// The engine's own TARGA writer, read back by Pillow and by Qt's reader.
#include "BitmapTestSupport.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/Targa.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vekImage;
using namespace bitmaptest;

namespace {

// An odd-sized picture whose every pixel differs, so a swapped channel, a flipped row order or
// a row padding shows.
QImage targaGradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 0xFF, (y * 5 + 3) & 0xFF, (x * y + 11) & 0xFF));
    return image;
}

// Pillow's reading of a file as "w h" on the first line, then the RGB bytes.
QImage pillowRead(const QString& file)
{
    QByteArray out;
    if (runPython(QStringLiteral("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                 "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.tobytes())"),
                  {file}, &out)
        != 0)
        return {};
    return readPpm(out);
}

TEST(Targa, PillowAndQtReadOurFilesPixelForPixel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QSize size : {QSize(1, 1), QSize(37, 23), QSize(3, 300)}) {
        SCOPED_TRACE(size.width());
        const QImage source = targaGradient(size.width(), size.height());
        const QString file = dir.filePath(QStringLiteral("p%1.tga").arg(size.width()));
        const PixelResult<Done> saved = encodeImageFile(source, file, {});
        ASSERT_TRUE(saved.ok()) << saved.error.toStdString();

        const QImage pillow = pillowRead(file);
        ASSERT_EQ(pillow.size(), size);
        EXPECT_EQ(compare(pillow, source).max, 0);
        const QImage qt(file, "TGA");
        ASSERT_FALSE(qt.isNull());
        EXPECT_EQ(compare(qt, source).max, 0);
    }
}

TEST(Targa, TransparentBitmapsKeepTheirPixelsAndOversizedPicturesFail)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Premultiplied half-transparent red: the file keeps the unblended colour.
    QImage translucent(4, 2, QImage::Format_ARGB32);
    translucent.fill(qRgba(200, 40, 10, 128));
    const QString file = dir.filePath(QStringLiteral("t.tga"));
    ASSERT_TRUE(encodeImageFile(translucent, file, {}).ok());
    const QImage back = pillowRead(file);
    ASSERT_EQ(back.size(), QSize(4, 2));
    EXPECT_EQ(back.pixel(3, 1), qRgb(200, 40, 10));

    EXPECT_TRUE(encodeTarga(QImage()).isEmpty());
    EXPECT_TRUE(encodeTarga(QImage(70000, 1, QImage::Format_RGB32)).isEmpty());
    EXPECT_FALSE(
        encodeImageFile(QImage(70000, 1, QImage::Format_RGB32), dir.filePath(QStringLiteral("big.tga")), {}).ok());
}

} // namespace
