// The folders of a job: a flat list of folder records (id, name, values of the job's folder
// fields, fields of the folder's own) indexed by id. The tree lives in the folder link tables.
#pragma once

#include "_common/include/ObjectID.h"
#include "details/DetailsFields.h"
#include "joblists/RecordIdIndex.h"
#include "joblists/RecordEditor.h"

#include <QByteArray>
#include <QString>

#include <deque>

namespace vek {
class Archive;
}

class CObjectLinksOneMany;

struct FolderRecord {
    CObjectID id;
    QString name;
    DetailsValues values; // values of the job's folder fields
    Details details;      // the folder's own fields and values
};

class CFoldersList {
public:
    CFoldersList() = default;
    CFoldersList(const CFoldersList&) = delete;
    CFoldersList& operator=(const CFoldersList&) = delete;

    int GetCount() const { return int(m_records.size()); }
    // By position in the order of adding.
    const FolderRecord& GetAt(int index) const { return m_records.at(std::size_t(index)); }
    // The record filed under id (the first added when ids repeat); CMyException E_INVALIDARG
    // when absent.
    const FolderRecord& Get(const QString& id) const;
    // The same record for editing: every access through the editor is a change of the record.
    RecordEditor<FolderRecord> Edit(const QString& id);
    bool Contains(const QString& id) const { return position(id) != RecordIdIndex::npos; }
    // The record Get answers, or null: one look-up where Contains and Get make two.
    const FolderRecord* Find(const QString& id) const
    {
        const std::size_t at = position(id);
        return at == RecordIdIndex::npos ? nullptr : &m_records[at];
    }
    // Appends a copy; an id already present stays filed under its first record.
    void Add(FolderRecord record);
    void Clear();
    // A new value after every change of the content (see ListGeneration), an edit through a
    // RecordEditor included.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    vek::Archive& Read(vek::Archive& archive);
    // Reads from a memory archive over source's bytes, the folders' values left in their stored
    // form (source shared, not copied) until each is looked at. Any other archive reads as
    // Read(archive).
    vek::Archive& Read(vek::Archive& archive, const QByteArray& source);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    vek::Archive& read(vek::Archive& archive, const QByteArray* source);
    const FolderRecord& find(const QString& id) const;
    std::size_t position(const QString& id) const
    {
        return m_index.Find(id, [this](std::size_t at) -> const QString& { return m_records[at].id.text(); });
    }
    void fileId(std::size_t position)
    {
        m_index.Insert(position, [this](std::size_t at) -> const QString& { return m_records[at].id.text(); });
    }

    ListGeneration m_generation;
    std::deque<FolderRecord> m_records;
    RecordIdIndex m_index;
};

// The folder, its parent, the parent's parent and so on up to the root of tree (the folder tree
// table). A cycle in a damaged table ends the chain before a folder would come round again.
CObjectIDList GetFolderChain(const CObjectLinksOneMany& tree, const QString& folderId);
