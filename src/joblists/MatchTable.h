// The match table: rows that tie the job's images (by image number) to the subjects they show,
// with their flags and pose keys, indexed by row id, by matched subject and by image number.
#pragma once

#include "ObjectID.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>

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
    MatchEntry entry;
    std::uint32_t flags = 0;
    QString poses; // pose keys separated by tabs
};

class CMatchTable {
    using BySubject = std::pmr::multimap<CObjectID, const MatchRow*>;
    using ByNumber = std::pmr::map<std::int32_t, const MatchRow*>;

public:
    enum CursorKind : std::int32_t { ByList = 0, BySubjectKind = 1, ByNumberKind = 2 };

    // A position in one of the indexes; kind 1 walks the index by subject (whatever the subject:
    // the caller stops when it changes), kind 2 the image numbers upwards, kind 0 the rows.
    struct Cursor {
        bool valid = false;
        std::int32_t kind = ByList;
        std::size_t listPosition = 0;
        BySubject::const_iterator subjectPosition;
        ByNumber::const_iterator numberPosition;
        const CMatchTable* table = nullptr;

        // CMyException E_HANDLE for an invalid cursor, E_UNEXPECTED for a foreign kind.
        const MatchRow& GetRow() const;
    };

    CMatchTable() = default;
    CMatchTable(const CMatchTable&) = delete;
    CMatchTable& operator=(const CMatchTable&) = delete;

    // Appends a copy; filed by subject only with a subject id, by number only with a number.
    // An id or number already filed stays filed under the row added first.
    void AddRow(MatchRow row);
    // CMyException E_INVALIDARG for an id that is not filed.
    MatchRow& Get(const QString& id);
    const MatchRow& Get(const QString& id) const;
    bool Contains(const QString& id) const { return m_byId.count(CObjectID(id)) != 0; }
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
    // A new value after every change of the content (see ListGeneration); handing out a
    // mutable record counts as a change.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    const MatchRow& find(const QString& id) const;
    // Files the rows from position first on by subject and by number, all at once.
    void indexRows(std::size_t first);

    ListGeneration m_generation;
    std::uint8_t m_flag = 0; // kept as stored
    // The index nodes come from a pool of the table's own: many small blocks, freed together.
    std::pmr::unsynchronized_pool_resource m_pool;
    std::deque<MatchRow> m_rows;
    std::pmr::map<CObjectID, MatchRow*> m_byId{&m_pool};
    BySubject m_bySubject{&m_pool};
    ByNumber m_byNumber{&m_pool};
};
