#include "joblists/IdentifierPool.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"
#include "foundation/CodePage.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace {

template <class Unit>
std::uint32_t unitOf(Unit c)
{
    return std::uint32_t(std::make_unsigned_t<Unit>(c));
}

template <class Unit>
bool sameText(const char16_t* stored, const Unit* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (std::uint32_t(stored[i]) != unitOf(text[i]))
            return false;
    return true;
}

struct ReadTarget {
    IdentifierPool* pool;
    IdentifierPool::Index index;
};

// The archive's short-text hook: the bytes are interned where they lie and no text is made.
QString internShortText(const char* bytes, std::uint32_t length, void* context)
{
    auto* target = static_cast<ReadTarget*>(context);
    target->index = target->pool->InternNarrow(bytes, length);
    return QString();
}

} // namespace

std::uint32_t IdentifierPool::Hash(const char16_t* units, std::size_t length) { return HashText(units, length); }

IdentifierPool::Index IdentifierPool::Find(const char16_t* units, std::size_t length) const
{
    return m_table.Find(Hash(units, length), [&](std::uint32_t index) { return holds(index, units, length); });
}

template <class Unit>
bool IdentifierPool::holds(Index index, const Unit* text, std::size_t length) const
{
    const Entry& entry = m_entries[index];
    return entry.length == length && sameText(m_units.data() + entry.offset, text, length);
}

template <class Unit>
IdentifierPool::Index IdentifierPool::intern(const Unit* text, std::size_t length, std::uint32_t hash)
{
    return m_table.FindOrAdd(
        hash, [&](std::uint32_t index) { return holds(index, text, length); },
        [&] { return append(text, length); });
}

template <class Unit>
IdentifierPool::Index IdentifierPool::append(const Unit* text, std::size_t length)
{
    // Offsets and indices are 32-bit; no stream a job holds comes near, a hostile one is refused.
    if (length > 0xFFFFFFFFu - m_units.size() || m_entries.size() >= kNone - 1)
        throw std::length_error("identifier pool full");
    const auto offset = std::uint32_t(m_units.size());
    m_units.resize(m_units.size() + length);
    char16_t* out = m_units.data() + offset;
    for (std::size_t i = 0; i < length; ++i)
        out[i] = char16_t(unitOf(text[i]));
    m_entries.push_back(Entry{offset, std::uint32_t(length), CObjectID::Value(text, length)});
    return Index(m_entries.size() - 1);
}

IdentifierPool::Index IdentifierPool::Intern(const char16_t* units, std::size_t length)
{
    return intern(units, length, Hash(units, length));
}

IdentifierPool::Index IdentifierPool::InternNarrow(const char* bytes, std::size_t length)
{
    TextHasher hasher;
    std::uint32_t high = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t byte = unitOf(bytes[i]);
        high |= byte;
        hasher.add(byte);
    }
    // ASCII reads the same in every narrow code page; anything else is decoded as the archive
    // decodes it, so that the text is the one a plain read gives.
    if (high >= 0x80)
        return Intern(vek::decodeNarrow(bytes, qsizetype(length)));
    return intern(bytes, length, hasher.finish(length));
}

IdentifierPool::Index IdentifierPool::ReadIdentifier(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectID.cpp", 74);
    ReadTarget target{this, kNone};
    const QString text = archive.ReadString(internShortText, &target);
    // Wide texts and narrow ones too long for the hook come back as text.
    return target.index != kNone ? target.index : Intern(text);
}

void IdentifierPool::WritePair(vek::Archive& archive, Index a, Index b) const
{
    // Short ASCII texts (nearly all identifiers) are stored narrow in every code page with a
    // one-byte length: both go out in one write, without making a text.
    std::uint8_t buffer[2 * (3 + 254)];
    std::size_t used = 0;
    auto appendAscii = [&](Index index) {
        const Entry& entry = m_entries[index];
        if (entry.length >= 0xFF)
            return false;
        std::uint8_t* out = buffer + used;
        out[0] = 0x00;
        out[1] = 0x01;
        out[2] = std::uint8_t(entry.length);
        const char16_t* units = m_units.data() + entry.offset;
        for (std::uint32_t i = 0; i < entry.length; ++i) {
            if (units[i] >= 0x80)
                return false;
            out[3 + i] = std::uint8_t(units[i]);
        }
        used += 3 + entry.length;
        return true;
    };
    if (appendAscii(a) && appendAscii(b)) {
        archive.WriteBytes(buffer, std::uint32_t(used));
        return;
    }
    WriteObjectID(archive, Text(a));
    WriteObjectID(archive, Text(b));
}

bool IdentifierPool::Less(Index a, Index b) const
{
    const Entry& ea = m_entries[a];
    const Entry& eb = m_entries[b];
    if (ea.value != eb.value)
        return ea.value < eb.value;
    return CObjectID::CompareUnits(m_units.data() + ea.offset, ea.length, m_units.data() + eb.offset, eb.length) < 0;
}

void IdentifierPool::Sort(std::vector<Index>& indices) const
{
    // The value and the first six units packed into two words decide nearly every comparison
    // without reaching into the pool; equal words (texts alike that far) compare in full.
    // Missing units count as 0, so that a prefix never sorts after its longer text.
    struct Keyed {
        std::uint64_t high;
        std::uint64_t low;
        Index index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(indices.size());
    for (Index index : indices) {
        const Entry& entry = m_entries[index];
        const char16_t* units = m_units.data() + entry.offset;
        auto unit = [&](std::uint32_t i) { return std::uint64_t(i < entry.length ? units[i] : 0); };
        const std::uint64_t value = std::uint32_t(entry.value) ^ 0x80000000u;
        keyed.push_back(Keyed{(value << 32) | (unit(0) << 16) | unit(1),
                              (unit(2) << 48) | (unit(3) << 32) | (unit(4) << 16) | unit(5), index});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        return Less(a.index, b.index);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        indices[i] = keyed[i].index;
}

// Identifiers are mostly short: room for eight units each.
constexpr std::size_t kUnitsPerId = 8;

void IdentifierPool::Reserve(std::size_t count)
{
    if (count == 0)
        return;
    m_entries.reserve(count);
    m_units.reserve(count * kUnitsPerId);
    m_table.Reserve(count);
}

std::size_t IdentifierPool::ReserveBytes(std::size_t count)
{
    return count * (sizeof(Entry) + kUnitsPerId * sizeof(char16_t)) + PositionHash::ReserveBytes(count) + 64;
}

void IdentifierPool::Clear()
{
    // Emptied to no capacity: a closed job gives its memory back.
    m_units = std::pmr::vector<char16_t>(m_units.get_allocator());
    m_entries = std::pmr::vector<Entry>(m_entries.get_allocator());
    m_table.Clear();
}

std::size_t IdentifierPool::MemoryBytes() const
{
    return m_units.capacity() * sizeof(char16_t) + m_entries.capacity() * sizeof(Entry)
           + m_table.MemoryBytes();
}
