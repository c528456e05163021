#include "orders/QueueList.h"

#include "foundation/Archive.h"

#include <atomic>
#include <set>

namespace {

// Smallest stored entry: schema, key, kind, item id, pack copies (schema, two ids, empty
// values), copies and status.
constexpr std::uint32_t kSmallestEntryBytes = 2 + kStoredIdBytes + 4 + kStoredIdBytes + (2 + 2 * kStoredIdBytes + 6) + 4 + 4;

} // namespace

std::uint64_t NextQueueStamp()
{
    // Read entries are stamped with their 32-bit stream position; session stamps start above.
    static std::atomic<std::uint64_t> next{std::uint64_t(1) << 32};
    return next.fetch_add(1, std::memory_order_relaxed);
}

vek::Archive& PackCopies::Read(vek::Archive& archive)
{
    ReadSchema(archive, "PackCopies.cpp", 58);
    layoutId = ReadObjectID(archive);
    plateId = ReadObjectID(archive);
    values.Read(archive);
    return archive;
}

vek::Archive& QueueEntry::Read(vek::Archive& archive, std::uint64_t position)
{
    const std::uint16_t schema = archive.ReadWord();
    const int major = schema >> 8;
    if (major < 0x01 || major > 0x05)
        ThrowBadSchema("QueueList.cpp", 256);
    // The entry's own key, which no other entry of the list repeats: past the cache of recent texts.
    key = ReadRecordID(archive);
    kind = archive.ReadLong();
    itemId = ReadObjectID(archive);
    if (major >= 0x02)
        pose = archive.ReadString();
    if (major >= 0x03)
        customer = archive.ReadString();
    if (major >= 0x04) {
        linkedIds = CObjectIDList();
        const std::uint32_t count = ReadCount(archive, kStoredIdBytes);
        for (std::uint32_t i = 0; i < count; ++i)
            linkedIds.push_back(ReadObjectID(archive).text());
    }
    if (kind == 3)
        throw vek::ArchiveException(vek::ArchiveBadClass, "QueueList.cpp", 272);
    packCopies.Read(archive);
    packCopies.copies = archive.ReadLong();
    status = archive.ReadDword();
    stamp = position;
    return archive;
}

CQueueList::Body::Body(const Body& other) : entries(other.entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        Index(it);
}

void CQueueList::Body::Index(Entries::iterator entry)
{
    byKey[entry->key] = entry;
    byItem.emplace(entry->itemId, entry);
    for (const QString& linked : entry->linkedIds)
        byItem.emplace(CObjectID(linked), entry);
}

const QueueEntry& CQueueList::GetEntry(const QString& key) const
{
    const Body& b = body();
    const auto found = b.byKey.find(CObjectID(key));
    if (found == b.byKey.end())
        ThrowInvalidArg("QueueList.cpp", 35);
    return *found->second;
}

bool CQueueList::HasEntry(const QString& key) const
{
    return m_body.HasBody() && body().byKey.count(CObjectID(key)) != 0;
}

std::vector<QueueEntry> CQueueList::GetEntries() const
{
    const Body& b = body();
    return {b.entries.begin(), b.entries.end()};
}

std::vector<QString> CQueueList::GetKeys() const
{
    std::vector<QString> keys;
    for (const QueueEntry& entry : body().entries)
        keys.push_back(entry.key.text());
    return keys;
}

std::vector<QString> CQueueList::FindByItem(const QString& itemId) const
{
    std::vector<QString> keys;
    const auto range = body().byItem.equal_range(CObjectID(itemId));
    for (auto it = range.first; it != range.second; ++it)
        keys.push_back(it->second->key.text());
    return keys;
}

std::vector<QString> CQueueList::GetItemIds() const
{
    std::vector<QString> ids;
    // Equal ids stand together in the index: one pass, each id taken where it first appears.
    for (const auto& [id, entry] : body().byItem)
        if (ids.empty() || ids.back() != id.text())
            ids.push_back(id.text());
    return ids;
}

int CQueueList::GetCount() const { return m_body.HasBody() ? int(body().entries.size()) : 0; }

void CQueueList::Add(const QueueEntry& entry)
{
    Body& b = m_body.GetForWrite();
    // A key that is already there is replaced, so that the key index never points at two entries.
    if (const auto old = b.byKey.find(entry.key); old != b.byKey.end()) {
        const auto oldEntry = old->second;
        std::erase_if(b.byItem, [&](const auto& indexed) { return indexed.second == oldEntry; });
        b.byKey.erase(old);
        b.entries.erase(oldEntry);
    }
    b.entries.push_back(entry);
    b.Index(std::prev(b.entries.end()));
}

bool CQueueList::SetCopies(const QString& key, std::int32_t copies)
{
    if (!HasEntry(key))
        return false;
    Body& b = m_body.GetForWrite();
    b.byKey.at(CObjectID(key))->packCopies.copies = copies;
    return true;
}

void CQueueList::Remove(const QString& itemId)
{
    if (!m_body.HasBody())
        return;
    Body& b = m_body.GetForWrite();
    const auto range = b.byItem.equal_range(CObjectID(itemId));
    std::set<const QueueEntry*> doomed;
    for (auto it = range.first; it != range.second; ++it)
        doomed.insert(&*it->second);
    if (doomed.empty())
        return;
    std::erase_if(b.byItem, [&](const auto& indexed) { return doomed.count(&*indexed.second) != 0; });
    for (auto it = b.entries.begin(); it != b.entries.end();) {
        if (doomed.count(&*it)) {
            b.byKey.erase(it->key);
            it = b.entries.erase(it);
        } else {
            ++it;
        }
    }
}

vek::Archive& CQueueList::Read(vek::Archive& archive)
{
    ReadSchema(archive, "QueueList.cpp", 294);
    Clear();
    const std::uint32_t count = ReadCount(archive, kSmallestEntryBytes);
    if (count == 0)
        return archive;
    Body& b = m_body.GetForWrite();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each entry is read where it stays, not copied in; one that fails to read goes again.
        b.entries.emplace_back();
        const auto entry = std::prev(b.entries.end());
        try {
            entry->Read(archive, std::uint64_t(i) + 1);
        } catch (...) {
            b.entries.pop_back();
            throw;
        }
        // A stream lists its entries in key order as a rule: the end is tried first. A key read
        // before is replaced by the later entry, as Add replaces it.
        const auto keyed = b.byKey.emplace_hint(b.byKey.end(), entry->key, entry);
        if (keyed->second != entry) {
            const auto oldEntry = keyed->second;
            std::erase_if(b.byItem, [&](const auto& indexed) { return indexed.second == oldEntry; });
            b.entries.erase(oldEntry);
            keyed->second = entry;
        }
        b.byItem.emplace_hint(b.byItem.end(), entry->itemId, entry);
        for (const QString& linked : entry->linkedIds)
            b.byItem.emplace_hint(b.byItem.end(), CObjectID(linked), entry);
    }
    return archive;
}
