#include "controls/LocaleText.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// What formatting and parsing amounts needs of the locale, asked once: the system locale
// answers each question through a locked lookup, and a sort parses every row.
struct CurrencyRules {
    int digits = 2;
    QString unit;           // one unit as the locale writes the number: "1.00"
    QString positiveLayout; // one unit as a currency: "$1.00"
    QString negativeLayout; // minus one unit: "($1.00)"
    QString point;
    QString group;
    QChar zero;
    QString minus;
    QString plus;
    QString symbol;
    QString isoCode;
};

struct LocaleTextState {
    std::optional<LocaleTextPatterns> patterns;
    std::optional<CurrencyRules> currency;
    int dateOrder = 0;
};

LocaleTextState& localeTextState()
{
    static LocaleTextState state;
    return state;
}

// The system's long time pattern without its time-zone letters: a cell shows a local time.
QString systemTimePattern(const QLocale& locale)
{
    const QString pattern = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result += c;
    }
    return result.trimmed();
}

// A pattern's two-digit year widened to four digits: "M/d/yy" shows 2025 as "25", which no
// reader can tell from 1925.
QString widenedYear(const QString& pattern)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u'y') {
            result += c;
            continue;
        }
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == u'y')
            ++run;
        result += QString(run == 2 ? 4 : int(run), u'y');
        i += run - 1;
    }
    return result;
}

int computeDateOrder(const QString& pattern)
{
    int code = 0;
    QChar previous;
    for (QChar c : pattern) {
        const QChar lower = c.toLower();
        int digit = 0;
        if (lower == u'd')
            digit = 1;
        else if (lower == u'm')
            digit = 2;
        else if (lower == u'y')
            digit = 3;
        if (digit && lower != previous && code < 100000)
            code = code * 10 + digit;
        previous = digit ? lower : QChar();
    }
    return code == 123 || code == 213 ? code : 321;
}

// Digit value of a character in the locale's digits or in ASCII, -1 for anything else.
int digitValue(QChar c, QChar zero)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    const int d = int(c.unicode()) - int(zero.unicode());
    return d >= 0 && d <= 9 ? d : -1;
}

int currencyDigits(const QLocale& locale)
{
    const QString zeroText = locale.toCurrencyString(0.0);
    const QString zero = locale.zeroDigit();
    const int count = int(zeroText.count(zero));
    return count > 1 ? std::min(count - 1, 4) : 0;
}

} // namespace

LocaleTextPatterns LocaleTextPatternsOf(const QLocale& locale)
{
    return LocaleTextPatterns{locale, widenedYear(locale.dateFormat(QLocale::ShortFormat)), systemTimePattern(locale)};
}

void SetLocaleTextPatterns(const LocaleTextPatterns& patterns)
{
    LocaleTextState& state = localeTextState();
    state.patterns = patterns;
    state.patterns->shortDate = widenedYear(patterns.shortDate);
    state.currency.reset();
    state.dateOrder = 0;
}

void ResetLocaleTextPatterns()
{
    LocaleTextState& state = localeTextState();
    state.patterns.reset();
    state.currency.reset();
    state.dateOrder = 0;
}

const LocaleTextPatterns& GetLocaleTextPatterns()
{
    LocaleTextState& state = localeTextState();
    if (!state.patterns)
        state.patterns = LocaleTextPatternsOf(QLocale::system());
    return *state.patterns;
}

namespace {

const CurrencyRules& currencyRules()
{
    LocaleTextState& state = localeTextState();
    if (!state.currency) {
        const QLocale& locale = GetLocaleTextPatterns().locale;
        CurrencyRules rules;
        rules.digits = currencyDigits(locale);
        rules.unit = locale.toString(1.0, 'f', rules.digits);
        rules.positiveLayout = locale.toCurrencyString(1.0);
        rules.negativeLayout = locale.toCurrencyString(-1.0);
        rules.point = locale.decimalPoint();
        rules.group = locale.groupSeparator();
        rules.zero = locale.zeroDigit().at(0);
        rules.minus = locale.negativeSign();
        rules.plus = locale.positiveSign();
        rules.symbol = locale.currencySymbol(QLocale::CurrencySymbol);
        rules.isoCode = locale.currencySymbol(QLocale::CurrencyIsoCode);
        state.currency = std::move(rules);
    }
    return *state.currency;
}

} // namespace

