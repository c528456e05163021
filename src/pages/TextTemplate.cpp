#include "pages/TextTemplate.h"

#include "foundation/CodePage.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSources.h"
#include "pages/TextStyle.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using vekImage::CharFormat;
using vekImage::ITextObject;

namespace {

// The code page recorded with inserted field values: the one narrow strings are stored in.
std::uint16_t activeCodePage()
{
    return vek::narrowCodePage() == vek::NarrowCodePage::Windows1252 ? 1252 : 28591;
}

const QChar kNoTerminator = QChar(0);

} // namespace

// ---- snapshot ----

TextSnapshot TextSnapshot::of(const ITextObject& text)
{
    TextSnapshot snapshot;
    // Shared with the text, not copied: the snapshot only reads.
    snapshot.characters = text.characters(0, text.textLength());
    for (vekImage::TextRun& run : text.textRuns()) {
        run.format.mask = vekImage::CfmAll;
        snapshot.formats.emplace_hint(snapshot.formats.end(), run.start, std::move(run.format));
    }
    // Every paragraph's alignment in one call; asking paragraph by paragraph counted the breaks
    // before each one, which made a text of many paragraphs quadratic.
    const std::vector<vekImage::ParagraphAlignment> alignments = text.paragraphAlignments();
    auto paragraph = [&](std::size_t index, int start) {
        if (index < alignments.size())
            return vekImage::ParagraphFormat{1, alignments[index]};
        return text.paragraphFormat(start, start);
    };
    snapshot.paragraphs.emplace_hint(snapshot.paragraphs.end(), 0, paragraph(0, 0));
    const QStringView characters(snapshot.characters);
    std::size_t index = 0;
    for (qsizetype at = characters.indexOf(vekImage::RichText::kParagraphBreak); at >= 0 && at + 1 < characters.size();
         at = characters.indexOf(vekImage::RichText::kParagraphBreak, at + 1)) {
        const int start = int(at + 1);
        snapshot.paragraphs.emplace_hint(snapshot.paragraphs.end(), start, paragraph(++index, start));
    }
    return snapshot;
}

const CharFormat& TextSnapshot::formatAt(int position) const
{
    static const CharFormat kDefault = CharFormat::defaults();
    auto it = formats.upper_bound(position);
    if (it == formats.begin())
        return formats.empty() ? kDefault : it->second;
    return std::prev(it)->second;
}

const vekImage::ParagraphFormat& TextSnapshot::paragraphAt(int position) const
{
    static const vekImage::ParagraphFormat kDefault;
    auto it = paragraphs.upper_bound(position);
    if (it == paragraphs.begin())
        return paragraphs.empty() ? kDefault : it->second;
    return std::prev(it)->second;
}

// ---- scanners ----

namespace {

// One name of a token: quoted ("..." or <...>) or up to a delimiter. Every character is kept:
// a character whose low byte happens to equal a delimiter's does not end the name.
QString scanName(const TextSnapshot& s, int& i, int end, QChar terminator, bool* quoted, bool* terminated)
{
    *quoted = false;
    *terminated = false;
    const QChar first = i < end ? s.at(i) : QChar(0);
    if (first == QLatin1Char('"') || first == QLatin1Char('<')) {
        const QChar close = first == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char('>');
        *quoted = true;
        const int start = ++i;
        while (i < end) {
            const QChar c = s.at(i++);
            if (c == close)
                return s.characters.mid(start, i - 1 - start);
            if (terminator != kNoTerminator && c == terminator) {
                *terminated = true;
                return s.characters.mid(start, i - 1 - start);
            }
        }
        return s.characters.mid(start, i - start);
    }
    const int start = i;
    while (i < end) {
        const QChar c = s.at(i);
        if (terminator != kNoTerminator && c == terminator) {
            ++i;
            *terminated = true;
            return s.characters.mid(start, i - 1 - start);
        }
        if (c.isNull() || IsFieldNameDelimiter(c))
            break;
        ++i;
    }
    return s.characters.mid(start, i - start);
}

} // namespace

