// Resampling against Pillow's resize (the same separable filters), and geometry kept.
#include "BitmapTestSupport.h"

#include "imaging/pixels/Resample.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace vekImage;
using namespace bitmaptest;

namespace {

// Builds a repeatable picture with a different kind of detail in each channel: a horizontal ramp
// in red, a smooth wave in green, hard-edged cells in blue and, if asked for, a diagonal alpha
// ramp. The width must be at least 2, because the red ramp divides by w - 1.
QImage testPattern(int w, int h, bool alpha)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int r = (x * 255) / (w - 1);
            const int g = int(127.5 + 127.5 * std::sin(x * 0.21) * std::cos(y * 0.17));
            // Cells are 9 by 7 pixels: at (9, 0) the sum is 1 and blue is 255, at (9, 7) it is 2
            // and blue is 0.
            const int b = ((x / 9 + y / 7) % 2) * 255; // hard edges
            const int a = alpha ? (x * 3 + y * 5) % 256 : 255;
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgba(r, g, b, a);
        }
    return image;
}

// The output is bare RGBA bytes with no header, so the caller must pass the same width and height
// again when it reads them back.
const char* kPillowResize = R"PY(
import sys
from PIL import Image
src, out, w, h, f = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
im = Image.open(src).convert('RGBA')
flt = {'cubic': Image.BICUBIC, 'box': Image.BOX}[f]
open(out, 'wb').write(im.resize((w, h), flt).tobytes())
)PY";

TEST(Resample, AgreesWithPillowForEveryFilterAndDirection)
{
    QTemporaryDir dir;
    struct Case { QSize size; ResampleFilter filter; const char* name; bool alpha; };
    const Case cases[] = {
        {{61, 43}, ResampleFilter::HighQuality, "cubic", false},   // shrink by about 3.3
        {{250, 170}, ResampleFilter::HighQuality, "cubic", false}, // enlarge
        {{97, 300}, ResampleFilter::HighQuality, "cubic", false},  // shrink one way, enlarge the other
        {{50, 35}, ResampleFilter::Fast, "box", false},
        {{61, 43}, ResampleFilter::HighQuality, "cubic", true},    // alpha goes premultiplied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + (c.alpha ? " alpha" : ""));
        const QImage source = testPattern(201, 141, c.alpha);
        const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.raw"));
        ASSERT_TRUE(source.save(in));
        ASSERT_EQ(runPython(QString::fromLatin1(kPillowResize),
                            {in, out, QString::number(c.size.width()), QString::number(c.size.height()), QLatin1String(c.name)}),
                  0);
        const QImage reference = fromRgbaBytes(readAll(out), c.size.width(), c.size.height());
        const QImage ours = resampleImage(source, c.size, c.filter).value;
        ASSERT_EQ(ours.format(), source.format());
        // With alpha the comparison is made premultiplied: the colour of a nearly transparent
        // pixel is mostly rounding, and straight values could differ widely where nothing visible
        // does.
        const QImage::Format f = c.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        const Difference d = compare(ours.convertToFormat(f), reference.convertToFormat(f));
        ASSERT_TRUE(d.sameSize);
        EXPECT_LE(d.max, 2);
        // The mean catches a small bias spread over the whole picture, such as one level
        // everywhere, which the limit on the largest difference would let pass.
        EXPECT_LT(d.mean, 0.2);
    }
}

TEST(Resample, LargeShrinksHalveFirstAndStayCloseToPillow)
{
    // Above two megapixels a shrink of three or more first halves the picture by averaging.
    QTemporaryDir dir;
    // 2.1 million pixels, shrunk by 2100 / 640 = 3.28 and 1000 / 300 = 3.33, so both the size and
    // the ratio are past the halving thresholds.
    const QImage source = testPattern(2100, 1000, false);
    const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.raw"));
    ASSERT_TRUE(source.save(in));
    ASSERT_EQ(runPython(QString::fromLatin1(kPillowResize), {in, out, QStringLiteral("640"), QStringLiteral("300"), QStringLiteral("cubic")}), 0);
    const QImage reference = fromRgbaBytes(readAll(out), 640, 300);
    const Difference d = compare(resampleImage(source, QSize(640, 300), ResampleFilter::HighQuality).value, reference);
    ASSERT_TRUE(d.sameSize);
    // The averaging widens the filter a little: fine detail (this pattern has plenty) differs
    // by a few levels, never by a shift.
    EXPECT_LT(d.mean, 2.5);
    EXPECT_LE(d.max, 48);
}

TEST(Resample, KeepsGeometryAndSixteenBits)
{
    // A white square on black: its centre and area scale exactly.
    QImage image(400, 300, QImage::Format_RGBX64);
    image.fill(Qt::black);
    // The square covers columns 100 to 299 and rows 75 to 224, so its centre is the picture's own
    // centre, (200, 150).
    for (int y = 75; y < 225; ++y)
        for (int x = 100; x < 300; ++x)
            reinterpret_cast<QRgba64*>(image.scanLine(y))[x] = QRgba64::fromRgba64(65535, 65535, 65535, 65535);
    const QImage out = resampleImage(image, QSize(130, 70), ResampleFilter::HighQuality).value;
    ASSERT_EQ(out.format(), QImage::Format_RGBX64);
    double sum = 0, sx = 0, sy = 0;
    int between = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgba64 p = reinterpret_cast<const QRgba64*>(out.constScanLine(y))[x];
            const double v = p.red() / 65535.0;
            sum += v;
            // The brightness-weighted centre is taken at pixel centres, hence the half; without it
            // the result would sit half a pixel low, far outside the 0.05 tolerance.
            sx += v * (x + 0.5);
            sy += v * (y + 0.5);
            // An 8-bit value v widened to 16 bits is v * 257, for example 128 becomes 32896. A
            // remainder therefore shows a level that 8 bits cannot hold.
            between += p.red() % 257 != 0;
            EXPECT_EQ(p.alpha(), 65535);
        }
    EXPECT_NEAR(sx / sum, 65.0, 0.05);
    EXPECT_NEAR(sy / sum, 35.0, 0.05);
    // The expected area is 30000 * 0.325 * 0.2333 = 2275 output pixels, counting grey edge pixels
    // by their brightness.
    EXPECT_NEAR(sum, 200.0 * 150.0 * (130.0 / 400) * (70.0 / 300), 2.0);
    EXPECT_GT(between, 0) << "16-bit pictures are resampled at 16 bits";
}

TEST(Resample, RefusesNothingToDoAndCanBeCancelled)
{
    const QImage source = testPattern(64, 48, false);
    EXPECT_EQ(resampleImage(source, QSize(0, 10), ResampleFilter::Fast).status, PixelStatus::Invalid);
    EXPECT_EQ(resampleImage(QImage(), QSize(10, 10), ResampleFilter::Fast).status, PixelStatus::Invalid);
    // An unchanged size is not an error: the picture comes back equal to the source.
    EXPECT_EQ(resampleImage(source, source.size(), ResampleFilter::Fast).value, source);
    // The callback answers whether to go on; false ends the work with Cancelled.
    EXPECT_EQ(resampleImage(source, QSize(20, 15), ResampleFilter::HighQuality, [](int, int) { return false; }).status, PixelStatus::Cancelled);
}

} // namespace
