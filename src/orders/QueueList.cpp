#include "orders/QueueList.h"

#include "foundation/Archive.h"
#include "foundation/CodePage.h"
#include "foundation/SharedTexts.h"

#include <algorithm>
#include <atomic>

namespace {

// Smallest stored entry: schema, key, kind, item id, pack copies (schema, two ids, empty
// values), copies and status.
constexpr std::uint32_t kSmallestEntryBytes = 2 + kStoredIdBytes + 4 + kStoredIdBytes + (2 + 2 * kStoredIdBytes + 6) + 4 + 4;

constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

} // namespace

std::uint64_t NextQueueStamp()
{
    // Read entries are stamped with their 32-bit stream position; session stamps start above.
    static std::atomic<std::uint64_t> next{std::uint64_t(1) << 32};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The texts of one field that the entries read lately had: a text stored as one of them is
// shared instead of decoded again. The entries of a queue mostly name a few layouts, plates,
// poses and customers, and an item's entries follow one another.
class RecentTexts {
public:
    // A text read as Archive::ReadString reads it.
    QString Read(vek::Archive& archive)
    {
        Match match{this};
        QString text = archive.ReadString(decode, &match);
        if (match.found < 0)
            remember(CObjectID(text));
        return text;
    }
    // An id read as ReadObjectID reads it, without the process's cache of recent texts: an item
    // id that differs from the entries' before would only take that cache's slots from the texts
    // that do repeat across lists.
    CObjectID ReadId(vek::Archive& archive)
    {
        ReadSchema(archive, "ObjectID.cpp", 74);
        Match match{this};
        QString text = archive.ReadString(decode, &match);
        if (match.found >= 0)
            return m_texts[std::size_t(match.found)];
        CObjectID id(text);
        remember(id);
        return id;
    }

private:
    static constexpr std::size_t kTexts = 8;
    struct Match {
        RecentTexts* recent;
        int found = -1;
    };

    // A remembered text when the stored bytes are its own, else the bytes decoded.
    static QString decode(const char* bytes, std::uint32_t length, void* context)
    {
        auto* match = static_cast<Match*>(context);
        const RecentTexts& recent = *match->recent;
        for (std::size_t t = 0; t < recent.m_count; ++t) {
            const QString& text = recent.m_texts[t].text();
            if (vek::narrowBytesAre(bytes, length, text)) {
                match->found = int(t);
                return text;
            }
        }
        return vek::decodeNarrow(bytes, qsizetype(length));
    }

    void remember(CObjectID text)
    {
        m_texts[m_next] = std::move(text);
        m_next = (m_next + 1) % kTexts;
        m_count = std::max(m_count, m_next == 0 ? kTexts : m_next);
    }

    CObjectID m_texts[kTexts];
    std::size_t m_count = 0;
    std::size_t m_next = 0;
};

// Reads the entries of one list, sharing the texts that repeat from entry to entry.
struct EntryReader {
    SharedTexts keys; // each entry's own, in shared blocks: a list of 50,000 makes no allocation each
    RecentTexts items;
    RecentTexts poses;
    RecentTexts customers;
    RecentTexts layouts;
    RecentTexts plates;

    void Read(vek::Archive& archive, QueueEntry& entry, std::uint64_t position);
};

} // namespace

void EntryReader::Read(vek::Archive& archive, QueueEntry& entry, std::uint64_t position)
{
    const std::uint16_t schema = archive.ReadWord();
    const int major = schema >> 8;
    if (major < 0x01 || major > 0x05)
        ThrowBadSchema("QueueList.cpp", 256);
    // The entry's own key, which no other entry of the list repeats: past the cache of recent texts.
    entry.key = ReadRecordID(archive, keys);
    entry.kind = archive.ReadLong();
    entry.itemId = items.ReadId(archive);
    if (major >= 0x02)
        entry.pose = poses.Read(archive);
    if (major >= 0x03)
        entry.customer = customers.Read(archive);
    if (major >= 0x04) {
        entry.linkedIds = CObjectIDList();
        const std::uint32_t count = ReadCount(archive, kStoredIdBytes);
        for (std::uint32_t i = 0; i < count; ++i)
            entry.linkedIds.push_back(ReadObjectID(archive).text());
    }
    if (entry.kind == 3)
        throw vek::ArchiveException(vek::ArchiveBadClass, "QueueList.cpp", 272);
    ReadSchema(archive, "PackCopies.cpp", 58);
    entry.packCopies.layoutId = layouts.ReadId(archive);
    entry.packCopies.plateId = plates.ReadId(archive);
    entry.packCopies.values.Read(archive);
    entry.packCopies.copies = archive.ReadLong();
    entry.status = archive.ReadDword();
    entry.stamp = position;
}

