// The match table: rows that tie the job's images (by image number) to the subjects they show,
// with their flags and pose keys, indexed by row id, by matched subject and by image number.
#pragma once

#include "_common/include/ObjectID.h"
#include "foundation/PositionHash.h"
#include "joblists/MatchRows.h"
#include "joblists/RecordEditor.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace vek {
class Archive;
}

struct MatchEntry {
    std::int32_t kind = 0;  // 1 and 2 carry a subject id
    CObjectID subjectId;
    QString text;

    static bool KindHasSubject(std::int32_t kind) { return kind == 1 || kind == 2; }
};

struct MatchRow {
    static constexpr std::uint32_t kChosenMatch = 0x8000;

    CObjectID id;
    std::int32_t number = 0; // image number; 0 for none
    std::uint32_t flags = 0; // beside the number, where it takes no padding of its own
    MatchEntry entry;
    QString poses; // pose keys separated by tabs
};

class CMatchTable {
public:
    enum CursorKind : std::int32_t { ByList = 0, BySubjectKind = 1, ByNumberKind = 2 };

    // A position in one of the indexes; kind 1 walks the index by subject (whatever the subject:
    // the caller stops when it changes), kind 2 the image numbers upwards, kind 0 the rows.
    // Adding rows, reading and clearing leave earlier cursors stale: they may then end early or
    // throw E_HANDLE, but reach nothing outside the table.
    struct Cursor {
        bool valid = false;
        std::int32_t kind = ByList;
        std::size_t listPosition = 0;
        // An index is a main part and a small part of the rows added since; the walk goes
        // through both in merged order, the position under the cursor being in one of them.
        std::uint32_t mainPosition = 0;
        std::uint32_t mainGroup = 0; // the subject run that holds mainPosition
        std::uint32_t recentPosition = 0;
        bool inRecent = false;
        const CMatchTable* table = nullptr;

        // CMyException E_HANDLE for an invalid cursor, E_UNEXPECTED for a foreign kind.
        const MatchRow& GetRow() const;
    };

    CMatchTable() = default;
    CMatchTable(const CMatchTable&) = delete;
    CMatchTable& operator=(const CMatchTable&) = delete;

    // Appends a copy; filed by subject only with a subject id, by number only with a number.
    // An id or number already filed stays filed under the row added first. The keys are filed
    // as they are now: changing them later through Edit leaves the indexes as they were.
    void AddRow(MatchRow row);
    // CMyException E_INVALIDARG for an id that is not filed.
    const MatchRow& Get(const QString& id) const;
    // The same row for editing: every access through the editor is a change of the table.
    RecordEditor<MatchRow> Edit(const QString& id);
    bool Contains(const QString& id) const { return findId(id) != PositionHash::kNone; }
    int GetCount() const { return int(m_rows.size()); }
    const MatchRow& GetAt(int index) const { return m_rows.at(std::size_t(index)); }

    Cursor GetFirst() const;
    Cursor FindBySubject(const QString& subjectId) const;
    Cursor FindByNumber(std::int32_t number) const;
    Cursor GetNext(const Cursor& cursor) const;

    bool GetFlag() const { return m_flag != 0; }
    void SetFlag(bool flag)
    {
        m_flag = flag ? 1 : 0;
        m_generation.Bump();
    }
    // A new value after every change of the content (see ListGeneration), an edit through a
    // RecordEditor included.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    static constexpr std::uint32_t kNone = PositionHash::kNone;

    // A run of the main subject part: the rows of one subject, from begin to the next run's.
    struct SubjectRun {
        std::uint32_t subject; // ordinal in m_subjects
        std::uint32_t begin;
    };
    struct SubjectEntry {
        std::uint32_t subject;
        std::uint32_t row;
    };
    struct NumberEntry {
        std::int32_t number;
        std::uint32_t row;
    };
    // A key read with the rows, filed after the reading with the others of its index.
    struct HashedRow {
        std::uint32_t hash;
        std::uint32_t row; // or another position that the hash is of
    };
    static constexpr std::uint32_t kFollows = kNone - 1;
    struct PendingSubject {
        std::uint32_t hash;
        std::uint32_t row;
        std::uint32_t offset; // into the bytes read, the index of a text, or (kFollows) of a pending subject
        std::uint32_t length; // kNone: a text; kFollows: the subject of an earlier pending subject
    };
    struct SubjectReading;

    // The position of the row filed under id; CMyException E_INVALIDARG when none is.
    std::uint32_t positionOf(const QString& id) const;
    const MatchRow& find(const QString& id) const;
    std::uint32_t findId(const QString& id) const;
    // The id the row at a position was filed under (for a row that is filed).
    const QString& filedId(std::uint32_t position) const;
    const MatchRow& rowAt(std::uint32_t position) const;
    // Files row position under its id unless the id is filed; room must have been made.
    void fileId(std::uint32_t position, std::uint32_t hash);
    void fileIds(std::vector<HashedRow>& ids);
    std::vector<std::uint32_t> fileSubjects(std::vector<PendingSubject>& subjects, SubjectReading& reading);
    // The ordinal of a subject text, or kNone.
    std::uint32_t findSubject(const QString& subject) const;
    std::uint32_t internSubject(const QString& subject);
    std::uint32_t addSubject(CObjectID subject, std::uint32_t hash);
    static QString decodeSubject(const char* bytes, std::uint32_t length, void* context);
    // True when subject a orders before subject b.
    bool subjectBefore(std::uint32_t a, std::uint32_t b) const;
    static std::uint32_t recentLimit(std::size_t mainSize);
    void mergeSubjects();
    void mergeNumbers();
    // Files the rows just read, each index built once.
    void indexReadRows(std::vector<HashedRow>& ids, std::vector<PendingSubject>& subjects,
                       SubjectReading& reading, std::vector<NumberEntry>& numbers);
    std::uint32_t subjectRunCount() const
    {
        return m_subjectRuns.empty() ? 0 : std::uint32_t(m_subjectRuns.size() - 1);
    }
    void settleSubject(Cursor& cursor) const;
    void settleNumber(Cursor& cursor) const;
    void clearContent();

    ListGeneration m_generation;
    std::uint8_t m_flag = 0; // kept as stored
    MatchRows<MatchRow> m_rows;

    // By id: a row is filed under its id as it was added or read. A caller may change the id
    // through Edit, which keeps the filed id here first: a few rows, in row order.
    struct EditedId {
        std::uint32_t row;
        QString id;
    };
    std::vector<EditedId> m_editedIds;
    PositionHash m_byId;

    // The distinct subject texts, in the order first met, shared by the rows that name them.
    std::vector<CObjectID> m_subjects;
    PositionHash m_subjectOrdinals;
    // By subject: runs in subject order over the rows grouped by subject (rows of one subject in
    // the order of adding), and the entries added since, sorted the same way.
    std::vector<SubjectRun> m_subjectRuns; // ends with a run that marks the end
    std::vector<std::uint32_t> m_subjectRows;
    std::vector<std::uint32_t> m_runOfSubject; // by ordinal; kNone for a subject not in a run
    std::vector<SubjectEntry> m_recentSubjects;

    // By number: sorted, unique; the numbers added since, sorted too, none of them in the main part.
    std::vector<NumberEntry> m_numbers;
    std::vector<NumberEntry> m_recentNumbers;
};
