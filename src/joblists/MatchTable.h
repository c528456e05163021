// The match table: rows that tie the job's images (by image number) to the subjects they show,
// with their flags and pose keys, indexed by row id, by matched subject and by image number.
#pragma once

#include "ObjectID.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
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
    // The sort keys of the rows being read, for filing them by id, subject and number at once;
    // they travel with the entries, so that sorting seldom reaches into the rows.
    struct RowKeys {
        struct Id {
            std::int32_t value;
            std::uint32_t position;
            std::uint64_t prefix;  // units 0 to 3 of the id
            std::uint64_t prefix2; // units 4 to 7
            const CObjectID* id;
            MatchRow* row;
        };
        struct Number {
            std::int32_t number;
            std::uint32_t position;
            const MatchRow* row;
        };
        std::vector<Id> ids;
        std::vector<Id> subjects;
        std::vector<Number> numbers;
    };
    void indexRows(RowKeys& keys);

    ListGeneration m_generation;
    std::uint8_t m_flag = 0; // kept as stored
    // The index nodes come from a pool of the table's own: many small blocks, freed together.
    // Chunks of at most a thousand nodes: smaller than what the allocator maps afresh, so that
    // they come from (and go back to) the heap.
    std::pmr::unsynchronized_pool_resource m_pool{std::pmr::pool_options{1024, 0}};
    std::deque<MatchRow> m_rows;
    std::pmr::map<CObjectID, MatchRow*> m_byId{&m_pool};
    BySubject m_bySubject{&m_pool};
    ByNumber m_byNumber{&m_pool};
};
