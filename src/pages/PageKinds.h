// What the page kinds built on one design share: the page size a design gives in inches, the
// corrections code of a page's image, and filling the image holes and names tables of a filled
// design instance.
#pragma once

#include "foundation/VekFrame.h"
#include "imaging/model/Image.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <set>

class CPage;
class CTheDocument;
namespace com {
class Variant;
}
namespace vekImage {
class INamesTable;
}

// A design's size as a page size: inches, rotation 0. Inches, millimetres and twips convert
// exactly (a 210.9 mm design is a 210.9 mm page); sizes in pixels or relative units have no
// physical size and give 0 × 0.
vekImage::TVekSize DesignPageSize(const vekImage::TVekSize& designSize);

// The corrections code of an image's six adjustment values (R, G, B, I, C, S as stored):
// "I+5/C0/R-3/G0/B0/S0", a plus sign before values above zero.
QString FormatCorrectionsText(const std::array<std::int32_t, 6>& values);

// Whether a field's answer counts as a value along a look-up chain: not empty, not null and not
// an empty text.
bool HasFieldValue(const com::Variant& value);

// Asks the folder fields of `folder` and then of its linked parents, up the chain, for a field
// that has a value. A damaged job may link its folders in a circle: the walk stops at a folder
// already seen, and `seen` may name folders the caller asked itself.
bool AskFolderChain(CTheDocument& document, QString folder, std::set<QString> seen, const QString& key,
                    std::int32_t arg, com::Variant* out, std::int32_t mode, std::int32_t pictureArg);

// Lays the filled design out onto the unit frame and visits its image holes and names tables
// (each with a design composite above it, labeled images left alone), bound into their parent
// composite. A design of zero width or height raises vekImage::IllegalMappingParameter.
struct DesignHoleVisitor {
    std::function<void(const vekImage::ImagePtr& hole)> hole;
    std::function<void(vekImage::INamesTable& table)> namesTable;
};
void VisitDesignHoles(const vekImage::ImagePtr& design, const DesignHoleVisitor& visitor);

// The picture of a job image on a page image: for index 0 the final bitmap, 1 the draft, 2 the
// page's choice (drafts or the full refresh), composed with the image's crop and scale, mask,
// background and images list. `exists` is false when the job has no such image; an image without
// a bitmap has a null object. `ignored`: the picture's file is missing or unreadable and the page
// goes without it (the user's Ignore, or a preview).
struct PagePicture {
    bool exists = false;
    bool ignored = false;
    vekImage::BitmapPtr bitmap;
    vekImage::ImagePtr object;
};
PagePicture MakePagePicture(CPage& page, const QString& imageKey, int index);
// The same from a bitmap already at hand.
vekImage::ImagePtr ComposeJobPicture(CTheDocument& document, const QString& imageKey, const vekImage::BitmapPtr& bitmap,
                                     bool draft);
