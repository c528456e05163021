// The field template language on the engine's own text object: every output character's
// format, the paragraphs, the blocks and their marks, the mended faults.
#include "FakeInfoSource.h"

#include "imaging/text/Text.h"
#include "pages/TextStyle.h"
#include "pages/TextTemplate.h"

#include <gtest/gtest.h>

using namespace vekImage;
using pagestest::FakeInfoSource;

namespace {

constexpr std::uint32_t kRed = 0x0000FF;

// One letter per character: p plain, b bold, r red, i italic, f the face "Arial"; v, w a field
// value (code page set) plain or bold. Upper case when the character carries the block mark.
QString formatCodes(const ITextObject& text)
{
    QString codes;
    for (int i = 0; i + 1 < text.textLength(); ++i) {
        const CharFormat f = text.charFormat(i, i + 1, CfmAll);
        const bool value = (f.mask & CfmCodePage) && f.codePage == 1252;
        QChar code = QLatin1Char('p');
        if (f.face == QStringLiteral("Arial"))
            code = QLatin1Char('f');
        else if (f.colour == kRed)
            code = QLatin1Char('r');
        else if (f.italic())
            code = QLatin1Char('i');
        else if (value)
            code = f.bold() ? QLatin1Char('w') : QLatin1Char('v');
        else if (f.bold())
            code = QLatin1Char('b');
        codes += (f.flags & CharFlagMark) ? code.toUpper() : code;
    }
    return codes;
}

// A template in plain format, with the characters between '\x01' and '\x02' in bold (the markers
// are taken out).
std::shared_ptr<TextObject> makeText(const QString& source)
{
    auto text = std::make_shared<TextObject>();
    QString plain;
    std::vector<std::pair<int, int>> boldRanges;
    int boldStart = -1;
    for (const QChar c : source) {
        if (c == QChar(1))
            boldStart = int(plain.size());
        else if (c == QChar(2))
            boldRanges.emplace_back(boldStart, int(plain.size()));
        else
            plain += c;
    }
    text->setText(plain);
    CharFormat plainFormat;
    plainFormat.mask = CfmBold | CfmFlags | CfmCodePage;
    text->setCharFormat(0, text->textLength(), plainFormat);
    for (const auto& [start, end] : boldRanges) {
        CharFormat bold;
        bold.mask = CfmBold;
        bold.effects = CfeBold;
        text->setCharFormat(start, end, bold);
    }
    return text;
}

FakeInfoSource singleSource()
{
    FakeInfoSource source;
    source.answers = {
        {QStringLiteral("name"), com::Variant("Ann")},
        {QStringLiteral("nick"), com::Variant("")},
        {QStringLiteral("first name"), com::Variant("Ann M")},
        {QStringLiteral("folder:name"), com::Variant("3A")},
        {QStringLiteral("name(2)"), com::Variant("Two")},
        {QStringLiteral("emph"), com::Variant("/B")},
        {QStringLiteral("red"), com::Variant("/C 255 0 0")},
        {QStringLiteral("loud"), com::Variant("300, 0, 0")},
        {QStringLiteral("word"), com::Variant("B")},
        {QStringLiteral("font"), com::Variant("/F  Arial ")},
        {QStringLiteral("slant"), com::Variant("/I/C 255,0,0/I-")},
        {QStringLiteral("number"), com::Variant::fromI4(7)},
        {QString::fromUtf8("na\u013Ame"), com::Variant("L")},
    };
    return source;
}

struct TemplateCase {
    const char* templ;
    const char* output;
    const char* formats;
};

void expectCases(FakeInfoSource& source, const std::vector<TemplateCase>& cases)
{
    for (const TemplateCase& c : cases) {
        const auto text = makeText(QString::fromUtf8(c.templ));
        const QString terminator = text->characters(text->textLength() - 1, text->textLength());
        RenderTextItem(text, source);
        EXPECT_EQ(text->text(), QString::fromUtf8(c.output)) << c.templ;
        EXPECT_EQ(formatCodes(*text), QString::fromLatin1(c.formats)) << c.templ;
        EXPECT_EQ(text->characters(text->textLength() - 1, text->textLength()), terminator) << c.templ;
    }
}

} // namespace

TEST(TextStyle, OptionsColoursAndFaces)
{
    struct Case {
        const char* text;
        TextStyle style;
    };
    auto colour = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); };
    const Case cases[] = {
        {"/B /I- /C: 255, 0, 10 /F Arial",
         {1, -1, 0, 0, true, true, true, colour(255, 0, 10), QStringLiteral("Arial")}},
        {"12 200 300", {0, 0, 0, 0, true, true, false, colour(12, 200, 255), {}}}, // saturates, never wraps to 44
        {"99999999999999999999 1 2", {0, 0, 0, 0, true, true, false, colour(255, 1, 2), {}}},
        {"B", {}},                     // no option, no digit: no colour at all
        {"", {}},
        {"/x /y", {}},                 // unknown letters are passed over
        {"/u/S-", {0, 0, 1, -1, true, false, false, 0, {}}},
        {"\r\n\t//b", {1, 0, 0, 0, true, false, false, 0, {}}},
        {"/C", {0, 0, 0, 0, true, true, false, 0, {}}},
        {"/C 1,2/B", {1, 0, 0, 0, true, true, false, colour(1, 2, 0), {}}},
        {"/F  Liberation Sans  /I", {0, 1, 0, 0, true, false, true, 0, QStringLiteral("Liberation Sans")}},
        {"7 8 9/ 1 2 3", {0, 0, 0, 0, true, true, false, colour(7, 8, 9), {}}},
        {"/", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseTextStyle(QString::fromUtf8(c.text)), c.style) << c.text;
}

