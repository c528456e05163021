/*
 * Paints the rows of a list and keeps its current item, top row and scroll bar in step. The row
 * arithmetic needs no window: Geometry() takes a snapshot of item count, row height, client height
 * and top, and painting, hit tests and scrolling work from it. A mouse position becomes a row
 * through RowAt and goes on to SetCurSel, while the arrow keys go through MoveCurrent.
 * UpdateScrollBar copies the top row to the scroll bar and the bar's own changes come back through
 * SetTopIndex, with a flag to keep the two from calling each other in a circle.
 */
#include "controls/PickListCtl.h"

#include "controls/shell/DialogUnits.h"
#include "controls/shell/ElidedText.h"
#include "foundation/Exceptions.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

// The y is measured from the top of the client area. With top 3 and rows of 20 pixels, y 45 gives
// 3 + 2 = 5, or -1 if there are only five items.
int PickListGeometry::RowAt(int y) const
{
    // Negative y needs its own test: integer division rounds towards zero, so -5 / 20 would be 0
    // and hit the top row.
    if (y < 0 || itemHeight <= 0)
        return -1;
    const int index = top + y / itemHeight;
    return index < count ? index : -1;
}

// The last permitted top fills the window with the final items: 10 items with 4 visible give 0 to
// 6. When everything fits, the inner max makes the upper bound 0, which std::clamp needs to be no
// less than the lower one.
int PickListGeometry::ClampTop(int wanted) const
{
    return std::clamp(wanted, 0, std::max(0, count - VisibleCount()));
}

// Moves the list as little as possible: an item above the window becomes the top row, one below it
// becomes the last whole row, and otherwise the top stays.
int PickListGeometry::TopToShow(int index) const
{
    if (index < top)
        return index;
    // A row cut off at the bottom counts as not in view. With a height of 90, rows of 20 and top
    // 0, item 4 ends at 100, so the new top is 4 - 4 + 1 = 1.
    if ((index - top + 1) * itemHeight > clientHeight)
        return index - VisibleCount() + 1;
    return top;
}

// ---------------------------------------------------------------------------------------------

CPickListCtl::CPickListCtl(QWidget* parent, Styles styles, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_styles(styles)
{
    // paintEvent fills the exposed area itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves must arrive with no button held, for the hover selection and for the cursor over the
    // grip.
    setMouseTracking(true);
    if (m_styles & HoverSelection) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Tab can still reach a hover list, but a click on it does not take the focus from another
        // widget.
        setFocusPolicy(Qt::TabFocus);
    } else {
        setFocusPolicy(Qt::StrongFocus);
    }
    // Rows, grip and scroll bar are all placed from contentsRect(), so this margin is what keeps
    // them off the frame.
    if (m_styles & Border)
        setContentsMargins(1, 1, 1, 1);
    m_scrollWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setSingleStep(1);
    m_scrollBar->hide();
    // UpdateScrollBar also changes the value. The flag lets only changes that come from the bar
    // itself move the list.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_syncingScrollBar)
            SetTopIndex(value);
    });
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, [this](int action) { OnScrollAction(action); });
    PlaceScrollBar();
}

CPickListCtl::~CPickListCtl() = default;

// Measured on first use and then kept; -1 means not measured. changeEvent resets it when the font
// changes.
int CPickListCtl::ItemHeight() const
{
    if (m_itemHeight < 0) {
        // The font's height with its external leading, at least a pixel.
        const QFontMetrics metrics(font());
        m_itemHeight = std::max(1, metrics.height() + std::max(0, metrics.leading()));
    }
    return m_itemHeight;
}

// A copy of the present state: take a new one after the items, the font, the size or the top has
// changed.
PickListGeometry CPickListCtl::Geometry() const
{
    return {int(m_items.size()), ItemHeight(), contentsRect().height(), m_top};
}

// Only a null text makes a separator; an empty but non-null string is an ordinary blank item. A
// separator does not become current even with makeCurrent, and making an item current here sends
// no selectionChanged.
int CPickListCtl::AddString(const QString& text, bool grey, bool makeCurrent)
{
    Item item;
    item.separator = text.isNull();
    item.grey = grey;
    item.text = text;
    m_items.push_back(std::move(item));
    const int index = int(m_items.size()) - 1;
    if (makeCurrent && !m_items.back().separator)
        m_current = index;
    // With redraw off nothing is brought up to date here; SetRedraw(true) does it once for all the
    // added items. The test against the visible count includes the row that may be partly shown at
    // the bottom.
    if (m_redraw) {
        UpdateScrollBar();
        if (makeCurrent || index <= m_top + VisibleCount())
            update(ItemRect(index));
    }
    return index;
}

