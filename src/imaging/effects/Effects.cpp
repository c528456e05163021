/*
 * Composes layer effects around a rendered object and converts the lengths, colours and defaults
 * they are set with. The object's alpha becomes one coverage plane, from which each effect derives
 * its own plane by growing, blurring or shading it, and then paints that in a flat colour.
 * Shadows, outer glows and outlines go into an image beneath the object, inner glows into a copy
 * of the object, bevels into both; at the end the upper image is laid over the lower. Lengths pass
 * through the context's unit conversion and then a cap tied to the layer's size. The working
 * planes are shared by all compositions on a thread, so the coverage must stay unmodified while
 * the effects run.
 */
#include "imaging/effects/Effects.h"

#include "imaging/effects/Blur.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vekImage {

namespace {

// A length far beyond the object only spreads an effect into invisibility; capping it keeps a
// mistyped size from asking for gigapixel buffers.
double cappedPixels(double pixels, const QSize& layer)
{
    // Negative, infinite and NaN lengths count as no length, so the callers can pass settings on
    // unchecked.
    if (!std::isfinite(pixels) || pixels <= 0.0)
        return 0.0;
    // The cap is the layer's larger side, but at least 16 and at most 4096: on a 300 x 200 layer a
    // length of 5000 becomes 300, on an 8 x 8 layer it becomes 16.
    const double cap = std::min(4096.0, double(std::max(16, std::max(layer.width(), layer.height()))));
    return std::min(pixels, cap);
}

float clamp01(float value)
{
    // Infinity gives 0 like NaN, not 1, so a broken opacity makes the effect vanish.
    return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
}

// Sigma of the blur behind a "size": the soft edge has faded out at about two deviations.
double sigmaForSize(double sizePixels)
{
    return sizePixels * 0.5;
}

// The planes and the result of a composition stay with the thread between calls: a redraw
// composes the effects of many objects, and fresh buffers for each are fresh zeroed pages from
// the system whenever the heap has been given back in between (most of a drag step's time).
struct EffectScratch {
    // Coverage of the object, filled once per composition and read by every effect; an effect that
    // changes it would alter all those after it.
    AlphaPlane alpha;
    // Overwritten by each shadow, outer glow and outline in turn, so nothing in it outlasts one
    // effect.
    AlphaPlane work;
    // Kept apart from `work` because a shift reads one plane while writing the other.
    AlphaPlane moved;
};

EffectScratch& effectScratch()
{
    thread_local EffectScratch scratch;
    return scratch;
}

// The result refers to the thread's scratch plane and holds only until the next call; the plane
// passed in must not be that same one, since it is cleared before it is read.
const AlphaPlane& shifted(const AlphaPlane& plane, int dx, int dy)
{
    AlphaPlane& out = effectScratch().moved;
    out.width = plane.width;
    out.height = plane.height;
    // Pixels whose source lies outside the plane are skipped below and keep this zero: with dy =
    // 3, rows 0 to 2 stay empty.
    out.values.assign(plane.values.size(), 0.0f);
    for (int y = 0; y < plane.height; ++y) {
        const int sy = y - dy;
        if (sy < 0 || sy >= plane.height)
            continue;
        for (int x = 0; x < plane.width; ++x) {
            const int sx = x - dx;
            if (sx >= 0 && sx < plane.width)
                out.at(x, y) = plane.at(sx, sy);
        }
    }
    return out;
}

// Paints a colour with a per-pixel coverage over the image, in source-over.
void paintCoverage(QImage& image, const AlphaPlane& coverage, const QColor& colour, float opacity)
{
    // Written as a negation so that NaN returns as well.
    if (!(opacity > 0.0f))
        return;
    const int r = colour.red();
    const int g = colour.green();
    const int b = colour.blue();
    const float scale = 255.0f * opacity;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Rows step by the plane's own width, and the image's size drives the loops, so the plane
        // must be at least as large as the image.
        const float* cover = &coverage.values[std::size_t(y) * std::size_t(coverage.width)];
        for (int x = 0; x < image.width(); ++x) {
            const float c = cover[x] * scale;
            // Less than half a level would round to alpha 0, so the pixel is left as it is; NaN is
            // skipped too.
            if (!(c >= 0.5f))
                continue;
            const int a = c >= 255.0f ? 255 : int(c + 0.5f);
            const int keep = 255 - a;
            const QRgb d = row[x];
            auto mix = [&](int s, int dv) { return (s * a + dv * keep + 127) / 255; };
            // The colour is not premultiplied and is scaled by `a`, while the pixel already is and
            // only fades by `keep`. With s = 200, a = 128 and 100 underneath: (25600 + 12700 +
            // 127) / 255 = 150. Alpha follows the same rounding, so no channel ends up above it,
            // as the premultiplied format demands.
            row[x] = qRgba(mix(r, qRed(d)), mix(g, qGreen(d)), mix(b, qBlue(d)), a + (qAlpha(d) * keep + 127) / 255);
        }
    }
}

