#include "foundation/Xml.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <strings.h>

namespace {

constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Input is read in blocks that start small (most documents are) and double up to the largest
// size; the consumed part of the buffer is dropped once it passes the threshold (always at a
// token boundary, so that indices within a token stay valid).
constexpr std::size_t kFirstReadBlock = 4 * 1024;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kCompactThreshold = 64 * 1024;
constexpr std::size_t kCapacityLimit = 2147483647;
// An XML declaration longer than this cannot be well-formed in practice; it stops the search
// for its end so that a hostile prolog cannot make us hold unbounded input.
constexpr std::size_t kMaxDeclaration = 64 * 1024;
constexpr std::size_t kLinearDuplicateCheck = 8;
constexpr std::size_t npos = std::size_t(-1);

enum CharClass : std::uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4, kValueSpecial = 8, kDigit = 16 };

constexpr std::array<std::uint8_t, 256> makeClasses()
{
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t k = 0;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // Bytes of multi-byte characters count as name characters: the decoder has already
        // checked the sequences, and names beyond ASCII are taken as they come.
        if (letter || c == '_' || c == ':' || c >= 0x80)
            k |= kNameStart | kNameChar;
        if (c >= '0' && c <= '9')
            k |= kNameChar | kDigit;
        if (c == '-' || c == '.')
            k |= kNameChar;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            k |= kSpace;
        if (c == '"' || c == '\'' || c == '<' || c == '&' || c == '\t' || c == '\n')
            k |= kValueSpecial;
        t[std::size_t(c)] = k;
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

inline bool isNameStart(char c) { return kClasses[std::uint8_t(c)] & kNameStart; }
inline bool isNameChar(char c) { return kClasses[std::uint8_t(c)] & kNameChar; }
inline bool isSpace(char c) { return kClasses[std::uint8_t(c)] & kSpace; }

// A fixed permutation of the byte values for the Pearson hash.
constexpr std::array<std::uint8_t, 256> makePermutation()
{
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[std::size_t(i)] = std::uint8_t(i);
    std::uint32_t state = 0x9E3779B9u;
    for (int i = 255; i > 0; --i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t j = state % std::uint32_t(i + 1);
        const std::uint8_t swap = t[std::size_t(i)];
        t[std::size_t(i)] = t[j];
        t[j] = swap;
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kPermutation = makePermutation();

std::size_t pearsonHash(const char* key, std::size_t length, int buckets)
{
    std::uint8_t h = 0;
    for (std::size_t i = 0; i < length; ++i)
        h = kPermutation[h ^ std::uint8_t(key[i])];
    if (buckets < 256)
        return h % std::size_t(buckets);
    std::uint8_t h2 = length ? kPermutation[(std::uint8_t(key[0]) + 1) & 0xFF] : 0;
    for (std::size_t i = 1; i < length; ++i)
        h2 = kPermutation[h2 ^ std::uint8_t(key[i])];
    return (std::size_t(h) << 8 | h2) % std::size_t(buckets);
}

std::size_t encodeUtf8(std::uint32_t v, char* out)
{
    if (v < 0x80) {
        out[0] = char(v);
        return 1;
    }
    if (v < 0x800) {
        out[0] = char(0xC0 | v >> 6);
        out[1] = char(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        out[0] = char(0xE0 | v >> 12);
        out[1] = char(0x80 | ((v >> 6) & 0x3F));
        out[2] = char(0x80 | (v & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | v >> 18);
    out[1] = char(0x80 | ((v >> 12) & 0x3F));
    out[2] = char(0x80 | ((v >> 6) & 0x3F));
    out[3] = char(0x80 | (v & 0x3F));
    return 4;
}

// Characters XML 1.0 allows, for character references (the decoder checks the input itself).
bool isLegalCharacter(std::uint32_t v)
{
    if (v < 0x20)
        return v == 0x09 || v == 0x0A || v == 0x0D;
    if (v >= 0xD800 && v <= 0xDFFF)
        return false;
    return v != 0xFFFE && v != 0xFFFF && v <= 0x10FFFF;
}

bool equalsIgnoreCase(const char* a, std::size_t length, const char* b)
{
    if (std::strlen(b) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

bool arrayInit(XmlArray* array, int recordSize)
{
    array->count = 0;
    array->growthStep = 6;
    array->recordSize = recordSize;
    array->capacity = 16;
    array->data = static_cast<char*>(std::malloc(std::size_t(array->capacity) * std::size_t(recordSize)));
    return array->data != nullptr;
}

void* arrayAppend(XmlArray* array)
{
    if (array->count == array->capacity) {
        // Growing by a fixed step alone would copy a deeply nested element stack over and over:
        // the capacity grows by half at least, rounded up to a whole number of steps.
        const int atLeast = std::max(array->count + 1, array->capacity + array->capacity / 2);
        const int wanted = (atLeast + array->growthStep - 1) / array->growthStep * array->growthStep;
        void* grown = std::realloc(array->data, std::size_t(wanted) * std::size_t(array->recordSize));
        if (!grown)
            return nullptr;
        array->data = static_cast<char*>(grown);
        array->capacity = wanted;
    }
    return array->data + std::size_t(array->count++) * std::size_t(array->recordSize);
}

void arrayClear(XmlArray* array)
{
    array->count = 0;
    if (array->capacity > array->growthStep) {
        if (void* shrunk = std::realloc(array->data, std::size_t(array->growthStep) * std::size_t(array->recordSize))) {
            array->data = static_cast<char*>(shrunk);
            array->capacity = array->growthStep;
        }
    }
}

void arrayFree(XmlArray* array)
{
    std::free(array->data);
    array->data = nullptr;
    array->count = array->capacity = 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Byte buffer, array access, hash table

bool XmlByteBufferInit(XmlByteBuffer* buffer, std::size_t initialSize, std::size_t growthStep)
{
    buffer->growthStep = growthStep ? growthStep : 256;
    buffer->length = 0;
    if (initialSize < 129) {
        buffer->isInline = true;
        buffer->capacity = sizeof buffer->inlineData;
        buffer->data = buffer->inlineData;
        return true;
    }
    buffer->isInline = false;
    buffer->capacity = initialSize;
    buffer->data = static_cast<char*>(std::malloc(initialSize));
    return buffer->data != nullptr;
}

void XmlByteBufferFree(XmlByteBuffer* buffer)
{
    if (!buffer->isInline)
        std::free(buffer->data);
    buffer->isInline = true;
    buffer->data = buffer->inlineData;
    buffer->capacity = sizeof buffer->inlineData;
    buffer->length = 0;
}

static bool reserveBytes(XmlByteBuffer* buffer, std::size_t needed)
{
    if (needed <= buffer->capacity)
        return true;
    if (needed > kCapacityLimit)
        return false;
    const std::size_t wanted = (needed + buffer->growthStep - 1) / buffer->growthStep * buffer->growthStep;
    if (buffer->isInline) {
        char* heap = static_cast<char*>(std::malloc(wanted));
        if (!heap)
            return false;
        std::memcpy(heap, buffer->inlineData, buffer->length);
        buffer->data = heap;
        buffer->isInline = false;
    } else {
        char* grown = static_cast<char*>(std::realloc(buffer->data, wanted));
        if (!grown)
            return false;
        buffer->data = grown;
    }
    buffer->capacity = wanted;
    return true;
}

bool XmlByteBufferAppend(XmlByteBuffer* buffer, char byte)
{
    if (!reserveBytes(buffer, buffer->length + 1))
        return false;
    buffer->data[buffer->length++] = byte;
    return true;
}

bool XmlByteBufferAppendBytes(XmlByteBuffer* buffer, const char* bytes, std::size_t count)
{
    if (!count)
        return true;
    if (!reserveBytes(buffer, buffer->length + count))
        return false;
    std::memcpy(buffer->data + buffer->length, bytes, count);
    buffer->length += count;
    return true;
}

bool XmlByteBufferSetLength(XmlByteBuffer* buffer, std::size_t length)
{
    if (buffer->isInline && length > sizeof buffer->inlineData)
        return false;
    if (!reserveBytes(buffer, length))
        return false;
    buffer->length = length;
    return true;
}

bool XmlByteBufferTerminate(XmlByteBuffer* buffer)
{
    if (!reserveBytes(buffer, buffer->length + 1))
        return false;
    buffer->data[buffer->length] = '\0';
    return true;
}

const void* XmlGetArrayItem(const XmlArray* array, int index)
{
    if (!array || index < 0 || index >= array->count)
        return nullptr;
    return array->data + std::size_t(index) * std::size_t(array->recordSize);
}

struct XmlHashEntry
{
    XmlHashEntry* next;
    std::size_t keyLength;
    char* value;
    char key[1]; // key, NUL, value, NUL
};

struct XmlHashTable
{
    int buckets;
    int entries;
    XmlHashEntry** heads;
};

XmlHashTable* XmlHashTableCreate(int buckets)
{
    if (buckets < 1)
        return nullptr;
    auto* table = static_cast<XmlHashTable*>(std::malloc(sizeof(XmlHashTable)));
    if (!table)
        return nullptr;
    table->buckets = buckets;
    table->entries = 0;
    table->heads = static_cast<XmlHashEntry**>(std::calloc(std::size_t(buckets), sizeof(XmlHashEntry*)));
    if (!table->heads) {
        std::free(table);
        return nullptr;
    }
    return table;
}

void XmlHashTableClear(XmlHashTable* table)
{
    if (!table || !table->entries)
        return;
    for (int i = 0; i < table->buckets; ++i) {
        for (XmlHashEntry* e = table->heads[i]; e;) {
            XmlHashEntry* next = e->next;
            std::free(e);
            e = next;
        }
        table->heads[i] = nullptr;
    }
    table->entries = 0;
}

void XmlHashTableFree(XmlHashTable* table)
{
    if (!table)
        return;
    XmlHashTableClear(table);
    std::free(table->heads);
    std::free(table);
}

static XmlHashEntry* findEntry(const XmlHashTable* table, const char* key, std::size_t keyLength, std::size_t bucket)
{
    for (XmlHashEntry* e = table->heads[bucket]; e; e = e->next)
        if (e->keyLength == keyLength && std::memcmp(e->key, key, keyLength) == 0)
            return e;
    return nullptr;
}

const char* XmlHashTableInsert(XmlHashTable* table, const char* key, std::size_t keyLength, const char* value,
                               std::size_t valueLength, bool* outOfMemory)
{
    if (outOfMemory)
        *outOfMemory = false;
    const std::size_t bucket = pearsonHash(key, keyLength, table->buckets);
    if (XmlHashEntry* existing = findEntry(table, key, keyLength, bucket))
        return existing->value;
    auto* e = static_cast<XmlHashEntry*>(std::malloc(sizeof(XmlHashEntry) + keyLength + valueLength + 1));
    if (!e) {
        if (outOfMemory)
            *outOfMemory = true;
        return nullptr;
    }
    e->keyLength = keyLength;
    if (keyLength)
        std::memcpy(e->key, key, keyLength);
    e->key[keyLength] = '\0';
    e->value = e->key + keyLength + 1;
    if (valueLength)
        std::memcpy(e->value, value, valueLength);
    e->value[valueLength] = '\0';
    e->next = table->heads[bucket];
    table->heads[bucket] = e;
    ++table->entries;
    return nullptr;
}

const char* XmlHashTableFind(const XmlHashTable* table, const char* key, std::size_t keyLength)
{
    const XmlHashEntry* e = findEntry(table, key, keyLength, pearsonHash(key, keyLength, table->buckets));
    return e ? e->value : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reader: the decoded input (UTF-8, line ends normalised to line feeds) and its position.

enum class Decoder { None, Utf8, Latin1 };

struct XmlReader
{
    XmlReadFunction read = nullptr;
    void* readData = nullptr;
    int lastResult = 0;
    bool active = false;

    char* buf = nullptr;
    std::size_t capacity = 0;
    std::size_t pos = 0;    // the reading position
    std::size_t end = 0;    // end of the decoded bytes
    std::size_t rawEnd = 0; // undecoded bytes (a cut UTF-8 sequence, or the prolog) up to here
    Decoder decoder = Decoder::None;
    bool inputEnded = false;
    bool afterCarriageReturn = false;
    std::size_t block = kFirstReadBlock;

    // An input fault found ahead of the parse; raised when the parse reaches it.
    std::int32_t pendingCode = 0;
    std::uint32_t pendingValue = 0;

    // 0-based line and column of buf[0], and of one later index (so that position look-ups
    // scan each byte about once).
    std::int64_t baseLine = 0, baseColumn = 0;
    std::size_t markIndex = 0;
    std::int64_t markLine = 0, markColumn = 0;

    std::vector<char> latin; // a raw block awaiting Latin-1 conversion

    void reset()
    {
        std::free(buf);
        buf = nullptr;
        capacity = pos = end = rawEnd = 0;
        decoder = Decoder::None;
        inputEnded = afterCarriageReturn = active = false;
        block = kFirstReadBlock;
        pendingCode = 0;
        pendingValue = 0;
        baseLine = baseColumn = markLine = markColumn = 0;
        markIndex = 0;
        lastResult = 0;
        std::vector<char>().swap(latin);
    }

    void positionAt(std::size_t index, std::int64_t& line, std::int64_t& column)
    {
        std::size_t from = 0;
        line = baseLine;
        column = baseColumn;
        if (markIndex <= index) {
            from = markIndex;
            line = markLine;
            column = markColumn;
        }
        if (buf && index > from) {
            const char* p = buf + from;
            const char* e = buf + index;
            while (const void* nl = std::memchr(p, '\n', std::size_t(e - p))) {
                ++line;
                column = 0;
                p = static_cast<const char*>(nl) + 1;
            }
            column += e - p;
            // Columns count input bytes: a Latin-1 character is one byte of input but two of
            // the decoded text.
            if (decoder == Decoder::Latin1)
                for (const char* q = p; q < e; ++q)
                    column -= (std::uint8_t(*q) & 0xC0) == 0x80;
        }
        markIndex = index;
        markLine = line;
        markColumn = column;
    }
};

// ---------------------------------------------------------------------------------------------
// Parse state

namespace {

struct AttributeSpan
{
    std::size_t qname, qnameLength, value, valueLength, colon; // offsets in the attribute text
    std::size_t namePosition;                                  // input index, for errors
    bool declaration;
};

struct ElementRecord
{
    std::size_t namesMark; // the names arena length before this element
    std::size_t qname, qnameLength, uri, local, prefix;
    bool ownScope;
};

} // namespace

struct XmlParseState
{
    XmlParser* parser = nullptr;
    XmlReader* r = nullptr;

    std::vector<XmlHashTable*> scopes; // the namespace scopes in effect, innermost last
    XmlHashTable* attributeNames = nullptr;
    XmlArray attributes{};
    XmlArray elements{};
    std::string expectedDocumentElement;
    XmlByteBuffer text{};

    std::string attributeText;
    std::vector<AttributeSpan> spans;
    std::string names;
    bool documentElementSeen = false;
    bool documentElementEnded = false;

    int depth() const { return elements.count; }
    bool failed() const { return parser->errorCode != 0; }
    std::uint32_t flags() const { return parser->flags; }
    bool namespaces() const { return flags() & XmlFlagNamespaces; }

    // -- errors --------------------------------------------------------------------------------

    bool XmlReportErrorAt(std::int32_t code, std::int64_t line, std::int64_t column, const char* a = nullptr,
                 const char* b = nullptr, std::int64_t number = 0)
    {
        if (parser->errorCode != 0)
            return false;
        parser->errorCode = code;
        char* m = parser->errorMessage;
        const std::size_t n = sizeof parser->errorMessage;
        const char* s1 = a ? a : "";
        const char* s2 = b ? b : "";
        switch (code) {
        case XmlErrorOutOfMemory: std::snprintf(m, n, "Out of memory"); break;
        case XmlErrorFatal: std::snprintf(m, n, "Fatal error (code: %d)", int(number)); break;
        case XmlErrorInvalidToken: std::snprintf(m, n, "Invalid token"); break;
        case XmlErrorInvalidName: std::snprintf(m, n, "Invalid name"); break;
        case XmlErrorUnexpectedEndTag: std::snprintf(m, n, "End tag '%s' was not expected here", s1); break;
        case XmlErrorUndefinedEntity: std::snprintf(m, n, "Reference to undefined entity '%s'", s1); break;
        case XmlErrorWhitespaceNotAllowed: std::snprintf(m, n, "Whitespace not allowed here"); break;
        case XmlErrorWhitespaceRequired: std::snprintf(m, n, "Whitespace required"); break;
        case XmlErrorTagNotClosed: std::snprintf(m, n, "Tag '%s' was not closed", s1); break;
        case XmlErrorExpectedFound: std::snprintf(m, n, "Expected '%s', found '%s'", s1, s2); break;
        case XmlErrorExpected: std::snprintf(m, n, "Expected '%s'", s1); break;
        case XmlErrorOneTopLevelElement: std::snprintf(m, n, "Only one top level element is allowed"); break;
        case XmlErrorInvalidAtTopLevel: std::snprintf(m, n, "Invalid at the top level of the document"); break;
        case XmlErrorUndefinedPrefix: std::snprintf(m, n, "Undefined namespace prefix '%s'", s1); break;
        case XmlErrorDuplicateAttribute: std::snprintf(m, n, "Duplicate attribute '%s'", s1); break;
        case XmlErrorEncoding: std::snprintf(m, n, "Encoding error"); break;
        case XmlErrorUnsupportedEncoding: std::snprintf(m, n, "Unsupported encoding '%s'", s1); break;
        case XmlErrorInvalidDeclaration: std::snprintf(m, n, "Invalid %s declaration", s1); break;
        case XmlErrorInvalidAttributeValue: std::snprintf(m, n, "Invalid value for attribute '%s'", s1); break;
        case XmlErrorAborted: std::snprintf(m, n, "Parsing aborted"); break;
        case XmlErrorIllegalCharacter: std::snprintf(m, n, "Illegal character #x%04X", unsigned(number)); break;
        case XmlErrorRecursiveReference: std::snprintf(m, n, "Recursive reference in entity '%s'", s1); break;
        default: std::snprintf(m, n, "Fatal error (code: %d)", int(code)); break;
        }
        // The position is kept with or without an error handler, so that a caller can always
        // say where the document went wrong.
        parser->errorLine = int(std::min<std::int64_t>(line + 1, 0x7FFFFFFF));
        parser->errorColumn = int(std::min<std::int64_t>(column + 1, 0x7FFFFFFF));
        if (parser->handlers.error)
            parser->handlers.error(parser);
        return false;
    }

    bool XmlReportError(std::int32_t code, std::size_t at, const char* a = nullptr, const char* b = nullptr,
               std::int64_t number = 0)
    {
        if (parser->errorCode != 0)
            return false;
        std::int64_t line = 0, column = 0;
        r->positionAt(std::min(at, r->end), line, column);
        return XmlReportErrorAt(code, line, column, a, b, number);
    }

    std::string spanText(std::size_t from, std::size_t to) const { return std::string(r->buf + from, to - from); }

    // A token that the input ends inside.
    bool unclosed(std::size_t tokenStart, const char* expected = ">")
    {
        return XmlReportError(XmlErrorExpected, tokenStart, expected);
    }

    bool outOfMemory() { return XmlReportError(XmlErrorOutOfMemory, r->pos); }

    bool handlerResult(int result)
    {
        if (result == 1)
            return XmlReportError(XmlErrorAborted, r->pos);
        return true;
    }

    // -- input ---------------------------------------------------------------------------------

    bool reserve(std::size_t needed)
    {
        if (needed <= r->capacity)
            return true;
        if (needed > kCapacityLimit)
            return XmlReportError(XmlErrorFatal, r->end, nullptr, nullptr, -1);
        std::size_t wanted = std::max(needed, r->capacity * 2);
        wanted = std::min(wanted, kCapacityLimit);
        char* grown = static_cast<char*>(std::realloc(r->buf, wanted));
        if (!grown)
            return outOfMemory();
        r->buf = grown;
        r->capacity = wanted;
        return true;
    }

    // Reads one block of raw bytes to `into`. Returns the count, or -1 after an error.
    long readBlock(char* into, std::size_t wanted)
    {
        int delivered = 0;
        const int result = r->read(into, int(wanted), &delivered, r->readData);
        r->lastResult = result;
        if (result != 0)
            return XmlReportError(XmlErrorFatal, r->end, nullptr, nullptr, result), -1;
        if (delivered < 0 || std::size_t(delivered) > wanted)
            return XmlReportError(XmlErrorFatal, r->end, nullptr, nullptr, delivered), -1;
        if (delivered == 0)
            r->inputEnded = true;
        // A reader that fills its blocks gets larger ones; one that trickles keeps them small.
        if (std::size_t(delivered) == wanted)
            r->block = std::min(r->block * 2, kReadBlock);
        return delivered;
    }

    // Reads raw bytes behind rawEnd without decoding them (the prolog, before the decoder is known).
    bool readRaw()
    {
        if (r->inputEnded)
            return false;
        const std::size_t wanted = r->block;
        if (!reserve(r->rawEnd + wanted + 1))
            return false;
        const long n = readBlock(r->buf + r->rawEnd, wanted);
        if (n < 0)
            return false;
        r->rawEnd += std::size_t(n);
        return n > 0;
    }

    void setPending(std::int32_t code, std::uint32_t value)
    {
        r->pendingCode = code;
        r->pendingValue = value;
    }

    // Validates the UTF-8 bytes in [end, rawEnd) in place, turning carriage returns into line
    // feeds. Accepts exactly the forms of RFC 3629: at most 4 bytes, nothing above U+10FFFF, no
    // surrogates, no overlong forms. A sequence cut by the end of the block waits for the next.
    void decodeUtf8()
    {
        auto* b = reinterpret_cast<unsigned char*>(r->buf);
        std::size_t in = r->end, out = r->end;
        const std::size_t stop = r->rawEnd;
        while (in < stop) {
            if (in == out) {
                // Runs of plain ASCII need neither a copy nor a check per byte.
                constexpr std::uint64_t high = 0x8080808080808080ull, low = 0x2020202020202020ull;
                bool advanced = false;
                while (in + 8 <= stop) {
                    std::uint64_t w;
                    std::memcpy(&w, b + in, 8);
                    if (((w & high) | ((w - low) & ~w & high)) != 0)
                        break;
                    in += 8;
                    advanced = true;
                }
                out = in;
                if (advanced)
                    r->afterCarriageReturn = false;
                if (in >= stop)
                    break;
            }
            const unsigned c = b[in];
            if (c >= 0x20 && c < 0x80) {
                b[out++] = std::uint8_t(c);
                ++in;
                r->afterCarriageReturn = false;
                continue;
            }
            if (c == '\n') {
                if (!r->afterCarriageReturn)
                    b[out++] = '\n';
                r->afterCarriageReturn = false;
                ++in;
                continue;
            }
            r->afterCarriageReturn = false;
            if (c == '\r') {
                b[out++] = '\n';
                ++in;
                r->afterCarriageReturn = true;
                continue;
            }
            if (c == '\t') {
                b[out++] = '\t';
                ++in;
                continue;
            }
            if (c < 0x20) {
                setPending(XmlErrorIllegalCharacter, c);
                break;
            }
            std::size_t length;
            if (c >= 0xC2 && c <= 0xDF)
                length = 2;
            else if (c >= 0xE0 && c <= 0xEF)
                length = 3;
            else if (c >= 0xF0 && c <= 0xF4)
                length = 4;
            else {
                setPending(XmlErrorEncoding, c);
                break;
            }
            unsigned low = 0x80, high = 0xBF; // the range of the second byte
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
            bool bad = false;
            std::size_t have = std::min(length, stop - in);
            for (std::size_t k = 1; k < have; ++k) {
                const unsigned cc = b[in + k];
                if (k == 1 && c != 0xED && (cc < low || cc > high))
                    bad = true;
                if (cc < 0x80 || cc > 0xBF)
                    bad = true;
            }
            if (bad) {
                setPending(XmlErrorEncoding, c);
                break;
            }
            if (have < length)
                break; // cut by the block; the rest comes with the next one
            std::uint32_t value = 0;
            if (length == 3) {
                value = (c & 0x0F) << 12 | (b[in + 1] & 0x3Fu) << 6 | (b[in + 2] & 0x3Fu);
                if ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF) {
                    setPending(XmlErrorIllegalCharacter, value);
                    break;
                }
            }
            for (std::size_t k = 0; k < length; ++k)
                b[out++] = b[in++];
        }
        if (r->pendingCode) {
            r->end = r->rawEnd = out;
            return;
        }
        const std::size_t carry = stop - in;
        if (carry && out != in)
            std::memmove(b + out, b + in, carry);
        r->end = out;
        r->rawEnd = out + carry;
        if (carry && r->inputEnded)
            setPending(XmlErrorEncoding, b[out]);
    }

    // Latin-1 (also taken for US-ASCII): every byte is one character.
    bool decodeLatin1(const char* raw, std::size_t n)
    {
        if (!reserve(r->end + 2 * n + 1))
            return false;
        auto* b = reinterpret_cast<unsigned char*>(r->buf);
        std::size_t out = r->end;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned c = std::uint8_t(raw[i]);
            if (c == '\n' && r->afterCarriageReturn) {
                r->afterCarriageReturn = false;
                continue;
            }
            r->afterCarriageReturn = c == '\r';
            if (c == '\r') {
                b[out++] = '\n';
            } else if (c < 0x20 && c != '\t' && c != '\n') {
                setPending(XmlErrorIllegalCharacter, c);
                break;
            } else if (c < 0x80) {
                b[out++] = std::uint8_t(c);
            } else {
                b[out++] = std::uint8_t(0xC0 | c >> 6);
                b[out++] = std::uint8_t(0x80 | (c & 0x3F));
            }
        }
        r->end = r->rawEnd = out;
        return true;
    }

    // Makes more decoded input available behind `end`. False at the end of the input, or after
    // an error (raised here when the parse has reached a fault of the input).
    bool more()
    {
        if (failed())
            return false;
        for (;;) {
            if (r->pendingCode)
                return XmlReportError(r->pendingCode, r->end, nullptr, nullptr, r->pendingValue);
            if (r->inputEnded)
                return false;
            const std::size_t before = r->end;
            if (r->decoder == Decoder::Latin1) {
                r->latin.resize(r->block);
                const long n = readBlock(r->latin.data(), r->latin.size());
                if (n < 0 || !decodeLatin1(r->latin.data(), std::size_t(n)))
                    return false;
            } else {
                const std::size_t wanted = r->block;
                if (!reserve(r->rawEnd + wanted + 1))
                    return false;
                const long n = readBlock(r->buf + r->rawEnd, wanted);
                if (n < 0)
                    return false;
                r->rawEnd += std::size_t(n);
                decodeUtf8();
            }
            if (r->end > before)
                return true;
        }
    }

    // True when the bytes before index are available.
    bool ensure(std::size_t index)
    {
        while (r->end < index)
            if (!more())
                return false;
        return true;
    }

    bool startsWith(std::size_t at, const char* literal)
    {
        const std::size_t n = std::strlen(literal);
        return ensure(at + n) && std::memcmp(r->buf + at, literal, n) == 0;
    }

    // Drops the consumed input at a token boundary.
    void compact()
    {
        if (r->pos < kCompactThreshold)
            return;
        std::int64_t line, column;
        r->positionAt(r->pos, line, column);
        r->baseLine = r->markLine = line;
        r->baseColumn = r->markColumn = column;
        r->markIndex = 0;
        std::memmove(r->buf, r->buf + r->pos, r->rawEnd - r->pos);
        r->end -= r->pos;
        r->rawEnd -= r->pos;
        r->pos = 0;
    }

    // Advances i over name characters. False after an error; at the end of the input i stops there.
    bool scanName(std::size_t& i)
    {
        for (;;) {
            const char* b = r->buf;
            while (i < r->end && isNameChar(b[i]))
                ++i;
            if (i < r->end)
                return true;
            if (!more())
                return !failed();
        }
    }

    // Skips white space; tells whether there was any. False after an error.
    bool skipSpace(std::size_t& i, bool* any = nullptr)
    {
        const std::size_t from = i;
        for (;;) {
            while (i < r->end && isSpace(r->buf[i]))
                ++i;
            if (i < r->end || !more())
                break;
        }
        if (any)
            *any = i > from;
        return !failed();
    }

    // With namespaces a qualified name has at most one colon, with something on either side.
    bool checkQualifiedName(std::size_t from, std::size_t to, std::size_t* colon)
    {
        *colon = npos;
        if (!namespaces())
            return true;
        for (std::size_t k = from; k < to; ++k) {
            if (r->buf[k] != ':')
                continue;
            if (k == from || *colon != npos)
                return XmlReportError(XmlErrorInvalidName, k);
            *colon = k;
        }
        if (*colon != npos && *colon + 1 == to)
            return XmlReportError(XmlErrorInvalidName, to);
        return true;
    }

    // -- prolog --------------------------------------------------------------------------------

    struct Declaration
    {
        bool ok = false;
        std::size_t bad = 0;
        std::string version, encoding, standalone;
        bool hasEncoding = false, hasStandalone = false;
        std::size_t encodingAt = 0;
    };

    // The XML declaration over the raw bytes [0, n), n just behind its "?>" (or the input's end
    // when it has none). Bad points at what is wrong.
    static Declaration parseDeclaration(const char* s, std::size_t n, bool terminated)
    {
        Declaration d;
        if (!terminated) {
            d.bad = 0;
            return d;
        }
        const std::size_t close = n - 2;
        std::size_t i = 5; // behind "<?xml"
        int order = 0;     // 0 version next, 1 encoding or standalone, 2 standalone, 3 nothing
        for (;;) {
            const std::size_t before = i;
            while (i < close && isSpace(s[i]))
                ++i;
            if (i == close)
                break;
            if (i == before) {
                d.bad = i;
                return d;
            }
            const std::size_t nameAt = i;
            while (i < close && s[i] >= 'a' && s[i] <= 'z')
                ++i;
            const std::string name(s + nameAt, i - nameAt);
            int slot;
            if (name == "version" && order == 0)
                slot = 0;
            else if (name == "encoding" && order == 1)
                slot = 1;
            else if (name == "standalone" && order >= 1 && order <= 2)
                slot = 2;
            else {
                d.bad = nameAt;
                return d;
            }
            while (i < close && isSpace(s[i]))
                ++i;
            if (i == close || s[i] != '=') {
                d.bad = i;
                return d;
            }
            ++i;
            while (i < close && isSpace(s[i]))
                ++i;
            if (i == close || (s[i] != '"' && s[i] != '\'')) {
                d.bad = i;
                return d;
            }
            const char quote = s[i++];
            const std::size_t valueAt = i;
            while (i < close && s[i] != quote)
                ++i;
            if (i == close) {
                d.bad = valueAt;
                return d;
            }
            const std::string value(s + valueAt, i - valueAt);
            ++i;
            bool valid = true;
            if (slot == 0) {
                valid = value == "1.0";
                d.version = value;
                order = 1;
            } else if (slot == 1) {
                valid = !value.empty() && std::isalpha(static_cast<unsigned char>(value[0]));
                for (char c : value)
                    valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
                d.encoding = value;
                d.hasEncoding = true;
                d.encodingAt = valueAt;
                order = 2;
            } else {
                valid = value == "yes" || value == "no";
                d.standalone = value;
                d.hasStandalone = true;
                order = 3;
            }
            if (!valid) {
                d.bad = valueAt;
                return d;
            }
        }
        if (order == 0) {
            d.bad = i;
            return d;
        }
        d.ok = true;
        return d;
    }

    // Line and column of a raw prolog offset (before decoding).
    void rawPosition(std::size_t offset, std::int64_t& line, std::int64_t& column) const
    {
        line = r->baseLine;
        column = r->baseColumn;
        for (std::size_t k = 0; k < offset && k < r->rawEnd; ++k) {
            const char c = r->buf[k];
            if (c == '\n' || (c == '\r' && !(k + 1 < r->rawEnd && r->buf[k + 1] == '\n'))) {
                ++line;
                column = 0;
            } else if (c != '\r') {
                ++column;
            }
        }
    }

    static Decoder decoderFor(const char* name)
    {
        if (strcasecmp(name, "UTF-8") == 0)
            return Decoder::Utf8;
        if (strcasecmp(name, "ISO-8859-1") == 0 || strcasecmp(name, "US-ASCII") == 0)
            return Decoder::Latin1;
        return Decoder::None;
    }

    bool prolog()
    {
        while (r->rawEnd < 6 && readRaw()) {
        }
        if (failed())
            return false;
        auto* b = reinterpret_cast<unsigned char*>(r->buf);
        if (r->rawEnd >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            if (r->decoder == Decoder::None)
                r->decoder = Decoder::Utf8;
            std::memmove(b, b + 3, r->rawEnd - 3);
            r->rawEnd -= 3;
            // The mark counts the BOM's bytes in the first line's columns, as byte offsets do.
            r->baseColumn = r->markColumn = 3;
            while (r->rawEnd < 6 && readRaw()) {
            }
            if (failed())
                return false;
            b = reinterpret_cast<unsigned char*>(r->buf);
        } else if (r->rawEnd >= 1 && (b[0] == 0x00 || b[0] == 0xFE || b[0] == 0xFF)) {
            return XmlReportErrorAt(XmlErrorUnsupportedEncoding, 0, 0, "UNKNOWN");
        }

        Declaration declaration;
        bool hasDeclaration = false;
        if (r->rawEnd >= 6 && std::memcmp(r->buf, "<?xml", 5) == 0 && isSpace(r->buf[5])) {
            hasDeclaration = true;
            std::size_t searched = 0, close = npos;
            for (;;) {
                for (std::size_t k = searched ? searched - 1 : 0; k + 1 < r->rawEnd; ++k)
                    if (r->buf[k] == '?' && r->buf[k + 1] == '>') {
                        close = k;
                        break;
                    }
                if (close != npos || r->rawEnd > kMaxDeclaration)
                    break;
                searched = r->rawEnd;
                if (!readRaw())
                    break;
            }
            if (failed())
                return false;
            const bool terminated = close != npos;
            declaration = parseDeclaration(r->buf, terminated ? close + 2 : r->rawEnd, terminated);
            std::int64_t line, column;
            if (!declaration.ok) {
                rawPosition(declaration.bad, line, column);
                return XmlReportErrorAt(XmlErrorInvalidDeclaration, line, column, "xml");
            }
            if (declaration.hasEncoding) {
                const Decoder chosen = decoderFor(declaration.encoding.c_str());
                if (chosen == Decoder::None) {
                    rawPosition(declaration.encodingAt, line, column);
                    return XmlReportErrorAt(XmlErrorUnsupportedEncoding, line, column, declaration.encoding.c_str());
                }
                if (r->decoder == Decoder::None)
                    r->decoder = chosen;
            }
        }
        if (r->decoder == Decoder::None)
            r->decoder = Decoder::Utf8;

        // Everything read so far goes through the decoder now.
        if (r->decoder == Decoder::Latin1) {
            std::vector<char> raw(r->buf, r->buf + r->rawEnd);
            r->end = r->rawEnd = 0;
            if (!decodeLatin1(raw.data(), raw.size()))
                return false;
        } else {
            decodeUtf8();
        }

        if (hasDeclaration) {
            // The declaration is plain ASCII, so it ends at the first "?>" of the decoded text too.
            const void* close = r->end >= 2 ? memmem(r->buf, r->end, "?>", 2) : nullptr;
            if (!close)
                return XmlReportErrorAt(XmlErrorInvalidDeclaration, 0, 0, "xml");
            r->pos = std::size_t(static_cast<const char*>(close) - r->buf) + 2;
            if (parser->handlers.xmlDeclaration) {
                const int result = parser->handlers.xmlDeclaration(
                    parser->userData, declaration.version.c_str(),
                    declaration.hasEncoding ? declaration.encoding.c_str() : nullptr,
                    declaration.hasStandalone ? declaration.standalone.c_str() : nullptr);
                if (!handlerResult(result))
                    return false;
            }
        }
        return true;
    }

    // -- references ----------------------------------------------------------------------------

    // Reads the reference at i (an ampersand) and appends what it stands for: a character, one
    // of the five predefined entities, or an unknown entity reference kept as written.
    // The input ending inside the reference is an error at eofAt.
    template <class Append>
    bool reference(std::size_t& i, std::size_t eofAt, Append append)
    {
        const std::size_t amp = i++;
        if (!ensure(i + 1))
            return failed() ? false : unclosed(eofAt);
        if (r->buf[i] == '#') {
            ++i;
            if (!ensure(i + 1))
                return failed() ? false : unclosed(eofAt);
            const bool hex = r->buf[i] == 'x';
            if (hex)
                ++i;
            std::uint32_t value = 0;
            std::size_t digits = 0;
            for (;; ++i) {
                if (!ensure(i + 1))
                    return failed() ? false : unclosed(eofAt);
                const char c = r->buf[i];
                if (c == ';')
                    break;
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    return XmlReportError(XmlErrorInvalidToken, i);
                // Saturate: any value past the last code point is refused the same way.
                value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + std::uint32_t(d), 0x110000);
                ++digits;
            }
            if (!digits)
                return XmlReportError(XmlErrorInvalidToken, i);
            ++i;
            if (!isLegalCharacter(value))
                return XmlReportError(XmlErrorIllegalCharacter, amp, nullptr, nullptr, value);
            char bytes[4];
            return append(bytes, encodeUtf8(value, bytes));
        }
        if (!isNameStart(r->buf[i]))
            return XmlReportError(XmlErrorInvalidToken, i);
        const std::size_t nameAt = i;
        if (!scanName(i))
            return false;
        if (!ensure(i + 1))
            return failed() ? false : unclosed(eofAt);
        if (namespaces())
            if (const void* colon = std::memchr(r->buf + nameAt, ':', i - nameAt))
                return XmlReportError(XmlErrorInvalidName, std::size_t(static_cast<const char*>(colon) - r->buf));
        if (r->buf[i] != ';')
            return XmlReportError(XmlErrorInvalidToken, i);
        const char* name = r->buf + nameAt;
        const std::size_t length = i - nameAt;
        ++i;
        static const struct
        {
            const char* name;
            char c;
        } predefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        for (const auto& p : predefined)
            if (std::strlen(p.name) == length && std::memcmp(p.name, name, length) == 0)
                return append(&p.c, 1);
        // Entities cannot be declared here, so an unknown one stays in the text as written.
        return append(r->buf + amp, i - amp);
    }

    // -- character data ------------------------------------------------------------------------

    bool characterData(std::size_t start, std::size_t stop)
    {
        const char* s = r->buf + start;
        const std::size_t n = stop - start;
        if (depth() == 0) {
            for (std::size_t k = 0; k < n; ++k) {
                if (isSpace(s[k]))
                    continue;
                // Before the document element a word of name characters counts as one token and
                // the error points behind it, as expat's position does.
                std::size_t at = k;
                if (!documentElementSeen && isNameChar(s[k]))
                    while (at < n && isNameChar(s[at]))
                        ++at;
                return XmlReportError(XmlErrorInvalidAtTopLevel, start + at);
            }
            return true;
        }
        for (const char* p = s; (p = static_cast<const char*>(std::memchr(p, ']', std::size_t(s + n - p))));) {
            if (p + 2 < s + n && p[1] == ']' && p[2] == '>')
                return XmlReportError(XmlErrorInvalidToken, std::size_t(p + 2 - r->buf));
            ++p;
        }
        XmlTextHandler characters = parser->handlers.characters;
        XmlTextHandler whitespace = parser->handlers.ignorableWhitespace;
        const bool hasReference = std::memchr(s, '&', n) != nullptr;
        if (!hasReference) {
            if (!characters && !whitespace)
                return true;
            std::size_t k = 0;
            while (k < n && isSpace(s[k]))
                ++k;
            XmlTextHandler handler = k == n ? whitespace : characters;
            if (!handler)
                return true;
            r->pos = stop;
            const char saved = r->buf[stop];
            r->buf[stop] = '\0';
            const int result = handler(parser->userData, r->buf + start, int(n));
            r->buf[stop] = saved;
            return handlerResult(result);
        }

        text.length = 0;
        auto append = [&](const char* bytes, std::size_t count) {
            return XmlByteBufferAppendBytes(&text, bytes, count) ? true : outOfMemory();
        };
        std::size_t i = start;
        while (i < stop) {
            const char* amp = static_cast<const char*>(std::memchr(r->buf + i, '&', stop - i));
            const std::size_t next = amp ? std::size_t(amp - r->buf) : stop;
            if (!append(r->buf + i, next - i))
                return false;
            i = next;
            if (i < stop && !reference(i, i, append))
                return false;
        }
        if (!XmlByteBufferTerminate(&text))
            return outOfMemory();
        std::size_t k = 0;
        while (k < text.length && isSpace(text.data[k]))
            ++k;
        XmlTextHandler handler = k == text.length ? whitespace : characters;
        r->pos = stop;
        if (handler && !handlerResult(handler(parser->userData, text.data, int(text.length))))
            return false;
        text.length = 0;
        return true;
    }

    // -- markup --------------------------------------------------------------------------------

    bool comment(std::size_t tag)
    {
        std::size_t i = tag + 4;
        const std::size_t start = i;
        for (;;) {
            const char* dash = static_cast<const char*>(std::memchr(r->buf + i, '-', r->end - i));
            if (!dash) {
                i = r->end;
                if (!more())
                    return failed() ? false : unclosed(tag, "-->");
                continue;
            }
            i = std::size_t(dash - r->buf);
            if (!ensure(i + 2))
                return failed() ? false : unclosed(tag, "-->");
            if (r->buf[i + 1] != '-') {
                ++i;
                continue;
            }
            if (!ensure(i + 3))
                return failed() ? false : unclosed(tag, "-->");
            if (r->buf[i + 2] != '>')
                return XmlReportError(XmlErrorExpected, i + 2, "-->");
            break;
        }
        r->pos = i + 3;
        if (!parser->handlers.comment)
            return true;
        r->buf[i] = '\0';
        const int result = parser->handlers.comment(parser->userData, r->buf + start, int(i - start));
        r->buf[i] = '-';
        return handlerResult(result);
    }

    bool cdata(std::size_t tag)
    {
        if (depth() == 0)
            return XmlReportError(XmlErrorInvalidAtTopLevel, tag);
        std::size_t i = tag + 9;
        const std::size_t start = i;
        for (;;) {
            const char* bracket = static_cast<const char*>(std::memchr(r->buf + i, ']', r->end - i));
            if (!bracket) {
                i = r->end;
                if (!more())
                    return failed() ? false : XmlReportError(XmlErrorExpected, r->end, "]]>");
                continue;
            }
            i = std::size_t(bracket - r->buf);
            if (!ensure(i + 3))
                return failed() ? false : XmlReportError(XmlErrorExpected, r->end, "]]>");
            if (r->buf[i + 1] == ']' && r->buf[i + 2] == '>')
                break;
            ++i;
        }
        r->pos = i + 3;
        const XmlHandlers& h = parser->handlers;
        if (h.startCdata && !handlerResult(h.startCdata(parser->userData)))
            return false;
        // The section's text goes to the characters handler whether or not the caller watches
        // the section's bounds: text must not vanish unnoticed.
        if (h.characters && i > start) {
            r->buf[i] = '\0';
            const int result = h.characters(parser->userData, r->buf + start, int(i - start));
            r->buf[i] = ']';
            if (!handlerResult(result))
                return false;
        }
        if (h.endCdata && !handlerResult(h.endCdata(parser->userData)))
            return false;
        return true;
    }

    bool processingInstruction(std::size_t tag)
    {
        std::size_t i = tag + 2;
        if (!ensure(i + 1))
            return failed() ? false : unclosed(tag, "?>");
        if (isSpace(r->buf[i]))
            return XmlReportError(XmlErrorWhitespaceNotAllowed, i);
        if (!isNameStart(r->buf[i]))
            return XmlReportError(XmlErrorInvalidName, i);
        const std::size_t targetAt = i;
        if (!scanName(i))
            return false;
        const std::size_t targetEnd = i;
        if (equalsIgnoreCase(r->buf + targetAt, targetEnd - targetAt, "xml"))
            return XmlReportError(XmlErrorInvalidDeclaration, std::memcmp(r->buf + targetAt, "xml", 3) == 0 ? tag : targetEnd,
                         "xml");
        if (namespaces())
            if (const void* colon = std::memchr(r->buf + targetAt, ':', targetEnd - targetAt))
                return XmlReportError(XmlErrorInvalidName, std::size_t(static_cast<const char*>(colon) - r->buf));
        if (!ensure(i + 1))
            return failed() ? false : unclosed(tag, "?>");
        std::size_t dataAt = i, close;
        if (r->buf[i] == '?') {
            if (!ensure(i + 2))
                return failed() ? false : unclosed(tag, "?>");
            if (r->buf[i + 1] != '>')
                return XmlReportError(XmlErrorInvalidToken, i + 1);
            close = i;
        } else {
            if (!isSpace(r->buf[i]))
                return XmlReportError(XmlErrorInvalidToken, i);
            if (!skipSpace(i))
                return false;
            dataAt = i;
            for (;;) {
                const char* q = static_cast<const char*>(std::memchr(r->buf + i, '?', r->end - i));
                if (!q) {
                    i = r->end;
                    if (!more())
                        return failed() ? false : unclosed(tag, "?>");
                    continue;
                }
                i = std::size_t(q - r->buf);
                if (!ensure(i + 2))
                    return failed() ? false : unclosed(tag, "?>");
                if (r->buf[i + 1] == '>')
                    break;
                ++i;
            }
            close = i;
        }
        r->pos = close + 2;
        if (!parser->handlers.processingInstruction)
            return true;
        const char savedTargetEnd = r->buf[targetEnd];
        r->buf[targetEnd] = '\0';
        r->buf[close] = '\0';
        const char* data = dataAt < close ? r->buf + dataAt : "";
        const int result = parser->handlers.processingInstruction(parser->userData, r->buf + targetAt, data);
        r->buf[close] = '?';
        r->buf[targetEnd] = savedTargetEnd;
        return handlerResult(result);
    }

    ElementRecord* top()
    {
        return static_cast<ElementRecord*>(const_cast<void*>(XmlGetArrayItem(&elements, elements.count - 1)));
    }

    const char* lookupPrefix(const char* prefix, std::size_t length) const
    {
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
            if (const char* uri = XmlHashTableFind(*it, prefix, length))
                return uri;
        return nullptr;
    }

    bool attributeValue(std::size_t& i, char quote, std::size_t tag)
    {
        const std::size_t valueStart = attributeText.size();
        const bool normalise = !(flags() & XmlFlagNoAttributeNormalisation);
        for (;;) {
            const std::size_t run = i;
            const char* b = r->buf;
            while (i < r->end && !(kClasses[std::uint8_t(b[i])] & kValueSpecial))
                ++i;
            attributeText.append(b + run, i - run);
            if (i == r->end) {
                if (!more())
                    return failed() ? false : unclosed(tag);
                continue;
            }
            const char c = b[i];
            if (c == quote) {
                ++i;
                break;
            }
            if (c == '<')
                return XmlReportError(XmlErrorInvalidToken, i);
            if (c == '&') {
                if (!reference(i, tag, [&](const char* bytes, std::size_t count) {
                        attributeText.append(bytes, count);
                        return true;
                    }))
                    return false;
                continue;
            }
            // The other quote, or literal white space: a space once normalised.
            attributeText.push_back((c == '\t' || c == '\n') && normalise ? ' ' : c);
            ++i;
        }
        if (normalise) {
            // Leading and trailing spaces go, runs of spaces become one.
            std::size_t out = valueStart;
            bool pendingSpace = false;
            for (std::size_t k = valueStart; k < attributeText.size(); ++k) {
                const char c = attributeText[k];
                if (c == ' ') {
                    pendingSpace = out > valueStart;
                    continue;
                }
                if (pendingSpace)
                    attributeText[out++] = ' ';
                pendingSpace = false;
                attributeText[out++] = c;
            }
            attributeText.resize(out);
        }
        return true;
    }

    bool duplicateName(const AttributeSpan& a)
    {
        const char* name = attributeText.data() + a.qname;
        if (spans.size() <= kLinearDuplicateCheck) {
            for (const AttributeSpan& other : spans)
                if (other.qnameLength == a.qnameLength
                    && std::memcmp(attributeText.data() + other.qname, name, a.qnameLength) == 0)
                    return true;
            return false;
        }
        bool oom = false;
        if (spans.size() == kLinearDuplicateCheck + 1) {
            for (const AttributeSpan& other : spans)
                XmlHashTableInsert(attributeNames, attributeText.data() + other.qname, other.qnameLength, "", 0, &oom);
        }
        return XmlHashTableInsert(attributeNames, name, a.qnameLength, "", 0, &oom) != nullptr;
    }

    bool startTag(std::size_t tag)
    {
        std::size_t i = tag + 1;
        if (!ensure(i + 1))
            return failed() ? false : unclosed(tag);
        if (isSpace(r->buf[i]))
            return XmlReportError(XmlErrorWhitespaceNotAllowed, i);
        if (!isNameStart(r->buf[i]))
            return XmlReportError(XmlErrorInvalidName, i);
        const std::size_t nameAt = i;
        if (!scanName(i))
            return false;
        const std::size_t nameEnd = i;
        std::size_t elementColon;
        if (!checkQualifiedName(nameAt, nameEnd, &elementColon))
            return false;

        attributeText.clear();
        spans.clear();
        bool empty = false;
        for (;;) {
            bool space = false;
            if (!skipSpace(i, &space))
                return false;
            if (!ensure(i + 1))
                return failed() ? false : unclosed(tag);
            const char c = r->buf[i];
            if (c == '>') {
                ++i;
                break;
            }
            if (c == '/') {
                if (!ensure(i + 2))
                    return failed() ? false : unclosed(tag);
                if (r->buf[i + 1] != '>')
                    return XmlReportError(XmlErrorInvalidToken, i + 1);
                i += 2;
                empty = true;
                break;
            }
            if (!space)
                return XmlReportError(XmlErrorWhitespaceRequired, i);
            if (!isNameStart(c))
                return XmlReportError(XmlErrorInvalidName, i);
            AttributeSpan a{};
            a.namePosition = i;
            const std::size_t attributeAt = i;
            if (!scanName(i))
                return false;
            std::size_t colon;
            if (!checkQualifiedName(attributeAt, i, &colon))
                return false;
            a.qname = attributeText.size();
            a.qnameLength = i - attributeAt;
            a.colon = colon == npos ? npos : colon - attributeAt;
            attributeText.append(r->buf + attributeAt, a.qnameLength);
            attributeText.push_back('\0');
            if (duplicateName(a)) {
                const std::string name(attributeText.data() + a.qname, a.qnameLength);
                return XmlReportError(XmlErrorDuplicateAttribute, a.namePosition, name.c_str());
            }
            if (!skipSpace(i))
                return false;
            if (!ensure(i + 1))
                return failed() ? false : unclosed(tag);
            if (r->buf[i] != '=')
                return XmlReportError(XmlErrorInvalidToken, i);
            ++i;
            if (!skipSpace(i))
                return false;
            if (!ensure(i + 1))
                return failed() ? false : unclosed(tag);
            const char quote = r->buf[i];
            if (quote != '"' && quote != '\'')
                return XmlReportError(XmlErrorInvalidToken, i);
            ++i;
            a.value = attributeText.size();
            if (!attributeValue(i, quote, tag))
                return false;
            a.valueLength = attributeText.size() - a.value;
            attributeText.push_back('\0');
            spans.push_back(a);
        }
        r->pos = i;
        XmlHashTableClear(attributeNames);
        const bool ok = element(tag, nameAt, nameEnd, elementColon, empty);
        arrayClear(&attributes);
        return ok;
    }

    // Namespaces, the element record and the handlers of a complete start tag.
    bool element(std::size_t tag, std::size_t nameAt, std::size_t nameEnd, std::size_t elementColon, bool empty)
    {
        if (documentElementEnded && depth() == 0)
            return XmlReportError(XmlErrorOneTopLevelElement, tag);
        const std::string qname(r->buf + nameAt, nameEnd - nameAt);
        if (!documentElementSeen) {
            if (!expectedDocumentElement.empty() && expectedDocumentElement != qname)
                return XmlReportError(XmlErrorExpectedFound, nameAt, expectedDocumentElement.c_str(), qname.c_str());
            documentElementSeen = true;
            std::free(parser->documentElement);
            parser->documentElement = strdup(qname.c_str());
            if (!parser->documentElement)
                return outOfMemory();
        }

        const char* text = attributeText.data();
        bool ownScope = false;
        if (namespaces()) {
            XmlHashTable* scope = nullptr;
            for (AttributeSpan& a : spans) {
                const char* name = text + a.qname;
                const char* value = text + a.value;
                const bool isDefault = a.qnameLength == 5 && std::memcmp(name, "xmlns", 5) == 0;
                const bool isPrefixed = a.colon == 5 && std::memcmp(name, "xmlns", 5) == 0;
                if (!isDefault && !isPrefixed)
                    continue;
                a.declaration = true;
                const char* prefix = isDefault ? "" : name + 6;
                const std::size_t prefixLength = isDefault ? 0 : a.qnameLength - 6;
                // The reserved names of the namespaces recommendation: xml keeps its URI, xmlns
                // is never declared, and neither URI is bound to anything else.
                const bool xmlPrefix = prefixLength == 3 && std::memcmp(prefix, "xml", 3) == 0;
                const bool xmlnsPrefix = prefixLength == 5 && std::memcmp(prefix, "xmlns", 5) == 0;
                const bool xmlUri = std::strcmp(value, kXmlNamespace) == 0;
                const bool xmlnsUri = std::strcmp(value, kXmlnsNamespace) == 0;
                if ((isPrefixed && a.valueLength == 0) || xmlnsPrefix || xmlnsUri || (xmlPrefix != xmlUri))
                    return XmlReportError(XmlErrorInvalidAttributeValue, tag, name);
                if (!scope) {
                    scope = XmlHashTableCreate(64);
                    if (!scope)
                        return outOfMemory();
                    scopes.push_back(scope);
                    ownScope = true;
                }
                bool oom = false;
                if (XmlHashTableInsert(scope, prefix, prefixLength, value, a.valueLength, &oom) != nullptr) {
                    popScope(ownScope);
                    return XmlReportError(XmlErrorDuplicateAttribute, tag, name);
                }
                if (oom) {
                    popScope(ownScope);
                    return outOfMemory();
                }
            }
        }

        // Attribute records: names and URIs are appended to the attribute text behind the values.
        struct Resolved
        {
            std::size_t uri, local, prefix;
        };
        std::vector<Resolved> resolved(spans.size());
        for (std::size_t k = 0; k < spans.size(); ++k) {
            AttributeSpan& a = spans[k];
            const std::string name(attributeText.data() + a.qname, a.qnameLength);
            std::string uri, local = name, prefix;
            if (namespaces()) {
                if (a.declaration) {
                    uri = kXmlnsNamespace;
                    if (a.colon != npos) {
                        prefix = name.substr(0, a.colon);
                        local = name.substr(a.colon + 1);
                    }
                } else if (a.colon != npos) {
                    prefix = name.substr(0, a.colon);
                    local = name.substr(a.colon + 1);
                    if (prefix == "xml") {
                        uri = kXmlNamespace;
                        const char* value = attributeText.data() + a.value;
                        if (local == "space" && std::strcmp(value, "default") != 0
                            && std::strcmp(value, "preserve") != 0) {
                            popScope(ownScope);
                            return XmlReportError(XmlErrorInvalidAttributeValue, tag, name.c_str());
                        }
                    } else {
                        const char* bound = lookupPrefix(prefix.data(), prefix.size());
                        if (!bound || !*bound) {
                            popScope(ownScope);
                            return XmlReportError(XmlErrorUndefinedPrefix, tag, prefix.c_str());
                        }
                        uri = bound;
                    }
                }
            }
            resolved[k].uri = attributeText.size();
            attributeText.append(uri).push_back('\0');
            resolved[k].local = attributeText.size();
            attributeText.append(local).push_back('\0');
            resolved[k].prefix = attributeText.size();
            attributeText.append(prefix).push_back('\0');
        }
        if (namespaces()) {
            // Two prefixes bound to one URI make one expanded name out of two qualified names.
            for (std::size_t k = 0; k < spans.size(); ++k) {
                if (spans[k].declaration || spans[k].colon == npos)
                    continue;
                for (std::size_t j = 0; j < k; ++j) {
                    if (spans[j].declaration || spans[j].colon == npos)
                        continue;
                    const char* t = attributeText.data();
                    if (std::strcmp(t + resolved[k].uri, t + resolved[j].uri) == 0
                        && std::strcmp(t + resolved[k].local, t + resolved[j].local) == 0) {
                        popScope(ownScope);
                        return XmlReportError(XmlErrorDuplicateAttribute, tag, t + spans[k].qname);
                    }
                }
            }
        }

        // The element's names.
        std::string uri, local = qname, prefix;
        if (namespaces()) {
            if (elementColon != npos) {
                prefix = qname.substr(0, elementColon - nameAt);
                local = qname.substr(elementColon - nameAt + 1);
                if (prefix == "xml") {
                    popScope(ownScope);
                    return XmlReportError(XmlErrorInvalidName, tag);
                }
                const char* bound = lookupPrefix(prefix.data(), prefix.size());
                if (!bound || !*bound) {
                    popScope(ownScope);
                    return XmlReportError(XmlErrorUndefinedPrefix, tag, prefix.c_str());
                }
                uri = bound;
            } else if (const char* bound = lookupPrefix("", 0)) {
                uri = bound;
            }
        }

        auto* record = static_cast<ElementRecord*>(arrayAppend(&elements));
        if (!record) {
            popScope(ownScope);
            return outOfMemory();
        }
        record->namesMark = names.size();
        record->ownScope = ownScope;
        record->qname = names.size();
        record->qnameLength = qname.size();
        names.append(qname).push_back('\0');
        record->uri = names.size();
        names.append(uri).push_back('\0');
        record->local = names.size();
        names.append(local).push_back('\0');
        record->prefix = names.size();
        names.append(prefix).push_back('\0');

        const bool keepDeclarations = flags() & XmlFlagKeepNamespaceDeclarations;
        const char* t = attributeText.data();
        for (std::size_t k = 0; k < spans.size(); ++k) {
            if (spans[k].declaration && !keepDeclarations)
                continue;
            auto* item = static_cast<XmlAttribute*>(arrayAppend(&attributes));
            if (!item)
                return outOfMemory();
            *item = {t + spans[k].qname, t + spans[k].value, t + resolved[k].uri, t + resolved[k].local,
                     t + resolved[k].prefix};
        }

        const XmlHandlers& h = parser->handlers;
        const char* n = names.c_str();
        if (h.startElement
            && !handlerResult(h.startElement(parser->userData, n + record->uri, n + record->local, n + record->qname,
                                             &attributes)))
            return false;
        if (empty)
            return endElement();
        return true;
    }

    void popScope(bool own)
    {
        if (!own)
            return;
        XmlHashTableFree(scopes.back());
        scopes.pop_back();
    }

    // Reports and pops the innermost element.
    bool endElement()
    {
        ElementRecord* record = top();
        const XmlHandlers& h = parser->handlers;
        int result = 0;
        if (h.endElement) {
            const char* n = names.c_str();
            result = h.endElement(parser->userData, n + record->uri, n + record->local, n + record->qname);
        }
        popScope(record->ownScope);
        names.resize(record->namesMark);
        --elements.count;
        if (elements.count == 0)
            documentElementEnded = true;
        return handlerResult(result);
    }

    bool endTag(std::size_t tag)
    {
        std::size_t i = tag + 2;
        if (depth() == 0) {
            if (!scanName(i))
                return false;
            return XmlReportError(XmlErrorUnexpectedEndTag, tag + 1, spanText(tag + 2, std::max(i, tag + 2)).c_str());
        }
        if (!ensure(i + 1))
            return failed() ? false : unclosed(tag);
        if (isSpace(r->buf[i]))
            return XmlReportError(XmlErrorWhitespaceNotAllowed, i);
        if (!isNameStart(r->buf[i]))
            return XmlReportError(XmlErrorInvalidName, i);
        const std::size_t nameAt = i;
        if (!scanName(i))
            return false;
        const std::size_t nameEnd = i;
        if (!skipSpace(i))
            return false;
        if (!ensure(i + 1))
            return failed() ? false : unclosed(tag);
        if (r->buf[i] != '>')
            return XmlReportError(XmlErrorInvalidToken, i);
        const std::string name = spanText(nameAt, nameEnd);
        const ElementRecord* record = top();
        const char* open = names.c_str() + record->qname;
        if (record->qnameLength != name.size() || std::memcmp(open, name.data(), name.size()) != 0)
            return XmlReportError(XmlErrorExpectedFound, nameAt, open, name.c_str());
        r->pos = i + 1;
        return endElement();
    }

    // Markup that starts with "<!" and is neither a comment nor a CDATA section. Document type
    // declarations are not read: no DTD, no entity declarations, and so no entity expansion that
    // a hostile document could blow up. The error points where expat's would.
    bool declaration(std::size_t tag)
    {
        std::size_t i = tag + 2;
        if (!ensure(i + 1))
            return failed() ? false : unclosed(tag);
        const char c = r->buf[i];
        if (c == '-' || c == '[') {
            const char* rest = c == '-' ? "<!--" : "<![CDATA[";
            for (std::size_t k = 3; rest[k]; ++k) {
                if (!ensure(tag + k + 1))
                    return failed() ? false : unclosed(tag);
                if (r->buf[tag + k] != rest[k])
                    return XmlReportError(XmlErrorInvalidToken, tag + k);
            }
        }
        if (depth() == 0 && isNameStart(c)) {
            if (!scanName(i))
                return false;
            if (i == r->end)
                return unclosed(tag);
            return XmlReportError(XmlErrorInvalidToken, i);
        }
        return XmlReportError(XmlErrorInvalidToken, tag + 2);
    }

    bool markup()
    {
        const std::size_t tag = r->pos;
        if (!ensure(tag + 2))
            return failed() ? false : unclosed(tag);
        switch (r->buf[tag + 1]) {
        case '/':
            return endTag(tag);
        case '?':
            return processingInstruction(tag);
        case '!':
            if (startsWith(tag, "<!--"))
                return comment(tag);
            if (failed())
                return false;
            if (startsWith(tag, "<![CDATA["))
                return cdata(tag);
            if (failed())
                return false;
            return declaration(tag);
        default:
            return startTag(tag);
        }
    }

    bool content()
    {
        for (;;) {
            compact();
            const std::size_t start = r->pos;
            std::size_t scan = start, lt;
            for (;;) {
                if (const void* hit = std::memchr(r->buf + scan, '<', r->end - scan)) {
                    lt = std::size_t(static_cast<const char*>(hit) - r->buf);
                    break;
                }
                scan = r->end;
                if (!more()) {
                    if (failed())
                        return false;
                    lt = r->end;
                    break;
                }
            }
            if (lt > start && !characterData(start, lt))
                return false;
            r->pos = lt;
            if (lt == r->end)
                return true; // the end of the input
            if (!markup())
                return false;
        }
    }

    void clearDocument()
    {
        while (!scopes.empty()) {
            XmlHashTableFree(scopes.back());
            scopes.pop_back();
        }
        elements.count = 0;
        names.clear();
        arrayClear(&attributes);
        XmlHashTableClear(attributeNames);
        attributeText.clear();
        spans.clear();
        text.length = 0;
        documentElementSeen = documentElementEnded = false;
    }

    bool parse()
    {
        if (!prolog() || !content())
            return false;
        if (depth() > 0) {
            const std::string open = names.c_str() + top()->qname;
            return XmlReportError(XmlErrorTagNotClosed, r->end, open.c_str());
        }
        if (!documentElementSeen)
            return XmlReportError(XmlErrorExpected, r->end, "document element");
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Interface

XmlParser* XmlParserCreate(XmlParser** out)
{
    if (out)
        *out = nullptr;
    auto* parser = static_cast<XmlParser*>(std::calloc(1, sizeof(XmlParser)));
    if (!parser)
        return nullptr;
    parser->reader = new (std::nothrow) XmlReader;
    parser->state = new (std::nothrow) XmlParseState;
    bool ok = parser->reader && parser->state;
    if (ok) {
        XmlParseState* s = parser->state;
        s->parser = parser;
        s->r = parser->reader;
        XmlByteBufferInit(&s->text, 0, 256);
        ok = arrayInit(&s->attributes, int(sizeof(XmlAttribute)))
             && arrayInit(&s->elements, int(sizeof(ElementRecord)));
        if (ok)
            ok = (s->attributeNames = XmlHashTableCreate(255)) != nullptr;
    }
    if (!ok) {
        XmlParserFree(parser);
        return nullptr;
    }
    parser->flags = XmlDefaultFlags;
    if (out)
        *out = parser;
    return parser;
}

void XmlParserFree(XmlParser* parser)
{
    if (!parser)
        return;
    if (XmlParseState* s = parser->state) {
        s->clearDocument();
        arrayFree(&s->attributes);
        arrayFree(&s->elements);
        XmlHashTableFree(s->attributeNames);
        XmlByteBufferFree(&s->text);
        delete s;
    }
    if (parser->reader) {
        parser->reader->reset();
        delete parser->reader;
    }
    std::free(parser->documentElement);
    std::free(parser);
}

bool XmlParse(XmlParser* parser, XmlReadFunction read, void* readData, const char* encoding)
{
    if (!parser || !parser->reader || !parser->state)
        return false;
    XmlReader* r = parser->reader;
    XmlParseState* s = parser->state;
    // A handler that starts another parse with the same parser would pull the input from
    // under the running one: that ends the running parse instead.
    if (r->active) {
        s->XmlReportErrorAt(XmlErrorFatal, 0, 0, nullptr, nullptr, -2);
        return false;
    }
    r->reset();
    s->clearDocument();
    r->read = read;
    r->readData = readData;
    r->active = true;
    std::free(parser->documentElement);
    parser->documentElement = nullptr;
    parser->errorCode = 0;
    parser->errorLine = parser->errorColumn = 0;
    parser->errorMessage[0] = '\0';

    bool ok = true;
    if (!read) {
        ok = s->XmlReportErrorAt(XmlErrorFatal, 0, 0, nullptr, nullptr, -1);
    } else if (encoding) {
        r->decoder = XmlParseState::decoderFor(encoding);
        if (r->decoder == Decoder::None)
            ok = s->XmlReportErrorAt(XmlErrorUnsupportedEncoding, 0, 0, encoding);
    }
    if (ok && parser->handlers.startDocument)
        ok = s->handlerResult(parser->handlers.startDocument(parser->userData));
    if (ok)
        ok = s->parse();
    if (!ok || parser->errorCode != 0) {
        s->clearDocument();
    } else if (parser->handlers.endDocument) {
        parser->handlers.endDocument(parser->userData);
    }
    s->clearDocument();
    r->reset();
    return parser->errorCode == 0;
}

int XmlGetCurrentLine(const XmlParser* parser)
{
    if (!parser || !parser->reader || !parser->reader->active)
        return -1;
    std::int64_t line, column;
    parser->reader->positionAt(parser->reader->pos, line, column);
    return int(std::min<std::int64_t>(line + 1, 0x7FFFFFFF));
}

int XmlGetCurrentColumn(const XmlParser* parser)
{
    if (!parser || !parser->reader || !parser->reader->active)
        return -1;
    std::int64_t line, column;
    parser->reader->positionAt(parser->reader->pos, line, column);
    return int(std::min<std::int64_t>(column + 1, 0x7FFFFFFF));
}