int GetDateOrder()
{
    LocaleTextState& state = localeTextState();
    if (state.dateOrder == 0)
        state.dateOrder = computeDateOrder(GetLocaleTextPatterns().shortDate);
    return state.dateOrder;
}

QString FormatDateShort(const QDate& date)
{
    const LocaleTextPatterns& p = GetLocaleTextPatterns();
    return p.locale.toString(date, p.shortDate);
}

QString FormatDateShort(const QDateTime& dateTime)
{
    return FormatDateShort(dateTime.date());
}

QString FormatTimeLocale(const QDateTime& dateTime)
{
    const LocaleTextPatterns& p = GetLocaleTextPatterns();
    return p.locale.toString(dateTime.time(), p.time);
}

namespace {

// The month a word names in the locale (long or short, standalone or not, any case, without a
// trailing full stop), 0 for none.
int monthOfName(const QString& word)
{
    const QLocale& locale = GetLocaleTextPatterns().locale;
    for (int month = 1; month <= 12; ++month) {
        for (const QString& name : {locale.monthName(month, QLocale::LongFormat), locale.monthName(month, QLocale::ShortFormat),
                                    locale.standaloneMonthName(month, QLocale::LongFormat),
                                    locale.standaloneMonthName(month, QLocale::ShortFormat)}) {
            QString bare = name;
            if (bare.endsWith(u'.'))
                bare.chop(1);
            if (!bare.isEmpty() && word.compare(bare, Qt::CaseInsensitive) == 0)
                return month;
        }
    }
    return 0;
}

// A two-digit year in the century that puts it nearest to the pivot year.
int nearestCenturyYear(int twoDigits, int pivotYear)
{
    int year = pivotYear / 100 * 100 + twoDigits;
    if (year > pivotYear + 50)
        year -= 100;
    else if (year <= pivotYear - 50)
        year += 100;
    return year;
}

} // namespace

QDate ParseDateText(const QString& text, int pivotYear)
{
    const int order = GetDateOrder();
    // Field roles: 1 day, 2 month, 3 year, in text order.
    int roles[3] = {3, 2, 1};
    int widths[3] = {text.size() < 8 ? 2 : 4, 2, 2};
    if (order == 123) {
        roles[0] = 1, roles[1] = 2, roles[2] = 3;
        widths[0] = 2, widths[1] = 2, widths[2] = 4;
    } else if (order == 213) {
        roles[0] = 2, roles[1] = 1, roles[2] = 3;
        widths[0] = 2, widths[1] = 2, widths[2] = 4;
    }
    QString fields[3];
    int named[3] = {0, 0, 0}; // a month written as a word
    int field = 0;
    for (qsizetype i = 0; i < text.size() && field < 3; ++i) {
        const QChar c = text.at(i);
        if (c >= u'0' && c <= u'9') {
            // Digits past the last field (a fifth year digit) are no date, not a date to cut short.
            if ((named[field] || fields[field].size() >= widths[field]) && ++field >= 3)
                return QDate();
            fields[field] += c;
        } else if (c.isLetter()) {
            qsizetype end = i;
            while (end < text.size() && text.at(end).isLetter())
                ++end;
            if ((named[field] || !fields[field].isEmpty()) && ++field >= 3)
                break;
            named[field] = monthOfName(text.mid(i, end - i));
            if (!named[field] || roles[field] != 2)
                return QDate();
            i = end - 1;
        } else if (!c.isSpace() || i == 0 || text.at(i - 1).isDigit() || text.at(i - 1).isLetter()) {
            // A space after a separator belongs to it ("4. März 2025").
            ++field;
        }
    }
    const int thisYear = pivotYear > 0 ? pivotYear : QDate::currentDate().year();
    // A date written without its year is in this year, as spreadsheets take it; where the year
    // comes first, the two fields written are the month and the day.
    if (order == 321 && fields[2].isEmpty() && !fields[1].isEmpty()) {
        fields[2] = std::exchange(fields[1], std::exchange(fields[0], QString()));
        named[2] = std::exchange(named[1], std::exchange(named[0], 0));
    }
    int day = 0, month = 0, year = 0, yearChars = 0;
    bool yearWritten = false;
    for (int i = 0; i < 3; ++i) {
        const int value = named[i] ? named[i] : fields[i].isEmpty() ? 0 : fields[i].toInt();
        if (roles[i] == 1)
            day = value;
        else if (roles[i] == 2)
            month = value;
        else
            year = value, yearChars = int(fields[i].size()), yearWritten = !fields[i].isEmpty();
    }
    if (!yearWritten)
        year = thisYear;
    else if (year < 100 && yearChars < 3)
        year = nearestCenturyYear(year, thisYear);
    // The value type's dates run from year 100 to 9999.
    if (year < 100 || year > 9999)
        return QDate();
    return QDate(year, month, day);
}

