// Generated templates against the plain expander: the one that writes every piece into the text
// object as it goes (an insert per piece, the formats and paragraphs set through the text's own
// interface). The real expander buffers, reads names in place and hands the text over in one
// insert; it must give the same characters, every character's format, the same paragraphs, the
// same insertion format and ask the source the same questions in the same order.
#include "FakeInfoSource.h"

#include "foundation/CodePage.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSources.h"
#include "pages/TextStyle.h"
#include "pages/TextTemplate.h"

#include <gtest/gtest.h>

#include <random>

using namespace vekImage;
using pagestest::FakeInfoSource;

namespace {

// ---- the plain expander ----

TextSnapshot plainSnapshot(const ITextObject& text)
{
    // The characters include the text's last one, the terminator, which textLength() counts. The
    // formats are keyed by the position where a run starts, so an entry holds until the next key.
    TextSnapshot snapshot;
    snapshot.characters = text.characters(0, text.textLength());
    for (const TextRun& run : text.textRuns()) {
        CharFormat format = run.format;
        format.mask = CfmAll;
        snapshot.formats[run.start] = format;
    }
    snapshot.paragraphs[0] = text.paragraphFormat(0, 0);
    // The loop stops short of the terminator, since a break there would open no paragraph. An
    // entry sits on the character after its break: "ab\rcd" gets entries at 0 and 3.
    for (int i = 0; i + 1 < snapshot.length(); ++i) {
        if (snapshot.characters.at(i) == QLatin1Char('\r'))
            snapshot.paragraphs[i + 1] = text.paragraphFormat(i + 1, i + 1);
    }
    return snapshot;
}

// Walks the template recursively and keeps two kinds of position apart: places in the snapshot,
// where characters and formats are read, and places in the output, which are always taken from the
// text's current length. Style codes write nothing; they change the snapshot's formats for the
// characters still to come. The snapshot and the source's row cursor are shared by all nesting
// levels.
class PlainExpander {
public:
    PlainExpander(TextSnapshot& snapshot, ITextObject& text, CInfoSource& source)
        : m_s(snapshot), m_text(text), m_source(source)
    {
    }

