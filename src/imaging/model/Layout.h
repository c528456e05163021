// Layout of an engine object: the parse tree of items (parent, object, frame in the layout's
// units, pixel frame under the layout's mapping). Item 0 is the base item. Laying the same objects
// out again keeps every item object, so selections held as parse items stay valid.
#pragma once

#include "foundation/VekFrame.h"
#include "imaging/model/Image.h"
#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"

#include <map>
#include <memory>
#include <vector>

namespace vekImage {

// What a parse item's object is cut to when drawn: kind 0 nothing, 1 one frame, 2 every frame of
// a list (the cuts intersect). Frames are in the layout's units. An item is cut as its parent
// is, and further by the frame of a container that cuts its content (an image hole).
struct ClipDescription {
    std::int32_t kind = 0;
    TVekFrame frame{VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0};
    std::vector<TVekFrame> frames;

    // This clip cut further by one frame.
    ClipDescription cutBy(const TVekFrame& frame) const;
    friend bool operator==(const ClipDescription&, const ClipDescription&) = default;
};

// `vekImage::IImageParseItem`: one object inside a laid-out tree.
class IImageParseItem : public virtual com::IUnknown {
public:
    virtual ParseItemPtr parent() const = 0;
    virtual ImagePtr object() const = 0;
    // The object's frame in the layout's units (its content frame inside composites).
    virtual TVekFrame frame() const = 0;
    // The same frame carried through the layout's mapping into device pixels.
    virtual TVekFrame pixelFrame() const = 0;
    // Position in the layout's list; -1 once the item is no longer laid out.
    virtual int index() const = 0;
    // The items laid out directly under this one, in drawing order.
    virtual std::vector<ParseItemPtr> children() const = 0;
    virtual ClipDescription clip() const = 0;
};

class ParseItem;

// The layout object: created empty, filled by layoutImage (or by an object's layout through
// addItem), read by count and item.
class ImageLayout : public virtual com::IUnknown {
public:
    ImageLayout() = default;

    // Lays the image out into `frame` (in the image's coordinate units) with `mapping` for the
    // pixel frames. Items of objects laid out before under the same parent are reused. Failures
    // are raised as EngineErrors only.
    void layoutImage(const ImagePtr& image, const TVekFrame& frame, const TVekMapping& mapping);

    // `LayoutItemInRect`: the image's own frame (its size, centred at half its extents) mapped
    // onto the device rectangle. A rotated size or an empty rectangle raises
    // IllegalMappingParameter.
    static std::shared_ptr<ImageLayout> layoutItemInRect(const ImagePtr& image, const TVekRect& rect);

    int count() const { return int(m_items.size()); }
    // Item by index; an index out of range raises an EngineError DISP_E_BADINDEX.
    ParseItemPtr item(int index) const;
    // Item by a Variant index (any integer type, as callers pass 2- or 4-byte integers).
    ParseItemPtr item(const com::Variant& index) const;
    // The first item of the object (null when it is not laid out).
    ParseItemPtr findItem(const IImage* object) const;
    // The item of the same object chain as `other` (from another layout or an earlier one):
    // every link's object must match. Null when the chain no longer exists.
    ParseItemPtr findEquivalent(const ParseItemPtr& other) const;

    const TVekMapping& mapping() const { return m_mapping; }
    const TVekFrame& frame() const { return m_frame; }

    // For objects' layout(): appends an item and returns it. The item is cut as its parent is;
    // `cutContent` is a frame the object cuts what is laid out under it to.
    ParseItemPtr addItem(const ParseItemPtr& parent, const ImagePtr& object, const TVekFrame& frame);
    ParseItemPtr addItem(const ParseItemPtr& parent, const ImagePtr& object, const TVekFrame& frame,
                         const TVekFrame& cutContent);

private:
    TVekMapping m_mapping;
    TVekFrame m_frame;
    std::vector<std::shared_ptr<ParseItem>> m_items;
    // Items of the previous layout, by (parent item, object), to be reused.
    std::map<std::pair<const void*, const void*>, std::shared_ptr<ParseItem>> m_previous;
};

using LayoutPtr = std::shared_ptr<ImageLayout>;

// `LayoutItemInRect` as a free function, the callers' spelling.
inline LayoutPtr LayoutItemInRect(const ImagePtr& item, const TVekRect& rect)
{
    return ImageLayout::layoutItemInRect(item, rect);
}

} // namespace vekImage
