// The slider field's arithmetic without a window: wrap and clamp, the texts, the check of a
// typed text, and the pop-up's track in both directions, empty ranges included.
#include "controls/SliderRange.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

using Outside = SliderRange::OutOfRange;

// A std::nullopt in expected means the value is refused. Rows with wrap set expect a wrapped
// number under Clamp and Refuse alike, so outside decides only for ranges that do not wrap.
struct FitCase {
    int min, max;
    bool wrap;
    int value;
    Outside outside;
    std::optional<int> expected;
};

TEST(SliderRangeTest, SettingWrapsClampsOrRefusesOutsideTheRange)
{
    // Both ends count, so one turn is max - min + 1: -180..180 has 361 values and 190 - 361 =
    // -171, while -180..179 has 360 and gives -170. In the last two rows the period is 21. INT_MAX
    // lies INT_MAX + 10 above the minimum, which no int holds, so the row takes one period off
    // first and writes INT_MAX - 11. A value k steps under the minimum lands on 10 - (k - 1) % 21,
    // so -11 would give 10.
    const FitCase cases[] = {
        {-180, 180, true, 190, Outside::Clamp, -171},  // as the angle fields were first described
        {-180, 179, true, 190, Outside::Clamp, -170},  // the range the callers give
        {-180, 179, true, -181, Outside::Refuse, 179},
        {-180, 179, true, 900, Outside::Refuse, -180}, // several turns round
        {-180, 179, true, -540, Outside::Refuse, -180},
        {0, 359, true, 360, Outside::Refuse, 0},       // Up at 359
        {0, 359, true, -1, Outside::Refuse, 359},      // Down at 0
        {0, 100, false, 101, Outside::Refuse, std::nullopt},
        {0, 100, false, -1, Outside::Refuse, std::nullopt},
        {0, 100, false, 150, Outside::Clamp, 100},
        {0, 100, false, -7, Outside::Clamp, 0},
        {0, 100, false, 100, Outside::Refuse, 100},
        {5, 5, true, 9, Outside::Refuse, 5},           // an empty range wraps onto its one value
        {5, 5, false, 9, Outside::Clamp, 5},
        {INT_MIN, INT_MAX, true, 0, Outside::Refuse, 0},
        {-10, 10, true, INT_MAX, Outside::Refuse, (INT_MAX - 11) % 21 - 10},
        {-10, 10, true, INT_MIN, Outside::Refuse, 10 - int((-10LL - INT_MIN - 1) % 21)},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << (c.wrap ? " wrap " : " ") << c.value);
        EXPECT_EQ(SliderRange(c.min, c.max, c.wrap).fit(c.value, c.outside), c.expected);
    }
}

TEST(SliderRangeTest, TextsAndTheirCheck)
{
    // The plus sign depends on the minimum too: 10 reads +10 where the minimum is -180 but plain
    // 10% where it is 0. Zero carries no sign.
    EXPECT_EQ(FormatSliderValue(10, -180, QStringLiteral("\u00B0")), QStringLiteral("+10\u00B0"));
    EXPECT_EQ(FormatSliderValue(0, -180, QStringLiteral("\u00B0")), QStringLiteral("0\u00B0"));
    EXPECT_EQ(FormatSliderValue(-45, -180), QStringLiteral("-45"));
    EXPECT_EQ(FormatSliderValue(10, 0, QStringLiteral("%")), QStringLiteral("10%"));
    EXPECT_EQ(FormatSliderValue(1, -1), QStringLiteral("+1"));

    // Going by the rows, 0 accepts the text, 1 is a number outside the range, 2 no readable number
    // and 3 a sign alone. Eleven digits overflow an int but still count as out of range, not as
    // unreadable.
    struct {
        const char* text;
        int min, max, expected;
    } const checks[] = {
        {"+", 0, 100, 3},    {"-", 0, 100, 3},   {"50", 0, 100, 0},  {" 50 ", 0, 100, 0},
        {"+50", 0, 100, 0},  {"101", 0, 100, 1}, {"-5", 0, 100, 1},  {"+10\u00B0", -180, 179, 2},
        {"", 0, 100, 2},     {"abc", 0, 100, 2}, {"--5", 0, 100, 2}, {"5 5", 0, 100, 2},
        {"99999999999", 0, 100, 1},
    };
    for (const auto& c : checks)
        EXPECT_EQ(CheckSliderText(QString::fromUtf8(c.text), c.min, c.max), c.expected) << c.text;

    // Laxer than the check: leading blanks are skipped, reading stops at the first character that
    // is no digit, no digits give 0, and overflow saturates at the int limits.
    EXPECT_EQ(ParseLeadingInt(QStringLiteral("+10\u00B0")), 10);
    EXPECT_EQ(ParseLeadingInt(QStringLiteral("  -7x")), -7);
    EXPECT_EQ(ParseLeadingInt(QStringLiteral("-")), 0);
    EXPECT_EQ(ParseLeadingInt(QString()), 0);
    EXPECT_EQ(ParseLeadingInt(QStringLiteral("99999999999")), INT_MAX);
    EXPECT_EQ(ParseLeadingInt(QStringLiteral("-99999999999")), INT_MIN);
}