FieldToken ScanFieldToken(const TextSnapshot& s, int position, int end, QChar terminator)
{
    FieldToken token;
    int i = position;
    bool quoted = false;
    bool terminated = false;
    token.key = scanName(s, i, end, terminator, &quoted, &terminated);
    token.quoted = quoted;
    if (!terminated && i < end && s.at(i) == QLatin1Char(':')) {
        ++i;
        token.hasScope = true;
        token.scope = std::move(token.key);
        token.key = scanName(s, i, end, terminator, &token.quoted, &terminated);
    } else if (!terminated && i < end && s.at(i) == QLatin1Char('(') && s.at(i + 1) != QLatin1Char('(')) {
        const int open = i;
        while (i < end && s.at(i) != QLatin1Char(')'))
            ++i;
        if (i < end)
            ++i;
        token.key += s.characters.mid(open, i - open);
    }
    // A style code closed right after a quoted name or an argument list is closed there too; left
    // in place its terminator would open another style code.
    if (!terminated && terminator != kNoTerminator && i < end && s.at(i) == terminator)
        ++i;
    if (i > position)
        token.range = {position, i};
    return token;
}

RepeatBlock ScanRepeatBlock(const TextSnapshot& s, int position, int end)
{
    RepeatBlock block;
    if (position >= end || s.at(position) != QLatin1Char('['))
        return block;
    int i = position + 1;
    const int bodyStart = i;
    while (i < end) {
        const QChar c = s.at(i);
        if (c == QLatin1Char(']') || c == QLatin1Char('|'))
            break;
        if (c == QLatin1Char('{')) {
            if (s.at(i + 1) == QLatin1Char('{'))
                i += 2;
            else
                i = std::max(i + 1, ScanConditionBlock(s, i, end, false).range.end);
            continue;
        }
        ++i;
    }
    i = std::min(i, end);
    block.body = {bodyStart, i};
    if (i < end && s.at(i) == QLatin1Char('|')) {
        const int separatorStart = ++i;
        while (i < end && s.at(i) != QLatin1Char(']'))
            ++i;
        block.separator = {separatorStart, i};
    }
    if (i < end && s.at(i) == QLatin1Char(']'))
        ++i;
    block.range = {position, i};
    return block;
}

ConditionBlock ScanConditionBlock(const TextSnapshot& s, int position, int end, bool multiple)
{
    ConditionBlock block;
    if (position >= end || s.at(position) != QLatin1Char('{'))
        return block;
    int i = position + 1;
    while (i < end && s.at(i) != QLatin1Char('}') && s.at(i) != QLatin1Char('|'))
        ++i;
    block.condition = s.characters.mid(position + 1, i - position - 1);
    // A part runs to the closing brace (and the then-part also to a bar); with a repeating
    // source a repeat block inside is skipped whole, so its own bars do not end the part.
    auto skipPart = [&](bool stopAtBar) {
        while (i < end) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('}') || (stopAtBar && c == QLatin1Char('|')))
                break;
            if (multiple && c == QLatin1Char('[')) {
                if (s.at(i + 1) == QLatin1Char('['))
                    i += 2;
                else
                    i = std::max(i + 1, ScanRepeatBlock(s, i, end).range.end);
                continue;
            }
            ++i;
        }
        i = std::min(i, end);
    };
    if (i < end && s.at(i) == QLatin1Char('|')) {
        const int thenStart = ++i;
        skipPart(true);
        block.thenPart = {thenStart, i};
        if (i < end && s.at(i) == QLatin1Char('|')) {
            const int elseStart = ++i;
            skipPart(false);
            block.elsePart = {elseStart, i};
        }
    }
    if (i < end && s.at(i) == QLatin1Char('}'))
        ++i;
    block.range = {position, i};
    return block;
}

// ---- expansion ----

