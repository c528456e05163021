/*
 * Paints the current item's text in a framed box and lets the user change it through a menu opened
 * by a left click; arrow keys and the wheel are swallowed. Callers fill the list and choose by id,
 * while the choice is kept as an index, -1 for none, which painting and GetCurSelId test before
 * they use it. A menu pick goes through the same SetCurSel as a caller's change, but only the pick
 * emits selectionChanged.
 */
#include "controls/MenuListCtl.h"

#include "foundation/Exceptions.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>

CMenuListCtl::CMenuListCtl(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMenuListCtl::AddItem(int id, const QString& text, bool makeCurrent)
{
    m_items.push_back({id, text});
    if (makeCurrent)
        m_current = int(m_items.size()) - 1;
}

void CMenuListCtl::DeleteAllItems()
{
    m_items.clear();
    m_current = -1;
    update();
}

int CMenuListCtl::GetCurSelId() const
{
    return m_current >= 0 ? m_items[size_t(m_current)].id : -1;
}

// Emits no signal, so code that sets the choice does not hear back from it. With duplicate ids the
// first match wins.
void CMenuListCtl::SetCurSel(int id)
{
    if (id == -1) {
        m_current = -1;
        update();
        return;
    }
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id) {
            m_current = int(i);
            update();
            return;
        }
    }
}

QString CMenuListCtl::GetItemText(int id) const
{
    for (const Item& item : m_items)
        if (item.id == id)
            return item.text;
    return {};
}

void CMenuListCtl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect box = rect();
    painter.fillRect(box, QColor::fromRgb(kFrameColour));
    // Qt erases nothing for an opaque widget, so the fill above covers the whole area first. At
    // 100 by 20 the inner box spans x 1 to 97 and y 1 to 17.
    box.adjust(1, 1, -2, -2);
    painter.fillRect(box, isEnabled() ? QColor(Qt::white) : QColor::fromRgb(kDisabledColour));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = box;
        focus.backgroundColor = Qt::white;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    if (m_current >= 0) {
        painter.setPen(Qt::black);
        painter.setFont(font());
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, m_items[size_t(m_current)].text);
    }
}

void CMenuListCtl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    try {
        OpenMenu();
    } catch (...) {
        ReportCurrentException();
    }
}

void CMenuListCtl::OpenMenu()
{
    // A lone item that is already current leaves nothing to choose; one not yet current still gets
    // its menu.
    if (m_items.size() == 1 && m_current == 0)
        return;
    QMenu menu(this);
    for (size_t i = 0; i < m_items.size(); ++i) {
        QAction* action = menu.addAction(m_items[i].text);
        // The platform's menu returned id + 1, 0 meaning cancelled: an item of id -1 is one
        // that cannot be chosen, and choosing it stays a cancel.
        action->setData(m_items[i].id + 1);
        action->setCheckable(true);
        action->setChecked(int(i) == m_current);
    }
    QPointer<CMenuListCtl> alive(this);
    QAction* chosen = menu.exec(mapToGlobal(QPoint(1, 1)));
    if (!alive || !chosen)
        return;
    const int command = chosen->data().toInt();
    if (command == 0)
        return;
    // Undoes the shift by one: id 4 was stored as 5. Picking the item already checked emits the
    // signal too.
    SetCurSel(command - 1);
    Q_EMIT selectionChanged();
}

void CMenuListCtl::keyPressEvent(QKeyEvent* event)
{
    // Skipping the base handler leaves the event accepted, so the arrows do not travel on to the
    // parent.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        return;
    QWidget::keyPressEvent(event);
}

void CMenuListCtl::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void CMenuListCtl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void CMenuListCtl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CMenuListCtl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}
