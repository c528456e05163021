// The designer tests' check of a command's picture: drawn, not a letter, at the size asked for and
// at any other, in the colours of whatever palette the desktop has.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>

#include <cstdlib>

namespace designer::test {

// A pixel counts when its alpha is above 200 and red, green and blue each differ from the colour
// by less than 40. For (255, 140, 0) a green of 101 passes and 100 does not, so faint blended
// edges mostly drop out.
inline int countPaletteColour(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            count += pixel.alpha() > 200 && std::abs(pixel.red() - colour.red()) < 40
                     && std::abs(pixel.green() - colour.green()) < 40 && std::abs(pixel.blue() - colour.blue()) < 40;
        }
    return count;
}

inline void expectPalettePicture(const QIcon& icon, const QSize& size)
{
    ASSERT_FALSE(icon.isNull());
    const QImage normal = icon.pixmap(size).toImage();
    EXPECT_EQ(normal.size(), size);
    int drawn = 0;
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x)
            drawn += qAlpha(normal.pixel(x, y)) > 0;
    // Integer division sets the bar: a 16 x 16 picture has 256 pixels, 256 / 20 is 12, so at least
    // 13 must have some alpha.
    EXPECT_GT(drawn, normal.width() * normal.height() / 20) << "a picture fills its square";
    const QImage large = icon.pixmap(QSize(48, 48)).toImage();
    EXPECT_EQ(large.size(), QSize(48, 48)) << "drawn at any size, not scaled up from a bitmap";

    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::ButtonText, QColor(250, 250, 250));
    dark.setColor(QPalette::Highlight, QColor(255, 140, 0));
    // The palette belongs to the whole application, so it is saved here and put back straight
    // after the render, before the check.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);
    const QImage themed = icon.pixmap(QSize(32, 32)).toImage();
    QApplication::setPalette(before);
    // The counts are added, so a picture drawn in just one of the two colours passes too.
    EXPECT_GT(countPaletteColour(themed, dark.color(QPalette::ButtonText))
                  + countPaletteColour(themed, dark.color(QPalette::Highlight)),
              8)
        << "the palette's colours";
}

} // namespace designer::test
