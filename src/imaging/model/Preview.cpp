/*
 * Paints bitmaps and objects for a preview, with an optional colour transform from the source's
 * space. Bitmaps go through an intermediate image that is transformed and then drawn; objects go
 * through DrawImage, which gets the transform from a callback. Failures come back as HRESULT
 * codes, and empty input counts as success.
 */
#include "imaging/model/Preview.h"

#include "imaging/model/Render.h"

namespace vekImage {

BitmapPainter::BitmapPainter(BitmapPtr bitmap) : m_bitmap(std::move(bitmap))
{
    if (!m_bitmap)
        return;
    // When beginPaint gives no image, m_painter stays empty and the destructor skips endPaint.
    if (QImage* pixels = m_bitmap->beginPaint())
        m_painter.emplace(pixels);
}

BitmapPainter::~BitmapPainter()
{
    if (!m_painter)
        return;
    // The painter must let go of the pixels before endPaint ends the access to them.
    m_painter->end();
    m_painter.reset();
    m_bitmap->endPaint();
}

namespace {

// Hands every object the one transform of the preview's source space.
class PreviewCallback final : public IRenderIcmCallback {
public:
    explicit PreviewCallback(std::shared_ptr<const IColourTransform> transform) : m_transform(std::move(transform)) {}
    std::shared_ptr<const IColourTransform> prepare(QPainter&, const IImage&) override { return m_transform; }

private:
    std::shared_ptr<const IColourTransform> m_transform;
};

} // namespace

HRESULT DrawWithSourceKind(std::int32_t kind, const IBitmap& bitmap, QPainter& painter, const QRectF& target,
                           const QRectF& source, IPreviewColour* colour)
{
    if (kind < PreviewSourceSRGB || kind > PreviewSourceGroupImages)
        return E_INVALIDARG;
    if (!painter.isActive())
        return E_HANDLE;
    if (bitmap.isNull() || target.isEmpty())
        return S_OK;
    // Rounds outwards to whole pixels: a source from 10.5 to 12.5 takes columns 10 to 12, clipped
    // to the bitmap.
    const QRect part = source.toAlignedRect().intersected(QRect(0, 0, bitmap.width(), bitmap.height()));
    if (part.isEmpty())
        return S_OK;
    QImage pixels(part.size(), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    {
        QPainter into(&pixels);
        // Shifts the bitmap so that the part's corner lands at 0,0: with part.x() 10, column 10 is
        // drawn at column 0.
        const QRectF whole(-part.x(), -part.y(), bitmap.width(), bitmap.height());
        bitmap.drawWithSourceKind(into, whole, kind == PreviewSourceSRGB ? SourceKind::EmbeddedProfile : SourceKind::AsStored);
    }
    if (colour) {
        if (const auto transform = colour->fromSource(painter, kind))
            transform->apply(pixels);
    }
    // The source keeps its fractions relative to the part: 10.5 with a part starting at 10 becomes
    // 0.5.
    painter.drawImage(target, pixels, QRectF(source.translated(-part.topLeft())));
    return S_OK;
}

HRESULT DrawSRGB(const IBitmap& bitmap, QPainter& painter, const QRectF& target, IPreviewColour* colour)
{
    return DrawWithSourceKind(PreviewSourceSRGB, bitmap, painter, target,
                              QRectF(0, 0, bitmap.width(), bitmap.height()), colour);
}

HRESULT DrawSRGB(IImage& object, QPainter& painter, const QRectF& target, IPreviewColour* colour)
{
    if (!painter.isActive())
        return E_HANDLE;
    const QRect device = target.toAlignedRect();
    if (device.isEmpty())
        return S_OK;
    try {
        const TVekSize size = object.size();
        const TVekFrame frame(size.units, size.width / 2, size.height / 2, size.width, size.height, 0.0);
        // QRect::right() is left + width - 1, so left 10 and width 5 give 14; adding 1 makes the
        // edge 15.
        const TVekRect rect(device.left(), device.top(), device.right() + 1, device.bottom() + 1);
        TVekMapping mapping(rect);
        mapping.ToPixels(frame, rect);
        // Without a colour object the callback hands out a null transform.
        PreviewCallback callback(colour ? colour->fromSource(painter, PreviewSourceSRGB) : nullptr);
        DrawImage(object, painter, mapping, frame, TVekRenderRecord{1, frame}, 0, &callback);
    } catch (const ::ComError& error) {
        // A ComError keeps its own code, while other standard exceptions become E_INVALIDARG.
        return error.error();
    } catch (const std::exception&) {
        return E_INVALIDARG;
    }
    return S_OK;
}

} // namespace vekImage