// Source-over of premultiplied `top` onto `bottom`, in place in `bottom`.
void compositeOver(QImage& bottom, const QImage& top)
{
    // Both images must have the same size and the 32-bit premultiplied format, as rows are read as
    // QRgb by the bottom's dimensions.
    for (int y = 0; y < bottom.height(); ++y) {
        auto* dst = reinterpret_cast<QRgb*>(bottom.scanLine(y));
        const auto* src = reinterpret_cast<const QRgb*>(top.constScanLine(y));
        for (int x = 0; x < bottom.width(); ++x) {
            const int sa = qAlpha(src[x]);
            if (sa == 255) {
                dst[x] = src[x];
                continue;
            }
            if (sa == 0)
                continue;
            const int keep = 255 - sa;
            const QRgb d = dst[x];
            // The top is premultiplied, so its value is added unscaled: 100 at alpha 128 over 200
            // gives 100 + (200 * 127 + 127) / 255 = 200.
            auto mix = [&](int s, int dv) { return s + (dv * keep + 127) / 255; };
            dst[x] = qRgba(mix(qRed(src[x]), qRed(d)), mix(qGreen(src[x]), qGreen(d)),
                           mix(qBlue(src[x]), qBlue(d)), mix(sa, qAlpha(d)));
        }
    }
}

void drawDropShadow(QImage& below, const AlphaPlane& alpha, const DropShadowSettings& s,
                    const EffectContext& context, const QSize& size)
{
    AlphaPlane& shadow = effectScratch().work;
    // Growing and blurring work in place, so they get a copy and the shared coverage stays whole.
    copyPlane(alpha, shadow);
    // Growing comes before blurring: the spread widens the solid shape and the blur then softens
    // the widened edge. The other way round would grow the soft edge itself.
    dilate(shadow, cappedPixels(context.toPixels(s.spread, s.units), size));
    gaussianBlur(shadow, sigmaForSize(cappedPixels(context.toPixels(s.size, s.units), size)));
    const double distance = cappedPixels(context.toPixels(s.distance, s.units), size);
    // The angle is in whole turns, counter-clockwise from the right; one that is not finite counts
    // as 0.
    const double turn = std::isfinite(s.angle) ? double(s.angle) * 2.0 * std::numbers::pi : 0.0;
    const int dx = int(std::lround(std::cos(turn) * distance));
    // Negated because image rows run downwards. At distance 10, an angle of 0.25 gives dx = 0 and
    // dy = -10, straight up; 0.625 gives -7 and 7, to the lower left.
    const int dy = int(std::lround(-std::sin(turn) * distance));
    paintCoverage(below, shifted(shadow, dx, dy), colorFromColorRef(s.colour), clamp01(s.opacity));
}

void drawOuterGlow(QImage& below, const AlphaPlane& alpha, const OuterGlowSettings& s,
                   const EffectContext& context, const QSize& size)
{
    AlphaPlane& glow = effectScratch().work;
    copyPlane(alpha, glow);
    dilate(glow, cappedPixels(context.toPixels(s.spread, s.units), size));
    gaussianBlur(glow, sigmaForSize(cappedPixels(context.toPixels(s.size, s.units), size)));
    // The glow also covers the area under the shape; the object laid on top later hides it where
    // it is opaque, while translucent parts let it show through.
    paintCoverage(below, glow, colorFromColorRef(s.colour), clamp01(s.opacity));
}

void drawOutline(QImage& below, const AlphaPlane& alpha, const OutlineSettings& s,
                 const EffectContext& context, const QSize& size)
{
    AlphaPlane& stroke = effectScratch().work;
    copyPlane(alpha, stroke);
    // Without a blur the grown shape keeps a firm edge. It is a filled shape, not a ring: only the
    // object on top leaves just the rim visible.
    dilate(stroke, cappedPixels(context.toPixels(s.size, s.units), size));
    paintCoverage(below, stroke, colorFromColorRef(s.colour), clamp01(s.opacity));
}

