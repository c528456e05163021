// The fill: a frame painted in one colour or a linear fountain from the first colour to the
// second, at an angle (in turns, counter-clockwise from left-to-right) and an opacity.
#pragma once

#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Image.h"
#include "imaging/model/PdfOperators.h"

#include <QColor>

namespace vekImage {

enum class FillKind : std::int32_t {
    Solid = 0,
    LinearFountain = 1,
};

// Colours are 32-bit Windows colour references: red in the low byte, then green, then blue.
class IFill : public virtual IImage {
public:
    virtual float opacity() const = 0;
    // 0 (clear) to 1 (opaque); values outside are E_INVALIDARG.
    virtual void setOpacity(float opacity) = 0;
    virtual FillKind kind() const = 0;
    virtual void setKind(FillKind kind) = 0;
    virtual float angle() const = 0;
    virtual void setAngle(float turns) = 0;
    virtual void setColors(std::uint32_t first, std::uint32_t second) = 0;
    virtual std::uint32_t color1() const = 0;
    virtual std::uint32_t color2() const = 0;
};

QColor colourFromColorRef(std::uint32_t colorRef);
std::uint32_t colorRefFromColour(const QColor& colour);

class Fill final : public ImageBase, public IFill, public LayerEffectsHolder, public PdfOperatorSource {
public:
    Fill();
    Fill(const Fill& other) = default;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<Fill>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;

    float opacity() const override { return m_opacity; }
    void setOpacity(float opacity) override;
    FillKind kind() const override { return m_kind; }
    void setKind(FillKind kind) override;
    float angle() const override { return m_angle; }
    void setAngle(float turns) override;
    void setColors(std::uint32_t first, std::uint32_t second) override;
    std::uint32_t color1() const override { return m_color1; }
    std::uint32_t color2() const override { return m_color2; }

protected:
    // 2: the layer effects follow the settings.
    std::uint32_t contentVersion() const override { return 2; }
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    void effectsChanged() override { notifyChanged(); }

private:
    void drawContent(const DrawContext& context, const TVekFrame& frame) const;

    float m_opacity = 1.0f;
    FillKind m_kind = FillKind::Solid;
    float m_angle = 0.0f;
    std::uint32_t m_color1 = 0x00FFFFFF;
    std::uint32_t m_color2 = 0x00000000;
};

} // namespace vekImage
