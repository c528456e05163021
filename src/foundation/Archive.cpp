/*
 * Turns numbers, texts, variants and arrays into little-endian bytes and back, over a stream or a
 * memory buffer. The format code works only through Archive, so both stores get the same layout. A
 * read first tries the memory buffer inline; what that cannot serve comes to the slow readers
 * here, which call the virtual Read and turn a short count into the end-of-file exception. Stored
 * lengths and counts are compared with Remaining before large allocations. Reader and writer of a
 * layout mirror each other field by field, so a change to one needs the matching change to the
 * other.
 */
#include "foundation/Archive.h"

#include "foundation/CodePage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace vek {

namespace {

// Below this size an allocation is cheap enough to make before the read proves the data is
// there; above it, the remaining data is checked first.
constexpr std::uint64_t kCheckedAllocation = 64 * 1024;

// Arrays whose elements carry no bytes could claim any count; this bounds them.
constexpr std::uint64_t kMaxBytelessElements = 1u << 20;
// Limits the bounds vector of a stored array; at 8 stored bytes per dimension, the largest
// accepted header holds 512 bytes of bounds.
constexpr std::uint32_t kMaxArrayDimensions = 64;

[[noreturn]] void throwEndOfFile() { throw ArchiveException(ArchiveEndOfFile); }

// Builds a text such as "ArchiveStream COM Error 0x80004005", a newline and, when the system has
// one, its description. It is thrown as a plain runtime_error, so a handler for ArchiveException
// does not catch a failing stream.
[[noreturn]] void throwStreamError(HRESULT hr)
{
    std::string text = "ArchiveStream COM Error 0x";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(hr));
    text += hex;
    text += "\n";
    QString system = hresultText(hr);
    if (!system.isEmpty())
        text += system.toStdString() + "\r\n";
    throw std::runtime_error(text);
}

// Collects the bytes by shifting, lowest first: 34 12 becomes 0x1234. The result is then copied as
// a bit pattern and not converted, which keeps floats and doubles exact.
template <class T>
T readLittleEndian(Archive& archive)
{
    std::uint8_t bytes[sizeof(T)];
    archive.ReadBytes(bytes, sizeof(T));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    T result;
    if constexpr (sizeof(T) == 8) {
        std::memcpy(&result, &value, 8);
    } else {
        // Cut to an unsigned type of T's own width first, so that the copy below takes the value's
        // bytes and not part of a wider integer.
        auto narrow = static_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>(value);
        std::memcpy(&result, &narrow, sizeof(T));
    }
    return result;
}

template <class T>
void writeLittleEndian(Archive& archive, T value)
{
    std::uint8_t bytes[sizeof(T)];
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = std::uint8_t(bits >> (8 * i));
    archive.WriteBytes(bytes, sizeof(T));
}

// A length prefix in one of its three forms; *wideMarker is set when the prefix is the wide
// marker instead of a length.
std::uint32_t readLengthPrefix(Archive& archive, bool* wideMarker)
{
    *wideMarker = false;
    // The forms by example: length 5 is stored as 05, 300 as FF 2C 01, and 70000 as FF FF FF 70 11
    // 01 00. The bytes FF FE FF are the wide marker.
    std::uint8_t first = archive.ReadByte();
    if (first < 0xFF)
        return first;
    std::uint16_t word = archive.ReadWord();
    // This word is taken by the marker, which is why WriteStringLength gives a length of exactly
    // 0xFFFE the four-byte form.
    if (word == 0xFFFE) {
        *wideMarker = true;
        return 0;
    }
    if (word != 0xFFFF)
        return word;
    std::uint32_t dword = archive.ReadDword();
    if (dword == 0xFFFFFFFFu)
        *wideMarker = true;
    return dword;
}

