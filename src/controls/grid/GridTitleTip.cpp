/*
 * Lays a frameless window with a cell's full text over that cell when the text is too wide for it.
 * Show measures, places and opens the window, paintEvent draws the string Show stored, and Hide
 * clears the cell id. A visible tip is not moved, so Hide has to come before the next Show.
 */
#include "controls/grid/GridTitleTip.h"

#include "controls/shell/ElidedText.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

CGridTitleTip::CGridTitleTip(QWidget* grid)
    : QWidget(grid, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                        Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      m_grid(grid)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Grid title tip"));
}

bool CGridTitleTip::Show(GridCellId cell, QRect cellRect, const QString& text, int offset, const QFont& font)
{
    if (cellRect.isEmpty() || isVisible() || !QApplication::focusWidget())
        return false;
    const QString shown = u' ' + elidedtext::heldText(text) + u' ';
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(shown);
    // The offset is reserved once before the text and twice after it: in a 100-pixel cell at left
    // 0 with offset 4, text up to 88 pixels wide fits and gets no tip.
    if (cellRect.left() + offset + width + offset <= cellRect.right() + 1 - offset)
        return false;
    auto* area = qobject_cast<QAbstractScrollArea*>(m_grid);
    // Cell rectangles are in viewport coordinates, which a scroll area's frame and headers shift
    // from the grid's own.
    const QWidget* origin = area ? area->viewport() : m_grid;
    const QPoint topLeft = origin->mapToGlobal(QPoint(cellRect.left() + offset, cellRect.top()));
    m_cell = cell;
    m_shown = shown;
    setFont(font);
    setGeometry(QRect(topLeft, QSize(width + offset, cellRect.height())));
    show();
    raise();
    return true;
}

void CGridTitleTip::Hide()
{
    m_cell = GridCellId{};
    if (isVisible())
        hide();
}

void CGridTitleTip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_shown);
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
