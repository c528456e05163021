// The identifier pool of a link table: every distinct identifier text once, in one buffer of
// UTF-16 units, with its value (CObjectID::Value) and a dense index that the table's relations
// use instead of texts. Reading a stored identifier interns its bytes where they lie, so that a
// table read from a job file makes no text object per identifier.
#pragma once

#include "foundation/PositionHash.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace vek {
class Archive;
template <class>
class TArchiveMemory;
} // namespace vek

class IdentifierPool {
public:
    using Index = std::uint32_t;
    static constexpr Index kNone = 0xFFFFFFFFu;

    explicit IdentifierPool(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : m_units(memory), m_entries(memory), m_table(memory)
    {
    }
    IdentifierPool(const IdentifierPool& other, std::pmr::memory_resource* memory)
        : m_units(other.m_units, memory), m_entries(other.m_entries, memory), m_table(other.m_table, memory)
    {
    }
    IdentifierPool(const IdentifierPool& other) : IdentifierPool(other, std::pmr::get_default_resource()) {}
    // The pool keeps its own memory resource.
    IdentifierPool& operator=(const IdentifierPool&) = default;

    std::uint32_t size() const { return std::uint32_t(m_entries.size()); }
    bool empty() const { return m_entries.empty(); }

    // The index of text, or kNone when the pool does not hold it.
    Index Find(const QString& text) const
    {
        return Find(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size()));
    }
    Index Find(const char16_t* units, std::size_t length) const;
    // The index of text, added when new. Texts are never taken out one by one: a text stays
    // until Clear, even when nothing refers to it any more. units must not point into the pool.
    Index Intern(const QString& text)
    {
        return Intern(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size()));
    }
    Index Intern(const char16_t* units, std::size_t length);
    // Interns stored narrow bytes as the archive's string reader would decode them.
    Index InternNarrow(const char* bytes, std::size_t length);
    // Reads a stored identifier (version word 0x01xx, else BadSchema "ObjectID.cpp" line 74, then
    // the text) and interns it.
    Index ReadIdentifier(vek::Archive& archive);
    class PairReader;
    // Writes the stored forms of two identifiers, as WriteObjectID does.
    void WritePair(vek::Archive& archive, Index a, Index b) const;

    QString Text(Index index) const
    {
        const Entry& entry = m_entries[index];
        return QString(reinterpret_cast<const QChar*>(m_units.data() + entry.offset), qsizetype(entry.length));
    }
    const char16_t* Units(Index index) const { return m_units.data() + m_entries[index].offset; }
    std::uint32_t Length(Index index) const { return m_entries[index].length; }
    std::int32_t Value(Index index) const { return m_entries[index].value; }
    // The identifier order (CObjectID's): values first, then the units, a prefix first.
    bool Less(Index a, Index b) const;
    // Sorts indices in identifier order.
    void Sort(std::vector<Index>& indices) const;

    // Room for about count identifiers, so that reading them does not grow the pool step by step;
    // ReserveBytes is what that room takes.
    void Reserve(std::size_t count);
    static std::size_t ReserveBytes(std::size_t count);
    void Clear();
    // Bytes held by the pool's buffers (capacity), for memory reports.
    std::size_t MemoryBytes() const;

    // The hash of a text, over its UTF-16 units (narrow ASCII bytes hash as the same units).
    static std::uint32_t Hash(const char16_t* units, std::size_t length);
    // The same hash over narrow bytes, each the unit of its value, and whether every byte is
    // ASCII (when one is not, the hash is of no use: the text is what the code page makes).
    static std::uint32_t HashNarrow(const char* bytes, std::size_t length, bool* ascii);

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        std::int32_t value;
    };

    template <class Unit>
    bool holds(Index index, const Unit* text, std::size_t length) const;
    template <class Unit>
    Index intern(const Unit* text, std::size_t length, std::uint32_t hash);
    // InternNarrow with the hash HashNarrow gave.
    Index internNarrow(const char* bytes, std::size_t length, std::uint32_t hash, bool ascii);
    template <class Unit>
    Index append(const Unit* text, std::size_t length);

    std::pmr::vector<char16_t> m_units;
    std::pmr::vector<Entry> m_entries;
    PositionHash m_table; // text -> index into m_entries
};

// Reads the identifiers of a link table's stored pairs, column by column, as ReadIdentifier reads
// them. Over a memory archive a short narrow identifier is taken where it lies; one stored
// exactly as the same column of the pair before is that pair's index, without a look-up (a
// table's pairs come grouped by one side: a folder's subjects, a class's members); and the
// table's slots for the next pair are loaded while this one is linked, so that a large table
// does not wait on memory at each new identifier.
class IdentifierPool::PairReader {
public:
    PairReader(IdentifierPool& pool, vek::Archive& archive);
    PairReader(const PairReader&) = delete;
    PairReader& operator=(const PairReader&) = delete;

    // column: 0 or 1.
    Index Read(std::size_t column);

private:
    // A stored identifier of the short narrow form ahead of the archive's position.
    struct Ahead {
        std::uint32_t at = 0; // the position of its version word
        std::uint32_t length = 0;
        std::uint32_t hash = 0;
        bool ascii = false;
    };
    struct Last {
        const char* bytes = nullptr;
        std::uint32_t length = 0;
        Index index = kNone;
    };
    static constexpr std::uint32_t kAhead = 2;

    // Takes the identifiers of the short narrow form that follow those taken, up to kAhead.
    void lookAhead();

    IdentifierPool& m_pool;
    vek::Archive& m_archive;
    vek::TArchiveMemory<void>* m_memory;
    Ahead m_ahead[kAhead];
    std::uint32_t m_first = 0; // in m_ahead, a ring
    std::uint32_t m_count = 0;
    std::uint32_t m_next = 0; // where the next one to look at lies
    Last m_last[2];
};