void drawInnerGlow(QImage& above, const AlphaPlane& alpha, const InnerGlowSettings& s,
                   const EffectContext& context, const QSize& size)
{
    const double choke = cappedPixels(context.toPixels(s.choke, s.units), size);
    const double sigma = sigmaForSize(cappedPixels(context.toPixels(s.size, s.units), size));
    // A plane of its own rather than the scratch one, starting as the object's coverage.
    AlphaPlane glow = alpha;
    if (s.fromCentre) {
        // Light from the middle: the shape shrunk and softened.
        erode(glow, choke);
        gaussianBlur(glow, sigma);
    } else {
        // Light from the edges inwards: the softened outside, grown into the shape.
        for (auto& v : glow.values)
            v = 1.0f - v;
        dilate(glow, choke);
        gaussianBlur(glow, sigma);
        // Beyond the layer lies the outside too: add back what the blur's transparent border
        // took away, so that a shape touching the layer's edge keeps its glow there.
        AlphaPlane kept(alpha.width, alpha.height, 1.0f);
        // Blurring a plane of ones shows how much weight each pixel kept inside the layer. Where
        // 0.5 is left at the border, the missing 0.5 belongs to the outside, which counts as fully
        // lit, and is added to the glow.
        gaussianBlur(kept, sigma);
        for (std::size_t i = 0; i < glow.values.size(); ++i)
            glow.values[i] += 1.0f - kept.values[i];
    }
    // Multiplying by the coverage confines the glow to the shape and fades it with soft edges; the
    // clamp comes first because the sum above can pass 1.
    for (std::size_t i = 0; i < glow.values.size(); ++i)
        glow.values[i] = clamp01(glow.values[i]) * alpha.values[i];
    paintCoverage(above, glow, colorFromColorRef(s.colour), clamp01(s.opacity));
}

void drawBevelEmboss(QImage& below, QImage& above, const AlphaPlane& alpha, const BevelEmbossSettings& s,
                     const EffectContext& context, const QSize& size)
{
    // At least one pixel, so that a size of 0 still leaves a slope to shade.
    const double sizePx = std::max(1.0, cappedPixels(context.toPixels(s.size, s.units), size));
    const double depthPx = cappedPixels(context.toPixels(s.depth, s.units), size);
    // Styles outside 0 to 3 are drawn as 0. Style 0 shades only inside the shape, 1 only outside,
    // 2 and 3 on both sides.
    const int style = (s.style >= 0 && s.style <= 3) ? s.style : 0;

    // The height field: the shape softened over the bevel's size, raised by the depth.
    AlphaPlane height = alpha;
    // Moves the slope outwards, since this style shows only what lies outside the shape.
    if (style == 1)
        dilate(height, sizePx * 0.5);
    gaussianBlur(height, sizePx * 0.5);
    // A negative rise turns every slope round, which swaps the lit and the shaded sides.
    const double rise = (s.down ? -1.0 : 1.0) * std::max(depthPx, 0.0);

    // Light from the upper left (120 degrees) at 30 degrees above the surface.
    const double azimuth = 120.0 * std::numbers::pi / 180.0;
    const double elevation = 30.0 * std::numbers::pi / 180.0;
    const double lx = std::cos(elevation) * std::cos(azimuth);
    // Negative because y grows downwards; the light vector comes to about (-0.43, -0.75, 0.5).
    const double ly = -std::cos(elevation) * std::sin(azimuth);
    const double lz = std::sin(elevation);

    AlphaPlane light(alpha.width, alpha.height);
    AlphaPlane dark(alpha.width, alpha.height);
    for (int y = 0; y < alpha.height; ++y) {
        for (int x = 0; x < alpha.width; ++x) {
            auto h = [&](int px, int py) {
                // Neighbours beyond the border repeat the edge pixel, which keeps the reads inside
                // the plane and adds no false slope there.
                px = std::clamp(px, 0, alpha.width - 1);
                py = std::clamp(py, 0, alpha.height - 1);
                return double(height.at(px, py));
            };
            double sign = 1.0;
            if (style == 3 && alpha.at(x, y) < 0.5f)
                sign = -1.0;   // pillow: the outside slopes the other way
            const double gx = (h(x + 1, y) - h(x - 1, y)) * 0.5 * rise * sign;
            const double gy = (h(x, y + 1) - h(x, y - 1)) * 0.5 * rise * sign;
            const double norm = std::sqrt(gx * gx + gy * gy + 1.0);
            // Dot product of the light with the surface normal (-gx, -gy, 1), brought to unit
            // length by `norm`.
            const double shade = (-gx * lx - gy * ly + lz) / norm;
            // Flat ground has shade = lz and so delta 0, leaving the pixel untouched. With lz =
            // 0.5, a shade of 0.75 gives light 0.5 and 0.25 gives dark 0.5; surfaces turned away
            // from the light have a negative shade and are held at dark 1.
            const double delta = (shade - lz) / (1.0 - lz);
            if (delta > 0)
                light.at(x, y) = float(std::min(1.0, delta));
            else
                dark.at(x, y) = float(std::min(1.0, -delta * (1.0 - lz) / lz));
        }
    }
    const double soften = cappedPixels(context.toPixels(s.soften, s.units), size);
    // Softening comes before the split into inside and outside, so the blur cannot carry shading
    // across the shape's edge.
    if (soften > 0.0) {
        gaussianBlur(light, soften * 0.5);
        gaussianBlur(dark, soften * 0.5);
    }
    AlphaPlane lightIn = light, darkIn = dark, lightOut = light, darkOut = dark;
    for (std::size_t i = 0; i < alpha.values.size(); ++i) {
        const float in = alpha.values[i];
        // Soft edge pixels are shared out by coverage: at 0.25, styles 2 and 3 give a quarter of
        // the shading to the upper image and three quarters to the lower.
        const float inside = (style == 1) ? 0.0f : in;
        const float outside = (style == 0) ? 0.0f : 1.0f - in;
        lightIn.values[i] *= inside;
        darkIn.values[i] *= inside;
        lightOut.values[i] *= outside;
        darkOut.values[i] *= outside;
    }
    const float opacity = clamp01(s.opacity);
    paintCoverage(above, lightIn, colorFromColorRef(s.highlight), opacity);
    paintCoverage(above, darkIn, colorFromColorRef(s.shadow), opacity);
    paintCoverage(below, lightOut, colorFromColorRef(s.highlight), opacity);
    paintCoverage(below, darkOut, colorFromColorRef(s.shadow), opacity);
}

