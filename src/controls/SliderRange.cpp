/*
 * Converts between integers, field texts and thumb pixels for a slider, keeping no state beyond a
 * SliderRange's own bounds and wrap flag. Typed text is judged by CheckSliderText, which relies on
 * ParseLeadingInt for the number, while SliderRange::fit decides where a value outside the bounds
 * lands. The two thumb functions are rounded inverses over the same track length, which
 * SliderPopupGeometry derives from the font-dependent dialog units. Range differences are taken in
 * 64 bits, since maximum minus minimum may not fit an int.
 */
#include "controls/SliderRange.h"

#include <algorithm>
#include <cstdint>
#include <limits>

int ParseLeadingInt(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // The cap is one above the int maximum so that "-2147483648" still negates to the exact
        // int minimum; a positive number at the cap is brought down by the final clamp.
        if (value > std::int64_t(std::numeric_limits<int>::max()) + 1)
            value = std::int64_t(std::numeric_limits<int>::max()) + 1;
    }
    if (negative)
        value = -value;
    return int(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<int> SliderRange::fit(int value, OutOfRange outside) const
{
    const std::int64_t span = std::int64_t(m_max) - m_min + 1;
    if (value < m_min) {
        // Counts how far the value lies below the minimum and steps back from the maximum: in
        // 0..359, -1 gives 359 - 0 = 359 and -361 gives 359 - 360 % 360 = 359. A reversed range
        // has no positive span and falls through to refusing or clamping.
        if (m_wrap && span > 0)
            return int(m_max - (std::int64_t(m_min) - value - 1) % span);
        if (outside == OutOfRange::Refuse)
            return std::nullopt;
        return m_min;
    }
    if (value > m_max) {
        // The mirror case: in 0..359, 360 gives 0 and 725 gives 365 % 360 = 5.
        if (m_wrap && span > 0)
            return int((std::int64_t(value) - m_max - 1) % span + m_min);
        if (outside == OutOfRange::Refuse)
            return std::nullopt;
        return m_max;
    }
    return value;
}

int SliderRange::clamp(int value) const
{
    return value < m_min ? m_min : value > m_max ? m_max : value;
}

QString FormatSliderValue(int value, int minimum, const QString& unit)
{
    const QString number = value >= 1 && minimum < 0 ? QStringLiteral("+%1").arg(value) : QString::number(value);
    return number + unit;
}

int CheckSliderText(const QString& text, int minimum, int maximum)
{
    if (text == QLatin1String("+") || text == QLatin1String("-"))
        return 3;
    // As a "%ld%s" scan: blanks, a sign, at least one digit, and then nothing but blanks.
    qsizetype i = 0;
    const auto blank = [&](qsizetype at) { return text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'); };
    while (i < text.size() && blank(i))
        ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Marks where digits must begin, so blanks or a sign without a digit yield 2; the lone sign
    // was already answered above.
    const qsizetype digits = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    if (i == digits)
        return 2;
    while (i < text.size() && blank(i))
        ++i;
    if (i != text.size())
        return 2;
    const int value = ParseLeadingInt(text);
    return value >= minimum && value <= maximum ? 0 : 1;
}

int SliderThumbFromValue(int value, int minimum, int maximum, int trackLength)
{
    if (maximum == minimum || trackLength <= 0)
        return 0;
    // std::clamp needs its bounds in order, while minimum may exceed maximum here for a slider
    // that runs backwards.
    const int clamped = std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum));
    const std::int64_t distance = std::int64_t(clamped) - minimum, span = std::int64_t(maximum) - minimum;
    // In 64 bits: a range as wide as the int's overflows the platform's 32-bit arguments.
    const std::int64_t product = (distance < 0 ? -distance : distance) * trackLength;
    const std::int64_t magnitude = span < 0 ? -span : span;
    // Rounds to the nearest pixel by adding half the divisor, all doubled to stay in integers: 50
    // in 0..100 on a track of 73 gives (7300 + 100) / 200 = 37.
    return int((2 * product + magnitude) / (2 * magnitude));
}

int SliderValueFromThumb(int thumb, int minimum, int maximum, int trackLength)
{
    if (trackLength <= 0 || maximum == minimum)
        return minimum;
    // A drag past either end stays on the end value. With fewer pixels than values the way back is
    // not exact: thumb 37 of 73 in 0..100 gives 7473 / 146 = 51, though 50 was drawn there.
    const std::int64_t t = std::clamp(thumb, 0, trackLength);
    const std::int64_t span = std::int64_t(maximum) - minimum;
    const std::int64_t product = t * span;
    // MulDiv's rounding, half away from zero.
    const std::int64_t offset = product >= 0 ? (2 * product + trackLength) / (2 * trackLength)
                                             : -((-2 * product + trackLength) / (2 * trackLength));
    return int(minimum + offset);
}

SliderPopupGeometry SliderPopupGeometry::fromBaseUnits(QSize dbu)
{
    SliderPopupGeometry geometry;
    // Base units of 6 by 13 give a track of 63 in a width of 78, height 17, start 7 and gap 1.
    geometry.trackLength = dbu.width() * 42 / 4;
    geometry.width = dbu.width() * 52 / 4;
    geometry.height = dbu.height() * 11 / 8;
    geometry.trackStart = (geometry.width - geometry.trackLength) / 2;
    geometry.gap = dbu.height() / 8;
    return geometry;
}
