#include "foundation/VekFrame.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vekImage {

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool IsAbsoluteUnit(std::int32_t unit)
{
    return unit == VekUnitInch || unit == VekUnitMillimetre || unit == VekUnitTwips;
}

// Rounds to 1e-5. The historical form went through a 32-bit integer, which overflowed beyond
// 21474.83647 units (about 14.9 inches in twips); the double keeps the same values in range
// and stays exact far beyond it.
double RoundTo1e5(double v)
{
    const double scaled = v >= 0.0 ? v * 100000.0 + 0.5 : v * 100000.0 - 0.5;
    return std::trunc(scaled) * 0.00001;
}

// Half away from zero, kept in double so that no value overflows an integer on the way.
double RoundHalfAway(double v)
{
    return std::trunc(v >= 0.0 ? v + 0.5 : v - 0.5);
}

std::int32_t SaturateToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

double FractionOfTurn(double turns)
{
    return turns - std::trunc(turns);
}

bool IsQuarterOrThreeQuarters(double turns)
{
    return turns == 0.25 || turns == 0.75;
}

// The two axes break ties differently (>= and <= across, > and < down); kept so that pixel
// rectangles stay identical to those of existing layouts.
void CorrectHorizontal(double lo, double hi, double extent, double& L, double& R)
{
    double wanted = RoundHalfAway(extent);
    if (wanted == 0.0)
        wanted = hi - lo > 0.0 ? 1.0 : (hi - lo < 0.0 ? -1.0 : 0.0);
    if (R - L > wanted) {
        if (R - hi >= lo - L)
            R -= 1.0;
        else
            L += 1.0;
    } else if (R - L < wanted) {
        if (hi - R <= L - lo)
            L -= 1.0;
        else
            R += 1.0;
    }
}

void CorrectVertical(double lo, double hi, double extent, double& T, double& B)
{
    double wanted = RoundHalfAway(extent);
    if (wanted == 0.0)
        wanted = hi - lo > 0.0 ? 1.0 : (hi - lo < 0.0 ? -1.0 : 0.0);
    if (B - T > wanted) {
        if (B - hi > lo - T)
            B -= 1.0;
        else
            T += 1.0;
    } else if (B - T < wanted) {
        if (hi - B < T - lo)
            T -= 1.0;
        else
            B += 1.0;
    }
}

bool IsUsableScale(double s)
{
    return std::isfinite(s) && s != 0.0;
}

} // namespace

double ConvertLengthUnits(double value, std::int32_t fromUnit, std::int32_t toUnit)
{
    switch (fromUnit) {
    case VekUnitInch:
        if (toUnit == VekUnitMillimetre)
            return value * kMillimetresPerInch;
        if (toUnit == VekUnitTwips)
            return value * kTwipsPerInch;
        break;
    case VekUnitMillimetre:
        if (toUnit == VekUnitInch)
            return value / kMillimetresPerInch;
        if (toUnit == VekUnitTwips)
            return value * kTwipsPerMillimetre;
        break;
    case VekUnitTwips:
        if (toUnit == VekUnitInch)
            return value / kTwipsPerInch;
        if (toUnit == VekUnitMillimetre)
            return value / kTwipsPerMillimetre;
        break;
    default:
        break;
    }
    return value;
}

TVekPoint TVekPoint::ConvertUnits(std::int32_t targetUnit) const
{
    return TVekPoint(targetUnit, ConvertLengthUnits(x, units, targetUnit),
                     ConvertLengthUnits(y, units, targetUnit));
}

void TVekSize::SetRelativeUnit()
{
    *this = TVekSize(VekUnitRelative, 1.0, 1.0, 0.0);
}

TVekSize TVekSize::ConvertUnits(std::int32_t targetUnit) const
{
    return TVekSize(targetUnit, ConvertLengthUnits(width, units, targetUnit),
                    ConvertLengthUnits(height, units, targetUnit), rotation);
}

bool TVekSize::IsEqual(const TVekSize& other) const
{
    const TVekSize o = other.ConvertUnits(units);
    return o.width == width && o.height == height && other.rotation == rotation;
}

QRect TVekRect::ToQRect() const
{
    return QRect(left, top, SaturateToInt32(double(Width())), SaturateToInt32(double(Height())));
}

TVekRect TVekRect::FromQRect(const QRect& rect)
{
    // QRect's right() is inclusive; ours is one past the last pixel.
    return TVekRect(rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height());
}

TVekPoint TVekFrame::GetTopLeft() const
{
    return RotatePointByTurns(TVekPoint(units, x - width / 2, y - height / 2), GetOrigin(), rotation);
}

TVekPoint TVekFrame::GetTopRight() const
{
    return RotatePointByTurns(TVekPoint(units, x + width / 2, y - height / 2), GetOrigin(), rotation);
}

TVekPoint TVekFrame::GetBottomLeft() const
{
    return RotatePointByTurns(TVekPoint(units, x - width / 2, y + height / 2), GetOrigin(), rotation);
}

