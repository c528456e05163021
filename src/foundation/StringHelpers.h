// Text helpers: line reading from text files, trimming and field cutting, code page conversion.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

class QIODevice;

// Reads one line, without its line end: CR LF, a lone CR and a lone LF each end a line. With a
// maximum other than -1 at most that many characters are kept and the rest of the line is
// skipped. False only at the end of the file with nothing read.
bool ReadTextLine(QIODevice& file, QByteArray& line, int maximum = -1);
// The same, decoding the line as UTF-8, or in the legacy narrow code page when it is not valid
// UTF-8 (text files written on Windows). The maximum counts characters.
bool ReadTextLine(QIODevice& file, QString& line, int maximum = -1);

// The key by which two names are the same name to the user: case folded, and in one Unicode
// normalisation, so that an accent stored as a separate combining mark (as some exports write
// it) matches the same letter precomposed.
QString NameMatchKey(const QString& text);

// A copy without leading and trailing blanks (' ' only).
QString TrimSpaces(const QString& text);

// The text between the two positions, both clamped to the text, trimmed as by TrimSpaces;
// empty when end is not after start.
QString MidTrimmed(const QString& text, int start, int end);

// Cuts the first field off a separated line and returns it. A quoted field ends at its closing
// quote (blanks between it and the separator are dropped), may hold separators, and has every
// doubled quote turned into one. A quote that is never closed takes the rest of the line;
// unclosed, when given, tells so.
QString TakeCsvField(QString& line, QChar separator, bool* unclosed = nullptr);

// Converts UTF-8 to the program's text; true when the input is empty or the output is not.
// Invalid sequences become the replacement character.
bool Utf8ToAnsi(const QByteArray& utf8, QString& text);
