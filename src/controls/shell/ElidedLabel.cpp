/*
 * Keeps a bounded one-line copy of the text and cuts it anew to the label's width whenever the
 * text, size, font or style changes. QLabel's own text is only the cut result, so a label that
 * widens gets its characters back from the held copy. The size hints come from the font and
 * margins, not from the text.
 */
#include "controls/shell/ElidedLabel.h"

#include "controls/shell/ElidedText.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>
#include <utility>

namespace {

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
    // The height stays at the hint's one line, while the width may shrink to minimumSizeHint's
    // ellipsis.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CElidedLabel::setFullText(const QString& text)
{
    // Cutting comes first, so that oneLine walks at most 1025 units however long the text.
    QString held = oneLine(elidedtext::heldText(text, m_cut == Cut::Middle ? Qt::ElideMiddle : Qt::ElideRight));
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
    return QSize(fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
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
    // Margins wider than the label would otherwise give a negative width.
    const QString shown = fontMetrics().elidedText(m_held, mode, std::max(0, contentsRect().width()));
    if (shown != text())
        setText(shown);
}
