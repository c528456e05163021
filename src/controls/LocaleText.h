// Dates, times and currency amounts as the user writes them: the short-date and time patterns
// and the currency format of the user's locale, read once per run. Tests and a settings change
// replace them with SetLocaleTextPatterns. Amounts stay exact ten-thousandths throughout: a
// currency never passes through a double on its way to or from text.
#pragma once

#include "platform/com/Variant.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

// The locale and patterns the functions below use. Patterns use QLocale's letters (d, M, y for
// the date; h, m, s, AP for the time).
struct LocaleTextPatterns {
    QLocale locale;
    QString shortDate;
    QString time;
};

// The patterns a locale gives, as the system's are read: a two-digit year (`yy`) is widened to
// four digits, so a shown date reads back as the same date in any century.
LocaleTextPatterns LocaleTextPatternsOf(const QLocale& locale);
// Replaces the patterns read from QLocale::system() (the date order is computed again; a
// two-digit year is widened as above).
void SetLocaleTextPatterns(const LocaleTextPatterns& patterns);
// Forgets any replacement: the next call reads QLocale::system() again.
void ResetLocaleTextPatterns();
const LocaleTextPatterns& GetLocaleTextPatterns();

// The order of day (1), month (2) and year (3) in the short-date pattern: 123, 213 or 321.
int GetDateOrder();

QString FormatDateShort(const QDate& date);
QString FormatDateShort(const QDateTime& dateTime);
QString FormatTimeLocale(const QDateTime& dateTime);
// The date of a typed text in the short-date order; fields end at a separator or at their largest
// digit count, so "030405" reads as well as "3/4/05". A month may be written by the locale's
// name for it ("4 Mar 2025"). A two-digit year is taken in the century nearest to today's year
// (pivotYear, 0 for today). An impossible date gives an invalid QDate.
QDate ParseDateText(const QString& text, int pivotYear = 0);

// A currency amount with the status of a parsed or computed amount.
struct LocaleCurrency {
    enum Status { Valid = 0, Invalid = 1, Null = 2 };
    com::Currency amount;
    Status status = Valid;

    bool isValid() const { return status == Valid; }
    friend bool operator==(const LocaleCurrency& a, const LocaleCurrency& b)
    {
        return a.status == b.status && (a.status != Valid || a.amount == b.amount);
    }
};

// The amount as a plain decimal number: "-0.5000" for minus one half, "12" for twelve.
QString CurrencyNumberText(com::Currency amount);
// The amount in the locale's currency format; empty for an invalid or null amount.
QString FormatCurrency(const LocaleCurrency& amount);
QString FormatCurrency(com::Currency amount);
// An empty text gives a null amount; a text that is no amount an invalid one. Takes the locale's
// currency symbol, group separators, a leading or trailing sign and parentheses for negatives.
LocaleCurrency ParseCurrencyText(const QString& text);