double lengthOf(const LayerEffect& effect, const EffectContext& context, const QSize& size)
{
    return std::visit(
        [&](const auto& s) -> double {
            using T = std::decay_t<decltype(s)>;
            auto px = [&](float v) { return cappedPixels(context.toPixels(v, s.units), size); };
            // The blur's sigma is half the size, so 1.5 times the size allows for three
            // deviations. A shadow with distance 10, spread 4 and size 8 pixels reaches 10 + 4 +
            // 12 = 26. Inner glows, like bevels of style 0, stay within the shape and need
            // nothing.
            if constexpr (std::is_same_v<T, DropShadowSettings>)
                return px(s.distance) + px(s.spread) + 1.5 * px(s.size);
            else if constexpr (std::is_same_v<T, OuterGlowSettings>)
                return px(s.spread) + 1.5 * px(s.size);
            else if constexpr (std::is_same_v<T, OutlineSettings>)
                return px(s.size) + 1.0;
            else if constexpr (std::is_same_v<T, BevelEmbossSettings>)
                return s.style == 0 ? 0.0 : 2.0 * px(s.size) + px(s.soften);
            else
                return 0.0;
        },
        effect);
}

} // namespace

QColor colorFromColorRef(ColorRef value)
{
    // Red sits in the lowest byte: 0x336699 has red 0x99, green 0x66 and blue 0x33. The top byte
    // is ignored and the colour is opaque.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

ColorRef colorRefFromColor(const QColor& colour)
{
    // The colour's alpha is dropped, so a translucent colour does not survive the way there and
    // back.
    return ColorRef(colour.red()) | (ColorRef(colour.green()) << 8) | (ColorRef(colour.blue()) << 16);
}

float defaultEffectLength(std::int32_t units)
{
    // The number is meant in the given units, not converted from a common length.
    return units == EffectUnitsRelativeLegacy ? 0.1f : units == EffectUnitsMillimetre ? 4.0f : 0.16f;
}

float defaultEffectGlow(std::int32_t units)
{
    return units == EffectUnitsRelativeLegacy ? 0.2f : units == EffectUnitsMillimetre ? 8.0f : 0.16f;
}

DropShadowSettings DropShadowSettings::defaults(std::int32_t units)
{
    DropShadowSettings s;
    s.units = units;
    // Fields not assigned here keep the initial values of the struct; the same holds for the other
    // defaults below.
    s.distance = s.size = defaultEffectLength(units);
    return s;
}

OuterGlowSettings OuterGlowSettings::defaults(std::int32_t units)
{
    OuterGlowSettings s;
    s.units = units;
    s.size = defaultEffectLength(units);
    s.spread = defaultEffectGlow(units);
    return s;
}

InnerGlowSettings InnerGlowSettings::defaults(std::int32_t units)
{
    InnerGlowSettings s;
    s.units = units;
    s.size = defaultEffectLength(units);
    s.choke = defaultEffectGlow(units);
    return s;
}

OutlineSettings OutlineSettings::defaults(std::int32_t units)
{
    OutlineSettings s;
    s.units = units;
    s.size = defaultEffectLength(units);
    return s;
}

BevelEmbossSettings BevelEmbossSettings::defaults(std::int32_t units)
{
    BevelEmbossSettings s;
    s.units = units;
    s.depth = s.size = defaultEffectLength(units);
    return s;
}

EffectKind effectKind(const LayerEffect& effect)
{
    // Works only while the enumerators follow the order of the variant's alternatives; adding or
    // moving a kind means changing both together.
    return EffectKind(effect.index());
}

double EffectContext::toPixels(double length, std::int32_t units) const
{
    if (!std::isfinite(length) || length <= 0.0)
        return 0.0;
    // At 96 dots per inch, 25.4 millimetres, 1440 twips and 1 inch all come to 96 pixels; relative
    // lengths are fractions of `designPixels` and ignore the resolution. Unknown units give 0.
    switch (units) {
    case EffectUnitsPixels: return length;
    case EffectUnitsRelativeLegacy:
    case EffectUnitsRelative: return length * designPixels;
    case EffectUnitsInch: return length * dotsPerInch;
    case EffectUnitsMillimetre: return length / 25.4 * dotsPerInch;
    case EffectUnitsTwips: return length / 1440.0 * dotsPerInch;
    default: return 0.0;
    }
}

int effectsMargin(const std::vector<LayerEffect>& effects, const EffectContext& context, const QSize& layer)
{
    double margin = 0.0;
    // The largest reach suffices, not the sum, because each effect starts from the object's own
    // coverage and not from another effect's result.
    for (const auto& effect : effects)
        margin = std::max(margin, lengthOf(effect, context, layer));
    // Rounded up with two spare pixels: a reach of 26 gives 28. Without any reach no padding is
    // added.
    return margin > 0.0 ? int(std::ceil(margin)) + 2 : 0;
}

QImage composeLayerEffects(const QImage& layer, const std::vector<LayerEffect>& effects,
                           const EffectContext& context)
{
    QImage object = layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A null image comes back null, and without effects the result is just the converted layer.
    if (object.isNull() || effects.empty())
        return object;
    QImage below(object.size(), QImage::Format_ARGB32_Premultiplied);
    if (below.isNull())
        return below;
    // The overload fills `below` before painting, so the new image needs no clearing here.
    composeLayerEffects(object, effects, context, below);
    return below;
}

// `below` must come in with the layer's size and the premultiplied 32-bit format, since it is
// painted through raw rows; its old content is discarded, so a caller can reuse one buffer.
void composeLayerEffects(const QImage& layer, const std::vector<LayerEffect>& effects,
                         const EffectContext& context, QImage& below)
{
    const QImage object = layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSize size = object.size();
    AlphaPlane& alpha = effectScratch().alpha;
    alphaPlaneOf(object, alpha);

    below.fill(Qt::transparent);
    // Shares its pixels with `object` until the first write, when QImage detaches it. The coverage
    // was taken before, so painting here does not influence later effects.
    QImage above = object;
    // List order matters only within each image: a later shadow covers an earlier one, but never
    // the object.
    for (const auto& effect : effects) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, DropShadowSettings>)
                    drawDropShadow(below, alpha, s, context, size);
                else if constexpr (std::is_same_v<T, OuterGlowSettings>)
                    drawOuterGlow(below, alpha, s, context, size);
                else if constexpr (std::is_same_v<T, OutlineSettings>)
                    drawOutline(below, alpha, s, context, size);
                else if constexpr (std::is_same_v<T, InnerGlowSettings>)
                    drawInnerGlow(above, alpha, s, context, size);
                else
                    drawBevelEmboss(below, above, alpha, s, context, size);
            },
            effect);
    }
    compositeOver(below, above);
}

QImage renderWithLayerEffects(const QImage& layer, const std::vector<LayerEffect>& effects,
                              const EffectContext& context, QPoint* origin)
{
    const int margin = effectsMargin(effects, context, layer.size());
    // Tells the caller where the layer's top left pixel lies in the result, so that it can be
    // drawn offset by that much.
    if (origin)
        *origin = QPoint(margin, margin);
    // A 100 x 50 layer with a margin of 28 becomes 156 x 106, its pixel (0, 0) landing at (28,
    // 28).
    QImage padded(layer.width() + 2 * margin, layer.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    if (padded.isNull())
        return padded;
    padded.fill(Qt::transparent);
    const QImage source = layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(source.constScanLine(y)), source.width(),
                    reinterpret_cast<QRgb*>(padded.scanLine(y + margin)) + margin);
    return composeLayerEffects(padded, effects, context);
}

} // namespace vekImage
