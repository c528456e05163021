/*
 * Draws a button that shows a colour beside a drop-down arrow, and the pop-up palette that a click
 * on it opens. The pop-up reports to the picker through OnSelChange while the hot cell moves, and
 * through OnSelEndOK or OnSelEndCancel when it ends; the picker stores the colour and emits the
 * signals. Mouse release, keys, loss of the application's active state and closing from outside
 * all end in EndSelection, which m_ended lets run only once. Cell positions and the steps of the
 * arrow keys come from ColourPopupLayout. The custom box leads to a colour dialog, which a hook
 * can replace.
 */
#include "controls/ColourPicker.h"

#include "controls/HandlerGuard.h"

#include <QApplication>
#include <QColorDialog>
#include <qdrawutil.h>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>

namespace {

// One hook for the whole program, created on first use; while it is empty, Qt's own dialog runs.
ColourDialogHook& colourDialogHook()
{
    static ColourDialogHook hook;
    return hook;
}

std::optional<ColourRef> runColourDialog(ColourRef initial, QWidget* parent)
{
    if (const ColourDialogHook& hook = colourDialogHook())
        return hook(initial, parent);
    const QColor chosen = QColorDialog::getColor(toQColor(initial), parent);
    // getColor reports a cancelled dialog as an invalid colour.
    if (!chosen.isValid())
        return std::nullopt;
    return toColourRef(chosen);
}

// A one-pixel border: raised (light above and left) or sunken.
void drawPickerCellBorder(QPainter& painter, const QRect& rect, const QPalette& palette, bool raised)
{
    const QColor topLeft = raised ? palette.color(QPalette::Light) : palette.color(QPalette::Dark);
    const QColor bottomRight = raised ? palette.color(QPalette::Dark) : palette.color(QPalette::Light);
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    // Drawn second, so the two corners shared with the first pair of lines take this colour.
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

} // namespace

// Returns the hook it replaces, so that a caller can put it back afterwards. An empty hook brings
// back Qt's dialog.
ColourDialogHook setColourDialogHook(ColourDialogHook hook)
{
    ColourDialogHook previous = std::move(colourDialogHook());
    colourDialogHook() = std::move(hook);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// The button

CColourPicker::CColourPicker(QWidget* parent)
    : QPushButton(parent),
      m_background(toColourRef(palette().color(QPalette::Button))),
      m_text(toColourRef(palette().color(QPalette::ButtonText))),
      m_defaultText(QStringLiteral("Automatic")),
      m_customText(QStringLiteral("More Colors..."))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(arrowSize() + 2 * edgeY());
    setMinimumWidth(2 * (arrowSize() + edgeX()));
    connect(this, &QPushButton::clicked, this, [this] { runGuarded([this] { OnClicked(); }); });
}

CColourPicker::~CColourPicker()
{
    // The pop-up is also a child widget, which QWidget's destructor would delete only after the
    // picker's own members are gone.
    delete m_popup;
}

int CColourPicker::edgeX() const
{
    // At least one pixel, even for a style without a frame.
    return qMax(1, style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this));
}

int CColourPicker::edgeY() const
{
    return edgeX();
}

int CColourPicker::arrowSize() const
{
    // Never less than five edges: an extent of 16 with an edge of 2 stays 16, while an edge of 4
    // gives 20.
    return qMax(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 5 * qMax(edgeX(), edgeY()));
}

QSize CColourPicker::sizeHint() const
{
    // With an arrow of 16 and an edge of 2 this is 48 by 20, against a minimum of 36 by 20.
    return {qMax(2 * (arrowSize() + edgeX()), 3 * arrowSize()), arrowSize() + 2 * edgeY()};
}

QSize CColourPicker::minimumSizeHint() const
{
    return {2 * (arrowSize() + edgeX()), arrowSize() + 2 * edgeY()};
}

// m_mode decides which of the two colours the picker edits; SetColour makes the same choice.
ColourRef CColourPicker::GetColour() const
{
    return m_mode == Mode::TextColour ? m_text : m_background;
}

