// Drawing for the picture dialogs' previews (a bitmap from a source space, any engine object in
// sRGB) and painting straight onto a bitmap's pixels (the print-job page pictures).
#pragma once

#include "imaging/model/ColourCallback.h"
#include "imaging/model/Image.h"
#include "imaging/pixels/Bitmap.h"

#include <QPainter>
#include <QRectF>

#include <memory>
#include <optional>

namespace vekImage {

// A painter straight on a bitmap's pixels, as a device context on it: no copy of the pixels
// goes out or comes back. When the painter ends (with this object) the bitmap tells the objects
// that show it. `painter()` is null for a bitmap without pixels.
class BitmapPainter {
public:
    explicit BitmapPainter(BitmapPtr bitmap);
    ~BitmapPainter();
    BitmapPainter(const BitmapPainter&) = delete;
    BitmapPainter& operator=(const BitmapPainter&) = delete;

    QPainter* painter() { return m_painter ? &*m_painter : nullptr; }

private:
    BitmapPtr m_bitmap;
    std::optional<QPainter> m_painter;
};

// The colour spaces previews draw from: 0 sRGB, 1 the document's individual-images space, 2 its
// group-images space.
enum PreviewSourceKind : std::int32_t {
    PreviewSourceSRGB = 0,
    PreviewSourceIndividualImages = 1,
    PreviewSourceGroupImages = 2,
};

// Supplied by the colour management of the open document: the transform from a source space
// into the painter's device; null leaves colours as they are.
class IPreviewColour {
public:
    virtual ~IPreviewColour() = default;
    virtual std::shared_ptr<const IColourTransform> fromSource(QPainter& painter, std::int32_t kind) = 0;
};

// Draws the part `source` (bitmap pixels) of the bitmap into `target`. Kind 0 takes the pixels
// from their embedded profile (when they have one) to sRGB first; kinds 1 and 2 take them as
// they are, in that document space. Another kind is E_INVALIDARG and draws nothing.
HRESULT DrawWithSourceKind(std::int32_t kind, const IBitmap& bitmap, QPainter& painter, const QRectF& target,
                           const QRectF& source, IPreviewColour* colour = nullptr);

// Draws any engine object (a graphic file, a raster graphic) into `target` as a preview with
// the sRGB source space: its whole size, proportions as the rectangle gives them. Failures are
// returned, never raised.
HRESULT DrawSRGB(IImage& object, QPainter& painter, const QRectF& target, IPreviewColour* colour = nullptr);
// The same for a bitmap: its whole picture from kind 0.
HRESULT DrawSRGB(const IBitmap& bitmap, QPainter& painter, const QRectF& target, IPreviewColour* colour = nullptr);

} // namespace vekImage
