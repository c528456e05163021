#include "details/DetailsValues.h"

#include "foundation/Archive.h"
#include "foundation/CodePage.h"
#include "foundation/Exceptions.h"

#include <QLocale>

#include <algorithm>
#include <cstring>

const com::Variant& DetailsValues::EmptyVariant()
{
    static const com::Variant empty;
    return empty;
}

namespace {

// What the scope open on this thread still allows, or null when none is open.
thread_local std::uint64_t* t_bytelessLeft = nullptr;

} // namespace

BytelessElementsScope::BytelessElementsScope(std::uint64_t elements)
{
    if (t_bytelessLeft)
        return;
    m_left = elements;
    m_counting = true;
    t_bytelessLeft = &m_left;
}

BytelessElementsScope::~BytelessElementsScope()
{
    if (m_counting)
        t_bytelessLeft = nullptr;
}

DetailsSource::DetailsSource(const QByteArray& bytes) : m_body(new Body{bytes, 1}) {}

const DetailsValues::Map& DetailsValues::GetMap() const
{
    static const Map none;
    decode();
    return m_rep.HasBody() ? m_rep.GetConst() : none;
}

DetailsValues::Map::const_iterator DetailsValues::lowerBound(const Map& map, const CObjectID& id)
{
    return std::lower_bound(map.begin(), map.end(), id,
                            [](const Map::value_type& entry, const CObjectID& key) { return entry.first < key; });
}

const com::Variant& DetailsValues::GetValue(const QString& id) const
{
    const Map& map = GetMap();
    const CObjectID key(id);
    auto it = lowerBound(map, key);
    return it == map.end() || it->first != key ? EmptyVariant() : it->second;
}

namespace {

// Whether a stored id is the wanted one, told from its narrow bytes without making its text.
struct IdMatch {
    const QString* wanted = nullptr;
    bool told = false;
    bool same = false;
};

QString matchId(const char* bytes, std::uint32_t length, void* context)
{
    IdMatch& match = *static_cast<IdMatch*>(context);
    match.told = true;
    match.same = false;
    // One byte a character in the legacy code page, which keeps ASCII as it is.
    if (qsizetype(length) != match.wanted->size())
        return {};
    const QChar* wanted = match.wanted->constData();
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) {
            match.same = vek::decodeNarrow(bytes, qsizetype(length)) == *match.wanted;
            return {};
        }
        if (wanted[i].unicode() != b)
            return {};
    }
    match.same = true;
    return {};
}

// An id or a text read only to be checked and passed over: nothing is made of it.
QString skipText(const char*, std::uint32_t, void*) { return QString(); }

// Whether an array of this element type stores its elements' bytes.
bool storesElementBytes(com::VARTYPE vt)
{
    using namespace com;
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL: case VT_I4: case VT_UI4: case VT_R4:
    case VT_ERROR: case VT_R8: case VT_CY: case VT_DATE:
        return true;
    default:
        return false;
    }
}

// Counts the elements without bytes of the array value at the archive's position against the
// open scope, before the value is read: over what the scope allows, the value is refused. The
// header is only looked at; a value that cannot be read is left to the reader, which fails on it.
void chargeBytelessElements(vek::Archive& archive)
{
    std::uint64_t* const left = t_bytelessLeft;
    if (!left || !archive.CanSeek())
        return;
    const std::int32_t at = archive.Seek(0, vek::ArchiveCurrent);
    if (at < 0)
        return;
    constexpr std::uint64_t kCeiling = std::uint64_t(1) << 40;
    std::uint64_t elements = 0;
    try {
        const com::VARTYPE vt = archive.ReadWord();
        if ((vt & com::VT_ARRAY) && !(vt & com::VT_VECTOR)) {
            const com::VARTYPE element = archive.ReadWord();
            const std::uint32_t dimensions = archive.ReadDword();
            if (dimensions > 0 && dimensions <= 64 && !storesElementBytes(element)) {
                elements = 1;
                for (std::uint32_t i = 0; i < dimensions; ++i) {
                    archive.ReadDword(); // the lower bound
                    elements = std::min(elements * archive.ReadDword(), kCeiling);
                }
            }
        }
    } catch (const vek::ArchiveException&) {
        elements = 0;
    }
    archive.Seek(at, vek::ArchiveBegin);
    if (elements > *left)
        throw vek::ArchiveException(vek::ArchiveBadSchema);
    *left -= elements;
}

com::Variant readCountedVariant(vek::Archive& archive)
{
    if (t_bytelessLeft)
        chargeBytelessElements(archive);
    return vek::ReadVariant(archive);
}

