/*
 * Paints a frame in one colour or in a linear gradient between two, and keeps the settings for it.
 * Each setter checks or masks its input, returns early if nothing changes and otherwise reports
 * the change. Drawing goes through the layer effects, which call back into drawContent with the
 * context and frame to use. Saving and loading share one field order, and loading takes the values
 * over only after they have passed their checks.
 */
#include "imaging/model/Fill.h"

#include "imaging/model/ClassIds.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace vekImage {

// Example: 0x000080FF gives red 255, green 128 and blue 0.
QColor colourFromColorRef(std::uint32_t c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

std::uint32_t colorRefFromColour(const QColor& colour)
{
    // The colour may be held in another model such as HSV, so it is turned into RGB first. Alpha
    // has no place in the result.
    const QColor rgb = colour.toRgb();
    return std::uint32_t(rgb.red()) | std::uint32_t(rgb.green()) << 8 | std::uint32_t(rgb.blue()) << 16;
}

Fill::Fill()
{
    setSize(TVekSize(VekUnitRelative, 1.0, 1.0, 0.0));
}

QUuid Fill::classId() const
{
    return clsid::Fill;
}

void Fill::setOpacity(float opacity)
{
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(opacity >= 0.0f && opacity <= 1.0f))
        throw EngineError(E_INVALIDARG, iid::Fill, QStringLiteral("Opacity must lie between 0 and 1"));
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    notifyChanged();
}

void Fill::setKind(FillKind kind)
{
    if (kind != FillKind::Solid && kind != FillKind::LinearFountain)
        throw EngineError(E_INVALIDARG, iid::Fill, QStringLiteral("Unknown fill kind %1").arg(int(kind)));
    if (kind == m_kind)
        return;
    m_kind = kind;
    notifyChanged();
}

void Fill::setAngle(float turns)
{
    // Any finite number of turns is kept as given: 1.25 draws like 0.25.
    if (!std::isfinite(turns))
        throw EngineError(E_INVALIDARG, iid::Fill);
    if (turns == m_angle)
        return;
    m_angle = turns;
    notifyChanged();
}

void Fill::setColors(std::uint32_t first, std::uint32_t second)
{
    // Only the colour bytes count; the high byte of a colour reference is not ours to keep.
    first &= 0x00FFFFFF;
    second &= 0x00FFFFFF;
    if (first == m_color1 && second == m_color2)
        return;
    m_color1 = first;
    m_color2 = second;
    notifyChanged();
}

void Fill::draw(const DrawContext& context, const TVekFrame& frame)
{
    drawWithLayerEffects(context, *this, frame, layerEffects(),
                         [this](const DrawContext& inner, const TVekFrame& f) { drawContent(inner, f); });
}

void Fill::drawContent(const DrawContext& context, const TVekFrame& frame) const
{
    if (m_opacity <= 0.0f)
        return;
    const auto transform = context.transformFor(*this);
    const QColor first = applyTransform(transform.get(), colourFromColorRef(m_color1));
    const QColor second = applyTransform(transform.get(), colourFromColorRef(m_color2));

    ObjectPainter op(context, frame);
    if (!op.isVisible())
        return;
    QPainter& painter = op.painter();
    painter.save();
    // Multiplied, so that an opacity already set on the painter stays in force: 0.5 there and 0.5
    // here paint at 0.25.
    painter.setOpacity(painter.opacity() * double(m_opacity));
    const QRectF rect = op.isRotated() ? op.exactRect() : QRectF(op.rect());
    if (m_kind == FillKind::Solid) {
        painter.fillRect(rect, first);
    } else {
        // The fountain runs along the angle across the whole rectangle: the first colour at
        // the corner furthest back, the second at the corner furthest ahead.
        const double a = double(m_angle) * 2.0 * M_PI;
        const double dx = std::cos(a);
        // Device y grows downwards; the minus makes positive angles turn counter-clockwise.
        const double dy = -std::sin(a);
        // Half the rectangle's extent along the gradient's direction. For 200 by 100 at angle 0 it
        // is 100, so the gradient runs from the left edge to the right; at 0.125 turns it is 70.7
        // + 35.4 = 106.1.
        const double half = std::abs(rect.width() / 2 * dx) + std::abs(rect.height() / 2 * dy);
        const QPointF c = rect.center();
        QLinearGradient gradient(c - QPointF(dx * half, dy * half), c + QPointF(dx * half, dy * half));
        gradient.setColorAt(0.0, first);
        gradient.setColorAt(1.0, second);
        painter.fillRect(rect, gradient);
    }
    painter.restore();
}

void Fill::saveContent(QDataStream& out) const
{
    // Floats take four bytes under this setting and eight under the other. loadContent has to
    // switch at the same places, or every later field is read from the wrong position.
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << m_opacity << qint32(m_kind) << m_angle << quint32(m_color1) << quint32(m_color2);
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
    m_layerEffects.save(out);
}

void Fill::loadContent(QDataStream& in, std::uint32_t version)
{
    float opacity = 1, angle = 0;
    qint32 kind = 0;
    quint32 c1 = 0, c2 = 0;
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    in >> opacity >> kind >> angle >> c1 >> c2;
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    checkStream(in);
    if (!(opacity >= 0.0f && opacity <= 1.0f) || !std::isfinite(angle) || (kind != 0 && kind != 1))
        throwBadStream(QStringLiteral("fill settings"));
    LayerEffectList effects;
    // Version 1 content ends after the colours, so no effects are read for it.
    if (version >= 2 && !effects.load(in))
        throwBadStream(QStringLiteral("layer effects"));
    m_opacity = opacity;
    m_kind = FillKind(kind);
    m_angle = angle;
    m_color1 = c1 & 0x00FFFFFF;
    m_color2 = c2 & 0x00FFFFFF;
    m_layerEffects = effects;
}

} // namespace vekImage
