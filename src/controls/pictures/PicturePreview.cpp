/*
 * Supplies the geometry, pixel picking, transparency changes and cached scaled copy that picture
 * dialogs build their previews on. A picture is fitted into the control, copied and resampled once
 * to that size in device pixels, and drawn from the copy until it is invalidated. Clicks go the
 * other way, from a preview point back to a pixel of the full picture. Engine result codes pass
 * through CheckBitmapResult or a like test and become exceptions, so callers need a handler around
 * these calls.
 */
#include "controls/pictures/PicturePreview.h"

#include "foundation/NumberHelpers.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectFactory.h"
#include "platform/ui/UserPrompt.h"

#include <QBrush>
#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include <cmath>

QSize PreviewControlSize(QSize dialogUnits, QSize baseUnits)
{
    // A base unit spans 4 dialog units across and 8 down. Multiplying first keeps the fraction
    // until the end: 177 units at base 7 give 1239 / 4 = 309, where dividing first would give 177.
    return QSize(dialogUnits.width() * baseUnits.width() / 4, dialogUnits.height() * baseUnits.height() / 8);
}

QRect PreviewPictureRect(const QRect& client, int pictureWidth, int pictureHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return {};
    // A 400 by 300 client gets margins of 20 and 15, leaving a box of 360 by 270; below 20 pixels
    // the division gives no margin.
    const int dx = client.width() / 20;
    const int dy = client.height() / 20;
    const QRect box = client.adjusted(dx, dy, -dx, -dy);
    return FitRectKeepAspect(box, pictureWidth, pictureHeight);
}

std::optional<QPoint> PicturePixelAt(const QRect& previewRect, QPoint point, int pictureWidth, int pictureHeight)
{
    if (previewRect.isEmpty() || !previewRect.contains(point) || pictureWidth <= 0 || pictureHeight <= 0)
        return std::nullopt;
    // The product is formed in 64 bits so that large pictures cannot overflow it. For a picture
    // 4000 wide shown 200 wide, offset 50 gives column 1000 and the last offset, 199, gives 3980.
    const qint64 x = qint64(point.x() - previewRect.left()) * pictureWidth / previewRect.width();
    const qint64 y = qint64(point.y() - previewRect.top()) * pictureHeight / previewRect.height();
    if (x < 0 || y < 0 || x >= pictureWidth || y >= pictureHeight)
        return std::nullopt;
    return QPoint(int(x), int(y));
}

std::int32_t ColorRefOf(QRgb pixel)
{
    // Red moves to the low byte, so opaque red 0xFFFF0000 becomes 0x000000FF. Alpha is dropped,
    // which keeps the result from ever being -1, the value for no colour.
    return std::int32_t(qRed(pixel) | (qGreen(pixel) << 8) | (qBlue(pixel) << 16));
}

std::optional<std::int32_t> PickTransparentColour(vekImage::IBitmap& picture, const QRect& previewRect, QPoint point)
{
    const std::optional<QPoint> pixel = PicturePixelAt(previewRect, point, picture.width(), picture.height());
    if (!pixel)
        return std::nullopt;
    // The colour is read before the transparency is replaced, while the picture is still
    // unaltered.
    const std::int32_t colourRef = ColorRefOf(picture.pixel(pixel->x(), pixel->y()));
    PictureWaitCursor wait;
    ReplaceTransparency(picture, colourRef, nullptr);
    return colourRef;
}

void FillPreviewHatch(QPainter& painter, const QRect& rect)
{
    // The pattern brush paints just its lines, so the white must be laid down first.
    painter.fillRect(rect, Qt::white);
    painter.fillRect(rect, QBrush(QColor(192, 192, 192), Qt::DiagCrossPattern));
}

QSize DevicePixelSize(const QWidget* widget, const QRect& rect)
{
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    // At ratio 1.5 a 101 by 51 rectangle gives 152 by 77. The minimum of 1 keeps a tiny rectangle
    // from becoming an empty size.
    return QSize(qMax(1, int(std::lround(rect.width() * ratio))), qMax(1, int(std::lround(rect.height() * ratio))));
}

vekImage::BitmapPtr NewPictureBitmap()
{
    return vekImage::createObjectAs<vekImage::IBitmap>(vekImage::clsid::Bitmap, vekImage::iid::Bitmap);
}

