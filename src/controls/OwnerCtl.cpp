/*
 * Turns Qt's events into calls on a handler set that an owner object may take over. With an owner
 * set, painting, mouse buttons, moves and keys go to it, and its methods as written here hand the
 * call straight back to the control's own, which are mostly empty; without one the control's
 * methods are called directly. Wheel, focus and timer events go to the control in either case.
 * Repaints are asked for at once, synchronously or after a delay, and paintEvent reconciles the
 * delayed one with paints that come sooner. AttachToDlgItem lets the control take the place of a
 * named widget in a form.
 */
#include "controls/OwnerCtl.h"

#include "controls/HandlerGuard.h"
#include "foundation/ApplicationEvents.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWheelEvent>

namespace {

// Merges buttons and modifiers into one set; Alt and the extra mouse buttons have no flag here and
// are dropped.
OwnerKeyFlags ownerKeyFlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    OwnerKeyFlags flags;
    if (buttons & Qt::LeftButton)
        flags |= OwnerKeyFlag::LeftButton;
    if (buttons & Qt::RightButton)
        flags |= OwnerKeyFlag::RightButton;
    if (buttons & Qt::MiddleButton)
        flags |= OwnerKeyFlag::MiddleButton;
    if (modifiers & Qt::ShiftModifier)
        flags |= OwnerKeyFlag::Shift;
    if (modifiers & Qt::ControlModifier)
        flags |= OwnerKeyFlag::Control;
    return flags;
}

} // namespace

COwnerCtlOwner::~COwnerCtlOwner() = default;

void COwnerCtlOwner::Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw)
{
    control->Draw(painter, client, draw);
}
void COwnerCtlOwner::OnLButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    control->OnLButtonDown(flags, point);
}
void COwnerCtlOwner::OnLButtonUp(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    control->OnLButtonUp(flags, point);
}
void COwnerCtlOwner::OnLButtonDblClk(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    control->OnLButtonDblClk(flags, point);
}
void COwnerCtlOwner::OnRButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    control->OnRButtonDown(flags, point);
}
void COwnerCtlOwner::OnRButtonUp(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    control->OnRButtonUp(flags, point);
}
void COwnerCtlOwner::OnRButtonDblClk(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    control->OnRButtonDblClk(flags, point);
}
void COwnerCtlOwner::OnMouseMove(COwnerCtl* control, OwnerKeyFlags flags, QPoint point)
{
    control->OnMouseMove(flags, point);
}
void COwnerCtlOwner::OnMouseWheel(COwnerCtl* control, OwnerKeyFlags flags, int delta, QPoint screenPoint)
{
    control->OnMouseWheel(flags, delta, screenPoint);
}
void COwnerCtlOwner::OnKeyDown(COwnerCtl* control, int key, int repeatCount, Qt::KeyboardModifiers modifiers)
{
    control->OnKeyDown(key, repeatCount, modifiers);
}
void COwnerCtlOwner::OnKeyUp(COwnerCtl* control, int key, int repeatCount, Qt::KeyboardModifiers modifiers)
{
    control->OnKeyUp(key, repeatCount, modifiers);
}
void COwnerCtlOwner::OnChar(COwnerCtl* control, const QString& text, int repeatCount, Qt::KeyboardModifiers modifiers)
{
    control->OnChar(text, repeatCount, modifiers);
}

COwnerCtl::COwnerCtl(COwnerCtlOwner* owner, QWidget* parent) : QWidget(parent), m_owner(owner)
{
    // The owner paints every pixel: nothing is erased before it does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    // Without tracking Qt reports moves only while a button is held, and OnMouseMove would miss
    // plain hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_pendingRepaint.setSingleShot(true);
    // The timer only schedules a paint, so the drawing itself still arrives through paintEvent.
    connect(&m_pendingRepaint, &QTimer::timeout, this, [this] { update(); });
    GetApplicationEventSource().Subscribe(this);
}

// EventSink's destructor leaves the application's source before the window part goes.
COwnerCtl::~COwnerCtl() = default;

