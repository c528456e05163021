// The frames of the canvas's selected objects in the design's unit, and the one frame that
// encloses them all (kept in the unit and turn of the first frame added).
#pragma once

#include "foundation/VekFrame.h"

#include <vector>

namespace designer {

// The axis-aligned box of a turned frame.
struct FrameExtents {
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};

// Half the axis-aligned extents of a frame turned by `rotation` turns: (ex, ey).
void TurnedHalfExtents(double width, double height, double rotation, double& ex, double& ey);

// A frame's centre and extents in another length unit (inch, millimetre, twips); other pairs
// keep their values and take the target's unit.
vekImage::TVekFrame ConvertFrameInto(const vekImage::TVekFrame& frame, std::int32_t units);

class CanvasFrameSet {
public:
    CanvasFrameSet() { clear(); }

    void addFrame(const vekImage::TVekFrame& frame);
    // False when no stored frame equals it (after conversion into the enclosing unit).
    bool removeFrame(const vekImage::TVekFrame& frame);
    void clear();

    static FrameExtents extents(const vekImage::TVekFrame& frame);

    const std::vector<vekImage::TVekFrame>& frames() const { return m_frames; }
    const vekImage::TVekFrame& enclosing() const { return m_enclosing; }
    bool isEmpty() const { return m_frames.empty(); }

private:
    void join(const vekImage::TVekFrame& converted);

    std::vector<vekImage::TVekFrame> m_frames;
    vekImage::TVekFrame m_enclosing;
};

} // namespace designer
