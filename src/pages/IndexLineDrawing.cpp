/*
 * Works out where one line of text goes next to a page on its sheet, and draws it there.
 * DrawIndexLine asks PlaceIndexLine for the side, font size and start point, then moves and turns
 * the painter to match. PlaceIndexLine maps both frames to device pixels, lets IndexMarginPair
 * name two candidate sides, measures them with marginOn and has ChooseIndexMargin pick one.
 * Measuring and drawing both take their font from indexFont, so the length worked out is that of
 * the text drawn; a change to the font belongs there.
 */
#include "pages/IndexLineDrawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// GDI's MulDiv: the product over the divisor, rounded half away from zero.
int mulDiv(int a, int b, int c)
{
    // Worked in double, so the product cannot overflow an int. A half goes outward on either side
    // of zero: 2.5 gives 3 and -2.5 gives -3, where floor(v + 0.5) alone would give -2.
    const double v = double(a) * double(b) / double(c);
    return int(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

QFont indexFont(int pixels)
{
    QFont font(QStringLiteral("ARIAL"));
    // Pixels rather than points, so that the device's resolution does not scale the size a second
    // time. Qt refuses a pixel size of 0 or less, hence the lower limit of 1.
    font.setPixelSize(std::max(1, pixels));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

struct Corners {
    QPointF topLeft, bottomLeft, bottomRight;
};

Corners cornersOf(const vekImage::TVekFrame& frame)
{
    const auto point = [](const vekImage::TVekPoint& p) { return QPointF(p.x, p.y); };
    return {point(frame.GetTopLeft()), point(frame.GetBottomLeft()), point(frame.GetBottomRight())};
}

IndexMargin marginOn(int side, const Corners& s, const Corners& p, const vekImage::TVekFrame& sheet,
                     const vekImage::TVekFrame& page)
{
    IndexMargin m;
    m.side = side;
    const bool across = side == IndexMarginBottom || side == IndexMarginTop;
    m.pageEdge = int(across ? page.width : page.height);
    m.sheetEdge = int(across ? sheet.width : sheet.height);
    switch (side) {
    // Device y grows downward, so each difference is taken in the direction that makes a margin
    // positive when the sheet reaches past the page: a sheet bottom at 3300 and a page bottom at
    // 3000 give 300.
    case IndexMarginBottom: m.depth = int(s.bottomLeft.y() - p.bottomLeft.y()); break;
    case IndexMarginRight: m.depth = int(s.bottomRight.x() - p.bottomRight.x()); break;
    case IndexMarginTop: m.depth = int(p.topLeft.y() - s.topLeft.y()); break;
    default: m.depth = int(p.bottomLeft.x() - s.bottomLeft.x()); break;
    }
    return m;
}

} // namespace

int ChooseIndexMargin(const IndexMargin& a, const IndexMargin& b, QSize extent)
{
    // Depths of 100 and 104 leave `a` preferred, since 104 is under 105; 100 and 110 make it `b`.
    if (b.depth > 1.05 * a.depth) {
        if (b.sheetEdge > extent.width())
            return b.side;
        // `b` has already failed along its sheet edge, so `a` takes over only with room in both
        // directions.
        if (a.depth > extent.height() && a.sheetEdge > extent.width())
            return a.side;
        return b.side;
    }
    if (a.sheetEdge > extent.width())
        return a.side;
    if (b.depth > extent.height() && b.sheetEdge > extent.width())
        return b.side;
    return a.side;
}

void IndexMarginPair(int position, int align, int* first, int* second)
{
    if (position == 1) {
        *first = IndexMarginRight, *second = IndexMarginLeft;
        return;
    }
    if (position == 2) {
        *first = IndexMarginBottom, *second = IndexMarginTop;
        return;
    }
    // Position 0 ends up here, as does a value other than 1 and 2; alignment codes not listed take
    // the bottom and right.
    switch (align) {
    case 3: *first = IndexMarginTop, *second = IndexMarginRight; break;
    case 4:
    case 7:
    case 8: *first = IndexMarginBottom, *second = IndexMarginLeft; break;
    case 5:
    case 9: *first = IndexMarginTop, *second = IndexMarginLeft; break;
    default: *first = IndexMarginBottom, *second = IndexMarginRight; break;
    }
}

IndexLinePlacement PlaceIndexLine(const QPaintDevice& device, const vekImage::TVekMapping& mapping,
                                  const vekImage::TVekFrame& sheetFrame, const vekImage::TVekFrame& pageFrame,
                                  int align, const QString& text, const IndexLineSettings& settings)
{
    const vekImage::TVekFrame sheet = mapping.MapFrame(sheetFrame);
    const vekImage::TVekFrame page = mapping.MapFrame(pageFrame);

    // Points to device pixels: 12 points at 300 dpi are 12 * 300 / 72 = 50.
    int pixels = std::max(1, mulDiv(settings.height, device.logicalDpiY(), 72));
    QFont font = indexFont(pixels);
    const int em = pixels; // an outline font's pixel size is its em
    // Whole pixels, the rest dropped: at 50 per cent an em of 50 gives 25, an em of 25 gives 12.
    const int gap = em * settings.gap / 100;
    const QFontMetricsF metrics(font, &device);
    const QSize extent(int(std::ceil(metrics.horizontalAdvance(text))), int(std::ceil(metrics.height())));

    const Corners s = cornersOf(sheet);
    const Corners p = cornersOf(page);
    int first = IndexMarginBottom, second = IndexMarginRight;
    IndexMarginPair(settings.position, align, &first, &second);
    const int side = ChooseIndexMargin(marginOn(first, s, p, sheet, page), marginOn(second, s, p, sheet, page),
                                       extent);

    const bool across = side == IndexMarginBottom || side == IndexMarginTop;
    double baseline = 0.0, start = 0.0;
    double available = across ? page.width : page.height;
    // The baseline lies one em beyond the gap at the bottom and on the right, where the tops of
    // the letters face the page, and just the gap away at the top and on the left, where their
    // feet do.
    switch (side) {
    case IndexMarginBottom: baseline = p.bottomLeft.y() + gap + em, start = p.bottomLeft.x(); break;
    case IndexMarginTop: baseline = p.topLeft.y() - gap, start = p.topLeft.x(); break;
    case IndexMarginRight: baseline = p.bottomRight.x() + gap + em, start = p.bottomRight.y(); break;
    default: baseline = p.bottomLeft.x() - gap, start = p.bottomLeft.y(); break;
    }
    int textAlign = settings.align;
    if (extent.width() > available) {
        // Longer than the page's edge: the line runs along the sheet's edge instead, centred.
        switch (side) {
        case IndexMarginBottom: start = s.bottomLeft.x(); break;
        case IndexMarginTop: start = s.topLeft.x(); break;
        case IndexMarginRight: start = s.bottomRight.y(); break;
        default: start = s.bottomLeft.y(); break;
        }
        available = across ? sheet.width : sheet.height;
        textAlign = 2;
    }
    if (extent.width() > available && extent.width() > 0) {
        // The size shrinks by the ratio of edge to text: 50 pixels, an edge of 2000 and a text of
        // 2500 give 50 * 2000 / 2500 = 40. The baseline keeps the distance worked out from the
        // larger em.
        pixels = std::max(1, int(std::trunc(double(pixels) * std::trunc(available) / extent.width())));
        font = indexFont(pixels);
    }
    // Measured again, as letter widths need not shrink exactly in step with the pixel size.
    const double width = QFontMetricsF(font, &device).horizontalAdvance(text);
    double along = 0.0; // from the start point, in the direction the text runs
    if (textAlign == 1)
        along = available - width;
    else if (textAlign == 2)
        along = (available - width) / 2;

    IndexLinePlacement placement;
    placement.side = side;
    placement.em = pixels;
    placement.length = width;
    // Upward means a smaller y, so on the left and right the offset is subtracted.
    placement.origin = across ? QPointF(start + along, baseline) : QPointF(baseline, start - along);
    return placement;
}

void DrawIndexLine(QPainter& painter, const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& sheet,
                   const vekImage::TVekFrame& page, int align, const QString& text,
                   const IndexLineSettings& settings)
{
    // A painter that is not active has no device, and PlaceIndexLine needs one to measure on.
    if (text.isEmpty() || !painter.device())
        return;
    const IndexLinePlacement placement =
        PlaceIndexLine(*painter.device(), mapping, sheet, page, align, text, settings);
    painter.save();
    painter.setFont(indexFont(placement.em));
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    // Moved before it is turned; the other way round, the origin itself would be turned as well.
    painter.translate(placement.origin);
    if (placement.side == IndexMarginRight || placement.side == IndexMarginLeft)
        painter.rotate(-90.0); // runs upward, as a font turned by 90 degrees does
    painter.drawText(QPointF(0.0, 0.0), text);
    painter.restore();
}
