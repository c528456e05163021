#include "joblists/FoldersList.h"

#include "foundation/Archive.h"
#include "joblists/ObjectLinks.h"

namespace {

const char kUnit[] = "FoldersList.cpp";

// schema, id, name, an empty values block, an empty details block
constexpr std::uint32_t kRecordBytes = 2 + kStoredIdBytes + kStoredStringBytes + 6 + (2 + 6 + 6);

} // namespace

const FolderRecord& CFoldersList::find(const QString& id) const
{
    auto it = m_index.find(CObjectID(id));
    if (it == m_index.end())
        ThrowInvalidArg(kUnit, 151);
    return *it->second;
}

FolderRecord& CFoldersList::Get(const QString& id)
{
    FolderRecord& record = const_cast<FolderRecord&>(find(id));
    m_generation.Bump();
    return record;
}

const FolderRecord& CFoldersList::Get(const QString& id) const { return find(id); }

void CFoldersList::Add(FolderRecord record)
{
    m_records.push_back(std::move(record));
    EmplaceUnique(m_index, m_records.back().id, &m_records.back());
    m_generation.Bump();
}

void CFoldersList::Clear()
{
    m_index.clear();
    m_records.clear();
    m_generation.Bump();
}

vek::Archive& CFoldersList::Read(vek::Archive& archive)
{
    ReadSchema(archive, kUnit, 280);
    Clear();
    const std::uint32_t count = ReadCount(archive, kRecordBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        FolderRecord record;
        ReadSchema(archive, kUnit, 258);
        record.id = ReadObjectID(archive);
        record.name = archive.ReadString();
        record.values.Read(archive);
        record.details.Read(archive);
        Add(std::move(record));
    }
    return archive;
}

vek::Archive& CFoldersList::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_records.size()));
    for (const FolderRecord& record : m_records) {
        archive.WriteWord(0x0100);
        WriteObjectID(archive, record.id.text());
        WriteArchiveString(archive, record.name);
        record.values.Write(archive);
        record.details.Write(archive);
    }
    return archive;
}

CObjectIDList GetFolderChain(const CObjectLinksOneMany& tree, const QString& folderId)
{
    CObjectIDList chain{folderId};
    for (const QString& parent : tree.GetAncestors(folderId))
        chain.push_back(parent);
    return chain;
}
