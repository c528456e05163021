/*
 * An edit field for a number, with an arrow at one side that opens a pop-up slider. Typed text
 * goes through OnTextUpdate, and a value moved on the slider goes through ChangeValue to
 * OnPopupValue, which rewrites the text; both end in valueChanged. The pop-up is a child of the
 * field, deletes itself when closed and reports its end once, through Finish and OnPopupClosed.
 * Field and pop-up point at each other, so the field cuts the link before it goes.
 */
#include "controls/SliderButton.h"

#include "controls/shell/DialogUnits.h"
#include "foundation/Exceptions.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <qdrawutil.h>

#include <algorithm>

// Every Qt handler below reports what it catches: nothing thrown may cross the event loop.
#define SLIDER_GUARD_BEGIN try {
// Closes the block that SLIDER_GUARD_BEGIN opens, so both must stand in the same function, and
// names declared between them end here.
#define SLIDER_GUARD_END                                                                                               \
    }                                                                                                                  \
    catch (...) { ReportCurrentException(); }

wcSliderButton::wcSliderButton(QWidget* parent, const QString& unit) : CUpDownEdit(parent), m_unit(unit)
{
    // Moves without a button held are needed to change the cursor between arrow and text.
    setMouseTracking(true);
    Recompute();
}

wcSliderButton::~wcSliderButton()
{
    // The pop-up must not call back into a button that is half gone.
    if (m_popup) {
        // The pop-up's destructor runs Finish, which skips its calls to the button when this is
        // null. Left to QWidget's destructor, the child would be deleted after this class's part
        // had already gone.
        m_popup->m_button = nullptr;
        delete m_popup.data();
    }
}

// The bounds are kept here as well, for checking typed text and for opening the slider. A pop-up
// that is already open keeps the bounds it was given.
void wcSliderButton::SetRange(int minimum, int maximum)
{
    CUpDownEdit::SetRange(minimum, maximum);
    m_min = minimum;
    m_max = maximum;
}

// The text on show stays as it is; the new unit appears when a value is next written.
void wcSliderButton::SetUnit(const QString& unit)
{
    m_unit = unit;
}

void wcSliderButton::SetButtonSide(ButtonSide side)
{
    m_left = side == ButtonSide::Left;
    Recompute();
}

void wcSliderButton::ShowButton(bool shown)
{
    m_shown = shown;
    Recompute();
}

QString wcSliderButton::FormatValue(int value) const
{
    return FormatSliderValue(value, GetMin(), m_unit);
}

// Writes the text only; the callers below set m_value themselves.
void wcSliderButton::SetValueText(int value)
{
    SetTextQuietly(FormatValue(value));
}

int wcSliderButton::Check() const
{
    return CheckSliderText(text(), m_min, m_max);
}

// Disabled wins over pushed.
wcSliderButton::Look wcSliderButton::ButtonLook() const
{
    if (!isEnabled())
        return Look::Inactive;
    return m_pushedLook ? Look::Pushed : Look::Normal;
}

// Parses at most the first 512 characters. A value outside the range leaves m_value at the last
// good one: with a range of 0 to 100, typing 150 after 15 keeps 15 and calls OnOutOfRange.
void wcSliderButton::OnTextUpdate()
{
    const int value = ParseValue(text().left(512));
    if (value >= m_min && value <= m_max) {
        m_value = value;
        Q_EMIT valueChanged(value);
    } else {
        OnOutOfRange();
    }
}

// Must run after any change to the size, the side or the visibility of the button, since painting
// and hit tests rely on its rectangle.
void wcSliderButton::Recompute()
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const int clientHeight = std::max(0, height() - 2 * frame);
    // Four fifths of the inner height: a field 24 pixels high with a frame of 2 has 20 inside and
    // a button 16 wide.
    const int width = m_shown ? clientHeight * 8 / 10 : 0;
    if (!m_shown)
        m_buttonRect = QRect();
    else if (m_left)
        m_buttonRect = QRect(frame, frame, width, clientHeight);
    else
        m_buttonRect = QRect(this->width() - frame - width, frame, width, clientHeight);
    // Reserves the button's width so that the text does not run beneath it; a hidden button has
    // width 0 and gives the room back.
    setTextMargins(m_left ? width : 0, 0, m_left ? 0 : width, 0);
    update();
}

