// The arithmetic of the canvas's editing, apart from its widget: the anchor a drag grabs, the
// frames a move or a resize gives each selected object, and the arrow keys' nudges.
#pragma once

#include "designer/CanvasFrameSet.h"
#include "designer/DesignerSettings.h"
#include "foundation/VekFrame.h"
#include "imaging/model/Composite.h"

#include <optional>

namespace designer {

// The point of a frame's turned box that handle or zone k (1..9) names, in the frame's unit.
vekImage::TVekPoint FrameAnchor(const vekImage::TVekFrame& enclosing, int k);

// The selection's box with the edges handle k moves shifted by dx, dy; empty (nullopt) when the
// result has no positive width or height.
std::optional<FrameExtents> ResizedBox(const FrameExtents& box, int handle, double dx, double dy);

// A frame turned by its own rotation whose turned box grew from `oldBox` to `newBox`: the centre
// of the new box, the size grown by the box's growth carried through the turn.
vekImage::TVekFrame FrameForBox(const vekImage::TVekFrame& frame, const FrameExtents& oldBox, const FrameExtents& newBox);

// A moved object: its starting frame's centre shifted by dx, dy given in `units` (the frame is
// converted there and back when its own unit differs).
vekImage::TVekFrame MovedFrame(const vekImage::TVekFrame& start, std::int32_t units, double dx, double dy);

// A resized object, from its starting frame. `groupBefore` is the selection's box when the drag
// began (in `units`), `handle` the handle dragged by dx, dy. As a group, the object's box is
// mapped from the old selection box onto the new one; `eachOnItsOwn` (Shift) moves the object's
// own edges instead. Nullopt when the selection's or the object's new box is not positive.
std::optional<vekImage::TVekFrame> ResizedFrame(const vekImage::TVekFrame& start, std::int32_t units,
                                                const FrameExtents& groupBefore, int handle, double dx,
                                                double dy, bool eachOnItsOwn);

// A frame resized about its centre so that its turned box is `width` wide and `height` high
// (nullopt: that extent as it is), its rotation kept. An angle at which the box cannot take both
// extents, or only with a side of no length, scales the frame evenly to the width (else the
// height) instead.
vekImage::TVekFrame WithVisibleExtent(const vekImage::TVekFrame& frame, std::optional<double> width,
                                      std::optional<double> height);

// How far one arrow-key step moves along x and y for a design in `units`: the abstract nudge
// for unit 1, the absolute one (inches or millimetres) for inch and millimetre designs; false
// for any other unit.
bool NudgeDistance(const DesignerSettings& settings, std::int32_t units, double& x, double& y);

// An arrow key's change to one frame (in `units`): without `resize` its centre moves by
// (stepX × nudgeX, stepY × nudgeY); with it the turned box keeps its left and top edges while
// its right (x) or bottom (y) edge moves. Nullopt when the resized box is not positive.
std::optional<vekImage::TVekFrame> NudgedFrame(const vekImage::TVekFrame& frame, std::int32_t units, int stepX,
                                               int stepY, double nudgeX, double nudgeY, bool resize);

// Writes an item's frame. Content placed at the item's own frame (placement 1) is drawn from the
// placement's frame: it moves with the item, or the object would be drawn where it was while its
// frame, its selection and its print are elsewhere.
void WriteItemFrame(vekImage::IComposite& composite, const com::Variant& key, const vekImage::TVekFrame& frame);

} // namespace designer
