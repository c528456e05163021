/*
 * Stores id lists, id sets and a name per id, and turns them into a stream block and back. Write
 * and Read must go through the parts in the same order: schema word, lists, the two sets, names,
 * then the optional value. Names live in two maps, one by id and one by name, which SetName keeps
 * in step; Read fills both through it, and FindByName answers from the second.
 */
#include "joblists/ItemsSet.h"

#include "foundation/Archive.h"

namespace {

const char kItemsSetUnit[] = "ItemsSet.cpp";

void writeList(vek::Archive& archive, const CObjectIDList& list)
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(list.size()));
    for (const QString& id : list)
        WriteObjectID(archive, id);
}

void writeSet(vek::Archive& archive, const CObjectIDSet& set)
{
    const std::uint32_t count = set.HasBody() ? std::uint32_t(set.GetConst().size()) : 0;
    archive.WriteWord(0x0100);
    archive.WriteDword(count);
    if (count)
        for (const QString& id : set.GetConst())
            WriteObjectID(archive, id);
}

// A set without a body equals one whose body is empty, and the count test keeps GetConst away from
// a missing body.
bool sameSet(const CObjectIDSet& a, const CObjectIDSet& b)
{
    const std::size_t na = a.HasBody() ? a.GetConst().size() : 0;
    const std::size_t nb = b.HasBody() ? b.GetConst().size() : 0;
    return na == nb && (na == 0 || a.GetConst() == b.GetConst());
}

} // namespace

CItemsSet::CItemsSet(bool withEmptyEntry)
{
    if (withEmptyEntry)
        lists[0].push_back(QString());
}

// An unknown id gets the static empty text, so the returned reference stays valid. A reference to
// a stored name lasts only until Read clears the map.
const QString& CItemsSet::GetName(const QString& id) const
{
    static const QString none;
    auto it = m_names.find(CObjectID(id));
    return it == m_names.end() ? none : it->second;
}

void CItemsSet::SetName(const QString& id, const QString& name)
{
    auto [it, inserted] = m_names.try_emplace(CObjectID(id));
    // A new id is filed under the empty name first, so every id has exactly one index entry even
    // when name is empty and the next test returns.
    if (inserted)
        m_nameIndex.emplace(QString(), id);
    if (it->second == name)
        return;
    // The old entry must go before the name changes, since it is found by the old name. Several
    // ids may share that name, so the id picks the right one.
    auto [entry, end] = m_nameIndex.equal_range(it->second);
    for (; entry != end; ++entry) {
        if (entry->second == id) {
            m_nameIndex.erase(entry);
            break;
        }
    }
    it->second = name;
    m_nameIndex.emplace(name, id);
}

CObjectIDSet CItemsSet::FindByName(const QString& name) const
{
    CObjectIDSet ids;
    auto [it, end] = m_nameIndex.equal_range(name);
    for (; it != end; ++it)
        ids.GetForWrite().insert(it->second);
    return ids;
}

vek::Archive& CItemsSet::Write(vek::Archive& archive) const
{
    // The high byte tells whether a value word ends the block: value 7 with the flag set gives
    // 0x0210, value 0 with it gives 0x0110 and no such word.
    archive.WriteWord(std::uint16_t((value ? 0x0200 : 0x0100) | (flag ? 0x0010 : 0)));
    for (const CObjectIDList& list : lists)
        writeList(archive, list);
    writeSet(archive, set1);
    writeSet(archive, set2);
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_names.size()));
    for (const auto& [id, name] : m_names) {
        WriteObjectID(archive, id.text());
        WriteArchiveString(archive, name);
    }
    if (value)
        archive.WriteWord(value);
    return archive;
}

vek::Archive& CItemsSet::Read(vek::Archive& archive)
{
    const std::uint16_t schema = archive.ReadWord();
    if (!SchemaIs(schema, 0x01) && !SchemaIs(schema, 0x02))
        ThrowBadSchema(kItemsSetUnit, 197);
    // Each block replaces what the set held, so that reading into a used set gives the stored
    // set and not the two run together.
    for (CObjectIDList& list : lists) {
        ReadSchema(archive, kItemsSetUnit, 29);
        const std::uint32_t count = ReadCount(archive, kStoredIdBytes);
        list.Reset();
        if (!count)
            continue;
        auto& ids = list.GetForWrite();
        ids.reserve(ReserveFor(count));
        for (std::uint32_t i = 0; i < count; ++i)
            ids.push_back(ReadObjectID(archive).text());
    }
    for (CObjectIDSet* set : {&set1, &set2}) {
        ReadSchema(archive, kItemsSetUnit, 58);
        const std::uint32_t count = ReadCount(archive, kStoredIdBytes);
        set->Reset();
        for (std::uint32_t i = 0; i < count; ++i)
            set->GetForWrite().insert(ReadObjectID(archive).text());
    }
    ReadSchema(archive, kItemsSetUnit, 139);
    const std::uint32_t names = ReadCount(archive, kStoredIdBytes + kStoredStringBytes);
    m_names.clear();
    m_nameIndex.clear();
    for (std::uint32_t i = 0; i < names; ++i) {
        // The id is read in its own statement because the evaluation order of call arguments is
        // unspecified, and the id comes before its name in the stream.
        const CObjectID id = ReadObjectID(archive);
        SetName(id.text(), archive.ReadString());
    }
    if (std::int16_t(schema) >= 0x0200)
        value = archive.ReadWord();
    flag = (schema & 0x0010) != 0;
    return archive;
}

bool operator==(const CItemsSet& a, const CItemsSet& b)
{
    for (int i = 0; i < CItemsSet::kListCount; ++i)
        if (!(a.lists[i] == b.lists[i]))
            return false;
    // The name index is left out because it is derived from m_names.
    return sameSet(a.set1, b.set1) && sameSet(a.set2, b.set2) && a.flag == b.flag && a.value == b.value
           && a.m_names == b.m_names;
}
