/*
 * Keeps a selection's frames in one length unit beside a single frame that encloses them. The
 * first frame added fixes that unit and the rotation; each later one is converted and then joined,
 * which can only grow the enclosure. Removal therefore rebuilds it from the frames that remain.
 */
#include "designer/CanvasFrameSet.h"

#include <algorithm>
#include <cmath>

namespace designer {

using vekImage::TVekFrame;

void TurnedHalfExtents(double width, double height, double rotation, double& ex, double& ey)
{
    // Whole turns are dropped so that an unturned frame takes exact factors of 0 and 1, free of
    // rounding error. At 0.25 a 4 by 2 frame has s = 1 and c near 0, giving ex = 1 and ey = 2.
    const double r = rotation - std::trunc(rotation);
    const double s = r == 0.0 ? 0.0 : std::abs(std::sin(2.0 * M_PI * r));
    const double c = r == 0.0 ? 1.0 : std::abs(std::cos(2.0 * M_PI * r));
    ex = (s * height + c * width) / 2.0;
    ey = (s * width + c * height) / 2.0;
}

TVekFrame ConvertFrameInto(const TVekFrame& frame, std::int32_t units)
{
    TVekFrame out = frame;
    out.x = vekImage::ConvertLengthUnits(frame.x, frame.units, units);
    out.y = vekImage::ConvertLengthUnits(frame.y, frame.units, units);
    out.width = vekImage::ConvertLengthUnits(frame.width, frame.units, units);
    out.height = vekImage::ConvertLengthUnits(frame.height, frame.units, units);
    out.units = units;
    return out;
}

FrameExtents CanvasFrameSet::extents(const TVekFrame& frame)
{
    double ex = 0.0, ey = 0.0;
    TurnedHalfExtents(frame.width, frame.height, frame.rotation, ex, ey);
    return {frame.x - ex, frame.x + ex, frame.y - ey, frame.y + ey};
}

void CanvasFrameSet::clear()
{
    m_frames.clear();
    m_enclosing = TVekFrame(vekImage::VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0);
}

void CanvasFrameSet::join(const TVekFrame& converted)
{
    const FrameExtents a = extents(m_enclosing);
    const FrameExtents b = extents(converted);
    const double left = std::min(a.left, b.left);
    const double top = std::min(a.top, b.top);
    const double W = std::max(a.right, b.right) - left;
    const double H = std::max(a.bottom, b.bottom) - top;
    // The box's growth is shared out over the turned sides: at a quarter turn, added height goes
    // into the width. Between quarter turns the result covers the joined box rather than matching
    // it.
    const double dW = W - (a.right - a.left);
    const double dH = H - (a.bottom - a.top);
    const double r = m_enclosing.rotation - std::trunc(m_enclosing.rotation);
    const double s = r == 0.0 ? 0.0 : std::abs(std::sin(2.0 * M_PI * r));
    const double c = r == 0.0 ? 1.0 : std::abs(std::cos(2.0 * M_PI * r));
    m_enclosing.width += s * dH + c * dW;
    m_enclosing.height += s * dW + c * dH;
    m_enclosing.x = left + W / 2.0;
    m_enclosing.y = top + H / 2.0;
}

void CanvasFrameSet::addFrame(const TVekFrame& frame)
{
    if (m_frames.empty()) {
        m_frames.push_back(frame);
        m_enclosing = frame;
        return;
    }
    const TVekFrame converted = ConvertFrameInto(frame, m_enclosing.units);
    m_frames.push_back(converted);
    join(converted);
}

bool CanvasFrameSet::removeFrame(const TVekFrame& frame)
{
    if (m_frames.empty())
        return false;
    const TVekFrame converted = ConvertFrameInto(frame, m_enclosing.units);
    // Values are compared exactly, so the caller must pass the same numbers it added; of several
    // equal frames only the first goes.
    const auto it = std::find_if(m_frames.begin(), m_frames.end(), [&converted](const TVekFrame& f) {
        return f.x == converted.x && f.y == converted.y && f.width == converted.width
            && f.height == converted.height && f.rotation == converted.rotation;
    });
    if (it == m_frames.end())
        return false;
    m_frames.erase(it);
    if (m_frames.empty()) {
        clear();
        return true;
    }
    // Stored frames already share one unit and are joined without conversion; the rotation now
    // comes from the new first frame.
    m_enclosing = m_frames.front();
    for (std::size_t i = 1; i < m_frames.size(); ++i)
        join(m_frames[i]);
    return true;
}

} // namespace designer
