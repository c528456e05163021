// Layer effects of design objects: the settings of each kind (fields, units and defaults as the
// designer stores them) and their rendering as raster operations on an object's drawn layer.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

#include <cstdint>
#include <variant>
#include <vector>

namespace vekImage {

using ColorRef = std::uint32_t;   // 0x00BBGGRR

QColor colorFromColorRef(ColorRef value);
ColorRef colorRefFromColor(const QColor& colour);

enum class EffectKind : std::int32_t {
    DropShadow = 0,
    OuterGlow = 1,
    InnerGlow = 2,
    Outline = 3,
    BevelEmboss = 4,
};

// Units of every length field: 1 and 2 relative to the design, 3 inches, 4 millimetres
// (0 device pixels and 5 twips are accepted as well).
enum EffectUnits : std::int32_t {
    EffectUnitsPixels = 0,
    EffectUnitsRelativeLegacy = 1,
    EffectUnitsRelative = 2,
    EffectUnitsInch = 3,
    EffectUnitsMillimetre = 4,
    EffectUnitsTwips = 5,
};

// The default lengths of a new effect in a design of that unit kind.
float defaultEffectLength(std::int32_t units);   // 0.1 relative, 4.0 mm, else 0.16
float defaultEffectGlow(std::int32_t units);     // 0.2 relative, 8.0 mm, else 0.16

// Angles are fractions of a full turn, counter-clockwise from the right: the direction in which
// the shadow falls. Opacity is 0..1.
struct DropShadowSettings {
    float opacity = 0.5f;
    float angle = -0.125f;
    ColorRef colour = 0;
    std::int32_t units = EffectUnitsInch;
    float distance = 0.16f;
    float size = 0.16f;
    float spread = 0.0f;

    static DropShadowSettings defaults(std::int32_t units);
    friend bool operator==(const DropShadowSettings&, const DropShadowSettings&) = default;
};

struct OuterGlowSettings {
    float opacity = 0.8f;
    ColorRef colour = 0xE0FFFF;
    std::int32_t units = EffectUnitsInch;
    float size = 0.16f;
    float spread = 0.16f;

    static OuterGlowSettings defaults(std::int32_t units);
    friend bool operator==(const OuterGlowSettings&, const OuterGlowSettings&) = default;
};

// `fromCentre` is the 16-bit boolean no dialog edits (0 or -1 as stored): when set the glow
// rises from the shape's centre instead of its edge.
struct InnerGlowSettings {
    std::int16_t fromCentre = 0;
    float opacity = 0.8f;
    ColorRef colour = 0xE0FFFF;
    std::int32_t units = EffectUnitsInch;
    float size = 0.16f;
    float choke = 0.16f;

    static InnerGlowSettings defaults(std::int32_t units);
    friend bool operator==(const InnerGlowSettings&, const InnerGlowSettings&) = default;
};

struct OutlineSettings {
    float opacity = 1.0f;
    ColorRef colour = 0xE0FFFF;
    std::int32_t units = EffectUnitsInch;
    float size = 0.16f;

    static OutlineSettings defaults(std::int32_t units);
    friend bool operator==(const OutlineSettings&, const OutlineSettings&) = default;
};

// Style: 0 inner bevel, 1 outer bevel, 2 emboss, 3 pillow emboss (other values draw as 0).
// `down` is the stored 16-bit boolean: the light falls on the other side (a pressed-in look).
struct BevelEmbossSettings {
    std::int16_t style = 0;
    float opacity = 0.8f;
    ColorRef highlight = 0xFFFFFF;
    ColorRef shadow = 0;
    std::int16_t down = 0;
    std::int32_t units = EffectUnitsInch;
    float depth = 0.16f;
    float size = 0.16f;
    float soften = 0.0f;

    static BevelEmbossSettings defaults(std::int32_t units);
    friend bool operator==(const BevelEmbossSettings&, const BevelEmbossSettings&) = default;
};

using LayerEffect = std::variant<DropShadowSettings, OuterGlowSettings, InnerGlowSettings,
                                 OutlineSettings, BevelEmbossSettings>;

EffectKind effectKind(const LayerEffect& effect);

// How lengths turn into pixels on the output device.
struct EffectContext {
    double dotsPerInch = 96.0;
    double designPixels = 0.0;   // the design's larger side in device pixels (relative lengths)

    double toPixels(double length, std::int32_t units) const;
};

// Pixels the effects may reach beyond the object's own pixels on each side.
int effectsMargin(const std::vector<LayerEffect>& effects, const EffectContext& context, const QSize& layer);

// Composes the effects with a layer (the object drawn alone on transparency, any size): effects
// that lie beneath the object (shadow, outer glow, outline, outer bevel) are drawn under it in
// their order, those on the object (inner glow, inner bevel, emboss) over it in their order.
// The result is Format_ARGB32_Premultiplied of the layer's size; nothing is drawn beyond it,
// so the caller leaves room (effectsMargin) around the object.
QImage composeLayerEffects(const QImage& layer, const std::vector<LayerEffect>& effects,
                           const EffectContext& context);
// The same into `result`, a Format_ARGB32_Premultiplied image of the layer's size whose
// pixels are all written: a caller that composes many layers keeps one buffer for them.
void composeLayerEffects(const QImage& layer, const std::vector<LayerEffect>& effects,
                         const EffectContext& context, QImage& result);

// The same with the room added: the result is larger by the margin on every side, and
// `origin` receives where the layer's top-left corner lies in it.
QImage renderWithLayerEffects(const QImage& layer, const std::vector<LayerEffect>& effects,
                              const EffectContext& context, QPoint* origin = nullptr);

} // namespace vekImage
