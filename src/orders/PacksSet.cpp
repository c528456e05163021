/*
 * Holds one pack set and stores it as a schema word, id, description, record count and the records
 * in order. Read must take the fields in exactly the order Write puts them, as nothing in the
 * stream names them.
 */
#include "orders/PacksSet.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"

#include <stdexcept>

const PackSetRecord& CPacksSet::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("invalid vector<T> subscript");
    return m_records[std::size_t(index)];
}

void CPacksSet::Clear()
{
    id.clear();
    description.clear();
    // Assigns a fresh vector instead of emptying the present one.
    m_records = SharedVector<PackSetRecord>();
}

vek::Archive& CPacksSet::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    WriteObjectID(archive, id);
    WriteArchiveString(archive, description);
    archive.WriteDword(std::uint32_t(m_records.size()));
    for (const PackSetRecord& record : m_records) {
        // The name is stored in object id form, unlike the two strings after it, so Read gets it
        // back through ReadObjectID.
        WriteObjectID(archive, record.name);
        WriteArchiveString(archive, record.description);
        WriteArchiveString(archive, record.key);
    }
    return archive;
}

vek::Archive& CPacksSet::Read(vek::Archive& archive)
{
    Clear();
    ReadSchema(archive, "PacksSet.cpp", 64);
    id = ReadObjectID(archive).text();
    description = archive.ReadString();
    // The count is unsigned here; it is checked against the data before anything is sized by it.
    const std::uint32_t count = archive.ReadDword();
    archive.RequireRemaining(std::uint64_t(count) * (kStoredIdBytes + 2 * kStoredStringBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
        PackSetRecord record;
        record.name = ReadObjectID(archive).text();
        record.description = archive.ReadString();
        record.key = archive.ReadString();
        // If a later record fails to read, those already added stay in the set.
        m_records.push_back(std::move(record));
    }
    return archive;
}