// Decides what WriteVariant may store. The types listed here must each have a case in WriteVariant
// and ReadVariant: one accepted here but missing in the writer would leave a lone type word in the
// data, with no value behind it.
bool isRefusedType(com::VARTYPE vt)
{
    using namespace com;
    // For an array only the flags are judged, not the element type; an element type without a
    // stored size is written as a header without elements.
    if (vt & VT_ARRAY)
        return (vt & VT_VECTOR) != 0;
    if (vt & (VT_BYREF | VT_VECTOR))
        return true;
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_BOOL: case VT_UI1: case VT_I4: case VT_R4:
    case VT_ERROR: case VT_R8: case VT_DATE: case VT_CY: case VT_BSTR:
        return false;
    default:
        return true;
    }
}

// Element types whose values the array layout stores, with their byte sizes.
std::uint32_t storedElementSize(com::VARTYPE vt)
{
    using namespace com;
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
    }
}

// Writes exactly the width storedElementSize gives for vt, whatever type the element has now. The
// reader computes its byte count from that table, so the two must agree for each type.
void writeElement(Archive& archive, com::VARTYPE vt, const com::Variant& element)
{
    using namespace com;
    Variant value;
    // An element that cannot be converted is replaced by an empty variant converted to vt, so its
    // slot is still filled and the elements after it keep their places.
    if (FAILED(element.changeType(vt, &value)))
        value = Variant().converted(vt);
    switch (vt) {
    case VT_I1: archive.WriteByte(std::uint8_t(value.cVal())); break;
    case VT_UI1: archive.WriteByte(value.bVal()); break;
    case VT_I2: archive.WriteWord(std::uint16_t(value.iVal())); break;
    case VT_UI2: archive.WriteWord(value.uiVal()); break;
    case VT_BOOL: archive.WriteWord(std::uint16_t(value.boolVal())); break;
    case VT_I4: archive.WriteDword(std::uint32_t(value.lVal())); break;
    case VT_UI4: archive.WriteDword(value.ulVal()); break;
    case VT_ERROR: archive.WriteDword(std::uint32_t(value.scode())); break;
    case VT_R4: archive.WriteFloat(value.fltVal()); break;
    case VT_R8: archive.WriteDouble(value.dblVal()); break;
    case VT_DATE: archive.WriteDouble(value.date()); break;
    case VT_CY: archive.WriteInt64(value.cyVal().value); break;
    default: break;
    }
}

// Counterpart of writeElement, with the same widths. A boolean is read as true for any nonzero
// word.
com::Variant readElement(Archive& archive, com::VARTYPE vt)
{
    using namespace com;
    switch (vt) {
    case VT_I1: return Variant::fromI1(std::int8_t(archive.ReadByte()));
    case VT_UI1: return Variant::fromUI1(archive.ReadByte());
    case VT_I2: return Variant::fromI2(std::int16_t(archive.ReadWord()));
    case VT_UI2: return Variant::fromUI2(archive.ReadWord());
    case VT_BOOL: return Variant::fromBool(archive.ReadWord() != 0);
    case VT_I4: return Variant::fromI4(archive.ReadLong());
    case VT_UI4: return Variant::fromUI4(archive.ReadDword());
    case VT_ERROR: return Variant::fromError(archive.ReadLong());
    case VT_R4: return Variant::fromR4(archive.ReadFloat());
    case VT_R8: return Variant::fromR8(archive.ReadDouble());
    case VT_DATE: return Variant::fromDate(archive.ReadDouble());
    case VT_CY: return Variant::fromCurrency(Currency{archive.ReadInt64()});
    default: return Variant();
    }
}

} // namespace

// ---- primitives ----

void Archive::readBytesSlow(void* buffer, std::uint32_t count)
{
    // Returns before Read is called, because an archive without data throws there even when
    // nothing is asked for.
    if (count == 0)
        return;
    // Read is called once and not repeated: a count below the one requested is taken as the end of
    // the data. The bytes it did deliver are already consumed by then.
    if (Read(buffer, count) != count)
        throwEndOfFile();
}

