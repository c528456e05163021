// Places a page on an output device by the print setting "Align" and draws its page image 2
// through the print colour transform. The renderer's own device drawing (index line, cut pieces)
// takes its place where it is given.
#pragma once

#include <QRect>
#include <QRectF>
#include <QSizeF>

class CPage;
class QPainter;

// Where a page of pageSize lands on a device of deviceSize (both inches), by "Align": 1 centred,
// 2 top/left, 3 bottom/left, 4 top/right, 5 bottom/right, 6 left centred, 7 right centred, 8 top
// centred, 9 bottom centred (any other: centred).
QRectF AlignPageOnDevice(const QSizeF& pageSize, const QSizeF& deviceSize, int align);

// Draws the page onto the device rectangle (pixels, the whole paper) at the device's resolution.
void DrawPageAligned(QPainter& painter, const QRect& deviceRect, double dpiX, double dpiY, CPage& page, bool mirror,
                     int align);

// The page's size in inches.
QSizeF PageInches(CPage& page);

// Draws the region of the page (inches, from its top-left) over the whole device rectangle. The
// page keeps its whole pixel size whatever the region's offset, so that the pieces of a page join
// as the page would have been drawn whole.
void DrawPageRegion(QPainter& painter, const QRect& deviceRect, double dpi, CPage& page, const QRectF& region);
