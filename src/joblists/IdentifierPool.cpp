#include "joblists/IdentifierPool.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"
#include "foundation/CodePage.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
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

namespace {

// The hash takes a text eight units at a time: the units' low bytes packed into one word, and
// their high bytes into another that is mixed in only when it is not zero. Narrow ASCII bytes
// are such low bytes as they lie, with no high ones, so that an identifier read from a stream
// hashes a word at a time and the same as its text does.
struct WordHasher {
    std::uint64_t h;

    explicit WordHasher(std::size_t length)
        : h((std::uint64_t(TextHashSeed()) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(length) * 0xC2B2AE3D27D4EB4Full))
    {
    }
    void add(std::uint64_t word)
    {
        h = (h ^ word) * 0xD6E8FEB86659FD93ull;
        h ^= h >> 32;
    }
    void addHigh(std::uint64_t word) { add(word ^ 0xA5A5A5A5A5A5A5A5ull); }
    std::uint32_t finish() const { return MixHashBits(std::uint32_t(h)); }
};

std::uint64_t load64(const char* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return qFromLittleEndian(word);
}

std::uint32_t load32(const char* bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return qFromLittleEndian(word);
}

// The last 1 to 7 bytes, little end first, the word's missing bytes zero: loads that overlap put
// the same byte at the same place, which or-ing leaves as it is.
std::uint64_t loadTail(const char* bytes, std::size_t count)
{
    if (count >= 4)
        return load32(bytes) | (std::uint64_t(load32(bytes + count - 4)) << (8 * (count - 4)));
    auto byte = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i); };
    return byte(0) | byte(count / 2) | byte(count - 1);
}

inline std::uint32_t hashNarrow(const char* bytes, std::size_t length, bool* ascii)
{
    WordHasher hasher(length);
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; length - at >= 8; at += 8) {
        const std::uint64_t word = load64(bytes + at);
        seen |= word;
        hasher.add(word);
    }
    if (at < length) {
        const std::uint64_t word = loadTail(bytes + at, length - at);
        seen |= word;
        hasher.add(word);
    }
    *ascii = (seen & 0x8080808080808080ull) == 0;
    return hasher.finish();
}

} // namespace

std::uint32_t IdentifierPool::Hash(const char16_t* units, std::size_t length)
{
    WordHasher hasher(length);
    for (std::size_t at = 0; at < length; at += 8) {
        const std::size_t count = std::min<std::size_t>(8, length - at);
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        for (std::size_t i = 0; i < count; ++i) {
            low |= std::uint64_t(units[at + i] & 0xFF) << (8 * i);
            high |= std::uint64_t(units[at + i] >> 8) << (8 * i);
        }
        hasher.add(low);
        if (high != 0)
            hasher.addHigh(high);
    }
    return hasher.finish();
}

std::uint32_t IdentifierPool::HashNarrow(const char* bytes, std::size_t length, bool* ascii)
{
    return hashNarrow(bytes, length, ascii);
}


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
    bool ascii = true;
    const std::uint32_t hash = hashNarrow(bytes, length, &ascii);
    return internNarrow(bytes, length, hash, ascii);
}

IdentifierPool::Index IdentifierPool::internNarrow(const char* bytes, std::size_t length, std::uint32_t hash,
                                                   bool ascii)
{
    // ASCII reads the same in every narrow code page; anything else is decoded as the archive
    // decodes it, so that the text is the one a plain read gives.
    if (!ascii)
        return Intern(vek::decodeNarrow(bytes, qsizetype(length)));
    return intern(bytes, length, hash);
}

IdentifierPool::Index IdentifierPool::ReadIdentifier(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectID.cpp", 74);
    ReadTarget target{this, kNone};
    const QString text = archive.ReadString(internShortText, &target);
    // Wide texts and narrow ones too long for the hook come back as text.
    return target.index != kNone ? target.index : Intern(text);
}

IdentifierPool::PairReader::PairReader(IdentifierPool& pool, vek::Archive& archive)
    : m_pool(pool), m_archive(archive), m_memory(dynamic_cast<vek::ArchiveMemory*>(&archive))
{
    if (m_memory)
        m_next = m_memory->Position();
}

void IdentifierPool::PairReader::lookAhead()
{
    const std::uint32_t size = m_memory->Size();
    const std::uint8_t* data = m_memory->Data();
    while (m_count < kAhead) {
        // Any form but the short one, a form cut short included, is left to ReadIdentifier,
        // which refuses it as it always has.
        const std::uint32_t at = m_next;
        const int length = data && at <= size ? ShortStoredIdLength(data + at, size - at) : -1;
        if (length < 0)
            return;
        Ahead& ahead = m_ahead[(m_first + m_count) % kAhead];
        ahead.at = at;
        ahead.length = std::uint32_t(length);
        ahead.hash = hashNarrow(reinterpret_cast<const char*>(data + at + 3), ahead.length, &ahead.ascii);
        m_pool.m_table.Prefetch(ahead.hash);
        m_next = at + 3 + ahead.length;
        ++m_count;
    }
}

IdentifierPool::Index IdentifierPool::PairReader::Read(std::size_t column)
{
    if (m_memory) {
        lookAhead();
        // What was looked at ahead lies where the archive is, unless someone moved it.
        if (m_count != 0 && m_ahead[m_first].at != m_memory->Position())
            m_count = 0;
        if (m_count != 0) {
            const Ahead ahead = m_ahead[m_first];
            m_first = (m_first + 1) % kAhead;
            --m_count;
            const char* bytes = reinterpret_cast<const char*>(m_memory->TakeSpan(3 + ahead.length)) + 3;
            Last& last = m_last[column];
            if (last.length == ahead.length && last.bytes && std::memcmp(last.bytes, bytes, ahead.length) == 0)
                return last.index;
            last = Last{bytes, ahead.length, m_pool.internNarrow(bytes, ahead.length, ahead.hash, ahead.ascii)};
            return last.index;
        }
    }
    const Index index = m_pool.ReadIdentifier(m_archive);
    if (m_memory)
        m_next = m_memory->Position();
    return index;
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