// The selection is cleared without a selectionChanged.
void CPickListCtl::ResetContent()
{
    m_items.clear();
    m_current = -1;
    m_top = 0;
    if (m_redraw) {
        UpdateScrollBar();
        update();
    }
}

QString CPickListCtl::GetText(int index) const
{
    return index >= 0 && index < GetCount() ? m_items[size_t(index)].text : QString();
}

void CPickListCtl::SetItemValue(int index, const com::Variant& value)
{
    if (index >= 0 && index < GetCount())
        m_items[size_t(index)].value = value;
}

// The reference points into the item vector, so adding items or clearing the list can invalidate
// it. An index outside the items gives a shared empty value.
const com::Variant& CPickListCtl::GetItemValue(int index) const
{
    static const com::Variant empty;
    return index >= 0 && index < GetCount() ? m_items[size_t(index)].value : empty;
}

bool CPickListCtl::IsSeparator(int index) const
{
    return index >= 0 && index < GetCount() && m_items[size_t(index)].separator;
}

bool CPickListCtl::IsGrey(int index) const
{
    return index >= 0 && index < GetCount() && m_items[size_t(index)].grey;
}

// An index of -1 is ignored too, so this cannot clear the selection. Separators are not refused
// here; the mouse handlers test for them before calling.
void CPickListCtl::SetCurSel(int index)
{
    if (index < 0 || index >= GetCount() || index == m_current)
        return;
    m_current = index;
    if (m_redraw)
        update();
    // Sent last, because a receiver may destroy the list; no member is touched afterwards.
    Q_EMIT selectionChanged();
}

// The early return for an unchanged top also spares a repaint when the list is already at its end.
// With redraw off the top still moves, but nothing is shown until redraw is on again.
void CPickListCtl::SetTopIndex(int top)
{
    const int clamped = Geometry().ClampTop(top);
    if (clamped == m_top)
        return;
    m_top = clamped;
    if (m_redraw) {
        update();
        UpdateScrollBar();
    }
}

void CPickListCtl::EnsureVisible(int index)
{
    SetTopIndex(Geometry().TopToShow(index));
}

void CPickListCtl::SetRedraw(bool redraw)
{
    m_redraw = redraw;
    if (redraw) {
        UpdateScrollBar();
        update();
    }
}

// The index is not checked: an item scrolled off above gets a rectangle above the client area.
// With top 3 and rows of 20, item 5 starts 40 pixels below the client's top.
QRect CPickListCtl::ItemRect(int index) const
{
    const int h = ItemHeight();
    const QRect client = contentsRect();
    return {client.left(), client.top() + (index - m_top) * h, client.width(), h};
}

// A square in the bottom-right corner, as wide as the scroll bar. QRect::right() and bottom() name
// the last pixel inside, hence the + 1. Without the style the rectangle is empty and contains no
// point.
QRect CPickListCtl::GripRect() const
{
    if (!(m_styles & SizeGrip))
        return {};
    const QRect client = contentsRect();
    return {client.right() + 1 - m_scrollWidth, client.bottom() + 1 - m_scrollWidth, m_scrollWidth, m_scrollWidth};
}

void CPickListCtl::UpdateScrollBar()
{
    const PickListGeometry geometry = Geometry();
    // Both setRange, which may pull the value into the new range, and setValue can emit
    // valueChanged, so the flag covers them together.
    m_syncingScrollBar = true;
    // Only what changed: filling a long list calls this for every item.
    if (m_scrollBar->maximum() != geometry.ScrollMaximum() || m_scrollBar->minimum() != 0)
        m_scrollBar->setRange(0, geometry.ScrollMaximum());
    if (m_scrollBar->pageStep() != std::max(1, geometry.VisibleCount()))
        m_scrollBar->setPageStep(std::max(1, geometry.VisibleCount()));
    if (m_scrollBar->value() != m_top)
        m_scrollBar->setValue(m_top);
    m_syncingScrollBar = false;
    const bool shown = geometry.ScrollBarShown();
    // isVisibleTo asks whether the bar would show if the list did. isVisible would be false for as
    // long as the list itself is hidden. The grip is repainted because its background depends on
    // the bar being shown.
    if (m_scrollBar->isVisibleTo(this) != shown) {
        m_scrollBar->setVisible(shown);
        if (m_styles & SizeGrip)
            update(GripRect());
    }
}