void Archive::WriteBytes(const void* buffer, std::uint32_t count)
{
    if (count == 0)
        return;
    // A partial write is not continued or undone; the bytes that were taken stay in the archive
    // when this throws.
    if (Write(buffer, count) != count)
        throw std::runtime_error("Archive Short Write");
}

void Archive::RequireRemaining(std::uint64_t bytes)
{
    // A negative result means the archive cannot tell, and the check passes. Too little data is
    // then found only by the read that follows, so this call does not replace the check in
    // readBytesSlow.
    std::int64_t left = Remaining();
    if (left >= 0 && std::uint64_t(left) < bytes)
        throwEndOfFile();
}

std::uint8_t Archive::readByteSlow()
{
    std::uint8_t value;
    // Goes straight to the slow path, since ReadByte has already tried the inline one and failed.
    readBytesSlow(&value, 1);
    return value;
}

std::uint16_t Archive::readWordSlow()
{
    std::uint8_t bytes[2];
    readBytesSlow(bytes, 2);
    return std::uint16_t(bytes[0] | (bytes[1] << 8));
}

std::uint32_t Archive::readDwordSlow()
{
    std::uint8_t bytes[4];
    readBytesSlow(bytes, 4);
    // The casts come before the shifts: a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16)
           | (std::uint32_t(bytes[3]) << 24);
}
std::int64_t Archive::ReadInt64() { return readLittleEndian<std::int64_t>(*this); }
float Archive::ReadFloat() { return readLittleEndian<float>(*this); }
double Archive::ReadDouble() { return readLittleEndian<double>(*this); }

void Archive::WriteByte(std::uint8_t value) { WriteBytes(&value, 1); }
void Archive::WriteWord(std::uint16_t value) { writeLittleEndian(*this, value); }
void Archive::WriteDword(std::uint32_t value) { writeLittleEndian(*this, value); }
void Archive::WriteInt64(std::int64_t value) { writeLittleEndian(*this, value); }
void Archive::WriteFloat(float value) { writeLittleEndian(*this, value); }
void Archive::WriteDouble(double value) { writeLittleEndian(*this, value); }

void Archive::WriteStringLength(std::uint32_t length)
{
    // Picks the shortest form that readLengthPrefix can tell apart. 254 still takes one byte; 255
    // needs the escape byte and a word, since 0xFF itself is the escape. From 0xFFFE on the word
    // values are reserved, so the length moves into a dword.
    if (length < 0xFF) {
        WriteByte(std::uint8_t(length));
    } else if (length < 0xFFFE) {
        WriteByte(0xFF);
        WriteWord(std::uint16_t(length));
    } else {
        WriteByte(0xFF);
        WriteWord(0xFFFF);
        WriteDword(length);
    }
}

namespace {

// Fits decodeNarrow to the ShortTextDecoder signature, so that the plain ReadString shares the
// code of the other one; the context is not used.
QString decodeShortNarrow(const char* bytes, std::uint32_t length, void*)
{
    return decodeNarrow(bytes, qsizetype(length));
}

} // namespace

QString Archive::ReadString() { return ReadString(decodeShortNarrow, nullptr); }