namespace {

int compareId(std::int32_t aValue, const QString& a, std::int32_t bValue, const QString& b)
{
    if (aValue != bValue)
        return aValue < bValue ? -1 : 1;
    return CObjectID::CompareUnits(a, b);
}

} // namespace

std::vector<std::uint32_t>::const_iterator CQueueList::Body::lowerKey(const CObjectID& key) const
{
    return std::lower_bound(byKey.begin(), byKey.end(), key,
                            [&](std::uint32_t position, const CObjectID& k) { return entries[position].key < k; });
}

std::uint32_t CQueueList::Body::findKey(const CObjectID& key) const
{
    const auto it = lowerKey(key);
    return it != byKey.end() && entries[*it].key == key ? *it : kNoEntry;
}

std::pair<std::vector<CQueueList::ItemRef>::const_iterator, std::vector<CQueueList::ItemRef>::const_iterator>
CQueueList::Body::itemRange(const CObjectID& id) const
{
    const auto first = std::lower_bound(byItem.begin(), byItem.end(), id, [&](const ItemRef& ref, const CObjectID& k) {
        return compareId(ref.value, idOf(ref), k.value(), k.text()) < 0;
    });
    auto last = first;
    while (last != byItem.end() && last->value == id.value() && idOf(*last) == id.text())
        ++last;
    return {first, last};
}

void CQueueList::Body::indexLast()
{
    const std::uint32_t position = std::uint32_t(entries.size() - 1);
    const QueueEntry& entry = entries.back();
    byKey.insert(lowerKey(entry.key), position);
    // Each id goes after the refs of the same id: the entry is the last of the list.
    auto file = [&](std::int32_t value, const QString& text, std::int32_t link) {
        const auto at = std::upper_bound(byItem.begin(), byItem.end(), 0, [&](int, const ItemRef& ref) {
            return compareId(value, text, ref.value, idOf(ref)) < 0;
        });
        byItem.insert(at, ItemRef{value, position, link});
    };
    file(entry.itemId.value(), entry.itemId.text(), -1);
    for (std::size_t i = 0; i < entry.linkedIds.size(); ++i)
        file(CObjectID::Value(entry.linkedIds[i]), entry.linkedIds[i], std::int32_t(i));
}

void CQueueList::Body::rebuild(Order known)
{
    auto keyOrder = [&](std::uint32_t a, std::uint32_t b) { return entries[a].key < entries[b].key; };
    auto sortKeys = [&] {
        byKey.resize(entries.size());
        for (std::uint32_t i = 0; i < byKey.size(); ++i)
            byKey[i] = i;
        // A stream lists its entries in key order as a rule: then there is nothing to sort.
        if (!known.keysAscending && !std::is_sorted(byKey.begin(), byKey.end(), keyOrder))
            std::stable_sort(byKey.begin(), byKey.end(), keyOrder);
    };
    sortKeys();
    // Of the entries of one key the last one stays, as an add replaces the entry of its key.
    std::vector<bool> dropped;
    for (std::size_t i = 1; !known.keysAscending && i < byKey.size(); ++i) {
        if (entries[byKey[i - 1]].key == entries[byKey[i]].key) {
            dropped.resize(entries.size());
            dropped[byKey[i - 1]] = true;
        }
    }
    if (!dropped.empty()) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!dropped[i])
                entries[kept++] = std::move(entries[i]);
        entries.resize(kept);
        sortKeys();
    }

    byItem.clear();
    std::size_t refs = 0;
    for (const QueueEntry& entry : entries)
        refs += 1 + entry.linkedIds.size();
    byItem.reserve(refs);
    for (std::uint32_t position = 0; position < entries.size(); ++position) {
        const QueueEntry& entry = entries[position];
        byItem.push_back({entry.itemId.value(), position, -1});
        for (std::size_t i = 0; i < entry.linkedIds.size(); ++i)
            byItem.push_back({CObjectID::Value(entry.linkedIds[i]), position, std::int32_t(i)});
    }
    // Stable: the refs of one id stay in list order.
    auto itemOrder = [&](const ItemRef& a, const ItemRef& b) {
        return compareId(a.value, idOf(a), b.value, idOf(b)) < 0;
    };
    if (!known.itemsAscending && !std::is_sorted(byItem.begin(), byItem.end(), itemOrder))
        std::stable_sort(byItem.begin(), byItem.end(), itemOrder);
}

const QueueEntry& CQueueList::GetEntry(const QString& key) const
{
    if (!m_body.HasBody())
        ThrowInvalidArg("QueueList.cpp", 35);
    const Body& b = body();
    const std::uint32_t position = b.findKey(CObjectID(key));
    if (position == kNoEntry)
        ThrowInvalidArg("QueueList.cpp", 35);
    return b.entries[position];
}

bool CQueueList::HasEntry(const QString& key) const { return FindEntry(key) != nullptr; }