// Replaces the named widget with this control and deletes it. Returns false, with nothing changed,
// when there is no parent, no name or no such widget, or when the name already finds this control.
bool COwnerCtl::AttachToDlgItem(const QString& name, QWidget* parent)
{
    if (!parent || name.isEmpty())
        return false;
    QWidget* placeholder = parent->findChild<QWidget*>(name);
    if (!placeholder || placeholder == this)
        return false;
    // The search is recursive, so the direct parent may be a nested container and not the widget
    // passed in. The geometry copied below is relative to that direct parent.
    QWidget* holder = placeholder->parentWidget();
    setParent(holder);
    setGeometry(placeholder->geometry());
    setSizePolicy(placeholder->sizePolicy());
    setMinimumSize(placeholder->minimumSize());
    setEnabled(placeholder->isEnabled());
    // replaceWidget hands back the old layout item, which the caller owns, hence the delete; it is
    // null when no layout held the placeholder.
    if (holder && holder->layout())
        delete holder->layout()->replaceWidget(placeholder, this, Qt::FindChildrenRecursively);
    // Must run while the placeholder still exists: it puts this control right after it in the tab
    // chain, and so in its place once it is deleted.
    QWidget::setTabOrder(placeholder, this);
    setObjectName(name);
    // setParent has hidden this control, so it must be shown again. isHidden is asked because
    // isVisible would also be false for a normal child of a form not yet shown.
    setVisible(!placeholder->isHidden());
    delete placeholder;
    // Runs last, when parent, geometry, name and visibility are settled and the placeholder is
    // gone.
    OnAttached();
    return true;
}

void COwnerCtl::Invalidate()
{
    update();
}

// Paints before returning. The flag tells paintEvent to leave a pending delayed repaint running,
// so that one still comes at its time.
void COwnerCtl::RedrawNow()
{
    m_drawingNow = true;
    repaint();
    m_drawingNow = false;
}

// A second call restarts the one timer: 500 ms asked for at 0 and again at 400 gives a single
// repaint at about 900, not two.
void COwnerCtl::InvalidateAfter(int ms)
{
    m_pendingRepaint.start(ms);
}

void COwnerCtl::Draw(QPainter&, const QRect&, QRect) {}
void COwnerCtl::OnLButtonDown(OwnerKeyFlags, QPoint) {}
void COwnerCtl::OnLButtonUp(OwnerKeyFlags, QPoint) {}
void COwnerCtl::OnLButtonDblClk(OwnerKeyFlags, QPoint) {}
void COwnerCtl::OnRButtonDown(OwnerKeyFlags, QPoint) {}
void COwnerCtl::OnRButtonUp(OwnerKeyFlags, QPoint) {}
void COwnerCtl::OnRButtonDblClk(OwnerKeyFlags, QPoint) {}
void COwnerCtl::OnMouseMove(OwnerKeyFlags, QPoint) {}
void COwnerCtl::OnMouseWheel(OwnerKeyFlags, int, QPoint) {}
void COwnerCtl::OnKeyDown(int, int, Qt::KeyboardModifiers) {}
void COwnerCtl::OnKeyUp(int, int, Qt::KeyboardModifiers) {}
void COwnerCtl::OnChar(const QString&, int, Qt::KeyboardModifiers) {}
void COwnerCtl::OnSetFocus(Qt::FocusReason) {}
void COwnerCtl::OnKillFocus(Qt::FocusReason) {}
void COwnerCtl::OnOtherTimer(QTimerEvent* event)
{
    QWidget::timerEvent(event);
}
void COwnerCtl::OnAttached() {}

int COwnerCtl::OnEvent(EventSource*, Event*)
{
    return 0;
}

void COwnerCtl::paintEvent(QPaintEvent* event)
{
    // A paint makes the pending delayed repaint needless; the whole surface is to be drawn, so
    // what this paint does not cover is asked for too (Qt clips a paint to its own region).
    if (!m_drawingNow && m_pendingRepaint.isActive()) {
        m_pendingRepaint.stop();
        // With a client area 100 wide and a paint covering x 0 to 29, x 30 to 99 is queued here.
        // The paint that follows finds the timer stopped, so this does not repeat itself.
        const QRegion rest = QRegion(rect()) - event->region();
        if (!rest.isEmpty())
            update(rest);
    }
    QPainter painter(this);
    const QRect client = rect();
    runGuarded([&] {
        if (m_owner)
            m_owner->Draw(this, painter, client, client);
        else
            Draw(painter, client, client);
    });
}

void COwnerCtl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void COwnerCtl::mousePressEvent(QMouseEvent* event)
{
    // The button just pressed is already in buttons(), so a left press carries the LeftButton
    // flag. The signal goes out before the handler runs; a middle press calls no handler but is
    // accepted all the same.
    const OwnerKeyFlags flags = ownerKeyFlagsOf(event->buttons(), event->modifiers());
    const QPoint point = event->position().toPoint();
    runGuarded([&] {
        if (event->button() == Qt::LeftButton) {
            Q_EMIT leftPressed();
            if (m_owner)
                m_owner->OnLButtonDown(this, flags, point);
            else
                OnLButtonDown(flags, point);
        } else if (event->button() == Qt::RightButton) {
            Q_EMIT rightPressed();
            if (m_owner)
                m_owner->OnRButtonDown(this, flags, point);
            else
                OnRButtonDown(flags, point);
        }
    });
    event->accept();
}

