// Reading a composite page design into the arrangement's input: the blocks that take subject
// cells, the design elements those cells keep free, the key sets the blocks name through their
// "Grouping" texts and the subjects of each key set. Also the per-element "usage" rule that both
// the content build and the placement of a finished arrangement apply.
#pragma once

#include "_common/include/ObjectID.h"
#include "imaging/model/Composite.h"
#include "pages/arrangement/Arrangement.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <vector>

// The names of a "Grouping" text: tab-separated fields (a quoted field may hold tabs and doubled
// quotes), each trimmed of blanks; empty fields dropped. Commas are part of a name.
QStringList ParseGroupingNames(const QString& grouping);

// The "usage" rule, the one answer for the content build and the placement alike: whether a
// design element shows for a kind (a placement mode 0, 1 or 2; in the content build 1 for the
// per-subject build, 2 for the plain one), given whether the page has unfeatured subjects.
bool CompositeElementShows(const vekImage::IImage& element, std::int32_t kind, bool hasUnfeatured);

// The largest frame of the main block's proportions inside an area, on the area's centre; a
// relative block size scales the area instead. An area in relative units raises
// vekImage::IllegalParentFrameUnits; a block without area leaves the area as it is.
vekImage::TVekFrame FitMainBlockProportions(const vekImage::TVekFrame& area, const vekImage::TVekSize& block);

// What the content build needs of the page.
struct CompositeContentSources {
    // The page design's engine object for the build (a design composite); null is a failure.
    vekImage::ImagePtr design;
    // The main-block design's size for version 0; the relative unit size when there is none.
    vekImage::TVekSize mainBlockSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};
    std::int32_t boardPosition = 0;
    bool hasUnfeatured = false;
    std::set<CObjectID> arranged;
    // The subjects a grouping name stands for, one answer per source in the order they are
    // asked (home-folder names, the composite's items by name, the folder relation or the key
    // text, the relations of each composite folder). Asked once per name and build.
    std::function<std::vector<std::vector<CObjectID>>(const QString& name)> resolveName;
    // The composite's name for errors.
    QString compositeName;
};

// What the build learnt of the page besides the input.
struct CompositeContentFlags {
    bool perSubject = false;
    bool featured = false;
};

// Fills input (handed over empty) from the design. perSubjectBuild selects the per-subject page
// (featured areas and image holes count) over the plain one. The page transform is left alone.
// Throws CMyException E_FAIL without a design, vekImage::IllegalParentFrameUnits for a featured
// area in relative units, and a COM error for an attribute that cannot be converted.
CompositeContentFlags ReadCompositeDesign(const CompositeContentSources& sources, bool perSubjectBuild,
                                          CCompositeArrangement::INPUT& input);
