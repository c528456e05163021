/*
 * Turns an image's nested objects into a flat list of parse items, with frames in layout units and
 * in device pixels. layoutImage stores the mapping and frame, then lets the image call back
 * through addItem. A parent has to be added before its children, because addItem copies the
 * parent's content clip and extends its child list. Items of the last run wait in m_previous until
 * addItem takes them back, so held items survive a new layout.
 */
#include "imaging/model/Layout.h"

#include "imaging/model/ClassIds.h"

namespace vekImage {

// The engine's parse item: a plain record the layout fills and refreshes.
class ParseItem final : public IImageParseItem {
public:
    ParseItemPtr parent() const override { return m_parent.lock(); }
    ImagePtr object() const override { return m_object; }
    TVekFrame frame() const override { return m_frame; }
    TVekFrame pixelFrame() const override { return m_pixelFrame; }
    int index() const override { return m_index; }
    ClipDescription clip() const override { return m_clip; }
    std::vector<ParseItemPtr> children() const override
    {
        std::vector<ParseItemPtr> result;
        for (const auto& weak : m_children) {
            if (ParseItemPtr child = weak.lock(); child && child->index() >= 0)
                result.push_back(child);
        }
        return result;
    }

    // Same object as m_parentHold, which keeps it lockable for parent().
    std::weak_ptr<IImageParseItem> m_parent;
    // The parent is held strongly as well: an item handed out keeps its whole chain alive,
    // even after the layout is gone (selections hold items, not layouts).
    ParseItemPtr m_parentHold;
    ImagePtr m_object;
    TVekFrame m_frame;
    TVekFrame m_pixelFrame;
    int m_index = -1;
    ClipDescription m_clip;
    // What items under this one are cut to.
    ClipDescription m_contentClip;
    // Weak: children hold their parents, not the other way round.
    std::vector<std::weak_ptr<IImageParseItem>> m_children;
};

void ImageLayout::layoutImage(const ImagePtr& image, const TVekFrame& frame, const TVekMapping& mapping)
{
    if (!image)
        throw EngineError(E_POINTER, iid::Layout);
    m_previous.clear();
    for (const auto& item : m_items) {
        m_previous[{item->m_parentHold.get(), item->m_object.get()}] = item;
        // An item that is not taken back stays at -1, which tells its holders that it is no longer
        // laid out.
        item->m_index = -1;
        item->m_children.clear();
    }
    m_items.clear();
    // Needed before the image is laid out, since addItem maps frames through it.
    m_mapping = mapping;
    m_frame = frame;
    try {
        asEngineErrors(iid::Layout, [&] { image->layout(*this, frame, nullptr); });
    } catch (...) {
        m_previous.clear();
        throw;
    }
    m_previous.clear();
}

LayoutPtr ImageLayout::layoutItemInRect(const ImagePtr& image, const TVekRect& rect)
{
    if (!image)
        throw EngineError(E_POINTER, iid::Image);
    const TVekSize size = image->size();
    // A 200 x 100 image gets a frame centred on (100, 50), so it spans 0 to 200 and 0 to 100.
    const TVekFrame source(size.units, size.width * 0.5, size.height * 0.5, size.width, size.height, size.rotation);
    TVekMapping mapping(rect);
    mapping.ToPixels(source, rect);
    auto layout = std::make_shared<ImageLayout>();
    layout->layoutImage(image, source, mapping);
    return layout;
}

ParseItemPtr ImageLayout::item(int index) const
{
    // Tested while still signed: a negative index would wrap in the cast below.
    if (index < 0 || index >= count())
        throw EngineError(DISP_E_BADINDEX, iid::Layout, QStringLiteral("No parse item %1").arg(index));
    return m_items[std::size_t(index)];
}

ParseItemPtr ImageLayout::item(const com::Variant& index) const
{
    com::Variant n;
    if (FAILED(index.changeType(com::VT_I4, &n)))
        throw EngineError(DISP_E_TYPEMISMATCH, iid::Layout);
    return item(n.lVal());
}

ParseItemPtr ImageLayout::findItem(const IImage* object) const
{
    for (const auto& item : m_items) {
        if (item->m_object.get() == object)
            return item;
    }
    return nullptr;
}

// Climbs both parent chains in step, comparing objects by identity. Both must run out together: X
// at the top does not match X under a group.
ParseItemPtr ImageLayout::findEquivalent(const ParseItemPtr& other) const
{
    if (!other)
        return nullptr;
    for (const auto& item : m_items) {
        ParseItemPtr a = item;
        ParseItemPtr b = other;
        while (a && b && a->object() == b->object()) {
            a = a->parent();
            b = b->parent();
        }
        if (!a && !b)
            return item;
    }
    return nullptr;
}

// Works on a copy. Cutting by A, B and C in turn gives kind 1 with A, then kind 2 with {A, B},
// then {A, B, C}.
ClipDescription ClipDescription::cutBy(const TVekFrame& cut) const
{
    ClipDescription result = *this;
    if (kind == 0) {
        result.kind = 1;
        result.frame = cut;
        return result;
    }
    if (kind == 1) {
        result.kind = 2;
        result.frames = {frame, cut};
        return result;
    }
    result.frames.push_back(cut);
    return result;
}

ParseItemPtr ImageLayout::addItem(const ParseItemPtr& parent, const ImagePtr& object, const TVekFrame& frame,
                                  const TVekFrame& cutContent)
{
    ParseItemPtr item = addItem(parent, object, frame);
    auto* own = static_cast<ParseItem*>(item.get());
    // Only what lies under the item is cut; its own clip stays the parent's. Children added before
    // this line would miss the cut.
    own->m_contentClip = own->m_clip.cutBy(cutContent);
    return item;
}

ParseItemPtr ImageLayout::addItem(const ParseItemPtr& parent, const ImagePtr& object, const TVekFrame& frame)
{
    if (!object)
        throw EngineError(E_POINTER, iid::Layout);
    std::shared_ptr<ParseItem> item;
    // The key holds the parent item's address, so a child is found again only if its parent was
    // reused too.
    const auto reuse = m_previous.find({parent.get(), object.get()});
    if (reuse != m_previous.end()) {
        item = reuse->second;
        // Taken out so that a second appearance of the object under this parent gets an item of
        // its own.
        m_previous.erase(reuse);
    } else {
        item = std::make_shared<ParseItem>();
        item->m_object = object;
    }
    item->m_parent = parent;
    item->m_parentHold = parent;
    item->m_frame = frame;
    item->m_pixelFrame = m_mapping.MapFrame(frame);
    // Read before the push, so it equals the item's position in m_items.
    item->m_index = count();
    item->m_clip = ClipDescription();
    m_items.push_back(item);
    // A base item has no parent, so the cast gives null and the clip stays empty.
    if (auto owner = std::dynamic_pointer_cast<ParseItem>(parent)) {
        owner->m_children.push_back(item);
        item->m_clip = owner->m_contentClip;
    }
    item->m_contentClip = item->m_clip;
    return item;
}

} // namespace vekImage