TEST(TextTemplate, FieldsStylesAndBlocksWithASingleSource)
{
    FakeInfoSource source = singleSource();
    expectCases(source, {
        {"Dear @name, hi", "Dear Ann, hi", "pppppvvvpppp"},
        {"\x01" "Dear @name\x02!", "Dear Ann!", "bbbbbwwwp"},   // a value takes the format at its "@"
        {"@\"first name\"!", "Ann M!", "vvvvvp"},
        {"@<first name>", "Ann M", "vvvvv"},
        {"@folder:name.", "3A.", "vvp"},
        {"@name(2)", "Two", "vvv"},
        {"100%@@", "100%@", "ppppp"},
        {"a @ b", "a  b", "pppp"},
        {"@number@missing|", "|", "p"},                    // non-text and unanswered fields vanish
        {"@na\u013Ame!", "L!", "vp"},                      // the whole character counts, not its low byte
        {"X{@nick|Hi @nick|Hello}", "XHello", "Pppppp"},
        {"X{@name|Hi @name|Hello}.", "XHi Ann.", "Ppppvvvp"},
        {"X{@name|yes}", "Xyes", "Pppp"},
        {"{x}", "{x}", "ppp"},
        {"{{x", "{x", "pp"},
        {"[@name|, ]", "[Ann|, ]", "pvvvpppp"},            // a single source repeats nothing
        {"*^emph^*", "**", "pb"},
        {"^red^R^emph^B", "RB", "rr"},                     // the later code changes only the bold bit
        {"^slant^x", "x", "r"},                            // italic on, then off again
        {"^font^f", "f", "f"},
        {"^loud^x", "x", "r"},
        {"^\"emph\"^B", "B", "b"},
        {"^red^^word^x", "x", "r"},                        // a word is no colour: the red stays
        {"^missing^x^^", "x^", "pp"},
        {"^folder:name^x", "x", "p"},
        // Unterminated quotes, blocks and parentheses run to the end.
        {"a@\"nam", "a", "p"},
        {"X{@name|yes", "Xyes", "Pppp"},
        {"a^emph", "a", "p"},
        {"@name(2", "", ""},
        {"", "", ""},
    });
    EXPECT_FALSE(makeText(QStringLiteral("x"))->multiLine());
}

TEST(TextTemplate, RepeatBlocksOverAMultipleSource)
{
    FakeInfoSource source;
    source.multiple = true;
    source.answers = {{QStringLiteral("title"), com::Variant("Class")}};
    source.rows = {{{QStringLiteral("name"), com::Variant("Ann")}},
                   {{QStringLiteral("name"), com::Variant("Bob")}},
                   {{QStringLiteral("name"), com::Variant("Cy")}}};
    expectCases(source, {
        {"[@name|, ]", "Ann, Bob, Cy", "vvvpPvvvpPvv"},
        {"@title, [@name]", "Class, AnnBobCy", "vvvvvpPvvVvvVvv"},
        {"[[x]", "[x]", "ppp"},
        {"[{@name|<@name>}|;]", "<Ann>;<Bob>;<Cy>", "pvvvpPpvvvpPpvvp"},
        {"[@name|, ", "Ann, Bob, Cy", "vvvpPvvvpPvv"},
    });
    const auto text = makeText(QStringLiteral("[@name]"));
    RenderTextItem(text, source);
    EXPECT_TRUE(text->multiLine());
}

TEST(TextTemplate, ParagraphsKeepTheirFormatsWhateverTheValuesLength)
{
    FakeInfoSource source;
    source.answers = {{QStringLiteral("long"), com::Variant("A value far longer than its field code")}};
    const auto text = makeText(QStringLiteral("@long\rright\rleft"));
    ParagraphFormat right;
    right.mask = 1;
    right.alignment = ParagraphAlignment::Right;
    text->setParagraphFormat(6, 7, right);
    ASSERT_EQ(text->richText().paragraphAlignment(1), ParagraphAlignment::Right);
    RenderTextItem(text, source);
    const RichText result = text->richText();
    ASSERT_EQ(result.paragraphCount(), 3);
    EXPECT_EQ(result.paragraphAlignment(0), ParagraphAlignment::Left);
    EXPECT_EQ(result.paragraphAlignment(1), ParagraphAlignment::Right);
    EXPECT_EQ(result.paragraphAlignment(2), ParagraphAlignment::Left);
}