TVekPoint TVekFrame::GetBottomRight() const
{
    return RotatePointByTurns(TVekPoint(units, x + width / 2, y + height / 2), GetOrigin(), rotation);
}

TVekRect TVekFrame::ToRect() const
{
    const double left = x - width * 0.5;
    const double right = left + width;
    const double top = y - height * 0.5;
    const double bottom = top + height;

    double L = RoundHalfAway(left);
    double R = RoundHalfAway(right);
    double T = RoundHalfAway(top);
    double B = RoundHalfAway(bottom);
    CorrectHorizontal(left, right, width, L, R);
    CorrectVertical(top, bottom, height, T, B);

    return TVekRect(SaturateToInt32(L), SaturateToInt32(T), SaturateToInt32(R), SaturateToInt32(B));
}

TVekPoint TVekFrame::MapToParent(const TVekPoint& child) const
{
    if (units == VekUnitRelative)
        throw IllegalParentFrameUnits();

    const double left = x - width / 2;
    const double top = y - height / 2;
    TVekPoint q;
    switch (child.units) {
    case VekUnitDevice:
    case VekUnitPixel:
        if (units != child.units)
            throw IllegalChildFrameUnits();
        q = TVekPoint(units, left + child.x, top + child.y);
        break;
    case VekUnitRelative:
        q = TVekPoint(units, left + child.x * width, top + child.y * height);
        break;
    case VekUnitInch:
    case VekUnitMillimetre:
    case VekUnitTwips: {
        if (units == VekUnitPixel)
            throw IllegalParentFrameUnits();
        const TVekPoint c = child.ConvertUnits(units);
        q = TVekPoint(units, left + c.x, top + c.y);
        break;
    }
    default:
        return TVekPoint(units, 0.0, 0.0);
    }
    return RotatePointByTurns(q, GetOrigin(), rotation);
}

bool TVekFrame::IsEqual(const TVekFrame& other) const
{
    const TVekFrame o = ConvertFrameUnits(other, units);
    return o.x == x && o.y == y && o.width == width && o.height == height && o.rotation == rotation;
}

TVekFrame ConvertFrameUnits(const TVekFrame& frame, std::int32_t targetUnit)
{
    if (frame.units == targetUnit)
        return frame;
    const std::int32_t from = frame.units;
    return TVekFrame(targetUnit, ConvertLengthUnits(frame.x, from, targetUnit),
                     ConvertLengthUnits(frame.y, from, targetUnit),
                     ConvertLengthUnits(frame.width, from, targetUnit),
                     ConvertLengthUnits(frame.height, from, targetUnit), frame.rotation);
}

TVekPoint RotatePointByTurns(const TVekPoint& p, const TVekPoint& c, double turns)
{
    if (turns == 0.0)
        return p;
    if (turns == 0.25)
        return TVekPoint(p.units, c.x + (p.y - c.y), c.y - (p.x - c.x));
    if (turns == 0.5)
        return TVekPoint(p.units, 2 * c.x - p.x, 2 * c.y - p.y);
    if (turns == 0.75)
        return TVekPoint(p.units, c.x - (p.y - c.y), c.y + (p.x - c.x));

    const double a = FractionOfTurn(turns) * kTwoPi;
    const double s = std::sin(a);
    const double k = std::cos(a);
    const double nx = c.x + s * (p.y - c.y) + k * (p.x - c.x);
    const double ny = c.y + k * (p.y - c.y) - s * (p.x - c.x);
    return TVekPoint(p.units, RoundTo1e5(nx), RoundTo1e5(ny));
}