void CColourPicker::SetColour(ColourRef colour)
{
    if (m_mode == Mode::TextColour)
        SetTextColour(colour);
    else
        SetBkColour(colour);
}

void CColourPicker::SetBkColour(ColourRef colour)
{
    m_background = colour;
    // repaint draws before it returns. A hidden button needs none, as it is painted with the new
    // colour once shown.
    if (isVisible())
        repaint();
}

void CColourPicker::SetTextColour(ColourRef colour)
{
    m_text = colour;
    if (isVisible())
        repaint();
}

void CColourPicker::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    const int a = arrowSize();
    // QRect counts both corner points as inside, hence the -1. With a width of 100, an arrow of 16
    // and an edge of 2 it spans pixels 82 to 97.
    m_arrow = QRect(QPoint(width() - a - edgeX(), edgeY()), QPoint(width() - edgeX() - 1, height() - edgeY() - 1));
}

void CColourPicker::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // The sizes set in the constructor derive from the style's metrics, so a new style needs them
    // computed again.
    if (event->type() == QEvent::StyleChange) {
        setFixedHeight(arrowSize() + 2 * edgeY());
        setMinimumWidth(2 * (arrowSize() + edgeX()));
    }
}

void CColourPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    // The arrow stays pressed for as long as the pop-up is open, not just while the mouse button
    // is down.
    const bool selected = m_popupOpen || isDown();
    const bool enabled = isEnabled();
    const int ex = edgeX();
    const int ey = edgeY();

    // The arrow, as a scroll bar's down button.
    qDrawWinButton(&painter, m_arrow, pal, selected, &pal.brush(QPalette::Button));
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = m_arrow.adjusted(2, 2, -2, -2).translated(selected ? QPoint(1, 1) : QPoint());
    if (!enabled)
        arrow.state &= ~QStyle::State_Enabled;
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);

    qDrawWinPanel(&painter, rect(), pal, true);
    // The area inside the frame, left of the arrow: at a width of 100 with an edge of 2 and an
    // arrow of 16 it ends at pixel 81.
    const QRect swatch = rect().adjusted(ex, ey, -ex - m_arrow.width(), -ey);
    // CLR_DEFAULT stands for no particular colour, so the button face is shown, as for a disabled
    // picker.
    const bool plain = !enabled || m_background == CLR_DEFAULT;
    painter.fillRect(swatch, plain ? pal.color(QPalette::Button) : toQColor(m_background));

    const QString caption = text();
    if (!caption.isEmpty()) {
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        if (enabled) {
            painter.setPen(m_text == CLR_DEFAULT ? QColor(Qt::black) : toQColor(m_text));
            painter.drawText(swatch, flags, caption);
        } else {
            // Disabled text is drawn twice, with a light copy one pixel right and down under the
            // dark one, which makes it look engraved.
            painter.setPen(pal.color(QPalette::Light));
            painter.drawText(swatch.translated(1, 1), flags, caption);
            painter.setPen(pal.color(QPalette::Dark));
            painter.drawText(swatch, flags, caption);
        }
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = swatch.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void CColourPicker::OnClicked()
{
    // One pop-up at a time: further clicks do nothing while it exists.
    if (m_popup)
        return;
    m_popupOpen = true;
    update();
    // Placed at the button's lower left corner in screen coordinates. The constructor shows the
    // pop-up itself, so it is already up when the signal goes out.
    m_popup = new CColourPickerPopup(mapToGlobal(QPoint(0, height())), GetColour(), this, m_defaultText, m_customText);
    Q_EMIT dropDownOpened(GetColour());
}

void CColourPicker::OnSelChange(ColourRef colour)
{
    // Without tracking, the picker keeps its colour until the selection ends.
    if (!m_track)
        return;
    SetColour(colour);
    Q_EMIT selectionChanged(colour);
}

void CColourPicker::OnSelEndOK(ColourRef colour)
{
    m_popupOpen = false;
    update();
    // Choosing the colour already set is no change: nothing at all is announced.
    if (colour == GetColour())
        return;
    // Set before the signals, so that a handler calling GetColour already sees the new colour.
    SetColour(colour);
    Q_EMIT popupClosed(colour);
    Q_EMIT selectionEnded(colour);
    Q_EMIT selectionChanged(colour);
}

void CColourPicker::OnSelEndCancel(ColourRef colour)
{
    m_popupOpen = false;
    update();
    // The pop-up passes the colour it was opened with, so this undoes what tracking has set in the
    // meantime.
    SetColour(colour);
    Q_EMIT popupClosed(colour);
    Q_EMIT selectionCancelled(colour);
}

// ---------------------------------------------------------------------------------------------
// The pop-up

ColourPopupLayout CColourPickerPopup::measure(const QFont& font, const QString& defaultText, const QString& customText)
{
    const QFontMetrics metrics(font);
    QSize text;
    // The larger width and height of the two captions, so one size fits both; an empty caption
    // does not count.
    for (const QString& t : {defaultText, customText})
        if (!t.isEmpty())
            text = text.expandedTo(QSize(metrics.horizontalAdvance(t), metrics.height()));
    return ColourPopupLayout(2, defaultText, customText, text);
}

CColourPickerPopup::CColourPickerPopup(QPoint position, ColourRef initial, CColourPicker* picker,
                                       const QString& defaultText, const QString& customText)
    : QWidget(picker, Qt::Popup | Qt::FramelessWindowHint),
      m_layout(measure(QApplication::font(this), defaultText, customText)),
      m_defaultText(defaultText),
      m_customText(customText),
      m_initialColour(initial),
      m_chosen(initial),
      m_picker(picker)
{
    // paintEvent fills the whole area itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, and hovering would not change
    // the selection.
    setMouseTracking(true);
    setFont(QApplication::font(this));
    m_initial = m_layout.initialIndex(initial);

    // On the picker's screen: shifted left at the right edge, above the picker at the bottom.
    QRect window(position, m_layout.size());
    const QScreen* screen = picker ? picker->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        if (window.right() > available.right())
            window.translate(available.right() - window.right(), 0);
        // Checked after the right edge, so a pop-up wider than the screen keeps its left side
        // visible.
        if (window.left() < available.left())
            window.moveLeft(available.left());
        // The pop-up starts at the picker's bottom, so it moves up by both heights. With the
        // picker 20 high and its bottom at 1000, a pop-up of 150 moves to 830 and ends just above
        // the picker.
        if (window.bottom() > available.bottom())
            window.translate(0, -(window.height() + (picker ? picker->height() : 0)));
    }
    setFixedSize(window.size());
    move(window.topLeft());
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { onApplicationState(state); });
    show();
}