// The same over memory, where the type word is looked at in place: only an array's header is
// read twice.
com::Variant readCountedVariant(vek::ArchiveMemory& memory)
{
    const std::uint32_t at = memory.Position();
    if (t_bytelessLeft && at < memory.Size() && memory.Size() - at >= 2 && (memory.Data()[at + 1] & (com::VT_ARRAY >> 8)))
        chargeBytelessElements(memory);
    return vek::ReadVariant(memory);
}

// Passes over one stored value: a text by its length alone; anything else, or a text that is odd
// or cut short, through the full reader, which fails on it as it would have.
void skipValue(vek::ArchiveMemory& memory)
{
    const std::uint32_t typeAt = memory.Position();
    if (memory.ReadWord() == com::VT_BSTR) {
        const std::uint32_t bytes = memory.ReadDword();
        if (bytes % 2 == 0 && memory.TakeSpan(bytes))
            return;
    }
    memory.Seek(std::int32_t(typeAt), vek::ArchiveBegin);
    (void)readCountedVariant(memory);
}

} // namespace

com::Variant DetailsValues::PeekValue(const QString& id) const
{
    if (m_source.IsNull())
        return GetValue(id);
    vek::ArchiveMemory memory(const_cast<char*>(m_source.Data()) + m_begin, m_end - m_begin);
    // Read as readEntries reads, checked when the set was read: of entries with the same id
    // the last one counts, as it replaces the ones before. Other entries' texts are passed over.
    ReadSchema(memory, "DetailsValues.cpp", 108);
    const std::uint32_t count = ReadCount(memory, kStoredIdBytes + 2);
    com::Variant found;
    for (std::uint32_t i = 0; i < count; ++i) {
        ReadSchema(memory, "ObjectID.cpp", 74);
        IdMatch match{&id};
        const QString text = memory.ReadString(matchId, &match);
        const bool wanted = match.told ? match.same : text == id;
        if (!wanted) {
            skipValue(memory);
            continue;
        }
        com::Variant value = readCountedVariant(memory);
        found = value.vt() == com::VT_BSTR && value.bstrVal().isEmpty() ? com::Variant::nullBstr() : std::move(value);
    }
    return found;
}

bool DetailsValues::HasValue(const QString& id) const
{
    const Map& map = GetMap();
    const CObjectID key(id);
    auto it = lowerBound(map, key);
    return it != map.end() && it->first == key;
}

void DetailsValues::SetValue(const QString& id, const com::Variant& value)
{
    decode();
    Map& map = m_rep.GetForWrite();
    CObjectID key(id);
    auto it = map.begin() + (lowerBound(map, key) - map.begin());
    if (it == map.end() || it->first != key) {
        map.emplace(it, std::move(key), value);
        return;
    }
    if (value.isEmpty())
        map.erase(it);
    else
        it->second = value;
}

void DetailsValues::Erase(const QString& id)
{
    if (!HasValue(id))
        return;
    Map& map = m_rep.GetForWrite();
    const CObjectID key(id);
    map.erase(map.begin() + (lowerBound(map, key) - map.begin()));
}

void DetailsValues::MergeFrom(const DetailsValues& other)
{
    if (SharesWith(other))
        return;
    for (const auto& [id, value] : other.GetMap())
        SetValue(id.text(), value);
}

vek::Archive& DetailsValues::Write(vek::Archive& archive) const
{
    const Map& map = GetMap();
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(map.size()));
    for (const auto& [id, value] : map) {
        WriteObjectID(archive, id.text());
        vek::WriteVariant(archive, value);
    }
    return archive;
}

template <class ReadId, class ReadValue>
void DetailsValues::readEntries(vek::Archive& archive, const ReadId& readId, const ReadValue& readValue)
{
    ReadSchema(archive, "DetailsValues.cpp", 108);
    Clear();
    // An entry is at least an identifier and a type word.
    const std::uint32_t count = ReadCount(archive, kStoredIdBytes + 2);
    Map* map = nullptr; // made with the first entry: a set that reads none stays without a body
    for (std::uint32_t i = 0; i < count; ++i) {
        CObjectID id = readId(i);
        com::Variant value = readValue(i);
        // An empty text was stored as a zero length, which stands for a null string.
        if (value.vt() == com::VT_BSTR && value.bstrVal().isEmpty())
            value = com::Variant::nullBstr();
        // Values are written in id order, so each one normally goes at the end, with no search
        // and no second parse of its id; any other order goes through SetValue's rules.
        if (!map) {
            map = &m_rep.GetForWrite();
            map->reserve(ReserveFor(count));
        }
        if (map->empty() || map->back().first < id)
            map->emplace_back(std::move(id), std::move(value));
        else
            SetValue(id.text(), value);
    }
}

void DetailsValues::decodeStored() const
{
    // Detached from the members first: the read clears the set, stored form included.
    const DetailsSource source = std::exchange(m_source, DetailsSource());
    const std::uint32_t begin = std::exchange(m_begin, 0);
    const std::uint32_t end = std::exchange(m_end, 0);
    vek::ArchiveMemory memory(const_cast<char*>(source.Data()) + begin, end - begin);
    // The bytes were checked when they were read: they decode as they did then.
    const_cast<DetailsValues*>(this)->Read(memory);
}