const QueueEntry* CQueueList::FindEntry(const QString& key) const
{
    if (!m_body.HasBody())
        return nullptr;
    const Body& b = body();
    const std::uint32_t position = b.findKey(CObjectID(key));
    return position == kNoEntry ? nullptr : &b.entries[position];
}

std::vector<QueueEntry> CQueueList::GetEntries() const
{
    if (!m_body.HasBody())
        return {};
    return {body().entries.begin(), body().entries.end()};
}

std::vector<QString> CQueueList::GetKeys() const
{
    std::vector<QString> keys;
    if (!m_body.HasBody())
        return keys;
    keys.reserve(body().entries.size());
    for (const QueueEntry& entry : body().entries)
        keys.push_back(entry.key.text());
    return keys;
}

std::vector<QString> CQueueList::FindByItem(const QString& itemId) const
{
    std::vector<QString> keys;
    if (!m_body.HasBody())
        return keys;
    const Body& b = body();
    const auto [first, last] = b.itemRange(CObjectID(itemId));
    for (auto it = first; it != last; ++it)
        keys.push_back(b.entries[it->entry].key.text());
    return keys;
}

std::vector<QString> CQueueList::GetItemIds() const
{
    std::vector<QString> ids;
    if (!m_body.HasBody())
        return ids;
    const Body& b = body();
    // Equal ids stand together in the index: one pass, each id taken where it first appears.
    for (const ItemRef& ref : b.byItem)
        if (ids.empty() || ids.back() != b.idOf(ref))
            ids.push_back(b.idOf(ref));
    return ids;
}

int CQueueList::GetCount() const { return m_body.HasBody() ? int(body().entries.size()) : 0; }

void CQueueList::Add(const QueueEntry& entry)
{
    Body& b = m_body.GetForWrite();
    b.entries.push_back(entry);
    // A key that is already there is replaced, so that the key index never points at two entries.
    if (b.findKey(entry.key) != kNoEntry)
        b.rebuild();
    else
        b.indexLast();
}

bool CQueueList::SetCopies(const QString& key, std::int32_t copies)
{
    if (!HasEntry(key))
        return false;
    Body& b = m_body.GetForWrite();
    b.entries[b.findKey(CObjectID(key))].packCopies.copies = copies;
    return true;
}

void CQueueList::Remove(const QString& itemId)
{
    Remove(std::vector<QString>{itemId});
}

void CQueueList::Remove(const std::vector<QString>& itemIds)
{
    if (!m_body.HasBody() || itemIds.empty())
        return;
    const auto anyIndexed = [&](const Body& b) {
        return std::any_of(itemIds.begin(), itemIds.end(), [&](const QString& id) {
            const auto [first, last] = b.itemRange(CObjectID(id));
            return first != last;
        });
    };
    if (!anyIndexed(body()))
        return;
    Body& b = m_body.GetForWrite();
    std::vector<bool> doomed(b.entries.size());
    for (const QString& id : itemIds) {
        const auto [first, last] = b.itemRange(CObjectID(id));
        for (auto it = first; it != last; ++it)
            doomed[it->entry] = true;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < b.entries.size(); ++i)
        if (!doomed[i])
            b.entries[kept++] = std::move(b.entries[i]);
    b.entries.resize(kept);
    b.rebuild();
}

vek::Archive& CQueueList::Read(vek::Archive& archive)
{
    ReadSchema(archive, "QueueList.cpp", 294);
    Clear();
    const std::uint32_t count = ReadCount(archive, kSmallestEntryBytes);
    if (count == 0)
        return archive;
    Body& b = m_body.GetForWrite();
    // An archive that knows what remains has checked the count against it.
    b.entries.reserve(archive.Remaining() >= 0 ? count : ReserveFor(count));
    EntryReader reader;
    // Each entry is compared with the one before while both are at hand: a list whose keys
    // rise and whose items do not fall, as a stream lists them as a rule, is filed without a
    // pass over the entries to find that out.
    Body::Order order{true, true};
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each entry is read where it stays, not copied in; one that fails to read goes again.
            QueueEntry& entry = b.entries.emplace_back();
            try {
                reader.Read(archive, entry, std::uint64_t(i) + 1);
            } catch (...) {
                b.entries.pop_back();
                throw;
            }
            order.itemsAscending = order.itemsAscending && entry.linkedIds.empty();
            if (i == 0)
                continue;
            const QueueEntry& before = b.entries[i - 1];
            order.keysAscending = order.keysAscending && before.key < entry.key;
            order.itemsAscending = order.itemsAscending
                                   && compareId(before.itemId.value(), before.itemId.text(), entry.itemId.value(),
                                                entry.itemId.text()) <= 0;
        }
    } catch (...) {
        // What was read before the failure stays, filed.
        b.rebuild(order);
        throw;
    }
    // Filed once at the end: a key read before is replaced by the later entry, as Add replaces it.
    b.rebuild(order);
    return archive;
}