QString Archive::ReadString(ShortTextDecoder decodeShort, void* context)
{
    bool wide = false;
    std::uint32_t length = readLengthPrefix(*this, &wide);
    if (!wide) {
        // Most stored texts are short: decode them where they lie in memory, else from the
        // stack, with one allocation (the text).
        char small[256];
        // Only texts of up to 256 bytes reach the caller's decoder. Longer ones go to decodeNarrow
        // below, whatever decoder was passed.
        if (length <= sizeof small) {
            // The span points into the archive's own buffer, which a later growing write may move,
            // so a decoder must not keep the pointer. Null means a stream or too few bytes;
            // ReadBytes then does the read or reports the end.
            const std::uint8_t* span = m_memory ? m_memory->TakeSpan(length) : nullptr;
            if (span)
                return decodeShort(reinterpret_cast<const char*>(span), length, context);
            ReadBytes(small, length);
            return decodeShort(small, length, context);
        }
        // A damaged prefix could claim up to 4 GB. Where the archive knows its size, this fails
        // before the vector is allocated.
        if (length > kCheckedAllocation)
            RequireRemaining(length);
        std::vector<char> bytes(length);
        ReadBytes(bytes.data(), length);
        return decodeNarrow(bytes.data(), qsizetype(length));
    }
    bool marker = false;
    // After the marker comes a second prefix in the same forms, this time counting UTF-16 units
    // and not bytes.
    std::uint32_t units = readLengthPrefix(*this, &marker);
    if (marker)
        throwEndOfFile(); // a wide marker where the wide length belongs: no sound reading
    // Widened before doubling: 0x80000000 units would wrap to 0 bytes in 32 bits.
    std::uint64_t bytes = std::uint64_t(units) * 2;
    if (bytes > kCheckedAllocation)
        RequireRemaining(bytes);
    // ReadBytes takes a 32-bit count. This still matters after the check above, which lets an
    // archive of unknown size pass.
    if (bytes > 0xFFFFFFFFull)
        throwEndOfFile();
    QString text(qsizetype(units), Qt::Uninitialized);
    std::vector<std::uint8_t> raw(bytes);
    ReadBytes(raw.data(), std::uint32_t(bytes));
    // Units are put together from low and high byte, so the result does not depend on the byte
    // order of the machine.
    for (std::uint32_t i = 0; i < units; ++i)
        text[i] = QChar(char16_t(raw[2 * i] | (raw[2 * i + 1] << 8)));
    return text;
}

void WriteArchiveString(Archive& archive, const QString& text)
{
    QByteArray narrow;
    // The form is chosen before anything is written, because the prefix differs. A narrow length
    // counts encoded bytes, which need not equal the number of characters.
    if (encodeNarrow(text, &narrow)) {
        archive.WriteStringLength(std::uint32_t(narrow.size()));
        archive.WriteBytes(narrow.constData(), std::uint32_t(narrow.size()));
        return;
    }
    // The wide form: the marker, then a length in UTF-16 units, then the units.
    archive.WriteByte(0xFF);
    // With the escape byte this gives FF FE FF. A text of 300 units then goes on with FF 2C 01 and
    // 600 bytes of data.
    archive.WriteWord(0xFFFE);
    archive.WriteStringLength(std::uint32_t(text.size()));
    std::vector<std::uint8_t> raw(std::size_t(text.size()) * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t unit = text[i].unicode();
        raw[2 * i] = std::uint8_t(unit & 0xFF);
        raw[2 * i + 1] = std::uint8_t(unit >> 8);
    }
    archive.WriteBytes(raw.data(), std::uint32_t(raw.size()));
}

// ---- variants ----

bool IsArchivableVariant(const com::Variant& value)
{
    // An array type with no array behind it is refused as well, since WriteVariant dereferences
    // the pointer.
    if (isRefusedType(value.vt()))
        return false;
    return !(value.vt() & com::VT_ARRAY) || value.array();
}

