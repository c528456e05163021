/*
 * Turns the text of an edit field into a 32-bit whole number and back; the parser reports unusable
 * text as an empty optional, which DDX_TextParsed replaces by the caller's empty value.
 */
#include "controls/shell/TextParsed.h"

#include <QLineEdit>

std::optional<std::int32_t> ParseTextInteger(QStringView text)
{
    qsizetype at = 0;
    // The blanks of the C locale, as a stream extraction skips them.
    while (at < text.size() && QStringView(u" \t\n\v\f\r").contains(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    const qsizetype digitsFrom = at;
    std::int64_t magnitude = 0;
    // One above INT32_MAX, because -2147483648 fits while 2147483648 does not; the positive case
    // is sorted out after the loop. Testing at each digit keeps the 64-bit magnitude from
    // overflowing on long input.
    constexpr std::int64_t limit = std::int64_t(INT32_MAX) + 1;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        magnitude = magnitude * 10 + (text[at].unicode() - u'0');
        if (magnitude > limit)
            return std::nullopt;
    }
    if (at == digitsFrom)
        return std::nullopt;
    if (!negative && magnitude == limit)
        return std::nullopt;
    return std::int32_t(negative ? -magnitude : magnitude);
}

void DDX_TextParsed(DataExchange direction, QLineEdit& edit, std::int32_t& value, std::int32_t emptyValue,
                    bool blankWhenEmpty)
{
    if (direction == DataExchange::Save) {
        value = ParseTextInteger(edit.text()).value_or(emptyValue);
        return;
    }
    edit.setText(blankWhenEmpty && value == emptyValue ? QString() : QString::number(value));
}
