/*
 * Checks conversions between variant types, the throwing and defaulting helpers built around them,
 * OLE dates and safe arrays. The conversions run from one table: each row is converted into an
 * output that already holds a value, then both the returned code and that output are compared. The
 * date checks go from calendar time to a day number and back, on both sides of day zero. The array
 * checks write through multi-dimensional indexes and read back by flat position, which exposes the
 * storage order.
 */
#include "platform/com/Variant.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>

using namespace com;

namespace {

struct Conversion {
    Variant from;
    VARTYPE to;
    HRESULT result;
    // For a row that fails this is an empty Variant, because a failed conversion must leave its
    // output empty.
    Variant expected;
};

} // namespace

TEST(Variant, ChangeTypeFollowsThePlatformRules)
{
    // Two rows worked through: 1.23456 becomes 12345.6 ten-thousandths and rounds to 12346, while
    // currency 25000 is 2.5 and rounds half to even, giving 2.
    const Conversion cases[] = {
        // Integers between themselves, with range checks.
        {Variant::fromI4(300), VT_I2, S_OK, Variant::fromI2(300)},
        {Variant::fromI4(40000), VT_I2, DISP_E_OVERFLOW, Variant()},
        {Variant::fromI4(-1), VT_UI4, DISP_E_OVERFLOW, Variant()},
        {Variant::fromUI4(4000000000u), VT_I8, S_OK, Variant::fromI8(4000000000LL)},
        {Variant::fromUI8(~0ull), VT_I8, DISP_E_OVERFLOW, Variant()},
        {Variant::fromI8(-5), VT_UI1, DISP_E_OVERFLOW, Variant()},
        // Reals round half to even.
        {Variant::fromR8(2.5), VT_I4, S_OK, Variant::fromI4(2)},
        {Variant::fromR8(3.5), VT_I4, S_OK, Variant::fromI4(4)},
        {Variant::fromR8(-2.5), VT_I2, S_OK, Variant::fromI2(-2)},
        {Variant::fromR8(1e300), VT_R4, DISP_E_OVERFLOW, Variant()},
        {Variant::fromR8(NAN), VT_I4, DISP_E_OVERFLOW, Variant()},
        // Booleans are -1 and 0.
        {Variant::fromBool(true), VT_I4, S_OK, Variant::fromI4(-1)},
        {Variant::fromI2(7), VT_BOOL, S_OK, Variant::fromBool(true)},
        {Variant::fromBool(true), VT_BSTR, S_OK, Variant::fromBstr("-1")},
        // Texts.
        {Variant::fromBstr(" 42 "), VT_I4, S_OK, Variant::fromI4(42)},
        {Variant::fromBstr("1.5"), VT_R8, S_OK, Variant::fromR8(1.5)},
        {Variant::fromBstr("abc"), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
        {Variant::fromBstr("True"), VT_BOOL, S_OK, Variant::fromBool(true)},
        {Variant::fromBstr("0"), VT_BOOL, S_OK, Variant::fromBool(false)},
        {Variant::fromI4(-17), VT_BSTR, S_OK, Variant::fromBstr("-17")},
        {Variant::fromR8(0.1), VT_BSTR, S_OK, Variant::fromBstr("0.1")},
        {Variant::fromR8(1e20), VT_BSTR, S_OK, Variant::fromBstr("1E+20")},
        {Variant::fromR4(0.1f), VT_BSTR, S_OK, Variant::fromBstr("0.1")},
        // Currency in ten-thousandths.
        {Variant::fromR8(1.23456), VT_CY, S_OK, Variant::fromCurrency(Currency{12346})},
        {Variant::fromCurrency(Currency{15000}), VT_BSTR, S_OK, Variant::fromBstr("1.5")},
        {Variant::fromCurrency(Currency{-20000}), VT_BSTR, S_OK, Variant::fromBstr("-2")},
        {Variant::fromCurrency(Currency{25000}), VT_I4, S_OK, Variant::fromI4(2)},
        // Empty and null.
        {Variant(), VT_I4, S_OK, Variant::fromI4(0)},
        {Variant(), VT_BSTR, S_OK, Variant::fromBstr("")},
        {Variant::null(), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
        {Variant::null(), VT_EMPTY, S_OK, Variant()},
        // Dates are bounded to the platform's range.
        {Variant::fromR8(1e9), VT_DATE, DISP_E_OVERFLOW, Variant()},
        {Variant::fromI4(2), VT_DATE, S_OK, Variant::fromDate(2)},
        // Error codes only to and from 32-bit integers.
        {Variant::fromError(5), VT_I4, S_OK, Variant::fromI4(5)},
        {Variant::fromError(5), VT_R8, DISP_E_TYPEMISMATCH, Variant()},
    };
    // Rows carry no label, so a failure is found by its zero-based position; inserting a row
    // shifts the numbers after it.
    int index = 0;
    for (const Conversion& c : cases) {
        // Starts at 99, not empty, so that a failing conversion which leaves its output untouched
        // does not pass.
        Variant out = Variant::fromI4(99);
        EXPECT_EQ(c.from.changeType(c.to, &out), c.result) << "case " << index;
        EXPECT_EQ(out, c.expected) << "case " << index;
        ++index;
    }
}

TEST(Variant, ConvertedRaisesAndHelpersFallBack)
{
    // The same unconvertible text throws from converted() but gives the caller's default from
    // toInt().
    EXPECT_THROW(Variant::fromBstr("x").converted(VT_I4), ComError);
    EXPECT_EQ(Variant::fromBstr("x").toInt(-3), -3);
    EXPECT_EQ(Variant::fromI4(12).toString(), "12");
    EXPECT_DOUBLE_EQ(Variant::fromBstr("2.25").toDouble(), 2.25);
    EXPECT_TRUE(Variant::fromI2(1).toBool());
}

TEST(Variant, OleDatesRoundTripIncludingBeforeTheEpoch)
{
    const QDateTime noon(QDate(2026, 12, 10), QTime(12, 0), QTimeZone::utc());
    double date = oleDateFromDateTime(noon);
    // Whole days count from 30 December 1899, and noon adds half a day.
    EXPECT_NEAR(date, 46366.5, 1e-9);
    EXPECT_EQ(dateTimeFromOleDate(date), noon);

    // -1.25 is 29 December 1899, 06:00: the fraction counts forward even below zero.
    QDateTime before = dateTimeFromOleDate(-1.25);
    EXPECT_EQ(before.date(), QDate(1899, 12, 29));
    EXPECT_EQ(before.time(), QTime(6, 0));
    // Below zero the time is subtracted from the day: -1 - 0.25. Adding it would give -0.75,
    // another day.
    EXPECT_DOUBLE_EQ(oleDateFromDateTime(before), -1.25);
}

TEST(SafeArray, IndexesFirstDimensionFastestWithinBounds)
{
    // Each pair is a lower bound and a count: the first index runs 1 to 2, the second -1 to 1,
    // hence 2 * 3 elements.
    SafeArray array(VT_I4, {{1, 2}, {-1, 3}});
    EXPECT_EQ(array.elementCount(), 6u);
    EXPECT_EQ(array.putElement({2, 0}, Variant::fromI4(7)), S_OK);
    // The flat position of {2, 0} is (2 - 1) + 2 * (0 - (-1)) = 3, each index being taken relative
    // to its lower bound.
    EXPECT_EQ(array.at(1 + 2 * 1), Variant::fromI4(7));
    EXPECT_EQ(array.putElement({3, 0}, Variant::fromI4(1)), DISP_E_BADINDEX);
    // Stored values are converted to the array's element type, so the text "12" lands as the
    // integer 12.
    EXPECT_EQ(array.putElement({1, -1}, Variant::fromBstr("12")), S_OK);
    EXPECT_EQ(array.at(0), Variant::fromI4(12));
    EXPECT_EQ(array.putElement({1, -1}, Variant::fromBstr("x")), DISP_E_TYPEMISMATCH);

    SafeArray empty(VT_R8, {{0, 0}});
    EXPECT_EQ(empty.elementCount(), 0u);
}
