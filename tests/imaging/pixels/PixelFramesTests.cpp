// Large frames: recycled when their picture goes, so that a print run does not fault in a
// fresh hundred megabytes per picture; small ones are ordinary pictures.
#include "imaging/pixels/PixelFrames.h"

#include <gtest/gtest.h>

using namespace vekImage;

TEST(PixelFramesTest, LargeFramesAreReusedAndBounded)
{
    releaseIdleFrames();
    const uchar* first = nullptr;
    {
        QImage frame = allocateFrame(2000, 1000);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.format(), QImage::Format_RGB32);
        EXPECT_EQ(frame.bytesPerLine(), 8000);
        frame.fill(Qt::red); // writable without a copy
        first = frame.constBits();
        EXPECT_EQ(idleFrameBytes(), 0u);
    }
    EXPECT_GE(idleFrameBytes(), std::size_t(8000) * 1000);

    // The next picture of about that size takes the same memory; a copy of it is a picture
    // of its own.
    QImage again = allocateFrame(1990, 1000, QImage::Format_ARGB32);
    EXPECT_EQ(again.constBits(), first);
    EXPECT_EQ(idleFrameBytes(), 0u);
    QImage copy = again.copy();
    again.fill(Qt::blue);
    copy.fill(Qt::green);
    EXPECT_EQ(again.pixel(5, 5), qRgb(0, 0, 255));

    // A much smaller picture does not hold on to a large frame.
    {
        QImage big = allocateFrame(4000, 3000);
    }
    const std::size_t idle = idleFrameBytes();
    QImage small = allocateFrame(1200, 1000);
    EXPECT_EQ(idleFrameBytes(), idle);

    // At most two idle frames (of 6, 8 and 8 MiB here, in whole huge pages).
    releaseIdleFrames();
    {
        QImage a = allocateFrame(1500, 1000), b = allocateFrame(1600, 1000), c = allocateFrame(1700, 1000);
    }
    EXPECT_GE(idleFrameBytes(), std::size_t(14) << 20);
    EXPECT_LE(idleFrameBytes(), std::size_t(16) << 20);
    releaseIdleFrames();
    EXPECT_EQ(idleFrameBytes(), 0u);

    // Small pictures are plain ones; nonsense sizes are null.
    EXPECT_FALSE(allocateFrame(10, 10).isNull());
    EXPECT_EQ(idleFrameBytes(), 0u);
    EXPECT_TRUE(allocateFrame(0, 10).isNull());
}
