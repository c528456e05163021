/*
 * Turns a client rectangle, resolution, settings and design size into the rectangles, ticks, grid
 * points and lines to be painted. The work runs from the outside in: rulers are cut off first,
 * then edge and margin, and the page is fitted into what is left. Ticks, grid and cut marks are
 * all placed from the page rectangle, so they are built only once the page is known to be valid.
 * The conversion and snapping methods read the finished layout and change nothing.
 */
#include "designer/CanvasLayout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace designer {

using vekImage::TVekFrame;
using vekImage::TVekPoint;

namespace {

constexpr double kInchesPerCentimetre = 0.39370078740157477;

bool canvasLayoutFinitePositive(double v)
{
    return std::isfinite(v) && v > 0.0;
}

// Doubles the major span S from one unit's P pixels until it reaches halfSpan, then picks the
// first pattern whose threshold S meets and repeats it along the page. With P = 20, halfSpan = 48
// and the inch patterns, S goes 20, 40, 80, the multiplier becomes 4, and the first pattern puts a
// tick every 5 pixels.
template <std::size_t N>
RulerScale canvasRulerWalk(double P, double L, double halfSpan, const std::array<std::array<int, N>, 5>& patterns,
                           const std::array<double, 5>& thresholds)
{
    RulerScale out;
    // The negated comparisons also turn away NaN. P of at least 1 keeps the step above zero,
    // without which the tick loop would not end.
    if (!(P >= 1.0) || !(L >= 1.0) || !std::isfinite(P) || !std::isfinite(L))
        return out;
    int m = 1;
    double S = P;
    // The cap on m keeps the doubling within the range of int even for a very large halfSpan.
    while (S < halfSpan && m < (1 << 24)) {
        S *= 2.0;
        m *= 2;
    }
    out.multiplier = m;
    std::size_t choice = patterns.size() - 1;
    for (std::size_t i = 0; i < thresholds.size(); ++i) {
        if (S >= thresholds[i]) {
            choice = i;
            break;
        }
    }
    const auto& slots = patterns[choice];
    const float step = float(S / double(N));
    float position = 0.0f;
    for (std::size_t slot = 0; double(position) < L; slot = (slot + 1) % N) {
        // Slots of length 0 draw nothing but still advance the position, so the ticks that remain
        // keep their places within the span.
        if (slots[slot] != 0)
            out.ticks.push_back(RulerTick{int(position + 0.5f), slots[slot]});
        position += step;
    }
    return out;
}

} // namespace

