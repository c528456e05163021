#include "joblists/CompositesList.h"

#include "foundation/Archive.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

const char kCompositesListUnit[] = "CompositesList.cpp";

// id; then a record: version, name, items (version, schema, 7 empty blocks), settings (version,
// sort with four empty keys, value, flag), designs (version, four ids, two words), value, flags,
// an empty values block
constexpr std::uint32_t kEntryBytes = kStoredIdBytes + 2 + kStoredStringBytes + (2 + 2 + 7 * 6)
                                      + (2 + (2 + 1 + 4 + 4 + 4 * 6) + 4 + 1) + (2 + 4 * kStoredIdBytes + 8) + 4
                                      + 2 + 6;

QSet<QString> toSet(const CObjectIDList& list)
{
    QSet<QString> set;
    set.reserve(qsizetype(list.size()));
    for (const QString& id : list)
        set.insert(id);
    return set;
}

} // namespace

// ---- blocks ----

vek::Archive& CCompositeItems::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    return CItemsSet::Write(archive);
}

vek::Archive& CCompositeItems::Read(vek::Archive& archive)
{
    ReadSchema(archive, "CompositeItems.cpp", 40);
    return CItemsSet::Read(archive);
}

CCompositeSettings::CCompositeSettings() { keys[0].kind = SubjectKey; }

vek::Archive& CCompositeSettings::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    CItemsSort::Write(archive);
    archive.WriteDword(settingValue);
    archive.WriteByte(settingFlag);
    return archive;
}

vek::Archive& CCompositeSettings::Read(vek::Archive& archive)
{
    ReadSchema(archive, "CompositeSettings.cpp", 42);
    CItemsSort::Read(archive);
    settingValue = archive.ReadDword();
    settingFlag = archive.ReadByte();
    return archive;
}

vek::Archive& CCompositeDesigns::Write(vek::Archive& archive) const
{
    const bool withSecondKey = !secondKey.isEmpty();
    archive.WriteWord(withSecondKey ? 0x0200 : 0x0100);
    WriteObjectID(archive, designKey.text());
    WriteObjectID(archive, key3.text());
    WriteObjectID(archive, key4.text());
    WriteObjectID(archive, key5.text());
    archive.WriteDword(designValue);
    archive.WriteDword(designFlags);
    if (withSecondKey)
        WriteArchiveString(archive, secondKey);
    return archive;
}

vek::Archive& CCompositeDesigns::Read(vek::Archive& archive)
{
    const std::uint16_t version = archive.ReadWord();
    if (!SchemaIs(version, 0x01) && !SchemaIs(version, 0x02))
        ThrowBadSchema("CompositeDesigns.cpp", 45);
    designKey = ReadObjectID(archive);
    key3 = ReadObjectID(archive);
    key4 = ReadObjectID(archive);
    key5 = ReadObjectID(archive);
    designValue = archive.ReadDword();
    designFlags = archive.ReadDword();
    if (SchemaIs(version, 0x02))
        secondKey = archive.ReadString();
    else
        secondKey.clear();
    return archive;
}

vek::Archive& CComposite::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    WriteArchiveString(archive, name);
    items.Write(archive);
    settings.Write(archive);
    designs.Write(archive);
    archive.WriteDword(value);
    archive.WriteWord(flags);
    return values.Write(archive);
}

vek::Archive& CComposite::Read(vek::Archive& archive)
{
    ReadSchema(archive, "Composite.cpp", 28);
    name = archive.ReadString();
    items.Read(archive);
    settings.Read(archive);
    designs.Read(archive);
    value = archive.ReadDword();
    flags = archive.ReadWord();
    return values.Read(archive);
}

// ---- the list ----

int CCompositesList::tableOfList(int list)
{
    static const int tables[CItemsSet::kListCount] = {0, 2, 1, 3};
    return tables[list];
}

CObjectIDList CCompositesList::linkedOf(const QString& id, int list) const
{
    if (m_linksBuilt)
        return m_links[tableOfList(list)].GetLinked(id);
    const auto found = m_byId.find(CObjectID(id));
    if (found == m_byId.end())
        return {};
    const CObjectIDList& members = found->second->record.items.lists[list];
    // A fresh list, not the record's shared one: its use count is no atomic, and the members of
    // a composite are asked for from more than one thread.
    CObjectIDList linked;
    if (members.empty())
        return linked;
    auto& ids = linked.GetForWrite();
    ids.reserve(members.size());
    // Each id once, where it first comes, as a link that exists is not made again. A short list
    // is searched; a long list of subjects is checked through a set.
    constexpr std::size_t kSearched = 32;
    if (members.size() <= kSearched) {
        for (const QString& member : members)
            if (std::find(ids.begin(), ids.end(), member) == ids.end())
                ids.push_back(member);
        return linked;
    }
    QSet<QString> seen;
    seen.reserve(qsizetype(members.size()));
    for (const QString& member : members) {
        const qsizetype before = seen.size();
        seen.insert(member);
        if (seen.size() != before)
            ids.push_back(member);
    }
    return linked;
}

void CCompositesList::link(const CObjectID& id, const CComposite& record)
{
    for (int list = 0; list < CItemsSet::kListCount; ++list)
        for (const QString& member : record.items.lists[list])
            m_links[tableOfList(list)].Link(member, id.text());
}

void CCompositesList::dropLinks()
{
    if (!m_linksBuilt)
        return;
    for (CObjectLinksManyMany& table : m_links)
        table.Clear();
    m_linksBuilt = false;
}