namespace {

// Whether the characters hold one at or below a carriage return (line breaks among them).
bool holdsControl(const QChar* text, int count)
{
    const auto* characters = reinterpret_cast<const char16_t*>(text);
    int k = 0;
#if defined(__SSE2__)
    const __m128i breakCode = _mm_set1_epi16(std::int16_t(u'\r'));
    const __m128i zero = _mm_setzero_si128();
    for (; k + 8 <= count; k += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(characters + k));
        // Saturating: zero exactly where the character is at or below the carriage return.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(block, breakCode), zero)) != 0)
            return true;
    }
#endif
    for (; k < count; ++k) {
        if (characters[k] <= u'\r')
            return true;
    }
    return false;
}

// The expansion is written into a buffer of characters, format runs and paragraph alignments,
// and handed to the text object in one insert: writing piece by piece made every piece a change
// of the text. The buffer keeps what the pieces would have made, mark for mark.
class Expander {
public:
    // Appending to the text as it stands.
    Expander(TextSnapshot& snapshot, ITextObject& text, CInfoSource& source)
        : Expander(snapshot, text, source, text.textLength() - 1,
                   text.paragraphFormat(text.textLength() - 1, text.textLength()).alignment)
    {
    }
    // Appending to the text as it will stand when the buffer is handed over: `base` characters
    // before it, its last paragraph aligned so.
    Expander(TextSnapshot& snapshot, ITextObject& text, CInfoSource& source, int base,
             vekImage::ParagraphAlignment alignment)
        : m_s(snapshot), m_text(text), m_source(source), m_base(base)
    {
        m_paragraphs.push_back(alignment);
        m_out.resize(snapshot.length());
        m_write = m_out.data();
        m_spans.reserve(std::size_t(snapshot.length() / 4 + 4));
    }

    void expand(CharRange range, bool multiple, int depth);
    // Hands the buffer to the text.
    void finish();

private:
    int outputEnd() const { return m_base + m_length; }

    // The paragraph being written takes the format of the template's paragraph at `position`.
    void applyParagraph(int position)
    {
        const vekImage::ParagraphFormat& format = *paragraphSegment(position).value;
        if (format.mask & 1)
            m_paragraphs.back() = format.alignment;
    }

    // The stretch of template positions that shares one entry of a snapshot table, with that
    // entry: the last one found is kept, as the expansion mostly reads forward.
    template <typename Value>
    struct Segment {
        int start = 0;
        int end = 0; // empty: nothing kept
        const Value* value = nullptr;
    };

    template <typename Value>
    static void findSegment(const std::map<int, Value>& table, int position, Segment<Value>& segment)
    {
        static const Value kDefault = [] {
            if constexpr (std::is_same_v<Value, CharFormat>)
                return CharFormat::defaults();
            else
                return Value{};
        }();
        auto next = table.upper_bound(position);
        segment.end = next == table.end() ? std::numeric_limits<int>::max() : next->first;
        if (next == table.begin()) {
            // Before the first entry the first entry holds (the default for an empty table).
            segment.start = std::numeric_limits<int>::min();
            segment.value = table.empty() ? &kDefault : &next->second;
        } else {
            --next;
            segment.start = next->first;
            segment.value = &next->second;
        }
    }

    const Segment<CharFormat>& formatSegment(int position)
    {
        if (position < m_format.start || position >= m_format.end)
            findSegment(m_s.formats, position, m_format);
        return m_format;
    }

    const Segment<vekImage::ParagraphFormat>& paragraphSegment(int position)
    {
        if (position < m_paragraph.start || position >= m_paragraph.end)
            findSegment(m_s.paragraphs, position, m_paragraph);
        return m_paragraph;
    }

    // The template format at a position; the same object for every position of its stretch.
    const CharFormat& formatAt(int position) { return *formatSegment(position).value; }

