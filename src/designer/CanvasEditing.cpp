/*
 * Computes the new frame of a canvas item that is moved, resized, nudged or given a visible size,
 * leaving the frame passed in unchanged. Resizing converts the frame into the working units, takes
 * its upright box, shifts the box's edges, and lets FrameForBox turn the change of the box into a
 * change of the frame's own sides. The result goes back into the units the frame came in. An empty
 * optional means that a box or a side would not stay above zero. Only WriteItemFrame touches the
 * composite.
 */
#include "designer/CanvasEditing.h"

#include <cmath>

namespace designer {

using vekImage::TVekFrame;
using vekImage::TVekPoint;

namespace {

// Gives |sin| and |cos| of a rotation counted in whole turns, as an upright box depends on the
// size of the two and not on their signs. Whole turns are dropped first, so 1.25 and 0.25 both
// give s = 1, and a rotation of 2 gives exactly 0 and 1.
void canvasEditingTurn(double rotation, double& s, double& c)
{
    const double r = rotation - std::trunc(rotation);
    s = r == 0.0 ? 0.0 : std::abs(std::sin(2.0 * M_PI * r));
    c = r == 0.0 ? 1.0 : std::abs(std::cos(2.0 * M_PI * r));
}

bool canvasEditingPositive(const FrameExtents& b)
{
    return b.right - b.left > 0.0 && b.bottom - b.top > 0.0;
}

} // namespace

// Anchors run clockwise from the top left: 1 top left, 2 top, 3 top right, 4 right, 5 bottom
// right, 6 bottom, 7 bottom left, 8 left. Another k gives the centre, which is what a frame's x
// and y hold.
TVekPoint FrameAnchor(const TVekFrame& f, int k)
{
    double ex = 0.0, ey = 0.0;
    TurnedHalfExtents(f.width, f.height, f.rotation, ex, ey);
    double x = f.x, y = f.y;
    if (k == 1 || k == 7 || k == 8)
        x -= ex;
    else if (k == 3 || k == 4 || k == 5)
        x += ex;
    if (k == 1 || k == 2 || k == 3)
        y -= ey;
    else if (k == 5 || k == 6 || k == 7)
        y += ey;
    return TVekPoint(f.units, x, y);
}

std::optional<FrameExtents> ResizedBox(const FrameExtents& box, int handle, double dx, double dy)
{
    FrameExtents b = box;
    if (handle == 1 || handle == 7 || handle == 8)
        b.left += dx;
    if (handle == 3 || handle == 4 || handle == 5)
        b.right += dx;
    if (handle == 1 || handle == 2 || handle == 3)
        b.top += dy;
    if (handle == 5 || handle == 6 || handle == 7)
        b.bottom += dy;
    // The edge opposite the handle stays put, so dragging past it would turn the box inside out: a
    // box from 0 to 100 with handle 4 and dx = -100 has no width left and is refused.
    if (!canvasEditingPositive(b))
        return std::nullopt;
    return b;
}

TVekFrame FrameForBox(const TVekFrame& frame, const FrameExtents& oldBox, const FrameExtents& newBox)
{
    double s = 0.0, c = 1.0;
    canvasEditingTurn(frame.rotation, s, c);
    const double dW = (newBox.right - newBox.left) - (oldBox.right - oldBox.left);
    const double dH = (newBox.bottom - newBox.top) - (oldBox.bottom - oldBox.top);
    TVekFrame out = frame;
    out.x = (newBox.left + newBox.right) / 2.0;
    out.y = (newBox.top + newBox.bottom) / 2.0;
    // Each side takes the box's growth in proportion to how far it lies along that axis. With dW =
    // 10, an unturned frame gets 10 wider, a quarter-turned one 10 higher, and at an eighth of a
    // turn both sides gain about 7.07. A shrinking box can push a side below zero, so the callers
    // check the result.
    out.width = frame.width + s * dH + c * dW;
    out.height = frame.height + s * dW + c * dH;
    return out;
}

TVekFrame MovedFrame(const TVekFrame& start, std::int32_t units, double dx, double dy)
{
    TVekFrame f = ConvertFrameInto(start, units);
    f.x += dx;
    f.y += dy;
    return start.units == units ? f : ConvertFrameInto(f, start.units);
}

std::optional<TVekFrame> ResizedFrame(const TVekFrame& start, std::int32_t units, const FrameExtents& groupBefore,
                                      int handle, double dx, double dy, bool eachOnItsOwn)
{
    // The group's box has to survive the drag even when each item is resized on its own. It is
    // given in `units`, like dx and dy.
    const std::optional<FrameExtents> groupAfter = ResizedBox(groupBefore, handle, dx, dy);
    if (!groupAfter)
        return std::nullopt;
    const TVekFrame own = ConvertFrameInto(start, units);
    const FrameExtents before = CanvasFrameSet::extents(own);
    FrameExtents after;
    if (eachOnItsOwn) {
        const std::optional<FrameExtents> moved = ResizedBox(before, handle, dx, dy);
        if (!moved)
            return std::nullopt;
        after = *moved;
    } else {
        const double oldW = groupBefore.right - groupBefore.left;
        const double oldH = groupBefore.bottom - groupBefore.top;
        const double newW = groupAfter->right - groupAfter->left;
        const double newH = groupAfter->bottom - groupAfter->top;
        // Keeps the item's relative place in the group: when a group from 0 to 100 is widened to 0
        // to 200, an item from 20 to 40 ends up from 40 to 80. The group must have a width and a
        // height to begin with, as both are divisors.
        const auto mapX = [&](double x) { return (x - groupBefore.left) * newW / oldW + groupAfter->left; };
        const auto mapY = [&](double y) { return (y - groupBefore.top) * newH / oldH + groupAfter->top; };
        after = {mapX(before.left), mapX(before.right), mapY(before.top), mapY(before.bottom)};
    }
    if (!canvasEditingPositive(after))
        return std::nullopt;
    const TVekFrame resized = FrameForBox(own, before, after);
    if (!(resized.width > 0.0) || !(resized.height > 0.0))
        return std::nullopt;
    return start.units == units ? resized : ConvertFrameInto(resized, start.units);
}

bool NudgeDistance(const DesignerSettings& settings, std::int32_t units, double& x, double& y)
{
    if (units == vekImage::VekUnitPixel) {
        x = settings.nudgeAbstractX;
        y = settings.nudgeAbstractY;
        return true;
    }
    if (units == vekImage::VekUnitInch || units == vekImage::VekUnitMillimetre) {
        const std::int32_t from = settings.nudgeAbsoluteUnits > 0 ? vekImage::VekUnitMillimetre : vekImage::VekUnitInch;
        x = vekImage::ConvertLengthUnits(settings.nudgeAbsoluteX, from, units);
        y = vekImage::ConvertLengthUnits(settings.nudgeAbsoluteY, from, units);
        return true;
    }
    // In other units there is no nudge distance, and x and y are left as they were.
    return false;
}

std::optional<TVekFrame> NudgedFrame(const TVekFrame& frame, std::int32_t units, int stepX, int stepY, double nudgeX,
                                     double nudgeY, bool resize)
{
    const double dx = stepX * nudgeX;
    const double dy = stepY * nudgeY;
    if (!resize)
        return MovedFrame(frame, units, dx, dy);
    const TVekFrame own = ConvertFrameInto(frame, units);
    const FrameExtents before = CanvasFrameSet::extents(own);
    FrameExtents after = before;
    // Moving only the right and bottom edges keeps the box's top left corner in place; the centre
    // shifts by half the step.
    after.right += dx;
    after.bottom += dy;
    if (!canvasEditingPositive(after))
        return std::nullopt;
    const TVekFrame resized = FrameForBox(own, before, after);
    if (!(resized.width > 0.0) || !(resized.height > 0.0))
        return std::nullopt;
    return frame.units == units ? resized : ConvertFrameInto(resized, frame.units);
}

TVekFrame WithVisibleExtent(const TVekFrame& frame, std::optional<double> width, std::optional<double> height)
{
    if (!width && !height)
        return frame;
    const TVekFrame box = vekImage::GetBoundingFrame(frame);
    TVekFrame out = frame;
    // Quarter turns are exact: the box is the frame, or the frame with its sides swapped.
    if (box.width == frame.width && box.height == frame.height) {
        out.width = width.value_or(frame.width);
        out.height = height.value_or(frame.height);
        return out;
    }
    if (box.width == frame.height && box.height == frame.width) {
        // On a quarter turn a 40 by 20 frame shows as 20 by 40, so a visible width of 30 becomes
        // its height.
        out.height = width.value_or(frame.height);
        out.width = height.value_or(frame.width);
        return out;
    }
    // The box of a turned frame: W = w·c + h·s, H = w·s + h·c.
    double s = 0.0, c = 1.0;
    canvasEditingTurn(frame.rotation, s, c);
    const double W = width.value_or(box.width);
    const double H = height.value_or(box.height);
    // Solves the two box equations for w and h. With c = 0.8, s = 0.6 and a box of 110 by 100, det
    // is 0.28, w = (88 - 60) / 0.28 = 100 and h = (80 - 66) / 0.28 = 50. At an eighth of a turn
    // det is 0 and the equations have no single answer.
    const double det = c * c - s * s;
    if (std::fabs(det) > 1e-9) {
        const double w = (W * c - H * s) / det;
        const double h = (H * c - W * s) / det;
        if (w > 0.0 && h > 0.0) {
            out.width = w;
            out.height = h;
            return out;
        }
    }
    // Without a usable solution the frame is scaled evenly, keeping its proportions; when both
    // extents are given, the width decides.
    const double scale = width ? W / box.width : H / box.height;
    out.width = frame.width * scale;
    out.height = frame.height * scale;
    return out;
}

void WriteItemFrame(vekImage::IComposite& composite, const com::Variant& key, const vekImage::TVekFrame& frame)
{
    composite.SetItemFrame(key, frame);
    // A placement with flag 1 is rebuilt from the new frame so that the two stay in step; other
    // placements are left alone.
    if (composite.GetItemPlacement(key).flag == 1)
        composite.SetItemPlacement(key, vekImage::ContentPlacement::at(frame));
}

} // namespace designer
