// Exact look-ups of texts that a list keeps in arrays of its own (record ids, identifiers,
// subjects): an open-addressing table from a text's hash to a 32-bit position in the caller's
// arrays. It holds no copy of a text, so filing costs no allocation; the caller says whether the
// text at a position is the one looked for.
#pragma once

#include "foundation/NumberHelpers.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <stdexcept>
#include <type_traits>
#include <vector>

// A seed drawn once per process, so that a stored file made to crowd one run of slots in one
// process does not crowd them in another.
std::uint32_t TextHashSeed();

// FNV-1a over the units, then a final mix, so that every bit of the hash (the slot comes from
// the high ones) depends on every unit. A narrow ASCII text hashes the same through its bytes as
// through its UTF-16 units.
struct TextHasher {
    std::uint32_t h = 0x811C9DC5u ^ TextHashSeed();

    void add(std::uint32_t unit) { h = (h ^ unit) * 0x01000193u; }
    std::uint32_t finish(std::size_t length) const { return MixHashBits(h ^ std::uint32_t(length)); }
};

template <class Unit>
std::uint32_t HashText(const Unit* units, std::size_t length)
{
    TextHasher hasher;
    for (std::size_t i = 0; i < length; ++i)
        hasher.add(std::uint32_t(std::make_unsigned_t<Unit>(units[i])));
    return hasher.finish(length);
}

inline std::uint32_t HashText(const QString& text)
{
    return HashText(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size()));
}

class PositionHash {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    explicit PositionHash(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : m_slots(memory) {}
    PositionHash(const PositionHash& other, std::pmr::memory_resource* memory)
        : m_slots(other.m_slots, memory), m_size(other.m_size), m_shift(other.m_shift)
    {
    }
    PositionHash(const PositionHash& other) : PositionHash(other, std::pmr::get_default_resource()) {}
    // The table keeps its own memory resource.
    PositionHash& operator=(const PositionHash&) = default;

    std::size_t size() const { return m_size; }

    // The position filed under a text of this hash for which same(position) holds, or kNone.
    template <class Same>
    std::uint32_t Find(std::uint32_t hash, const Same& same) const
    {
        if (m_slots.empty())
            return kNone;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash >> m_shift;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.position == 0)
                return kNone;
            if (slot.hash == hash && same(slot.position - 1))
                return slot.position - 1;
        }
    }

    // Starts loading the slot a text of this hash is looked for at: a reader that knows the
    // next texts it will look up hides the cache miss behind the work between.
    void Prefetch(std::uint32_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(m_slots.data() + (hash >> m_shift));
    }

    // The position filed under the text, or, when there is none, make()'s, filed under it.
    // make runs after the room is made, so that a position it hands out is always filed; it
    // files nothing in this table itself.
    template <class Same, class Make>
    std::uint32_t FindOrAdd(std::uint32_t hash, const Same& same, const Make& make)
    {
        // Where the table has room for one more, the free slot that ends the search is the one
        // the text goes in: one probe, not a second one to place it.
        if (hasRoomForOneMore()) {
            const std::size_t mask = m_slots.size() - 1;
            std::size_t i = hash >> m_shift;
            for (; m_slots[i].position != 0; i = (i + 1) & mask)
                if (m_slots[i].hash == hash && same(m_slots[i].position - 1))
                    return m_slots[i].position - 1;
            const std::uint32_t position = make();
            if (position >= kNone)
                throw std::length_error("PositionHash: position out of range");
            m_slots[i] = Slot{hash, position + 1};
            ++m_size;
            return position;
        }
        const std::uint32_t found = Find(hash, same);
        if (found != kNone)
            return found;
        Reserve(m_size + 1);
        const std::uint32_t position = make();
        place(hash, position);
        return position;
    }

    // Files a position whose text is not filed yet.
    void Add(std::uint32_t hash, std::uint32_t position)
    {
        if (!hasRoomForOneMore())
            Reserve(m_size + 1);
        place(hash, position);
    }

    // Files a position under its text in place of the one filed under it, if any: for a table
    // in which the latest of equal texts counts.
    template <class Same>
    void Assign(std::uint32_t hash, const Same& same, std::uint32_t position)
    {
        if (!hasRoomForOneMore())
            Reserve(m_size + 1);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash >> m_shift; m_slots[i].position != 0; i = (i + 1) & mask) {
            if (m_slots[i].hash == hash && same(m_slots[i].position - 1)) {
                if (position >= kNone)
                    throw std::length_error("PositionHash: position out of range");
                m_slots[i].position = position + 1;
                return;
            }
        }
        place(hash, position);
    }

    // Room for entries positions without growing on the way. A table may fill to seven eighths:
    // a slot keeps its text's whole hash, eight to a cache line, so that a probe over a few
    // slots still reads one or two lines, and a large list's table takes half the memory it
    // would at half full.
    void Reserve(std::size_t entries)
    {
        const std::size_t slots = SlotsFor(entries, m_slots.empty() ? kFewestSlots : m_slots.size());
        if (slots != m_slots.size())
            rehash(slots);
    }

    // Emptied to no capacity.
    void Clear()
    {
        m_slots = std::pmr::vector<Slot>(m_slots.get_allocator());
        m_size = 0;
        m_shift = 32;
    }

    std::size_t MemoryBytes() const { return m_slots.capacity() * sizeof(Slot); }
    // What Reserve(entries) of an empty table takes, for callers that size memory beforehand.
    static std::size_t ReserveBytes(std::size_t entries) { return SlotsFor(entries, kFewestSlots) * sizeof(Slot); }

