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
