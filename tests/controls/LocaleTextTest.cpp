/*
 * Checks how dates, times and currency amounts turn into text and back under chosen locale
 * patterns. The patterns are shared state: a test installs them through usePattern or
 * SetLocaleTextPatterns, calls the formatting and parsing functions, which read them, and the
 * fixture resets them afterwards. Most of the tests walk a table of cases and name the failing one
 * in the message. Several also parse what was just formatted, so that the two directions are held
 * to each other.
 */
#include "controls/LocaleText.h"

#include <gtest/gtest.h>

namespace {

class LocaleTextTest : public ::testing::Test {
protected:
    // The patterns outlive a test, so without this reset the last ones installed would decide the
    // results of the next test.
    void TearDown() override { ResetLocaleTextPatterns(); }

    // Replaces locale, date pattern and time pattern together. A call without a locale goes back
    // to US English, whatever the call before it had set.
    static void usePattern(const QString& shortDate, QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        SetLocaleTextPatterns({locale, shortDate, QStringLiteral("HH:mm:ss")});
    }
};

TEST_F(LocaleTextTest, DateOrderComesFromThePattern)
{
    // The order is a number whose digits are the fields from left to right: 1 for the day, 2 for
    // the month, 3 for the year. "M/d/yyyy" has month, day, year and so gives 213. Quoted
    // separators do not disturb this.
    const struct {
        const char* pattern;
        int order;
    } cases[] = {
        {"dd/MM/yyyy", 123}, {"M/d/yyyy", 213}, {"yyyy-MM-dd", 321}, {"d.M.yy", 123},
        {"dd'/'MM'/'yyyy", 123}, {"yy/dd/MM", 321}, // runs count once; any other order is 321
    };
    for (const auto& c : cases) {
        usePattern(QString::fromLatin1(c.pattern));
        EXPECT_EQ(GetDateOrder(), c.order) << c.pattern;
    }
}

TEST_F(LocaleTextTest, ParsesTypedDatesInThePatternsOrder)
{
    const struct {
        const char* pattern;
        const char* text;
        QDate expected; // invalid: no date
    } cases[] = {
        {"dd/MM/yyyy", "3/4/05", QDate(2005, 4, 3)},
        {"dd/MM/yyyy", "030405", QDate(2005, 4, 3)}, // fields end at two digits
        {"dd/MM/yyyy", "1.2.1999", QDate(1999, 2, 1)},
        {"dd/MM/yyyy", "1/2/19", QDate(2019, 2, 1)},
        {"dd/MM/yyyy", "1/2/20", QDate(2020, 2, 1)},
        {"dd/MM/yyyy", "1/2/099", QDate()},          // three characters: year 99, no widening
        {"dd/MM/yyyy", "31/2/2001", QDate()},        // impossible
        {"dd/MM/yyyy", "1//2001", QDate()},          // two separators leave an empty month
        {"dd/MM/yyyy", "", QDate()},
        {"yyyy-MM-dd", "050403", QDate(2005, 4, 3)}, // shorter than 8: a two-digit year
        {"yyyy-MM-dd", "20050403", QDate(2005, 4, 3)},
        {"yyyy-MM-dd", "2005-4-3", QDate(2005, 4, 3)},
        {"yyyy-MM-dd", "19-12-25", QDate(2019, 12, 25)},
        {"M/d/yyyy", "4/3/2005", QDate(2005, 4, 3)},
        {"M/d/yyyy", "12/31/20", QDate(2020, 12, 31)},
        {"M/d/yyyy", "13/1/2005", QDate()},
        // Without a year: this year, as spreadsheets take it; where the year leads, month and day.
        {"dd/MM/yyyy", "14/3", QDate(2026, 3, 14)},
        {"dd/MM/yyyy", "14/3/", QDate(2026, 3, 14)},
        {"M/d/yyyy", "3/14", QDate(2026, 3, 14)},
        {"yyyy-MM-dd", "3-14", QDate(2026, 3, 14)},
        // Digits past the last field are refused, not dropped.
        {"M/d/yyyy", "3/14/20255", QDate()},
        {"dd/MM/yyyy", "030420251", QDate()},
        {"yyyy-MM-dd", "2025-3-145", QDate()},
    };
    for (const auto& c : cases) {
        usePattern(QString::fromLatin1(c.pattern));
        // The year 2026 is passed in so that the results do not depend on the day the test runs.
        // It fills in a missing year, as in "14/3", and decides the century of a short one, as in
        // "1/2/19", which becomes 2019.
        EXPECT_EQ(ParseDateText(QString::fromLatin1(c.text), 2026), c.expected) << c.pattern << " " << c.text;
    }
}

// The patterns the system gives in these locales, as a user there meets them.
TEST_F(LocaleTextTest, DatesKeepTheirValueThroughTheirTextInRealLocales)
{
    const struct {
        const char* locale;
        const char* shown;  // 17 March 2025
        const char* typed;  // a two-digit year, as users type it
    } cases[] = {
        {"en_US", "3/17/2025", "3/17/25"},
        {"de_DE", "17.03.2025", "17.3.25"},
        {"en_GB", "17/03/2025", "17/3/25"},
        {"C", "17 Mar 2025", "17 mar 25"},
    };
    // The years 1925 and 2075 are here because they need all four digits: cut to "25", the first
    // would read back as 2025 to a user of today.
    const QDate dates[] = {QDate(2019, 12, 31), QDate(2020, 1, 1), QDate(2023, 1, 21), QDate(2027, 6, 30),
                           QDate(1999, 7, 4), QDate(1925, 3, 4), QDate(2075, 2, 28)};
    for (const auto& c : cases) {
        // These patterns come from Qt's data for the named locale and not from a literal, so both
        // the shown text and the order of the typed fields depend on that data.
        SetLocaleTextPatterns(LocaleTextPatternsOf(QLocale(QString::fromLatin1(c.locale))));
        EXPECT_EQ(FormatDateShort(QDate(2025, 3, 17)), QString::fromLatin1(c.shown)) << c.locale;
        for (const QDate& date : dates)
            EXPECT_EQ(ParseDateText(FormatDateShort(date)), date) << c.locale << " " << date.toString(Qt::ISODate).toStdString();
        // No year is passed here. The "C" case also shows that month names match without regard to
        // case: "mar" is taken for "Mar".
        EXPECT_EQ(ParseDateText(QString::fromLatin1(c.typed)), QDate(2025, 3, 17)) << c.locale;
    }
}

TEST_F(LocaleTextTest, TwoDigitYearsTakeTheCenturyNearestToday)
{
    usePattern(QStringLiteral("M/d/yy"));
    // The window runs from 49 years before the pivot to 50 years after it. With 2026, "76" becomes
    // 2076, exactly 50 ahead, while "77" would be 51 ahead and becomes 1977. The last two cases
    // move the pivot so that the nearest year lies across a century's end: 05 seen from 2090 is
    // 2105, and 95 seen from 2010 is 1995.
    const struct {
        const char* text;
        int pivot;
        int year;
    } cases[] = {
        {"3/4/25", 2026, 2025}, {"3/4/19", 2026, 2019}, {"3/4/76", 2026, 2076}, {"3/4/77", 2026, 1977},
        {"3/4/99", 2026, 1999}, {"3/4/00", 2026, 2000}, {"3/4/05", 2090, 2105}, {"3/4/95", 2010, 1995},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDateText(QString::fromLatin1(c.text), c.pivot).year(), c.year) << c.text << " " << c.pivot;
    // The pattern shows four digits, so nothing written back loses its century.
    EXPECT_EQ(GetLocaleTextPatterns().shortDate, QStringLiteral("M/d/yyyy"));
}

TEST_F(LocaleTextTest, MonthNamesReadInTheLocale)
{
    // Both the short and the full name are accepted, with or without separators around them, and a
    // short name may carry its dot, as in "Okt.". A name with letters left over, such as "Marz" in
    // the "C" locale, makes the whole date invalid.
    const struct {
        const char* locale;
        const char* pattern;
        const char* text;
        QDate expected;
    } cases[] = {
        {"C", "d MMM yyyy", "4 Mar 2025", QDate(2025, 3, 4)},
        {"C", "d MMM yyyy", "4 March 2025", QDate(2025, 3, 4)},
        {"C", "d MMM yyyy", "4Mar2025", QDate(2025, 3, 4)},
        {"C", "d MMM yyyy", "4 Marz 2025", QDate()},
        {"C", "d MMM yyyy", "Mar 4 2025", QDate()}, // a name where the day goes
        {"de_DE", "d. MMM yyyy", "4. März 2025", QDate(2025, 3, 4)},
        {"de_DE", "d. MMM yyyy", "4. Okt. 2025", QDate(2025, 10, 4)},
    };
    for (const auto& c : cases) {
        usePattern(QString::fromLatin1(c.pattern), QLocale(QString::fromLatin1(c.locale)));
        // The text is read as UTF-8 because of the umlaut in "März"; read as Latin-1 it would
        // become two other characters and match no month.
        EXPECT_EQ(ParseDateText(QString::fromUtf8(c.text), 2026), c.expected) << c.locale << " " << c.text;
    }
}

TEST_F(LocaleTextTest, FormatsDatesAndTimesWithTheInjectedPatterns)
{
    // Day, month, minute and second are single digits, so the padding shows: "dd/MM" must give
    // 03/04 where "M/d" gives 4/3. Day and month also differ, so a swap cannot pass unnoticed.
    const QDateTime when(QDate(2005, 4, 3), QTime(14, 5, 9));
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {{"dd/MM/yyyy", "03/04/2005"}, {"yyyy-MM-dd", "2005-04-03"}, {"M/d/yyyy", "4/3/2005"}};
    for (const auto& c : cases) {
        usePattern(QString::fromLatin1(c.pattern));
        EXPECT_EQ(FormatDateShort(when), QString::fromLatin1(c.text));
        // What is shown reads back as the same date.
        EXPECT_EQ(ParseDateText(FormatDateShort(when)), when.date()) << c.pattern;
    }
    // One check is enough, since usePattern installs the same time pattern whichever date pattern
    // it is given.
    EXPECT_EQ(FormatTimeLocale(when), QStringLiteral("14:05:09"));
}

TEST_F(LocaleTextTest, CurrencyIsExactTenThousandths)
{
    // An amount is an integer count of ten-thousandths: 123456789 stands for 12345.6789. The plain
    // number text shows either no decimals or all four, while the currency text rounds to two,
    // here to 12,345.68. The largest case is 2^53 + 1, the first integer a double cannot hold, so
    // a detour through double would change its last digit.
    const struct {
        std::int64_t amount;
        const char* number;
        const char* us;
        const char* german;
    } cases[] = {
        {-5000, "-0.5000", "($0.50)", "-0,50\u00a0\u20ac"},
        {-12500, "-1.2500", "($1.25)", "-1,25\u00a0\u20ac"},
        {120000, "12", "$12.00", "12,00\u00a0\u20ac"},
        {123456789, "12345.6789", "$12,345.68", "12.345,68\u00a0\u20ac"},
        {0, "0", "$0.00", "0,00\u00a0\u20ac"},
        // Far beyond a double's exact integers: every digit survives.
        {INT64_C(9007199254740993), "900719925474.0993", "$900,719,925,474.10", "900.719.925.474,10\u00a0\u20ac"},
    };
    for (const auto& c : cases) {
        const com::Currency amount{c.amount};
        // From the second round on, the German patterns of the round before are still installed
        // here, and the text must have a decimal point all the same: this function does not follow
        // the locale.
        EXPECT_EQ(CurrencyNumberText(amount), QString::fromLatin1(c.number));
        usePattern(QStringLiteral("M/d/yyyy"));
        EXPECT_EQ(FormatCurrency(amount), QString::fromUtf8(c.us)) << c.amount;
        usePattern(QStringLiteral("dd.MM.yyyy"), QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(FormatCurrency(amount), QString::fromUtf8(c.german)) << c.amount;
    }
}

TEST_F(LocaleTextTest, ParsesCurrencyTextAndKeepsEmptyApartFromInvalid)
{
    usePattern(QStringLiteral("M/d/yyyy"));
    // The amounts are ten-thousandths, and further decimals are rounded: "0.00005" is half a unit
    // and goes to the even 0, "0.00015" is one and a half and goes to 2, "0.000051" is just over
    // half and goes to 1. The limits are those of a 64-bit integer, so the negative side reaches
    // one unit further than the positive.
    const struct {
        const char* text;
        LocaleCurrency::Status status;
        std::int64_t amount;
    } cases[] = {
        {"", LocaleCurrency::Null, 0},
        {"   ", LocaleCurrency::Null, 0},
        {"12.5", LocaleCurrency::Valid, 125000},
        {"$1,234.56", LocaleCurrency::Valid, 12345600},
        {"-0.5", LocaleCurrency::Valid, -5000},
        {"-$1.25", LocaleCurrency::Valid, -12500},
        {"($1.25)", LocaleCurrency::Valid, -12500},
        {"1.25-", LocaleCurrency::Valid, -12500},
        {"0.00005", LocaleCurrency::Valid, 0},      // half to even
        {"0.00015", LocaleCurrency::Valid, 2},
        {"0.000051", LocaleCurrency::Valid, 1},
        {"900719925474.0993", LocaleCurrency::Valid, INT64_C(9007199254740993)},
        {"922337203685477.5807", LocaleCurrency::Valid, INT64_MAX},
        {"-922337203685477.5808", LocaleCurrency::Valid, INT64_MIN},
        {"922337203685477.5808", LocaleCurrency::Invalid, 0},
        {"5-3", LocaleCurrency::Invalid, 0},
        {"abc", LocaleCurrency::Invalid, 0},
        {"--1", LocaleCurrency::Invalid, 0},
        {".", LocaleCurrency::Invalid, 0},
        // A group separator only before a group of three.
        {"1,234,567.5", LocaleCurrency::Valid, 12345675000},
        {"123,456", LocaleCurrency::Valid, 1234560000},
        {"0,5", LocaleCurrency::Invalid, 0},
        {"12,34.5", LocaleCurrency::Invalid, 0},
        {"1234,567", LocaleCurrency::Invalid, 0},
        {"1,2345", LocaleCurrency::Invalid, 0},
        {"1,,234", LocaleCurrency::Invalid, 0},
        // A space between digits splits the amount; around the sign and the symbol it goes.
        {"12 50", LocaleCurrency::Invalid, 0},
        {"1 234.50", LocaleCurrency::Invalid, 0},
        {"- $ 1.25 ", LocaleCurrency::Valid, -12500},
    };
    for (const auto& c : cases) {
        const LocaleCurrency parsed = ParseCurrencyText(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.status, c.status) << c.text;
        // The amount is compared for valid text only; the 0 in the other rows just fills the
        // column and promises nothing about the parsed value.
        if (c.status == LocaleCurrency::Valid) {
            EXPECT_EQ(parsed.amount.value, c.amount) << c.text;
        }
    }
    // The same where the point groups and the comma is the decimal sign.
    usePattern(QStringLiteral("dd.MM.yyyy"), QLocale(QLocale::German, QLocale::Germany));
    // "12.50" is refused and not read as 1250, because a grouping point must stand before exactly
    // three digits. "1.234,50" is 1234.50, so 12345000 units. As no valid row is negative, -1 is
    // free to mark a refusal.
    const struct {
        const char* text;
        std::int64_t amount; // -1: refused
    } german[] = {
        {"12.50", -1},
        {"1234.50", -1},
        {"1.234,50", 12345000},
        {"1.234.567", 12345670000},
        {"12,5", 125000},
    };
    for (const auto& c : german) {
        const LocaleCurrency parsed = ParseCurrencyText(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.status, c.amount < 0 ? LocaleCurrency::Invalid : LocaleCurrency::Valid) << c.text;
        if (c.amount >= 0) {
            EXPECT_EQ(parsed.amount.value, c.amount) << c.text;
        }
    }
    // Where a space groups, any space does, before a group of three only.
    usePattern(QStringLiteral("dd/MM/yyyy"), QLocale(QLocale::French, QLocale::France));
    const struct {
        const char* text;
        std::int64_t amount; // -1: refused
    } french[] = {
        {"12 50", -1},
        {"1 250", 12500000},
        {"1\u00a0234,50 \u20ac", 12345000},
        {"1\u202f234\u202f567,5", 12345675000},
        {"12,5 \u20ac", 125000},
        {"1234 567", -1},
    };
    for (const auto& c : french) {
        // The no-break spaces and the euro sign in these rows are UTF-8 in the literals, so
        // Latin-1 would not do here.
        const LocaleCurrency parsed = ParseCurrencyText(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.status, c.amount < 0 ? LocaleCurrency::Invalid : LocaleCurrency::Valid) << c.text;
        if (c.amount >= 0) {
            EXPECT_EQ(parsed.amount.value, c.amount) << c.text;
        }
    }
    usePattern(QStringLiteral("M/d/yyyy"));
    // Empty text and a null amount are the same thing both ways.
    EXPECT_EQ(FormatCurrency(ParseCurrencyText(QString())), QString());
    // The status decides, not the amount: the 5 in an invalid value must not be shown.
    EXPECT_EQ(FormatCurrency(LocaleCurrency{com::Currency{5}, LocaleCurrency::Invalid}), QString());
    // What is shown reads back exactly, in both locales.
    for (std::int64_t amount : {INT64_C(-12500), INT64_C(12345600), INT64_C(9007199254740900)}) {
        // The amounts are whole cents, multiples of 100 units, because the currency text keeps
        // only two decimals; 12345678 would come back as 12345700.
        EXPECT_EQ(ParseCurrencyText(FormatCurrency(com::Currency{amount})).amount.value, amount);
        usePattern(QStringLiteral("dd.MM.yyyy"), QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(ParseCurrencyText(FormatCurrency(com::Currency{amount})).amount.value, amount);
        // Puts the US patterns back, since the first check of the next round relies on them.
        usePattern(QStringLiteral("M/d/yyyy"));
    }
}

} // namespace