void WriteVariant(Archive& archive, const com::Variant& value)
{
    using namespace com;
    // Checked before the type word goes out, so that a refused value leaves nothing behind.
    if (!IsArchivableVariant(value))
        throw ArchiveException(ArchiveBadSchema);
    const VARTYPE vt = value.vt();
    archive.WriteWord(vt);
    if (vt & VT_ARRAY) {
        // The array's own element type follows the variant's type word, so the type is stored
        // twice; ReadVariant builds the value from the second one.
        WriteSafeArrayValues(archive, *value.array());
        return;
    }
    switch (vt) {
    case VT_EMPTY: case VT_NULL: break;
    case VT_I2: archive.WriteWord(std::uint16_t(value.iVal())); break;
    // True is written as 0xFFFF whatever nonzero value the variant holds, while the reader accepts
    // any nonzero word.
    case VT_BOOL: archive.WriteWord(value.boolVal() ? 0xFFFF : 0); break;
    case VT_UI1: archive.WriteByte(value.bVal()); break;
    case VT_I4: archive.WriteDword(std::uint32_t(value.lVal())); break;
    case VT_ERROR: archive.WriteDword(std::uint32_t(value.scode())); break;
    case VT_R4: archive.WriteFloat(value.fltVal()); break;
    case VT_R8: archive.WriteDouble(value.dblVal()); break;
    case VT_DATE: archive.WriteDouble(value.date()); break;
    case VT_CY: archive.WriteInt64(value.cyVal().value); break;
    // Texts in variants do not use the string prefix or the narrow code page: a dword with the
    // length in bytes comes first, then UTF-16 units. "ab" is stored as 04 00 00 00 61 00 62 00.
    case VT_BSTR: {
        const QString& text = value.bstrVal();
        archive.WriteDword(std::uint32_t(text.size()) * 2);
        archive.WriteBytes(text.utf16(), std::uint32_t(text.size()) * 2);
        break;
    }
    default: break;
    }
}

com::Variant ReadVariant(Archive& archive)
{
    using namespace com;
    const VARTYPE vt = archive.ReadWord();
    if (vt & VT_ARRAY) {
        // Refuses the same combination of flags as isRefusedType, so what the writer rejects is
        // not accepted here.
        if (vt & VT_VECTOR)
            throw ArchiveException(ArchiveBadSchema);
        return Variant::fromArray(ReadSafeArrayValues(archive));
    }
    switch (vt) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::null();
    case VT_I2: return Variant::fromI2(std::int16_t(archive.ReadWord()));
    case VT_BOOL: return Variant::fromBool(archive.ReadWord() != 0);
    case VT_UI1: return Variant::fromUI1(archive.ReadByte());
    case VT_I4: return Variant::fromI4(archive.ReadLong());
    case VT_ERROR: return Variant::fromError(archive.ReadLong());
    case VT_R4: return Variant::fromR4(archive.ReadFloat());
    case VT_R8: return Variant::fromR8(archive.ReadDouble());
    case VT_DATE: return Variant::fromDate(archive.ReadDouble());
    case VT_CY: return Variant::fromCurrency(Currency{archive.ReadInt64()});
    case VT_BSTR: {
        std::uint32_t bytes = archive.ReadDword();
        // The length counts bytes, so an odd one cannot be a run of UTF-16 units.
        if (bytes % 2)
            throw ArchiveException(ArchiveUnknown);
        if (bytes > kCheckedAllocation)
            archive.RequireRemaining(bytes);
        // UTF-16 little-endian goes straight into the text's own buffer.
        QString text(qsizetype(bytes / 2), Qt::Uninitialized);
        archive.ReadBytes(text.data(), bytes);
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
            for (QChar& c : text)
                c = QChar(char16_t((c.unicode() >> 8) | (c.unicode() << 8)));
        return Variant::fromBstr(text);
    }
    default:
        // The size of an unknown type's value is not known either, so it cannot be skipped and
        // reading stops here.
        throw ArchiveException(ArchiveBadSchema);
    }
}

void WriteSafeArrayValues(Archive& archive, const com::SafeArray& array)
{
    // A 2 by 3 array of VT_I4 takes 46 bytes: 2 for the type, 4 for the dimension count, 8 for
    // each of the two bounds and 24 for the elements.
    archive.WriteWord(array.elementType());
    archive.WriteDword(array.dimensions());
    for (const com::SafeArrayBound& bound : array.bounds()) {
        archive.WriteDword(std::uint32_t(bound.lowerBound));
        archive.WriteDword(bound.count);
    }
    // For other element types, such as VT_BSTR, the data ends with the bounds. The shape survives
    // but the contents do not.
    if (storedElementSize(array.elementType()) == 0)
        return;
    for (std::size_t i = 0; i < array.elementCount(); ++i)
        writeElement(archive, array.elementType(), array.at(i));
}

