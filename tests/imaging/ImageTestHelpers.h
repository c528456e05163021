// Helpers of the object model's tests: pictures made in code, a 300 dpi page to draw on, a change
// counter, and pixel checks with a small tolerance.
#pragma once

#include "imaging/pixels/Bitmap.h"
#include "imaging/model/Image.h"
#include "imaging/model/ObjectFactory.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace vekImage::test {

// The plain colours the drawing checks look for.
inline const QColor kRed(255, 0, 0);
inline const QColor kBlue(0, 0, 255);
inline const QColor kGreen(0, 255, 0);
inline const QColor kWhite(255, 255, 255);

// A bitmap of one colour, or split into a left and a right half of two colours.
inline BitmapPtr makeBitmap(int width, int height, QColor left, QColor right = QColor())
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(left);
    if (right.isValid()) {
        QPainter painter(&image);
        painter.fillRect(width / 2, 0, width - width / 2, height, right);
    }
    registerEngineClasses();
    auto bitmap = Bitmap::create();
    EXPECT_EQ(bitmap->setPixels(image), S_OK);
    return bitmap;
}

// Counts change notifications of one object.
class ChangeCounter : public IImageEvents {
public:
    explicit ChangeCounter(IImage& image) : m_image(image) { m_image.addListener(this); }
    ~ChangeCounter() override { m_image.removeListener(this); }
    void imageChanged(IImage&) override { ++changes; }
    int take()
    {
        const int n = changes;
        changes = 0;
        return n;
    }
    int changes = 0;

private:
    IImage& m_image;
};

// A white page of the given size in inches at the given resolution, and its mapping.
struct Page {
    Page(double widthInches, double heightInches, double dpi = 300.0)
        : image(int(widthInches * dpi + 0.5), int(heightInches * dpi + 0.5), QImage::Format_RGB32),
          frame(VekUnitInch, widthInches / 2, heightInches / 2, widthInches, heightInches, 0.0)
    {
        image.fill(Qt::white);
        rect = TVekRect(0, 0, image.width(), image.height());
        mapping = TVekMapping(rect);
        mapping.ToPixels(frame, rect);
    }
    QImage image;
    TVekFrame frame;
    TVekRect rect;
    TVekMapping mapping;
};

inline bool near(QRgb a, QColor b, int tolerance = 6)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs(const QImage& image, int x, int y, QColor expected, int tolerance = 6)
{
    const QRgb p = image.pixel(x, y);
    if (near(p, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << QColor(p).name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

} // namespace vekImage::test