CColourPickerPopup::~CColourPickerPopup() = default;

void CColourPickerPopup::onApplicationState(Qt::ApplicationState state)
{
    // Switching to another application cancels, as the pop-up should not stay behind over its
    // windows.
    if (state != Qt::ApplicationActive)
        runGuarded([this] { EndSelection(End::Cancel); });
}

void CColourPickerPopup::ChangeSelection(int index)
{
    // Only the cell that loses the mark and the one that gains it are repainted. The two text
    // boxes have negative indices, so they are tested by name; another negative value means that
    // no cell is hot.
    if (m_hot >= 0 || m_hot == ColourPopupLayout::kCustomBox || m_hot == ColourPopupLayout::kDefaultBox)
        update(m_layout.rectOf(m_hot));
    m_hot = index;
    update(m_layout.rectOf(m_hot));
    const ColourRef colour = ColourPopupLayout::colourOf(index, m_initialColour);
    // The custom box has no final colour until its dialog has run, so the last choice is kept for
    // now.
    if (index != ColourPopupLayout::kCustomBox)
        m_chosen = colour;
    if (m_picker)
        m_picker->OnSelChange(colour);
}

void CColourPickerPopup::EndSelection(End end)
{
    if (m_ended)
        return;
    // Set before anything else happens, because hiding, the dialog and close() can all lead back
    // here.
    m_ended = true;
    if (end == End::Choice && m_hot == ColourPopupLayout::kCustomBox) {
        // The dialog is modal: the pop-up and its grab go first.
        hide();
        // The dialog belongs to the picker's window, as the pop-up is hidden by now. Cancelling it
        // cancels the whole selection.
        if (const std::optional<ColourRef> chosen = runColourDialog(m_initialColour, m_picker ? m_picker->window() : nullptr))
            m_chosen = *chosen;
        else
            end = End::Cancel;
    }
    if (end == End::Cancel)
        m_chosen = m_initialColour;
    // The picker's signals run handlers that may delete the picker, and this pop-up with it as its
    // child. The QPointer then turns null, and the closing below is skipped.
    const QPointer<CColourPickerPopup> self(this);
    if (m_picker) {
        if (end == End::Choice)
            m_picker->OnSelEndOK(m_chosen);
        else
            m_picker->OnSelEndCancel(m_chosen);
    }
    if (self) {
        close();
        // Deletion waits for the event loop, as this usually runs inside one of the pop-up's own
        // event handlers.
        deleteLater();
    }
}

