/*
 * Converts tagged values between integers, reals, currency, dates, booleans and texts, and keeps
 * arrays of such values. Variant::changeType is the centre: it settles copies and refused types
 * first, then texts, then error codes, and brings the remaining sources to one long double, except
 * that integer to integer stays in 64-bit arithmetic. The helpers at the top do the rounding,
 * range tests, parsing and formatting. The throwing and the fallback conversions are thin layers
 * over changeType, and SafeArray uses it to fill new elements and to bring stored values to the
 * element type.
 */
#include "platform/com/Variant.h"

#include <QLocale>
#include <QTimeZone>

#include <cfloat>
#include <cmath>
#include <limits>

namespace com {

namespace {

constexpr double kMinOleDate = -657434.0;           // 1 January 100
constexpr double kMaxOleDate = 2958465.99999999;    // 31 December 9999, end of day

// VT_BOOL, VT_CY and VT_ERROR do not count as integers here, because changeType treats each of
// them differently.
bool isIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The range of each integer type, as doubles (exact for everything but the 64-bit ends, where
// the comparison below is done on the rounded value).
void integerRange(VARTYPE vt, long double* low, long double* high)
{
    switch (vt) {
    case VT_I1: *low = -128; *high = 127; break;
    case VT_I2: *low = -32768; *high = 32767; break;
    case VT_I4: case VT_INT: *low = -2147483648.0L; *high = 2147483647.0L; break;
    case VT_I8: *low = -9223372036854775808.0L; *high = 9223372036854775807.0L; break;
    case VT_UI1: *low = 0; *high = 255; break;
    case VT_UI2: *low = 0; *high = 65535; break;
    case VT_UI4: case VT_UINT: *low = 0; *high = 4294967295.0L; break;
    case VT_UI8: *low = 0; *high = 18446744073709551615.0L; break;
    default: *low = 0; *high = 0; break;
    }
}

// Conversions to integers round half to even, as the platform does.
long double roundHalfEven(long double value)
{
    // floor goes towards minus infinity, so the difference is never negative and one rule serves
    // both signs. 2.5 gives 2 and 3.5 gives 4; -2.5 has the floor -3, which is odd, and so gives
    // -2. NaN and infinities come back unchanged, and callers have to test for them.
    long double floorValue = std::floor(value);
    long double diff = value - floorValue;
    if (diff > 0.5L)
        return floorValue + 1;
    if (diff < 0.5L)
        return floorValue;
    return std::fmod(floorValue, 2.0L) == 0 ? floorValue : floorValue + 1;
}

HRESULT makeInteger(VARTYPE to, long double value, Variant* out)
{
    // NaN compares false with both ends of the range and would pass the test below, so it is
    // refused first.
    if (std::isnan(value))
        return DISP_E_OVERFLOW;
    // Rounding comes before the range test, so the rounded value decides: for VT_UI1, 255.4 is
    // stored as 255, while 255.5 becomes 256 and overflows. -0.5 rounds to 0 and is accepted.
    long double rounded = roundHalfEven(value);
    long double low, high;
    integerRange(to, &low, &high);
    if (rounded < low || rounded > high)
        return DISP_E_OVERFLOW;
    switch (to) {
    case VT_I1: *out = Variant::fromI1(std::int8_t(rounded)); break;
    case VT_I2: *out = Variant::fromI2(std::int16_t(rounded)); break;
    case VT_I4: *out = Variant::fromI4(std::int32_t(rounded)); break;
    case VT_INT: *out = Variant::fromInt(std::int32_t(rounded)); break;
    case VT_I8: *out = Variant::fromI8(std::int64_t(rounded)); break;
    case VT_UI1: *out = Variant::fromUI1(std::uint8_t(rounded)); break;
    case VT_UI2: *out = Variant::fromUI2(std::uint16_t(rounded)); break;
    case VT_UI4: *out = Variant::fromUI4(std::uint32_t(rounded)); break;
    case VT_UINT: *out = Variant::fromUInt(std::uint32_t(rounded)); break;
    case VT_UI8: *out = Variant::fromUI8(std::uint64_t(rounded)); break;
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// Integers are converted exactly (no detour through floating point) when both ends are integers.
HRESULT makeIntegerExact(VARTYPE to, std::int64_t value, bool fromUnsigned, Variant* out)
{
    // value carries the 64 bits as stored, so a large VT_UI8 looks negative here:
    // 18446744073709551615 arrives as -1. Only VT_UI8 itself can take such a number. Past this
    // test value is the true number, whether its source was signed or not.
    if (fromUnsigned && std::uint64_t(value) > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        if (to != VT_UI8)
            return DISP_E_OVERFLOW;
        *out = Variant::fromUI8(std::uint64_t(value));
        return S_OK;
    }
    if (to == VT_UI8) {
        if (value < 0)
            return DISP_E_OVERFLOW;
        *out = Variant::fromUI8(std::uint64_t(value));
        return S_OK;
    }
    if (to == VT_I8) {
        *out = Variant::fromI8(value);
        return S_OK;
    }
    // The targets left have at most 32 bits. Even if a large value is rounded on its way to long
    // double, it stays far outside their ranges, so the overflow test still decides correctly.
    return makeInteger(to, (long double)value, out);
}

bool isUnsignedType(VARTYPE vt)
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

// The value of a numeric variant as a long double (currency in units, bool as -1 or 0).
bool numericValue(const Variant& v, long double* out)
{
    // False means that the variant has no number: texts, error codes, objects and arrays end
    // there. A date counts as its day number, and a currency stored as 12345 gives 1.2345.
    VARTYPE vt = v.vt();
    if (isIntegerType(vt)) {
        *out = isUnsignedType(vt) ? (long double)v.ullVal() : (long double)v.llVal();
        return true;
    }
    switch (vt) {
    case VT_R4: *out = v.fltVal(); return true;
    case VT_R8: case VT_DATE: *out = v.dblVal(); return true;
    case VT_BOOL: *out = v.boolVal() ? -1 : 0; return true;
    case VT_CY: *out = (long double)v.cyVal().value / 10000.0L; return true;
    case VT_EMPTY: *out = 0; return true;
    default: return false;
    }
}

// Numbers in texts: the invariant form first, then the user's locale.
bool parseNumber(const QString& text, long double* out)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    // Trying the invariant form first makes "1.5" mean one and a half on every system, even where
    // the user's locale uses the point to group thousands.
    double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale::system().toDouble(trimmed, &ok);
    if (!ok)
        return false;
    *out = value;
    return true;
}

QString formatReal(double value, int digits)
{
    // Also catches minus zero, which would otherwise be written with its sign.
    if (value == 0)
        return QStringLiteral("0");
    QString text = QString::number(value, 'g', digits);
    // Only texts with an exponent are rewritten: "1.5e-07" splits into "1.5", "-" and "07" and
    // becomes "1.5E-07". Taking the first character as the sign relies on Qt writing one for
    // positive exponents too. Infinity and NaN have no "e" in their texts and pass through.
    int e = text.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        // The platform writes "1E+20", "1.5E-07".
        QString mantissa = text.left(e);
        QString exponent = text.mid(e + 1);
        QChar sign = exponent.at(0);
        exponent = exponent.mid(1);
        while (exponent.size() < 2)
            exponent.prepend(QLatin1Char('0'));
        text = mantissa + QLatin1Char('E') + sign + exponent;
    }
    return text;
}

QString formatCurrency(std::int64_t value)
{
    bool negative = value < 0;
    // The sign is removed in unsigned arithmetic, because the lowest 64-bit value has no positive
    // counterpart. The amount is in ten-thousandths: -12500 gives the magnitude 12500, then "1"
    // and the fraction 2500, and in the end "-1.25".
    std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    QString text = QString::number(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction) {
        // Padding to four digits keeps the leading zeros: 10050 has the fraction 50, which becomes
        // "0050" and then "005", giving "1.005". The loop ends because a fraction of zero never
        // gets here.
        QString digits = QString::number(fraction).rightJustified(4, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString formatDate(double date)
{
    QDateTime dt = dateTimeFromOleDate(date);
    QLocale locale = QLocale::system();
    double whole = std::trunc(date);
    // The margin of 1e-9 day is less than a tenth of a millisecond and hides rounding noise. fabs
    // is needed because the fraction of a date before the epoch is negative.
    bool hasTime = std::fabs(date - whole) > 1e-9;
    // Day zero with a time is shown as a time alone, so 0.5 gives just noon. Exactly 0 has no time
    // and is shown as the date 30 December 1899.
    if (whole == 0 && hasTime)
        return locale.toString(dt.time(), QLocale::ShortFormat);
    if (!hasTime)
        return locale.toString(dt.date(), QLocale::ShortFormat);
    return locale.toString(dt, QLocale::ShortFormat);
}

bool parseDate(const QString& text, double* out)
{
    QString trimmed = text.trimmed();
    // The ISO form is tried before the user's locale, so an ISO text reads the same everywhere.
    // Date with time goes before date alone.
    QDateTime dt = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!dt.isValid()) {
        QLocale locale = QLocale::system();
        dt = locale.toDateTime(trimmed, QLocale::ShortFormat);
        if (!dt.isValid()) {
            QDate d = locale.toDate(trimmed, QLocale::ShortFormat);
            if (!d.isValid())
                d = QDate::fromString(trimmed, Qt::ISODate);
            // A date alone means midnight. In UTC that time exists on every day, whereas a local
            // zone may skip it when clocks change; the zone has no effect on the result, which is
            // taken from the date and time as written.
            if (d.isValid())
                dt = QDateTime(d, QTime(0, 0), QTimeZone::utc());
        }
    }
    if (!dt.isValid())
        return false;
    *out = oleDateFromDateTime(dt);
    return true;
}

} // namespace

Currency Currency::fromDouble(double amount)
{
    // The scaled amount must fit into 64 bits. changeType does its own scaling with a range test
    // and does not come through here.
    return Currency{std::int64_t(roundHalfEven((long double)amount * 10000.0L))};
}

double oleDateFromDateTime(const QDateTime& dateTime)
{
    static const QDate epoch(1899, 12, 30);
    QDateTime local = dateTime;
    // Date and time are taken as the clock shows them, with no conversion between zones. 29
    // December 1899, 06:00 is day -1 with the fraction 0.25 and becomes -1.25, not -0.75.
    qint64 days = epoch.daysTo(local.date());
    QTime t = local.time();
    double fraction = (t.msecsSinceStartOfDay()) / 86400000.0;
    // Before the epoch the fraction counts forward from midnight while the whole part is negative.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QDateTime dateTimeFromOleDate(double date)
{
    static const QDate epoch(1899, 12, 30);
    // Reverses oleDateFromDateTime: -1.25 splits into day -1 and, without its sign, 0.25, which is
    // 06:00 on 29 December 1899. trunc is needed here, as floor would give day -2.
    double whole = std::trunc(date);
    double fraction = std::fabs(date - whole);
    qint64 ms = qint64(std::llround(fraction * 86400000.0));
    // A fraction just below 1 can round up to a full day, which is no valid time of day; it is
    // held at 23:59:59.999.
    if (ms >= 86400000)
        ms = 86400000 - 1;
    return QDateTime(epoch.addDays(qint64(whole)), QTime::fromMSecsSinceStartOfDay(int(ms)), QTimeZone::utc());
}

// NaN fails both comparisons and so counts as invalid.
bool isValidOleDate(double date) { return date >= kMinOleDate && date <= kMaxOleDate; }

// Not the same as an empty variant: changeType turns VT_EMPTY into 0 or an empty text, but refuses
// to make a number or text of VT_NULL.
Variant Variant::null() { return withRawType(VT_NULL); }

// Sets the type alone and leaves the value members as the default constructor makes them.
Variant Variant::withRawType(VARTYPE vt)
{
    Variant v;
    v.m_vt = vt;
    return v;
}

// Integers of all widths share m_int. Signed values are widened with their sign and unsigned ones
// with zeros, so makeIntegerExact can work on m_int directly; a VT_UI8 above the signed maximum is
// kept as its bit pattern.
#define BRACKMOOR_INT_FACTORY(name, type, code) \
    Variant Variant::name(type value)           \
    {                                           \
        Variant v;                              \
        v.m_vt = code;                          \
        v.m_int = std::int64_t(value);          \
        return v;                               \
    }
BRACKMOOR_INT_FACTORY(fromI1, std::int8_t, VT_I1)
BRACKMOOR_INT_FACTORY(fromI2, std::int16_t, VT_I2)
BRACKMOOR_INT_FACTORY(fromI4, std::int32_t, VT_I4)
BRACKMOOR_INT_FACTORY(fromI8, std::int64_t, VT_I8)
BRACKMOOR_INT_FACTORY(fromInt, std::int32_t, VT_INT)
BRACKMOOR_INT_FACTORY(fromUI1, std::uint8_t, VT_UI1)
BRACKMOOR_INT_FACTORY(fromUI2, std::uint16_t, VT_UI2)
BRACKMOOR_INT_FACTORY(fromUI4, std::uint32_t, VT_UI4)
BRACKMOOR_INT_FACTORY(fromUI8, std::uint64_t, VT_UI8)
BRACKMOOR_INT_FACTORY(fromUInt, std::uint32_t, VT_UINT)
BRACKMOOR_INT_FACTORY(fromError, std::int32_t, VT_ERROR)
#undef BRACKMOOR_INT_FACTORY

Variant Variant::fromR4(float value)
{
    Variant v;
    v.m_vt = VT_R4;
    v.m_real = value;
    return v;
}

Variant Variant::fromR8(double value)
{
    Variant v;
    v.m_vt = VT_R8;
    v.m_real = value;
    return v;
}

Variant Variant::fromDate(double oleDate)
{
    Variant v;
    v.m_vt = VT_DATE;
    v.m_real = oleDate;
    return v;
}

Variant Variant::fromBool(bool value)
{
    Variant v;
    v.setBool(value);
    return v;
}

Variant Variant::fromCurrency(Currency value)
{
    Variant v;
    v.m_vt = VT_CY;
    v.m_int = value.value;
    return v;
}

Variant Variant::fromBstr(const QString& text)
{
    Variant v;
    v.m_vt = VT_BSTR;
    // A null text is replaced by one that is not null, since operator== tells the two apart and
    // nullBstr is the way to ask for a null one.
    v.m_text = text.isNull() ? QString(QLatin1String("")) : text;
    return v;
}

Variant Variant::nullBstr()
{
    Variant v;
    v.m_vt = VT_BSTR;
    return v;
}

Variant Variant::fromArray(SafeArrayPtr array)
{
    Variant v;
    // The element type has to be read before the pointer is moved away on the next line. Without
    // an array the type is VT_ARRAY with no element type.
    v.m_vt = VARTYPE(VT_ARRAY | (array ? array->elementType() : VARTYPE(VT_EMPTY)));
    v.m_array = std::move(array);
    return v;
}

Variant Variant::fromUnknown(UnknownPtr object)
{
    Variant v;
    v.m_vt = VT_UNKNOWN;
    v.m_object = std::move(object);
    return v;
}

Variant Variant::fromDispatch(UnknownPtr object)
{
    Variant v;
    v.m_vt = VT_DISPATCH;
    v.m_object = std::move(object);
    return v;
}

// On failure *out is cleared and does not keep its former value. The result is built apart and
// assigned last, so out may point to this variant itself.
HRESULT Variant::changeType(VARTYPE to, Variant* out) const
{
    if (!out)
        return E_POINTER;
    Variant result;
    HRESULT hr = S_OK;
    const VARTYPE from = m_vt;

    // Must stand before the refusals below: it lets arrays, objects and VT_NULL be copied to their
    // own type.
    if (to == from) {
        *out = *this;
        return S_OK;
    }
    if (to == VT_EMPTY) {
        *out = Variant();
        return S_OK;
    }
    // Bits outside VT_TYPEMASK, such as VT_ARRAY, mark values that have no single number or text
    // to convert.
    if ((from & ~VT_TYPEMASK) || (to & ~VT_TYPEMASK) || from == VT_NULL || to == VT_NULL
        || from == VT_UNKNOWN || from == VT_DISPATCH || to == VT_UNKNOWN || to == VT_DISPATCH) {
        out->clear();
        return DISP_E_TYPEMISMATCH;
    }

    long double number = 0;
    if (from == VT_BSTR) {
        switch (to) {
        case VT_BOOL:
            // The two words are accepted in English only, in any case. Other texts must be
            // numbers, where anything but zero is true: "2" gives true, "yes" is a type mismatch.
            if (m_text.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
                result = fromBool(true);
                break;
            }
            if (m_text.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
                result = fromBool(false);
                break;
            }
            if (!parseNumber(m_text, &number))
                hr = DISP_E_TYPEMISMATCH;
            else
                result = fromBool(number != 0);
            break;
        case VT_DATE: {
            double date = 0;
            // A text that reads both as a date and as a number is taken as a date. A plain number
            // is accepted as a day number only within the valid date range.
            if (parseDate(m_text, &date))
                result = fromDate(date);
            else if (parseNumber(m_text, &number) && isValidOleDate(double(number)))
                result = fromDate(double(number));
            else
                hr = DISP_E_TYPEMISMATCH;
            break;
        }
        default:
            if (!parseNumber(m_text, &number)) {
                hr = DISP_E_TYPEMISMATCH;
                break;
            }
            // The other targets take the number through VT_R8 and so share its rounding and range
            // rules: "2.5" to VT_I4 gives 2, and "300" to VT_UI1 overflows.
            return Variant::fromR8(double(number)).changeType(to, out);
        }
        if (FAILED(hr)) {
            out->clear();
            return hr;
        }
        *out = result;
        return S_OK;
    }

    if (to == VT_BSTR) {
        // Unsigned types need ullVal, or a large VT_UI8 would be printed as negative. Reals get 7
        // or 15 digits, about what float and double hold, so a float 0.1 prints as "0.1" without
        // the noise of its widening to double. Dates follow the user's locale; currency does not.
        if (isIntegerType(from))
            result = fromBstr(isUnsignedType(from) ? QString::number(ullVal()) : QString::number(llVal()));
        else if (from == VT_EMPTY)
            result = fromBstr(QString(QLatin1String("")));
        else if (from == VT_BOOL)
            result = fromBstr(boolVal() ? QString(QStringLiteral("-1")) : QString(QStringLiteral("0")));
        else if (from == VT_R4)
            result = fromBstr(formatReal(fltVal(), 7));
        else if (from == VT_R8)
            result = fromBstr(formatReal(dblVal(), 15));
        else if (from == VT_CY)
            result = fromBstr(formatCurrency(m_int));
        else if (from == VT_DATE)
            result = fromBstr(formatDate(m_real));
        else
            hr = DISP_E_TYPEMISMATCH;
        if (FAILED(hr)) {
            out->clear();
            return hr;
        }
        *out = result;
        return S_OK;
    }

    if (from == VT_ERROR || to == VT_ERROR) {
        // Error codes travel only between themselves and the 32-bit integers.
        if ((from == VT_ERROR && (to == VT_I4 || to == VT_UI4)) || (to == VT_ERROR && (from == VT_I4 || from == VT_UI4))) {
            // The 32 bits are kept and no range is tested, as error codes use the top bit: the
            // VT_UI4 value 2147500037 (0x80004005) becomes the error -2147467259, which is E_FAIL.
            result = from == VT_ERROR ? (to == VT_I4 ? fromI4(lVal()) : fromUI4(ulVal())) : fromError(std::int32_t(m_int));
            *out = result;
            return S_OK;
        }
        out->clear();
        return DISP_E_TYPEMISMATCH;
    }

    if (!numericValue(*this, &number)) {
        out->clear();
        return DISP_E_TYPEMISMATCH;
    }

    if (isIntegerType(to)) {
        // Between integers m_int is used instead of number, because a long double need not hold
        // all 64 bits on every platform. Other sources are rounded, so a currency of 2.5 becomes
        // 2.
        if (isIntegerType(from))
            hr = makeIntegerExact(to, m_int, isUnsignedType(from), &result);
        else
            hr = makeInteger(to, number, &result);
    } else {
        switch (to) {
        case VT_BOOL:
            result = fromBool(number != 0);
            break;
        case VT_R4:
            // Infinity is refused here as well, while NaN compares false and is passed on as NaN.
            if (std::fabs(number) > FLT_MAX)
                hr = DISP_E_OVERFLOW;
            else
                result = fromR4(float(number));
            break;
        case VT_R8:
            result = fromR8(double(number));
            break;
        case VT_DATE:
            if (!isValidOleDate(double(number)))
                hr = DISP_E_OVERFLOW;
            else
                result = fromDate(double(number));
            break;
        case VT_CY: {
            if (from == VT_CY) {
                result = *this;
                break;
            }
            // Digits after the fourth decimal are rounded half to even: 1.23456 scales to 12345.6
            // and is stored as 12346, or 1.2346.
            long double scaled = roundHalfEven(number * 10000.0L);
            // The upper test is >= because the limit may itself round up to 2^63 where long double
            // is no wider than double, and that value no longer fits.
            if (std::isnan(scaled) || scaled < -9223372036854775808.0L || scaled >= 9223372036854775807.0L)
                hr = DISP_E_OVERFLOW;
            else
                result = fromCurrency(Currency{std::int64_t(scaled)});
            break;
        }
        default:
            hr = DISP_E_BADVARTYPE;
            break;
        }
    }
    if (FAILED(hr)) {
        out->clear();
        return hr;
    }
    *out = result;
    return S_OK;
}

Variant Variant::converted(VARTYPE to) const
{
    Variant result;
    // Throws a ComError with the code from changeType; unlike the methods below, it leaves the
    // caller no default.
    throwIfFailed(changeType(to, &result));
    return result;
}

QString Variant::toString(const QString& fallback) const
{
    Variant result;
    // The fallback is for failed conversions, not for missing values: an empty variant converts
    // and gives an empty text, and in the methods below 0 or false. VT_NULL does give the
    // fallback.
    return SUCCEEDED(changeType(VT_BSTR, &result)) ? result.bstrVal() : fallback;
}

double Variant::toDouble(double fallback) const
{
    Variant result;
    return SUCCEEDED(changeType(VT_R8, &result)) ? result.dblVal() : fallback;
}

std::int32_t Variant::toInt(std::int32_t fallback) const
{
    Variant result;
    // Fractions are rounded half to even, so 2.5 gives 2, and a number outside 32 bits such as
    // 3000000000 gives the fallback.
    return SUCCEEDED(changeType(VT_I4, &result)) ? result.lVal() : fallback;
}

bool Variant::toBool(bool fallback) const
{
    Variant result;
    return SUCCEEDED(changeType(VT_BOOL, &result)) ? result.boolVal() != 0 : fallback;
}

bool Variant::operator==(const Variant& other) const
{
    // Nothing is converted for the comparison: a VT_I4 of 5 and a VT_R8 of 5 are different.
    if (m_vt != other.m_vt)
        return false;
    if (m_vt & VT_ARRAY) {
        // A missing array equals only another missing one; two arrays present are compared by
        // content. Objects, further down, are compared by pointer.
        if (!m_array || !other.m_array)
            return m_array == other.m_array;
        return *m_array == *other.m_array;
    }
    switch (m_vt) {
    case VT_R4: case VT_R8: case VT_DATE:
        // NaN counts as equal to NaN, so a copy of a variant equals its source.
        return m_real == other.m_real || (std::isnan(m_real) && std::isnan(other.m_real));
    case VT_BSTR:
        return m_text == other.m_text && m_text.isNull() == other.m_text.isNull();
    case VT_UNKNOWN: case VT_DISPATCH:
        return m_object == other.m_object;
    default:
        return m_int == other.m_int;
    }
}

SafeArray::SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds)
    : m_elementType(elementType), m_bounds(std::move(bounds))
{
    // Without dimensions there are no elements; the product of no counts would otherwise leave
    // one.
    std::size_t total = m_bounds.empty() ? 0 : 1;
    for (const SafeArrayBound& b : m_bounds) {
        // The division tests for overflow before the product is formed, and a count of 0 is kept
        // away from it. Such a count makes the whole array empty.
        if (b.count && total > std::numeric_limits<std::size_t>::max() / b.count)
            throw std::bad_alloc();
        total *= b.count;
    }
    Variant blank;
    // Elements start as the element type's form of an empty value, such as 0 or an empty text. The
    // result is ignored on purpose: types that VT_EMPTY cannot become, objects for example, start
    // with the cleared variant.
    if (elementType != VT_VARIANT)
        (void)Variant().changeType(elementType, &blank);
    m_elements.assign(total, blank);
}

void SafeArray::setAt(std::size_t flat, const Variant& value)
{
    // Stores the value as it is, unlike putElement, so the caller must bring the right type. at()
    // throws for an index past the end.
    m_elements.at(flat) = value;
}

bool SafeArray::flatIndex(const std::vector<std::int32_t>& indices, std::size_t* out) const
{
    if (indices.size() != m_bounds.size())
        return false;
    // The first index varies fastest. With bounds of 3 elements from 1 and 2 elements from 0, the
    // indices 2 and 1 have the offsets 1 and 1 and give 1 + 1 * 3 = 4.
    std::size_t flat = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < m_bounds.size(); ++d) {
        // Computed in 64 bits, since a large index minus a negative lower bound can exceed 32.
        std::int64_t offset = std::int64_t(indices[d]) - m_bounds[d].lowerBound;
        if (offset < 0 || offset >= std::int64_t(m_bounds[d].count))
            return false;
        flat += std::size_t(offset) * stride;
        stride *= m_bounds[d].count;
    }
    *out = flat;
    return true;
}

HRESULT SafeArray::getElement(const std::vector<std::int32_t>& indices, Variant* out) const
{
    std::size_t flat = 0;
    if (!flatIndex(indices, &flat))
        return DISP_E_BADINDEX;
    *out = m_elements[flat];
    return S_OK;
}

HRESULT SafeArray::putElement(const std::vector<std::int32_t>& indices, const Variant& value)
{
    std::size_t flat = 0;
    if (!flatIndex(indices, &flat))
        return DISP_E_BADINDEX;
    if (m_elementType == VT_VARIANT) {
        m_elements[flat] = value;
        return S_OK;
    }
    // The conversion goes to a temporary because changeType clears its target on failure; this way
    // a refused value leaves the old element in place.
    Variant converted;
    HRESULT hr = value.changeType(m_elementType, &converted);
    if (FAILED(hr))
        return hr;
    m_elements[flat] = converted;
    return S_OK;
}

std::uint32_t SafeArray::elementSize(VARTYPE elementType)
{
    // Sizes in bytes of the plain types, not of the variants that hold them here. 0 stands for
    // types without a fixed size in this list, such as texts and variants.
    switch (elementType) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    default: return 0;
    }
}

bool SafeArray::operator==(const SafeArray& other) const
{
    // The number of dimensions must agree before the loop, which indexes both lists of bounds.
    if (m_elementType != other.m_elementType || m_bounds.size() != other.m_bounds.size())
        return false;
    for (std::size_t i = 0; i < m_bounds.size(); ++i)
        if (m_bounds[i].lowerBound != other.m_bounds[i].lowerBound || m_bounds[i].count != other.m_bounds[i].count)
            return false;
    // Elements are compared by Variant's own operator==, so NaN matches NaN and nested arrays are
    // compared in depth.
    return m_elements == other.m_elements;
}

} // namespace com
