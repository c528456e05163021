// Variant: the value type of field values, grid cells and everything exchanged with the imaging
// engine. It keeps the type codes and conversion rules of the platform's VARIANT as far as the
// program relies on them; texts are QString, arrays are shared SafeArray bodies.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/HResult.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace com {

using VARTYPE = std::uint16_t;

enum VarEnum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

constexpr std::int16_t VARIANT_TRUE = -1;
constexpr std::int16_t VARIANT_FALSE = 0;

// Currency: a signed 64-bit count of ten-thousandths.
struct Currency {
    std::int64_t value = 0;
    static Currency fromDouble(double amount);
    double toDouble() const { return double(value) / 10000.0; }
    friend bool operator==(Currency a, Currency b) { return a.value == b.value; }
};

// OLE dates: days since 30 December 1899, the fraction the time of day (for negative dates the
// fraction still counts forward from midnight).
double oleDateFromDateTime(const QDateTime& dateTime);
QDateTime dateTimeFromOleDate(double date);
bool isValidOleDate(double date);

class SafeArray;
using SafeArrayPtr = std::shared_ptr<SafeArray>;

class Variant {
public:
    Variant() = default;
    Variant(const Variant&) = default;
    Variant(Variant&&) noexcept = default;
    Variant& operator=(const Variant&) = default;
    Variant& operator=(Variant&&) noexcept = default;

    // Plain C++ values map to their natural type.
    Variant(bool value) { setBool(value); }
    Variant(std::int16_t value) { *this = fromI2(value); }
    Variant(std::int32_t value) { *this = fromI4(value); }
    Variant(std::int64_t value) { *this = fromI8(value); }
    Variant(std::uint8_t value) { *this = fromUI1(value); }
    Variant(std::uint32_t value) { *this = fromUI4(value); }
    Variant(float value) { *this = fromR4(value); }
    Variant(double value) { *this = fromR8(value); }
    Variant(const QString& text) { *this = fromBstr(text); }
    Variant(const char* text) { *this = fromBstr(QString::fromUtf8(text)); }
    Variant(Currency value) { *this = fromCurrency(value); }

    static Variant null();
    static Variant fromI1(std::int8_t value);
    static Variant fromI2(std::int16_t value);
    static Variant fromI4(std::int32_t value);
    static Variant fromI8(std::int64_t value);
    static Variant fromInt(std::int32_t value);
    static Variant fromUI1(std::uint8_t value);
    static Variant fromUI2(std::uint16_t value);
    static Variant fromUI4(std::uint32_t value);
    static Variant fromUI8(std::uint64_t value);
    static Variant fromUInt(std::uint32_t value);
    static Variant fromR4(float value);
    static Variant fromR8(double value);
    static Variant fromBool(bool value);
    static Variant fromCurrency(Currency value);
    static Variant fromDate(double oleDate);
    static Variant fromError(std::int32_t scode);
    static Variant fromBstr(const QString& text);
    static Variant nullBstr(); // a VT_BSTR whose text pointer is null
    static Variant fromArray(SafeArrayPtr array);
    static Variant fromUnknown(UnknownPtr object);
    static Variant fromDispatch(UnknownPtr object);
    // A variant of any type word, flag bits included, with no value: for type words the program
    // must be able to carry (and refuse) without holding such a value itself.
    static Variant withRawType(VARTYPE vt);

    VARTYPE vt() const { return m_vt; }
    bool isEmpty() const { return m_vt == VT_EMPTY; }
    bool isNull() const { return m_vt == VT_NULL; }
    bool isArray() const { return (m_vt & VT_ARRAY) != 0; }
    void clear() { *this = Variant(); }

    // Raw accessors: the value as stored; meaningful for the matching type only.
    std::int8_t cVal() const { return std::int8_t(m_int); }
    std::int16_t iVal() const { return std::int16_t(m_int); }
    std::int32_t lVal() const { return std::int32_t(m_int); }
    std::int64_t llVal() const { return m_int; }
    std::uint8_t bVal() const { return std::uint8_t(m_int); }
    std::uint16_t uiVal() const { return std::uint16_t(m_int); }
    std::uint32_t ulVal() const { return std::uint32_t(m_int); }
    std::uint64_t ullVal() const { return std::uint64_t(m_int); }
    float fltVal() const { return float(m_real); }
    double dblVal() const { return m_real; }
    double date() const { return m_real; }
    Currency cyVal() const { return Currency{m_int}; }
    std::int32_t scode() const { return std::int32_t(m_int); }
    std::int16_t boolVal() const { return std::int16_t(m_int); }
    const QString& bstrVal() const { return m_text; }
    bool isNullBstr() const { return m_vt == VT_BSTR && m_text.isNull(); }
    const SafeArrayPtr& array() const { return m_array; }
    const UnknownPtr& unknown() const { return m_object; }

    // VariantChangeType: the value converted to another type, or a failure HRESULT
    // (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_BADVARTYPE) with *out cleared.
    HRESULT changeType(VARTYPE to, Variant* out) const;
    // The same, raising ComError on failure.
    Variant converted(VARTYPE to) const;

    // Convenience conversions for callers that want a plain value: the converted value, or the
    // fallback when the conversion fails.
    QString toString(const QString& fallback = {}) const;
    double toDouble(double fallback = 0.0) const;
    std::int32_t toInt(std::int32_t fallback = 0) const;
    bool toBool(bool fallback = false) const;

    // Exact equality of type and value (texts compared case-sensitively, arrays element-wise).
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
    void setBool(bool value)
    {
        m_vt = VT_BOOL;
        m_int = value ? VARIANT_TRUE : VARIANT_FALSE;
    }

    VARTYPE m_vt = VT_EMPTY;
    std::int64_t m_int = 0; // every integer type, bool, currency, error code
    double m_real = 0.0;    // VT_R4, VT_R8, VT_DATE
    QString m_text;         // VT_BSTR
    SafeArrayPtr m_array;   // VT_ARRAY
    UnknownPtr m_object;    // VT_UNKNOWN, VT_DISPATCH
};

// One dimension of a safe array.
struct SafeArrayBound {
    std::int32_t lowerBound = 0;
    std::uint32_t count = 0;
};

// A multi-dimensional array of one element type. Elements are kept as variants of the element
// type in the platform's order: the first dimension varies fastest.
class SafeArray {
public:
    SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds);

    VARTYPE elementType() const { return m_elementType; }
    const std::vector<SafeArrayBound>& bounds() const { return m_bounds; }
    std::uint32_t dimensions() const { return std::uint32_t(m_bounds.size()); }
    std::size_t elementCount() const { return m_elements.size(); }

    // Elements by flat index (first dimension fastest) or by indices, one per dimension,
    // within each dimension's bounds (DISP_E_BADINDEX otherwise).
    const Variant& at(std::size_t flatIndex) const { return m_elements.at(flatIndex); }
    void setAt(std::size_t flatIndex, const Variant& value);
    HRESULT getElement(const std::vector<std::int32_t>& indices, Variant* out) const;
    HRESULT putElement(const std::vector<std::int32_t>& indices, const Variant& value);

    // The byte size of one element for the numeric element types, 0 for the others.
    static std::uint32_t elementSize(VARTYPE elementType);

    bool operator==(const SafeArray& other) const;

private:
    bool flatIndex(const std::vector<std::int32_t>& indices, std::size_t* out) const;

    VARTYPE m_elementType;
    std::vector<SafeArrayBound> m_bounds;
    std::vector<Variant> m_elements;
};

} // namespace com
