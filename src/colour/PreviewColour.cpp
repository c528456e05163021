/*
 * Fetches each transform from a display object built once with the preview's device, and keeps the
 * latest result code and error text for callers to read afterwards.
 */
#include "colour/PreviewColour.h"

namespace colour {

IcmPreviewColour::IcmPreviewColour(const QPaintDevice* device) : m_display(device) {}

std::shared_ptr<const vekImage::IColourTransform> IcmPreviewColour::fromSource(QPainter&, std::int32_t kind)
{
    std::shared_ptr<const vekImage::IColourTransform> transform;
    m_lastResult = m_display.PrepareSourceKind(kind, transform);
    m_lastError = FAILED(m_lastResult) ? IcmCache::lastError() : QString();
    return SUCCEEDED(m_lastResult) ? transform : nullptr;
}

} // namespace colour