com::SafeArrayPtr ReadSafeArrayValues(Archive& archive)
{
    const com::VARTYPE elementType = archive.ReadWord();
    const std::uint32_t dimensions = archive.ReadDword();
    if (dimensions > kMaxArrayDimensions)
        throw ArchiveException(ArchiveBadSchema);
    // Each bound is a long and a dword, 8 bytes, and they must be there before the vector is
    // sized.
    archive.RequireRemaining(std::uint64_t(dimensions) * 8);
    std::vector<com::SafeArrayBound> bounds(dimensions);
    // No dimensions means no elements. Otherwise the product starts at 1, and one dimension with a
    // count of 0 makes it 0 for good.
    std::uint64_t total = dimensions ? 1 : 0;
    for (com::SafeArrayBound& bound : bounds) {
        bound.lowerBound = archive.ReadLong();
        bound.count = archive.ReadDword();
        total *= bound.count;
        // Checked after each factor: both operands then stay below 2^32, so the 64-bit product
        // cannot wrap past the test.
        if (total > 0xFFFFFFFFull)
            throw ArchiveException(ArchiveBadSchema);
    }
    const std::uint32_t size = storedElementSize(elementType);
    // With no bytes per element the remaining data says nothing about the count, so the fixed
    // limit of 1048576 takes its place.
    if (size == 0 && total > kMaxBytelessElements)
        throw ArchiveException(ArchiveBadSchema);
    // Bounds of 3 and 4 with VT_R8 need 12 × 8 = 96 bytes. This runs before the array is created,
    // so a false count fails without the allocation.
    archive.RequireRemaining(total * size);
    auto array = std::make_shared<com::SafeArray>(elementType, std::move(bounds));
    // Elements without a stored form keep the state the SafeArray constructor gave them.
    if (size)
        for (std::size_t i = 0; i < array->elementCount(); ++i)
            array->setAt(i, readElement(archive, elementType));
    return array;
}

// ---- stream archive ----

std::uint32_t TArchiveStream<void>::Read(void* buffer, std::uint32_t count)
{
    if (!m_stream)
        throw std::invalid_argument("Archive Uninitialized");
    std::uint32_t done = 0;
    HRESULT hr = m_stream->read(buffer, count, &done);
    if (FAILED(hr))
        throwStreamError(hr);
    // A short count is no error at this level; readBytesSlow decides whether the caller needed the
    // rest.
    return done;
}

std::uint32_t TArchiveStream<void>::Write(const void* buffer, std::uint32_t count)
{
    if (!m_stream)
        throw std::invalid_argument("Archive Uninitialized");
    std::uint32_t done = 0;
    HRESULT hr = m_stream->write(buffer, count, &done);
    if (FAILED(hr))
        throwStreamError(hr);
    return done;
}

std::int32_t TArchiveStream<void>::Seek(std::int32_t offset, int origin)
{
    if (!m_stream)
        throw ComError(E_POINTER);
    std::uint64_t position = 0;
    // The origin is passed on as a number, so the values of ArchiveOrigin and storage::SeekOrigin
    // have to stay equal.
    HRESULT hr = m_stream->seek(std::int64_t(offset), storage::SeekOrigin(origin), &position);
    if (FAILED(hr))
        throwStreamError(hr);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(position));
}

std::int32_t TArchiveStream<void>::SetSize(std::int32_t size)
{
    if (!m_stream)
        throw ComError(E_POINTER);
    HRESULT hr = m_stream->setSize(static_cast<std::uint64_t>(std::int64_t(size)));
    if (FAILED(hr))
        throwStreamError(hr);
    return size;
}

