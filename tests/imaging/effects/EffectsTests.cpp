/*
 * Checks the blur primitives on alpha planes first, then the layer effects driven by settings
 * structs. The blur tests compare results with brute-force sums, moments or areas worked out in
 * the test itself. The effect tests paint a small premultiplied layer, hand it with a list of
 * settings and an EffectContext to composeLayerEffects or renderWithLayerEffects, and probe single
 * pixels or compare whole pictures. Random planes use fixed seeds, so runs repeat. The golden test
 * reads its pictures from the test data folder or, on request, writes them there.
 */
#include "imaging/effects/Blur.h"
#include "imaging/effects/Effects.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <random>

using namespace vekImage;

namespace {

// A shape with straight edges, a round part and a hole: what text and cut-outs look like.
QImage sampleLayer()
{
    QImage layer(160, 120, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(20, 20, 80, 60), 10, 10);
    path.addEllipse(QPointF(110, 75), 28, 28);
    path.addEllipse(QPointF(55, 50), 12, 12);
    // The odd-even rule cuts the hole: the small ellipse lies inside the rectangle and is counted
    // twice. The part of the large ellipse that overlaps the rectangle is left empty for the same
    // reason.
    path.setFillRule(Qt::OddEvenFill);
    painter.fillPath(path, QColor(40, 90, 200));
    return layer;
}

struct Difference {
    int maximum = 0;
    double mean = 0.0;
};

Difference goldenDifference(const QImage& a, const QImage& b)
{
    Difference d;
    // Images of different size get the worst score at once, which also keeps the loops below from
    // reading a pixel that one of them lacks.
    if (a.size() != b.size()) {
        d.maximum = 255;
        d.mean = 255;
        return d;
    }
    // A picture loaded from a file may come back in another format. Premultiplied values also make
    // a colour difference under low alpha count little, and under zero alpha not at all.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            for (int c : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))}) {
                d.maximum = std::max(d.maximum, c);
                total += c;
            }
        }
    }
    d.mean = total / (4.0 * x.width() * x.height());
    return d;
}

// Alpha 1.0 is one fully covered pixel, so the sum is the covered area in pixels.
double planeSum(const AlphaPlane& plane)
{
    double sum = 0;
    for (float v : plane.values)
        sum += v;
    return sum;
}

} // namespace

// Across and down, on a plane wider than the vertical pass's strips of columns (and not a
// multiple of them), with windows up to taller than the plane.
TEST(Blur, BoxPassMatchesTheDirectMean)
{
    std::mt19937 random(7);
    AlphaPlane plane(150, 37);
    for (auto& v : plane.values)
        v = float(random() % 1000) / 1000.0f;
    for (const bool across : {true, false}) {
        // The windows are 2r + 1 wide: 3, 9, 61 and 101. The last two exceed the height of 37, so
        // in the middle of a column they hang over both ends at once.
        for (const int r : {1, 4, 30, 50}) {
            AlphaPlane blurred = plane;
            boxBlur(blurred, across ? r : 0, across ? 0 : r);
            for (int y = 0; y < plane.height; ++y) {
                for (int x = 0; x < plane.width; ++x) {
                    double sum = 0;
                    for (int k = -r; k <= r; ++k) {
                        const int sx = across ? x + k : x, sy = across ? y : y + k;
                        // Samples outside count as zero while the divisor stays 2r + 1, so values
                        // fall off towards the border. With r = 1 and x = 0 the expected value is
                        // (0 + p0 + p1) / 3.
                        sum += (sx >= 0 && sx < plane.width && sy >= 0 && sy < plane.height) ? plane.at(sx, sy) : 0.0;
                    }
                    ASSERT_NEAR(blurred.at(x, y), sum / (2 * r + 1), 1e-5) << (across ? "across " : "down ") << r << " " << x << "," << y;
                }
            }
        }
    }
}

