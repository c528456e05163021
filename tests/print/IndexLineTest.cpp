// The index line: its @-codes, its settings and their limits, the room it takes; and the field
// patterns of envelope lines and texts.
#include "PrintTestSources.h"

#include "joblists/InfoSources.h"
#include "platform/settings/Settings.h"
#include "print/IndexLine.h"

#include <gtest/gtest.h>

namespace {

// Feeds tables of patterns to FormatIndexLine and ExpandFieldPattern, and checks which settings
// the index line accepts and how much it adds to a page. An index-line code is one character,
// answered from the path, page and time passed in; a field pattern holds names that are looked up
// in a source. The settings sit in one shared object, which the settings test puts back to its
// defaults when it is done. This fixed time has one-digit parts to show the padding: the day stays
// 5, while the clock gives 09:07:03.
const QDateTime kNow(QDate(2026, 1, 5), QTime(9, 7, 3));

TEST(IndexLine, CodesAsATable)
{
    // Four different texts, so that a code answered from the wrong member shows.
    const IndexLinePage page{QStringLiteral("0042"), QStringLiteral("tag"), QStringLiteral("+1 red"),
                             QStringLiteral("Pack A")};
    const QString path = QStringLiteral("C:\\Jobs\\Spring.krj");
    // A code with an empty answer leaves its surrounding spaces, hence the two before "Pack A". An
    // unknown code vanishes with its letter: "x@xy" gives "xy". A doubled @ gives one, and a
    // single @ at the end is dropped, so "@@@" gives one as well.
    const std::pair<const char*, const char*> cases[] = {
        {"@f @D @T @n @q @p", "Spring.krj 5-Jan-26 09:07:03 0042  Pack A"},
        {"@F", "C:\\Jobs\\Spring.krj"},
        {"@t|@c", "tag|+1 red"},
        {"a@@b", "a@b"},
        {"x@xy", "xy"},
        {"@q", ""},
        {"end@", "end"},
        {"@@@", "@"},
        {"", ""},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(FormatIndexLine(QString::fromLatin1(pattern), path, page, kNow), QString::fromLatin1(expected))
            << pattern;
    // The file name is cut off at a slash as well as at a backslash, whatever the platform.
    EXPECT_EQ(FormatIndexLine(QStringLiteral("@f"), QStringLiteral("/home/a/b.krj"), page, kNow),
              QStringLiteral("b.krj"));
    EXPECT_EQ(FormatIndexLine(QStringLiteral("@D"), {}, page, QDateTime(QDate(2026, 12, 25), QTime(23, 0))),
              QStringLiteral("25-Dec-26"));
}

TEST(IndexLine, SettingsLoadWithinTheirLimits)
{
    const QString section = IndexLineSection();
    struct Case {
        int height, gap, position, align;
        int expectHeight, expectGap, expectPosition, expectAlign;
    };
    // Height runs from 1 to 200, gap from 0 to 500, position and align from 0 to 2, ends included.
    // A value outside is replaced by its default, not moved to the nearest limit: a height of 201
    // loads as 12, not 200.
    const Case cases[] = {
        {20, 100, 2, 1, 20, 100, 2, 1}, {1, 0, 0, 2, 1, 0, 0, 2},       {200, 500, 1, 0, 200, 500, 1, 0},
        {0, -1, 7, -1, 12, 50, 0, 0},   {201, 501, 3, 3, 12, 50, 0, 0}, {-5, 100000, -1, 9, 12, 50, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts each row from the defaults, so that a value loaded for the row before cannot pass
        // for this one's.
        GetIndexLineSettings() = IndexLineSettings{};
        settings::writeProfileInt(section, QStringLiteral("Height"), c.height);
        settings::writeProfileInt(section, QStringLiteral("Gap"), c.gap);
        settings::writeProfileInt(section, QStringLiteral("Position"), c.position);
        settings::writeProfileInt(section, QStringLiteral("Align"), c.align);
        LoadIndexLineSettings();
        const IndexLineSettings& s = GetIndexLineSettings();
        EXPECT_EQ(s.height, c.expectHeight) << c.height;
        EXPECT_EQ(s.gap, c.expectGap) << c.gap;
        EXPECT_EQ(s.position, c.expectPosition) << c.position;
        EXPECT_EQ(s.align, c.expectAlign) << c.align;
    }
    GetIndexLineSettings() = IndexLineSettings{};
    GetIndexLineSettings().text = QStringLiteral("@p only");
    SaveIndexLineSettings();
    // Emptied so that the text checked below can only have come from the stored settings.
    GetIndexLineSettings().text.clear();
    LoadIndexLineSettings();
    EXPECT_EQ(GetIndexLineSettings().text, QStringLiteral("@p only"));
    // The object outlives this test, and later ones in the same process would otherwise see "@p
    // only".
    GetIndexLineSettings() = IndexLineSettings{};
}

TEST(IndexLine, RoomBesideThePage)
{
    IndexLineSettings s;
    s.height = 12;
    s.gap = 50; // 12 + 6 points: a quarter inch
    EXPECT_DOUBLE_EQ(IndexLineStripInches(s), 0.25);
    s.gap = 33; // 12 × 33 / 100 = 3 (integer)
    EXPECT_DOUBLE_EQ(IndexLineStripInches(s), 15.0 / 72.0);
    // Back to the quarter-inch strip that the whole table below is worked out with.
    s.gap = 50;
    struct Case {
        int position, align;
        double w, h;
        QSizeF expected;
    };
    // The strip widens the page once or twice, depending on position and align: 4 becomes 4.25 or
    // 4.5. A 6 × 4 page in these rows is first turned upright and gives the same size as 4 × 6.
    // The rows that expect 6.25 or 6.5 turn the 4 × 6 page on its side before adding the strip.
    const Case cases[] = {
        {0, 1, 4, 6, {4.5, 6}},  {0, 1, 6, 4, {4.5, 6}},  {0, 6, 4, 6, {4.25, 6}}, {0, 8, 4, 6, {6.25, 4}},
        {0, 2, 4, 6, {4.25, 6}}, {0, 2, 6, 4, {4.25, 6}}, {1, 9, 4, 6, {4.5, 6}},  {1, 2, 4, 6, {4.25, 6}},
        {2, 7, 4, 6, {6.5, 4}},  {2, 3, 4, 6, {6.25, 4}},
    };
    for (const Case& c : cases) {
        s.position = c.position;
        EXPECT_EQ(IndexLineOutputSize(c.w, c.h, s, c.align), c.expected) << c.position << " " << c.align << " " << c.w;
    }
}

TEST(FieldPatterns, ExpandAsATable)
{
    TableInfoSource source;
    source.values[QStringLiteral("name")] = com::Variant(QStringLiteral("Ann"));
    source.values[QStringLiteral("first name")] = com::Variant(QStringLiteral("Bo"));
    // A scoped field is stored under scope, colon and key, which is how "@folder:name" finds it.
    source.values[QStringLiteral("folder:name")] = com::Variant(QStringLiteral("5A"));
    source.values[QStringLiteral("count")] = com::Variant(std::int32_t(3));
    // A bare name ends at the first character that cannot belong to it, such as "!"; quotes or
    // angle brackets let it contain spaces. Numbers and missing fields expand to nothing. In "@ x"
    // only the @ goes and the space stays.
    const std::pair<const char*, const char*> cases[] = {
        {"@name!", "Ann!"},
        {"@\"first name\"-", "Bo-"},
        {"@<first name>.", "Bo."},
        {"@folder:name", "5A"},
        {"@count", ""},
        {"a@@b", "a@b"},
        {"tail@", "tail"},
        {"@ x", " x"},
        {"@missing", ""},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(ExpandFieldPattern(source, QString::fromLatin1(pattern)), QString::fromLatin1(expected)) << pattern;

    // The source records each lookup; without this the ones from the table would be counted too.
    source.asked.clear();
    ExpandFieldPattern(source, QStringLiteral("@\"a b\":<c d>"));
    // Fatal, because the checks below index into the list.
    ASSERT_EQ(source.asked.size(), 1u);
    EXPECT_TRUE(source.asked[0].hasScope);
    EXPECT_EQ(source.asked[0].scope, QStringLiteral("a b"));
    EXPECT_EQ(source.asked[0].key, QStringLiteral("c d"));
    EXPECT_EQ(source.asked[0].arg, 1); // the key was delimited
}

} // namespace
