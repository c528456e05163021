// The colour callback of drawing: before each object draws, the engine asks it for the transform
// from the object's colour space (the attribute "_Tolvi_IcmTransform", else sRGB) into the
// device's. The colour subsystem provides real transforms; the identity callback serves until then
// and wherever colours go out unconverted.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <memory>

class QPainter;

namespace vekImage {

class IImage;

// The attribute through which an object names its colour space.
inline const QString kIcmTransformAttribute = QStringLiteral("_Tolvi_IcmTransform");

// Converts colours from one space into another. Implementations must be usable from any thread.
class IColourTransform {
public:
    virtual ~IColourTransform() = default;

    // Converts the pixels in place; the image keeps its format and alpha.
    virtual void apply(QImage& image) const = 0;
    virtual QColor apply(const QColor& colour) const = 0;
};

// `vekImage::IRenderIcmCallback`: asked once for every object before it is drawn (a part drawn
// as its owner's own drawing, such as a vector graphic's file, takes its owner's answer).
class IRenderIcmCallback {
public:
    virtual ~IRenderIcmCallback() = default;

    // The transform for the object's colours on this painter's device; null means the colours
    // go out unchanged. May raise an EngineError, which ends the draw.
    virtual std::shared_ptr<const IColourTransform> prepare(QPainter& painter, const IImage& object) = 0;
};

// Leaves every colour as it is.
class IdentityColourCallback final : public IRenderIcmCallback {
public:
    std::shared_ptr<const IColourTransform> prepare(QPainter&, const IImage&) override { return nullptr; }

    static IdentityColourCallback& instance();
};

// A colour through a transform that may be null.
inline QColor applyTransform(const IColourTransform* transform, const QColor& colour)
{
    return transform ? transform->apply(colour) : colour;
}

} // namespace vekImage