// Blurring a single pixel of 1.0 gives the kernel itself, so its sum must stay 1 and its standard
// deviation across must come out near sigma. The largest sigma, 12, leaves five sigmas between the
// centre and the border, so hardly any mass is lost there.
TEST(Blur, ThreeBoxesHaveTheGaussianSpread)
{
    for (const double sigma : {1.5, 4.0, 12.0}) {
        AlphaPlane plane(121, 121);
        plane.at(60, 60) = 1.0f;
        gaussianBlur(plane, sigma);
        double mass = 0, variance = 0;
        for (int y = 0; y < plane.height; ++y) {
            for (int x = 0; x < plane.width; ++x) {
                mass += plane.at(x, y);
                variance += plane.at(x, y) * (x - 60.0) * (x - 60.0);
            }
        }
        EXPECT_NEAR(mass, 1.0, 1e-4);
        EXPECT_NEAR(std::sqrt(variance / mass), sigma, 0.1 * sigma) << sigma;
    }
}

// Compares the transform with a search over every pair of pixels, cheap enough on 19 x 13. About
// one pixel in nine is a seed.
TEST(Blur, DistanceTransformIsExact)
{
    std::mt19937 random(11);
    AlphaPlane plane(19, 13);
    for (auto& v : plane.values)
        v = (random() % 9 == 0) ? 1.0f : 0.0f;
    const auto distance = squaredDistanceTo(plane, true);
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            float best = std::numeric_limits<float>::infinity();
            for (int v = 0; v < plane.height; ++v)
                for (int u = 0; u < plane.width; ++u)
                    if (plane.at(u, v) >= 0.5f)
                        best = std::min(best, float((u - x) * (u - x) + (v - y) * (v - y)));
            ASSERT_FLOAT_EQ(distance[std::size_t(y * plane.width + x)], best) << x << "," << y;
        }
    }
    // Without a covered pixel there is nothing to measure to, and the answer is infinity, not some
    // large number.
    const auto none = squaredDistanceTo(AlphaPlane(5, 4), true);
    EXPECT_TRUE(std::isinf(none[7]));
}

TEST(Blur, DilateAndErodeMoveTheEdgeByTheRadius)
{
    AlphaPlane dot(41, 41);
    dot.at(20, 20) = 1.0f;
    dilate(dot, 8.0);
    // A disc of radius 8 around the pixel centre (+ the antialiased rim).
    EXPECT_NEAR(planeSum(dot), M_PI * 8.5 * 8.5, 12.0);
    // Pixel 28 is exactly 8 from the centre at 20 and still full; pixel 30 is 10 away, past the
    // rim, and empty.
    EXPECT_FLOAT_EQ(dot.at(28, 20), 1.0f);
    EXPECT_FLOAT_EQ(dot.at(30, 20), 0.0f);
    // Eroding by the same radius must bring the disc back to roughly the single pixel it grew
    // from.
    erode(dot, 8.0);
    EXPECT_LT(planeSum(dot), 4.0);
    EXPECT_EQ(dot.at(0, 0), 0.0f);
}

TEST(Blur, ImageBlurKeepsColourAtTransparentEdges)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(10, 10, 20, 20, QColor(255, 0, 0));
    const QImage blurred = gaussianBlur(image, 3.0);
    // Column 8 lies two pixels left of the square, which starts at 10, so its alpha can come only
    // from the blur.
    EXPECT_GT(qAlpha(blurred.pixel(8, 20)), 10);
    // Unpremultiplied, the soft edge is still pure red: transparency did not darken it.
    EXPECT_GT(QColor(blurred.pixelColor(8, 20)).red(), 245);
    EXPECT_LT(QColor(blurred.pixelColor(8, 20)).green(), 10);
}

