// A user's text (a subject's name, a file, a printer) as the window shows it in a line or a box:
// however long the text, only a bounded part of it is handed to the font metrics and the painter.
#pragma once

#include <QString>
#include <Qt>

class QFontMetrics;
class QFontMetricsF;

namespace elidedtext {

// No line of a window shows this many characters: a text laid out whole to be cut to a cell or
// a label (a megabyte's name) kept the window from answering for seconds at each paint.
inline constexpr qsizetype kHeldChars = 1024;

// The text itself up to kHeldChars, else its start (and, cut in the middle, its end) with an
// ellipsis between; a surrogate pair is kept whole.
QString heldText(const QString& text, Qt::TextElideMode mode = Qt::ElideRight);

// The text as one line of `width` pixels shows it, cut with an ellipsis, laid out from its held
// part only.
QString elided(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width);
QString elided(const QFontMetricsF& metrics, const QString& text, Qt::TextElideMode mode, qreal width);

// What a box of `lines` lines can show of the text: its first `lines` lines, each cut to
// kHeldChars; wrapped at words, its start, kHeldChars to each line the box shows.
enum class Wrap { None, Words };
QString heldLines(const QString& text, int lines, Wrap wrap);

} // namespace elidedtext
