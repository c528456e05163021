// The XML parser's throughput against expat's on the same generated document of a few MiB.
// The target: at least half of expat's bytes per second.
#include "foundation/Xml.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A document like the ones we read, scaled up: nested elements with a few attributes, namespaces,
// indentation, text with references, comments and CDATA.
const std::string& document()
{
    // Built once, on the first call, and shared by reference: each benchmark parses the same bytes
    // and fetches them before its timed loop.
    static const std::string doc = [] {
        std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<layouts xmlns=\"urn:brackmoor:layout\" xmlns:x=\"urn:brackmoor:extra\">\n";
        // The size is tested before each layout is added, so the text ends a little over 4 MiB: by
        // part of the last layout and the closing tag.
        for (int i = 0; d.size() < 4 * 1024 * 1024; ++i) {
            const std::string n = std::to_string(i);
            d += "  <!-- member " + n + " -->\n";
            d += "  <layout file=\"packs/portrait-" + n + ".sst\" x:rotate=\"" + std::to_string(i % 4 * 90)
                 + "\" gap=\"0.125\" description=\"Portrait &amp; wallet " + n + "\">\n";
            d += "    <paper size=\"A4\" orientation=\"portrait\" margin=\"5 5 5 5\"/>\n";
            d += "    <text key=\"k" + n + "\">Caf\xc3\xa9 &lt;" + n + "&gt; class photo, row " + n
                 + ", name of the subject and a longer line of words</text>\n";
            d += "    <note><![CDATA[raw <text> " + n + "]]></note>\n";
            d += "  </layout>\n";
        }
        d += "</layouts>\n";
        return d;
    }();
    return doc;
}

// A read position in a text it doesn't own; `at` runs from 0 to the text's size.
struct Source
{
    const std::string* text;
    std::size_t at;
};

// Copies the next bytes, at most `wanted`, and moves the position on. At the end of the text it
// delivers 0 bytes and still returns 0, so the end shows only in `*delivered`.
int readSource(char* buffer, int wanted, int* delivered, void* data)
{
    auto* s = static_cast<Source*>(data);
    const std::size_t n = std::min<std::size_t>(std::size_t(wanted), s->text->size() - s->at);
    std::memcpy(buffer, s->text->data() + s->at, n);
    s->at += n;
    *delivered = int(n);
    return 0;
}

// Running totals that give the callbacks of both parsers some work; they add up over all
// iterations of a run.
struct Counts
{
    long elements = 0;
    long textBytes = 0;
};

// One parser serves all iterations here, while runExpat makes and frees one inside each timed
// iteration.
void BM_XmlParser(benchmark::State& state)
{
    const std::string& doc = document();
    XmlParser* parser = XmlParserCreate();
    Counts counts;
    parser->userData = &counts;
    parser->handlers.startElement = [](void* u, const char*, const char*, const char*, const XmlArray* attributes) {
        // The element and its attributes together: a `paper` with its three attributes adds 4, as
        // in the expat handler.
        static_cast<Counts*>(u)->elements += 1 + attributes->count;
        return 0;
    };
    parser->handlers.endElement = [](void*, const char*, const char*, const char*) { return 0; };
    parser->handlers.characters = [](void* u, const char*, int length) {
        static_cast<Counts*>(u)->textBytes += length;
        return 0;
    };
    for (auto _ : state) {
        // A new source for each pass, since the last one was left at the end of the text.
        Source source{&doc, 0};
        if (!XmlParse(parser, readSource, &source, nullptr))
            state.SkipWithError(parser->errorMessage);
        benchmark::DoNotOptimize(counts);
    }
    XmlParserFree(parser);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}

void runExpat(benchmark::State& state, bool namespaces)
{
    const std::string& doc = document();
    Counts counts;
    for (auto _ : state) {
        // With namespaces, expat joins URI and local name with the \x01 character, so `paper`
        // arrives as "urn:brackmoor:layout", \x01, "paper". Without them, names keep their prefix,
        // as in "x:rotate".
        XML_Parser parser = namespaces ? XML_ParserCreateNS(nullptr, '\x01') : XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(
            parser,
            [](void* u, const XML_Char*, const XML_Char** attributes) {
                auto* c = static_cast<Counts*>(u);
                c->elements++;
                // Expat passes names and values in turn, ended by a null pointer, hence the step
                // of 2.
                for (; *attributes; attributes += 2)
                    c->elements++;
            },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void* u, const XML_Char*, int length) {
            static_cast<Counts*>(u)->textBytes += length;
        });
        // Fed in blocks as our parser reads them.
        constexpr std::size_t block = 64 * 1024;
        // The last block is usually short and must be flagged as final: with 100 bytes over 4 MiB,
        // block 65 holds 100 bytes and `at + n` equals the size.
        for (std::size_t at = 0; at < doc.size(); at += block) {
            const std::size_t n = std::min(block, doc.size() - at);
            if (XML_Parse(parser, doc.data() + at, int(n), at + n == doc.size()) != XML_STATUS_OK) {
                state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
                // Leaves only the feeding loop, so the parser is still freed below.
                break;
            }
        }
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}

void BM_Expat(benchmark::State& state) { runExpat(state, false); }
void BM_ExpatNamespaces(benchmark::State& state) { runExpat(state, true); }

} // namespace

BENCHMARK(BM_XmlParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatNamespaces)->Unit(benchmark::kMillisecond);