TEST(EffectSettings, DefaultsFollowTheDesignUnits)
{
    // The length is the default expected for distance, size and depth, the glow the one for spread
    // and choke. They differ for units 1 and 4, where the glow is twice the length.
    struct Case {
        std::int32_t units;
        float length;
        float glow;
    };
    for (const Case c : {Case{1, 0.1f, 0.2f}, Case{2, 0.16f, 0.16f}, Case{3, 0.16f, 0.16f}, Case{4, 4.0f, 8.0f}}) {
        const auto shadow = DropShadowSettings::defaults(c.units);
        EXPECT_FLOAT_EQ(shadow.opacity, 0.5f);
        EXPECT_FLOAT_EQ(shadow.angle, -0.125f);
        EXPECT_EQ(shadow.colour, 0u);
        EXPECT_EQ(shadow.units, c.units);
        EXPECT_FLOAT_EQ(shadow.distance, c.length);
        EXPECT_FLOAT_EQ(shadow.size, c.length);
        EXPECT_FLOAT_EQ(shadow.spread, 0.0f);
        const auto outer = OuterGlowSettings::defaults(c.units);
        EXPECT_FLOAT_EQ(outer.opacity, 0.8f);
        EXPECT_EQ(outer.colour, 0xE0FFFFu);
        EXPECT_FLOAT_EQ(outer.size, c.length);
        EXPECT_FLOAT_EQ(outer.spread, c.glow);
        const auto inner = InnerGlowSettings::defaults(c.units);
        EXPECT_FLOAT_EQ(inner.choke, c.glow);
        EXPECT_FLOAT_EQ(inner.size, c.length);
        const auto outline = OutlineSettings::defaults(c.units);
        EXPECT_FLOAT_EQ(outline.opacity, 1.0f);
        EXPECT_FLOAT_EQ(outline.size, c.length);
        const auto bevel = BevelEmbossSettings::defaults(c.units);
        EXPECT_EQ(bevel.highlight, 0xFFFFFFu);
        EXPECT_EQ(bevel.shadow, 0u);
        EXPECT_FLOAT_EQ(bevel.depth, c.length);
        EXPECT_FLOAT_EQ(bevel.soften, 0.0f);
    }
    // 300 pixels per inch, and 1000 pixels as the base of relative lengths. So 0.1 inch is 30
    // pixels, 25.4 mm is one inch or 300 pixels, and 0.1 relative is 100 pixels.
    EffectContext context{300.0, 1000.0};
    EXPECT_DOUBLE_EQ(context.toPixels(0.1, EffectUnitsInch), 30.0);
    EXPECT_DOUBLE_EQ(context.toPixels(25.4, EffectUnitsMillimetre), 300.0);
    EXPECT_DOUBLE_EQ(context.toPixels(0.1, EffectUnitsRelative), 100.0);
    EXPECT_DOUBLE_EQ(context.toPixels(0.1, EffectUnitsRelativeLegacy), 100.0);
    EXPECT_DOUBLE_EQ(context.toPixels(-3, EffectUnitsInch), 0.0);
}

