/*
 * Turns text into linear barcodes and paints them. A kind selects an encoder, which checks the
 * text and either refuses it with a reason and position or returns a list of element widths that
 * alternate bar and space, starting and ending with a bar. Layout then picks a whole number of
 * pixels per module and centres the symbol in the target, and drawing walks the widths from left
 * to right. Everything downstream of the encoders relies on that strict alternation, because the
 * list itself does not say which entries are bars.
 */
#include "imaging/text/Barcode.h"

#include <QPainter>
#include <QPen>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vekImage {

namespace {

// Wide elements of the two-width symbologies are three narrow modules: the top of the range
// the standards allow, which reads most reliably at low resolutions.
constexpr std::uint8_t kWide = 3;

// Code 39: nine elements (bar first), one bit per element, most significant first, 1 = wide.
constexpr char kCode39Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Entries stand in the order of kCode39Alphabet, so the two must change together; the last one is
// the start and stop character *. The digit 0 is 0x034, binary 000110100, which gives the widths 1
// 1 1 3 3 1 3 1 1, or 15 modules.
constexpr std::array<std::uint16_t, 44> kCode39Patterns = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0,
    0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A, 0x094};

// Codabar: seven elements (bar first), 1 = wide.
constexpr char kCodabarAlphabet[] = "0123456789-$:/.+ABCD";
// Parallel to kCodabarAlphabet. The first 16 entries are data characters and the last four, A to
// D, are the start and stop characters; encodeCodabar relies on that split at index 16.
constexpr std::array<std::uint8_t, 20> kCodabarPatterns = {
    0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
    0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};

// Interleaved 2 of 5: five elements per digit, 1 = wide.
constexpr std::array<std::uint8_t, 10> kI25Patterns = {
    0x06, 0x11, 0x09, 0x18, 0x05, 0x14, 0x0C, 0x03, 0x12, 0x0A};

// Code 128 symbol values 0..106 as modules, 1 = bar; the stop (106) has 13 modules.
constexpr std::array<const char*, 107> kCode128Patterns = {
    "11011001100", "11001101100", "11001100110", "10010011000", "10010001100",
    "10001001100", "10011001000", "10011000100", "10001100100", "11001001000",
    "11001000100", "11000100100", "10110011100", "10011011100", "10011001110",
    "10111001100", "10011101100", "10011100110", "11001110010", "11001011100",
    "11001001110", "11011100100", "11001110100", "11101101110", "11101001100",
    "11100101100", "11100100110", "11101100100", "11100110100", "11100110010",
    "11011011000", "11011000110", "11000110110", "10100011000", "10001011000",
    "10001000110", "10110001000", "10001101000", "10001100010", "11010001000",
    "11000101000", "11000100010", "10110111000", "10110001110", "10001101110",
    "10111011000", "10111000110", "10001110110", "11101110110", "11010001110",
    "11000101110", "11011101000", "11011100010", "11011101110", "11101011000",
    "11101000110", "11100010110", "11101101000", "11101100010", "11100011010",
    "11101111010", "11001000010", "11110001010", "10100110000", "10100001100",
    "10010110000", "10010000110", "10000101100", "10000100110", "10110010000",
    "10110000100", "10011010000", "10011000010", "10000110100", "10000110010",
    "11000010010", "11001010000", "11110111010", "11000010100", "10001111010",
    "10100111100", "10010111100", "10010011110", "10111100100", "10011110100",
    "10011110010", "11110100100", "11110010100", "11110010010", "11011011110",
    "11011110110", "11110110110", "10101111000", "10100011110", "10001011110",
    "10111101000", "10111100010", "11110101000", "11110100010", "10111011110",
    "10111101110", "11101011110", "11110101110", "11010000100", "11010010000",
    "11010011100", "1100011101011"};

// Symbol values with a control meaning. In set C the value 99 is the digit pair 99 instead of a
// switch, so a value can only be read together with the set in force.
enum Code128Value : int {
    kShift = 98, kCodeC = 99, kCodeB = 100, kCodeA = 101,
    kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106,
};

// Bits are taken from the highest of `count` down to bit 0. The count must be given because
// leading zero bits are narrow elements too and would otherwise be lost.
void appendWidths(std::vector<std::uint8_t>& out, unsigned bits, int count)
{
    for (int i = count - 1; i >= 0; --i)
        out.push_back(((bits >> i) & 1u) ? kWide : 1);
}

