/*
 * Turns page sizes in inches into a pixel rectangle and hands it, with the page's own frame, to
 * the page's Draw through a mapping. DrawPageAligned gets its position from AlignPageOnDevice,
 * while DrawPageRegion ignores alignment and shifts the page by the region's offset. Both draw
 * with the print transform, but only DrawPageAligned can mirror.
 */
#include "print/PageDrawing.h"

#include "pages/Page.h"

#include <QPainter>

#include <cmath>

QRectF AlignPageOnDevice(const QSizeF& pageSize, const QSizeF& deviceSize, int align)
{
    // Negative when the page is larger than the device: a 12 inch page centred on 10 inches starts
    // at -1 and overhangs both sides equally.
    const double spareX = deviceSize.width() - pageSize.width();
    const double spareY = deviceSize.height() - pageSize.height();
    double x = spareX / 2, y = spareY / 2;
    switch (align) {
    case 2: x = 0, y = 0; break;
    case 3: x = 0, y = spareY; break;
    case 4: x = spareX, y = 0; break;
    case 5: x = spareX, y = spareY; break;
    // From here on one axis is set and the other keeps its centred start value.
    case 6: x = 0; break;
    case 7: x = spareX; break;
    case 8: y = 0; break;
    case 9: y = spareY; break;
    default: break;
    }
    return QRectF(QPointF(x, y), pageSize);
}

void DrawPageAligned(QPainter& painter, const QRect& deviceRect, double dpiX, double dpiY, CPage& page, bool mirror,
                     int align)
{
    vekImage::TVekSize size;
    page.GetPageSize(size);
    const vekImage::TVekSize inches = size.ConvertUnits(vekImage::VekUnitInch);
    const QSizeF device(deviceRect.width() / dpiX, deviceRect.height() / dpiY);
    const QRectF placed = AlignPageOnDevice(QSizeF(inches.width, inches.height), device, align);
    // Each edge is rounded from its own position, so the pixel width can vary by one with the
    // placement.
    const vekImage::TVekRect pixels(deviceRect.left() + int(std::lround(placed.left() * dpiX)),
                                    deviceRect.top() + int(std::lround(placed.top() * dpiY)),
                                    deviceRect.left() + int(std::lround(placed.right() * dpiX)),
                                    deviceRect.top() + int(std::lround(placed.bottom() * dpiY)));
    const vekImage::TVekFrame frame = vekImage::FrameOfSize(size);
    vekImage::TVekMapping mapping(vekImage::TVekRect::FromQRect(deviceRect));
    mapping.ToPixels(frame, pixels);
    std::uint32_t flags = vekImage::DrawPrintTransform;
    if (mirror)
        flags |= vekImage::DrawMirror;
    page.Draw(painter, 2, mapping, frame, vekImage::TVekRenderRecord{1, frame}, flags, 0);
}

QSizeF PageInches(CPage& page)
{
    vekImage::TVekSize size;
    page.GetPageSize(size);
    const vekImage::TVekSize inches = size.ConvertUnits(vekImage::VekUnitInch);
    return QSizeF(inches.width, inches.height);
}

void DrawPageRegion(QPainter& painter, const QRect& deviceRect, double dpi, CPage& page, const QRectF& region)
{
    vekImage::TVekSize size;
    page.GetPageSize(size);
    const QSizeF inches = PageInches(page);
    // A region starting 2 inches in at 300 dpi puts the page's left edge 600 pixels left of the
    // device rectangle. Only the region's top-left is read, so the caller must size deviceRect to
    // match.
    const int left = deviceRect.left() - int(std::lround(region.left() * dpi));
    const int top = deviceRect.top() - int(std::lround(region.top() * dpi));
    const vekImage::TVekRect pixels(left, top, left + int(std::lround(inches.width() * dpi)),
                                    top + int(std::lround(inches.height() * dpi)));
    const vekImage::TVekFrame frame = vekImage::FrameOfSize(size);
    vekImage::TVekMapping mapping(vekImage::TVekRect::FromQRect(deviceRect));
    mapping.ToPixels(frame, pixels);
    page.Draw(painter, 2, mapping, frame, vekImage::TVekRenderRecord{1, frame}, vekImage::DrawPrintTransform, 0);
}
