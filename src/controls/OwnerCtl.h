// The owner-drawn control: a plain surface that hands its painting and its mouse and keyboard
// input to an owner object (a preview dialog, the designer view), or to its own virtual
// operations when it has none or a derived control overrides them.
#pragma once

#include "foundation/Events.h"

#include <QFlags>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

class COwnerCtl;
class QPainter;
class QTimerEvent;

// The state of the buttons and of Shift and Control with a mouse event, with the platform's bits
// so that owners which pass them on keep their meaning.
enum class OwnerKeyFlag : unsigned {
    LeftButton = 0x0001,
    RightButton = 0x0002,
    Shift = 0x0004,
    Control = 0x0008,
    MiddleButton = 0x0010,
};
Q_DECLARE_FLAGS(OwnerKeyFlags, OwnerKeyFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(OwnerKeyFlags)

// What an owner of the control implements: twelve operations in this order. Each default passes
// the call on to the control's own operation of the same name, so an owner overrides only what it
// needs. Points are in the control's coordinates, except the wheel's, which is on the screen.
class COwnerCtlOwner {
public:
    virtual ~COwnerCtlOwner();

    // Paints the whole of `client` (nothing is erased before); `draw` is a copy of it.
    virtual void Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw);
    virtual void OnLButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point);
    virtual void OnLButtonUp(COwnerCtl* control, OwnerKeyFlags flags, QPoint point);
    virtual void OnLButtonDblClk(COwnerCtl* control, OwnerKeyFlags flags, QPoint point);
    virtual void OnRButtonDown(COwnerCtl* control, OwnerKeyFlags flags, QPoint point);
    virtual void OnRButtonUp(COwnerCtl* control, OwnerKeyFlags flags, QPoint point);
    virtual void OnRButtonDblClk(COwnerCtl* control, OwnerKeyFlags flags, QPoint point);
    virtual void OnMouseMove(COwnerCtl* control, OwnerKeyFlags flags, QPoint point);
    virtual void OnMouseWheel(COwnerCtl* control, OwnerKeyFlags flags, int delta, QPoint screenPoint);
    // The key is a Qt::Key; the repeat count is 1 unless the system folded auto-repeats together.
    virtual void OnKeyDown(COwnerCtl* control, int key, int repeatCount, Qt::KeyboardModifiers modifiers);
    virtual void OnKeyUp(COwnerCtl* control, int key, int repeatCount, Qt::KeyboardModifiers modifiers);
    virtual void OnChar(COwnerCtl* control, const QString& text, int repeatCount, Qt::KeyboardModifiers modifiers);
};

// Subscribed to the application's event source for its whole life (it ignores every event): the
// owner's dialog may rely on the control being a sink.
class COwnerCtl : public QWidget, public EventSink {
    Q_OBJECT
public:
    explicit COwnerCtl(COwnerCtlOwner* owner, QWidget* parent = nullptr);
    ~COwnerCtl() override;

    COwnerCtlOwner* owner() const { return m_owner; }

    // Puts the control in place of the parent's child of that object name (a placeholder of the
    // dialog's layout): same geometry, place in the layout, name and tab order; the placeholder is
    // deleted. Calls OnAttached and returns true; false when there is no such child.
    bool AttachToDlgItem(const QString& name, QWidget* parent);

    // A repaint at the next paint event.
    virtual void Invalidate();
    // A repaint now, through Draw. A pending delayed repaint stays pending.
    virtual void RedrawNow();
    // A repaint after `ms`: restarts the one pending delayed repaint, so two calls in a row leave
    // one, with the second period. A paint before it fires cancels it.
    virtual void InvalidateAfter(int ms);
    bool repaintPending() const { return m_pendingRepaint.isActive(); }
    int pendingPeriod() const { return m_pendingRepaint.interval(); }

    // The control's own operations, used without an owner and by the owner's defaults; each does
    // nothing here.
    virtual void Draw(QPainter& painter, const QRect& client, QRect draw);
    virtual void OnLButtonDown(OwnerKeyFlags flags, QPoint point);
    virtual void OnLButtonUp(OwnerKeyFlags flags, QPoint point);
    virtual void OnLButtonDblClk(OwnerKeyFlags flags, QPoint point);
    virtual void OnRButtonDown(OwnerKeyFlags flags, QPoint point);
    virtual void OnRButtonUp(OwnerKeyFlags flags, QPoint point);
    virtual void OnRButtonDblClk(OwnerKeyFlags flags, QPoint point);
    virtual void OnMouseMove(OwnerKeyFlags flags, QPoint point);
    virtual void OnMouseWheel(OwnerKeyFlags flags, int delta, QPoint screenPoint);
    virtual void OnKeyDown(int key, int repeatCount, Qt::KeyboardModifiers modifiers);
    virtual void OnKeyUp(int key, int repeatCount, Qt::KeyboardModifiers modifiers);
    virtual void OnChar(const QString& text, int repeatCount, Qt::KeyboardModifiers modifiers);
    virtual void OnSetFocus(Qt::FocusReason reason);
    virtual void OnKillFocus(Qt::FocusReason reason);
    // Timers of a derived control; passed on to QWidget here.
    virtual void OnOtherTimer(QTimerEvent* event);
    // After AttachToDlgItem has put the control in place.
    virtual void OnAttached();

    int OnEvent(EventSource* source, Event* event) override;

Q_SIGNALS:
    // One per button transition, sent before the owner sees it; a double click sends none.
    void leftPressed();
    void leftReleased();
    void rightPressed();
    void rightReleased();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    COwnerCtlOwner* m_owner;
    QTimer m_pendingRepaint;
    bool m_drawingNow = false;
};