namespace {

std::uint32_t storedDword(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16)
           | (std::uint32_t(bytes[3]) << 24);
}

// The bytes a value of a fixed size takes after its type word, or -1 for any other type.
int fixedValueBytes(std::uint16_t vt)
{
    switch (vt) {
    case com::VT_EMPTY:
    case com::VT_NULL: return 0;
    case com::VT_UI1: return 1;
    case com::VT_I2:
    case com::VT_BOOL: return 2;
    case com::VT_I4:
    case com::VT_ERROR:
    case com::VT_R4: return 4;
    case com::VT_R8:
    case com::VT_DATE:
    case com::VT_CY: return 8;
    default: return -1;
    }
}

// Passes over a stored value set whose entries all have the forms nearly every set has (ids of
// short narrow texts, values of a fixed size or texts) straight from its bytes, and tells the
// number of entries; false, with nothing passed over, for anything else, damage included, which
// the readers' own checks then meet where they always have.
bool skipPlainSet(vek::ArchiveMemory& memory, std::uint32_t* count)
{
    const std::uint8_t* data = memory.Data();
    const std::uint32_t size = memory.Size();
    std::uint32_t at = memory.Position();
    if (!data || at > size || size - at < 6 || data[at + 1] != 0x01)
        return false;
    const auto stored = std::int32_t(storedDword(data + at + 2));
    const std::uint32_t entries = stored > 0 ? std::uint32_t(stored) : 0;
    at += 6;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const int idLength = ShortStoredIdLength(data + at, size - at);
        if (idLength < 0)
            return false;
        at += 3 + std::uint32_t(idLength);
        if (size - at < 2)
            return false;
        const std::uint16_t vt = std::uint16_t(data[at] | (data[at + 1] << 8));
        at += 2;
        std::uint32_t valueBytes = 0;
        if (vt == com::VT_BSTR) {
            if (size - at < 4)
                return false;
            valueBytes = storedDword(data + at);
            if (valueBytes % 2 != 0)
                return false;
            at += 4;
        } else {
            const int fixed = fixedValueBytes(vt);
            if (fixed < 0)
                return false;
            valueBytes = std::uint32_t(fixed);
        }
        if (size - at < valueBytes)
            return false;
        at += valueBytes;
    }
    memory.TakeSpan(at - memory.Position());
    *count = entries;
    return true;
}

} // namespace

void DetailsValues::ReadDeferred(vek::ArchiveMemory& memory, const DetailsSource& source)
{
    Clear();
    const std::uint32_t begin = memory.Position();
    // The same reads and checks as readEntries, without keeping anything: a set that Read would
    // refuse is refused here, at the same byte.
    std::uint32_t count = 0;
    if (!skipPlainSet(memory, &count)) {
        ReadSchema(memory, "DetailsValues.cpp", 108);
        count = ReadCount(memory, kStoredIdBytes + 2);
        for (std::uint32_t i = 0; i < count; ++i) {
            ReadSchema(memory, "ObjectID.cpp", 74);
            memory.ReadString(skipText, nullptr);
            skipValue(memory);
        }
    }
    if (count == 0)
        return; // nothing to decode: a set without a body, as Read leaves it
    m_source = source;
    m_begin = std::uint32_t(memory.Data() + begin - reinterpret_cast<const std::uint8_t*>(source.Data()));
    m_end = m_begin + (memory.Position() - begin);
}

vek::Archive& DetailsValues::Read(vek::Archive& archive)
{
    readEntries(
        archive, [&archive](std::uint32_t) { return ReadObjectID(archive); },
        [&archive](std::uint32_t) { return readCountedVariant(archive); });
    return archive;
}

DetailsValuesReader::DetailsValuesReader(vek::Archive& archive)
    : m_archive(archive), m_memory(dynamic_cast<vek::ArchiveMemory*>(&archive))
{
}

void DetailsValuesReader::Read(DetailsValues& values)
{
    values.readEntries(
        m_archive, [this](std::uint32_t place) { return readId(place); },
        [this](std::uint32_t place) { return readValue(place); });
}

DetailsValuesReader::Recent* DetailsValuesReader::recentAt(std::size_t place)
{
    if (!m_memory)
        return nullptr;
    if (place >= m_recent.size()) {
        // Sets of a handful of fields are the rule; a long set is read past the memory.
        if (place >= 64)
            return nullptr;
        m_recent.resize(place + 1);
    }
    return &m_recent[place];
}