// Run-length encodes the module string: "11011001100" becomes 2 1 2 2 2 2. The colour of a run is
// not stored, so the string has to begin with a bar and follow an element that is a space, or
// start the list.
void appendModules(std::vector<std::uint8_t>& out, const char* modules)
{
    const char* p = modules;
    while (*p) {
        const char c = *p;
        std::uint8_t run = 0;
        // This also stops at the terminator, since c is never zero here.
        while (*p == c) {
            ++run;
            ++p;
        }
        out.push_back(run);
    }
}

int indexIn(const char* alphabet, QChar c)
{
    // Zero must be refused before strchr, which would find the string's terminator and return an
    // index one past the last pattern.
    if (c.unicode() > 127 || c.unicode() == 0)
        return -1;
    const char* hit = std::strchr(alphabet, char(c.unicode()));
    return hit ? int(hit - alphabet) : -1;
}

BarcodeEncoding refuse(const QString& reason, int position)
{
    BarcodeEncoding result;
    result.error = reason;
    result.errorPosition = position;
    return result;
}

// Characters that cannot be printed are named by code, so a tab appears as U+0009. The position in
// the message counts from 1, while errorPosition counts from 0.
QString badCharacterText(const QString& data, int position, const QString& symbology)
{
    const QChar c = data.at(position);
    const QString shown = c.isPrint() ? QStringLiteral("\"%1\"").arg(c)
                                      : QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return QStringLiteral("%1 cannot encode the character %2 at position %3")
        .arg(symbology, shown).arg(position + 1);
}

// Expects symbols already checked against the alphabet, because the index is used without a test
// and -1 would read outside the table. Frames them with * and puts a narrow space between
// characters, since each pattern both starts and ends with a bar. One data character gives 3 * 15
// + 2 = 47 modules.
BarcodeEncoding encodeCode39Symbols(const QString& symbols, int dataCharacters)
{
    BarcodeEncoding result;
    auto& elements = result.symbol.elements;
    const QString framed = QLatin1Char('*') + symbols + QLatin1Char('*');
    for (int i = 0; i < framed.size(); ++i) {
        if (i > 0)
            elements.push_back(1);   // inter-character gap
        appendWidths(elements, kCode39Patterns[std::size_t(indexIn(kCode39Alphabet, framed.at(i)))], 9);
    }
    result.symbol.symbolText = framed;
    result.symbol.symbolCharacters = dataCharacters;
    result.ok = true;
    return result;
}

BarcodeEncoding encodeCode39(const QString& data)
{
    for (int i = 0; i < data.size(); ++i) {
        const int index = indexIn(kCode39Alphabet, data.at(i));
        // The asterisk is in the alphabet for framing only; inside the data it would read as the
        // end of the symbol.
        if (index < 0 || data.at(i) == QLatin1Char('*'))
            return refuse(badCharacterText(data, i, QStringLiteral("Code 39")), i);
    }
    if (data.isEmpty())
        return refuse(QStringLiteral("There is no text to encode"), -1);
    return encodeCode39Symbols(data, int(data.size()));
}

BarcodeEncoding encodeExtendedCode39(const QString& data)
{
    if (data.isEmpty())
        return refuse(QStringLiteral("There is no text to encode"), -1);
    QString symbols;
    int bad = -1;
    if (!extendCode39(data, &symbols, &bad))
        return refuse(badCharacterText(data, bad, QStringLiteral("Extended Code 39")), bad);
    // The count passed is that of the expanded characters: "ab" becomes "+A+B" and counts as 4, so
    // the density setting applies to what is really in the bars.
    return encodeCode39Symbols(symbols, int(symbols.size()));
}

int digitRun(const QString& data, int from)
{
    int run = 0;
    // isDigit also accepts digits of other scripts, which the arithmetic with '0' in encodeCode128
    // could not handle, so only ASCII ones count.
    while (from + run < data.size() && data.at(from + run).isDigit()
           && data.at(from + run).unicode() < 128)
        ++run;
    return run;
}

// Set A holds the controls and upper case, set B upper and lower case: the set for the text at
// `from` is A when a control character comes before any lower-case character.
bool prefersSetA(const QString& data, int from)
{
    for (int i = from; i < data.size(); ++i) {
        const ushort c = data.at(i).unicode();
        if (c < 32)
            return true;
        if (c >= 96)
            return false;
    }
    return false;
}