void CColourPickerPopup::paintBorders(QPainter& painter, QRect rect, int index)
{
    // The hot mark wins over the initial one: a cell that is both looks raised, not sunken.
    if (index == m_hot)
        drawPickerCellBorder(painter, rect, palette(), true);
    else if (index == m_initial)
        drawPickerCellBorder(painter, rect, palette(), false);
}

void CColourPickerPopup::paintCell(QPainter& painter, int index)
{
    const QPalette& pal = palette();
    const QRect rect = m_layout.rectOf(index);
    const bool marked = index == m_initial && index != m_hot;
    const int m = m_layout.margin();
    // Indices from 0 up are colour cells; the two text boxes are handled below.
    if (index >= 0) {
        painter.fillRect(rect, marked ? pal.color(QPalette::Light) : pal.color(QPalette::Button));
        paintBorders(painter, rect, index);
        painter.setPen(pal.color(QPalette::Dark));
        painter.setBrush(toQColor(ColourPopupLayout::colours()[std::size_t(index)].colour));
        // A drawn outline is one pixel larger than its rectangle, hence the extra -1 on the right
        // and bottom. In an 18-pixel cell with a margin of 2, the square covers 12 pixels and
        // leaves 3 on each side.
        painter.drawRect(rect.adjusted(m + 1, m + 1, -(m + 1) - 1, -(m + 1) - 1));
        painter.setBrush(Qt::NoBrush);
        return;
    }
    painter.fillRect(rect, pal.color(QPalette::Button));
    QRect inner;
    const QString* caption = nullptr;
    if (index == ColourPopupLayout::kCustomBox) {
        // An etched line along the top, then the box under it.
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawLine(rect.left() + 2 * m, rect.top(), rect.right() - 2 * m, rect.top());
        painter.setPen(pal.color(QPalette::Light));
        painter.drawLine(rect.left() + 2 * m, rect.top() + 1, rect.right() - 2 * m, rect.top() + 1);
        inner = QRect(QPoint(rect.left() + 1, rect.top() + 2 * m), QPoint(rect.right() - 1, rect.bottom() - 1));
        painter.fillRect(inner, marked ? pal.color(QPalette::Midlight) : pal.color(QPalette::Button));
        paintBorders(painter, inner, index);
        caption = &m_customText;
    } else {
        // The default box has a dark frame inset by two margins, and its hot or initial border
        // runs round the whole cell.
        inner = rect.adjusted(1, 1, -1, -1);
        painter.fillRect(inner, marked ? pal.color(QPalette::Midlight) : pal.color(QPalette::Button));
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawRect(rect.adjusted(2 * m, 2 * m, -2 * m - 1, -2 * m - 1));
        paintBorders(painter, rect, index);
        caption = &m_defaultText;
    }
    painter.setPen(pal.color(QPalette::ButtonText));
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, *caption);
}

void CColourPickerPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    if (m_layout.hasDefaultBox())
        paintCell(painter, ColourPopupLayout::kDefaultBox);
    for (int i = 0; i < ColourPopupLayout::kColours; ++i)
        paintCell(painter, i);
    if (m_layout.hasCustomBox())
        paintCell(painter, ColourPopupLayout::kCustomBox);
    // The frame comes last, so that no cell paints over it.
    qDrawWinPanel(&painter, rect(), palette(), false);
}

void CColourPickerPopup::mouseMoveEvent(QMouseEvent* event)
{
    runGuarded([&] {
        const int index = m_layout.indexAt(event->position().toPoint());
        const bool box = index == ColourPopupLayout::kCustomBox || index == ColourPopupLayout::kDefaultBox;
        // A colour cell reacts when the pointer enters it, a text box on each move over it. Places
        // without a cell leave the selection as it was, so the last hot cell stays chosen.
        if (box || (index >= 0 && index != m_hot))
            ChangeSelection(index);
    });
}

void CColourPickerPopup::mousePressEvent(QMouseEvent* event)
{
    // The selection ends on the release, inside or outside: a press must not close the pop-up
    // as Qt's own handling would.
    event->accept();
}

void CColourPickerPopup::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Releases outside arrive here too, as the pop-up holds the mouse, so the position is compared
    // in screen coordinates. Inside, the hot cell counts, not the place of the release; with no
    // cell hot yet, the initial colour is passed on.
    const bool inside = geometry().contains(event->globalPosition().toPoint());
    runGuarded([&] { EndSelection(inside ? End::Choice : End::Cancel); });
}

void CColourPickerPopup::keyPressEvent(QKeyEvent* event)
{
    runGuarded([&] {
        switch (event->key()) {
        case Qt::Key_Down:
            // The arrow keys only move the hot cell; the selection ends with Return, Enter, Space
            // or Escape.
            ChangeSelection(m_layout.nextIndex(m_hot, ColourPopupLayout::Key::Down));
            break;
        case Qt::Key_Up:
            ChangeSelection(m_layout.nextIndex(m_hot, ColourPopupLayout::Key::Up));
            break;
        case Qt::Key_Right:
            ChangeSelection(m_layout.nextIndex(m_hot, ColourPopupLayout::Key::Right));
            break;
        case Qt::Key_Left:
            ChangeSelection(m_layout.nextIndex(m_hot, ColourPopupLayout::Key::Left));
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            EndSelection(End::Choice);
            break;
        case Qt::Key_Escape:
            m_chosen = m_initialColour;
            EndSelection(End::Cancel);
            break;
        default:
            QWidget::keyPressEvent(event);
        }
    });
}

bool CColourPickerPopup::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The cells are painted and not widgets of their own, so the one under the pointer is
        // found by its rectangle. Passing that rectangle on makes the tip vanish when the pointer
        // leaves the cell.
        for (int i = 0; i < ColourPopupLayout::kColours; ++i) {
            const QRect cell = m_layout.rectOf(i);
            if (cell.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), QString::fromLatin1(ColourPopupLayout::colours()[std::size_t(i)].name),
                                   this, cell);
                return true;
            }
        }
        // Between the cells and over the text boxes there is no tip, and one still showing is
        // taken down.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void CColourPickerPopup::closeEvent(QCloseEvent* event)
{
    // Closed from outside (the window system, Qt's pop-up handling): the selection is cancelled,
    // so the picker never stays open.
    if (!m_ended)
        runGuarded([this] { EndSelection(End::Cancel); });
    // The close() made by EndSelection arrives with m_ended already set and comes straight here.
    QWidget::closeEvent(event);
}
