// Detail values: the values of one object of the job (folder, subject, image, group, composite,
// queue entry or the job itself), one variant per field id, behind a copy-on-write handle; their
// stored form, shared by every collection that stores details; and value/text conversions by
// field type.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ObjectID.h"
#include "platform/com/Variant.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace vek {
class Archive;
template <class>
class TArchiveMemory;
} // namespace vek

// Field type codes of a field definition.
enum FieldType : std::int32_t {
    FieldTypeText = 0,
    FieldTypeInteger = 1,
    FieldTypeReal = 2,
    FieldTypeDate = 3,
    FieldTypeCurrency = 4,
    FieldTypeYesNo = 5,
    FieldTypeGraphic = 6,
};

// Stored bytes that value sets read with DetailsValues::ReadDeferred decode from, shared by
// every set (and every copy of one) that still refers to them.
class DetailsSource {
public:
    DetailsSource() = default;
    explicit DetailsSource(const QByteArray& bytes);
    DetailsSource(const DetailsSource& other) : m_body(other.m_body) { retain(); }
    DetailsSource(DetailsSource&& other) noexcept : m_body(std::exchange(other.m_body, nullptr)) {}
    DetailsSource& operator=(const DetailsSource& other)
    {
        DetailsSource copy(other);
        std::swap(m_body, copy.m_body);
        return *this;
    }
    DetailsSource& operator=(DetailsSource&& other) noexcept
    {
        std::swap(m_body, other.m_body);
        return *this;
    }
    ~DetailsSource() { release(); }

    bool IsNull() const { return m_body == nullptr; }
    const char* Data() const { return m_body ? m_body->bytes.constData() : nullptr; }
    std::uint32_t Size() const { return m_body ? std::uint32_t(m_body->bytes.size()) : 0; }

private:
    // Counted atomically: sets of one list that share the bytes may be decoded on several
    // threads at once (a long sort makes its keys so).
    struct Body {
        QByteArray bytes;
        std::atomic<std::int32_t> uses = 1;
    };
    void retain() const
    {
        if (m_body)
            ++m_body->uses;
    }
    void release() noexcept
    {
        if (m_body && --m_body->uses == 0)
            delete m_body;
        m_body = nullptr;
    }

    mutable Body* m_body = nullptr;
};

// Arrays whose elements the stored form gives no bytes (texts, variants) could claim any count at
// the cost of a few bytes each, and each such element is made when the array is read. While a
// scope is open on a thread, the values read there may hold no more of those elements, all arrays
// together, than the scope allows: a section's read opens one as large as the section's bytes, so
// that a damaged section costs about what its bytes say, and one that claims more is refused as
// out of form before anything is made for it. The outermost scope counts.
class BytelessElementsScope {
public:
    explicit BytelessElementsScope(std::uint64_t elements);
    ~BytelessElementsScope();
    BytelessElementsScope(const BytelessElementsScope&) = delete;
    BytelessElementsScope& operator=(const BytelessElementsScope&) = delete;

    // The elements a section of bytes may hold: one each byte.
    static std::uint64_t ForSection(std::int64_t bytes) { return bytes >= 0 ? std::uint64_t(bytes) : std::uint64_t(1) << 20; }

private:
    std::uint64_t m_left = 0;
    bool m_counting = false;
};

class DetailsValues {
public:
    DetailsValues() = default;
    // A copy shares the body of the set it copies; a set still in its stored form is decoded
    // first, so that both share it as they would after an ordinary Read.
    DetailsValues(const DetailsValues& other) : m_rep((other.decode(), other.m_rep)) {}
    DetailsValues(DetailsValues&& other) noexcept
        : m_rep(std::move(other.m_rep)), m_source(std::move(other.m_source)),
          m_begin(std::exchange(other.m_begin, 0)), m_end(std::exchange(other.m_end, 0))
    {
    }
    DetailsValues& operator=(const DetailsValues& other)
    {
        if (this != &other) {
            other.decode();
            m_rep = other.m_rep;
            dropStored();
        }
        return *this;
    }
    DetailsValues& operator=(DetailsValues&& other) noexcept
    {
        if (this != &other) {
            m_rep = std::move(other.m_rep);
            m_source = std::exchange(other.m_source, DetailsSource());
            m_begin = std::exchange(other.m_begin, 0);
            m_end = std::exchange(other.m_end, 0);
        }
        return *this;
    }

    // The entries sorted by id, each id once. A set holds a handful of values and is read far
    // more often than changed, so one block in id order beats a tree node per value.
    using Map = std::vector<std::pair<CObjectID, com::Variant>>;