// Gives the symbol value of a character in set A or B, or -1 if that set lacks it. A tab is 9 + 64
// = 73 in A only, 'a' is 97 - 32 = 65 in B only, and 'A' is 33 in both.
int valueInSet(ushort c, bool setA)
{
    if (setA) {
        if (c < 32)
            return c + 64;
        if (c < 96)
            return c - 32;
        return -1;
    }
    if (c >= 32 && c < 128)
        return c - 32;
    return -1;
}

BarcodeEncoding encodeCode128(const QString& data)
{
    if (data.isEmpty())
        return refuse(QStringLiteral("There is no text to encode"), -1);
    // With the text limited to 0..127, every character is in set A or set B. The loop below
    // depends on this when it takes a value from the other set without testing it.
    for (int i = 0; i < data.size(); ++i) {
        if (data.at(i).unicode() > 127)
            return refuse(badCharacterText(data, i, QStringLiteral("Code 128")), i);
    }

    enum class Set { A, B, C };
    std::vector<int> values;
    Set set;
    const int n = int(data.size());
    const int leadingDigits = digitRun(data, 0);
    // Starting in set C pays off for four or more leading digits, or when the whole text is just
    // two. "12" therefore starts in C, while "123" starts in B.
    if (leadingDigits >= 4 || (leadingDigits == n && n % 2 == 0)) {
        set = Set::C;
        values.push_back(kStartC);
    } else if (prefersSetA(data, 0)) {
        set = Set::A;
        values.push_back(kStartA);
    } else {
        set = Set::B;
        values.push_back(kStartB);
    }

    int i = 0;
    while (i < n) {
        if (set == Set::C) {
            // Two digits make one symbol. "12345" gives 105, 12, 34, and then the single digit
            // left over forces a switch to B: 100, 21. That digit cannot lead back to C, because
            // the run there is too short.
            if (digitRun(data, i) >= 2) {
                values.push_back((data.at(i).unicode() - '0') * 10 + (data.at(i + 1).unicode() - '0'));
                i += 2;
                continue;
            }
            const bool a = prefersSetA(data, i);
            values.push_back(a ? kCodeA : kCodeB);
            set = a ? Set::A : Set::B;
            continue;
        }
        // Digits go to set C when the run saves symbols: six or more, or four or more that
        // end the data. An odd run leaves its first digit in the current set.
        const int run = digitRun(data, i);
        if (run >= 6 || (run >= 4 && i + run == n)) {
            // Writing the first digit in A or B leaves an even run, so set C will not end with
            // half a pair. "AB1234567" writes 1 in set B, switches, and then packs 23, 45 and 67.
            if (run % 2 == 1) {
                values.push_back(valueInSet(data.at(i).unicode(), set == Set::A));
                ++i;
            }
            values.push_back(kCodeC);
            set = Set::C;
            continue;
        }
        const ushort c = data.at(i).unicode();
        int value = valueInSet(c, set == Set::A);
        if (value >= 0) {
            values.push_back(value);
            ++i;
            continue;
        }
        // Only reached when the current set lacks the character, so the other set must have it.
        const bool otherIsA = set == Set::B;
        // One character of the other set between characters of this one takes a shift.
        const bool single = i + 1 < n && valueInSet(data.at(i + 1).unicode(), set == Set::A) >= 0;
        // A shift covers one character and leaves the set unchanged. In "a\tb" the tab becomes 98,
        // 73 and b continues in B; in "a\t\n" the next character does not fit B either, so the set
        // switches to A. A last character also switches, which costs the same two symbols.
        if (single) {
            values.push_back(kShift);
            values.push_back(valueInSet(c, otherIsA));
        } else {
            values.push_back(otherIsA ? kCodeA : kCodeB);
            set = otherIsA ? Set::A : Set::B;
            values.push_back(valueInSet(c, otherIsA));
        }
        ++i;
    }
    // The check value covers the start and all values so far, so it has to be added before the
    // stop.
    values.push_back(code128Checksum(values));
    values.push_back(kStop);

    BarcodeEncoding result;
    QStringList text;
    for (const int value : values) {
        // Patterns start with a bar and end with a space, so they join without a gap; the stop's
        // extra modules close the symbol with a bar. The seven values for "12345" take 6 * 11 + 13
        // = 79 modules.
        appendModules(result.symbol.elements, kCode128Patterns[std::size_t(value)]);
        text << QString::number(value);
    }
    result.symbol.symbolText = text.join(QLatin1Char(' '));
    // Start, check and stop are left out, but set switches and shifts count, and a digit pair
    // counts once: "12345" gives 4.
    result.symbol.symbolCharacters = int(values.size()) - 3;
    result.ok = true;
    return result;
}

