// Quarter turns and mirrors are exact for every pixel format; other angles keep the picture.
#include "imaging/pixels/Transform.h"

#include <gtest/gtest.h>

using namespace vekImage;

namespace {

// Red holds the column and green the row, so a misplaced pixel can be told from its neighbours.
// Alpha falls with the column, which also shows whether alpha travels with its pixel in the
// formats that have it.
QImage numbered(int w, int h, QImage::Format format)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgba(x, y, (x * 7 + y) & 0xFF, 255 - x);
    return image.convertToFormat(format);
}

TEST(Transform, QuarterTurnsAndMirrorsMovePixelsExactly)
{
    // Covers pixels of 32 and of 64 bits, each with and without an alpha channel.
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGBX64, QImage::Format_RGBA64}) {
        SCOPED_TRACE(int(format));
        const QImage image = numbered(5, 3, format);
        const int w = 5, h = 3;
        // Counter-clockwise quarter turn: the top-right corner comes to the top left.
        const QImage ccw = rotateQuarterTurns(image, 1);
        ASSERT_EQ(ccw.size(), QSize(h, w));
        const QImage half = rotateQuarterTurns(image, 2);
        const QImage cw = rotateQuarterTurns(image, -1);
        const QImage lr = mirrorImage(image, MirrorAxis::LeftRight);
        const QImage tb = mirrorImage(image, MirrorAxis::TopBottom);
        const QImage tr = transposeImage(image);
        // Walks the source and looks up where each pixel must have gone. With w = 5 and h = 3, the
        // top-right pixel (4, 0) goes to (0, 0) in the counter-clockwise turn and to (2, 4) in the
        // clockwise one.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgba64 p = image.pixelColor(x, y).rgba64();
                EXPECT_EQ(ccw.pixelColor(y, w - 1 - x).rgba64(), p);
                EXPECT_EQ(half.pixelColor(w - 1 - x, h - 1 - y).rgba64(), p);
                EXPECT_EQ(cw.pixelColor(h - 1 - y, x).rgba64(), p);
                EXPECT_EQ(lr.pixelColor(w - 1 - x, y).rgba64(), p);
                EXPECT_EQ(tb.pixelColor(x, h - 1 - y).rgba64(), p);
                EXPECT_EQ(tr.pixelColor(y, x).rgba64(), p);
            }
        EXPECT_EQ(rotateQuarterTurns(rotateQuarterTurns(image, 1), 3), image);
        // rotateImage takes its angle in whole turns, counter-clockwise when positive: 0.25 and
        // -0.75 are the same quarter turn, and must match the exact pixel move without any
        // blending.
        EXPECT_EQ(rotateImage(image, 0.25).value, ccw);
        EXPECT_EQ(rotateImage(image, -0.75).value, ccw);
        EXPECT_EQ(rotateImage(image, 1.0).value, image);
        EXPECT_EQ(ccw.format(), format);
    }
}