void COwnerCtl::mouseReleaseEvent(QMouseEvent* event)
{
    // On release buttons() no longer holds the button let go: a plain left release arrives without
    // the LeftButton flag, and only buttons still down are flagged.
    const OwnerKeyFlags flags = ownerKeyFlagsOf(event->buttons(), event->modifiers());
    const QPoint point = event->position().toPoint();
    runGuarded([&] {
        if (event->button() == Qt::LeftButton) {
            Q_EMIT leftReleased();
            if (m_owner)
                m_owner->OnLButtonUp(this, flags, point);
            else
                OnLButtonUp(flags, point);
        } else if (event->button() == Qt::RightButton) {
            Q_EMIT rightReleased();
            if (m_owner)
                m_owner->OnRButtonUp(this, flags, point);
            else
                OnRButtonUp(flags, point);
        }
    });
    event->accept();
}

// Qt sends the second press of a double click here instead of to mousePressEvent. A left double
// click therefore gives leftPressed once, OnLButtonDblClk once and leftReleased twice.
void COwnerCtl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const OwnerKeyFlags flags = ownerKeyFlagsOf(event->buttons(), event->modifiers());
    const QPoint point = event->position().toPoint();
    runGuarded([&] {
        if (event->button() == Qt::LeftButton) {
            if (m_owner)
                m_owner->OnLButtonDblClk(this, flags, point);
            else
                OnLButtonDblClk(flags, point);
        } else if (event->button() == Qt::RightButton) {
            if (m_owner)
                m_owner->OnRButtonDblClk(this, flags, point);
            else
                OnRButtonDblClk(flags, point);
        }
    });
    event->accept();
}

void COwnerCtl::mouseMoveEvent(QMouseEvent* event)
{
    const OwnerKeyFlags flags = ownerKeyFlagsOf(event->buttons(), event->modifiers());
    const QPoint point = event->position().toPoint();
    runGuarded([&] {
        if (m_owner)
            m_owner->OnMouseMove(this, flags, point);
        else
            OnMouseMove(flags, point);
    });
}

void COwnerCtl::wheelEvent(QWheelEvent* event)
{
    // The wheel is the control's own, never the owner's.
    const OwnerKeyFlags flags = ownerKeyFlagsOf(event->buttons(), event->modifiers());
    // Qt counts in eighths of a degree, so a common wheel notch of 15 degrees gives 120 or -120.
    // The point is in screen coordinates, unlike that of the other mouse handlers.
    const int delta = event->angleDelta().y();
    const QPoint point = event->globalPosition().toPoint();
    runGuarded([&] { OnMouseWheel(flags, delta, point); });
    event->accept();
}

void COwnerCtl::keyPressEvent(QKeyEvent* event)
{
    const int repeat = qMax(1, event->count());
    runGuarded([&] {
        if (m_owner)
            m_owner->OnKeyDown(this, event->key(), repeat, event->modifiers());
        else
            OnKeyDown(event->key(), repeat, event->modifiers());
        // Qt delivers the character with its key; the owner sees it as a character of its own.
        if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
            if (m_owner)
                m_owner->OnChar(this, event->text(), repeat, event->modifiers());
            else
                OnChar(event->text(), repeat, event->modifiers());
        }
    });
    // Enter and Escape belong to the dialog too: its default button and its Cancel.
    const int key = event->key();
    // Ignoring the event passes it on to the parent after the handlers above have had it, so a
    // handler cannot keep these keys from the dialog.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
        event->ignore();
    else
        event->accept();
}

void COwnerCtl::keyReleaseEvent(QKeyEvent* event)
{
    // A held key repeats its press only; X's releases between the repeats are not the key's.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const int repeat = qMax(1, event->count());
    runGuarded([&] {
        if (m_owner)
            m_owner->OnKeyUp(this, event->key(), repeat, event->modifiers());
        else
            OnKeyUp(event->key(), repeat, event->modifiers());
    });
    event->accept();
}

void COwnerCtl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    runGuarded([&] { OnSetFocus(event->reason()); });
}

void COwnerCtl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    runGuarded([&] { OnKillFocus(event->reason()); });
}

void COwnerCtl::timerEvent(QTimerEvent* event)
{
    // The delayed repaint uses its own QTimer object and does not come through here; this is for
    // timers started on the control itself. OnOtherTimer as written above passes them on to
    // QWidget.
    runGuarded([&] { OnOtherTimer(event); });
}
