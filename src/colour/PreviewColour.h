// The display's colour management for the picture dialogs' previews: the engine's preview
// drawing asks it for the transform from a source kind into the screen's profile.
#pragma once

#include "colour/IcmTransforms.h"
#include "imaging/model/Preview.h"

namespace colour {

class IcmPreviewColour final : public vekImage::IPreviewColour {
public:
    // `device` is the preview's own (a widget, a pixmap or an image): the display's settings
    // and profiles are taken once, here.
    explicit IcmPreviewColour(const QPaintDevice* device);

    // Null, and colours as they are, when colour management is off or the kind has no transform;
    // a failure (a profile that cannot be used) leaves the colours too, its text in `lastError`.
    std::shared_ptr<const vekImage::IColourTransform> fromSource(QPainter& painter, std::int32_t kind) override;

    HRESULT lastResult() const { return m_lastResult; }
    const QString& lastError() const { return m_lastError; }

private:
    IcmDisplay m_display;
    HRESULT m_lastResult = S_OK;
    QString m_lastError;
};

} // namespace colour