// The bar ends above the grip when there is one, so the two do not overlap.
void CPickListCtl::PlaceScrollBar()
{
    const int grip = (m_styles & SizeGrip) ? m_scrollWidth : 0;
    const QRect client = contentsRect();
    m_scrollBar->setGeometry(client.right() + 1 - m_scrollWidth, client.top(), m_scrollWidth,
                             std::max(0, client.height() - grip));
}

void CPickListCtl::OnScrollAction(int action)
{
    // A page is a visible count less one, as PageUp and PageDown move it.
    const int page = std::max(1, VisibleCount() - 1);
    // Qt emits actionTriggered after moving the slider position by its own page step but before
    // taking it over as the value, so the position set here replaces Qt's. With 5 rows visible, a
    // page takes top 3 to 7.
    if (action == QAbstractSlider::SliderPageStepAdd)
        m_scrollBar->setSliderPosition(Geometry().ClampTop(m_top + page));
    else if (action == QAbstractSlider::SliderPageStepSub)
        m_scrollBar->setSliderPosition(Geometry().ClampTop(m_top - page));
}

// Steps over separators but stops on grey items. With nothing current, down starts before the
// first item and up starts after the last. If only separators lie ahead, the selection stays where
// it is. No selectionChanged is sent.
void CPickListCtl::MoveCurrent(int direction)
{
    const int count = GetCount();
    int index = m_current >= 0 ? m_current : (direction > 0 ? -1 : count);
    for (index += direction; index >= 0 && index < count; index += direction)
        if (!m_items[size_t(index)].separator)
            break;
    if (index < 0 || index >= count)
        return;
    m_current = index;
    EnsureVisible(index);
    update();
}

void CPickListCtl::EndDrag()
{
    m_drag.active = false;
}

void CPickListCtl::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(event->rect(), colours.color(QPalette::Base));
    if (m_styles & Border) {
        painter.setPen(colours.color(QPalette::WindowText));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        // Keeps a partly visible last row from painting over the frame.
        painter.setClipRect(contentsRect());
    }
    const PickListGeometry geometry = Geometry();
    const int inset = DialogBaseUnits().width() / 4;
    const QFontMetrics metrics(font());
    painter.setFont(font());
    const QColor greyText = colours.color(QPalette::Disabled, QPalette::Text);
    // Runs one row past the whole visible ones, to paint the row cut off at the bottom.
    for (int row = 0; row <= geometry.VisibleCount(); ++row) {
        const int index = m_top + row;
        if (index >= geometry.count)
            break;
        const QRect box = ItemRect(index);
        if (!event->region().intersects(box))
            continue;
        const Item& item = m_items[size_t(index)];
        if (item.separator) {
            const int middle = box.top() + box.height() / 2;
            painter.setPen(colours.color(QPalette::Midlight));
            painter.drawLine(box.left(), middle - 1, box.right(), middle - 1);
            painter.setPen(colours.color(QPalette::Dark));
            painter.drawLine(box.left(), middle, box.right(), middle);
            continue;
        }
        QColor text = item.grey ? greyText : colours.color(QPalette::Text);
        // The highlight colour wins over grey, so a greyed item looks like any other while it is
        // current.
        if (index == m_current) {
            painter.fillRect(box, colours.color(QPalette::Highlight));
            text = colours.color(QPalette::HighlightedText);
        }
        const QRect textBox = box.adjusted(inset, 0, -inset, 0);
        painter.setPen(text);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         elidedtext::elided(metrics, item.text, Qt::ElideRight, textBox.width()));
    }
    if (m_styles & SizeGrip) {
        const QRect grip = GripRect();
        if (m_scrollBar->isVisibleTo(this))
            painter.fillRect(grip, colours.color(QPalette::Button));
        // One ridge for every 4 pixels, each a light diagonal with two dark ones beside it: a grip
        // of 17 pixels gets 4.
        const int lines = std::min(grip.height() / 4, grip.width() / 4);
        const QPoint corner = grip.bottomRight();
        for (int i = 1; i <= lines; ++i) {
            const int k = 4 * i;
            painter.setPen(colours.color(QPalette::Light));
            painter.drawLine(corner.x() - k + 1, corner.y(), corner.x(), corner.y() - k + 1);
            painter.setPen(colours.color(QPalette::Dark));
            painter.drawLine(corner.x() - k + 2, corner.y(), corner.x(), corner.y() - k + 2);
            painter.drawLine(corner.x() - k + 3, corner.y(), corner.x(), corner.y() - k + 3);
        }
    }
}

