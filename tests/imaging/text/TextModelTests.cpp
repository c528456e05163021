#include "imaging/text/TextModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace vekImage;

namespace {

CharFormat with(std::uint32_t mask, auto&& change)
{
    CharFormat format;
    format.mask = mask;
    change(format);
    return format;
}

CharFormat bold(bool on)
{
    return with(CfmBold, [&](CharFormat& f) { f.effects = on ? std::uint32_t(CfeBold) : 0u; });
}

CharFormat sized(double size)
{
    return with(CfmSize, [&](CharFormat& f) { f.size = size; });
}

// "Hello brave world": "brave" bold, "world" size 0.5 and red.
RichText sample()
{
    RichText text;
    text.setText(QStringLiteral("Hello brave world"));
    text.setCharFormat(6, 11, bold(true));
    text.setCharFormat(12, 17, sized(0.5));
    text.setCharFormat(12, 17, with(CfmColour, [](CharFormat& f) { f.colour = 0x0000FF; }));
    return text;
}

} // namespace

TEST(RichText, StartsWithTheTerminatorAndTheDefaultFont)
{
    RichText text;
    EXPECT_EQ(text.length(), 1);
    EXPECT_EQ(text.text(), QString());
    const CharFormat format = text.charFormat(0, RichText::kToEnd);
    EXPECT_EQ(format.face, QStringLiteral("Times New Roman"));
    EXPECT_DOUBLE_EQ(format.size, 1.0);
    EXPECT_EQ(format.mask, std::uint32_t(CfmAll));
    text.setText(QStringLiteral("ab\ncd\r\nef"));
    EXPECT_EQ(text.text(), QStringLiteral("ab\rcd\ref"));
    EXPECT_EQ(text.length(), 9);
    EXPECT_EQ(text.characters(0, RichText::kToEnd), QStringLiteral("ab\rcd\ref\r"));
    EXPECT_EQ(text.paragraphCount(), 3);
}

TEST(RichText, RangeFormatsReportMixedProperties)
{
    const RichText text = sample();
    struct Case {
        int start;
        int end;
        std::uint32_t uniform;   // expected mask, asked for everything
        bool bold;
        double size;
    };
    const Case cases[] = {
        {0, 5, CfmAll, false, 1.0},                                  // "Hello"
        {6, 11, CfmAll, true, 1.0},                                  // "brave"
        {0, 11, CfmAll & ~std::uint32_t(CfmBold), false, 1.0},       // mixed bold only
        {6, 17, CfmAll & ~std::uint32_t(CfmBold | CfmSize | CfmColour), true, 1.0},
        {12, 17, CfmAll, false, 0.5},
        {11, 12, CfmAll, false, 1.0},                                // the blank between
        {17, 11, CfmAll & ~std::uint32_t(CfmSize | CfmColour), false, 1.0},   // reversed range, with the terminator
        {7, 7, CfmAll, true, 1.0},                                   // empty: the character before
        {0, 0, CfmAll, false, 1.0},
    };
    for (const auto& c : cases) {
        const CharFormat format = text.charFormat(c.start, c.end);
        EXPECT_EQ(format.mask, c.uniform) << c.start << ".." << c.end;
        if (format.mask & CfmBold) {
            EXPECT_EQ(format.bold(), c.bold) << c.start << ".." << c.end;
        }
        if (format.mask & CfmSize) {
            EXPECT_DOUBLE_EQ(format.size, c.size) << c.start << ".." << c.end;
        }
    }
    // Only the asked bits come back.
    EXPECT_EQ(text.charFormat(0, 5, 0x13F).mask, 0x13Fu);
    EXPECT_EQ(text.charFormat(0, 11, 0x13F).mask, 0x13Fu & ~std::uint32_t(CfmBold));
}