    // Expands one range of the template onto the end of the output. Block bodies and chosen
    // branches come back here one level deeper, so depth bounds the recursion.
    void expand(CharRange range, bool multiple, int depth)
    {
        if (range.empty())
            return;
        // Literal characters wait in this range until a code, a block or the end of the range
        // flushes them. A doubled code character flushes too, then starts a new run at its second
        // half: "a@@b" is written as "a" and then "@b".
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
                const FieldToken token = ScanFieldToken(m_s, i + 1, end, style ? QLatin1Char('^') : QChar(0));
                // The run is already flushed and the lone code character is not put into a new
                // one, so it vanishes from the output: "a @ b" becomes "a  b" with two spaces.
                if (token.range.empty()) {
                    ++i;
                    continue;
                }
                if (!token.key.isEmpty()) {
                    com::Variant value;
                    // The source is asked before the kind of answer is looked at, so a field that
                    // ends up writing nothing still counts in the order of questions the test
                    // compares.
                    const bool answered = m_source.GetInfo(token.hasScope ? &token.scope : nullptr, token.key,
                                                           token.quoted ? 1 : 0, &value, CInfoSource::TextMode, 0);
                    // A field writes string answers only, so the number 7 leaves no trace. A style
                    // code takes whatever is neither empty nor null and reads it as text.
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
            // With a single source a bracket falls through to the literal case at the bottom, and
            // so does a doubled one: "[[" stays two characters there.
            if (c == QLatin1Char('[') && multiple) {
                writeRun(run);
                if (i + 1 < end && m_s.at(i + 1) == c) {
                    run.extend(i + 1);
                    i += 2;
                    continue;
                }
                // Past the limit only the bracket turns literal; the walk goes on inside the
                // block, so fields in it are still expanded.
                if (depth >= kMaxTemplateNesting) {
                    run.extend(i++);
                    continue;
                }
                const RepeatBlock block = ScanRepeatBlock(m_s, i, end);
                // MoveNext is called before every row, the first included. A nested block uses the
                // same source, so its MoveFirst and Close act on the cursor this loop is stepping.
                m_source.MoveFirst();
                bool first = true;
                while (m_source.MoveNext()) {
                    if (!first) {
                        // writeRun empties the range it is given, so each row needs a fresh copy.
                        // The separator is written as it stands, with no codes expanded in it.
                        CharRange separator = block.separator;
                        writeRun(separator);
                    }
                    first = false;
                    // The length counts the terminator, so before - 2 is the last character
                    // written ahead of the body. With "X" written the length is 2 and the mark
                    // falls on position 0; from the second row on it falls on the separator's last
                    // character, if there is one.
                    const int before = m_text.textLength();
                    expand(block.body, multiple, depth + 1);
                    mark(before - 2);
                }
                m_source.Close();
                // Moves on by at least one character, whatever end the scan reports, so the walk
                // cannot stall.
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
                // At the nesting limit an empty block stands in for the scan. It takes the same
                // path as a brace without a then part, and the brace stays literal.
                const ConditionBlock block = depth < kMaxTemplateNesting
                                                 ? ScanConditionBlock(m_s, i, end, multiple)
                                                 : ConditionBlock{};
                if (block.thenPart.empty()) {
                    run.extend(i++);
                    continue;
                }
                // The condition's fields are asked first, then only those of the chosen part; the
                // other part asks nothing.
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

private:
    // The terminator's position. Inserting there keeps it last, and the position must be read
    // again after each insert.
    int outputEnd() const { return m_text.textLength() - 1; }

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
        while (position < run.end) {
            // A stretch ends where the next format or paragraph begins. With formats at 0 and 4
            // and paragraphs at 0 and 7, a run from 0 to 10 is written as 0-4, 4-7 and 7-10.
            // upper_bound finds only later keys, so every stretch has at least one character.
            const auto nextFormat = m_s.formats.upper_bound(position);
            const auto nextParagraph = m_s.paragraphs.upper_bound(position);
            int stretchEnd = run.end;
            if (nextFormat != m_s.formats.end())
                stretchEnd = std::min(stretchEnd, nextFormat->first);
            if (nextParagraph != m_s.paragraphs.end())
                stretchEnd = std::min(stretchEnd, nextParagraph->first);
            // A mere change of format inside a paragraph does not set the paragraph again.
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
        // An empty value leaves the paragraph and the insertion format untouched as well.
        if (value.isEmpty())
            return;
        applyParagraph(position);
        // The value takes the format of its "@", with only the code page replaced.
        CharFormat format = m_s.formatAt(position);
        format.codePage = vek::narrowCodePage() == vek::NarrowCodePage::Windows1252 ? 1252 : 28591;
        format.mask |= CfmCodePage;
        m_text.setInsertionFormat(format);
        m_text.insertText(outputEnd(), value);
    }

    void applyStyle(int position, const TextStyle& style)
    {
        applyParagraph(position);
        CharFormat format = m_s.formatAt(position);
        // Zero leaves the effect as it was, a positive value turns it on and a negative one turns
        // it off. The mask bit is set in both given cases, so that "off" counts as a setting too.
        auto effect = [&format](int value, std::uint32_t maskBit, std::uint32_t effectBit) {
            if (value == 0)
                return;
            format.mask |= maskBit;
            if (value > 0)
                format.effects |= effectBit;
            else
                format.effects &= ~effectBit;
        };
        effect(style.bold, CfmBold, CfeBold);
        effect(style.italic, CfmItalic, CfeItalic);
        effect(style.underline, CfmUnderline, CfeUnderline);
        effect(style.strikeOut, CfmStrike, CfeStrike);
        if (style.colourGiven) {
            format.colour = style.colour;
            format.mask |= CfmColour;
        }
        if (style.fontGiven) {
            format.face = style.face;
            format.mask |= CfmFace;
        }
        // The entry sits at the opening "^" and holds up to the template's next format entry. It
        // stays in the snapshot, so it outlives the block it stands in and is still there when a
        // repeat comes to its next row.
        m_s.formats[position] = format;
    }

    void mark(int position)
    {
        // Nothing was written ahead of the block, so there is no character to carry the mark.
        if (position < 0)
            return;
        CharFormat format = m_text.charFormat(position, position + 1, CfmAll);
        format.flags |= CharFlagMark;
        format.mask |= CfmFlags;
        m_text.setCharFormat(position, position + 1, format);
    }

    TextSnapshot& m_s;
    ITextObject& m_text;
    CInfoSource& m_source;
};

void renderPlainly(ITextObject& text, CInfoSource& source)
{
    // Taken before the text is emptied, because the template and the output are the same object.
    TextSnapshot snapshot = plainSnapshot(text);
    text.removeText(0, text.textLength() - 1);
    text.setInsertionState(0);
    const bool multiple = source.IsMultiple();
    // The range leaves out the template's terminator; the text has kept its own.
    PlainExpander(snapshot, text, source).expand({0, snapshot.length() - 1}, multiple, 0);
    if (multiple) {
        if (auto* layout = dynamic_cast<ITextLayout*>(&text))
            layout->setMultiLine(true);
    }
}

// ---- generated templates ----

FakeInfoSource makeSource(bool multiple)
{
    FakeInfoSource source;
    source.multiple = multiple;
    source.moveBudget = 500; // nested repeats multiply
    // The low byte of U+0140 is 0x40, the code of "@", so a scan that compared single bytes would
    // see a field code inside that name.
    source.answers = {
        {QStringLiteral("name"), com::Variant("Ann")},
        {QStringLiteral("nick"), com::Variant("")},
        {QStringLiteral("first name"), com::Variant("Ann M")},
        {QStringLiteral("folder:name"), com::Variant("3A")},
        {QStringLiteral("name(2)"), com::Variant("Two")},
        {QStringLiteral("lines"), com::Variant("a\r\nb\nc\r")},
        {QStringLiteral("long"), com::Variant("a value of some length\nwith a line feed past its first words\r\n")},
        {QStringLiteral("emph"), com::Variant("/B")},
        {QStringLiteral("red"), com::Variant("/C 255 0 0")},
        {QStringLiteral("slant"), com::Variant("/I/C 0,0,255/I-")},
        {QStringLiteral("font"), com::Variant("/F Arial")},
        {QStringLiteral("word"), com::Variant("B")},
        {QStringLiteral("number"), com::Variant::fromI4(7)},
        {QString::fromUtf8("na\u0140me"), com::Variant("L")},
    };
    if (multiple) {
        source.rows = {{{QStringLiteral("name"), com::Variant("Bob")}},
                       {{QStringLiteral("nick"), com::Variant("Cy")}, {QStringLiteral("row"), com::Variant("2\n")}},
                       {{QStringLiteral("emph"), com::Variant("/U")}}};
    }
    return source;
}

// The pieces a template is made of: codes of every kind, whole and broken, and plain text.
const char* const kPieces[] = {
    "Dear ", "ab", " ", ",", ".", "\r", "\r\r", "x", "a longer stretch of plain text, ",
    "@name", "@nick", "@missing", "@number", "@\"first name\"", "@<first name>", "@folder:name", "@name(2)",
    "@name(", "@na\u0140me", "@lines", "@long", "@row", "@@", "@", "@ ", "@\"", "@:",
    "^emph^", "^red^", "^slant^", "^font^", "^word^", "^\"emph\"^", "^missing^", "^^", "^",
    "{@name|", "{@nick|", "{@row|", "{", "{{", "|", "}", "[", "[[", "]", "(", ")", ":", "<", ">", "\"",
};

std::shared_ptr<TextObject> generatedText(std::mt19937& random)
{
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<int> piece(0, int(std::size(kPieces)) - 1);
    QString characters;
    for (int n = count(random); n > 0; --n)
        characters += QString::fromUtf8(kPieces[piece(random)]);
    auto text = std::make_shared<TextObject>();
    text->setText(characters);
    // Positions run up to the full length and both ends may coincide, so the formats also meet the
    // terminator and empty ranges.
    const int length = text->textLength();
    std::uniform_int_distribution<int> position(0, length);
    std::uniform_int_distribution<int> kind(0, 4);
    for (int n = std::uniform_int_distribution<int>(0, 6)(random); n > 0; --n) {
        int a = position(random), b = position(random);
        if (a > b)
            std::swap(a, b);
        CharFormat format;
        switch (kind(random)) {
        case 0:
            format.mask = CfmBold;
            format.effects = CfeBold;
            break;
        case 1:
            format.mask = CfmColour;
            format.colour = 0x00FF00;
            break;
        case 2:
            format.mask = CfmFace;
            format.face = QStringLiteral("Liberation Sans");
            break;
        case 3:
            format.mask = CfmSize;
            format.size = 0.5;
            break;
        default:
            // Gives the template marks of its own, apart from those the blocks set.
            format.mask = CfmItalic | CfmFlags;
            format.effects = CfeItalic;
            format.flags = CharFlagMark;
            break;
        }
        text->setCharFormat(a, b, format);
        ParagraphFormat paragraph;
        paragraph.mask = 1;
        paragraph.alignment = ParagraphAlignment(kind(random) % 3);
        text->setParagraphFormat(a, b, paragraph);
    }
    return text;
}

QString describe(const ITextObject& text)
{
    QString out = text.text();
    out.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return out;
}

void expectSameTexts(const TextObject& expected, const TextObject& actual, const QString& templ)
{
    const std::string context = templ.toStdString();
    ASSERT_EQ(actual.text(), expected.text()) << context;
    // Includes the terminator, whose format could differ although the visible text agrees.
    for (int i = 0; i < expected.textLength(); ++i)
        ASSERT_EQ(actual.charFormat(i, i + 1, CfmAll), expected.charFormat(i, i + 1, CfmAll)) << context << " @" << i;
    const int end = expected.textLength() - 1;
    EXPECT_EQ(actual.charFormat(end, end, CfmAll), expected.charFormat(end, end, CfmAll))
        << context << ": typing after the text";
    EXPECT_EQ(actual.richText().paragraphAlignments(), expected.richText().paragraphAlignments()) << context;
    EXPECT_EQ(actual.multiLine(), expected.multiLine()) << context;
}

} // namespace

TEST(TextTemplate, GeneratedTemplatesExpandAsThePlainExpanderDoes)
{
    // The fixed seed repeats the same templates from run to run with the same standard library;
    // the distributions may draw differently in another one.
    std::mt19937 random(20261211);
    for (int round = 0; round < 1500; ++round) {
        const bool multiple = round % 2 == 1;
        const auto templ = generatedText(random);
        const QString shown = describe(*templ);
        // Cloned, like the description above, before rendering, since RenderTextItem turns the
        // template itself into the output.
        auto expected = std::dynamic_pointer_cast<TextObject>(templ->clone());
        ASSERT_TRUE(expected);
        FakeInfoSource plainSource = makeSource(multiple);
        renderPlainly(*expected, plainSource);
        FakeInfoSource source = makeSource(multiple);
        RenderTextItem(templ, source);
        expectSameTexts(*expected, *templ, shown);
        EXPECT_EQ(source.asked, plainSource.asked) << shown.toStdString();
        // A failed ASSERT in the helper only returns from the helper, so the loop has to stop
        // itself at the first template that differs.
        if (::testing::Test::HasFailure())
            return;
    }
}