void wcSliderButton::SetLook(bool pushed)
{
    if (m_pushedLook == pushed)
        return;
    m_pushedLook = pushed;
    update(m_buttonRect);
}

// Returns false when the button is hidden or a pop-up is already open, so a second press or key
// does not open another.
bool wcSliderButton::OpenPopup(int globalX, bool keyboard)
{
    if (!m_shown || m_popup)
        return false;
    const int typed = ParseValue(text());
    // std::clamp needs its lower bound first, hence the min and max, which allow for a range given
    // the other way round. A typed 150 in a range of 0 to 100 becomes 100, and the text is
    // rewritten to match.
    const int value = std::clamp(typed, std::min(m_min, m_max), std::max(m_min, m_max));
    if (value != typed)
        SetValueText(value);
    m_value = value;
    SetLook(true);
    const SliderPopupGeometry geometry = SliderPopupGeometry::fromBaseUnits(DialogBaseUnits());
    // The pop-up's top edge lies a gap below the button's bottom edge, in screen coordinates.
    const int top = mapToGlobal(QPoint(0, m_buttonRect.y() + m_buttonRect.height())).y() + geometry.gap;
    m_popup = new wcSliderPopup(this, globalX, top, value, m_min, m_max, keyboard);
    m_popup->show();
    return true;
}

// Text and m_value are set before the signal, so receivers find the field already up to date.
void wcSliderButton::OnPopupValue(int value)
{
    SetValueText(value);
    m_value = value;
    // Painted at once and not at the next paint event, so the number follows the drag even when a
    // receiver of the signal takes long.
    repaint();
    Q_EMIT valueChanged(value);
}

void wcSliderButton::OnPopupClosed(int value)
{
    // The release that would clear this may have gone to the pop-up and not to the field.
    m_pressed = false;
    SetLook(false);
    Q_EMIT popupClosed(value);
}

void wcSliderButton::resizeEvent(QResizeEvent* event)
{
    CUpDownEdit::resizeEvent(event);
    Recompute();
}

void wcSliderButton::paintEvent(QPaintEvent* event)
{
    // The edit field paints first and the button is drawn over it.
    CUpDownEdit::paintEvent(event);
    if (!m_shown || m_buttonRect.isEmpty())
        return;
    QPainter painter(this);
    const Look look = ButtonLook();
    const QPalette& colours = palette();
    // A flat scroll arrow: face, a one-pixel edge, the arrow moved by a pixel when pushed.
    painter.fillRect(m_buttonRect, colours.color(QPalette::Button));
    painter.setPen(colours.color(look == Look::Pushed ? QPalette::Dark : QPalette::Mid));
    painter.drawRect(m_buttonRect.adjusted(0, 0, -1, -1));
    QStyleOption arrow;
    arrow.initFrom(this);
    // A fifth of the width on each side, but at least 2 pixels: a button 16 wide gets 3.
    const int inset = std::max(2, m_buttonRect.width() / 5);
    arrow.rect = m_buttonRect.adjusted(inset, inset, -inset, -inset);
    if (look == Look::Pushed)
        arrow.rect.translate(1, 1);
    arrow.state = look == Look::Inactive ? QStyle::State_None : QStyle::State_Enabled;
    if (look == Look::Inactive)
        arrow.palette.setCurrentColorGroup(QPalette::Disabled);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
}

void wcSliderButton::mousePressEvent(QMouseEvent* event)
{
    SLIDER_GUARD_BEGIN
    if (event->button() == Qt::LeftButton && m_shown && m_buttonRect.contains(event->position().toPoint())) {
        m_pressed = true;
        event->accept();
        // The pop-up places its thumb at this x, so the press that opened it can go on as a drag.
        OpenPopup(int(event->globalPosition().x()), false);
        return;
    }
    CUpDownEdit::mousePressEvent(event);
    SLIDER_GUARD_END
}

void wcSliderButton::mouseMoveEvent(QMouseEvent* event)
{
    const bool onButton = m_shown && m_buttonRect.contains(event->position().toPoint());
    // While the button is held the edit field gets no moves, so the drag does not select text.
    if (m_pressed) {
        SetLook(onButton || m_popup);
        return;
    }
    setCursor(onButton ? Qt::ArrowCursor : Qt::IBeamCursor);
    CUpDownEdit::mouseMoveEvent(event);
}

void wcSliderButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressed && event->button() == Qt::LeftButton) {
        m_pressed = false;
        // The arrow stays pushed for as long as the pop-up is open.
        SetLook(bool(m_popup));
        return;
    }
    CUpDownEdit::mouseReleaseEvent(event);
}

void wcSliderButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on the arrow is not a word selection.
    if (m_shown && m_buttonRect.contains(event->position().toPoint()))
        return;
    CUpDownEdit::mouseDoubleClickEvent(event);
}

void wcSliderButton::keyPressEvent(QKeyEvent* event)
{
    SLIDER_GUARD_BEGIN
    // Ctrl with the period, or with the keypad's decimal point.
    const bool period = event->key() == Qt::Key_Period
        || (event->key() == Qt::Key_Comma && (event->modifiers() & Qt::KeypadModifier));
    if ((event->modifiers() & Qt::ControlModifier) && period) {
        // Without a mouse position the thumb goes over the middle of the button, and the last
        // argument starts the pop-up in keyboard mode.
        OpenPopup(mapToGlobal(m_buttonRect.center()).x(), true);
        return;
    }
    CUpDownEdit::keyPressEvent(event);
    SLIDER_GUARD_END
}

// ---------------------------------------------------------------------------------------------

wcSliderPopup::wcSliderPopup(wcSliderButton* button, int globalX, int top, int value, int minimum, int maximum,
                             bool keyboard)
    : QWidget(button, Qt::Popup), m_button(button), m_min(minimum), m_max(maximum), m_keyboard(keyboard)
{
    // close() is therefore enough to end the pop-up; the handlers below do not delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_geometry = SliderPopupGeometry::fromBaseUnits(DialogBaseUnits());
    m_value = std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum));
    m_thumb = SliderThumbFromValue(m_value, m_min, m_max, m_geometry.trackLength);
    // Placed so that the thumb lands on globalX: for 500, with the thumb at 40 on a track that
    // starts at 10, the left edge is 450.
    setGeometry(globalX - m_thumb - m_geometry.trackStart, top, m_geometry.width, m_geometry.height);
    // Lets mouseMoveEvent ignore moves that arrive while the mouse has not really left its place.
    m_openX = QCursor::pos().x();
    qApp->installEventFilter(this);
}

// Covers a pop-up deleted without being closed; after a normal close Finish has already run and
// returns at once.
wcSliderPopup::~wcSliderPopup()
{
    Finish();
}

// An x beyond either end of the track counts as that end, so a drag may leave the window.
int wcSliderPopup::ValueAt(int x) const
{
    const int thumb = std::clamp(x - m_geometry.trackStart, 0, m_geometry.trackLength);
    return SliderValueFromThumb(thumb, m_min, m_max, m_geometry.trackLength);
}

// A value outside the range is dropped, not pulled in: from 98, a step of 5 with a maximum of 100
// would leave 98. Dropping an equal value keeps small mouse moves from sending the same number
// again.
void wcSliderPopup::ChangeValue(int value)
{
    if (value < m_min || value > m_max || value == m_value)
        return;
    m_value = value;
    // Derived from the value and not from the mouse, so the thumb rests only at positions that
    // stand for a whole value.
    m_thumb = SliderThumbFromValue(m_value, m_min, m_max, m_geometry.trackLength);
    update();
    m_changed = true;
    if (m_button)
        m_button->OnPopupValue(value);
}

void wcSliderPopup::Finish()
{
    if (m_finished)
        return;
    // Set before any call to the outside, because closing, hiding and destruction all lead here
    // and the button must hear of the end once.
    m_finished = true;
    qApp->removeEventFilter(this);
    if (!m_button)
        return;
    // Read before OnPopupClosed, whose receivers may move the focus.
    const bool hadFocus = hasFocus() || QApplication::activePopupWidget() == this;
    // Also reached from the destructor: what the closing's receivers throw ends here.
    try {
        m_button->OnPopupClosed(m_value);
    } catch (...) {
        ReportCurrentException();
    }
    if (hadFocus && m_button)
        m_button->setFocus(Qt::PopupFocusReason);
}

bool wcSliderPopup::event(QEvent* event)
{
    if (event->type() == QEvent::ApplicationDeactivate && !m_finished) {
        close();
        return true;
    }
    if (event->type() == QEvent::Hide && !m_finished) {
        // Hidden some other way than by closing (its window went): it ends all the same.
        Finish();
        // WA_DeleteOnClose does not act on a mere hide, and deleting at once would destroy the
        // object in the middle of its own event.
        deleteLater();
    }
    return QWidget::event(event);
}

