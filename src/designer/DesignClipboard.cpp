#include "designer/DesignClipboard.h"

#include "designer/CanvasFrameSet.h"
#include "details/ParseItemArray.h"
#include "foundation/Exceptions.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectStream.h"

using namespace vekImage;

namespace {

// A fiftieth of the page, in the page-relative terms the clipboard keeps frames in.
constexpr double kPasteOffset = 0.02;

// An item's frame as its composite keeps it, in the item's own unit: a relative item stays
// relative. The parse item's frame is the laid-out one, in the page's unit, and serves for an
// object the composite does not hold directly.
TVekFrame itemFrame(IComposite& composite, const IImageParseItem& item)
{
    const ImagePtr object = item.object();
    const com::Variant key = com::Variant::fromUnknown(object);
    for (int i = 0; i < composite.Count(); ++i)
        if (composite.GetItem(com::Variant::fromI4(i)) == object)
            return composite.GetItemFrame(key);
    return item.frame();
}

} // namespace

void CDesignClipboard::Clear()
{
    m_objects.clear();
    m_frames.clear();
    m_source = nullptr;
}

void CDesignClipboard::Copy(IComposite* composite, const ParseItemArray& selection)
{
    Clear();
    if (!composite)
        throw EngineError(E_POINTER, iid::Composite, QStringLiteral("No composite to copy from"));
    const TVekSize size = composite->size();
    std::vector<ImagePtr> objects;
    std::vector<TVekFrame> frames;
    for (const ParseItemPtr& item : selection) {
        if (!item)
            throw EngineError(E_POINTER, iid::ImageParseItem, QStringLiteral("A selected item is missing"));
        const ImagePtr object = item->object();
        if (!object)
            throw EngineError(E_POINTER, iid::ImageParseItem, QStringLiteral("A selected item has no object"));
        TVekFrame frame = itemFrame(*composite, *item);
        if (frame.units != VekUnitRelative) {
            frame = designer::ConvertFrameInto(frame, size.units);
            frame.x /= size.width;
            frame.width /= size.width;
            frame.y /= size.height;
            frame.height /= size.height;
        }
        // A clone, not the object: later edits of the source must not reach what was copied.
        objects.push_back(object->clone());
        frames.push_back(frame);
    }
    m_objects = std::move(objects);
    m_frames = std::move(frames);
    m_source = composite;
}

std::vector<ImagePtr> CDesignClipboard::Paste(IComposite* composite) const
{
    if (!composite)
        throw EngineError(E_POINTER, iid::Composite, QStringLiteral("No composite to paste into"));
    for (const ImagePtr& object : m_objects) {
        try {
            checkStorable(object.get(), 1);
        } catch (const EngineError& error) {
            if (error.error() != STG_E_DOCFILETOOLARGE)
                throw;
            throw CMyException(error.error(), QStringLiteral("The objects cannot be pasted: %1").arg(error.description()));
        }
    }
    std::vector<ImagePtr> added;
    added.reserve(m_objects.size());
    const TVekSize target = composite->size();
    for (std::size_t i = 0; i < m_objects.size(); ++i) {
        // Every paste gets its own objects: two pastes, or the same contents in two designs,
        // never share one instance.
        const ImagePtr object = m_objects[i]->clone();
        TVekFrame frame = m_frames[i];
        // Pasted back into the design it came from, the copy is set off down and to the right,
        // so that the user sees it beside its original instead of exactly on it.
        if (composite == m_source) {
            frame.x += kPasteOffset;
            frame.y += kPasteOffset;
        }
        if (frame.units != VekUnitRelative) {
            frame.units = target.units;
            frame.x *= target.width;
            frame.width *= target.width;
            frame.y *= target.height;
            frame.height *= target.height;
        }
        composite->Add(com::Variant(), QString(), frame, ContentPlacement::at(frame), object);
        added.push_back(object);
    }
    return added;
}