    void append(QStringView piece, int entry)
    {
        int count = int(piece.size());
        if (count == 0)
            return;
        const QChar* in = piece.data();
        const bool breaks = holdsControl(in, count);
        // A paragraph takes no more than it could show: the rest of an overlong one is dropped.
        if (!breaks)
            count = std::min(count, kMostParagraphCharacters - m_paragraphLength);
        if (count <= 0)
            return;
        // The buffer is sized ahead and written through a pointer: pieces are a few characters
        // each, and appending them to a string one by one cost more than the rest of the work.
        if (m_length + count > int(m_out.size()))
            grow(count);
        QChar* out = m_write + m_length;
        int length = count;
        if (breaks) {
            length = appendBreaks(in, count, out);
        } else {
            std::copy_n(in, count, out);
            m_paragraphLength += count;
        }
        if (length == 0)
            return;
        m_length += length;
        if (!m_spans.empty() && m_spans.back().format == entry)
            m_spans.back().length += length;
        else
            m_spans.push_back(vekImage::FormatSpan{length, entry});
    }

    void grow(int count)
    {
        m_out.resize(std::max<qsizetype>(m_length + count, m_out.size() * 2));
        m_write = m_out.data();
    }

    // A piece holding a control character, written again at out: the text keeps carriage returns
    // only, as it would have made them of this piece (a CR LF pair and a lone line feed each
    // become one), and each starts a paragraph. The length written.
    int appendBreaks(const QChar* in, int count, QChar* out)
    {
        int length = 0;
        std::size_t breaks = 0;
        for (int k = 0; k < count; ++k) {
            QChar c = in[k];
            if (c == vekImage::RichText::kParagraphBreak && k + 1 < count && in[k + 1] == QLatin1Char('\n'))
                ++k;
            else if (c == QLatin1Char('\n'))
                c = vekImage::RichText::kParagraphBreak;
            if (c == vekImage::RichText::kParagraphBreak) {
                ++breaks;
                m_paragraphLength = 0;
            } else if (m_paragraphLength < kMostParagraphCharacters) {
                ++m_paragraphLength;
            } else {
                continue;
            }
            out[length++] = c;
        }
        if (breaks)
            m_paragraphs.insert(m_paragraphs.end(), breaks, m_paragraphs.back());
        return length;
    }

    // The table entry of a format; a text uses a few formats over and over.
    int formatEntry(const CharFormat& format)
    {
        const int from = std::max(0, int(m_formats.size()) - 8);
        for (int i = int(m_formats.size()) - 1; i >= from; --i) {
            if (m_formats[std::size_t(i)] == format)
                return i;
        }
        m_formats.push_back(format);
        return int(m_formats.size()) - 1;
    }

    void writeRun(CharRange& run)
    {
        if (run.empty()) {
            run = {};
            return;
        }
        int position = run.start;
        // Stretches end where the template's character format changes and where a paragraph
        // starts: each paragraph written takes its own template paragraph's format.
        while (position < run.end) {
            const int formatEnd = formatSegment(position).end;
            const Segment<vekImage::ParagraphFormat>& paragraph = paragraphSegment(position);
            const int stretchEnd = std::min({run.end, formatEnd, paragraph.end});
            if (position == run.start || paragraph.start == position)
                applyParagraph(position);
            append(QStringView(m_s.characters).mid(position, stretchEnd - position), literalEntry(position));
            position = stretchEnd;
        }
        run = {};
    }

    void writeValue(int position, const QString& value)
    {
        if (value.isEmpty())
            return;
        applyParagraph(position);
        const CharFormat& base = formatAt(position);
        if (&base != m_valueBase) {
            CharFormat format = base;
            format.codePage = activeCodePage();
            format.mask |= vekImage::CfmCodePage;
            m_valueEntry = formatEntry(format);
            m_valueBase = &base;
        }
        append(value, m_valueEntry);
    }

    int literalEntry(int position)
    {
        const CharFormat& format = formatAt(position);
        if (&format != m_literalBase) {
            m_literalEntry = formatEntry(format);
            m_literalBase = &format;
        }
        return m_literalEntry;
    }

