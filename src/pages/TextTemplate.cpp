#include "pages/TextTemplate.h"

#include "foundation/CodePage.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSources.h"
#include "pages/TextStyle.h"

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
    snapshot.characters = text.characters(0, text.textLength());
    for (const vekImage::TextRun& run : text.textRuns()) {
        CharFormat format = run.format;
        format.mask = vekImage::CfmAll;
        snapshot.formats[run.start] = format;
    }
    snapshot.paragraphs[0] = text.paragraphFormat(0, 0);
    for (int i = 0; i < snapshot.length(); ++i) {
        if (snapshot.characters[i] == QLatin1Char('\r') && i + 1 < snapshot.length())
            snapshot.paragraphs[i + 1] = text.paragraphFormat(i + 1, i + 1);
    }
    return snapshot;
}

QChar TextSnapshot::at(int position) const
{
    return position >= 0 && position < length() ? characters[position] : QChar(0);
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
    QString name;
    *quoted = false;
    *terminated = false;
    const QChar first = i < end ? s.at(i) : QChar(0);
    if (first == QLatin1Char('"') || first == QLatin1Char('<')) {
        const QChar close = first == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char('>');
        *quoted = true;
        ++i;
        while (i < end) {
            const QChar c = s.at(i++);
            if (c == close)
                return name;
            if (terminator != kNoTerminator && c == terminator) {
                *terminated = true;
                return name;
            }
            name += c;
        }
        return name;
    }
    while (i < end) {
        const QChar c = s.at(i);
        if (terminator != kNoTerminator && c == terminator) {
            ++i;
            *terminated = true;
            return name;
        }
        if (c.isNull() || IsFieldNameDelimiter(c))
            return name;
        name += c;
        ++i;
    }
    return name;
}

} // namespace

FieldToken ScanFieldToken(const TextSnapshot& s, int position, int end, QChar terminator)
{
    FieldToken token;
    int i = position;
    bool quoted = false;
    bool terminated = false;
    const QString first = scanName(s, i, end, terminator, &quoted, &terminated);
    token.key = first;
    token.quoted = quoted;
    if (!terminated && i < end && s.at(i) == QLatin1Char(':')) {
        ++i;
        token.hasScope = true;
        token.scope = first;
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

class Expander {
public:
    Expander(TextSnapshot& snapshot, ITextObject& text, CInfoSource& source)
        : m_s(snapshot), m_text(text), m_source(source)
    {
    }

    void expand(CharRange range, bool multiple, int depth);

private:
    int outputEnd() const { return m_text.textLength() - 1; }

    // The paragraph being written takes the format of the template's paragraph at `position`.
    void applyParagraph(int position)
    {
        const int out = outputEnd();
        m_text.setParagraphFormat(out, out + 1, m_s.paragraphAt(position));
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
            const auto nextFormat = m_s.formats.upper_bound(position);
            const auto nextParagraph = m_s.paragraphs.upper_bound(position);
            int stretchEnd = run.end;
            if (nextFormat != m_s.formats.end())
                stretchEnd = std::min(stretchEnd, nextFormat->first);
            if (nextParagraph != m_s.paragraphs.end())
                stretchEnd = std::min(stretchEnd, nextParagraph->first);
            if (position == run.start || m_s.paragraphs.count(position))
                applyParagraph(position);
            m_text.setInsertionFormat(m_s.formatAt(position));
            m_text.insertText(outputEnd(), m_s.characters.mid(position, stretchEnd - position));
            position = stretchEnd;
        }
        run = {};
    }

    void writeValue(int position, const QString& value)
    {
        if (value.isEmpty())
            return;
        applyParagraph(position);
        CharFormat format = m_s.formatAt(position);
        format.codePage = activeCodePage();
        format.mask |= vekImage::CfmCodePage;
        m_text.setInsertionFormat(format);
        m_text.insertText(outputEnd(), value);
    }

    void applyStyle(int position, const TextStyle& style)
    {
        applyParagraph(position);
        CharFormat format = m_s.formatAt(position);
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
    }

    // The last character written before a repetition or a chosen part carries the mark.
    void mark(int position)
    {
        if (position < 0)
            return;
        CharFormat format = m_text.charFormat(position, position + 1, vekImage::CfmAll);
        format.flags |= vekImage::CharFlagMark;
        format.mask |= vekImage::CfmFlags;
        m_text.setCharFormat(position, position + 1, format);
    }

    bool lookUp(const FieldToken& token, com::Variant* value)
    {
        return m_source.GetInfo(token.hasScope ? &token.scope : nullptr, token.key, token.quoted ? 1 : 0, value,
                                CInfoSource::TextMode, 0);
    }

    TextSnapshot& m_s;
    ITextObject& m_text;
    CInfoSource& m_source;
};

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
                const int before = m_text.textLength();
                expand(block.body, multiple, depth + 1);
                mark(before - 2);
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
            const int before = m_text.textLength();
            expand(holds ? block.thenPart : block.elsePart, multiple, depth + 1);
            mark(before - 2);
            i = std::max(i + 1, block.range.end);
            continue;
        }
        run.extend(i++);
    }
    writeRun(run);
}

} // namespace

void ExpandTextRange(TextSnapshot& snapshot, ITextObject& text, CInfoSource& source, CharRange range, bool multiple,
                     int depth)
{
    Expander(snapshot, text, source).expand(range, multiple, depth);
}

void RenderTextItem(const std::shared_ptr<ITextObject>& text, CInfoSource& source)
{
    if (!text)
        return;
    TextSnapshot snapshot = TextSnapshot::of(*text);
    text->removeText(0, text->textLength() - 1);
    text->setInsertionState(0);
    const bool multiple = source.IsMultiple();
    ExpandTextRange(snapshot, *text, source, {0, snapshot.length() - 1}, multiple);
    if (multiple) {
        if (auto* layout = dynamic_cast<vekImage::ITextLayout*>(text.get()))
            layout->setMultiLine(true);
    }
}
