#include "joblists/FoldersList.h"

#include "foundation/Archive.h"
#include "joblists/ObjectLinks.h"

namespace {

const char kFoldersListUnit[] = "FoldersList.cpp";

// schema, id, name, an empty values block, an empty details block
constexpr std::uint32_t kFolderRecordBytes = 2 + kStoredIdBytes + kStoredStringBytes + 6 + (2 + 6 + 6);

} // namespace

const FolderRecord& CFoldersList::find(const QString& id) const
{
    const std::size_t at = position(id);
    if (at == RecordIdIndex::npos)
        ThrowInvalidArg(kFoldersListUnit, 151);
    return m_records[at];
}

RecordEditor<FolderRecord> CFoldersList::Edit(const QString& id)
{
    const std::size_t at = position(id);
    if (at == RecordIdIndex::npos)
        ThrowInvalidArg(kFoldersListUnit, 151);
    return RecordEditor<FolderRecord>([this, at] {
        m_generation.Bump();
        return &m_records.at(at);
    });
}

const FolderRecord& CFoldersList::Get(const QString& id) const { return find(id); }

void CFoldersList::Add(FolderRecord record)
{
    m_records.push_back(std::move(record));
    try {
        fileId(m_records.size() - 1);
    } catch (...) {
        m_records.pop_back();
        throw;
    }
    m_generation.Bump();
}

void CFoldersList::Clear()
{
    m_index.Clear();
    m_records.clear();
    m_generation.Bump();
}

vek::Archive& CFoldersList::Read(vek::Archive& archive) { return read(archive, nullptr); }

vek::Archive& CFoldersList::Read(vek::Archive& archive, const QByteArray& source) { return read(archive, &source); }

vek::Archive& CFoldersList::read(vek::Archive& archive, const QByteArray* source)
{
    // The values can stay in their stored form only when the archive is known to read source's
    // own bytes.
    vek::ArchiveMemory* const memory = vek::MemoryOver(archive, source);

    // Elements the list's bytes do not carry are counted over the whole list, not value by value.
    const BytelessElementsScope byteless(BytelessElementsScope::ForSection(archive.Remaining()));
    ReadSchema(archive, kFoldersListUnit, 280);
    Clear();
    const std::uint32_t count = ReadCount(archive, kFolderRecordBytes);
    m_index.Reserve(ReserveFor(count));
    DetailsValuesReader values(archive);
    // Over the source's bytes a folder's values are only checked, and decoded when first looked
    // at: a job's open parses the list on a worker thread, where each block allocated for a
    // value set waits on memory.
    DetailsSource deferred;
    if (memory)
        deferred = DetailsSource(*source);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Read in place: a record that fails part way is taken out again.
        FolderRecord& record = m_records.emplace_back();
        try {
            ReadSchema(archive, kFoldersListUnit, 258);
            record.id = ReadObjectID(archive);
            record.name = archive.ReadString();
            if (memory)
                record.values.ReadDeferred(*memory, deferred);
            else
                values.Read(record.values);
            record.details.Read(archive);
            fileId(m_records.size() - 1);
        } catch (...) {
            m_records.pop_back();
            throw;
        }
    }
    m_generation.Bump();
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
