/*
 * Keeps the pairs in a two-level map, B first and then A, so what is related to one B is found at
 * once, while a search by A alone would walk the whole map. Pairs have a direction: (A, B) says
 * nothing of (B, A). Write puts the map out level by level, and Read rebuilds it through Add.
 */
#include "joblists/ItemRelationships.h"

#include "foundation/Archive.h"

namespace {
const char kRelationshipsUnit[] = "ItemRelationships.cpp";
}

void CItemRelationships::Add(const QString& a, const QString& b, const QString* name)
{
    // Bumped before the look-up, so a call that changes nothing also gives a new generation.
    m_generation.Bump();
    auto& related = m_table[CObjectID(b)];
    auto [it, inserted] = related.try_emplace(CObjectID(a));
    if (name && (inserted || it->second != *name))
        it->second = *name;
}

bool CItemRelationships::Has(const QString& a, const QString& b) const
{
    auto it = m_table.find(CObjectID(b));
    return it != m_table.end() && it->second.count(CObjectID(a)) != 0;
}

const QString& CItemRelationships::Get(const QString& a, const QString& b) const
{
    auto it = m_table.find(CObjectID(b));
    if (it == m_table.end())
        ThrowInvalidArg(kRelationshipsUnit, 69);
    auto pair = it->second.find(CObjectID(a));
    if (pair == it->second.end())
        ThrowInvalidArg(kRelationshipsUnit, 74);
    // The reference points into the map: adding other pairs leaves it valid, Clear and Read end
    // it.
    return pair->second;
}

CObjectIDList CItemRelationships::GetRelatedIDs(const QString& b) const
{
    CObjectIDList ids;
    auto it = m_table.find(CObjectID(b));
    if (it == m_table.end() || it->second.empty())
        return ids;
    auto& items = ids.GetForWrite();
    for (const auto& entry : it->second)
        items.push_back(entry.first.text());
    return ids;
}

vek::Archive& CItemRelationships::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_table.size()));
    for (const auto& [b, related] : m_table) {
        WriteObjectID(archive, b.text());
        archive.WriteDword(std::uint32_t(related.size()));
        for (const auto& [a, name] : related) {
            WriteObjectID(archive, a.text());
            WriteArchiveString(archive, name);
        }
    }
    return archive;
}

vek::Archive& CItemRelationships::Read(vek::Archive& archive)
{
    ReadSchema(archive, kRelationshipsUnit, 184);
    // Cleared only after the schema is read, so a throw there keeps the old pairs.
    Clear();
    // The least a subject takes: its id and a four-byte count.
    const std::uint32_t subjects = ReadCount(archive, kStoredIdBytes + 4);
    for (std::uint32_t i = 0; i < subjects; ++i) {
        const CObjectID b = ReadObjectID(archive);
        const std::uint32_t related = ReadCount(archive, kStoredIdBytes + kStoredStringBytes);
        for (std::uint32_t j = 0; j < related; ++j) {
            const CObjectID a = ReadObjectID(archive);
            const QString name = archive.ReadString();
            // A subject stored with no pairs gets no entry; a pair stored twice keeps its last
            // name.
            Add(a.text(), b.text(), &name);
        }
    }
    return archive;
}
