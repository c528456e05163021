#include "imaging/text/TextLayout.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using namespace vekImage;

namespace {

RichText paragraphText(const QString& text, double size)
{
    RichText rich;
    CharFormat format;
    format.mask = CfmSize | CfmFace;
    format.size = size;
    format.face = QStringLiteral("Liberation Serif");
    rich.setCharFormat(0, RichText::kToEnd, format);
    rich.setText(text);
    return rich;
}

QRect inkBounds(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 64)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QImage drawn(const TextBoxLayout& layout, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layout.draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

const QString kLong = QStringLiteral(
    "The quick brown fox jumps over the lazy dog while the photographer waits for the class to "
    "sit still; every portrait needs a name, a grade and a teacher printed beneath it.");

} // namespace

TEST(TextLayout, WrapsIdenticallyAtEveryResolution)
{
    TextBoxOptions options;
    options.wrap = true;
    const RichText text = paragraphText(kLong + QStringLiteral("\rSecond paragraph, centred."), 0.12);
    // A 3 x 2 inch frame: the layout depends only on its proportions.
    const TextBoxLayout layout(text, options, 1.5);
    const QStringList lines = layout.lineTexts();
    ASSERT_GT(lines.size(), 3);
    for (const double dpi : {96.0, 600.0}) {
        const TextBoxLayout again(text, options, (3.0 * dpi) / (2.0 * dpi));
        EXPECT_EQ(again.lineTexts(), lines) << dpi;
        // Drawn at both sizes, the ink covers the same part of the frame.
        const QImage image = drawn(again, QSize(int(3 * dpi / 4), int(2 * dpi / 4)));
        const QRect ink = inkBounds(image);
        EXPECT_NEAR(double(ink.bottom()) / image.height(), layout.naturalSize().height(), 0.08) << dpi;
    }
    EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')),
              QString(kLong + QStringLiteral("Second paragraph, centred.")).remove(QLatin1Char(' ')));
}

TEST(TextLayout, FitShrinksToTheFrame)
{
    const RichText text = paragraphText(QStringLiteral("A long single line of text"), 1.0);
    TextBoxOptions options;
    options.fit = true;
    const TextBoxLayout fitted(text, options, 4.0);
    EXPECT_LT(fitted.fitScale(), 1.0);
    EXPECT_TRUE(fitted.fits());
    options.fit = false;
    const TextBoxLayout overflowing(text, options, 4.0);
    EXPECT_FALSE(overflowing.fits());
    EXPECT_DOUBLE_EQ(overflowing.fitScale(), 1.0);

    // Wrapped text re-flows into more lines as it shrinks, and fits.
    options.fit = true;
    options.wrap = true;
    const TextBoxLayout wrapped(paragraphText(kLong, 0.5), options, 1.0);
    EXPECT_TRUE(wrapped.fits());
    EXPECT_GT(wrapped.lineCount(), 3);

    // Drawn, the fitted text stays inside its frame.
    const QImage image = drawn(fitted, QSize(400, 100));
    const QRect ink = inkBounds(image);
    EXPECT_GE(ink.left(), 0);
    EXPECT_LE(ink.right(), 399);
    EXPECT_GT(ink.width(), 300) << "and uses its width";
}

TEST(TextLayout, VerticalAlignmentPlacesTheBlock)
{
    const RichText text = paragraphText(QStringLiteral("Mid"), 0.3);
    int tops[3] = {};
    for (int v = 0; v < 3; ++v) {
        TextBoxOptions options;
        options.verticalAlignment = VerticalAlignment(v);
        const QImage image = drawn(TextBoxLayout(text, options, 2.0), QSize(200, 100));
        tops[v] = inkBounds(image).top();
    }
    EXPECT_LT(tops[0], tops[1]);
    EXPECT_LT(tops[1], tops[2]);
    EXPECT_NEAR(tops[1] - tops[0], tops[2] - tops[1], 2);
}

TEST(TextLayout, FittedSizeFillsTheFrameAsThePagesEqualiseIt)
{
    // As the composite page does: every subject's name fitted into the same element, the
    // smallest size wins and is given to all.
    TextBoxOptions options;
    const QStringList names = {QStringLiteral("Ann Lee"), QStringLiteral("Maximilian Oberhauser"),
                               QStringLiteral("Jo")};
    const double aspect = 5.0;   // the element's layout rectangle, 500000 x 100000
    double smallest = 1e9;
    std::vector<double> sizes;
    for (const auto& name : names) {
        const RichText text = paragraphText(name, 1.0);
        const double size = fittedTextSize(text, options, aspect);
        sizes.push_back(size);
        smallest = std::min(smallest, size);
        // At the fitted size it fits; a little larger it does not.
        RichText at = text;
        at.scaleSizes(size / at.largestSize());
        EXPECT_TRUE(TextBoxLayout(at, options, aspect).fits()) << name.toStdString();
        at.scaleSizes(1.02);
        EXPECT_FALSE(TextBoxLayout(at, options, aspect).fits()) << name.toStdString();
    }
    EXPECT_DOUBLE_EQ(smallest, sizes[1]) << "the longest name decides";
    EXPECT_GE(sizes[2], sizes[0]);
    EXPECT_LT(sizes[1], sizes[0]);
    // A short name is limited by the frame's height: one line of size s takes about s / 0.85 x
    // the font's line spacing.
    EXPECT_GT(sizes[2], 0.6);
    EXPECT_LT(sizes[2], 1.2);

    // An empty text keeps its size.
    EXPECT_DOUBLE_EQ(fittedTextSize(RichText(), options, 2.0), 1.0);
}

TEST(TextLayout, OddInputsDoNotBreakTheLayout)
{
    TextBoxOptions options;
    options.fit = true;
    options.wrap = true;
    options.scale = std::numeric_limits<double>::quiet_NaN();
    for (const double aspect : {0.0, -1.0, 1e-9, 1e9, std::numeric_limits<double>::infinity()}) {
        const TextBoxLayout layout(paragraphText(QStringLiteral("x\r\r y"), 1.0), options, aspect);
        EXPECT_EQ(layout.lineCount(), 3);
        (void)drawn(layout, QSize(10, 10));
    }
    const TextBoxLayout empty(RichText(), options, 1.0);
    EXPECT_EQ(empty.lineCount(), 1);
    EXPECT_TRUE(empty.fits());
}