    void applyStyle(int position, const TextStyle& style)
    {
        applyParagraph(position);
        CharFormat format = formatAt(position);
        auto effect = [&format](int value, std::uint32_t maskBit, std::uint32_t effectBit) {
            if (value == 0)
                return;
            format.mask |= maskBit;
            if (value > 0)
                format.effects |= effectBit;
            else
                format.effects &= ~effectBit;
        };
        effect(style.bold, vekImage::CfmBold, vekImage::CfeBold);
        effect(style.italic, vekImage::CfmItalic, vekImage::CfeItalic);
        effect(style.underline, vekImage::CfmUnderline, vekImage::CfeUnderline);
        effect(style.strikeOut, vekImage::CfmStrike, vekImage::CfeStrike);
        if (style.colourGiven) {
            format.colour = style.colour;
            format.mask |= vekImage::CfmColour;
        }
        if (style.fontGiven) {
            format.face = style.face;
            format.mask |= vekImage::CfmFace;
        }
        m_s.formats[position] = format;
        m_literalBase = m_valueBase = nullptr;
        m_format = {};
    }

    // The last character written before a repetition or a chosen part carries the mark.
    void mark(int position)
    {
        if (position >= 0)
            m_marks.push_back(position);
    }

    bool lookUp(const FieldToken& token, com::Variant* value)
    {
        return m_source.GetInfo(token.hasScope ? &token.scope : nullptr, token.key, token.quoted ? 1 : 0, value,
                                CInfoSource::TextMode, 0);
    }

    // The usual field code, "@name" unquoted with neither scope nor arguments, read and asked
    // without making a token: the name goes into one string kept for all of them (a source that
    // keeps the name keeps its own copy). False, having done nothing, for any other code.
    bool plainField(int& i, int end);

    TextSnapshot& m_s;
    ITextObject& m_text;
    CInfoSource& m_source;
    const int m_base;                                 // characters of the text before the output
    QString m_out;                                    // sized ahead; m_length characters written
    QChar* m_write = nullptr;                         // m_out's characters
    int m_length = 0;
    int m_paragraphLength = 0;                        // characters written since the last break
    std::vector<CharFormat> m_formats;                // the formats the spans name
    std::vector<vekImage::FormatSpan> m_spans;        // over m_out, in order, covering it
    std::vector<vekImage::ParagraphAlignment> m_paragraphs; // the one written into, then one per break
    std::vector<int> m_marks;                         // text positions
    Segment<CharFormat> m_format;
    Segment<vekImage::ParagraphFormat> m_paragraph;
    QString m_name;
    // The entries last taken for template formats, by the template format they came from (a
    // style code changes formats in place and forgets them).
    const CharFormat* m_literalBase = nullptr;
    int m_literalEntry = 0;
    const CharFormat* m_valueBase = nullptr;
    int m_valueEntry = 0;
};

void Expander::finish()
{
    std::sort(m_marks.begin(), m_marks.end());
    m_marks.erase(std::unique(m_marks.begin(), m_marks.end()), m_marks.end());
    const auto firstOwn = std::lower_bound(m_marks.begin(), m_marks.end(), m_base);
    const int lastEntry = m_spans.empty() ? -1 : m_spans.back().format;
    if (firstOwn != m_marks.end()) {
        // A mark on a character of the output splits its span.
        std::vector<vekImage::FormatSpan> spans;
        spans.reserve(m_spans.size() + std::size_t(m_marks.end() - firstOwn) * 2);
        auto mark = firstOwn;
        int start = 0;
        for (const vekImage::FormatSpan& span : m_spans) {
            const int end = start + span.length;
            for (; mark != m_marks.end() && *mark - m_base < end; ++mark) {
                const int at = *mark - m_base;
                if (at > start)
                    spans.push_back(vekImage::FormatSpan{at - start, span.format});
                CharFormat marked = m_formats[std::size_t(span.format)];
                marked.flags |= vekImage::CharFlagMark;
                spans.push_back(vekImage::FormatSpan{1, formatEntry(marked)});
                start = at + 1;
            }
            if (start < end)
                spans.push_back(vekImage::FormatSpan{end - start, span.format});
            start = end;
        }
        m_spans = std::move(spans);
    }
    m_out.truncate(m_length);
    m_text.insertRuns(m_base, m_out, m_formats, m_spans, m_paragraphs);
    // A mark on a character that was there before.
    for (auto it = m_marks.begin(); it != firstOwn; ++it) {
        CharFormat format = m_text.charFormat(*it, *it + 1, vekImage::CfmAll);
        format.flags |= vekImage::CharFlagMark;
        format.mask |= vekImage::CfmFlags;
        m_text.setCharFormat(*it, *it + 1, format);
    }
    // Typing after the text continues in the last piece's format, as it did when each piece
    // was inserted with it.
    if (lastEntry >= 0)
        m_text.setInsertionFormat(m_formats[std::size_t(lastEntry)]);
}

