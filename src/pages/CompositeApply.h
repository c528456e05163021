// The steps that turn a finished composite arrangement into a composed image, as functions over
// the engine's design composite: pruning a fresh copy of the page design, inserting the cells,
// main block, boards and unfeatured areas under their element keys, naming what has no name,
// measuring the unfeatured list's text and giving the subjects' captions one common size. The
// composite page (CompositeApply.cpp) runs them in order for a page image.
#pragma once

#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "pages/arrangement/Arrangement.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Placement modes: one variant only; one variant per subject with its subject featured; one
// variant per subject with none featured.
enum CompositePlacementMode : std::int32_t {
    CompositeSingleVariant = 0,
    CompositeFeatured = 1,
    CompositeNoneFeatured = 2,
};

// Removes the unfeatured areas when there are no unfeatured subjects, and every element whose
// "usage" says it does not show in the mode.
void PruneCompositeImage(vekImage::IComposite& image, std::int32_t mode, bool hasUnfeatured);

struct CompositeCellPlacement {
    std::int32_t mainBlocks = 0;
    std::int32_t boards = 0;
    std::int32_t unfeatured = 0;
    // Featured mode: the hole that the page design's labelled images show, registered as
    // "bitmap*"; null when the design has none.
    std::shared_ptr<vekImage::IImageHole> featuredBitmap;
};

// Inserts a copy of each block area at every cell of its block under "block%d/%d" or "block/%d"
// (numbered per key-set number in block order, counting from counters), its board under
// "board/%d" when boards are on, then removes the block areas; in featured mode the main-block
// areas become "main-block/%d" fitted to mainBlockSize (removed in every mode); with unfeatured
// subjects the unfeatured areas become "unfeatured/%d". E_FAIL without a block area,
// E_UNEXPECTED when block areas and results differ in number; both name the composite.
CompositeCellPlacement PlaceCompositeCells(vekImage::IComposite& image,
                                           const std::vector<CCompositeArrangement::RESULT>& results,
                                           const std::map<std::int32_t, std::int32_t>& blockKeySets, std::int32_t mode,
                                           bool boards, bool hasUnfeatured, const vekImage::TVekSize& mainBlockSize,
                                           const QString& compositeName);

// Removes reserved elements that were given nothing; names every unnamed element "%s/%d" after
// its class identifier (32 hexadecimal digits) and the count of that class named so far, or
// "misc/%d" without a class identifier.
void NameUnnamedCompositeElements(vekImage::IComposite& image);

// The height of the unfeatured list's text per cell height: from the block design's texts, the
// largest of (frame height / design height) × (largest character size, per total line height
// when the text is multi-line). 0 when the design has no measurable text.
double MeasureUnfeaturedText(const vekImage::ImagePtr& blockDesign);

// Gives the texts of every picture the smallest size at which the matching text (by position
// among the picture's texts) of every picture fits its frame; the first picture's texts decide
// the frames. Texts without area are left alone.
void EqualiseCaptionSizes(const std::vector<vekImage::ImagePtr>& pictures);