// Installed on the application, so it sees the events of every object in the GUI thread. It
// returns false to let them all go on to their receivers.
bool wcSliderPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationDeactivate && !m_finished)
        close();
    return false;
}

void wcSliderPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Button));
    const QSize dbu = DialogBaseUnits();
    const int start = m_geometry.trackStart;
    const int groove = dbu.height() * 7 / 16; // 3.5 vertical dialog units
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawLine(start, groove, start + m_geometry.trackLength, groove);
    painter.setPen(colours.color(QPalette::Midlight));
    painter.drawLine(start, groove + 1, start + m_geometry.trackLength, groove + 1);

    // The thumb: a triangle pointing up at the groove, 5 vertical dialog units tall.
    const int x = start + m_thumb;
    const int tip = groove + 2;
    // With a base unit height of 16 the groove is at 7, the tip at 9 and the base at 19, 10 below
    // the tip, which makes half the width 6. The cap keeps the thumb off the bottom edge of the
    // panel.
    const int base = std::min(height() - 3, tip + dbu.height() * 5 / 8);
    const int half = std::max(2, (base - tip) * 3 / 5);
    const QPoint corners[3] = {{x, tip}, {x + half, base}, {x - half, base}};
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.color(QPalette::Light));
    painter.drawPolygon(corners, 3);
    painter.setPen(colours.color(QPalette::Midlight));
    painter.drawLine(corners[2], corners[0]);
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawLine(corners[0], corners[1]);
    painter.drawLine(corners[1], corners[2]);
    painter.setPen(colours.color(QPalette::Button));
    painter.drawLine(corners[0] + QPoint(0, 2), corners[0] + QPoint(0, 3));

    // Drawn last, so the raised edge lies over everything else.
    qDrawWinPanel(&painter, rect(), colours, false);
}

void wcSliderPopup::mousePressEvent(QMouseEvent* event)
{
    SLIDER_GUARD_BEGIN
    const QPoint at = event->position().toPoint();
    // A pop-up also receives presses made outside it, and such a press ends it with the value as
    // it stands.
    if (!rect().contains(at)) {
        close();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        ChangeValue(ValueAt(at.x()));
        m_inside = true;
    }
    SLIDER_GUARD_END
}

void wcSliderPopup::mouseMoveEvent(QMouseEvent* event)
{
    SLIDER_GUARD_BEGIN
    const QPoint at = event->position().toPoint();
    if (!m_moved) {
        // Only x is compared. Once the mouse has really moved, m_moved stays set and later moves
        // count even at the opening position.
        if (int(event->globalPosition().x()) == m_openX)
            return;
        m_moved = true;
    }
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (rect().contains(at)) {
        m_inside = true;
        // Dragging inside the window ends keyboard mode, so the coming release closes the pop-up.
        m_keyboard = false;
    }
    // Also runs outside the window, where ValueAt holds the value at the nearer end of the track.
    ChangeValue(ValueAt(at.x()));
    SLIDER_GUARD_END
}

void wcSliderPopup::mouseReleaseEvent(QMouseEvent* event)
{
    SLIDER_GUARD_BEGIN
    if (event->button() != Qt::LeftButton || m_keyboard)
        return;
    if (m_changed || m_inside)
        close();
    else
        m_keyboard = true; // a click on the arrow without a drag leaves it open for the keys
    SLIDER_GUARD_END
}

void wcSliderPopup::mouseDoubleClickEvent(QMouseEvent*)
{
    close();
}

void wcSliderPopup::keyPressEvent(QKeyEvent* event)
{
    SLIDER_GUARD_BEGIN
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        if (m_value < m_max)
            ChangeValue(m_value + m_step);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        if (m_value > m_min)
            ChangeValue(m_value - m_step);
        break;
    case Qt::Key_End: ChangeValue(m_max); break;
    case Qt::Key_Home: ChangeValue(m_min); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: // keeps the value tracked so far
    case Qt::Key_Space: close(); break;
    default: break;
    }
    SLIDER_GUARD_END
}

void wcSliderPopup::closeEvent(QCloseEvent* event)
{
    Finish();
    QWidget::closeEvent(event);
}