// The first position from `from` on (before `limit`) holding a character that may open a code:
// "@", "^", "{", and "[" with a repeating source; `limit` when there is none. Eight characters
// are compared at a time: plain text is most of a template.
int nextCodeCharacter(const QChar* text, int from, int limit, bool multiple)
{
    const auto* characters = reinterpret_cast<const char16_t*>(text);
    const char16_t bracket = multiple ? u'[' : u'@';
    int i = from;
#if defined(__SSE2__)
    const __m128i at = _mm_set1_epi16(std::int16_t(u'@'));
    const __m128i caret = _mm_set1_epi16(std::int16_t(u'^'));
    const __m128i brace = _mm_set1_epi16(std::int16_t(u'{'));
    const __m128i square = _mm_set1_epi16(std::int16_t(bracket));
    for (; i + 8 <= limit; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(characters + i));
        const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(block, at), _mm_cmpeq_epi16(block, caret)),
                                           _mm_or_si128(_mm_cmpeq_epi16(block, brace), _mm_cmpeq_epi16(block, square)));
        const int mask = _mm_movemask_epi8(found);
        if (mask != 0)
            return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    for (; i < limit; ++i) {
        const char16_t c = characters[i];
        if (c == u'@' || c == u'^' || c == u'{' || c == bracket)
            return i;
    }
    return limit;
}

bool Expander::plainField(int& i, int end)
{
    // i is at the "@", which is not doubled.
    const QChar* characters = m_s.characters.constData();
    const int start = i + 1;
    if (start < end && (characters[start] == QLatin1Char('"') || characters[start] == QLatin1Char('<')))
        return false;
    int j = start;
    while (j < end && !characters[j].isNull() && !IsFieldNameDelimiter(characters[j]))
        ++j;
    const bool scoped = j < end && characters[j] == QLatin1Char(':');
    const bool arguments = j < end && characters[j] == QLatin1Char('(') && m_s.at(j + 1) != QLatin1Char('(');
    if (scoped || arguments)
        return false;
    if (j > start) {
        const int length = j - start;
        if (m_name.size() != length)
            m_name.resize(length);
        std::copy_n(characters + start, length, m_name.data());
        com::Variant value;
        if (m_source.GetInfo(nullptr, m_name, 0, &value, CInfoSource::TextMode, 0) && value.vt() == com::VT_BSTR)
            writeValue(i, value.bstrVal());
        i = j;
    } else {
        ++i; // an "@" before a delimiter stands for nothing
    }
    return true;
}

