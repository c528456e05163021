// The entries of one print queue: pack entries (a subject printed with a pack layout and plate,
// so many copies) and image-set entries (images printed together on a pack collage), in the
// order read and added, indexed by entry key and by every item id they print.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ObjectID.h"
#include "details/DetailsValues.h"
#include "foundation/MemoryPages.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace vek {
class Archive;
}

enum QueueEntryKind : std::int32_t { QueuePackEntry = 1, QueueImagesEntry = 2 };

// Status bits of an entry; the other bits are kept as read.
enum QueueEntryStatus : std::uint32_t { QueueEntryLeftOut = 0x1, QueueEntryPrinted = 0x2 };

// What is printed and how often.
struct PackCopies {
    CObjectID layoutId;
    CObjectID plateId; // may be empty: no plate
    DetailsValues values;
    std::int32_t copies = 0;
};

struct QueueEntry {
    CObjectID key;
    CObjectID itemId;        // empty for an image-set entry
    CObjectIDList linkedIds; // the images of an image-set entry
    // The added order: an entry's position in its stream when read, a later stamp when added in
    // this session (NextQueueStamp), so read entries come first.
    std::uint64_t stamp = 0;
    QString customer;
    QString pose;
    PackCopies packCopies;
    // Together after the rest, where they fill one word without padding.
    std::int32_t kind = QueuePackEntry;
    std::uint32_t status = 0;

    bool IsLeftOut() const { return status & QueueEntryLeftOut; }
    bool IsPrinted() const { return status & QueueEntryPrinted; }
};

// The next added-order stamp: strictly increasing over the process, beyond any read position.
std::uint64_t NextQueueStamp();

class CQueueList {
public:
    // CMyException E_INVALIDARG when no entry has the key.
    const QueueEntry& GetEntry(const QString& key) const;
    bool HasEntry(const QString& key) const;
    // Null when no entry has the key.
    const QueueEntry* FindEntry(const QString& key) const;
    std::vector<QueueEntry> GetEntries() const;
    // Hands each entry to `visit` in list order, where GetEntries would copy them all.
    template <class Visit>
    void VisitEntries(Visit&& visit) const
    {
        if (m_body.HasBody())
            for (const QueueEntry& entry : body().entries)
                visit(entry);
    }
    // The entry keys in list order.
    std::vector<QString> GetKeys() const;
    // The keys of the entries indexed under the item id, in index order.
    std::vector<QString> FindByItem(const QString& itemId) const;
    // Each distinct indexed item id once (the empty id of image-set entries too), in index order.
    std::vector<QString> GetItemIds() const;
    int GetCount() const;

    // Appends a copy, indexed under its key, its item id and each linked id.
    void Add(const QueueEntry& entry);
    // Sets the copies of the entry with the key; false when there is none.
    bool SetCopies(const QString& key, std::int32_t copies);
    // Erases every entry indexed under the item id.
    void Remove(const QString& itemId);
    // Erases every entry indexed under any of the item ids, in one pass over the list.
    void Remove(const std::vector<QString>& itemIds);
    void Clear() { m_body = CowPtr<Body>(Body{}); }

    // Replaces the content with the stored list; on a failure the entries read so far stay.
    vek::Archive& Read(vek::Archive& archive);

    bool SharesBodyWith(const CQueueList& other) const { return m_body.SharesBodyWith(other.m_body); }
    void SetDetach(bool detach) { m_body.SetDetach(detach); }

private:
    // The entries in one array in list order, and the two indexes as arrays of positions into
    // it: a 100,000-entry list is two allocations and its indexes 16 bytes an entry, where a
    // linked list and two trees took three allocations and 160 bytes an entry more.
    struct ItemRef {
        std::int32_t value;  // the id's CObjectID value, compared first
        std::uint32_t entry; // position in entries
        std::int32_t link;   // -1: the entry's item id, else the index of a linked id
    };
    struct Body {
        std::vector<QueueEntry, LargeBlockAllocator<QueueEntry>> entries;
        std::vector<std::uint32_t> byKey; // in key order, each key once
        std::vector<ItemRef> byItem;      // in id order; one id's refs in list order

        const QString& idOf(const ItemRef& ref) const
        {
            const QueueEntry& e = entries[ref.entry];
            return ref.link < 0 ? e.itemId.text() : e.linkedIds[std::size_t(ref.link)];
        }
        // The first position in byKey whose key is not before key.
        std::vector<std::uint32_t>::const_iterator lowerKey(const CObjectID& key) const;
        // The refs of one id.
        std::pair<std::vector<ItemRef>::const_iterator, std::vector<ItemRef>::const_iterator>
        itemRange(const CObjectID& id) const;
        std::uint32_t findKey(const CObjectID& key) const;
        // Files the last entry, whose key no other entry has.
        void indexLast();
        // What is known of the entries' order: keys strictly rising (none twice), items (and no
        // linked ids) never falling.
        struct Order {
            bool keysAscending;
            bool itemsAscending;
        };
        // Both indexes anew from the entries; the earlier entries of a key that comes again
        // are dropped first, as adding them one by one would.
        void rebuild(Order known = Order{false, false});
    };
    const Body& body() const { return m_body.GetConst(); }

    CowPtr<Body> m_body;
};
