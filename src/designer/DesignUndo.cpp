#include "designer/DesignUndo.h"

#include "details/ParseItemArray.h"
#include "imaging/model/EngineError.h"

#include <unordered_map>

using namespace vekImage;

namespace {

IComposite& undoRequireComposite(IComposite* composite)
{
    if (!composite)
        throw EngineError(E_POINTER, iid::Composite, QStringLiteral("No composite for the undo ring"));
    return *composite;
}

// Owner-based identity: a weak reference keeps the control block alive, so a new object can
// never pass for one recorded before it, even at the same address.
bool undoSameObject(const std::weak_ptr<IImage>& recorded, const ImagePtr& live)
{
    return !recorded.owner_before(live) && !live.owner_before(recorded) && !recorded.expired();
}

} // namespace

struct CDesignUndo::Item {
    std::weak_ptr<IImage> live;         // the object the composite held when the step was taken
    std::uint64_t serial = 0;           // its change serial then
    std::shared_ptr<const IImage> frozen;
    QString name;
    TVekFrame frame;
    ContentPlacement placement;
};

struct CDesignUndo::Entry {
    TVekSize size{VekUnitRelative, 1.0, 1.0, 0.0};
    std::vector<Item> items;
    std::vector<int> selection;
    bool filled = false;

    void clear()
    {
        items.clear();
        selection.clear();
        filled = false;
    }
};

CDesignUndo::CDesignUndo(int capacity) : m_capacity(capacity) {}
CDesignUndo::~CDesignUndo() = default;

int CDesignUndo::wrap(int index) const
{
    return (m_capacity + index) % int(m_entries.size());
}

void CDesignUndo::Reset(IComposite* composite)
{
    IComposite& live = undoRequireComposite(composite);
    Entry first;
    fill(first, live, nullptr);
    m_entries.clear();
    m_entries.resize(std::size_t(m_capacity));
    m_entries[0] = std::move(first);
    m_oldest = m_newest = m_current = 0;
}

void CDesignUndo::Push(IComposite* composite)
{
    if (m_entries.empty())
        return;
    IComposite& live = undoRequireComposite(composite);
    // The step is made before the ring moves: a failing clone leaves the ring as it was.
    Entry step;
    fill(step, live, &m_entries[std::size_t(m_current)]);

    if (m_current == m_newest)
        m_newest = wrap(m_current + 1);
    m_current = wrap(m_current + 1);
    if (m_current == m_oldest)
        m_oldest = wrap(m_oldest + 1);
    for (int i = m_current; i != m_newest; i = wrap(i + 1))
        m_entries[std::size_t(i)].clear();
    m_newest = m_current;
    m_entries[std::size_t(m_current)] = std::move(step);
}

void CDesignUndo::fill(Entry& entry, IComposite& composite, const Entry* previous)
{
    entry.size = composite.size();
    const int count = composite.Count();
    entry.items.resize(std::size_t(count));
    // Most steps keep the item order; a reordered or grown list is matched by identity.
    std::unordered_map<const void*, const Item*> byObject;
    auto findPrevious = [&](int index, const ImagePtr& object) -> const Item* {
        if (!previous)
            return nullptr;
        if (std::size_t(index) < previous->items.size() && undoSameObject(previous->items[std::size_t(index)].live, object))
            return &previous->items[std::size_t(index)];
        if (byObject.empty()) {
            for (const Item& item : previous->items) {
                if (const ImagePtr held = item.live.lock())
                    byObject.emplace(held.get(), &item);
            }
        }
        const auto it = byObject.find(object.get());
        return it != byObject.end() && undoSameObject(it->second->live, object) ? it->second : nullptr;
    };
    for (int i = 0; i < count; ++i) {
        const com::Variant key = com::Variant::fromI4(i);
        Item& item = entry.items[std::size_t(i)];
        const ImagePtr object = composite.GetItem(key);
        item.live = object;
        item.name = composite.GetItemName(key);
        item.frame = composite.GetItemFrame(key);
        item.placement = composite.GetItemPlacement(key);
        if (!object)
            continue;
        item.serial = object->changeSerial();
        const Item* before = findPrevious(i, object);
        if (before && before->serial == item.serial && before->frozen)
            item.frozen = before->frozen;
        else
            item.frozen = object->clone();
    }
    entry.selection.clear();
    entry.filled = true;
}

void CDesignUndo::SetSelection(std::vector<int> selection)
{
    if (m_entries.empty())
        return;
    m_entries[std::size_t(m_current)].selection = std::move(selection);
}

bool CDesignUndo::Undo(IComposite* composite)
{
    if (!CanUndo())
        return false;
    IComposite& live = undoRequireComposite(composite);
    const int target = wrap(m_current - 1);
    restore(m_entries[std::size_t(target)], live);
    m_current = target;
    return true;
}

bool CDesignUndo::Redo(IComposite* composite)
{
    if (!CanRedo())
        return false;
    IComposite& live = undoRequireComposite(composite);
    const int target = wrap(m_current + 1);
    restore(m_entries[std::size_t(target)], live);
    m_current = target;
    return true;
}