    // The stored value, or a shared empty variant when the id has none. Never inserts.
    const com::Variant& GetValue(const QString& id) const;
    // The value GetValue gives, read from a deferred set's stored form without decoding the set,
    // which stays as it is: sets of one list may be read so on several threads at once.
    com::Variant PeekValue(const QString& id) const;
    bool HasValue(const QString& id) const;
    // An absent id is inserted with the value (an empty one too); for a present id an empty
    // value removes the entry and any other value replaces it.
    void SetValue(const QString& id, const com::Variant& value);
    void Erase(const QString& id);
    // Drops the handle's body: the set is empty and shares nothing.
    void Clear()
    {
        m_rep.Reset();
        dropStored();
    }
    // SetValue for every entry of other, in its order.
    void MergeFrom(const DetailsValues& other);

    int GetCount() const { return int(GetMap().size()); }
    bool IsEmpty() const { return GetMap().empty(); }
    // The entries in id order; valid until the set changes.
    const Map& GetMap() const;

    // Sharing, as the handle sees it.
    bool SharesWith(const DetailsValues& other) const
    {
        decode();
        other.decode();
        return m_rep.SharesBodyWith(other.m_rep);
    }
    std::int32_t UseCount() const
    {
        decode();
        return m_rep.UseCount();
    }
    // A handle that may not detach writes into the shared body, and every sharer sees it.
    void SetDetach(bool detach) { m_rep.SetDetach(detach); }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);
    // Reads as Read does, with the same checks and failures, but keeps only where the set lies
    // in source (whose bytes memory reads) and decodes it on the first access. A list of many
    // records that are mostly never looked at, nor changed, keeps their values at the cost of
    // their stored bytes, which it keeps anyway to write them back.
    void ReadDeferred(vek::TArchiveMemory<void>& memory, const DetailsSource& source);
    // True while the set is kept in its stored form only.
    bool IsDeferred() const { return !m_source.IsNull(); }

    // Equal entries (types and values), whether shared or not.
    friend bool operator==(const DetailsValues& a, const DetailsValues& b)
    {
        return a.SharesWith(b) || a.GetMap() == b.GetMap();
    }

    static const com::Variant& EmptyVariant();

private:
    friend class DetailsValuesReader;

    // The first entry whose id is not before id.
    static Map::const_iterator lowerBound(const Map& map, const CObjectID& id);
    template <class ReadId, class ReadValue>
    void readEntries(vek::Archive& archive, const ReadId& readId, const ReadValue& readValue);

    // Decodes a deferred set into the body. Reading through a const handle does it, hence the
    // mutable members.
    void decode() const
    {
        if (!m_source.IsNull())
            decodeStored();
    }
    void decodeStored() const;
    void dropStored()
    {
        m_source = DetailsSource();
        m_begin = m_end = 0;
    }

    mutable CowPtr<Map> m_rep;
    mutable DetailsSource m_source; // null unless the set is deferred
    mutable std::uint32_t m_begin = 0;
    mutable std::uint32_t m_end = 0;
};

// Reads the value sets of a list's records, one after another, as DetailsValues::Read does.
// The sets of one list mostly hold the same field ids in the same order, and many records share
// a value (a grade, a teacher): over a memory archive, an id or a text value whose stored bytes
// are those at the same place in the set before is taken from that set, shared, instead of being
// decoded again.
class DetailsValuesReader {
public:
    explicit DetailsValuesReader(vek::Archive& archive);
    DetailsValuesReader(const DetailsValuesReader&) = delete;
    DetailsValuesReader& operator=(const DetailsValuesReader&) = delete;

    void Read(DetailsValues& values);

private:
    // The longest stored forms that are remembered: an id (version word, length, text) and a
    // text value (type word, byte count, UTF-16 units).
    static constexpr std::uint32_t kLongestId = 48;
    static constexpr std::uint32_t kLongestValue = 70;
    struct Recent {
        std::uint32_t idLength = 0; // 0: nothing remembered
        std::uint32_t valueLength = 0;
        unsigned char idBytes[kLongestId];
        unsigned char valueBytes[kLongestValue];
        CObjectID id;
        com::Variant value;
    };

    // The remembered entry at place, or null when the set is too long to remember.
    Recent* recentAt(std::size_t place);
    CObjectID readId(std::size_t place);
    com::Variant readValue(std::size_t place);

    vek::Archive& m_archive;
    vek::TArchiveMemory<void>* m_memory = nullptr;
    std::vector<Recent> m_recent; // by place in the set
};

// The text of a value: empty for VT_EMPTY, decimal for VT_I4, two decimals for VT_R8, the short
// date for VT_DATE, else the text conversion; a failing conversion gives an empty text.
QString ValueToText(const com::Variant& value);
// The value converted to a field type (a date typed as text is parsed in the short-date order);
// a failing conversion, a graphic field or an unknown type gives an empty value.
com::Variant ConvertToFieldType(const com::Variant& value, std::int32_t fieldType);
namespace details {
// The user's short-date text of a date, and its reverse (false when the text is no date).
QString FormatDateShort(double oleDate);
bool ParseDateText(const QString& text, double* oleDate);
} // namespace details
