// The legacy narrow code page of stored strings (Windows-1252 unless configured otherwise):
// archives write a string in it when it can hold every character, else in the wide form.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vek {

enum class NarrowCodePage { Windows1252, Latin1 };

NarrowCodePage narrowCodePage();
void setNarrowCodePage(NarrowCodePage codePage);

// Encodes text in the narrow code page; false (and *out unspecified) when a character has no
// place in it.
bool encodeNarrow(const QString& text, QByteArray* out);
// Decodes narrow bytes; bytes the code page leaves undefined map to the same code points.
QString decodeNarrow(const char* bytes, qsizetype length);
inline QString decodeNarrow(const QByteArray& bytes) { return decodeNarrow(bytes.constData(), bytes.size()); }
// Encodes as much as the code page holds, putting '?' for the rest (for narrow-only outputs).
QByteArray encodeNarrowLossy(const QString& text);

// Whether narrow bytes are text's own: ASCII, each byte the unit it decodes to under every code
// page. A reader whose stored text repeats one it holds (an entry's the entry's before, a name
// its record's id) shares that text instead of decoding a copy.
inline bool narrowBytesAre(const char* bytes, std::uint32_t length, const QString& text)
{
    if (qsizetype(length) != text.size())
        return false;
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 || units[i] != b)
            return false;
    }
    return true;
}

} // namespace vek