QString CurrencyNumberText(com::Currency amount)
{
    const bool negative = amount.value < 0;
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(amount.value) : std::uint64_t(amount.value);
    QString text = negative ? QStringLiteral("-") : QString();
    text += QString::number(magnitude / 10000);
    if (const std::uint64_t rest = magnitude % 10000)
        text += u'.' + QStringLiteral("%1").arg(rest, 4, 10, QLatin1Char('0'));
    return text;
}

QString FormatCurrency(const LocaleCurrency& amount)
{
    if (!amount.isValid())
        return {};
    return FormatCurrency(amount.amount);
}

QString FormatCurrency(com::Currency amount)
{
    const CurrencyRules& rules = currencyRules();
    const int digits = rules.digits;
    std::uint64_t scale = 1;
    for (int i = digits; i < 4; ++i)
        scale *= 10;
    const bool negative = amount.value < 0;
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(amount.value) : std::uint64_t(amount.value);
    // Rounded to the locale's currency digits, halves away from zero.
    std::uint64_t units = magnitude / scale;
    if ((magnitude % scale) * 2 >= scale && scale > 1)
        ++units;
    std::uint64_t unitScale = 1;
    for (int i = 0; i < digits; ++i)
        unitScale *= 10;

    const QLocale& locale = GetLocaleTextPatterns().locale;
    QString number = locale.toString(qulonglong(units / unitScale));
    if (digits > 0) {
        QString fraction = QString::number(units % unitScale).rightJustified(digits, u'0');
        if (rules.zero != u'0')
            for (QChar& c : fraction)
                c = QChar(char16_t(rules.zero.unicode() + (c.unicode() - u'0')));
        number += rules.point + fraction;
    }

    // The locale's own layout of one unit (symbol, sign, spacing), with our exact number in place.
    const bool minus = negative && units;
    const QString& layout = minus ? rules.negativeLayout : rules.positiveLayout;
    const qsizetype at = layout.indexOf(rules.unit);
    if (at < 0)
        return (minus ? rules.minus : QString()) + number;
    return QString(layout).replace(at, rules.unit.size(), number);
}