void CDesignUndo::restore(Entry& entry, IComposite& composite)
{
    struct LiveItem {
        ImagePtr object;
        QString name;
        TVekFrame frame;
        ContentPlacement placement;
    };
    // The composite as it is now, to compare with and to fall back to.
    const int liveCount = composite.Count();
    std::vector<LiveItem> before(static_cast<std::size_t>(liveCount));
    std::unordered_map<const IImage*, int> liveIndex;
    for (int i = 0; i < liveCount; ++i) {
        const com::Variant key = com::Variant::fromI4(i);
        LiveItem& item = before[std::size_t(i)];
        item.object = composite.GetItem(key);
        item.name = composite.GetItemName(key);
        item.frame = composite.GetItemFrame(key);
        item.placement = composite.GetItemPlacement(key);
        liveIndex.emplace(item.object.get(), i);
    }

    // Every object of the step, before anything is touched: a live object still in the state
    // the step recorded is kept, anything else is a fresh clone of the frozen one (the frozen
    // clone itself is never handed out, so later edits cannot reach the stored step).
    std::vector<ImagePtr> objects(entry.items.size());
    for (std::size_t i = 0; i < entry.items.size(); ++i) {
        const Item& item = entry.items[i];
        const ImagePtr held = item.live.lock();
        if (held && liveIndex.count(held.get()) && held->changeSerial() == item.serial) {
            objects[i] = held;
            continue;
        }
        if (!item.frozen)
            continue;
        objects[i] = item.frozen->clone();
        if (!objects[i])
            throw EngineError(E_FAIL, iid::Composite, QStringLiteral("An object of the undo step could not be copied"));
    }

    auto rebuild = [&composite](const auto& items, auto objectOf) {
        composite.RemoveAll();
        for (std::size_t i = 0; i < items.size(); ++i)
            composite.Add(com::Variant(), items[i].name, items[i].frame, items[i].placement, objectOf(i));
    };
    const TVekSize oldSize = composite.size();
    try {
        bool sameOrder = int(entry.items.size()) == liveCount;
        for (std::size_t i = 0; sameOrder && i < entry.items.size(); ++i)
            sameOrder = objects[i] == before[i].object;
        if (sameOrder) {
            // Only what differs: a move undone sets one frame, not a whole design.
            for (std::size_t i = 0; i < entry.items.size(); ++i) {
                const Item& item = entry.items[i];
                const com::Variant key = com::Variant::fromI4(i);
                if (item.name != before[i].name)
                    composite.SetItemName(key, item.name);
                if (!(item.frame == before[i].frame))
                    composite.SetItemFrame(key, item.frame);
                if (!(item.placement == before[i].placement))
                    composite.SetItemPlacement(key, item.placement);
            }
        } else {
            rebuild(entry.items, [&objects](std::size_t i) { return objects[i]; });
        }
        const TVekSize size = composite.size();
        if (!(size == entry.size))
            composite.setSize(entry.size);
    } catch (...) {
        // Put the composite back as it was before the restore began, then report.
        try {
            rebuild(before, [&before](std::size_t i) { return before[i].object; });
            composite.setSize(oldSize);
        } catch (...) {
        }
        throw;
    }

    // The objects now live are the step's: the next step shares their frozen clones as long as
    // they stay unchanged.
    for (std::size_t i = 0; i < entry.items.size(); ++i) {
        if (!objects[i])
            continue;
        entry.items[i].live = objects[i];
        entry.items[i].serial = objects[i]->changeSerial();
    }
}

const std::vector<int>& CDesignUndo::CurrentSelection() const
{
    static const std::vector<int> none;
    return m_entries.empty() ? none : m_entries[std::size_t(m_current)].selection;
}

std::shared_ptr<const IImage> CDesignUndo::FrozenObject(int item) const
{
    if (m_entries.empty())
        return {};
    const Entry& entry = m_entries[std::size_t(m_current)];
    if (item < 0 || std::size_t(item) >= entry.items.size())
        return {};
    return entry.items[std::size_t(item)].frozen;
}

int CDesignUndo::ItemCount() const
{
    return m_entries.empty() ? 0 : int(m_entries[std::size_t(m_current)].items.size());
}

std::vector<int> SelectionIndexes(const ParseItemArray& selection)
{
    std::vector<int> indexes;
    indexes.reserve(selection.GetCount());
    for (const ParseItemPtr& item : selection) {
        if (item && item->index() >= 0)
            indexes.push_back(item->index());
    }
    return indexes;
}

ParseItemArray SelectionFromIndexes(const std::vector<ParseItemPtr>& items, const std::vector<int>& indexes)
{
    ParseItemArray selection;
    for (int index : indexes) {
        if (index >= 0 && std::size_t(index) < items.size())
            selection.Add(items[std::size_t(index)]);
    }
    return selection;
}