namespace {

// Passes over the next length bytes of memory when they equal bytes. A stored form delimits
// itself, so bytes equal to a whole one read as that one.
bool takeEqual(vek::ArchiveMemory& memory, const unsigned char* bytes, std::uint32_t length)
{
    const std::uint32_t position = memory.Position();
    const std::uint32_t size = memory.Size();
    if (length == 0 || position > size || size - position < length
        || std::memcmp(memory.Data() + position, bytes, length) != 0)
        return false;
    memory.TakeSpan(length);
    return true;
}

// Keeps the stored form that memory passed over since start, when it fits.
void remember(const vek::ArchiveMemory& memory, std::uint32_t start, unsigned char* bytes, std::uint32_t room,
              std::uint32_t* length)
{
    const std::uint32_t end = memory.Position();
    *length = 0;
    if (end <= start || end - start > room || end > memory.Size())
        return;
    std::memcpy(bytes, memory.Data() + start, end - start);
    *length = end - start;
}

} // namespace

CObjectID DetailsValuesReader::readId(std::size_t place)
{
    Recent* recent = recentAt(place);
    if (!recent)
        return ReadObjectID(m_archive);
    if (takeEqual(*m_memory, recent->idBytes, recent->idLength))
        return recent->id;
    const std::uint32_t start = m_memory->Position();
    CObjectID id = ReadObjectID(m_archive);
    remember(*m_memory, start, recent->idBytes, kLongestId, &recent->idLength);
    recent->id = id;
    return id;
}

com::Variant DetailsValuesReader::readValue(std::size_t place)
{
    Recent* recent = recentAt(place);
    if (!recent)
        return m_memory ? readCountedVariant(*m_memory) : readCountedVariant(m_archive);
    if (takeEqual(*m_memory, recent->valueBytes, recent->valueLength))
        return recent->value;
    const std::uint32_t start = m_memory->Position();
    com::Variant value = readCountedVariant(*m_memory);
    // Only texts are shared: they copy on write. Numbers gain nothing, arrays would be aliased.
    if (value.vt() == com::VT_BSTR) {
        remember(*m_memory, start, recent->valueBytes, kLongestValue, &recent->valueLength);
        recent->value = value;
    } else {
        recent->valueLength = 0;
    }
    return value;
}

namespace details {

QString FormatDateShort(double oleDate)
{
    const QDateTime dateTime = com::dateTimeFromOleDate(oleDate);
    if (!dateTime.isValid())
        return {};
    return QLocale().toString(dateTime.date(), QLocale::ShortFormat);
}

bool ParseDateText(const QString& text, double* oleDate)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    QLocale locale;
    QDate date = locale.toDate(trimmed, QLocale::ShortFormat);
    if (!date.isValid()) {
        // A two-digit short year written with four digits, or the other way round.
        QString format = locale.dateFormat(QLocale::ShortFormat);
        if (format.contains(QLatin1String("yyyy")))
            format.replace(QLatin1String("yyyy"), QLatin1String("yy"));
        else
            format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        date = locale.toDate(trimmed, format);
    }
    if (!date.isValid())
        date = QDate::fromString(trimmed, Qt::ISODate);
    if (!date.isValid())
        return false;
    *oleDate = com::oleDateFromDateTime(QDateTime(date, QTime(0, 0)));
    return true;
}

} // namespace details

QString ValueToText(const com::Variant& value)
{
    using namespace com;
    switch (value.vt()) {
    case VT_EMPTY:
        return {};
    case VT_I4:
        return QString::number(value.lVal());
    case VT_R8:
        return QString::number(value.dblVal(), 'f', 2);
    case VT_DATE:
        return details::FormatDateShort(value.date());
    default: {
        Variant text;
        if (FAILED(value.changeType(VT_BSTR, &text)))
            return {};
        return text.bstrVal();
    }
    }
}

com::Variant ConvertToFieldType(const com::Variant& value, std::int32_t fieldType)
{
    using namespace com;
    auto convert = [&value](VARTYPE to) {
        Variant result;
        if (FAILED(value.changeType(to, &result)))
            return Variant();
        return result;
    };
    try {
        switch (fieldType) {
        case FieldTypeText:
            if (value.vt() == VT_DATE)
                return Variant::fromBstr(ValueToText(value));
            return convert(VT_BSTR);
        case FieldTypeInteger:
            return convert(VT_I4);
        case FieldTypeReal:
            return convert(VT_R8);
        case FieldTypeDate: {
            if (value.isEmpty())
                return Variant();
            if (value.vt() == VT_BSTR) {
                double date = 0;
                return details::ParseDateText(value.bstrVal(), &date) ? Variant::fromDate(date) : Variant();
            }
            return convert(VT_DATE);
        }
        case FieldTypeCurrency:
            return convert(VT_CY);
        case FieldTypeYesNo:
            return convert(VT_BOOL);
        default:
            return Variant();
        }
    } catch (const std::exception&) {
        return Variant();
    }
}