private:
    static constexpr std::size_t kFewestSlots = 16;

    // The whole hash is kept, so that growing never reaches for the texts and a probe compares
    // texts only when the hashes agree.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t position = 0; // the position + 1; 0: empty
    };

    // Whether one more entry fits without growing, as SlotsFor has it: checked inline on every
    // filing, where Reserve would be a call.
    bool hasRoomForOneMore() const { return (m_size + 1) * 8 <= m_slots.size() * 7; }

    static std::size_t SlotsFor(std::size_t entries, std::size_t atLeast)
    {
        if (entries >= kNone / 2)
            throw std::length_error("PositionHash: too many entries");
        std::size_t slots = atLeast;
        while (slots * 7 < entries * 8)
            slots *= 2;
        return slots;
    }

    void place(std::uint32_t hash, std::uint32_t position)
    {
        if (position >= kNone)
            throw std::length_error("PositionHash: position out of range");
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash >> m_shift;
        while (m_slots[i].position != 0)
            i = (i + 1) & mask;
        m_slots[i] = Slot{hash, position + 1};
        ++m_size;
    }

    void rehash(std::size_t slots)
    {
        std::pmr::vector<Slot> table(slots, Slot{}, m_slots.get_allocator());
        unsigned shift = 32;
        for (std::size_t s = slots; s > 1; s >>= 1)
            --shift;
        const std::size_t mask = slots - 1;
        for (const Slot& slot : m_slots) {
            if (slot.position == 0)
                continue;
            std::size_t i = slot.hash >> shift;
            while (table[i].position != 0)
                i = (i + 1) & mask;
            table[i] = slot;
        }
        m_slots.swap(table);
        m_shift = shift;
    }

    std::pmr::vector<Slot> m_slots;
    std::size_t m_size = 0;
    unsigned m_shift = 32; // 32 - log2 of the slot count: a hash's slot is its high bits
};

// Sorts items (with a 32-bit member hash) by their hashes' high 22 bits, stably: two passes of
// a radix sort, each a sequential read and a write to 2,048 places. Filed in that order, a large
// batch fills a PositionHash's slots from start to end instead of one cache miss per entry.
template <class Item>
void SortBySlotOrder(std::vector<Item>& items)
{
    constexpr unsigned kBits = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kBits;
    if (items.size() < 256) {
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return (a.hash >> 10) < (b.hash >> 10); });
        return;
    }
    std::vector<Item> sorted(items.size());
    std::vector<std::uint32_t> starts(kBuckets);
    for (unsigned shift : {32 - 2 * kBits, 32 - kBits}) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const Item& item : items)
            ++starts[(item.hash >> shift) & (kBuckets - 1)];
        std::uint32_t begin = 0;
        for (std::uint32_t& start : starts) {
            const std::uint32_t count = start;
            start = begin;
            begin += count;
        }
        for (const Item& item : items)
            sorted[starts[(item.hash >> shift) & (kBuckets - 1)]++] = item;
        items.swap(sorted);
    }
}