std::unique_ptr<Archive> TArchiveStream<void>::Clone()
{
    // Returns null here, while a stream that fails to clone throws.
    if (!m_stream)
        return nullptr;
    storage::StreamPtr copy;
    HRESULT hr = m_stream->clone(&copy);
    if (FAILED(hr))
        throwStreamError(hr);
    return std::make_unique<TArchiveStream<void>>(std::move(copy));
}

std::int64_t TArchiveStream<void>::Remaining()
{
    if (!m_stream)
        return -1;
    std::uint64_t position = 0;
    // Asks for the position by moving zero bytes. Failures in this method give -1 and not an
    // exception, which turns the length check off and leaves the read itself to report trouble.
    if (FAILED(m_stream->seek(0, storage::SeekOrigin::Current, &position)))
        return -1;
    storage::StatInfo info;
    // A position past the end gives 0, because the unsigned difference would wrap to a huge
    // number.
    if (SUCCEEDED(m_stream->stat(&info, storage::STATFLAG_NONAME)))
        return info.size > position ? std::int64_t(info.size - position) : 0;
    // For streams that cannot report their size: go to the end, note the position and go back. The
    // way back must stay, or the next read would start at the end.
    std::uint64_t end = 0;
    if (FAILED(m_stream->seek(0, storage::SeekOrigin::End, &end)))
        return -1;
    m_stream->seek(std::int64_t(position), storage::SeekOrigin::Set, nullptr);
    return end > position ? std::int64_t(end - position) : 0;
}

// ---- memory archive ----

TArchiveMemory<void>::TArchiveMemory() { m_memory = this; }

// The size starts at the full length, so the whole buffer counts as data and can be read at once.
// A write beyond length throws, since this buffer is not grown.
TArchiveMemory<void>::TArchiveMemory(void* callerBuffer, std::uint32_t length)
    : m_callerBuffer(true), m_data(static_cast<std::uint8_t*>(callerBuffer)), m_capacity(length), m_size(length),
      m_step(0xFFFFFFFFu)
{
    m_memory = this;
}

TArchiveMemory<void>::TArchiveMemory(const TArchiveMemory& other)
    : Archive(), m_callerBuffer(other.m_callerBuffer), m_capacity(other.m_capacity), m_size(other.m_size),
      m_position(other.m_position), m_step(other.m_step)
{
    // The pointer must name this object; other's would make inline reads take bytes and move the
    // position there.
    m_memory = this;
    // A copy over a caller's buffer shares that buffer, so writes through one show in the other,
    // and the caller must keep it alive for both. An owned buffer is duplicated at its full
    // capacity. The position is copied in either case.
    if (m_callerBuffer) {
        m_data = other.m_data;
    } else if (other.m_data && other.m_capacity) {
        m_data = static_cast<std::uint8_t*>(std::malloc(other.m_capacity));
        if (!m_data)
            throw std::bad_alloc();
        std::memcpy(m_data, other.m_data, other.m_capacity);
    }
}

TArchiveMemory<void>::~TArchiveMemory()
{
    if (!m_callerBuffer)
        std::free(m_data);
}

void TArchiveMemory<void>::SetGrowthStep(std::uint32_t step)
{
    // The step is a divisor in Write and SetSize.
    if (step == 0)
        throw std::invalid_argument("Archive Growth Step");
    m_step = step;
}

QByteArray TArchiveMemory<void>::ToByteArray() const
{
    // Copies the data up to the size, not the capacity, wherever the position stands. The result
    // stays valid when the archive grows or goes away.
    return m_data ? QByteArray(reinterpret_cast<const char*>(m_data), qsizetype(m_size)) : QByteArray();
}

