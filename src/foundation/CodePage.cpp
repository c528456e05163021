/*
 * Converts between QString and the one-byte form of stored strings. The conversions consult one
 * process-wide code page, held in an atomic so that threads can switch and read it. Each UTF-16
 * unit becomes exactly one byte and back, so lengths match; a surrogate pair has no place in
 * either code page and counts as two unencodable units.
 */
#include "foundation/CodePage.h"

#include <atomic>

namespace vek {

namespace {

std::atomic<NarrowCodePage> g_codePage{NarrowCodePage::Windows1252};

// Windows-1252 differs from Latin-1 in 0x80..0x9F only; the five undefined bytes there keep
// their Latin-1 control code points, so that any byte round-trips.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int encodeChar(char16_t c)
{
    if (g_codePage.load() == NarrowCodePage::Latin1)
        return c <= 0xFF ? int(c) : -1;
    // U+0080 to U+009F must go through the table: U+0081 is listed at index 1 and gives 0x81,
    // while U+0080 is not listed and gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

} // namespace

NarrowCodePage narrowCodePage() { return g_codePage.load(); }
void setNarrowCodePage(NarrowCodePage codePage) { g_codePage.store(codePage); }

bool encodeNarrow(const QString& text, QByteArray* out)
{
    out->resize(text.size());
    char* data = out->data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        int byte = encodeChar(text[i].unicode());
        if (byte < 0)
            return false;
        data[i] = char(byte);
    }
    return true;
}

QByteArray encodeNarrowLossy(const QString& text)
{
    QByteArray out(text.size(), '?');
    for (qsizetype i = 0; i < text.size(); ++i) {
        int byte = encodeChar(text[i].unicode());
        if (byte >= 0)
            out[i] = char(byte);
    }
    return out;
}

QString decodeNarrow(const char* bytes, qsizetype length)
{
    QString text(length, Qt::Uninitialized);
    QChar* data = text.data();
    const bool cp1252 = g_codePage.load() == NarrowCodePage::Windows1252;
    for (qsizetype i = 0; i < length; ++i) {
        // Where char is signed, a byte from 0x80 up would be negative without this cast and miss
        // the table.
        auto b = static_cast<unsigned char>(bytes[i]);
        data[i] = QChar(cp1252 && b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

} // namespace vek
