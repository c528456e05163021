// The index line beside a printed page: the free margin between page and sheet that suits the
// text best, the font shrunk when the text is longer than the edge it runs along, and the text
// drawn in black along that edge (turned on the left and right sides).
#pragma once

#include "foundation/VekFrame.h"
#include "pages/IndexLineSettings.h"

#include <QPointF>
#include <QSize>
#include <QString>

class QPaintDevice;
class QPainter;

// Sides of the page a margin lies on.
enum IndexMarginSide : int {
    IndexMarginBottom = 3,
    IndexMarginRight = 4,
    IndexMarginTop = 5,
    IndexMarginLeft = 6,
};

// One free margin beside the page, in whole device pixels.
struct IndexMargin {
    int side = IndexMarginBottom;
    int depth = 0;      // between the page edge and the sheet edge
    int pageEdge = 0;   // length of the page's edge on that side
    int sheetEdge = 0;  // length of the sheet's edge on that side
};

// Which of two margins takes a text of `extent` pixels: the first unless the second is more than
// 5 % deeper; the preferred one when the text is shorter than its sheet edge, else the other when
// the text fits both across and along it, else the preferred one all the same.
int ChooseIndexMargin(const IndexMargin& first, const IndexMargin& second, QSize extent);

// The two margins compared for a page placed by `align` (alignment codes of the page drawing)
// under the settings' "Position": the free sides lie opposite the edges the page sits against.
void IndexMarginPair(int position, int align, int* first, int* second);

// Draws the text beside the page: `sheet` and `page` are the frames the page was just drawn
// with under `mapping`, `align` its alignment code. The font is "ARIAL" (Liberation Sans through
// fontconfig) at "Height" points of the device's vertical resolution.
void DrawIndexLine(QPainter& painter, const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& sheet,
                   const vekImage::TVekFrame& page, int align, const QString& text,
                   const IndexLineSettings& settings);

// Where DrawIndexLine puts the text: the chosen side, the em of the font the text is drawn in
// (pixels; smaller than the settings' when the text had to shrink), the baseline's start point
// on the device and the text's length along it. On the sides the text runs upward from there.
struct IndexLinePlacement {
    int side = IndexMarginBottom;
    int em = 0;
    QPointF origin;
    double length = 0.0;
};
IndexLinePlacement PlaceIndexLine(const QPaintDevice& device, const vekImage::TVekMapping& mapping,
                                  const vekImage::TVekFrame& sheet, const vekImage::TVekFrame& page, int align,
                                  const QString& text, const IndexLineSettings& settings);
