/*
 * Turns a style text into a TextStyle in one pass from left to right. ParseTextStyle loops over
 * the slash options, and a text without a recognised one gets a second reading as a bare colour.
 * Nothing is reported as an error: an unknown letter is skipped, and a later option overrides an
 * earlier one of its kind.
 */
#include "pages/TextStyle.h"

namespace {

// ASCII only, unlike QChar::isDigit, so subtracting '0' in readColour gives 0 to 9.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Three runs of digits separated by anything else; a missing run reads 0. Numbers saturate at 255
// rather than wrapping, so 300 is full intensity and a long run of digits cannot overflow.
std::uint32_t readColour(const QString& text, bool* anyDigit)
{
    std::uint32_t parts[3] = {0, 0, 0};
    qsizetype i = 0;
    const qsizetype n = text.size();
    *anyDigit = false;
    for (std::uint32_t& part : parts) {
        while (i < n && !isDigit(text[i]))
            ++i;
        while (i < n && isDigit(text[i])) {
            *anyDigit = true;
            part = std::min<std::uint32_t>(255, part * 10 + std::uint32_t(text[i].unicode() - '0'));
            ++i;
        }
    }
    // "255,0,10" becomes 255 + 10 * 65536 = 655615.
    return parts[0] | (parts[1] << 8) | (parts[2] << 16);
}

// The argument of "C" and "F": after colons and blanks, up to the next "/" (left in place so the
// next option is found).
QString takeArgument(const QString& text, qsizetype& i)
{
    while (i < text.size() && (text[i] == QLatin1Char(':') || isBlank(text[i])))
        ++i;
    const qsizetype start = i;
    while (i < text.size() && text[i] != QLatin1Char('/'))
        ++i;
    return text.mid(start, i - start);
}

} // namespace

TextStyle ParseTextStyle(const QString& text)
{
    TextStyle style;
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        while (i < n && (isBlank(text[i]) || text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('\r')))
            ++i;
        if (i >= n || text[i] != QLatin1Char('/'))
            break;
        // Repeated slashes count as one, so "//B" reads like "/B".
        while (i < n && text[i] == QLatin1Char('/'))
            ++i;
        if (i >= n)
            break;
        const QChar letter = text[i++].toUpper();
        int* effect = nullptr;
        if (letter == QLatin1Char('B'))
            effect = &style.bold;
        else if (letter == QLatin1Char('I'))
            effect = &style.italic;
        else if (letter == QLatin1Char('U'))
            effect = &style.underline;
        else if (letter == QLatin1Char('S'))
            effect = &style.strikeOut;
        if (effect) {
            *effect = 1;
            // The minus must touch the letter: "/B -" switches bold on, then ends the loop at the
            // minus.
            if (i < n && text[i] == QLatin1Char('-')) {
                *effect = -1;
                ++i;
            }
            style.anyOption = true;
        } else if (letter == QLatin1Char('C')) {
            bool anyDigit = false;
            style.colour = readColour(takeArgument(text, i), &anyDigit);
            // Set even without digits, so a lone "/C" gives colour 0, black.
            style.colourGiven = true;
            style.anyOption = true;
        } else if (letter == QLatin1Char('F')) {
            // Trimming only the ends keeps the blank inside a name like "Courier New".
            style.face = takeArgument(text, i).trimmed();
            style.fontGiven = true;
            style.anyOption = true;
        }
    }
    if (!style.anyOption && i < n) {
        const qsizetype slash = text.indexOf(QLatin1Char('/'), i);
        bool anyDigit = false;
        // Reads from where the loop stopped to the next slash, or to the end (-1). In "12 200 30
        // /B" the colour is taken and "/B" is not read.
        const std::uint32_t colour = readColour(text.mid(i, slash < 0 ? -1 : slash - i), &anyDigit);
        if (anyDigit) {
            style.colour = colour;
            style.colourGiven = true;
            style.anyOption = true;
        }
    }
    return style;
}
