#include "designer/DesignUndo.h"

#include "details/ParseItemArray.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/pixels/Bitmap.h"

#include <QCryptographicHash>

#include <algorithm>
#include <unordered_map>

using namespace vekImage;

namespace {

IComposite& undoRequireComposite(IComposite* composite)
{
    if (!composite)
        throw EngineError(E_POINTER, iid::Composite, QStringLiteral("No composite for the undo ring"));
    return *composite;
}

// Owner-based identity against an object the composite holds now: a weak reference keeps its
// control block alive, so a new object can never pass for one recorded before it, even at the
// same address. Neither object is touched, so a scan of a large design stays in its lists.
bool undoSameObject(const std::weak_ptr<IImage>& recorded, const ImagePtr& live)
{
    return live && !recorded.owner_before(live) && !live.owner_before(recorded);
}

// Names are shared text: the same data needs no comparison of characters.
bool undoSameName(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// The composite's items: its own list when it is the engine's composite, else read one by one.
const std::vector<Composite::Item>& undoItemsOf(IComposite& composite, std::vector<Composite::Item>& scratch)
{
    if (const auto* own = dynamic_cast<const Composite*>(&composite))
        return own->items();
    const int count = composite.Count();
    scratch.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const com::Variant key = com::Variant::fromI4(i);
        scratch[std::size_t(i)] = {composite.GetItem(key), composite.GetItemName(key), composite.GetItemFrame(key),
                                   composite.GetItemPlacement(key)};
    }
    return scratch;
}

// Writes each picture of an object as its place in the stream instead of its pixels, and keeps
// the pictures met and their content keys (the pixel data they share, not the pixels).
class UndoPictures final : public IBitmapNames {
public:
    QString nameOf(const IBitmap& bitmap) override
    {
        bitmaps.push_back(&bitmap);
        keys.push_back(bitmap.contentKey());
        return QString::number(bitmaps.size());
    }
    BitmapPtr bitmapNamed(const QString&) override { return nullptr; }

    std::vector<const IBitmap*> bitmaps;
    std::vector<QString> keys;
};

// A digest of what an object saves besides its pictures; `pictures` receives those. An object
// with the same digest and pictures of the same keys saves as the same bytes. It costs what the
// object holds besides its pixels: a step after a small edit of a large picture costs what it
// costs with a small one.
QByteArray undoDigest(const IImage& object, UndoPictures& pictures)
{
    const BitmapNamesScope scope(pictures);
    ByteArrayStream stream;
    saveObject(stream, &object);
    return QCryptographicHash::hash(stream.data(), QCryptographicHash::Sha256);
}

// A picture as it is saved; empty when it cannot be. Saving reads the picture and changes
// nothing of what it holds.
QByteArray undoPictureBytes(const IBitmap& bitmap)
{
    ByteArrayStream stream;
    if (FAILED(const_cast<IBitmap&>(bitmap).saveToStream(stream)))
        return {};
    return stream.data();
}

// Gives an item back the name, frame and placement of a step.
void undoPut(IComposite& composite, int index, const QString& name, const TVekFrame& frame, const ContentPlacement& placement)
{
    const com::Variant key = com::Variant::fromI4(index);
    if (composite.GetItemName(key) != name)
        composite.SetItemName(key, name);
    composite.SetItemFrame(key, frame);
    composite.SetItemPlacement(key, placement);
}

} // namespace

struct CDesignUndo::Item {
    std::weak_ptr<IImage> live;         // the object the composite held when the step was taken
    const IImage* raw = nullptr;        // the same, for lookups; compared only while `live` holds
    std::uint64_t serial = 0;           // its change serial then
    std::shared_ptr<const IImage> frozen;
    QByteArray digest;                  // undoDigest of the object when it was frozen
    std::vector<QString> pictureKeys;   // and its pictures' content keys then
    QString name;
    TVekFrame frame;
    ContentPlacement placement;