void CCompositesList::buildLinks()
{
    if (m_linksBuilt)
        return;
    for (const Entry& entry : m_records)
        link(entry.id, entry.record);
    m_linksBuilt = true;
}

CObjectIDList CCompositesList::GetIDs() const
{
    CObjectIDList ids;
    auto& items = ids.GetForWrite();
    items.reserve(m_byId.size());
    for (const auto& entry : m_byId)
        items.push_back(entry.first.text());
    return ids;
}

RecordEditor<CComposite> CCompositesList::Edit(const QString& id)
{
    auto it = m_byId.find(CObjectID(id));
    if (it == m_byId.end())
        ThrowInvalidArg(kCompositesListUnit, 182);
    CComposite* record = &it->second->record;
    return RecordEditor<CComposite>([this, record] {
        m_generation.Bump();
        // The edit may change the record's lists, which the link tables would no longer match:
        // the lists answer again until the next change builds the tables from them.
        dropLinks();
        return record;
    });
}

const CComposite& CCompositesList::GetConst(const QString& id) const
{
    auto it = m_byId.find(CObjectID(id));
    if (it == m_byId.end())
        ThrowInvalidArg(kCompositesListUnit, 191);
    return it->second->record;
}

const CObjectIDSet& CCompositesList::GetExtraIds(const QString& id) const { return GetConst(id).items.set2; }

CObjectIDList CCompositesList::GetLinkedIDs(const QString& id, bool included) const
{
    return linkedOf(id, included ? 0 : 2);
}

CObjectIDList CCompositesList::GetLinkedIDs2(const QString& id, bool included) const
{
    return linkedOf(id, included ? 1 : 3);
}

CObjectIDList CCompositesList::FindByName(const QString& name) const
{
    CObjectIDList ids;
    auto [it, end] = m_byName.equal_range(name);
    for (; it != end; ++it)
        ids.push_back(it->second->id.text());
    return ids;
}

void CCompositesList::add(std::map<CObjectID, Entry*>::const_iterator hint, const CObjectID& id, CComposite&& record)
{
    Entry* entry = &m_records.emplace_back(Entry{id, std::move(record)});
    m_byId.emplace_hint(hint, entry->id, entry);
    // Names given in the order of the ids (classes named as they were added) go in at the end
    // after one comparison.
    const QString& name = entry->record.name;
    const bool lastName = m_byName.empty() || !(name < m_byName.rbegin()->first);
    m_byName.emplace_hint(lastName ? m_byName.end() : m_byName.upper_bound(name), name, entry);
    if (m_linksBuilt)
        link(entry->id, entry->record);
}

void CCompositesList::Put(const QString& id, const CComposite& record)
{
    m_generation.Bump();
    const CObjectID key(id);
    auto found = m_byId.lower_bound(key);
    if (found == m_byId.end() || found->first != key) {
        add(found, key, CComposite(record));
        return;
    }

    // From here on the lists of this composite may no longer be its links as they stand.
    buildLinks();
    Entry* entry = found->second;
    CComposite& existing = entry->record;
    for (int list = 0; list < CItemsSet::kListCount; ++list) {
        CObjectLinksManyMany& table = m_links[tableOfList(list)];
        const CObjectIDList& before = existing.items.lists[list];
        const CObjectIDList& after = record.items.lists[list];
        const QSet<QString> beforeSet = toSet(before);
        const QSet<QString> afterSet = toSet(after);
        for (const QString& member : before)
            if (!afterSet.contains(member))
                table.Unlink(member, id);
        for (const QString& member : after)
            if (!beforeSet.contains(member))
                table.Link(member, id);
    }
    const QString oldName = existing.name;
    existing.name = record.name;
    existing.items = record.items;
    existing.settings = record.settings;
    existing.designs = record.designs;
    existing.value = record.value;
    existing.flags = record.flags;
    existing.values = record.values;
    if (oldName != record.name) {
        auto [it, end] = m_byName.equal_range(oldName);
        for (; it != end; ++it) {
            if (it->second == entry) {
                m_byName.erase(it);
                break;
            }
        }
        m_byName.emplace_hint(m_byName.upper_bound(record.name), record.name, entry);
    }
}

void CCompositesList::Clear()
{
    m_generation.Bump();
    m_byId.clear();
    m_byName.clear();
    m_records.clear();
    dropLinks();
}

vek::Archive& CCompositesList::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_byId.size()));
    for (const auto& [id, entry] : m_byId) {
        WriteObjectID(archive, id.text());
        entry->record.Write(archive);
    }
    return archive;
}

vek::Archive& CCompositesList::Read(vek::Archive& archive)
{
    ReadSchema(archive, kCompositesListUnit, 405);
    Clear();
    const std::uint32_t count = ReadCount(archive, kEntryBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const CObjectID id = ReadObjectID(archive);
        CComposite record;
        record.Read(archive);
        // Stored in id order as a rule: a new id goes in at the end after one comparison, and
        // its record is moved in, not copied. An id that comes again replaces the record.
        const bool last = m_byId.empty() || m_byId.rbegin()->first < id;
        const auto at = last ? m_byId.cend() : m_byId.lower_bound(id);
        if (last || id < at->first) {
            m_generation.Bump();
            add(at, id, std::move(record));
        } else {
            Put(id.text(), record);
        }
    }
    return archive;
}
