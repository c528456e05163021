/*
 * Runs DDX_TextParsed both ways between a line edit and a 32-bit integer, with -1 as the empty
 * value. One table drives Save from text to number; the other drives Load and then saves the shown
 * text back.
 */
#include "controls/shell/TextParsed.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <climits>

// The edit's text to the value: read as far as it makes a number; -1 stands for "none".
TEST(TextParsed, SaveReadsTheLeadingNumber)
{
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Leading white space is skipped and reading stops at the first character that doesn't fit, so
    // "\t\n 3 4" gives 3. Without digits, or beyond 32 bits, the result is -1.
    const Case cases[] = {
        {" 12", 12},          {"12abc", 12},       {"abc", -1},        {"", -1},           {"-5", -5},
        {"+7", 7},            {"99999999999", -1}, {"-2147483648", INT_MIN}, {"2147483647", INT_MAX},
        {"2147483648", -1},   {"-2147483649", -1}, {"\t\n 3 4", 3},   {"- 5", -1},        {"+", -1},
        {"007", 7},           {"12.9", 12},        {"00000000000000000000042", 42},
    };
    QLineEdit edit;
    for (const Case& c : cases) {
        edit.setText(QString::fromUtf8(c.text));
        // No case expects 99, so a Save that leaves the value untouched fails.
        std::int32_t value = 99;
        DDX_TextParsed(DataExchange::Save, edit, value, -1, true);
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST(TextParsed, LoadShowsTheValueOrNothingForTheEmptyValue)
{
    struct Case {
        std::int32_t value;
        bool blankWhenEmpty;
        const char* text;
    };
    const Case cases[] = {{-1, true, ""}, {-1, false, "-1"}, {0, true, "0"}, {INT_MIN, false, "-2147483648"}, {42, true, "42"}};
    QLineEdit edit;
    for (const Case& c : cases) {
        // Leftover text shows that a blank result really clears the field.
        edit.setText("old");
        std::int32_t value = c.value;
        DDX_TextParsed(DataExchange::Load, edit, value, -1, c.blankWhenEmpty);
        EXPECT_EQ(edit.text(), c.text) << c.value;
        // What was shown reads back as the same value.
        DDX_TextParsed(DataExchange::Save, edit, value, -1, c.blankWhenEmpty);
        EXPECT_EQ(value, c.value);
    }
}
