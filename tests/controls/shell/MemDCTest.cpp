#include "controls/shell/MemDC.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace {

constexpr int kMemWidth = 100;
constexpr int kMemHeight = 80;

// A scene with anti-aliased edges, half-pixel positions and a stroke wider than the rectangle.
void paintMemScene(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(5.5, 4.25, 90, 70), QColor(40, 120, 200));
    painter.setPen(QPen(QColor(220, 40, 30), 3));
    painter.setBrush(QColor(250, 220, 60, 180));
    painter.drawEllipse(QRectF(20.5, 15.5, 50, 40));
    painter.drawLine(QPointF(0, 0), QPointF(kMemWidth, kMemHeight));
}

QImage memTarget(qreal ratio)
{
    QImage image(QSize(kMemWidth, kMemHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    return image;
}

int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

enum class MemExpect { Unchanged, Clipped, Direct };

} // namespace

// Each row paints the scene through a TMemDC and compares with the scene painted straight on a
// second image: clipped to the rectangle when it went off-screen and was flushed, unclipped when
// drawing fell back to the target, and nothing at all without Flush.
TEST(MemDC, LandsAtItsRectangleOnlyOnFlush)
{
    struct Case {
        const char* name;
        qreal ratio;
        QRect rect;
        bool flush;
        bool copyBackground;
        bool offScreen;
        MemExpect expect;
    };
    const Case cases[] = {
        {"offset", 1, QRect(30, 20, 40, 30), true, false, true, MemExpect::Clipped},
        {"whole", 1, QRect(0, 0, kMemWidth, kMemHeight), true, false, true, MemExpect::Clipped},
        {"no flush", 1, QRect(30, 20, 40, 30), false, false, true, MemExpect::Unchanged},
        {"empty rectangle", 1, QRect(30, 20, 0, 30), false, false, false, MemExpect::Direct},
        {"background copied", 1, QRect(10, 12, 60, 50), true, true, true, MemExpect::Clipped},
        {"ratio 2", 2, QRect(30, 20, 40, 30), true, false, true, MemExpect::Clipped},
        {"ratio 2 copied", 2, QRect(7, 9, 41, 33), true, true, true, MemExpect::Clipped},
        {"ratio 2 no flush", 2, QRect(7, 9, 41, 33), false, false, true, MemExpect::Unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage through = memTarget(c.ratio);
        {
            QPainter target(&through);
            vek::TMemDC dc;
            EXPECT_TRUE(dc.Create(&target, c.rect, c.copyBackground));
            EXPECT_EQ(dc.isOffScreen(), c.offScreen);
            ASSERT_NE(dc.painter(), nullptr);
            EXPECT_EQ(dc.painter() == &target, !c.offScreen);
            paintMemScene(*dc.painter());
            if (c.flush) {
                EXPECT_TRUE(dc.Flush());
            }
        }
        QImage expected = memTarget(c.ratio);
        if (c.expect != MemExpect::Unchanged) {
            QPainter direct(&expected);
            if (c.expect == MemExpect::Clipped)
                direct.setClipRect(c.rect);
            paintMemScene(direct);
        }
        EXPECT_LE(largestDifference(through, expected), 2);
        // Something of the scene is inside every rectangle here: a test that passes on an
        // untouched target would prove nothing.
        if (c.expect != MemExpect::Unchanged) {
            EXPECT_GT(largestDifference(through, memTarget(c.ratio)), 100);
        }
    }
}

// Device pixels, not logical ones: a half-pixel edge at ratio 2 falls on a pixel boundary.
TEST(MemDC, KeepsTheDevicePixelRatio)
{
    QImage target = memTarget(2);
    {
        QPainter painter(&target);
        vek::TMemDC dc;
        ASSERT_TRUE(dc.Create(&painter, QRect(30, 20, 40, 30)));
        dc.painter()->fillRect(QRectF(40.5, 25, 10, 10), Qt::black);
        dc.Flush();
    }
    EXPECT_EQ(target.pixel(80, 60), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(81, 60), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(100, 69), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(101, 60), qRgb(255, 255, 255));
}

TEST(MemDC, NullTargetAttachesNothing)
{
    vek::TMemDC dc;
    EXPECT_FALSE(dc.Create(nullptr, QRect(0, 0, 10, 10)));
    EXPECT_EQ(dc.painter(), nullptr);
    EXPECT_FALSE(dc.isOffScreen());
    EXPECT_TRUE(dc.Flush());
}

namespace {

QImage memFilled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Pixels of `image` outside `inside` that are not `colour`.
int memStrayPixels(const QImage& image, const QRect& inside, QColor colour)
{
    int stray = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!inside.contains(x, y) && image.pixelColor(x, y) != colour)
                ++stray;
    return stray;
}

} // namespace

// Paints reuse the thread's buffer: a later, smaller paint must show neither what an earlier one
// left in it nor anything beyond its own rectangle, whatever it starts from.
TEST(MemDC, AKeptBufferShowsNothingOfAnEarlierPaint)
{
    struct Case {
        const char* name;
        vek::TMemDC::Start start;
        bool fillsAll; // the opaque start's contract: the caller paints every pixel
    };
    const Case cases[] = {
        {"clear", vek::TMemDC::Start::Clear, false},
        {"background", vek::TMemDC::Start::Background, false},
        {"opaque", vek::TMemDC::Start::Opaque, true},
    };
    const QRect small(20, 15, 30, 25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage first = memFilled(QSize(kMemWidth, kMemHeight), Qt::white);
        {
            QPainter painter(&first);
            vek::TMemDC dc;
            ASSERT_TRUE(dc.Create(&painter, first.rect(), c.start));
            dc.painter()->fillRect(first.rect(), Qt::red);
            dc.Flush();
        }
        QImage second = memFilled(QSize(kMemWidth, kMemHeight), Qt::white);
        {
            QPainter painter(&second);
            vek::TMemDC dc;
            ASSERT_TRUE(dc.Create(&painter, small, c.start));
            ASSERT_TRUE(dc.isOffScreen());
            if (c.fillsAll)
                dc.painter()->fillRect(small, Qt::white);
            dc.painter()->fillRect(QRect(small.topLeft(), QSize(4, 4)), Qt::black);
            dc.Flush();
        }
        EXPECT_EQ(memStrayPixels(second, QRect(small.topLeft(), QSize(4, 4)), Qt::white), 0);
        EXPECT_EQ(second.pixelColor(small.topLeft()), QColor(Qt::black));
    }
}

// A kept picture (a frame composed by an earlier paint) as the start: it lands at the rectangle,
// drawing over it reaches the target but never the caller's picture, and a picture of another
// size is scaled into the rectangle.
TEST(MemDC, StartsFromAKeptPictureWithoutChangingIt)
{
    struct Case {
        const char* name;
        qreal ratio;
        QSize pictureSize; // device pixels
        bool drawOver;
    };
    const QRect rect(30, 20, 40, 30);
    const Case cases[] = {
        {"as kept", 1, QSize(40, 30), false},
        {"drawn over", 1, QSize(40, 30), true},
        {"ratio 2", 2, QSize(80, 60), false},
        {"ratio 2 drawn over", 2, QSize(80, 60), true},
        {"another size", 1, QSize(20, 15), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(c.pictureSize, QImage::Format_RGB32);
        picture.fill(QColor(0, 128, 255));
        const QImage pristine = picture.copy();
        QImage target = memTarget(c.ratio);
        {
            QPainter painter(&target);
            vek::TMemDC dc;
            ASSERT_TRUE(dc.CreateFrom(&painter, rect, picture));
            EXPECT_TRUE(dc.isOffScreen());
            if (c.drawOver)
                dc.painter()->fillRect(QRect(rect.topLeft(), QSize(5, 5)), Qt::black);
            EXPECT_TRUE(dc.Flush());
        }
        EXPECT_EQ(picture, pristine) << "the caller's picture changed";
        const QRect device(rect.topLeft() * c.ratio, rect.size() * c.ratio);
        EXPECT_EQ(memStrayPixels(target, device, Qt::white), 0);
        EXPECT_EQ(target.pixelColor(device.bottomRight()), QColor(0, 128, 255));
        EXPECT_EQ(target.pixelColor(device.topLeft()), c.drawOver ? QColor(Qt::black) : QColor(0, 128, 255));
    }
}