BarcodeEncoding encodeInterleaved2of5(const QString& data)
{
    if (data.isEmpty())
        return refuse(QStringLiteral("There is no text to encode"), -1);
    for (int i = 0; i < data.size(); ++i) {
        const ushort c = data.at(i).unicode();
        if (c < '0' || c > '9')
            return refuse(badCharacterText(data, i, QStringLiteral("Interleaved 2 of 5")), i);
    }
    // The symbology carries digits in pairs. A leading zero would make the bars scan as another
    // text than the subject's, so an odd count is data it cannot carry as given.
    if (data.size() % 2)
        return refuse(QStringLiteral("Interleaved 2 of 5 carries digits in pairs; \"%1\" has an odd number of digits")
                          .arg(data),
                      -1);
    const QString& digits = data;

    BarcodeEncoding result;
    auto& elements = result.symbol.elements;
    elements = {1, 1, 1, 1};   // start: narrow bar, space, bar, space
    for (int i = 0; i < digits.size(); i += 2) {
        const unsigned bars = kI25Patterns[std::size_t(digits.at(i).unicode() - '0')];
        const unsigned spaces = kI25Patterns[std::size_t(digits.at(i + 1).unicode() - '0')];
        // The first digit of a pair sets the five bars and the second the five spaces between
        // them. For "12" the bars are 3 1 1 1 3 and the spaces 1 3 1 1 3, which interleave to 3 1
        // 1 3 1 1 1 1 3 3, or 18 modules for two digits.
        for (int k = 4; k >= 0; --k) {
            elements.push_back(((bars >> k) & 1u) ? kWide : 1);
            elements.push_back(((spaces >> k) & 1u) ? kWide : 1);
        }
    }
    elements.insert(elements.end(), {kWide, 1, 1});   // stop: wide bar, space, narrow bar
    result.symbol.symbolText = digits;
    result.symbol.symbolCharacters = int(digits.size());
    result.ok = true;
    return result;
}

bool isCodabarStartStop(QChar c)
{
    const ushort u = c.toUpper().unicode();
    return u >= 'A' && u <= 'D';
}

BarcodeEncoding encodeCodabar(const QString& data)
{
    // Data that carries its own start and stop characters keeps them; other data is framed
    // with A ... A.
    QString symbols = data;
    // Both ends must be start or stop characters for the text to count as framed. "A123" is not,
    // so it becomes "AA123A" and its own A is then refused as data at position 0.
    if (!(data.size() >= 2 && isCodabarStartStop(data.front()) && isCodabarStartStop(data.back())))
        symbols = QLatin1Char('A') + data + QLatin1Char('A');
    symbols = symbols.toUpper();
    // Added framing moves each character one place to the right; the offset turns positions back
    // into those of the caller's text.
    const int offset = symbols.size() == data.size() ? 0 : 1;
    // Catches empty text as well as a bare pair such as "AB", which has nothing between its start
    // and stop.
    if (symbols.size() - 2 <= 0)
        return refuse(QStringLiteral("There is no text to encode"), -1);
    for (int i = 1; i + 1 < symbols.size(); ++i) {
        const int index = indexIn(kCodabarAlphabet, symbols.at(i));
        // Indexes from 16 up are the letters A to D, valid only at the two ends.
        if (index < 0 || index >= 16)
            return refuse(badCharacterText(data, i - offset, QStringLiteral("Codabar")), i - offset);
    }

    BarcodeEncoding result;
    auto& elements = result.symbol.elements;
    for (int i = 0; i < symbols.size(); ++i) {
        if (i > 0)
            elements.push_back(1);
        appendWidths(elements, kCodabarPatterns[std::size_t(indexIn(kCodabarAlphabet, symbols.at(i)))], 7);
    }
    result.symbol.symbolText = symbols;
    result.symbol.symbolCharacters = int(symbols.size()) - 2;
    result.ok = true;
    return result;
}

} // namespace

