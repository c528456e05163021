/*
 * Reads ICC colour profiles, decodes their text tags and converts UTF-16 text to narrow code
 * pages. ReadHeader pulls the header, the tag table and then the tags from a ByteSource and passes
 * them to a Visitor; a non-zero result from either ends the reading, apart from SkipTag for a tag.
 * DecodeTextTag works on the bytes of one tag and fills an IccTextTag with pointers into them, so
 * those bytes must outlive the result. Numbers in a profile are big-endian and are assembled byte
 * by byte, which works on any host and at any alignment.
 */
#include "foundation/IccProfile.h"

#include <QIODevice>

#include <cstring>
#include <limits>

namespace vek {

namespace {

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

void toHost(std::uint32_t& value) { value = be32(reinterpret_cast<const std::uint8_t*>(&value)); }
void toHost(std::int32_t& value) { value = std::int32_t(be32(reinterpret_cast<const std::uint8_t*>(&value))); }
void toHost(std::uint16_t& value) { value = be16(reinterpret_cast<const std::uint8_t*>(&value)); }

// Converts in place and must run once only: on a little-endian host a second pass would swap the
// values back.
void headerToHost(IccHeader& h)
{
    for (std::uint32_t* field : {&h.size, &h.preferredCmm, &h.version, &h.deviceClass, &h.colourSpace,
                                 &h.connectionSpace, &h.signature, &h.platform, &h.flags, &h.manufacturer,
                                 &h.model, &h.attributes[0], &h.attributes[1], &h.renderingIntent, &h.creator})
        toHost(*field);
    for (std::uint16_t& part : h.dateTime)
        toHost(part);
    for (std::int32_t& xyz : h.illuminant)
        toHost(xyz);
}

// 'mluc' (version 4 profiles): a count and a record size, then one record per language and
// country: the two codes, the text's byte length and its offset from the start of the tag. Every
// record is checked against the tag before any text is taken, so a damaged tag gives nothing.
int decodeMultiLocalized(const std::uint8_t* data, std::size_t size, IccTextTag& result)
{
    if (size < 16)
        return iccReader::Malformed;
    const std::uint64_t count = be32(data + 8);
    const std::uint64_t recordSize = be32(data + 12);
    // The test for 12 comes first and also keeps the division from dividing by zero. Dividing
    // instead of multiplying avoids overflow: a tag of 44 bytes with 12-byte records has room for
    // (44 - 16) / 12 = 2 of them.
    if (recordSize < 12 || count > (size - 16) / recordSize)
        return iccReader::Malformed;
    result.unicode.reserve(std::size_t(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* record = data + 16 + i * recordSize;
        const std::uint64_t length = be32(record + 4);
        const std::uint64_t offset = be32(record + 8);
        // Comparing the length with what is left after the offset cannot wrap, provided the offset
        // was checked first. In a tag of 100 bytes, offset 90 with length 12 is refused because
        // only 10 bytes remain.
        if (length % 2 != 0 || offset > size || length > size - offset) {
            result.clear();
            return iccReader::Malformed;
        }
        std::size_t units = std::size_t(length / 2);
        // Writers differ on whether the text carries its terminator.
        while (units && be16(data + offset + 2 * (units - 1)) == 0)
            --units;
        // The language goes in the high half and the country in the low half: "en" and "US" give
        // 0x656E5553.
        const std::uint32_t language = std::uint32_t(be16(record)) << 16 | be16(record + 2);
        result.unicode.push_back({language, data + offset, units});
    }
    return iccReader::Done;
}

} // namespace

QString IccTextTag::Unicode::toString() const
{
    QString out(qsizetype(length), Qt::Uninitialized);
    for (std::size_t i = 0; i < length; ++i)
        out[qsizetype(i)] = QChar(be16(text + 2 * i));
    return out;
}

void IccTextTag::clear()
{
    narrow = nullptr;
    narrowLength = 0;
    unicode.clear();
    scriptCode = 0;
    script = nullptr;
    scriptLength = 0;
}

int iccReader::ReadHeader(ByteSource& source, unsigned flags, Visitor& visitor)
{
    IccHeader header;
    int rc = source.read(0, &header, sizeof header);
    // A source too short for a header is simply not a profile, while other read failures are
    // passed on as they are.
    if (rc == EndOfData)
        return NotAProfile;
    if (rc != 0)
        return rc;
    // This points into the header itself, so the signature and the profile size must be read
    // before headerToHost changes the bytes in place.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
    if (be32(raw + 36) != iccSignature("acsp"))
        return NotAProfile;
    // All offset arithmetic below is 64-bit: a tag's offset plus its size may pass 4 GiB.
    const std::uint64_t profileSize = be32(raw);

    if (flags & HostOrder)
        headerToHost(header);
    rc = visitor.header(header);
    if (rc != 0)
        return rc;

    std::uint8_t countBytes[4];
    rc = source.read(128, countBytes, sizeof countBytes);
    if (rc != 0)
        return rc;
    const std::uint32_t count = be32(countBytes);
    // Bounds the table's allocation, since the count comes straight from the data.
    if (count > kMaxTags)
        return Malformed;

    std::vector<std::uint8_t> table(std::size_t(count) * 12);
    if (count) {
        rc = source.read(132, table.data(), table.size());
        if (rc != 0)
            return rc;
    }

    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = table.data() + std::size_t(i) * 12;
        std::uint32_t signature = be32(entry);
        const std::uint64_t offset = be32(entry + 4);
        const std::uint32_t size = be32(entry + 8);
        // Tags are meant to start on 4-byte boundaries, but older tools (Little CMS's own early
        // profiles among them) wrote them anywhere, and colour engines read them: the data is
        // copied out byte by byte, so only a tag outside the profile or too small for its type
        // is refused.
        if (offset >= profileSize || offset + size > profileSize || size < 8)
            return Malformed;
        // Without HostOrder the visitor gets the signature with its bytes as they lie in the
        // profile, as it does the header fields.
        if (!(flags & HostOrder))
            std::memcpy(&signature, entry, 4);

        // The visitor is asked about each tag twice: first with null data, so that it can decline
        // with SkipTag before anything is read, then with the bytes. The kMaxTagSize limit comes
        // after the first call, so an oversized tag stops the reading only if the visitor wants
        // it.
        rc = visitor.tag(signature, nullptr, size);
        if (rc == SkipTag)
            continue;
        if (rc != 0)
            return rc;
        if (size > kMaxTagSize)
            return Malformed;
        // The buffer is reused for the next tag, so a visitor must copy what it keeps, including
        // anything DecodeTextTag points to.
        data.resize(size);
        rc = source.read(offset, data.data(), size);
        if (rc != 0)
            return rc;
        rc = visitor.tag(signature, data.data(), size);
        if (rc != 0 && rc != SkipTag)
            return rc;
    }
    return Done;
}

int iccReader::DecodeTextTag(const std::uint8_t* data, std::size_t size, IccTextTag& result)
{
    // Clearing first, and again on later failures, means that a refused tag leaves the result
    // empty.
    result.clear();
    if (!data || size < 8)
        return Malformed;
    const std::uint32_t type = be32(data);

    if (type == iccSignature("text")) {
        result.narrow = reinterpret_cast<const char*>(data + 8);
        result.narrowLength = size - 8;
        // At most one terminator is dropped, and a text without one is accepted.
        if (result.narrowLength && data[size - 1] == 0)
            --result.narrowLength;
        return Done;
    }
    if (type == iccSignature("mluc"))
        return decodeMultiLocalized(data, size, result);
    if (type != iccSignature("desc"))
        return NotTextTag;

    // 8 type bytes, ASCII count, language, Unicode count, script code and script count come
    // to 23 bytes besides the three texts. Counts are 32-bit values from the file: sum in 64 bits.
    if (size < 23)
        return Malformed;
    const std::uint64_t asciiCount = be32(data + 8);
    // With an ASCII count of 5 ("sRGB" and its zero) and no other text, the tag needs 23 + 5 = 28
    // bytes: the Unicode part starts at 17 and the script part at 25.
    if (23 + asciiCount > size)
        return Malformed;
    if (asciiCount) {
        if (data[12 + asciiCount - 1] != 0)
            return Malformed;
        result.narrow = reinterpret_cast<const char*>(data + 12);
        result.narrowLength = std::size_t(asciiCount - 1);
    }

    const std::uint8_t* unicode = data + 12 + asciiCount;
    const std::uint32_t language = be32(unicode);
    const std::uint64_t unicodeCount = be32(unicode + 4);
    if (23 + asciiCount + 2 * unicodeCount > size) {
        result.clear();
        return Malformed;
    }
    // The count includes the terminator, which must be there and is left out of the stored length.
    if (unicodeCount) {
        if (be16(unicode + 8 + 2 * (unicodeCount - 1)) != 0) {
            result.clear();
            return Malformed;
        }
        result.unicode.push_back({language, unicode + 8, std::size_t(unicodeCount - 1)});
    }

    const std::uint8_t* script = unicode + 8 + 2 * unicodeCount;
    // The size check above already covers this byte: it lies at 22 plus the two text lengths, and
    // the tag holds at least 23 plus them.
    const std::uint64_t scriptCount = script[2];
    if (23 + asciiCount + 2 * unicodeCount + scriptCount > size) {
        result.clear();
        return Malformed;
    }
    result.scriptCode = be16(script);
    if (scriptCount) {
        result.script = reinterpret_cast<const char*>(script + 3);
        result.scriptLength = std::size_t(scriptCount);
        // Unlike the ASCII and Unicode texts, the script text may lack its terminator.
        if (script[3 + scriptCount - 1] == 0)
            --result.scriptLength;
    }
    return Done;
}

int IccMemorySource::read(std::uint64_t offset, void* buffer, std::size_t count)
{
    // Testing the offset first keeps the subtraction from wrapping.
    if (offset > m_size || count > m_size - offset)
        return iccReader::EndOfData;
    if (count)
        std::memcpy(buffer, m_data + offset, count);
    return 0;
}

int IccDeviceSource::read(std::uint64_t offset, void* buffer, std::size_t count)
{
    // The offset is checked before the cast, as one beyond the range of qint64 would turn
    // negative.
    if (offset > std::uint64_t(std::numeric_limits<qint64>::max()) || !m_device.seek(qint64(offset)))
        return kReadFailed;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // A device may deliver fewer bytes than asked for, so reading goes on until the count is
    // reached. On failure the buffer may be partly filled.
    while (done < count) {
        const qint64 n = m_device.read(out + done, qint64(count - done));
        if (n < 0)
            return kReadFailed;
        if (n == 0)
            return iccReader::EndOfData;
        done += std::size_t(n);
    }
    return 0;
}

namespace {

// Windows-1252 for 0x80..0x9F; the rest of the page is Latin-1. Zero marks the five unused codes.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Gives the byte for a code point, or -1 when the code page has none. The ANSI code page takes the
// default branch and so is treated as Windows-1252.
int narrowByte(unsigned codePage, char32_t c)
{
    switch (codePage) {
    case kCodePageAscii:
        return c < 0x80 ? int(c) : -1;
    case kCodePageLatin1:
        return c < 0x100 ? int(c) : -1;
    default: // Windows-1252
        if (c < 0x80 || (c >= 0xA0 && c < 0x100))
            return int(c);
        // The position in the table gives the byte: U+2019 stands at index 18 and becomes 0x92.
        for (int i = 0; i < 32; ++i)
            if (kWindows1252High[i] && kWindows1252High[i] == c)
                return 0x80 + i;
        return -1;
    }
}

} // namespace

// A length of -1 means that the text ends at its zero; smaller values are refused. When the result
// is false, narrow is left untouched.
bool WideToNarrow(unsigned codePage, unsigned /*flags*/, const char16_t* wide, int length, QByteArray& narrow,
                  const char* defaultChar, bool* usedDefault)
{
    if (usedDefault)
        *usedDefault = false;
    if (!wide || length < -1)
        return false;
    if (codePage != kCodePageAnsi && codePage != kCodePageWindows1252 && codePage != kCodePageAscii
        && codePage != kCodePageLatin1 && codePage != kCodePageUtf8)
        return false;
    const qsizetype n = length == -1 ? qsizetype(std::char_traits<char16_t>::length(wide)) : length;
    const QString text = QString::fromUtf16(wide, n);
    if (codePage == kCodePageUtf8) {
        // Lone surrogates cannot be written in UTF-8: they take the replacement character.
        for (qsizetype i = 0; i < n; ++i) {
            // A valid pair is stepped over as a whole. This loop only decides usedDefault; toUtf8
            // does the conversion, and defaultChar plays no part in it.
            if (QChar::isHighSurrogate(wide[i]) && i + 1 < n && QChar::isLowSurrogate(wide[i + 1])) {
                ++i;
                continue;
            }
            if (QChar::isSurrogate(wide[i]) && usedDefault)
                *usedDefault = true;
        }
        narrow = text.toUtf8();
        return true;
    }
    const char fallback = defaultChar ? *defaultChar : '?';
    narrow.clear();
    narrow.reserve(n);
    // Going by code points makes a surrogate pair one character, so U+1F600 gives a single
    // fallback byte instead of two.
    for (char32_t c : text.toUcs4()) {
        const int byte = narrowByte(codePage, c);
        if (byte < 0) {
            narrow.append(fallback);
            if (usedDefault)
                *usedDefault = true;
        } else {
            narrow.append(char(byte));
        }
    }
    return true;
}

} // namespace vek