RulerScale InchRulerTicks(double D, double P, double L)
{
    // Sixteen slots per span, with lengths in percent of the ruler's thickness: 75 at the half, 50
    // at the quarters, 25 at the eighths. Each threshold keeps drawn ticks at least 4 pixels
    // apart, as 64 / 16 and 32 / 8 both show.
    static const std::array<std::array<int, 16>, 5> patterns = {{
        {100, 13, 25, 13, 50, 13, 25, 13, 75, 13, 25, 13, 50, 13, 25, 13},
        {100, 0, 25, 0, 50, 0, 25, 0, 75, 0, 25, 0, 50, 0, 25, 0},
        {100, 0, 0, 0, 50, 0, 0, 0, 75, 0, 0, 0, 50, 0, 0, 0},
        {100, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0},
        {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    }};
    return canvasRulerWalk(P, L, D / 2.0, patterns, {64.0, 32.0, 16.0, 8.0, -1.0});
}

RulerScale CentimetreRulerTicks(double D, double P, double L)
{
    // Ten slots per span, the sixth marking the half. All ten are drawn from 40 pixels upwards and
    // the half from 8, again at least 4 pixels apart; shorter spans keep only the major tick.
    static const std::array<std::array<int, 10>, 5> patterns = {{
        {100, 25, 25, 25, 25, 50, 25, 25, 25, 25},
        {100, 0, 0, 0, 0, 50, 0, 0, 0, 0},
        {100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    }};
    return canvasRulerWalk(P, L, D * kInchesPerCentimetre * 0.5, patterns, {40.0, 8.0, -1.0, -1.0, -1.0});
}

bool ComputeGridAxis(double P, double spacing, int subdivisions, double halfInch, GridAxis& axis)
{
    axis = GridAxis();
    double step = P * spacing;
    // A spacing of 0 (accepted by the options) or a page too small gives no grid; this must come
    // before the doubling, which would never end on a step of 0.
    if (!std::isfinite(step) || !(step >= 1.0) || !std::isfinite(halfInch))
        return false;
    // Step and spacing double together, so both describe the same distance. With P = 10, a spacing
    // of 1 and halfInch = 48, the step goes from 10 to 80 pixels and the spacing becomes 8.
    while (step < halfInch) {
        step *= 2.0;
        spacing *= 2.0;
    }
    // Subdivisions are cut back until each is at least 4 pixels wide: a step of 10 allows 2. The
    // lower bound of 1 covers steps under 4 pixels and counts of 0 or less, and keeps the
    // divisions below valid.
    int subs = subdivisions;
    if (double(subs) > step / 4.0)
        subs = int(std::floor(step / 4.0));
    subs = std::max(subs, 1);
    axis.step = float(step);
    axis.spacing = spacing;
    axis.subdivisions = subs;
    axis.subStep = float(P * spacing / subs);
    axis.subSpacing = spacing / subs;
    return true;
}

CanvasLayout CanvasLayout::compute(const CanvasLayoutInput& in)
{
    CanvasLayout out;
    const DesignerSettings& settings = in.settings;
    QRect client = in.client;
    const int dpiX = std::max(in.dpiX, 1);
    const int dpiY = std::max(in.dpiY, 1);

    // Each ruler is an eighth of an inch thick, 12 pixels at 96 dpi. Both start at the client's
    // top left corner and share that square; the client is trimmed only after both are placed. The
    // -1 is needed because QRect's corner points are inclusive.
    if (settings.showRulers && client.width() >= dpiY / 8 && client.height() >= dpiX / 8) {
        out.rulersShown = true;
        out.horizontalRuler = QRect(QPoint(client.left(), client.top()), QPoint(client.right(), client.top() + dpiX / 8 - 1));
        out.verticalRuler = QRect(QPoint(client.left(), client.top()), QPoint(client.left() + dpiY / 8 - 1, client.bottom()));
        client.setLeft(client.left() + dpiY / 8);
        client.setTop(client.top() + dpiX / 8);
    }
    out.canvasRect = client;
    out.edgeInner = client;
    if (in.edgeWidth > 0) {
        // An edge too wide for the client is ignored, which leaves edgeInner equal to the canvas
        // rectangle instead of inverted.
        const QRect inner = client.adjusted(in.edgeWidth, in.edgeWidth, -in.edgeWidth, -in.edgeWidth);
        if (inner.width() >= 0 && inner.height() >= 0)
            out.edgeInner = inner;
    }
    // The margin is a sixth of an inch, 16 pixels at 96 dpi, and is dropped on both axes when
    // either has no room for it.
    const int mx = dpiX / 6;
    const int my = dpiY / 6;
    out.paperArea = out.edgeInner;
    if (out.edgeInner.width() >= 2 * mx && out.edgeInner.height() >= 2 * my)
        out.paperArea = out.edgeInner.adjusted(mx, my, -mx, -my);

    out.designSize = in.designSize;
    const double w = in.designSize.width;
    const double h = in.designSize.height;
    const QRect paper = out.paperArea;
    out.pageRect = paper;
    if (in.hasComposite && canvasLayoutFinitePositive(w) && canvasLayoutFinitePositive(h) && !paper.isEmpty()) {
        // A relative design takes its width and height as shares of the paper, so 1 by 1 fills it
        // and the proportions follow the window.
        if (in.designSize.units == vekImage::VekUnitRelative) {
            out.pageRect = QRect(paper.left(), paper.top(), int(std::lround(w * paper.width())),
                                 int(std::lround(h * paper.height())));
        } else {
            // The smaller scale lets the whole page fit undistorted, and the spare room is halved
            // to centre it. A 4 by 6 design on 800 by 600 pixels gets a scale of 100 and a 400 by
            // 600 page starting 200 pixels in.
            const double scale = std::min(double(paper.height()) / h, double(paper.width()) / w);
            const double pw = w * scale, ph = h * scale;
            const double left = paper.left() + (paper.width() - pw) / 2.0;
            const double top = paper.top() + (paper.height() - ph) / 2.0;
            // The edges are rounded and the size taken from their difference, so the right and
            // bottom edges stay within half a pixel of their exact places.
            const long l = std::lround(left), t = std::lround(top), r = std::lround(left + pw), b = std::lround(top + ph);
            out.pageRect = QRect(int(l), int(t), int(r - l), int(b - t));
        }
        if (!out.pageRect.isEmpty()) {
            try {
                // A relative design is laid out as lengths of its own: items in relative units
                // need a parent frame measured in something.
                const std::int32_t frameUnits
                    = in.designSize.units == vekImage::VekUnitRelative ? std::int32_t(vekImage::VekUnitPixel) : in.designSize.units;
                // The frame's position is its centre, so half the size puts the page's top left
                // corner at the design's origin.
                out.pageFrame = TVekFrame(frameUnits, w / 2.0, h / 2.0, w, h, 0.0);
                out.pageMapping = vekImage::TVekMapping(vekImage::TVekRect::FromQRect(out.pageRect));
                out.pageMapping.ToPixels(out.pageFrame, vekImage::TVekRect::FromQRect(out.pageRect));
                out.pageValid = true;
            } catch (const vekImage::vekimage_exception&) {
                out.pageValid = false;
            }
        }
    }
    const QRect& page = out.pageRect;
    const QRect& e = out.edgeInner;
    // The bands above and below run the full width while those at the sides span only the page's
    // height, so the four surround the page without overlapping.
    out.bandAbove = QRect(QPoint(e.left(), e.top()), QPoint(e.right(), page.top() - 1));
    out.bandLeft = QRect(QPoint(e.left(), page.top()), QPoint(page.left() - 1, page.bottom()));
    out.bandRight = QRect(QPoint(page.right() + 1, page.top()), QPoint(e.right(), page.bottom()));
    out.bandBelow = QRect(QPoint(e.left(), page.bottom() + 1), QPoint(e.right(), e.bottom()));
    // Returning here leaves ticks, grid and cut marks empty and snapping off. It also protects the
    // divisions by w and h below, which are finite and positive only for a valid page.
    if (!out.pageValid)
        return out;

    const std::int32_t units = in.designSize.units;
    const double pxPerUnitX = page.width() / w;
    const double pxPerUnitY = page.height() / h;

    // Rulers.
    if (out.rulersShown) {
        bool metric = false;
        double px = pxPerUnitX, py = pxPerUnitY;
        bool ticks = true;
        switch (units) {
        case vekImage::VekUnitInch: break;
        case vekImage::VekUnitMillimetre:
            metric = true;
            // Millimetre designs are ruled in centimetres: a 210 mm width counts as 21, so a page
            // 420 pixels wide has 20 pixels per ruler unit.
            px = page.width() / (w * 0.1);
            py = page.height() / (h * 0.1);
            break;
        // Here the metric option changes only the tick pattern and its density; the numbers still
        // count the design's own units.
        case vekImage::VekUnitPixel: metric = in.useMetricUnits; break;
        default: ticks = false; break;
        }
        if (ticks) {
            const RulerScale sx = metric ? CentimetreRulerTicks(dpiX, px, page.width()) : InchRulerTicks(dpiX, px, page.width());
            const RulerScale sy = metric ? CentimetreRulerTicks(dpiY, py, page.height()) : InchRulerTicks(dpiY, py, page.height());
            const int lead = in.rulerInternalLeading > 1 ? in.rulerInternalLeading - 1 : 0;
            const QRect& hr = out.horizontalRuler;
            const int hThick = hr.height();
            int counter = 0, full = 0;
            for (const RulerTick& t : sx.ticks) {
                const int x = page.left() + t.position;
                // Ticks grow from the ruler's inner edge outwards, and a length of 100 spans its
                // whole thickness.
                const int top = hr.bottom() + 1 - t.length * hThick / 100;
                out.horizontalTicks.emplace_back(x, hr.bottom(), x, top);
                if (t.length == 100) {
                    // Every second major tick is labelled, starting with the second, so the one at
                    // the page's edge has no number. The counter advances at each major tick
                    // regardless: with a multiplier of 4 the labels read 4, 12, 20.
                    if (full % 2 == 1)
                        out.horizontalLabels.push_back({QPoint(x + dpiX / 24, top - lead), QString::asprintf("%i", counter)});
                    counter += sx.multiplier;
                    ++full;
                }
            }
            const QRect& vr = out.verticalRuler;
            const int vThick = vr.width();
            counter = 0;
            full = 0;
            for (const RulerTick& t : sy.ticks) {
                const int y = page.top() + t.position;
                const int left = vr.right() + 1 - t.length * vThick / 100;
                out.verticalTicks.emplace_back(vr.right(), y, left, y);
                if (t.length == 100) {
                    if (full % 2 == 1)
                        out.verticalLabels.push_back({QPoint(left - lead, y - dpiY / 24), QString::asprintf("%i", counter)});
                    counter += sy.multiplier;
                    ++full;
                }
            }
        }
    }

    // Grid.
    out.gridShown = settings.showGrid;
    out.snapToGrid = settings.snapToGrid;
    bool gridOk = false;
    if (out.gridShown || out.snapToGrid) {
        double spacingX = 0.0, spacingY = 0.0;
        int subdivisions = 0;
        bool centimetreForm = false;
        bool known = true;
        if (units == vekImage::VekUnitPixel) {
            centimetreForm = in.useMetricUnits;
            if (settings.gridAbstractAuto) {
                spacingX = spacingY = 1.0;
                subdivisions = 2;
            } else if (settings.gridAbstractUnits == 1) {
                // A percentage is taken of each axis's own length, so the cells have the page's
                // proportions and need not be square.
                spacingX = double(settings.gridAbstractSpacing) * 0.01 * w;
                spacingY = double(settings.gridAbstractSpacing) * 0.01 * h;
                subdivisions = int(settings.gridAbstractSubdivisions);
            } else {
                spacingX = spacingY = double(settings.gridAbstractSpacing);
                subdivisions = int(settings.gridAbstractSubdivisions);
            }
        } else if (units == vekImage::VekUnitInch || units == vekImage::VekUnitMillimetre) {
            const bool mm = units == vekImage::VekUnitMillimetre;
            const double stored = double(settings.gridAbsoluteSpacing);
            // The unsigned count is bounded before the cast, since a very large value would not
            // fit an int.
            subdivisions = int(std::min<std::uint32_t>(settings.gridAbsoluteSubdivisions, 1u << 20));
            if (settings.gridAbsoluteAuto) {
                spacingX = spacingY = mm ? 10.0 : 1.0;
                subdivisions = mm ? 2 : 4;
                centimetreForm = mm;
            } else if (settings.gridAbsoluteUnits == 1) {
                spacingX = spacingY = mm ? stored * 10.0 : stored * kInchesPerCentimetre;
                centimetreForm = true;
            } else if (settings.gridAbsoluteUnits == 2) {
                spacingX = stored * 0.01 * w;
                spacingY = stored * 0.01 * h;
                centimetreForm = mm;
            } else {
                spacingX = spacingY = mm ? stored * vekImage::kMillimetresPerInch : stored;
            }
        } else {
            known = false;
        }
        if (known) {
            // The shortest step the doubling aims for is half an inch, or half a centimetre in the
            // centimetre form: 48 or about 18.9 pixels at 96 dpi.
            const double formX = centimetreForm ? dpiX * kInchesPerCentimetre / 2.0 : dpiX / 2.0;
            const double formY = centimetreForm ? dpiY * kInchesPerCentimetre / 2.0 : dpiY / 2.0;
            gridOk = ComputeGridAxis(pxPerUnitX, spacingX, subdivisions, formX, out.gridX)
                     && ComputeGridAxis(pxPerUnitY, spacingY, subdivisions, formY, out.gridY);
            out.gridUnits = units;
        }
    }
    // Both axes must succeed. Otherwise the grid is cleared and snapping switched off with it, so
    // snap never divides by a step of 0.
    if (!gridOk) {
        out.gridX = out.gridY = GridAxis();
        out.gridUnits = 0;
        out.gridShown = false;
        out.snapToGrid = false;
    } else if (out.gridShown) {
        const double sx = out.gridX.step, sy = out.gridY.step;
        const double subX = out.gridX.subStep, subY = out.gridY.subStep;
        // Positions are multiplied out from the page's edge rather than summed, which avoids
        // accumulated rounding. The +1 is there because QRect's right and bottom name the last
        // pixel inside the page.
        for (int row = 0;; ++row) {
            const double y = page.top() + row * sy;
            if (!(y < page.bottom() + 1))
                break;
            const int iy = int(y + 0.5);
            for (int column = 0;; ++column) {
                const double x = page.left() + column * sx;
                if (!(x < page.right() + 1))
                    break;
                const int ix = int(x + 0.5);
                out.markerPoints.emplace_back(ix, iy);
                // Subdivisions are marked only along the grid lines through a crossing; j starts
                // at 1 because the crossing itself is already in markerPoints.
                for (int j = 1; j < out.gridX.subdivisions; ++j) {
                    const double sxj = x + j * subX;
                    if (sxj < page.right() + 1)
                        out.markerPixels.emplace_back(int(sxj + 0.5), iy);
                }
                for (int j = 1; j < out.gridY.subdivisions; ++j) {
                    const double syj = y + j * subY;
                    if (syj < page.bottom() + 1)
                        out.markerPixels.emplace_back(ix, int(syj + 0.5));
                }
            }
        }
    }

    // Cut marks.
    out.cutMarksShown = settings.showCutMarks;
    if (out.cutMarksShown && in.cutMarks && !in.cutMarks->IsEmpty()) {
        const bool vertical = in.cutMarks->alongX();
        // Cut lines run past the page on both sides by two thirds of the gap to the inner edge:
        // with a gap of 60 pixels they reach 40 beyond the page.
        const int above = page.top() - (page.top() - e.top()) * 2 / 3;
        const int below = page.bottom() + (e.bottom() - page.bottom()) * 2 / 3;
        const int before = page.left() - (page.left() - e.left()) * 2 / 3;
        const int after = page.right() + (e.right() - page.right()) * 2 / 3;
        for (const CutMark& mark : in.cutMarks->marks()) {
            const double at = vekImage::ConvertLengthUnits(mark.offset, in.cutMarks->units(), units);
            QLine line;
            if (vertical) {
                const double p = at * page.width() / w + 0.5;
                // Casting NaN or a double beyond int's range is undefined behaviour, so such marks
                // are left out before the cast.
                if (!std::isfinite(p) || std::abs(p) > 1e7)
                    continue;
                const int x = page.left() + int(p);
                line = QLine(x, above, x, below);
            } else {
                const double p = at * page.height() / h + 0.5;
                if (!std::isfinite(p) || std::abs(p) > 1e7)
                    continue;
                const int y = page.top() + int(p);
                line = QLine(before, y, after, y);
            }
            (mark.hard ? out.cutMarksB : out.cutMarksA).push_back(line);
        }
    }
    return out;
}

double CanvasLayout::unitsPerPixelX() const
{
    return pageValid ? designSize.width / pageRect.width() : 0.0;
}

double CanvasLayout::unitsPerPixelY() const
{
    return pageValid ? designSize.height / pageRect.height() : 0.0;
}

TVekPoint CanvasLayout::toDesign(QPointF p) const
{
    if (!pageValid)
        return TVekPoint(designSize.units, 0.0, 0.0);
    // Points off the page are not clamped: left of or above it the coordinates turn negative, and
    // beyond it they exceed the design size. A valid page has area, so neither division is by
    // zero.
    return TVekPoint(designSize.units, designSize.width * (p.x() - pageRect.left()) / pageRect.width(),
                     designSize.height * (p.y() - pageRect.top()) / pageRect.height());
}

QPointF CanvasLayout::toPixel(double x, double y) const
{
    if (!pageValid)
        return {};
    return {pageRect.left() + x * pageRect.width() / designSize.width, pageRect.top() + y * pageRect.height() / designSize.height};
}

SnapResult CanvasLayout::snap(QPointF pixel) const
{
    return snap(pixel, snapToGrid);
}

SnapResult CanvasLayout::snap(QPointF pixel, bool snapping) const
{
    // The argument can only turn snapping off; passing true has no effect in a layout whose own
    // snapToGrid is false.
    if (!snapping || !snapToGrid || !pageValid)
        return {pixel, toDesign(pixel)};
    // Snaps the distance from the page's edge and restores the sign at the end, so points on
    // either side of the edge snap alike. With steps of 80 and 20 pixels standing for 8 and 2
    // units, a distance of 95 gives n = 1 and m = 1: 100 pixels, 10 units.
    const auto axis = [](double c, double edge, const GridAxis& g, double& pixelOffset, double& designOffset) {
        const double d = std::abs(c - edge);
        const double step = g.step, sub = g.subStep;
        double n = std::floor(d / step);
        double m = 0.0;
        if (n * step < d) {
            const double rest = d - n * step;
            m = std::floor(rest / sub);
            // Moves on to the next subdivision only when that is strictly nearer; a point exactly
            // halfway stays at the lower one.
            if ((m + 1.0) * sub - rest < rest - m * sub)
                m += 1.0;
            // Rounding up past the last subdivision becomes a full step: at a distance of 155, m
            // reaches 4 of 4, so n becomes 2 and the result is 160 pixels.
            if (m >= g.subdivisions) {
                n += 1.0;
                m = 0.0;
            }
        }
        pixelOffset = n * step + m * sub;
        // The design offset is built from the same counts, not from the pixel offset, so it stays
        // a grid multiple unaffected by pixel rounding.
        designOffset = n * g.spacing + m * g.subSpacing;
        if (c < edge) {
            pixelOffset = -pixelOffset;
            designOffset = -designOffset;
        }
    };
    double px, dx, py, dy;
    axis(pixel.x(), pageRect.left(), gridX, px, dx);
    axis(pixel.y(), pageRect.top(), gridY, py, dy);
    return {QPointF(pageRect.left() + px, pageRect.top() + py), TVekPoint(gridUnits, dx, dy)};
}

} // namespace designer