// Values carry their own line breaks: they become paragraphs of the paragraph they are written
// into, and the characters after them keep their places for marks and formats.
TEST(TextTemplate, LineBreaksInValuesMakeParagraphs)
{
    FakeInfoSource source;
    source.multiple = true;
    source.answers = {{QStringLiteral("lines"), com::Variant("a\r\nb\nc\r")}};
    source.rows = {{{QStringLiteral("name"), com::Variant("Ann\n")}}, {{QStringLiteral("name"), com::Variant("Bob")}}};
    const auto text = makeText(QStringLiteral("@lines|x\r[@name|;]"));
    ParagraphFormat centre;
    centre.mask = 1;
    centre.alignment = ParagraphAlignment::Centre;
    text->setParagraphFormat(0, 1, centre);
    RenderTextItem(text, source);
    EXPECT_EQ(text->text(), QStringLiteral("a\rb\rc\r|x\rAnn\r;Bob"));
    EXPECT_EQ(formatCodes(*text), QStringLiteral("vvvvvvppPvvvvPvvv"));
    const RichText result = text->richText();
    const ParagraphAlignment expected[] = {ParagraphAlignment::Centre, ParagraphAlignment::Centre,
                                           ParagraphAlignment::Centre, ParagraphAlignment::Centre,
                                           ParagraphAlignment::Left, ParagraphAlignment::Left};
    ASSERT_EQ(result.paragraphCount(), 6);
    for (int p = 0; p < 6; ++p)
        EXPECT_EQ(result.paragraphAlignment(p), expected[p]) << p;
}

TEST(TextTemplate, BlocksNestedTooDeeplyStayLiteral)
{
    FakeInfoSource source;
    source.multiple = true;
    source.rows = {{}};
    QString templ;
    for (int i = 0; i < kMaxTemplateNesting + 6; ++i)
        templ += QStringLiteral("[a");
    templ += QStringLiteral("x]");
    auto text = makeText(templ);
    RenderTextItem(text, source);
    QString expected = QString(kMaxTemplateNesting, QLatin1Char('a'));
    for (int i = 0; i < 6; ++i)
        expected += QStringLiteral("[a");
    expected += QLatin1Char('x');
    EXPECT_EQ(text->text(), expected);

    // A design far deeper than that neither exhausts the stack nor takes long.
    templ.clear();
    for (int i = 0; i < 20000; ++i)
        templ += QStringLiteral("{@a|[a");
    text = makeText(templ);
    source.answers = {{QStringLiteral("a"), com::Variant("1")}};
    source.rows = {{{QStringLiteral("a"), com::Variant("1")}}};
    RenderTextItem(text, source);
    EXPECT_FALSE(text->text().isEmpty());
}

// A value of millions of characters (a roster's unclosed quote) is written into a text no further
// than a paragraph can take, whatever its length: the text keeps the same characters for 64 Ki,
// 1 Mi and 4 Mi, its other paragraphs and the value's own later lines whole; an ordinary value is
// written whole.
TEST(TextTemplate, AnOverlongValueIsWrittenOnlyAsFarAsAParagraphTakes)
{
    const QString word = QStringLiteral("Annabel Lee-Oberhauser ");
    const int most = kMostParagraphCharacters;
    for (const int length : {1 << 10, 1 << 16, 1 << 20, 1 << 22}) {
        SCOPED_TRACE(length);
        const QString value = word.repeated(length / int(word.size()) + 1).left(length);
        FakeInfoSource source;
        source.answers = {{QStringLiteral("FN"), com::Variant(value)},
                          {QStringLiteral("LN"), com::Variant(value)},
                          {QStringLiteral("lines"), com::Variant(value + QStringLiteral("\nGrade 4"))}};
        const auto text = makeText(QStringLiteral("@FN @LN\rClass 1A\r@lines"));
        RenderTextItem(text, source);
        const QStringList paragraphs = text->text().split(QChar(u'\r'));
        ASSERT_EQ(paragraphs.size(), 4);
        const QString both = value + QLatin1Char(' ') + value;
        EXPECT_EQ(paragraphs[0], both.left(most));
        EXPECT_EQ(paragraphs[1], QStringLiteral("Class 1A"));
        EXPECT_EQ(paragraphs[2], value.left(most));
        EXPECT_EQ(paragraphs[3], QStringLiteral("Grade 4"));
        EXPECT_LE(text->textLength(), 2 * most + 20);
    }
}

// A names table's name is cut alike, paragraph by paragraph; a name within the bound is the same
// string, not a copy.
TEST(TextTemplate, OverlongParagraphsAreCutOneByOne)
{
    const QString name = QString::fromLatin1("Ann Quinn");
    EXPECT_EQ(CutOverlongParagraphs(name).constData(), name.constData());
    struct Case {
        QString text;
        int most;
        QString cut;
    };
    const Case cases[] = {
        {QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {QStringLiteral("abcdef\rgh\nijklmn"), 4, QStringLiteral("abcd\rgh\nijkl")},
        {QStringLiteral("ab\r\ncdefg"), 3, QStringLiteral("ab\r\ncde")},
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutOverlongParagraphs(c.text, c.most), c.cut) << c.text.toStdString();
}
