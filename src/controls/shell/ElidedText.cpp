/*
 * Bounds a text before Qt measures it: both elided overloads pass it through heldText, then let
 * the metrics cut the rest to the width. Lengths count UTF-16 units, and a cut that would split a
 * surrogate pair drops the whole pair. heldLines applies the same bound to each line, or to the
 * box as a whole when words wrap.
 */
#include "controls/shell/ElidedText.h"

#include <QFontMetrics>
#include <QFontMetricsF>

#include <algorithm>

namespace elidedtext {

namespace {

const QChar kEllipsis(0x2026);

// The first `count` units of the text, a surrogate pair kept whole.
qsizetype headLength(const QString& text, qsizetype count)
{
    if (count > 0 && count < text.size() && text[count - 1].isHighSurrogate())
        --count;
    return count;
}

// The start of the last `count` units, a surrogate pair kept whole.
qsizetype tailStart(const QString& text, qsizetype count)
{
    qsizetype start = text.size() - count;
    if (start > 0 && start < text.size() && text[start].isLowSurrogate())
        ++start;
    return start;
}

} // namespace

QString heldText(const QString& text, Qt::TextElideMode mode)
{
    if (text.size() <= kHeldChars)
        return text;
    if (mode == Qt::ElideMiddle) {
        const qsizetype half = kHeldChars / 2;
        // At most 512 units from each end and the ellipsis: 1025 in all.
        return text.left(headLength(text, half)) + kEllipsis + text.mid(tailStart(text, half));
    }
    if (mode == Qt::ElideLeft)
        return kEllipsis + text.mid(tailStart(text, kHeldChars));
    return text.left(headLength(text, kHeldChars)) + kEllipsis;
}

QString elided(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width)
{
    return metrics.elidedText(heldText(text, mode), mode, width);
}

QString elided(const QFontMetricsF& metrics, const QString& text, Qt::TextElideMode mode, qreal width)
{
    return metrics.elidedText(heldText(text, mode), mode, width);
}

QString heldLines(const QString& text, int lines, Wrap wrap)
{
    lines = std::max(1, lines);
    if (wrap == Wrap::Words) {
        const qsizetype reach = kHeldChars * lines;
        return text.size() <= reach ? text : text.left(headLength(text, reach)) + kEllipsis;
    }
    if (text.size() <= kHeldChars)
        return text;
    QString held;
    qsizetype start = 0;
    // The end itself is a valid start: "a\n" in a long enough box keeps its empty second line.
    for (int line = 0; line < lines && start <= text.size(); ++line) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        if (line > 0)
            held += u'\n';
        // One unit beyond the limit is copied so that heldText sees the excess: a line of 5000
        // comes in as 1025 and leaves as 1024 plus the ellipsis.
        held += heldText(text.mid(start, std::min(end - start, kHeldChars + 1)));
        start = end + 1;
    }
    return held;
}

} // namespace elidedtext