void TArchiveMemory<void>::Reallocate(std::uint32_t capacity)
{
    // Freed explicitly, because realloc with a size of 0 does not behave the same everywhere.
    if (capacity == 0) {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
        return;
    }
    void* grown = std::realloc(m_data, capacity);
    // A failed realloc leaves the old block alone, and m_data still points to it, so the archive
    // keeps its contents when this throws.
    if (!grown)
        throw std::bad_alloc();
    m_data = static_cast<std::uint8_t*>(grown);
    m_capacity = capacity;
}

std::uint32_t TArchiveMemory<void>::Read(void* buffer, std::uint32_t count)
{
    if (!m_data)
        throw std::invalid_argument("Archive Uninitialized");
    if (count == 0)
        return 0;
    // Seek and a shrinking SetSize can leave the position past the end. Without this test the
    // subtraction below would wrap and the copy would run out of the buffer.
    if (m_position > m_size)
        throw std::runtime_error("Archive Offset");
    std::uint32_t n = std::min(count, m_size - m_position);
    std::memcpy(buffer, m_data + m_position, n);
    m_position += n;
    return n;
}

std::uint32_t TArchiveMemory<void>::Write(const void* buffer, std::uint32_t count)
{
    if (count == 0)
        return 0;
    if (m_position > m_size)
        throw std::runtime_error("Archive Offset");
    // Summed in 64 bits, so that a position near 4 GB plus the count cannot wrap and look as if it
    // fitted.
    std::uint64_t end = std::uint64_t(m_position) + count;
    if (end > m_capacity) {
        if (m_callerBuffer)
            throw std::runtime_error("Archive User Buffer");
        // Rounds up to a whole number of steps. With the step of 4000, writing 20 bytes at
        // position 3990 ends at 4010, and (4010 + 3999) / 4000 = 2 steps give 8000 bytes.
        std::uint64_t rounded = (end + m_step - 1) / m_step * std::uint64_t(m_step);
        if (rounded > 0xFFFFFFFFull)
            throw std::bad_alloc();
        Reallocate(std::uint32_t(rounded));
    }
    std::memcpy(m_data + m_position, buffer, count);
    m_position += count;
    // Overwriting in the middle leaves the size alone; only a write past the old end raises it.
    m_size = std::max(m_size, m_position);
    return count;
}

std::int32_t TArchiveMemory<void>::Seek(std::int32_t offset, int origin)
{
    // The position is not checked here, only when Read or Write uses it. A negative offset works
    // through unsigned wraparound: -4 from position 10 adds 0xFFFFFFFC and gives 6.
    switch (origin) {
    case ArchiveBegin: m_position = std::uint32_t(offset); break;
    case ArchiveCurrent: m_position += std::uint32_t(offset); break;
    case ArchiveEnd: m_position = m_size + std::uint32_t(offset); break;
    default: throw std::invalid_argument("Archive Origin");
    }
    return static_cast<std::int32_t>(m_position);
}

std::int32_t TArchiveMemory<void>::SetSize(std::int32_t size)
{
    if (m_callerBuffer)
        throw std::runtime_error("Archive User Buffer");
    const std::uint32_t n = static_cast<std::uint32_t>(size);
    // The same rounding as in Write, but it also shrinks: size 4001 gives a capacity of 8000, and
    // size 0 gives 0, which frees the buffer.
    std::uint64_t rounded = (std::uint64_t(n) + m_step - 1) / m_step * std::uint64_t(m_step);
    if (rounded > 0xFFFFFFFFull)
        throw std::bad_alloc();
    if (rounded != m_capacity)
        Reallocate(std::uint32_t(rounded));
    // The position stays where it was, so after a cut below it the caller has to seek before the
    // next read or write.
    m_size = n;
    return size;
}

std::int64_t TArchiveMemory<void>::Remaining()
{
    // Known without a failure case, so for a memory archive RequireRemaining is a real check. A
    // position past the end counts as nothing left.
    return m_position < m_size ? std::int64_t(m_size - m_position) : 0;
}

} // namespace vek
