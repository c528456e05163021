// The legacy narrow code page of stored strings (Windows-1252 unless configured otherwise):
// archives write a string in it when it can hold every character, else in the wide form.
#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace vek
