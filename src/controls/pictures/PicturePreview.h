// What the picture dialogs' previews share: where the picture goes in the preview control, which
// picture pixel a click lands on, the hatch that shows through transparent parts, and a copy of
// the picture at the preview's size that is remade only when the picture changes, so that a
// repaint never resamples the full picture.
#pragma once

#include "imaging/model/Image.h"
#include "imaging/model/Preview.h"
#include "imaging/pixels/Bitmap.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QDialog;
class QPainter;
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

// The device-pixel size of a preview rectangle on `widget`.
QSize DevicePixelSize(const QWidget* widget, const QRect& rect);

// The preview control takes every key it is given: Enter and Escape, which a dialog's controls
// leave to the dialog, go on to its default button and to Cancel.
void PassDialogKey(QDialog& dialog, int key);

// A new engine bitmap; raises the engine's error when none can be made.
vekImage::BitmapPtr NewPictureBitmap();
// The picture's transparency becomes the colour (a COLORREF, -1 none), else the mask image, else
// none. What it had goes first: a transparent colour left in place would hide a new mask image.
// Engine failures raise.
void ReplaceTransparency(vekImage::IBitmap& picture, std::int32_t colourRef, const vekImage::BitmapPtr& maskImage);
// Raises an engine failure of a bitmap call as its error, with the bitmap's own text.
void CheckBitmapResult(HRESULT hr, const vekImage::IBitmap& bitmap);