void CPickListCtl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceScrollBar();
    // A taller window may show rows below the last top: the top comes back into range.
    const int clamped = Geometry().ClampTop(m_top);
    if (clamped != m_top)
        m_top = clamped;
    // Needed even when the top stayed, since the range and page step follow from the height.
    UpdateScrollBar();
}

void CPickListCtl::keyPressEvent(QKeyEvent* event)
{
    try {
        switch (event->key()) {
        case Qt::Key_Up: MoveCurrent(-1); return;
        case Qt::Key_Down: MoveCurrent(1); return;
        // A page moves the top by one row less than is visible, so one row carries over: with 5
        // visible, top 10 goes to 6. The current item does not move.
        case Qt::Key_PageUp: SetTopIndex(m_top - VisibleCount() + 1); return;
        case Qt::Key_PageDown: SetTopIndex(m_top + VisibleCount() - 1); return;
        case Qt::Key_Escape:
            // Escape during a grip drag puts back the rectangle from the press and goes no
            // further; otherwise it reaches QWidget, which closes a pop-up on it.
            if (m_drag.active) {
                setGeometry(m_drag.geometry);
                EndDrag();
                return;
            }
            break;
        default: break;
        }
    } catch (...) {
        ReportCurrentException();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CPickListCtl::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (!rect().contains(at)) {
        QWidget::mousePressEvent(event); // a drop-down closes on a click outside it
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    try {
        // Tested before the rows, because the grip lies over them.
        if ((m_styles & SizeGrip) && GripRect().contains(at)) {
            m_drag = {true, event->globalPosition().toPoint(), geometry()};
            return;
        }
        const int row = Geometry().RowAt(at.y() - contentsRect().top());
        if (row < 0 || m_items[size_t(row)].separator)
            return;
        // SetCurSel and ItemClicked both run outside code that may destroy the list. A receiver
        // may also choose another item, and then the click is not reported for this one.
        QPointer<CPickListCtl> alive(this);
        SetCurSel(row);
        if (!alive || m_current != row)
            return;
        ItemClicked(row); // the grid's editor may end its edit here, and the list with it
        if (alive)
            Q_EMIT currentClicked();
    } catch (...) {
        ReportCurrentException();
    }
}

void CPickListCtl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    try {
        const int row = Geometry().RowAt(int(event->position().y()) - contentsRect().top());
        // The row must still be the current one, so a double click on a separator or on an item
        // that lost the selection is dropped.
        if (row < 0 || row != m_current || !rect().contains(event->position().toPoint()))
            return;
        QPointer<CPickListCtl> alive(this);
        ItemDoubleClicked(row);
        if (alive)
            Q_EMIT currentDoubleClicked();
    } catch (...) {
        ReportCurrentException();
    }
}

void CPickListCtl::mouseMoveEvent(QMouseEvent* event)
{
    try {
        const QPoint at = event->position().toPoint();
        if (m_drag.active) {
            // The size is the one at the press plus the whole movement since, so rounding and the
            // lower limit do not add up from move to move. The limit leaves room for the grip.
            const QPoint moved = event->globalPosition().toPoint() - m_drag.press;
            resize(std::max(m_scrollWidth, m_drag.geometry.width() + moved.x()),
                   std::max(m_scrollWidth, m_drag.geometry.height() + moved.y()));
            setCursor(Qt::SizeFDiagCursor);
            return;
        }
        setCursor((m_styles & SizeGrip) && GripRect().contains(at) ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
        if ((m_styles & HoverSelection) && rect().contains(at)) {
            const int row = Geometry().RowAt(at.y() - contentsRect().top());
            // Called for every move, but SetCurSel returns early while the mouse stays on the same
            // row.
            if (row >= 0 && !m_items[size_t(row)].separator)
                SetCurSel(row);
        }
    } catch (...) {
        ReportCurrentException();
    }
}

void CPickListCtl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_drag.active)
        EndDrag();
}

void CPickListCtl::wheelEvent(QWheelEvent* event)
{
    event->accept(); // the list does not scroll by the wheel
}

void CPickListCtl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    try {
        Q_EMIT focusGained();
    } catch (...) {
        ReportCurrentException();
    }
}

void CPickListCtl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    try {
        Q_EMIT focusLost();
    } catch (...) {
        ReportCurrentException();
    }
}

void CPickListCtl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Must come before Geometry(), which measures the new font. A smaller font shows more
        // rows, so the top may have to come back into range.
        m_itemHeight = -1;
        m_top = Geometry().ClampTop(m_top);
        UpdateScrollBar();
        update();
    } else if (event->type() == QEvent::EnabledChange) {
        update();
    }
}