TEST(RichText, SettingAFormatChangesOnlyItsProperties)
{
    RichText text = sample();
    // Pressing bold over a mixed selection makes all of it bold and keeps sizes and colours.
    text.setCharFormat(0, 17, bold(true));
    const CharFormat all = text.charFormat(0, 17);
    EXPECT_TRUE(all.mask & CfmBold);
    EXPECT_TRUE(all.bold());
    EXPECT_FALSE(all.mask & CfmSize);
    EXPECT_DOUBLE_EQ(text.formatAt(14).size, 0.5);
    EXPECT_EQ(text.formatAt(14).colour, 0x0000FFu);

    // Faces compare without regard to case and are cut to 31 characters.
    text.setCharFormat(0, 5, with(CfmFace, [](CharFormat& f) { f.face = QStringLiteral("arial"); }));
    text.setCharFormat(5, 17, with(CfmFace, [](CharFormat& f) { f.face = QStringLiteral("Arial"); }));
    EXPECT_TRUE(text.charFormat(0, 17).mask & CfmFace);
    text.setCharFormat(0, 1, with(CfmFace, [](CharFormat& f) { f.face = QString(40, QLatin1Char('x')); }));
    EXPECT_EQ(text.formatAt(0).face.size(), 31);

    // A size that is not a positive number is not taken.
    text.setCharFormat(0, 3, sized(-2.0));
    text.setCharFormat(0, 3, sized(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_DOUBLE_EQ(text.formatAt(1).size, 1.0);

    // The whole range reaches the terminator, which an empty text then types with.
    RichText empty;
    empty.setCharFormat(0, RichText::kToEnd, sized(0.25));
    empty.insert(0, QStringLiteral("x"));
    EXPECT_DOUBLE_EQ(empty.formatAt(0).size, 0.25);
}

TEST(RichText, InsertionStateAndRemoval)
{
    RichText text = sample();
    // Typing after "brave" continues in bold.
    text.insert(11, QStringLiteral("!"));
    EXPECT_TRUE(text.formatAt(11).bold());
    // The insertion format wins over the neighbour until the state is reset.
    CharFormat insertion = bold(false);
    insertion.mask |= CfmSize;
    insertion.size = 2.0;
    text.setInsertionFormat(insertion);
    text.append(QStringLiteral("XY"));
    EXPECT_DOUBLE_EQ(text.formatAt(18).size, 2.0);
    EXPECT_FALSE(text.formatAt(18).bold());
    EXPECT_EQ(text.formatAt(18).colour, text.formatAt(17).colour) << "unnamed properties from the text's end";
    text.setInsertionState(0);
    EXPECT_FALSE(text.hasInsertionFormat());
    text.append(QStringLiteral("Z"));
    EXPECT_DOUBLE_EQ(text.formatAt(20).size, 2.0) << "now from the character before";

    // Removing everything keeps the terminator; removal past the end is clamped.
    EXPECT_EQ(text.text(), QStringLiteral("Hello brave! worldXYZ"));
    text.remove(5, 12);
    EXPECT_EQ(text.text(), QStringLiteral("Hello worldXYZ"));
    text.remove(0, RichText::kToEnd);
    EXPECT_EQ(text.length(), 1);
    text.remove(-5, 99);
    EXPECT_EQ(text.length(), 1);

    // An empty range sets the insertion format.
    text.setCharFormat(0, 0, bold(true));
    text.append(QStringLiteral("b"));
    EXPECT_TRUE(text.formatAt(0).bold());
}

TEST(RichText, ParagraphAlignment)
{
    RichText text;
    text.setText(QStringLiteral("one\rtwo\rthree"));
    text.setParagraphFormat(4, 5, ParagraphFormat{1, ParagraphAlignment::Centre});
    struct Case {
        int start;
        int end;
        std::uint32_t mask;
        ParagraphAlignment alignment;
    };
    const Case cases[] = {
        {0, 3, 1, ParagraphAlignment::Left},   {4, 7, 1, ParagraphAlignment::Centre},
        {2, 5, 0, ParagraphAlignment::Left},   {0, 13, 0, ParagraphAlignment::Left},
        {8, 8, 1, ParagraphAlignment::Left},   {3, 4, 1, ParagraphAlignment::Left},
    };
    for (const auto& c : cases) {
        const ParagraphFormat format = text.paragraphFormat(c.start, c.end);
        EXPECT_EQ(format.mask, c.mask) << c.start << ".." << c.end;
        if (format.mask) {
            EXPECT_EQ(format.alignment, c.alignment) << c.start << ".." << c.end;
        }
    }
    // A new paragraph typed inside a centred one is centred too; merging keeps the first's.
    text.insert(5, QStringLiteral("\r"));
    EXPECT_EQ(text.paragraphCount(), 4);
    EXPECT_EQ(text.paragraphAlignment(2), ParagraphAlignment::Centre);
    text.setParagraphFormat(0, RichText::kToEnd, ParagraphFormat{1, ParagraphAlignment::Right});
    EXPECT_EQ(text.paragraphFormat(0, RichText::kToEnd).mask, 1u);
    text.remove(2, 6);   // "on" + "wo": two breaks go
    EXPECT_EQ(text.text(), QStringLiteral("onwo\rthree"));
    EXPECT_EQ(text.paragraphCount(), 2);
    EXPECT_EQ(text.paragraphAlignment(0), ParagraphAlignment::Right);
}

// Writing a text from its start sets each paragraph's alignment as it goes, at the end.
TEST(RichText, ParagraphsWrittenAtTheEnd)
{
    RichText text;
    const ParagraphAlignment alignments[] = {ParagraphAlignment::Right, ParagraphAlignment::Centre,
                                             ParagraphAlignment::Left, ParagraphAlignment::Right};
    for (int p = 0; p < 4; ++p) {
        if (p > 0)
            text.append(QStringLiteral("\r"));
        text.setParagraphFormat(text.length() - 1, text.length(), ParagraphFormat{1, alignments[p]});
        text.append(QStringLiteral("line"));
        EXPECT_EQ(text.paragraphOf(text.length() - 1), p);
    }
    ASSERT_EQ(text.paragraphCount(), 4);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(text.paragraphAlignment(p), alignments[p]) << p;
    text.remove(0, 5);
    EXPECT_EQ(text.paragraphOf(text.length() - 1), 2);
}

TEST(RichText, RunsAndSizes)
{
    RichText text = sample();
    const auto runs = text.runs();
    ASSERT_EQ(runs.size(), 5u);   // "Hello ", "brave", " ", "world", terminator
    EXPECT_EQ(runs[1].start, 6);
    EXPECT_EQ(runs[1].length, 5);
    EXPECT_TRUE(runs[1].format.bold());
    EXPECT_EQ(runs[4].length, 1);
    EXPECT_DOUBLE_EQ(text.largestSize(), 1.0);
    text.scaleSizes(0.5);
    EXPECT_DOUBLE_EQ(text.formatAt(0).size, 0.5);
    EXPECT_DOUBLE_EQ(text.formatAt(13).size, 0.25);
    RichText copy = text;
    EXPECT_EQ(copy, text);
    copy.setCharFormat(0, 1, bold(true));
    EXPECT_FALSE(copy == text);
}

// The whole-text reads (runs, every paragraph's alignment) agree with the answers position by
// position, over a text whose formats and alignments change often and at its ends.
TEST(RichText, WholeTextReadsAgreeWithThePerPositionAnswers)
{
    RichText text;
    QString characters;
    for (int i = 0; i < 300; ++i)
        characters += (i % 7 == 3) ? QChar(RichText::kParagraphBreak) : QChar(u'a' + i % 26);
    text.setText(characters);
    for (int i = 0; i < text.length(); i += 5)
        text.setCharFormat(i, i + 1 + i % 3, bold(i % 2 == 0));
    text.setCharFormat(text.length() - 1, text.length(), sized(0.5));
    // Breaks stand at 3, 10, 17, ...: paragraph p > 0 starts at 7p - 3.
    for (int p = 0; p < text.paragraphCount(); ++p) {
        const int at = p == 0 ? 0 : 7 * p - 3;
        text.setParagraphFormat(at, at, ParagraphFormat{1, ParagraphAlignment((p / 2) % 3)});
    }

    const auto runs = text.runs();
    int covered = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].start, covered);
        ASSERT_GT(runs[r].length, 0);
        for (int i = runs[r].start; i < runs[r].start + runs[r].length; ++i) {
            EXPECT_EQ(text.formatAt(i), runs[r].format) << i;
        }
        if (r > 0) {
            EXPECT_NE(runs[r - 1].format, runs[r].format) << "runs are as long as they can be";
        }
        covered += runs[r].length;
    }
    EXPECT_EQ(covered, text.length());

    const auto& alignments = text.paragraphAlignments();
    ASSERT_EQ(int(alignments.size()), text.paragraphCount());
    std::vector<ParagraphAlignment> asked;
    for (int i = 0; i < text.length(); ++i) {
        if (i == 0 || text.characters(i - 1, i) == QString(RichText::kParagraphBreak))
            asked.push_back(text.paragraphFormat(i, i).alignment);
    }
    EXPECT_EQ(alignments, asked);
    EXPECT_NE(std::count(alignments.begin(), alignments.end(), ParagraphAlignment::Right), 0);

    // Removing up to the end, from inside a paragraph and from a paragraph's start, keeps the
    // paragraphs before.
    RichText cut = text;
    cut.remove(12, RichText::kToEnd); // inside the third paragraph
    ASSERT_EQ(cut.paragraphCount(), 3);
    EXPECT_EQ(cut.paragraphAlignments(), std::vector<ParagraphAlignment>(alignments.begin(), alignments.begin() + 3));
    cut.remove(4, cut.length());      // at the second paragraph's start
    ASSERT_EQ(cut.paragraphCount(), 2);
    EXPECT_EQ(cut.paragraphAlignment(1), alignments[1]);
    cut.remove(0, cut.length() - 1);
    EXPECT_EQ(cut.paragraphCount(), 1);
    EXPECT_EQ(cut.text(), QString());

    // Breaks counted over more characters than a counter of eight lanes holds at once.
    RichText longText;
    longText.setText(QStringLiteral("ab\r").repeated(100000) + QStringLiteral("z"));
    EXPECT_EQ(longText.paragraphOf(longText.length() - 2), 100000);
    EXPECT_EQ(longText.paragraphOf(4), 1);
}

