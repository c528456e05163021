// The groups of a job: group-photo pages with their member images, rows of names, copy rules,
// design key and own values, kept by id; and the number of copies a group needs.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ObjectID.h"
#include "details/DetailsValues.h"
#include "joblists/RecordEditor.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace vek {
class Archive;
}

class CGroupImages {
public:
    struct Row {
        CObjectID imageId;
        QString text;       // carried unchanged
        CObjectID secondId; // carried unchanged

        friend bool operator==(const Row&, const Row&) = default;
    };

    SharedVector<Row> rows;

    bool HasImages() const { return !rows.empty(); }
    // The first row, or a row of three empty texts.
    const Row& GetFirst() const;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);
};

class CGroupNames {
public:
    struct Entry {
        enum Kind : std::uint32_t { Unnamed = 0, Typed = 1, Subject = 2 };
        std::uint32_t kind = Unnamed; // 1 typed name, 2 subject, else a place without a name
        QString text;                 // kind 1
        CObjectID subjectId;          // kind 2

        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Row {
        QString label;
        std::uint32_t value = 0; // carried unchanged
        std::vector<Entry> entries;

        friend bool operator==(const Row&, const Row&) = default;
    };

    SharedVector<Row> rows;

    int GetCount() const { return int(rows.size()); }
    // Index errors: CMyException E_INVALIDARG.
    int GetRowCount(int row) const;
    const Row& GetRow(int row) const;
    const Entry& GetEntry(int row, int entry) const;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);
};

struct CGroupCopies {
    enum Mode : std::uint32_t { PerEntry = 0, PerFolderSubject = 1, PerOrderedQuantity = 2 };
    std::uint32_t mode = PerEntry; // any other value: a fixed number of copies
    std::int16_t fixedCount = 0;
    std::int16_t extraCopies = 0;
    std::uint32_t reserved = 0; // carried unchanged

    bool IsEmpty() const { return mode == 0 && fixedCount == 0 && extraCopies == 0 && reserved == 0; }
    friend bool operator==(const CGroupCopies&, const CGroupCopies&) = default;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);
};

struct GroupRecord {
    QString name;
    CGroupImages images;
    CGroupNames names;
    CGroupCopies copies;
    CObjectID designKey;
    std::uint32_t value = 0; // carried unchanged
    DetailsValues values;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);
};

// How many copies of a group page are needed and for whom.
struct GroupCopyCount {
    std::map<CObjectID, std::int32_t> subjects; // subject -> copies
    std::int32_t withoutSubject = 0;
    std::int32_t total = 0;
};

// Counts the copies of a group. folderSubjects: the subjects of the group's folder (modes 1 and
// 2); orderedQuantity: a subject's ordered group items (mode 2). Negative extra copies lower the
// counts, but never below 0 copies.
GroupCopyCount CountGroupCopies(const GroupRecord& group, const CObjectIDList& folderSubjects,
                                const std::function<std::int32_t(const QString&)>& orderedQuantity);

class CGroupsList {
public:
    CObjectIDList GetIDs() const;
    // CMyException E_INVALIDARG when absent.
    const GroupRecord& Get(const QString& id) const;
    // The same record for editing: every access through the editor is a change of the record.
    RecordEditor<GroupRecord> Edit(const QString& id);
    bool Contains(const QString& id) const { return m_groups.count(CObjectID(id)) != 0; }
    int GetCount() const { return int(m_groups.size()); }
    // Inserts, or replaces every field of the group of that id (sharing the given vectors).
    void Add(const QString& id, const GroupRecord& record);
    void Clear()
    {
        m_groups.clear();
        m_generation.Bump();
    }
    // A new value after every change of the content (see ListGeneration), an edit through a
    // RecordEditor included.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

private:
    ListGeneration m_generation;
    std::map<CObjectID, GroupRecord> m_groups;
};
