// Fuzzes the XML parser: any input ends in success or one error, never a crash; every text
// handed over is NUL-terminated, valid UTF-8; and input fed in small pieces gives the same
// events and the same error as input fed whole.
#include "foundation/Xml.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// State of one parse, shared through a single pointer: readRun moves `at` through the input while
// the handlers append to `events` and count `errors`.
struct Run
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::size_t piece = 0; // 0: as much as wanted
    std::string events;
    int errors = 0;
};

bool validUtf8(const char* s, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        const auto c = std::uint8_t(s[i]);
        // Gives 0 for bytes that cannot start a sequence: continuation bytes, 0xC0 and 0xC1
        // (overlong), and 0xF5 upwards (beyond U+10FFFF).
        std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // Refuses a sequence cut off by the end before its bytes are read: E2 82 with n = 2 needs
        // 3 bytes and fails.
        if (!length || i + length > n)
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((std::uint8_t(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

void text(Run* run, const char* kind, const char* s, std::size_t n)
{
    // Reads one byte past the n counted ones, so a handler's text must have its terminator exactly
    // at s[n].
    if (!s || s[n] != '\0' || !validUtf8(s, n))
        std::abort();
    run->events += kind;
    run->events.append(s, n);
    // The separator records where each text ends. "ab" handed over in two calls gives other events
    // than in one, so the piecewise run must also split text alike.
    run->events += '\x1f';
}

// Null goes on with length 0, so the overload above aborts on it instead of strlen reading through
// it.
void text(Run* run, const char* kind, const char* s) { text(run, kind, s, s ? std::strlen(s) : 0); }

int readRun(char* buffer, int wanted, int* delivered, void* data)
{
    auto* run = static_cast<Run*>(data);
    // With size 10, at 8 and wanted 4 this gives 2; at the end it gives 0, which is delivered with
    // the same return value 0.
    std::size_t n = std::min(std::size_t(wanted), run->size - run->at);
    if (run->piece)
        n = std::min(n, run->piece);
    // Empty input may come with a null pointer, which memcpy must not get even for zero bytes.
    if (n)
        std::memcpy(buffer, run->data + run->at, n);
    run->at += n;
    *delivered = int(n);
    return 0;
}

std::string parse(const std::uint8_t* data, std::size_t size, std::size_t piece, std::uint32_t flags)
{
    XmlParser* parser = XmlParserCreate();
    if (!parser)
        std::abort();
    // Lives on the stack while the parser holds its address, so it must outlast XmlParse.
    Run run{data, size, 0, piece, {}, 0};
    parser->userData = &run;
    parser->flags = flags;
    XmlHandlers& h = parser->handlers;
    h.startElement = [](void* u, const char* uri, const char* local, const char* qname, const XmlArray* attributes) {
        auto* r = static_cast<Run*>(u);
        text(r, "S", uri);
        text(r, "L", local);
        text(r, "Q", qname);
        // The first null item ends the list. Attributes are recorded in list order, so a change of
        // order counts as a difference.
        for (int i = 0; const void* item = XmlGetArrayItem(attributes, i); ++i) {
            const auto* a = static_cast<const XmlAttribute*>(item);
            text(r, "a", a->qualifiedName);
            text(r, "v", a->value);
            text(r, "u", a->namespaceUri);
            text(r, "l", a->localName);
            text(r, "p", a->prefix);
        }
        return 0;
    };
    h.endElement = [](void* u, const char* uri, const char* local, const char* qname) {
        auto* r = static_cast<Run*>(u);
        text(r, "E", uri);
        text(r, "L", local);
        text(r, "Q", qname);
        return 0;
    };
    h.characters = [](void* u, const char* s, int n) {
        text(static_cast<Run*>(u), "T", s, std::size_t(n));
        return 0;
    };
    h.ignorableWhitespace = [](void* u, const char* s, int n) {
        text(static_cast<Run*>(u), "W", s, std::size_t(n));
        return 0;
    };
    h.comment = [](void* u, const char* s, int n) {
        text(static_cast<Run*>(u), "C", s, std::size_t(n));
        return 0;
    };
    h.processingInstruction = [](void* u, const char* target, const char* data) {
        text(static_cast<Run*>(u), "P", target);
        text(static_cast<Run*>(u), "D", data);
        return 0;
    };
    h.xmlDeclaration = [](void* u, const char* version, const char* encoding, const char* standalone) {
        text(static_cast<Run*>(u), "X", version);
        // A null encoding or standalone is left out of the events, while a null version aborts in
        // text().
        if (encoding)
            text(static_cast<Run*>(u), "e", encoding);
        if (standalone)
            text(static_cast<Run*>(u), "s", standalone);
        return 0;
    };
    h.error = [](XmlParser* p) {
        auto* r = static_cast<Run*>(p->userData);
        r->errors++;
        if (std::strlen(p->errorMessage) >= sizeof p->errorMessage)
            std::abort();
    };
    const bool ok = XmlParse(parser, readRun, &run, nullptr);
    // Return value and error code must agree, and the error handler must have run exactly once on
    // failure and not at all on success.
    if (ok != (parser->errorCode == 0) || run.errors != (ok ? 0 : 1))
        std::abort();
    // Code, line and column are part of the result, so piecewise input must also report the error
    // at the same place. They are read before the parser is freed.
    std::string outcome = run.events + "|" + std::to_string(parser->errorCode) + ":" + std::to_string(parser->errorLine)
                          + ":" + std::to_string(parser->errorColumn);
    XmlParserFree(parser);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string whole = parse(data, size, 0, XmlDefaultFlags);
    // Gives 1 to 11 bytes, taken from the input itself so that a failing input repeats: a middle
    // byte of 25 gives 1 + 3 = 4.
    const std::size_t piece = 1 + (size ? data[size / 2] % 11 : 0);
    if (parse(data, size, piece, XmlDefaultFlags) != whole)
        std::abort();
    // The result is dropped, but the checks inside parse() still abort under these flags.
    parse(data, size, 0, XmlFlagNoAttributeNormalisation | XmlFlagKeepNamespaceDeclarations);
    return 0;
}