    // The very object recorded here, unchanged since.
    bool holdsUnchanged(const ImagePtr& object) const
    {
        return raw == object.get() && undoSameObject(live, object) && raw->changeSerial() == serial;
    }
    // The very object recorded here, as it was: unchanged, or changed back (an edit can set a
    // value it already had, and effects pasted onto an object can be the ones it had), which
    // its digest tells. Such an edit is no step of its own.
    bool holdsAsItWas(const ImagePtr& object) const
    {
        if (holdsUnchanged(object))
            return true;
        if (raw != object.get() || !undoSameObject(live, object) || !frozen || digest.isEmpty())
            return false;
        UndoPictures now;
        if (undoDigest(*object, now) != digest || now.keys.size() != pictureKeys.size())
            return false;
        std::optional<UndoPictures> then;
        for (std::size_t i = 0; i < now.keys.size(); ++i) {
            if (!now.keys[i].isEmpty() && now.keys[i] == pictureKeys[i])
                continue;
            // A picture set anew or changed in place, perhaps to what it was: the edit touched
            // its pixels, and what the two pictures save tells.
            if (!then) {
                then.emplace();
                undoDigest(*frozen, *then);
                if (then->bitmaps.size() != now.bitmaps.size())
                    return false;
            }
            const QByteArray was = undoPictureBytes(*then->bitmaps[i]);
            if (was.isEmpty() || was != undoPictureBytes(*now.bitmaps[i]))
                return false;
        }
        return true;
    }
    bool placedAs(const Composite::Item& held) const
    {
        return frame == held.frame && placement == held.placement && undoSameName(name, held.name);
    }
    void freeze(const ImagePtr& object)
    {
        live = object;
        raw = object.get();
        serial = object ? object->changeSerial() : 0;
        UndoPictures pictures;
        digest = object ? undoDigest(*object, pictures) : QByteArray();
        pictureKeys = std::move(pictures.keys);
        frozen = object ? object->clone() : nullptr;
    }
    void place(const Composite::Item& held)
    {
        name = held.name;
        frame = held.frame;
        placement = held.placement;
    }
};

// Steps keep their items in chunks; a chunk in which nothing changed is shared with the step
// before, so a step of a large design costs little more than the chunks that changed.
constexpr std::size_t kUndoChunk = 64;

struct CDesignUndo::Entry {
    using Chunk = std::vector<Item>;

    TVekSize size{VekUnitRelative, 1.0, 1.0, 0.0};
    std::vector<std::shared_ptr<const Chunk>> chunks;
    std::size_t count = 0;
    std::vector<int> selection;
    bool filled = false;

    const Item& item(std::size_t index) const { return (*chunks[index / kUndoChunk])[index % kUndoChunk]; }