TEST(Effects, ShadowFallsAlongItsAngleAndScalesWithResolution)
{
    for (const double dpi : {100.0, 200.0}) {
        const int side = int(dpi * 0.4);
        QImage layer(side * 3, side * 3, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter(&layer).fillRect(side, side, side, side, Qt::white);
        DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
        shadow.size = 0;
        shadow.opacity = 1;
        shadow.distance = 0.1f;   // inches, at -45 degrees: down and to the right
        const QImage out = composeLayerEffects(layer, {shadow}, EffectContext{dpi, 0});
        // The offset on each axis is the distance times sqrt(0.5): 7.07 rounds to 7 at 100 dpi,
        // 14.14 to 14 at 200 dpi.
        const int d = int(std::lround(0.1 * dpi * std::sqrt(0.5)));
        // The square's last pixel is 2 * side - 1, so the shadow's last one is d further: (86, 86)
        // at 100 dpi. Two pixels on, at (88, 88), nothing may be left.
        const QPoint corner(2 * side + d - 1, 2 * side + d - 1);
        EXPECT_EQ(qAlpha(out.pixel(corner)), 255) << dpi;
        EXPECT_EQ(qRed(out.pixel(corner)), 0) << "the black shadow";
        EXPECT_EQ(qAlpha(out.pixel(corner + QPoint(2, 2))), 0) << dpi;
        EXPECT_EQ(qAlpha(out.pixel(side - 2, side - 2)), 0) << "nothing up and left";
        EXPECT_EQ(out.pixel(side + 3, side + 3), qRgba(255, 255, 255, 255)) << "the object stays on top";
    }
}

TEST(Effects, AKeptResultStaysAsItWasWhateverIsComposedNext)
{
    // The planes under a composition are kept for the next one; a result the caller holds is
    // its own, and a composition does not depend on the one before.
    DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
    shadow.size = 0.1f;
    OuterGlowSettings glow = OuterGlowSettings::defaults(EffectUnitsInch);
    glow.spread = 0.05f;
    OutlineSettings outline = OutlineSettings::defaults(EffectUnitsInch);
    outline.size = 0.03f;
    const std::vector<LayerEffect> effects = {shadow, glow, outline};
    const EffectContext context{100.0, 0};
    const QImage first = composeLayerEffects(sampleLayer(), effects, context);
    // A deep copy is needed: a plain assignment would share the pixels, and an overwrite by a
    // later composition could show in both.
    const QImage kept = first.copy();

    QImage other(90, 200, QImage::Format_ARGB32_Premultiplied);
    other.fill(Qt::transparent);
    QPainter(&other).fillRect(30, 40, 20, 100, Qt::green);
    const QImage second = composeLayerEffects(other, effects, context);
    EXPECT_EQ(first, kept);
    EXPECT_EQ(composeLayerEffects(sampleLayer(), effects, context), kept);

    QImage into(sampleLayer().size(), QImage::Format_ARGB32_Premultiplied);
    // The target starts out opaque, so a pixel left untouched could not pass for a transparent
    // one.
    into.fill(Qt::magenta);
    composeLayerEffects(sampleLayer(), effects, context, into);
    EXPECT_EQ(into, kept) << "every pixel of the given image is written";
    EXPECT_EQ(second, composeLayerEffects(other, effects, context));
}

TEST(Effects, OutlineAndGlowsStayOnTheirSideOfTheEdge)
{
    QImage layer(100, 100, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter(&layer).fillRect(30, 30, 40, 40, QColor(0, 0, 255));
    const EffectContext context{100.0, 0};

    OutlineSettings outline = OutlineSettings::defaults(EffectUnitsInch);
    // From the edge at column 30 the outline covers columns 25 to 29, so 26 must be red and 23
    // clear.
    outline.size = 0.05f;   // 5 px
    outline.colour = 0x0000FF;   // red
    const QImage stroked = composeLayerEffects(layer, {outline}, context);
    EXPECT_EQ(stroked.pixel(26, 50), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(stroked.pixel(23, 50)), 0);
    EXPECT_EQ(stroked.pixel(50, 50), qRgba(0, 0, 255, 255));

    InnerGlowSettings inner = InnerGlowSettings::defaults(EffectUnitsInch);
    inner.opacity = 1;
    inner.colour = 0x00FF00;   // green
    // At 100 dpi the choke is 2 pixels and the size 4, so green is strong at column 31, weaker at
    // 36 and gone at 50.
    inner.choke = 0.02f;
    inner.size = 0.04f;
    const QImage glowing = composeLayerEffects(layer, {inner}, context);
    EXPECT_EQ(qAlpha(glowing.pixel(28, 50)), 0) << "nothing outside";
    EXPECT_GT(qGreen(glowing.pixel(31, 50)), 120) << "bright at the edge";
    EXPECT_GT(qGreen(glowing.pixel(31, 50)), qGreen(glowing.pixel(36, 50))) << "fading inwards";
    EXPECT_EQ(glowing.pixel(50, 50), qRgba(0, 0, 255, 255)) << "the middle keeps its colour";

    OuterGlowSettings outer = OuterGlowSettings::defaults(EffectUnitsInch);
    outer.size = 0.04f;
    outer.spread = 0.02f;
    const QImage halo = composeLayerEffects(layer, {outer}, context);
    EXPECT_GT(qAlpha(halo.pixel(28, 50)), 90);
    EXPECT_GT(qAlpha(halo.pixel(28, 50)), qAlpha(halo.pixel(33 - 8, 50)));
    EXPECT_GT(qAlpha(halo.pixel(33 - 8, 50)), 0);
    EXPECT_EQ(halo.pixel(50, 50), qRgba(0, 0, 255, 255));
}

// Golden pictures of every effect on the sample shape; BRACKMOOR_UPDATE_GOLDENS=1 rewrites them.
TEST(Effects, GoldenImages)
{
    const QString folder = QStringLiteral(BRACKMOOR_TEST_DATA "/imaging/effects");
    const bool update = qEnvironmentVariableIntValue("BRACKMOOR_UPDATE_GOLDENS") == 1;
    // 160 is the width of the sample layer, so the relative glow's size of 0.05 comes to 8 pixels.
    const EffectContext context{100.0, 160.0};
    auto shadow = DropShadowSettings::defaults(EffectUnitsInch);
    shadow.distance = 0.08f;
    shadow.size = 0.08f;
    auto outer = OuterGlowSettings::defaults(EffectUnitsInch);
    outer.colour = 0x00A5FF;
    outer.size = 0.1f;
    outer.spread = 0.02f;
    auto inner = InnerGlowSettings::defaults(EffectUnitsInch);
    inner.size = 0.08f;
    inner.choke = 0.02f;
    auto outline = OutlineSettings::defaults(EffectUnitsMillimetre);
    outline.size = 1.0f;
    outline.colour = 0x202020;
    auto bevel = BevelEmbossSettings::defaults(EffectUnitsInch);
    bevel.size = 0.08f;
    bevel.depth = 0.05f;
    // Copied after size and depth are set, so the two pictures differ by style alone.
    auto pillow = bevel;
    pillow.style = 3;
    auto relativeGlow = OuterGlowSettings::defaults(EffectUnitsRelative);
    relativeGlow.size = 0.05f;
    relativeGlow.spread = 0.0f;
    const std::vector<std::pair<const char*, std::vector<LayerEffect>>> cases = {
        {"drop-shadow", {shadow}},   {"outer-glow", {outer}},        {"inner-glow", {inner}},
        {"outline", {outline}},      {"bevel-emboss", {bevel}},      {"pillow-emboss", {pillow}},
        {"relative-glow", {relativeGlow}}, {"all", {shadow, outer, outline, inner, bevel}},
    };
    if (update)
        QDir().mkpath(folder);
    for (const auto& [name, effects] : cases) {
        const QImage out = renderWithLayerEffects(sampleLayer(), effects, context);
        const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
        if (update) {
            ASSERT_TRUE(out.save(path)) << name;
            continue;
        }
        const QImage golden(path);
        ASSERT_FALSE(golden.isNull()) << "missing golden " << path.toStdString();
        const auto d = goldenDifference(out, golden);
        // The maximum of 6 allows small rounding differences in single channels, while the mean of
        // 0.5 catches a slight shift spread over the whole picture.
        EXPECT_LE(d.maximum, 6) << name;
        EXPECT_LE(d.mean, 0.5) << name;
    }
}

TEST(Effects, ExtremeParametersRenderWithoutFailure)
{
    const QImage layer = sampleLayer().scaled(40, 30);
    const EffectContext context{600.0, 5000.0};
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 600 dpi, 1.0e9 inches would be 6e11 pixels, beyond a 32-bit int. A NaN fails every
    // ordered comparison, so whether a range check stops it depends on how the check is written.
    for (const float length : {0.0f, -1.0f, 1.0e9f, inf, nan}) {
        for (const float opacity : {1.0f, std::isnan(length) ? nan : 7.0f}) {
            DropShadowSettings shadow{opacity, length, 0xFF, EffectUnitsInch, length, length, length};
            OuterGlowSettings outer{opacity, 0xFFFFFF, EffectUnitsRelative, length, length};
            InnerGlowSettings inner{-1, opacity, 0xFF00, EffectUnitsMillimetre, length, length};
            OutlineSettings outline{opacity, 0, 99, length};
            BevelEmbossSettings bevel{7, opacity, 0xFFFFFF, 0, -1, EffectUnitsInch, length, length, length};
            const std::vector<LayerEffect> effects{shadow, outer, inner, outline, bevel};
            QPoint origin;
            const QImage out = renderWithLayerEffects(layer, effects, context, &origin);
            ASSERT_FALSE(out.isNull());
            // The 40-pixel layer may grow by at most 4200 pixels on each side, to 8440.
            EXPECT_LE(out.width(), layer.width() + 2 * 4200) << "margins stay bounded";
            // The origin is the layer's offset inside the result, so this also checks that the
            // left and right margins are equal.
            EXPECT_EQ(out.width(), layer.width() + 2 * origin.x());
        }
    }
    (void)renderWithLayerEffects(QImage(), {OutlineSettings()}, context);
    const QImage empty = composeLayerEffects(QImage(0, 0, QImage::Format_ARGB32), {OutlineSettings()}, context);
    EXPECT_TRUE(empty.isNull());
}