TEST(SliderRangeTest, ThumbAndValueAtBothEndsAndForAnEmptyRange)
{
    const int track = 84;
    // 50 in 0..100 lands on 50 * 84 / 100 = 42. Values outside are held to the ends, and an empty
    // range keeps the thumb at 0. The full int range spans 2^32 - 1, more than an int difference
    // can hold.
    struct {
        int value, min, max, thumb;
    } const thumbs[] = {
        {0, 0, 100, 0},     {100, 0, 100, track}, {50, 0, 100, 42},  {-180, -180, 179, 0},
        {179, -180, 179, track}, {200, 0, 100, track}, {-9, 0, 100, 0}, {5, 5, 5, 0},
        {1, 0, 3, 28},      {INT_MAX, INT_MIN, INT_MAX, track},
    };
    for (const auto& c : thumbs)
        EXPECT_EQ(SliderThumbFromValue(c.value, c.min, c.max, track), c.thumb) << c.value << " in " << c.min << ".." << c.max;

    // A thumb beyond the track is held to the nearer end; an empty range answers its one value at
    // both ends.
    struct {
        int thumb, min, max, value;
    } const values[] = {
        {0, 0, 100, 0},     {track, 0, 100, 100}, {-5, 0, 100, 0},   {track + 30, 0, 100, 100},
        {0, -180, 179, -180}, {track, -180, 179, 179}, {42, 0, 100, 50}, {0, 5, 5, 5},
        {track, 5, 5, 5},   {track, INT_MIN, INT_MAX, INT_MAX},
    };
    for (const auto& c : values)
        EXPECT_EQ(SliderValueFromThumb(c.thumb, c.min, c.max, track), c.value) << c.thumb << " in " << c.min << ".." << c.max;
    // No track at all: the minimum, never a division by zero.
    EXPECT_EQ(SliderValueFromThumb(3, 0, 100, 0), 0);
    EXPECT_EQ(SliderThumbFromValue(50, 0, 100, 0), 0);
}

TEST(SliderRangeTest, PopupGeometryFromTheBaseUnits)
{
    const SliderPopupGeometry a = SliderPopupGeometry::fromBaseUnits({8, 16});
    EXPECT_EQ(a.trackLength, 84);
    EXPECT_EQ(a.width, 104);
    EXPECT_EQ(a.height, 22);
    EXPECT_EQ(a.trackStart, 10);
    EXPECT_EQ(a.gap, 2);
    // The numbers fit a quarter of the horizontal and an eighth of the vertical base unit: 42 * 7
    // / 4 = 73.5 gives 73. The track start is half of what the width leaves, (91 - 73) / 2 = 9.
    const SliderPopupGeometry b = SliderPopupGeometry::fromBaseUnits({7, 15}); // truncated products
    EXPECT_EQ(b.trackLength, 73);
    EXPECT_EQ(b.width, 91);
    EXPECT_EQ(b.height, 20);
    EXPECT_EQ(b.trackStart, 9);
    EXPECT_EQ(b.gap, 1);
}

} // namespace