    void clear()
    {
        chunks.clear();
        count = 0;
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
    noteMatched(live);
}

std::optional<std::vector<int>> CDesignUndo::changedSinceCurrent(IComposite& composite) const
{
    const auto* own = dynamic_cast<const Composite*>(&composite);
    if (!own)
        return std::nullopt;
    const std::shared_ptr<const ImageBase> owner = m_logOwner.lock();
    if (!owner || owner.get() != static_cast<const ImageBase*>(own))
        return std::nullopt;
    return own->ChangedItemsSince(m_logSerial);
}

void CDesignUndo::noteMatched(IComposite& composite)
{
    if (const auto* own = dynamic_cast<const Composite*>(&composite)) {
        m_logOwner = own->weak_from_this();
        m_logSerial = own->changeSerial();
    } else {
        m_logOwner.reset();
    }
}

bool CDesignUndo::Push(IComposite* composite)
{
    if (m_entries.empty())
        return false;
    IComposite& live = undoRequireComposite(composite);
    // The step is made before the ring moves: a failing clone leaves the ring as it was.
    Entry step;
    const Entry& current = m_entries[std::size_t(m_current)];
    const std::optional<std::vector<int>> changed = changedSinceCurrent(live);
    if (!changed || !fillChanged(step, live, current, *changed))
        fill(step, live, &current);
    // Every chunk shared with the current step: nothing changed since (a drag back to where it
    // began, a frame written as it was).
    if (step.size == current.size && step.chunks == current.chunks) {
        noteMatched(live);
        return false;
    }

    if (m_current == m_newest)
        m_newest = wrap(m_current + 1);
    m_current = wrap(m_current + 1);
    if (m_current == m_oldest)
        m_oldest = wrap(m_oldest + 1);
    for (int i = m_current; i != m_newest; i = wrap(i + 1))
        m_entries[std::size_t(i)].clear();
    m_newest = m_current;
    m_entries[std::size_t(m_current)] = std::move(step);
    noteMatched(live);
    return true;
}

bool CDesignUndo::fillChanged(Entry& entry, IComposite& composite, const Entry& previous, const std::vector<int>& changed)
{
    const auto& live = static_cast<const Composite&>(composite).items();
    if (live.size() != previous.count || !previous.filled)
        return false;
    entry.size = composite.size();
    entry.count = previous.count;
    entry.chunks = previous.chunks;
    entry.selection.clear();
    entry.filled = true;
    // The changed items in stack order, a chunk at a time: only a chunk that now differs is
    // copied; the others stay shared with the step before.
    for (std::size_t at = 0; at < changed.size();) {
        const std::size_t chunk = std::size_t(changed[at]) / kUndoChunk;
        std::shared_ptr<Entry::Chunk> items;
        for (; at < changed.size() && std::size_t(changed[at]) / kUndoChunk == chunk; ++at) {
            const std::size_t i = std::size_t(changed[at]);
            const Composite::Item& held = live[i];
            const Item& before = previous.item(i);
            const bool sameObject = before.holdsAsItWas(held.object);
            if (sameObject && before.placedAs(held))
                continue;
            if (!items)
                items = std::make_shared<Entry::Chunk>(*previous.chunks[chunk]);
            Item& item = (*items)[i % kUndoChunk];
            if (!sameObject)
                item.freeze(held.object);
            item.place(held);
        }
        if (items)
            entry.chunks[chunk] = std::move(items);
    }
    return true;
}

void CDesignUndo::fill(Entry& entry, IComposite& composite, const Entry* previous)
{
    entry.size = composite.size();
    std::vector<Composite::Item> scratch;
    const std::vector<Composite::Item>& live = undoItemsOf(composite, scratch);
    const std::size_t count = live.size();
    entry.chunks.clear();
    entry.count = count;
    // The item of the step before that is this very object, in place or moved.
    std::unordered_map<const IImage*, const Item*> byObject;
    auto findPrevious = [&](std::size_t index, const ImagePtr& object) -> const Item* {
        if (!previous)
            return nullptr;
        if (index < previous->count) {
            const Item& same = previous->item(index);
            if (same.raw == object.get() && undoSameObject(same.live, object))
                return &same;
        }
        if (byObject.empty()) {
            for (std::size_t i = 0; i < previous->count; ++i)
                byObject.emplace(previous->item(i).raw, &previous->item(i));
        }
        const auto it = byObject.find(object.get());
        return it != byObject.end() && undoSameObject(it->second->live, object) ? it->second : nullptr;
    };
    // An object is unchanged while its serial is the one recorded: the serial counts a change
    // before anyone hears of it, so a step taken from inside a change report sees it too.
    auto unchanged = [](const Item& item, const Composite::Item& held) {
        return item.placedAs(held) && item.holdsAsItWas(held.object);
    };
    for (std::size_t first = 0; first < count; first += kUndoChunk) {
        const std::size_t last = std::min(count, first + kUndoChunk);
        const std::size_t chunk = first / kUndoChunk;
        if (previous && chunk < previous->chunks.size() && previous->chunks[chunk]->size() == last - first) {
            bool same = true;
            for (std::size_t i = first; same && i < last; ++i)
                same = unchanged(previous->item(i), live[i]);
            if (same) {
                entry.chunks.push_back(previous->chunks[chunk]);
                continue;
            }
        }
        auto items = std::make_shared<Entry::Chunk>(last - first);
        for (std::size_t i = first; i < last; ++i) {
            const Composite::Item& held = live[i];
            Item& item = (*items)[i - first];
            const Item* before = held.object ? findPrevious(i, held.object) : nullptr;
            if (before && before->frozen && before->holdsAsItWas(held.object))
                item = *before;
            else
                item.freeze(held.object);
            item.place(held);
        }
        entry.chunks.push_back(std::move(items));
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
    if (restoreChanged(entry, composite)) {
        noteMatched(composite);
        return;
    }
    restoreAll(entry, composite);
    noteMatched(composite);
}

bool CDesignUndo::restoreChanged(Entry& entry, IComposite& composite)
{
    // Only when the composite is as the current step has it, with as many items as the target:
    // then what differs lies in the chunks the two steps do not share.
    const Entry& now = m_entries[std::size_t(m_current)];
    const std::optional<std::vector<int>> changed = changedSinceCurrent(composite);
    if (!changed || !changed->empty() || !now.filled || now.count != entry.count || !entry.filled)
        return false;
    const auto& live = static_cast<const Composite&>(composite).items();
    if (live.size() != entry.count)
        return false;
    struct Swap {
        std::size_t index;
        ImagePtr object;   // a fresh copy of the step's object
        ImagePtr old;      // the one it replaced, for a failure
    };
    std::vector<std::size_t> differences;
    std::vector<Swap> swaps;
    for (std::size_t chunk = 0; chunk < entry.chunks.size(); ++chunk) {
        if (chunk < now.chunks.size() && entry.chunks[chunk] == now.chunks[chunk])
            continue;
        const std::size_t last = std::min(entry.count, (chunk + 1) * kUndoChunk);
        for (std::size_t i = chunk * kUndoChunk; i < last; ++i) {
            const Item& item = entry.item(i);
            const Composite::Item& held = live[i];
            const bool sameObject = item.holdsUnchanged(held.object);
            if (!sameObject) {
                if (!item.frozen)
                    return false;
                // Copied before the composite is touched: a failing copy changes nothing.
                ImagePtr copy = item.frozen->clone();
                if (!copy)
                    throw EngineError(E_FAIL, iid::Composite, QStringLiteral("An object of the undo step could not be copied"));
                swaps.push_back({i, std::move(copy), nullptr});
            }
            if (!sameObject || !item.placedAs(held))
                differences.push_back(i);
        }
    }
    struct Was {
        QString name;
        TVekFrame frame;
        ContentPlacement placement;
    };
    std::vector<Was> was;
    was.reserve(differences.size());
    for (std::size_t i : differences)
        was.push_back({live[i].name, live[i].frame, live[i].placement});
    const TVekSize oldSize = composite.size();
    auto put = [&composite](std::size_t index, const QString& name, const TVekFrame& frame, const ContentPlacement& placement) {
        undoPut(composite, int(index), name, frame, placement);
    };
    std::size_t swapped = 0, done = 0;
    try {
        for (; swapped < swaps.size(); ++swapped) {
            const com::Variant key = com::Variant::fromI4(int(swaps[swapped].index));
            swaps[swapped].old = composite.GetItem(key);
            composite.Replace(key, swaps[swapped].object);
        }
        for (; done < differences.size(); ++done) {
            const Item& item = entry.item(differences[done]);
            put(differences[done], item.name, item.frame, item.placement);
        }
        if (!(composite.size() == entry.size))
            composite.setSize(entry.size);
    } catch (...) {
        try {
            for (std::size_t k = 0; k <= done && k < differences.size(); ++k)
                put(differences[k], was[k].name, was[k].frame, was[k].placement);
            for (std::size_t k = 0; k < swapped; ++k)
                composite.Replace(com::Variant::fromI4(int(swaps[k].index)), swaps[k].old);
            composite.setSize(oldSize);
        } catch (...) {
        }
        throw;
    }
    // The objects now live are the step's: its chunks that hold them get their own copies.
    for (std::size_t at = 0; at < swaps.size();) {
        const std::size_t chunk = swaps[at].index / kUndoChunk;
        auto items = std::make_shared<Entry::Chunk>(*entry.chunks[chunk]);
        for (; at < swaps.size() && swaps[at].index / kUndoChunk == chunk; ++at) {
            Item& item = (*items)[swaps[at].index % kUndoChunk];
            item.live = swaps[at].object;
            item.raw = swaps[at].object.get();
            item.serial = swaps[at].object->changeSerial();
        }
        entry.chunks[chunk] = std::move(items);
    }
    return true;
}

void CDesignUndo::restoreAll(Entry& entry, IComposite& composite)
{
    std::vector<Composite::Item> scratch;
    const std::vector<Composite::Item>& live = undoItemsOf(composite, scratch);
    const TVekSize oldSize = composite.size();

    // The usual case: the same objects in the same order, unchanged since the step; only frames,
    // names and placements differ (a move undone sets one frame, not a whole design).
    bool sameObjects = live.size() == entry.count;
    for (std::size_t i = 0; sameObjects && i < live.size(); ++i) {
        const Item& item = entry.item(i);
        const ImagePtr& object = live[i].object;
        sameObjects = item.raw == object.get() && undoSameObject(item.live, object);
        if (sameObjects && item.raw)
            sameObjects = item.raw->changeSerial() == item.serial;
    }
    if (sameObjects) {
        struct Difference {
            int index;
            QString name;
            TVekFrame frame;
            ContentPlacement placement;
        };
        std::vector<Difference> differences;
        for (std::size_t i = 0; i < live.size(); ++i) {
            const Item& item = entry.item(i);
            if (!item.placedAs(live[i]))
                differences.push_back({int(i), live[i].name, live[i].frame, live[i].placement});
        }
        auto put = [&composite](int index, const QString& name, const TVekFrame& frame, const ContentPlacement& placement) {
            undoPut(composite, index, name, frame, placement);
        };
        std::size_t done = 0;
        try {
            for (; done < differences.size(); ++done) {
                const Item& item = entry.item(std::size_t(differences[done].index));
                put(differences[done].index, item.name, item.frame, item.placement);
            }
            if (!(composite.size() == entry.size))
                composite.setSize(entry.size);
        } catch (...) {
            try {
                for (std::size_t k = 0; k <= done && k < differences.size(); ++k)
                    put(differences[k].index, differences[k].name, differences[k].frame, differences[k].placement);
                composite.setSize(oldSize);
            } catch (...) {
            }
            throw;
        }
        return;
    }

    // The composite as it is now, to fall back to.
    struct LiveItem {
        ImagePtr object;
        QString name;
        TVekFrame frame;
        ContentPlacement placement;
    };
    std::vector<LiveItem> before;
    before.reserve(live.size());
    std::unordered_map<const IImage*, std::size_t> liveIndex;
    for (const Composite::Item& held : live) {
        liveIndex.emplace(held.object.get(), before.size());
        before.push_back({held.object, held.name, held.frame, held.placement});
    }

    // Every object of the step, before anything is touched: a live object still in the state
    // the step recorded is kept, anything else is a fresh clone of the frozen one (the frozen
    // clone itself is never handed out, so later edits cannot reach the stored step).
    std::vector<ImagePtr> objects(entry.count);
    for (std::size_t i = 0; i < entry.count; ++i) {
        const Item& item = entry.item(i);
        const auto at = liveIndex.find(item.raw);
        if (at != liveIndex.end() && undoSameObject(item.live, before[at->second].object)
            && item.raw->changeSerial() == item.serial) {
            objects[i] = before[at->second].object;
            continue;
        }
        if (!item.frozen)
            continue;
        objects[i] = item.frozen->clone();
        if (!objects[i])
            throw EngineError(E_FAIL, iid::Composite, QStringLiteral("An object of the undo step could not be copied"));
    }

    auto rebuild = [&composite](std::size_t count, auto itemOf, auto objectOf) {
        composite.RemoveAll();
        for (std::size_t i = 0; i < count; ++i) {
            const auto& item = itemOf(i);
            composite.Add(com::Variant(), item.name, item.frame, item.placement, objectOf(i));
        }
    };
    try {
        rebuild(entry.count, [&entry](std::size_t i) -> const Item& { return entry.item(i); },
                [&objects](std::size_t i) { return objects[i]; });
        if (!(composite.size() == entry.size))
            composite.setSize(entry.size);
    } catch (...) {
        // Put the composite back as it was before the restore began, then report.
        try {
            rebuild(before.size(), [&before](std::size_t i) -> const LiveItem& { return before[i]; },
                    [&before](std::size_t i) { return before[i].object; });
            composite.setSize(oldSize);
        } catch (...) {
        }
        throw;
    }

    // The objects now live are the step's: the next step shares their frozen clones as long as
    // they stay unchanged. The step's chunks may be shared with other steps: it gets its own.
    for (std::size_t chunk = 0; chunk < entry.chunks.size(); ++chunk) {
        auto items = std::make_shared<Entry::Chunk>(*entry.chunks[chunk]);
        for (std::size_t k = 0; k < items->size(); ++k) {
            const ImagePtr& object = objects[chunk * kUndoChunk + k];
            if (!object)
                continue;
            (*items)[k].live = object;
            (*items)[k].raw = object.get();
            (*items)[k].serial = object->changeSerial();
        }
        entry.chunks[chunk] = std::move(items);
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
    if (item < 0 || std::size_t(item) >= entry.count)
        return {};
    return entry.item(std::size_t(item)).frozen;
}

int CDesignUndo::ItemCount() const
{
    return m_entries.empty() ? 0 : int(m_entries[std::size_t(m_current)].count);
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