// Large pictures go in blocks and over several threads, with the widest block moves the
// processor has and with the baseline's: odd sizes leave partial blocks at every edge, a picture
// of 16 MiB and more is written past the cache, and every pixel must still land where a walk
// pixel by pixel puts it.
TEST(Transform, QuarterTurnsOfLargePicturesMatchAPixelWalk)
{
    struct Case {
        QSize size;
        QImage::Format format;
    };
    const Case cases[] = {
        {QSize(131, 70), QImage::Format_RGB32},    {QSize(131, 70), QImage::Format_RGBA64},
        {QSize(1031, 1029), QImage::Format_RGB32}, {QSize(1031, 1029), QImage::Format_RGBA64},
        {QSize(2056, 2048), QImage::Format_RGB32}, // 16.8 MB, rows of 2056 and 2048 pixels: every turn streams
    };
    for (const Case& c : cases) {
        const QSize size = c.size;
        QImage image(size, QImage::Format_ARGB32);
        // Each pixel carries its own position, the column in the low 16 bits and the row above it:
        // column 5 of row 3 is 0xF0030005.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = QRgb(std::uint32_t(y) << 16 | std::uint32_t(x)) | 0xF0000000u;
        image = image.convertToFormat(c.format);
        const int w = size.width(), h = size.height();
        for (TurnInstructions set : {TurnInstructions::Best, TurnInstructions::Baseline}) {
            // Zero turns is a plain transpose here, not a copy: the sides swap and pixel (x, y)
            // comes from (y, x). Only the half turn keeps the size.
            for (int turns = 0; turns < 4; ++turns) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", format " + std::to_string(int(c.format)) + ", baseline " +
                             std::to_string(set == TurnInstructions::Baseline) + ", turns " + std::to_string(turns));
                const QImage turned = vekImage::detail::remapWith(image, turns, set);
                ASSERT_EQ(turned.size(), turns == 2 ? size : size.transposed());
                // Both loops stop at five wrong pixels, so a broken block move does not report
                // millions of failures.
                int wrong = 0;
                for (int y = 0; y < turned.height() && wrong < 5; ++y)
                    for (int x = 0; x < turned.width() && wrong < 5; ++x) {
                        // Maps a target pixel back to its source, the reverse of the small test
                        // above. For a 131 by 70 source and one turn, target (0, 0) reads source
                        // (130, 0), the top-right corner.
                        int sx, sy;
                        switch (turns) {
                        case 1: sx = w - 1 - y; sy = x; break;
                        case 2: sx = w - 1 - x; sy = h - 1 - y; break;
                        case 3: sx = y; sy = h - 1 - x; break;
                        default: sx = y; sy = x; break;
                        }
                        // Compares whole stored pixels, of 32 bits for RGB32 and of 64 bits
                        // otherwise. Another 32-bit format added to the cases would need to take
                        // the first branch.
                        const bool same = c.format == QImage::Format_RGB32
                                              ? reinterpret_cast<const QRgb*>(turned.constScanLine(y))[x] == reinterpret_cast<const QRgb*>(image.constScanLine(sy))[sx]
                                              : reinterpret_cast<const QRgba64*>(turned.constScanLine(y))[x] == reinterpret_cast<const QRgba64*>(image.constScanLine(sy))[sx];
                        if (!same) {
                            ++wrong;
                            ADD_FAILURE() << "pixel " << x << ", " << y;
                        }
                    }
            }
        }
    }
}

TEST(Transform, AnyAngleTurnsCounterClockwiseOnAWiderCanvas)
{
    // A red dot right of centre goes up (counter-clockwise) after an eighth of a turn.
    QImage image(101, 101, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The dot is centred on (88, 50), 38 pixels right of the picture's centre.
    for (int y = 48; y <= 52; ++y)
        for (int x = 86; x <= 90; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    const QImage turned = rotateImage(image, 0.125).value;
    // The source has no alpha, but the result needs it for the uncovered corners.
    ASSERT_EQ(turned.format(), QImage::Format_ARGB32);
    EXPECT_NEAR(turned.width(), 101 * 1.41421, 3);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < turned.height(); ++y)
        for (int x = 0; x < turned.width(); ++x) {
            const QRgb p = turned.pixel(x, y);
            // Leaves out the white ground, whose green is 255, and edge pixels blended too far
            // towards it.
            if (qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) < 80) {
                sx += x;
                sy += y;
                n += 1;
            }
        }
    ASSERT_GT(n, 0);
    const double cx = turned.width() / 2.0, cy = turned.height() / 2.0;
    // An eighth of a turn splits the distance of 38 evenly, about 26.9 to the right and 26.9 up.
    // Up is negative because rows count downwards.
    EXPECT_NEAR(sx / n - cx, 38 * 0.7071, 2.0);
    EXPECT_NEAR(sy / n - cy, -38 * 0.7071, 2.0);
    EXPECT_EQ(qAlpha(turned.pixel(0, 0)), 0) << "corners are transparent";
}

TEST(Transform, CropClipsToThePicture)
{
    const QImage image = numbered(10, 8, QImage::Format_RGB32);
    // The rectangle asks for columns 7 to 16 and rows 5 to 14; only 7 to 9 and 5 to 7 exist, which
    // leaves 3 by 3.
    const QImage part = cropImage(image, QRect(7, 5, 10, 10)).value;
    ASSERT_EQ(part.size(), QSize(3, 3));
    EXPECT_EQ(part.pixel(0, 0), image.pixel(7, 5));
    // A rectangle wholly outside the picture is refused instead of giving an empty image.
    EXPECT_EQ(cropImage(image, QRect(20, 20, 5, 5)).status, PixelStatus::Invalid);
}

} // namespace