LocaleCurrency ParseCurrencyText(const QString& text)
{
    LocaleCurrency result;
    QString t = text.trimmed();
    if (t.isEmpty()) {
        result.status = LocaleCurrency::Null;
        return result;
    }
    result.status = LocaleCurrency::Invalid;
    const CurrencyRules& rules = currencyRules();
    bool negative = false;
    if (t.startsWith(u'(') && t.endsWith(u')')) {
        negative = true;
        t = t.mid(1, t.size() - 2);
    }
    for (const QString& symbol : {rules.symbol, rules.isoCode}) {
        if (!symbol.isEmpty() && t.contains(symbol)) {
            t.remove(symbol);
            break;
        }
    }
    // Spaces around the sign and the symbol go. Between two digits a space is a group separator
    // where the locale groups with a space (any of them: a keyboard types the plain one), else it
    // splits the amount: "12 50" is no 1250.
    const auto isBlank = [](QChar c) { return c.isSpace() || c == QChar(0x202F); };
    const bool groupsWithSpace = !rules.group.isEmpty() && std::all_of(rules.group.begin(), rules.group.end(), isBlank);
    QString compact;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isBlank(t.at(i))) {
            compact += t.at(i);
            continue;
        }
        qsizetype end = i;
        while (end < t.size() && isBlank(t.at(end)))
            ++end;
        if (i > 0 && end < t.size() && t.at(i - 1).isDigit() && t.at(end).isDigit()) {
            if (!groupsWithSpace)
                return result;
            compact += rules.group;
        }
        i = end - 1;
    }
    const QString& minus = rules.minus;
    const QString& plus = rules.plus;
    int signs = 0;
    auto takeSign = [&](bool atStart) {
        for (const QString& sign : {minus, QStringLiteral("-"), plus, QStringLiteral("+")}) {
            if (sign.isEmpty())
                continue;
            if (atStart ? compact.startsWith(sign) : compact.endsWith(sign)) {
                negative = negative || sign == minus || sign == u"-";
                compact = atStart ? compact.mid(sign.size()) : compact.left(compact.size() - sign.size());
                ++signs;
                return;
            }
        }
    };
    takeSign(true);
    takeSign(false);
    if (signs > 1 || compact.isEmpty())
        return result;

    const QString& point = rules.point;
    const QString& group = rules.group;
    const QChar zero = rules.zero;
    std::uint64_t whole = 0;
    int fraction = 0;      // the first four decimals
    int fractionDigits = 0;
    int roundDigit = -1;   // the fifth decimal
    bool sticky = false;   // anything non-zero after it
    bool inFraction = false;
    int digits = 0;
    // A group separator stands only before a group of three digits, and the group before the
    // first at most three long: "12.50" in a locale grouping with a point is no 1.250.
    bool grouped = false;
    int run = 0; // whole digits since the last group separator
    const auto groupsEnd = [&] { return !grouped || run == 3; };
    constexpr std::uint64_t kMaxWhole = 922337203685477ULL;
    for (qsizetype i = 0; i < compact.size(); ++i) {
        if (!inFraction && compact.mid(i, point.size()) == point) {
            if (!groupsEnd())
                return result;
            inFraction = true;
            i += point.size() - 1;
            continue;
        }
        if (!inFraction && !group.isEmpty() && compact.mid(i, group.size()) == group && digits > 0) {
            if (grouped ? run != 3 : run > 3)
                return result;
            grouped = true;
            run = 0;
            i += group.size() - 1;
            continue;
        }
        const int d = digitValue(compact.at(i), zero);
        if (d < 0)
            return result;
        ++digits;
        if (!inFraction) {
            ++run;
            whole = whole * 10 + std::uint64_t(d);
            if (whole > kMaxWhole + 1)
                return result;
        } else if (fractionDigits < 4) {
            fraction = fraction * 10 + d;
            ++fractionDigits;
        } else if (roundDigit < 0) {
            roundDigit = d;
        } else if (d) {
            sticky = true;
        }
    }
    if (digits == 0 || (!inFraction && !groupsEnd()))
        return result;
    for (int i = fractionDigits; i < 4; ++i)
        fraction *= 10;
    std::uint64_t magnitude = whole * 10000 + std::uint64_t(fraction);
    // Banker's rounding of the fifth decimal, as the platform's currency parser does.
    if (roundDigit > 5 || (roundDigit == 5 && (sticky || (magnitude & 1))))
        ++magnitude;
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (magnitude > limit)
        return result;
    result.amount.value = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    result.status = LocaleCurrency::Valid;
    return result;
}