void CheckBitmapResult(HRESULT hr, const vekImage::IBitmap& bitmap)
{
    // Success codes other than S_OK pass; a caller that cares about them must test for them
    // itself.
    if (FAILED(hr))
        vekImage::throwEngineError(hr, vekImage::iid::Bitmap, bitmap.errorText());
}

void ReplaceTransparency(vekImage::IBitmap& picture, std::int32_t colourRef, const vekImage::BitmapPtr& maskImage)
{
    CheckBitmapResult(picture.removeMask(), picture);
    // Black is colour 0, so the test is against -1 and not against zero.
    if (colourRef != -1)
        CheckBitmapResult(picture.setTransparentColour(colourRef), picture);
    else if (maskImage)
        CheckBitmapResult(picture.setMaskBitmap(maskImage), picture);
}

void RemoveAllTransparency(vekImage::IBitmap& picture)
{
    CheckBitmapResult(picture.removeMask(), picture);
    // An alpha channel can remain after the mask is removed; without one the pixels need no
    // rewriting.
    if (!picture.hasAlpha())
        return;
    const QImage pixels = picture.pixels();
    // Pictures deeper than 32 bits go to the 64-bit format, so their channels are not cut to 8
    // bits.
    const QImage::Format opaque = pixels.depth() > 32 ? QImage::Format_RGBX64 : QImage::Format_RGB32;
    CheckBitmapResult(picture.setPixels(pixels.convertToFormat(opaque)), picture);
}

void PreviewCopy::Ensure(const vekImage::IBitmap& picture, QSize size)
{
    // Only the size is compared, not the picture. Whoever alters or swaps the picture must call
    // Invalidate, or the old copy is kept.
    if (m_valid && m_copy && size == m_size)
        return;
    // Validity is withdrawn before the engine calls and restored after the last one, so if one
    // raises, the next call starts over instead of using a half-made copy.
    m_valid = false;
    if (picture.isNull() || size.isEmpty()) {
        m_copy.reset();
        return;
    }
    if (!m_copy)
        m_copy = NewPictureBitmap();
    CheckBitmapResult(m_copy->copyFrom(picture), *m_copy);
    if (size != QSize(picture.width(), picture.height()))
        CheckBitmapResult(m_copy->resample(size.width(), size.height(), vekImage::ResampleFilter::Fast), *m_copy);
    m_size = size;
    m_valid = true;
}

void PreviewCopy::Draw(const vekImage::IBitmap& picture, QPainter& painter, const QRect& target, vekImage::IPreviewColour* colour)
{
    // The copy is made at the device's own resolution, so that it is drawn without scaling.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The rounding matches DevicePixelSize, so a copy prepared ahead with that size is found valid
    // here.
    Ensure(picture, QSize(qMax(1, int(std::lround(target.width() * ratio))), qMax(1, int(std::lround(target.height() * ratio)))));
    if (!m_copy)
        return;
    // The source rectangle is in the copy's pixels and the target in logical units: at ratio 2 a
    // 100 by 80 target takes a 200 by 160 copy.
    const HRESULT hr = vekImage::DrawWithSourceKind(vekImage::PreviewSourceSRGB, *m_copy, painter, QRectF(target),
                                                    QRectF(0, 0, m_copy->width(), m_copy->height()), colour);
    if (FAILED(hr))
        vekImage::throwEngineError(hr, vekImage::iid::Bitmap);
}

void PreviewCopy::Clear()
{
    // Unlike Invalidate, this also releases the bitmap.
    m_copy.reset();
    m_valid = false;
    m_size = {};
}

PictureWaitCursor::PictureWaitCursor()
{
    ui::userPrompt().setWaitCursor(true);
}

PictureWaitCursor::~PictureWaitCursor()
{
    // Running in the destructor, this restores the cursor when an engine failure unwinds the scope
    // too.
    ui::userPrompt().setWaitCursor(false);
}

QPushButton* AddDialogButton(QDialog* dialog, int id, const QString& text)
{
    auto* button = new QPushButton(text, dialog);
    // DialogButton searches for this exact name, so the two formats must stay the same.
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setAutoDefault(false);
    return button;
}

QPushButton* DialogButton(const QDialog* dialog, int id)
{
    // Gives null when the dialog has no direct child button with that id.
    return dialog->findChild<QPushButton*>(QStringLiteral("button%1").arg(id), Qt::FindDirectChildrenOnly);
}