namespace {

// The reference for a bulk insert: the same stretches inserted one after the other, a stretch
// naming no format (and the rest past the spans) with the format of the character before it.
RichText insertedOneByOne(RichText text, int position, const QString& characters,
                          const std::vector<CharFormat>& formats, const std::vector<FormatSpan>& spans)
{
    text.setInsertionState(0);
    int at = position;
    int covered = 0;
    auto put = [&](int length, const CharFormat* format) {
        const int before = text.length();
        const QString piece = characters.mid(covered, length);
        covered += int(piece.size());
        if (format)
            text.insert(at, piece, *format);
        else
            text.insert(at, piece);
        at += text.length() - before;
    };
    for (const FormatSpan& span : spans)
        put(std::max(0, span.length), span.format >= 0 && span.format < int(formats.size()) ? &formats[span.format] : nullptr);
    put(int(characters.size()) - covered, nullptr);
    return text;
}

} // namespace

TEST(RichText, InsertingRunsAtOnceEqualsInsertingThemOneByOne)
{
    CharFormat whole = CharFormat::defaults();
    whole.face = QString(40, QLatin1Char('F'));   // kept to 31 characters
    whole.size = std::numeric_limits<double>::quiet_NaN();   // an invalid size keeps the one before
    whole.mask = 0;   // every property
    whole.flags = CharFlagMark;
    const CharFormat red = with(CfmColour, [](CharFormat& f) { f.colour = 0xFF0000FF; });
    const std::vector<CharFormat> formats = {bold(true), sized(0.5), whole, red, bold(false)};
    struct Case {
        int position;
        const char* text;
        std::vector<FormatSpan> spans;
    };
    const Case cases[] = {
        {6, "big \nnew\r\nold", {{3, 0}, {2, -1}, {2, 1}}},   // a stretch of no format, line feeds inside
        {0, "abc", {{1, 2}, {2, 3}}},
        {17, "a\r\nb", {{2, 0}, {2, 0}}},                     // a break, then a line feed: two breaks
        {12, "xyzw", {{1, 3}, {1, 9}, {1, 3}}},                // no such format: the one before
        {99, "tail", {{2, 3}, {9, 4}}},                        // past the end, an overlong span
        {3, "", {{2, 3}}},
        {5, "abcabcabc", {{1, 0}, {1, 3}, {1, 4}, {1, 0}, {1, 3}, {1, 4}, {1, 0}, {1, 3}, {1, 4}}},
    };
    for (const Case& c : cases) {
        const QString characters = QString::fromUtf8(c.text);
        RichText bulk = sample();
        bulk.setParagraphFormat(0, 1, ParagraphFormat{1, ParagraphAlignment::Centre});
        const RichText expected = insertedOneByOne(bulk, c.position, characters, formats, c.spans);
        bulk.insertRuns(c.position, characters, formats, c.spans);
        EXPECT_EQ(bulk, expected) << c.text;
        EXPECT_EQ(bulk.text(), expected.text()) << c.text;
        for (int i = 0; i < expected.length(); ++i) {
            EXPECT_EQ(bulk.formatAt(i), expected.formatAt(i)) << c.text << " at " << i;
        }
    }

    // Alignments set the paragraph the text lands in, then each one a break starts; a missing
    // one repeats the last. Without them new paragraphs take the split one's.
    RichText text;
    text.setText(QStringLiteral("one\rtwo"));
    text.insertRuns(2, QStringLiteral("a\rb\rc"), {}, {}, {ParagraphAlignment::Centre, ParagraphAlignment::Right});
    EXPECT_EQ(text.text(), QStringLiteral("ona\rb\rce\rtwo"));
    const ParagraphAlignment expected[] = {ParagraphAlignment::Centre, ParagraphAlignment::Right,
                                           ParagraphAlignment::Right, ParagraphAlignment::Left};
    ASSERT_EQ(text.paragraphCount(), 4);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(text.paragraphAlignment(p), expected[p]) << p;
    text.insertRuns(0, QStringLiteral("\r"), {}, {});
    EXPECT_EQ(text.paragraphAlignment(1), ParagraphAlignment::Centre);
    text.insertRuns(text.length() - 1, QString(), {}, {}, {ParagraphAlignment::Right});
    EXPECT_EQ(text.paragraphAlignment(text.paragraphCount() - 1), ParagraphAlignment::Right);
}