// Tests a raw number before it is cast to BarcodeKind; the upper bound has to follow the enum when
// a kind is added.
bool isValidBarcodeKind(std::int32_t kind)
{
    return kind >= 0 && kind <= 4;
}

QString barcodeKindName(BarcodeKind kind)
{
    switch (kind) {
    case BarcodeKind::Code39: return QStringLiteral("Code 39");
    case BarcodeKind::ExtendedCode39: return QStringLiteral("Extended Code 39");
    case BarcodeKind::Code128: return QStringLiteral("Code 128");
    case BarcodeKind::Interleaved2of5: return QStringLiteral("Interleaved 2 of 5");
    case BarcodeKind::Codabar: return QStringLiteral("Codabar");
    }
    return QString();
}

int BarcodeSymbol::totalModules() const
{
    int total = 0;
    for (const auto w : elements)
        total += w;
    return total;
}

// Writes to `out` only on success; on failure just `badPosition` is set, when given. The result
// uses only characters of the Code 39 alphabet without the asterisk, which encodeCode39Symbols
// needs.
bool extendCode39(const QString& data, QString* out, int* badPosition)
{
    // The full-ASCII table: controls and punctuation become a shift character ($ % / +) and a
    // letter; digits, upper case, blank, "-" and "." stand for themselves.
    QString result;
    for (int i = 0; i < data.size(); ++i) {
        const ushort c = data.at(i).unicode();
        auto pair = [&](char shift, char letter) {
            result += QLatin1Char(shift);
            result += QLatin1Char(letter);
        };
        if (c > 127) {
            if (badPosition)
                *badPosition = i;
            return false;
        }
        // The order of the tests matters: blank, "-" and "." are taken as themselves before the
        // range '!' to '/' could turn the last two into pairs. Examples are tab to "$I", '!' to
        // "/A", ';' to "%F", 'a' to "+A" and code 127 to "%T".
        if (c == 0)
            pair('%', 'U');
        else if (c <= 26)
            pair('$', char('A' + c - 1));
        else if (c <= 31)
            pair('%', char('A' + c - 27));
        else if (c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
            result += QChar(c);
        else if (c == ':')
            pair('/', 'Z');
        else if (c >= '!' && c <= '/')
            pair('/', char('A' + c - '!'));
        else if (c >= ';' && c <= '?')
            pair('%', char('F' + c - ';'));
        else if (c == '@')
            pair('%', 'V');
        else if (c >= '[' && c <= '_')
            pair('%', char('K' + c - '['));
        else if (c == '`')
            pair('%', 'W');
        else if (c >= 'a' && c <= 'z')
            pair('+', char('A' + c - 'a'));
        else
            pair('%', char('P' + c - '{'));
    }
    if (out)
        *out = result;
    return true;
}

int code128Checksum(const std::vector<int>& values)
{
    if (values.empty())
        return 0;
    // The start value and the first value after it both have weight 1, then the weights rise by
    // one. For 105, 12, 34, 100, 21 the sum is 105 + 12 + 68 + 300 + 84 = 569, and 569 mod 103 is
    // 54.
    long long sum = values.front();
    for (std::size_t i = 1; i < values.size(); ++i)
        sum += static_cast<long long>(values[i]) * static_cast<long long>(i);
    return int(sum % 103);
}

BarcodeEncoding encodeBarcode(BarcodeKind kind, const QString& data)
{
    switch (kind) {
    case BarcodeKind::Code39: return encodeCode39(data);
    case BarcodeKind::ExtendedCode39: return encodeExtendedCode39(data);
    case BarcodeKind::Code128: return encodeCode128(data);
    case BarcodeKind::Interleaved2of5: return encodeInterleaved2of5(data);
    case BarcodeKind::Codabar: return encodeCodabar(data);
    }
    // Reached for a number cast to the enum that matches no kind, so callers get an ordinary
    // refusal.
    return refuse(QStringLiteral("Unknown barcode type %1").arg(int(kind)), -1);
}

int modulesPerCharacter(BarcodeKind kind)
{
    switch (kind) {
    case BarcodeKind::Code39:
    case BarcodeKind::ExtendedCode39:
        // Three wide and six narrow elements plus the gap make 16 modules.
        return 3 * kWide + 6 + 1;
    case BarcodeKind::Code128:
        return 11;
    case BarcodeKind::Interleaved2of5:
        return 2 * kWide + 3;
    case BarcodeKind::Codabar:
        // Two wide and five narrow elements plus the gap make 12. Some characters, such as ":" and
        // "+", have three wide elements and take 14, so this is a typical figure.
        return 2 * kWide + 5 + 1;
    }
    return 11;
}

BarcodeLayout layoutBarcode(const BarcodeSymbol& symbol, BarcodeKind kind, const QRect& target,
                            double dotsPerInch, int charactersPerInch)
{
    BarcodeLayout layout;
    const int modules = symbol.totalModules();
    // An empty symbol returns the zero layout, which also keeps the divisions below from dividing
    // by zero.
    if (modules <= 0)
        return layout;
    const int available = std::max(0, target.width());
    int modulePixels;
    if (charactersPerInch > 0 && dotsPerInch > 0.0) {
        const double moduleInches = 1.0 / (double(charactersPerInch) * modulesPerCharacter(kind));
        // Rounding to whole pixels means the density is met only approximately. Code 39 at 10
        // characters per inch and 300 dpi needs 300 / 160 = 1.875 pixels per module and gets 2, so
        // 47 modules take 94 pixels.
        modulePixels = std::max(1, int(std::lround(moduleInches * dotsPerInch)));
        // The product is formed in 64 bits so that a large module size cannot overflow the
        // comparison. In a target 60 pixels wide those 47 modules drop to 1 pixel each.
        if (std::int64_t(modulePixels) * modules > available)
            modulePixels = std::max(1, available / modules);
    } else {
        modulePixels = std::max(1, available / modules);
    }
    layout.modulePixels = modulePixels;
    layout.width = modulePixels * modules;
    // Half of the spare width goes to the left. When even one pixel per module is too wide, the
    // difference is negative and the symbol reaches past both sides of the target.
    layout.left = target.left() + (available - layout.width) / 2;
    return layout;
}

void drawBarcodeErrorMark(QPainter& painter, const QRect& target, const QString& reason)
{
    if (target.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int pen = std::max(1, std::min(target.width(), target.height()) / 40);
    const QColor red(220, 0, 0);
    painter.fillRect(target, QColor(255, 235, 235));
    painter.setPen(QPen(red, pen));
    painter.setBrush(Qt::NoBrush);
    // The outline is pulled in by about half the pen width on each side, so the thick line stays
    // within the target.
    const QRect inner = target.adjusted(pen / 2, pen / 2, -(pen + 1) / 2, -(pen + 1) / 2);
    painter.drawRect(inner);
    painter.drawLine(inner.topLeft(), inner.bottomRight());
    painter.drawLine(inner.topRight(), inner.bottomLeft());
    if (!reason.isEmpty()) {
        QFont font(QStringLiteral("Liberation Sans"));
        // The text size follows the smaller of height / 6 and width / 30 but is at least 6 pixels;
        // a box of 400 by 80 gets 13.
        font.setPixelSize(std::max(6, std::min(target.height() / 6, target.width() / 30)));
        painter.setFont(font);
        painter.setPen(red.darker());
        painter.drawText(target.adjusted(pen * 2, pen * 2, -pen * 2, -pen * 2),
                         Qt::AlignCenter | Qt::TextWordWrap, reason);
    }
    painter.restore();
}

bool drawBarcode(QPainter& painter, const QRect& target, double dotsPerInch, BarcodeKind kind,
                 const QString& data, int charactersPerInch, const QColor& barColour)
{
    const BarcodeEncoding encoding = encodeBarcode(kind, data);
    if (!encoding.ok) {
        drawBarcodeErrorMark(painter, target, encoding.error);
        return false;
    }
    const BarcodeLayout layout = layoutBarcode(encoding.symbol, kind, target, dotsPerInch, charactersPerInch);
    painter.save();
    // Smoothing would blur bar edges into grey if the painter had it turned on; save and restore
    // keep the caller's setting.
    painter.setRenderHint(QPainter::Antialiasing, false);
    int x = layout.left;
    bool bar = true;
    // Spaces only move x forward and paint nothing, so the caller has to supply a light
    // background.
    for (const auto width : encoding.symbol.elements) {
        const int pixels = int(width) * layout.modulePixels;
        if (bar)
            painter.fillRect(QRect(x, target.top(), pixels, target.height()), barColour);
        x += pixels;
        bar = !bar;
    }
    painter.restore();
    return true;
}

} // namespace vekImage
