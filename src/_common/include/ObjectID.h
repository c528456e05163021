// Object identifiers (CObjectID): the keys of every job collection, ordered by the value of their
// leading digits and then by their text; their stored form; and the helpers that every stored
// collection's reader uses (schema words, counts checked against the data, located errors).
#pragma once

#include "_common/include/CowPtr.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vek {
class Archive;
}

// A list of identifier texts, shared between copies.
using CObjectIDList = SharedVector<QString>;

class SharedTexts;

class CObjectID {
public:
    CObjectID() = default;
    CObjectID(const QString& text) : m_text(text), m_value(Value(text)) {}
    // Takes a text just read or made without touching its reference count, whose atomic steps
    // cost a reader of many ids more than the rest of making them.
    CObjectID(QString&& text) : m_text(std::move(text)), m_value(Value(m_text)) {}
    CObjectID(const char* text) : CObjectID(QString::fromUtf8(text)) {}

    const QString& text() const { return m_text; }
    operator const QString&() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    std::int32_t value() const { return m_value; }

    // Like the C library's atoi (leading white space, a sign, decimal digits), except that a
    // value beyond 32 bits saturates, so that long digit runs still order the same way on
    // every platform.
    static std::int32_t Value(const QString& text);
    // Value over raw UTF-16 units, and over narrow bytes read as Latin-1 (the characters that
    // make a value are ASCII, so any narrow code page gives the same value).
    static std::int32_t Value(const char16_t* units, std::size_t length);
    static std::int32_t Value(const char* bytes, std::size_t length);
    // Negative, 0 or positive: the values first, then the texts unit by unit (unsigned).
    static int Compare(const QString& a, const QString& b);

    friend bool operator==(const CObjectID& a, const CObjectID& b) { return a.m_text == b.m_text; }
    friend bool operator!=(const CObjectID& a, const CObjectID& b) { return a.m_text != b.m_text; }
    bool operator<(const CObjectID& other) const
    {
        if (m_value != other.m_value)
            return m_value < other.m_value;
        return CompareUnits(m_text, other.m_text) < 0;
    }

    // The texts unit by unit (unsigned), a prefix first: QString's own order, inline for the
    // short texts of identifiers.
    static int CompareUnits(const QString& a, const QString& b)
    {
        const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
        const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
        const qsizetype na = a.size();
        const qsizetype nb = b.size();
        const qsizetype n = na < nb ? na : nb;
        for (qsizetype i = 0; i < n; ++i)
            if (pa[i] != pb[i])
                return pa[i] < pb[i] ? -1 : 1;
        return na == nb ? 0 : (na < nb ? -1 : 1);
    }
    static int CompareUnits(const char16_t* a, std::size_t na, const char16_t* b, std::size_t nb)
    {
        const std::size_t n = na < nb ? na : nb;
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return a[i] < b[i] ? -1 : 1;
        return na == nb ? 0 : (na < nb ? -1 : 1);
    }

private:
    QString m_text;
    std::int32_t m_value = 0;
};

// The identifier order over plain texts, for containers keyed by QString.
struct ObjectIDLess {
    bool operator()(const QString& a, const QString& b) const { return CObjectID::Compare(a, b) < 0; }
    bool operator()(const CObjectID& a, const CObjectID& b) const { return a < b; }
};

// Index insertion for collections whose records mostly arrive in key order (as they are read
// back from a stream written in that order): an entry past the last key goes in at the end
// after one comparison, anything else after a search. EmplaceUnique keeps an existing entry,
// as emplace does.
template <class Map, class Key, class Value>
void EmplaceUnique(Map& map, const Key& key, Value value)
{
    // A hint of end() is checked against the last key by the map itself.
    map.emplace_hint(map.end(), key, value);
}

// For multimaps: after the entries already there for key (the place nearest the end() hint
// that keeps the order).
template <class Map, class Key, class Value>
void EmplaceAfter(Map& map, const Key& key, Value value)
{
    map.emplace_hint(map.end(), key, value);
}

// Stored form: version word 0x0100 (0x01xx accepted), then the text.
CObjectID ReadObjectID(vek::Archive& archive);
// ReadObjectID for a record's own id, which no other record of its list repeats: read past the
// cache of recent texts, whose slots it would only take from the texts that do repeat.
CObjectID ReadRecordID(vek::Archive& archive);
// ReadRecordID for a list's read that keeps its short texts in shared blocks.
CObjectID ReadRecordID(vek::Archive& archive, SharedTexts& texts);
// A stored text (as Archive::ReadString) that many records repeat, such as pose keys: a text
// read lately comes back shared instead of as a copy.
QString ReadRepeatedText(vek::Archive& archive);
void WriteObjectID(vek::Archive& archive, const QString& text);
// The length of a stored id in the short narrow form nearly every id has, for the readers that
// take it straight from a memory archive's bytes: the version word 0x01xx, a length byte below
// 0xFF, then that many bytes, all within the `left` bytes at `bytes`. -1 for any other form (a
// longer or a wide text, another version) or one cut short, which ReadObjectID then reads or
// refuses.
inline int ShortStoredIdLength(const std::uint8_t* bytes, std::uint32_t left)
{
    if (left < 3 || bytes[1] != 0x01 || bytes[2] == 0xFF || left - 3 < bytes[2])
        return -1;
    return bytes[2];
}

// ---- helpers of the stored collections ----

// Throws the archive exception BadSchema located at unit(line), e.g. ("FoldersList.cpp", 280).
[[noreturn]] void ThrowBadSchema(const char* unit, int line);
// Throws CMyException E_INVALIDARG located at unit(line).
[[noreturn]] void ThrowInvalidArg(const char* unit, int line);
// Throws CMyException with hr and its code name located at unit(line).
[[noreturn]] void ThrowLocated(std::int32_t hr, const char* codeName, const char* unit, int line);

// True when the schema's high byte is major (0x01 for 0x0100..0x01FF).
inline bool SchemaIs(std::uint16_t schema, std::uint8_t major) { return (schema >> 8) == major; }
// Reads a schema word and requires its high byte to be 0x01; BadSchema at unit(line) otherwise.
std::uint16_t ReadSchema(vek::Archive& archive, const char* unit, int line);

// Reads a signed 32-bit record count: 0 or less reads as 0. A count that the data cannot hold
// (count × the smallest record in bytes beyond what remains) throws EndOfFile before anything is
// sized by it.
std::uint32_t ReadCount(vek::Archive& archive, std::uint32_t smallestRecordBytes);

// How much room to reserve for count stored records: an archive that cannot tell what remains
// has not checked the count, so the reservation is bounded and the rest grows as records come.
inline std::size_t ReserveFor(std::uint32_t count) { return count < 4096 ? count : 4096; }

// The change count of a stored collection: a new value on every change of its content, drawn
// from one process-wide counter, so that a value never comes back (not after Clear, not in
// another instance). A saver that remembers the value it wrote knows the collection is unchanged
// while the value stays. Copies take a fresh value: they are other collections.
class ListGeneration {
public:
    ListGeneration() : m_value(Next()) {}
    ListGeneration(const ListGeneration&) : m_value(Next()) {}
    ListGeneration& operator=(const ListGeneration&)
    {
        m_value = Next();
        return *this;
    }

    void Bump() { m_value = Next(); }
    std::uint64_t Value() const { return m_value; }

    static std::uint64_t Next();

private:
    std::uint64_t m_value;
};

// Smallest stored sizes, for ReadCount: an identifier is a version word and a length byte.
constexpr std::uint32_t kStoredIdBytes = 3;
constexpr std::uint32_t kStoredStringBytes = 1;