TVekFrame GetBoundingFrame(const TVekFrame& f)
{
    if (f.rotation == 0.0 || f.rotation == 0.5)
        return TVekFrame(f.units, f.x, f.y, f.width, f.height, 0.0);
    if (IsQuarterOrThreeQuarters(f.rotation))
        return TVekFrame(f.units, f.x, f.y, f.height, f.width, 0.0);

    const TVekPoint corners[] = {f.GetTopLeft(), f.GetTopRight(), f.GetBottomLeft(),
                                 f.GetBottomRight()};
    double minX = corners[0].x, maxX = corners[0].x;
    double minY = corners[0].y, maxY = corners[0].y;
    for (const TVekPoint& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return TVekFrame(f.units, f.x, f.y, maxX - minX, maxY - minY, 0.0);
}

TVekSize MapChildSizeToParent(const TVekFrame& parent, const TVekSize& child)
{
    const std::int32_t u = parent.units;
    if (u == VekUnitRelative)
        throw IllegalParentFrameUnits();

    TVekSize result(u, 1.0, 1.0, 0.0);
    switch (child.units) {
    case VekUnitDevice:
    case VekUnitPixel:
        if (u != child.units)
            throw IllegalChildFrameUnits();
        result.width = child.width;
        result.height = child.height;
        break;
    case VekUnitRelative:
        result.width = parent.width * child.width;
        result.height = parent.height * child.height;
        break;
    case VekUnitInch:
    case VekUnitMillimetre:
    case VekUnitTwips:
        if (u == VekUnitPixel)
            throw IllegalParentFrameUnits();
        result.width = ConvertLengthUnits(child.width, child.units, u);
        result.height = ConvertLengthUnits(child.height, child.units, u);
        break;
    default:
        break;
    }
    const double r = parent.rotation + child.rotation;
    result.rotation = r == 0.0 ? 0.0 : FractionOfTurn(r);
    return result;
}

TVekFrame FitSizeInFrame(const TVekFrame& parent, const TVekSize& size)
{
    const std::int32_t u = parent.units;
    if (u == VekUnitRelative)
        throw IllegalParentFrameUnits();

    double w = size.width;
    double h = size.height;
    if (size.units == VekUnitRelative) {
        w = size.width * parent.width;
        h = size.height * parent.height;
    } else if (IsAbsoluteUnit(size.units)) {
        if (u != VekUnitDevice && u != VekUnitPixel) {
            w = ConvertLengthUnits(w, size.units, u);
            h = ConvertLengthUnits(h, size.units, u);
        }
    } else if (size.units != VekUnitDevice && size.units != VekUnitPixel) {
        return TVekFrame(u, parent.x, parent.y, 0.0, 0.0, parent.rotation);
    }

    // Without this the ratios below divide by zero and the frame comes out infinite or NaN.
    if (w == 0.0 || h == 0.0 || !std::isfinite(w) || !std::isfinite(h))
        throw IllegalMappingParameter();
    const double k = std::min(parent.width / w, parent.height / h);
    return TVekFrame(u, parent.x, parent.y, k * w, k * h, parent.rotation);
}

TVekFrame MapChildFrameToParent(const TVekFrame& parent, const TVekFrame& child)
{
    const TVekPoint centre = parent.MapToParent(child.GetOrigin());
    const TVekSize size = MapChildSizeToParent(parent, child.GetSize());
    return TVekFrame(parent.units, centre.x, centre.y, size.width, size.height, size.rotation);
}

TVekFrame FrameOfSize(const TVekSize& size)
{
    return TVekFrame(size.units, size.width / 2, size.height / 2, size.width, size.height,
                     size.rotation);
}

void TVekMapping::ToPixels(const TVekFrame& f, const TVekRect& pixels)
{
    const double pw = double(pixels.Width());
    const double ph = double(pixels.Height());
    ToPixels(f, TVekFrame(VekUnitDevice, pw * 0.5 + pixels.left, ph * 0.5 + pixels.top, pw, ph, 0.0));
}

void TVekMapping::ToPixels(const TVekFrame& f, const TVekFrame& pixelFrame)
{
    if (f.rotation != 0.0 || pixelFrame.rotation != 0.0)
        throw IllegalMappingParameter();
    // A zero extent on either side would give a zero or infinite scale, and every later
    // mapping through it would divide by zero.
    if (pixelFrame.width == 0.0 || pixelFrame.height == 0.0)
        throw IllegalMappingParameter();
    const double sx = f.width / pixelFrame.width;
    const double sy = f.height / pixelFrame.height;
    if (!IsUsableScale(sx) || !IsUsableScale(sy) || !std::isfinite(f.x) || !std::isfinite(f.y)
        || !std::isfinite(pixelFrame.x) || !std::isfinite(pixelFrame.y))
        throw IllegalMappingParameter();

    frame = f;
    units = f.units;
    origin = TVekPoint(f.units, f.x, f.y);
    pixelX = pixelFrame.x;
    pixelY = pixelFrame.y;
    scaleX = sx;
    scaleY = sy;
}

TVekSize TVekMapping::ToMappingUnits(const TVekSize& s) const
{
    const double w = ConvertLengthUnits(s.width, s.units, units);
    const double h = ConvertLengthUnits(s.height, s.units, units);
    if (IsQuarterOrThreeQuarters(s.rotation))
        return TVekSize(VekUnitDevice, w / scaleY, h / scaleX, s.rotation);
    return TVekSize(VekUnitDevice, w / scaleX, h / scaleY, s.rotation);
}

TVekPoint TVekMapping::MapPoint(const TVekPoint& p) const
{
    const double cx = ConvertLengthUnits(p.x, p.units, units);
    const double cy = ConvertLengthUnits(p.y, p.units, units);
    return TVekPoint(VekUnitDevice, (cx - origin.x) / scaleX + pixelX,
                     (cy - origin.y) / scaleY + pixelY);
}

TVekFrame TVekMapping::MapFrame(const TVekFrame& g) const
{
    const TVekSize pixelSize = ToMappingUnits(g.GetSize());
    const TVekPoint centre = MapPoint(g.GetOrigin());
    return TVekFrame(VekUnitDevice, centre.x, centre.y, pixelSize.width, pixelSize.height,
                     g.rotation);
}

void MakeAffineTransform(TVekMapping& mapping, const TVekRect& rect)
{
    mapping = TVekMapping(rect);
}

void MakePixelMapping(TVekMapping& mapping, const TVekFrame& frame, const TVekFrame& pixelFrame)
{
    mapping.ToPixels(frame, pixelFrame);
}

} // namespace vekImage
