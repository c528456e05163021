#include "controls/shell/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>
#include <utility>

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

// One line: a line break or a tab in a name shows as a space instead of a taller label.
QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == u'\f' || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

} // namespace

CElidedLabel::CElidedLabel(int hintChars, Cut cut, QWidget* parent) : QLabel(parent), m_hintChars(hintChars), m_cut(cut)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CElidedLabel::setFullText(const QString& text)
{
    QString held;
    if (text.size() <= kHeldChars) {
        held = text;
    } else if (m_cut == Cut::Middle) {
        const qsizetype half = kHeldChars / 2;
        held = text.left(headLength(text, half)) + kEllipsis + text.mid(tailStart(text, half));
    } else {
        held = text.left(headLength(text, kHeldChars)) + kEllipsis;
    }
    held = oneLine(std::move(held));
    if (held == m_held)
        return;
    m_held = std::move(held);
    showElided();
}

QSize CElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * m_hintChars + margins.left() + margins.right(),
                 fontMetrics().height() + margins.top() + margins.bottom());
}

QSize CElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(kEllipsis) + margins.left() + margins.right(),
                 fontMetrics().height() + margins.top() + margins.bottom());
}

void CElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showElided();
}

void CElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        showElided();
}

void CElidedLabel::showElided()
{
    const Qt::TextElideMode mode = m_cut == Cut::Middle ? Qt::ElideMiddle : Qt::ElideRight;
    const QString shown = fontMetrics().elidedText(m_held, mode, std::max(0, contentsRect().width()));
    if (shown != text())
        setText(shown);
}
