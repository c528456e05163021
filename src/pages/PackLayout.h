// Pack layouts: the sheet of a pack, on which the pack's picture is printed several times. Its
// size and cut marks, and the instance of its layout design readied for filling: every plain
// hole shows one of the two shared holes, "default" (the pack's main picture: the plate, else
// the subject image) or "bitmap" (the bare subject image), turned to that picture's orientation.
#pragma once

#include "designs/CutMarks.h"
#include "designs/Design.h"
#include "foundation/VekFrame.h"
#include "orders/Packs.h"

struct PackLayoutSize {
    double width = 0.0; // inches
    double height = 0.0;
};

// The size of the pack's layout design in inches; 0 × 0 when there is none, when it is measured
// in units that are not lengths, or when it cannot be read. Millimetres and twips convert
// exactly: a layout of 210.9 mm is 210.9 mm wide on paper.
PackLayoutSize GetPackLayoutSize(const PackRecord& pack);

// The cut marks of the pack's layout design, or the default marks when the collection has no
// layout of that name.
const CCutMarks& GetPackLayoutCutMarks(const PackRecord& pack);

// A new instance of the pack's layout with its holes linked to the shared holes and turned to
// the orientations of the pictures they will show; null when the collection holds no layout of
// the pack's name. `draft` is for instances that are not the final output.
CompositePtr RenderPackLayout(const PackRecord& pack, bool defaultLandscape, bool bitmapLandscape, bool draft);

// The frame a hole takes to show a picture of the wanted orientation: a square frame, or one
// that already has the orientation, as it is; otherwise its sides swapped and a quarter turn
// added to its rotation (kept below one turn).
vekImage::TVekFrame TurnFrameToOrientation(const vekImage::TVekFrame& frame, bool wantLandscape);

// The hole's "fill" attribute as a 16-bit number; 0 when it has none. A value that does not
// convert raises the engine's conversion error.
std::int16_t HoleFillChoice(const com::Variant& fill);
