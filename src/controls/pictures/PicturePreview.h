// What the picture dialogs' previews share: where the picture goes in the preview control, which
// picture pixel a click lands on, the hatch that shows through transparent parts, and a copy of
// the picture at the preview's size that is remade only when the picture changes, so that a
// repaint never resamples the full picture.
#pragma once

#include "controls/shell/MemDC.h"
#include "imaging/model/Image.h"
#include "imaging/model/Preview.h"
#include "imaging/pixels/Bitmap.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QDialog;
class QPainter;
class QPushButton;
class QWidget;

// The preview control's size for a size in dialog units, through the dialog font's base units.
QSize PreviewControlSize(QSize dialogUnits, QSize baseUnits);

// The client rectangle less a twentieth of its width and height on each side, with a picture of
// that size fitted in keeping its aspect ratio; empty for an empty picture.
QRect PreviewPictureRect(const QRect& client, int pictureWidth, int pictureHeight);

// The picture pixel under `point` of the preview rectangle (x·W/w, y·H/h); none outside the
// rectangle or the picture.
std::optional<QPoint> PicturePixelAt(const QRect& previewRect, QPoint point, int pictureWidth, int pictureHeight);

// A platform colour value (0x00BBGGRR) of a pixel.
std::int32_t ColorRefOf(QRgb pixel);

// A click on the preview: the colour of the picture's pixel under it (read from the picture
// itself: a pixel of a preview-sized copy may be a blend of neighbours that occurs nowhere in the
// picture) becomes the picture's transparent colour, as a COLORREF; none outside the picture.
std::optional<std::int32_t> PickTransparentColour(vekImage::IBitmap& picture, const QRect& previewRect, QPoint point);

// White, then the light grey diagonal-cross hatch, over the rectangle.
void FillPreviewHatch(QPainter& painter, const QRect& rect);

// The picture at the preview rectangle's size (in device pixels), remade by `Ensure` only after
// `Invalidate` or when the size changed.
class PreviewCopy {
public:
    void Invalidate() { m_valid = false; }
    // The copy of `picture` at `size`: one engine copy and one resample. Engine failures raise.
    void Ensure(const vekImage::IBitmap& picture, QSize size);
    // Draws the copy (remade first if need be) into `target` through the display colour
    // management with the sRGB source kind. Engine failures raise.
    void Draw(const vekImage::IBitmap& picture, QPainter& painter, const QRect& target, vekImage::IPreviewColour* colour);
    const vekImage::BitmapPtr& copy() const { return m_copy; }
    void Clear();

private:
    vekImage::BitmapPtr m_copy;
    QSize m_size;
    bool m_valid = false;
};

// The whole preview control as last painted, so that a repaint (a dialog moved, uncovered) is
// one copy through the memory device context; composed again only after `Invalidate` or when
// the control's size changed.
class PreviewFrame {
public:
    void Invalidate() { m_frame = QImage(); }

    // Paints `draw` of the control from the frame through a vek::TMemDC; `compose(QPainter&)`
    // paints the whole client rectangle, opaque, into a new frame first when it is out of date.
    template <class Compose>
    void Paint(QPainter& painter, const QRect& client, const QRect& draw, Compose&& compose)
    {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (QSizeF(client.size()) * ratio).toSize();
        if (m_frame.isNull() || m_frame.size() != pixels || m_ratio != ratio) {
            // Opaque: every preview fills its whole client rectangle first.
            QImage frame(pixels, QImage::Format_RGB32);
            frame.setDevicePixelRatio(ratio);
            frame.fill(Qt::white);
            QPainter into(&frame);
            into.translate(-client.topLeft());
            compose(into);
            into.end();
            m_frame = std::move(frame);
            m_ratio = ratio;
        }
        // The frame is the off-screen picture already: a repaint of the whole control shows it
        // with one copy, a part of it from a copy of that part.
        const QRect shown = draw & client;
        if (shown.isEmpty())
            return;
        const QRect part = QRectF(QPointF(shown.topLeft() - client.topLeft()) * ratio, QSizeF(shown.size()) * ratio).toAlignedRect();
        vek::TMemDC dc;
        dc.CreateFrom(&painter, shown, part == m_frame.rect() ? m_frame : m_frame.copy(part));
        dc.Flush();
    }

private:
    QImage m_frame;
    qreal m_ratio = 1.0;
};

// The device-pixel size of a preview rectangle on `widget`.
QSize DevicePixelSize(const QWidget* widget, const QRect& rect);

// A button of a picture dialog, named by its control id ("button<id>"); it never takes Enter
// from the default button.
QPushButton* AddDialogButton(QDialog* dialog, int id, const QString& text);
QPushButton* DialogButton(const QDialog* dialog, int id);

// The wait cursor while it lives, through the user-prompt layer.
class PictureWaitCursor {
public:
    PictureWaitCursor();
    ~PictureWaitCursor();
    PictureWaitCursor(const PictureWaitCursor&) = delete;
    PictureWaitCursor& operator=(const PictureWaitCursor&) = delete;
};

// A new engine bitmap; raises the engine's error when none can be made.
vekImage::BitmapPtr NewPictureBitmap();
// The picture's transparency becomes the colour (a COLORREF, -1 none), else the mask image, else
// none. What it had goes first: a transparent colour left in place would hide a new mask image.
// Engine failures raise.
void ReplaceTransparency(vekImage::IBitmap& picture, std::int32_t colourRef, const vekImage::BitmapPtr& maskImage);
// Takes off every transparency the picture has: a colour or mask image set on it, and the alpha
// channel its file brought, which the engine reports as a mask too and which the user cannot
// tell from one. The colours under the alpha stay as the file had them. Engine failures raise.
void RemoveAllTransparency(vekImage::IBitmap& picture);
// Raises an engine failure of a bitmap call as its error, with the bitmap's own text.
void CheckBitmapResult(HRESULT hr, const vekImage::IBitmap& bitmap);