void Expander::expand(CharRange range, bool multiple, int depth)
{
    if (range.empty())
        return;
    CharRange run;
    int i = range.start;
    const int end = range.end;
    while (i < end) {
        const QChar c = m_s.at(i);
        if (c == QLatin1Char('@') || c == QLatin1Char('^')) {
            writeRun(run);
            if (i + 1 < end && m_s.at(i + 1) == c) {
                run.extend(i + 1);
                i += 2;
                continue;
            }
            const bool style = c == QLatin1Char('^');
            if (!style && plainField(i, end))
                continue;
            const FieldToken token = ScanFieldToken(m_s, i + 1, end, style ? QLatin1Char('^') : kNoTerminator);
            if (token.range.empty()) {
                ++i;
                continue;
            }
            if (!token.key.isEmpty()) {
                com::Variant value;
                const bool answered = lookUp(token, &value);
                if (!style) {
                    if (answered && value.vt() == com::VT_BSTR)
                        writeValue(i, value.bstrVal());
                } else if (answered && value.vt() != com::VT_EMPTY && value.vt() != com::VT_NULL) {
                    const TextStyle parsed = ParseTextStyle(value.toString());
                    if (parsed.anyOption)
                        applyStyle(i, parsed);
                }
            }
            i = token.range.end;
            continue;
        }
        if (c == QLatin1Char('[') && multiple) {
            writeRun(run);
            if (i + 1 < end && m_s.at(i + 1) == c) {
                run.extend(i + 1);
                i += 2;
                continue;
            }
            if (depth >= kMaxTemplateNesting) {
                run.extend(i++);
                continue;
            }
            const RepeatBlock block = ScanRepeatBlock(m_s, i, end);
            m_source.MoveFirst();
            bool first = true;
            while (m_source.MoveNext()) {
                if (!first) {
                    CharRange separator = block.separator;
                    writeRun(separator);
                }
                first = false;
                const int before = outputEnd();
                expand(block.body, multiple, depth + 1);
                mark(before - 1);
            }
            m_source.Close();
            i = std::max(i + 1, block.range.end);
            continue;
        }
        if (c == QLatin1Char('{')) {
            writeRun(run);
            if (i + 1 < end && m_s.at(i + 1) == c) {
                run.extend(i + 1);
                i += 2;
                continue;
            }
            const ConditionBlock block = depth < kMaxTemplateNesting ? ScanConditionBlock(m_s, i, end, multiple)
                                                                      : ConditionBlock{};
            if (block.thenPart.empty()) {
                run.extend(i++);
                continue;
            }
            const bool holds = !ExpandFieldPattern(m_source, block.condition).isEmpty();
            const int before = outputEnd();
            expand(holds ? block.thenPart : block.elsePart, multiple, depth + 1);
            mark(before - 1);
            i = std::max(i + 1, block.range.end);
            continue;
        }
        // Plain characters up to the next one that may open a code, in one step.
        const int next = nextCodeCharacter(m_s.characters.constData(), i + 1, std::min(end, m_s.length()), multiple);
        if (run.start < 0)
            run.start = i;
        run.end = std::max(next, i + 1);
        i = run.end;
    }
    writeRun(run);
}

} // namespace

void ExpandTextRange(TextSnapshot& snapshot, ITextObject& text, CInfoSource& source, CharRange range, bool multiple,
                     int depth)
{
    Expander expander(snapshot, text, source);
    expander.expand(range, multiple, depth);
    expander.finish();
}

QString CutOverlongParagraphs(const QString& text, int most)
{
    if (text.size() <= most)
        return text;
    QString cut;
    int run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            run = 0;
        } else if (run < most) {
            ++run;
        } else {
            continue;
        }
        cut += c;
    }
    return cut;
}

void RenderTextItem(const std::shared_ptr<ITextObject>& text, CInfoSource& source)
{
    if (!text)
        return;
    TextSnapshot snapshot = TextSnapshot::of(*text);
    const bool multiple = source.IsMultiple();
    // Expanded before the template goes: emptied, the text keeps its first paragraph's alignment.
    Expander expander(snapshot, *text, source, 0, snapshot.paragraphAt(0).alignment);
    expander.expand({0, snapshot.length() - 1}, multiple, 0);
    // The template's characters let go first, the text changes its own in place.
    snapshot = TextSnapshot();
    text->removeText(0, text->textLength() - 1);
    text->setInsertionState(0);
    expander.finish();
    if (multiple) {
        if (auto* layout = dynamic_cast<vekImage::ITextLayout*>(text.get()))
            layout->setMultiLine(true);
    }
}
