// A picture file that another program writes over in place (truncated, then written again) while
// it is loaded: each load gives the old picture, the new one, or an error naming the file, and
// the process lives on.

#include "BitmapTestSupport.h"
#include "FileRewriter.h"

#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace vekImage;
using bitmaptest::gradient;

namespace {

// Adds repeatable noise to the gradient, so the same seed gives the same picture and the encoded
// files stay large. The generator relies on unsigned 32-bit wrap-around.
QImage noisyPicture(int w, int h, int seed)
{
    QImage image = gradient(w, h);
    std::uint32_t state = std::uint32_t(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            // The mask flips only the low six bits of red, green and blue, so a channel moves by
            // at most 63 and alpha is left alone.
            row[x] ^= (state >> 8) & 0x3F3F3F;
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    // Wrapped in a QByteArray so that the text is compared, not the pointers.
    if (QByteArray(format) == "jpg")
        return encodeJpeg(image, 95, 0, 0, {}).value;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}


} // namespace

TEST(RewrittenPictureFile, EachLoadGivesTheOldPictureTheNewOneOrAnErrorNamingTheFile)
{
    // The old version larger than the new: a read of the old size runs past the new end.
    const QImage oldPicture = noisyPicture(900, 700, 1);
    const QImage newPicture = noisyPicture(160, 120, 2);
    for (const char* format : {"jpg", "png"}) {
        SCOPED_TRACE(format);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("portrait.") + QLatin1String(format));
        const QByteArray oldBytes = encoded(oldPicture, format);
        const QByteArray newBytes = encoded(newPicture, format);
        // Keeps the precondition of the test: the pictures have 630000 and 19200 pixels, and a
        // much shorter new file is what makes a read of the old length run past the end.
        ASSERT_GT(oldBytes.size(), 8 * newBytes.size());
        // The loads are compared with decoded bytes, not with the pictures drawn above, because
        // JPEG does not give back the exact pixels.
        const QImage oldDecoded = decodeImageData(oldBytes).image.pixels;
        const QImage newDecoded = decodeImageData(newBytes).image.pixels;
        ASSERT_FALSE(oldDecoded.isNull());
        ASSERT_FALSE(newDecoded.isNull());
        {
            // The inner scope closes and flushes the file before the rewriter starts, so the first
            // load already finds a whole picture.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(oldBytes);
        }

        // Declared after dir, so it is destroyed before the temporary directory is removed.
        FileRewriter rewriter({{QFile::encodeName(path), oldBytes, newBytes}}, std::chrono::milliseconds(2));
        ASSERT_TRUE(rewriter.started());
        int olds = 0, news = 0, errors = 0;
        for (int load = 0; load < 300; ++load) {
            auto bitmap = Bitmap::create();
            const HRESULT hr = bitmap->loadFile(path);
            // Any result other than S_OK counts as a refusal and must then carry an error text
            // with the path.
            if (hr == S_OK) {
                const QImage got = bitmap->pixels();
                const bool isOld = got == oldDecoded;
                const bool isNew = got == newDecoded;
                ASSERT_TRUE(isOld || isNew) << "load " << load << " gave a picture of neither version, " << got.width() << "x"
                                            << got.height();
                (isOld ? olds : news) += 1;
            } else {
                ASSERT_TRUE(bitmap->errorText().contains(path)) << bitmap->errorText().toStdString();
                ++errors;
            }
        }
        // If the writer had stopped, the later loads would have read a file at rest and proved
        // nothing.
        EXPECT_TRUE(rewriter.running()) << "the second process stopped writing";
        // The counts are printed and not checked, since how many loads meet each state depends on
        // timing.
        std::printf("%s: %d old, %d new, %d refused while written\n", format, olds, news, errors);
    }
}
