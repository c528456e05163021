/*
 * Draws a scrolling table of cells on a widget's viewport and turns keyboard, mouse, wheel and
 * timer input into focus moves, selection, resizing and cell editing. Cell data, sizes and
 * selection come from the inherited model; this code maps them to pixels by subtracting the scroll
 * bar values from rows and columns outside the fixed headings. One mouse mode, set by a move or
 * press and cleared by the release, decides what a drag means. Keys are resolved to a target cell
 * first, then focus, selection and scrolling follow. An editor widget lives from OnEditCell until
 * OnEndEdit stores its result and perhaps opens the next.
 */
#include "controls/grid/GridCtrl.h"

#include "controls/HandlerGuard.h"
#include "controls/grid/GridTitleTip.h"
#include "controls/shell/ElidedText.h"

#include <QApplication>
#include <QPointer>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

namespace {

// Text layout flags of a cell's format (the values the application's formats are written in).
constexpr int kFmtCenter = 0x01;
constexpr int kFmtRight = 0x02;
constexpr int kFmtVCenter = 0x04;
constexpr int kFmtBottom = 0x08;
constexpr int kFmtWordBreak = 0x10;
constexpr int kFmtSingleLine = 0x20;

constexpr int kGridCaptureRange = 3;     // pixels either side of a divider
// The timer starts at a press that begins a selection and stops at the release. In between, each
// tick may move the focus one cell further while the pointer rests outside the scrolling area.
constexpr int kGridSelectTimerMs = 25;

// Hit tests and an unset focus give -1 for a row or column; the lower bound keeps such a value
// from counting as a heading.
bool gridIsFixedRow(const GridModel& model, int row) { return row >= 0 && row < model.GetFixedRowCount(); }
bool gridIsFixedCol(const GridModel& model, int col) { return col >= 0 && col < model.GetFixedColumnCount(); }

// The check-box side: from the dialog base units of the application font, odd so that the mark
// has a middle.
QSize gridBoxSize(const QFontMetrics& metrics)
{
    // Both products are cut to whole pixels before they are made odd. With an average character 7
    // wide, 8.4 becomes 8 and then 9; with a font 21 high, 12.6 becomes 12 and then 13.
    int w = int(1.2 * metrics.averageCharWidth());
    int h = int(0.6 * metrics.height());
    if (w % 2 == 0)
        ++w;
    if (h % 2 == 0)
        ++h;
    // Raising to 9 keeps the side odd, so a tiny font still gets a box with a middle pixel.
    return {std::max(w, 9), std::max(h, 9)};
}

// Printing maps the grid's pixels onto the page: fonts are sized in those pixels too.
QFont gridPixelFont(QFont font)
{
    // A font set in points reports a pixel size of -1, so the size really in use is read from
    // QFontInfo and fixed as pixels. The lower bound of 1 is there because Qt refuses a pixel size
    // of zero or less.
    if (font.pixelSize() <= 0)
        font.setPixelSize(std::max(1, QFontInfo(font).pixelSize()));
    return font;
}

} // namespace

// Sets the widget up so that the first paint finds colours, font and default sizes in place. The
// scroll bars are watched through actionTriggered, which Qt emits after working out the new slider
// position but before applying it, so onScrollAction can still put another position in its place.
// The title tip is made last; showTitleTip and hideTitleTip cope with its absence until then.
CGridCtrl::CGridCtrl(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // Qt no longer clears the viewport before a paint, so OnDraw has to cover the whole clip
    // itself, which its first fill does.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_wheelLines = QApplication::wheelScrollLines();
    RefreshColours();
    SetFont(QApplication::font(this));
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { onScrollAction(Qt::Vertical, action); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { onScrollAction(Qt::Horizontal, action); });
    m_titleTip = std::make_unique<CGridTitleTip>(this);
}

// The order matters. The flag goes up first because OnNotify and EditorEnded both test it. Redraw
// is switched off so that removing rows causes no scroll bar work. The editor is deleted while the
// grid it reports to is still intact, and the rows go before the title tip.
CGridCtrl::~CGridCtrl()
{
    // The teardown tells a live owner about every row; an owner being destroyed hears nothing.
    m_tearingDown = true;
    SetRedraw(false);
    m_selectTimer.stop();
    if (m_editor)
        delete m_editor.data();
    DestroyAllRows();
    m_titleTip.reset();
}

// ---- owner and notifications ------------------------------------------------------------

void CGridCtrl::SetOwner(QObject* owner)
{
    m_owner = owner;
    // Kept apart from the pointer so that an owner once set is not silently replaced by the
    // parent: if m_owner later reads null, GetOwner returns null and not parent().
    m_ownerSet = owner != nullptr;
}

QObject* CGridCtrl::GetOwner() const
{
    return m_ownerSet ? m_owner.data() : parent();
}

// Climbs from the grid towards the owner and checks at each step that the parent still lists the
// child. With the owner as grandparent, two links are tested: the grid in its parent's list, then
// that parent in the grandparent's. One missing link means that an ancestor is being destroyed.
bool CGridCtrl::ownerAlive() const
{
    QObject* owner = GetOwner();
    if (!owner)
        return false;
    // A parent deleting its children has already lost what its derived classes added: it empties
    // our slot in its child list before deleting us, which a grid deleted on its own never sees.
    for (QObject* up = parent(), *child = const_cast<CGridCtrl*>(this); up; child = up, up = up->parent()) {
        if (!up->children().contains(child))
            return false;
        if (up == owner)
            return true;
    }
    // Reached when the owner is no ancestor of the grid and no link on the way up is broken. A
    // non-null owner pointer is then the whole evidence that it is alive.
    return true;
}

void CGridCtrl::OnNotify(const GridNotify& notify)
{
    // The teardown's row and cell notifications go only to an owner that is still whole.
    if (m_tearingDown && !ownerAlive())
        return;
    Q_EMIT notified(notify);
}

// ---- settings ---------------------------------------------------------------------------

void CGridCtrl::SetGridLines(int lines)
{
    // OnDraw and OnEditCell read this as 1 for horizontal lines, 2 for vertical lines and 3 for
    // both; another value draws none.
    m_gridLines = lines;
    if (GetRedraw())
        viewport()->update();
}

void CGridCtrl::EnableTitleTips(bool on)
{
    m_titleTips = on;
    if (!on)
        hideTitleTip();
}

void CGridCtrl::SetHideFocusFrame(bool on)
{
    m_hideFocusFrame = on;
    viewport()->update();
}

void CGridCtrl::SetHideSelection(bool on)
{
    m_hideSelection = on;
    viewport()->update();
}

void CGridCtrl::SetImageList(const QList<QPixmap>& images)
{
    m_images = images;
    viewport()->update();
}

// Caches the palette so that painting needs no lookups. The Active group is read even when the
// window is inactive, so the selection keeps its colour when another window comes forward. The
// text of a disabled grid is the one colour taken from the Disabled group.
void CGridCtrl::RefreshColours()
{
    const QPalette pal = palette();
    m_colours.text = pal.color(QPalette::Active, QPalette::Text);
    m_colours.background = pal.color(QPalette::Active, QPalette::Base);
    m_colours.disabledText = pal.color(QPalette::Disabled, QPalette::Text);
    m_colours.disabledBackground = pal.color(QPalette::Active, QPalette::Button);
    m_colours.fixedText = pal.color(QPalette::Active, QPalette::ButtonText);
    m_colours.fixedBackground = pal.color(QPalette::Active, QPalette::Button);
    m_colours.empty = pal.color(QPalette::Active, QPalette::Button);
    m_colours.lines = pal.color(QPalette::Active, QPalette::Button).darker(115);
    m_colours.highlight = pal.color(QPalette::Active, QPalette::Highlight);
    m_colours.highlightText = pal.color(QPalette::Active, QPalette::HighlightedText);
    m_colours.light = pal.color(QPalette::Active, QPalette::Light);
    m_colours.dark = pal.color(QPalette::Active, QPalette::Shadow);
}

void CGridCtrl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        RefreshColours();
        viewport()->update();
    } else if (event->type() == QEvent::EnabledChange) {
        // Colours for the enabled and the disabled look are both cached already, so a repaint is
        // enough here.
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

// Sets the widget's font and the model's font, then derives the default sizes from it. With a
// height of 16, no leading, a space of 4 and an average character of 7, a row is 16 + 0 + 6 = 22
// high and a column (4 + 56) * 2 = 120 wide. The margin must be set before the column width, which
// uses it.
void CGridCtrl::SetFont(const QFont& font)
{
    QAbstractScrollArea::setFont(font);
    SetGridFont(font);
    const QFontMetrics metrics(font);
    m_margin = metrics.horizontalAdvance(u' ');
    const int rowHeight = metrics.height() + metrics.leading() + metrics.height() * 3 / 8;
    const int columnWidth = (m_margin + 8 * metrics.averageCharWidth()) * 2;
    SetDefaultSizes(rowHeight, columnWidth);
    updateScrollBars();
    viewport()->update();
}

// ---- layout -----------------------------------------------------------------------------

void CGridCtrl::ApplyColumnFit()
{
    // Mode 0 leaves the widths alone, mode 1 lets one column take the space left over, and mode 2
    // shares the space among the scrolling columns in proportion to their base widths.
    if (m_fitMode == 0)
        return;
    const int fixedCols = GetFixedColumnCount();
    const int cols = GetColumnCount();
    int available = viewport()->width() - int(GetFixedColumnWidth());
    // The former redraw state is kept and put back, not simply switched on, so a caller that had
    // already turned redrawing off stays in control.
    const bool redraw = SetRedraw(false);
    if (m_fitMode == 1 && m_fillColumn >= 0 && m_fillColumn < cols) {
        for (int c = fixedCols; c < cols; ++c)
            if (c != m_fillColumn)
                available -= GetColumnWidth(c);
        // In a view 500 wide with 50 of fixed columns and others of 100 and 150, the fill column
        // gets 200. When the others already use up the room, it keeps the width it has.
        if (available > 0)
            SetColumnWidth(m_fillColumn, available);
    } else if (m_fitMode == 2) {
        // The sums are 64-bit because base * remaining multiplies two pixel widths before
        // dividing.
        std::int64_t baseSum = 0;
        std::vector<int> bases;
        for (int c = fixedCols; c < cols; ++c) {
            bases.push_back(std::max(0, GetColumnBaseWidth(c)));
            baseSum += bases.back();
        }
        std::int64_t remaining = std::max(0, available);
        for (int c = fixedCols; c < cols; ++c) {
            const std::int64_t base = bases[std::size_t(c - fixedCols)];
            // Each column takes its share of what is still left, so rounding errors do not add up
            // and the last one closes the gap. Three equal bases in 100 pixels give 33, 33 and 34.
            // If the bases add up to 0, the first column takes the whole room and those after it
            // get 0.
            const std::int64_t width = baseSum > 0 ? base * remaining / baseSum : remaining;
            SetColumnWidth(c, int(width));
            remaining -= width;
            baseSum -= base;
        }
    }
    SetRedraw(redraw);
    // Must follow the SetRedraw above, since updateScrollBars returns at once while redrawing is
    // off.
    updateScrollBars();
}

// Passing -1 picks the last column. In a grid without columns that gives -1 again, and the range
// check returns false with the old fit mode still in force.
bool CGridCtrl::SetFillColumn(int col)
{
    if (col == -1)
        col = GetColumnCount() - 1;
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_fitMode = 1;
    m_fillColumn = col;
    ApplyColumnFit();
    viewport()->update();
    return true;
}

// Records the present widths as base widths once. Later resizes scale from these figures and not
// from widths already rounded, so the proportions do not drift as the window grows and shrinks. It
// also replaces a fill column chosen before.
void CGridCtrl::ExpandColumnsToFit()
{
    for (int c = GetFixedColumnCount(); c < GetColumnCount(); ++c)
        SetColumnBaseWidth(c, GetColumnWidth(c));
    m_fitMode = 2;
    ApplyColumnFit();
    viewport()->update();
}

void CGridCtrl::AutoSizeColumn(int col, int minimumWidth)
{
    if (col < 0 || col >= GetColumnCount())
        return;
    // Measuring every row of a long list froze the view for seconds: the headings, the rows in
    // view and an even sample of the rest answer as well, as a header view does.
    constexpr int kSampledRows = 1000;
    // A scope object, so the override cursor is taken back on each way out of the function and
    // Qt's cursor stack stays balanced.
    struct WaitCursor {
        WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
        ~WaitCursor() { QApplication::restoreOverrideCursor(); }
        WaitCursor(const WaitCursor&) = delete;
        WaitCursor& operator=(const WaitCursor&) = delete;
    } busy;
    const int rows = GetRowCount(true);
    const int fixedRows = std::min(GetFixedRowCount(), rows);
    int width = minimumWidth;
    const auto measure = [&](int r) { width = std::max(width, GetCellExtent(r, col).width()); };
    for (int r = 0; r < fixedRows; ++r)
        measure(r);
    const QPoint scroll = ScrollPosition();
    // The first scrolling row in view lies just below the headings, hence the fixed height added
    // to the scroll offset. A negative answer means that no row is there, and the two checks below
    // turn it into the first or last data row.
    int firstVisible = RowAtY(GetFixedRowHeight() + scroll.y());
    int lastVisible = RowAtY(std::int64_t(viewport()->height()) - 1 + scroll.y());
    if (firstVisible < fixedRows)
        firstVisible = fixedRows;
    if (lastVisible < 0 || lastVisible >= rows)
        lastVisible = rows - 1;
    for (int r = firstVisible; r <= lastVisible; ++r)
        measure(r);
    const int others = (rows - fixedRows) - std::max(0, lastVisible - firstVisible + 1);
    // The division rounds up, which keeps the sample within about a thousand rows. With 9500 rows
    // out of view the step is 10499 / 1000 = 10, so each tenth row is measured; with 1000 or fewer
    // the step is 1 and none is left out.
    const std::int64_t step = std::max<std::int64_t>(1, (std::int64_t(others) + kSampledRows - 1) / kSampledRows);
    for (std::int64_t r = fixedRows; r < rows; r += step) {
        // Rows in view were measured above, so the sample passes over them.
        if (r < firstVisible || r > lastVisible)
            measure(int(r));
    }
    // One long cell must not make a column wider than the view that shows it.
    if (const int room = viewport()->width(); room > 0)
        width = std::min(width, std::max(room - 2, minimumWidth));
    // The two extra pixels were taken off the limit above: in a view 400 wide the measured width
    // stops at 398 and the column ends at 400. A minimumWidth of 500 beats that limit and gives
    // 502. While the viewport has no width yet, no limit applies.
    SetColumnWidth(col, width + 2);
    updateScrollBars();
}

// Takes the tallest cell of the row over its columns, with two pixels added. Line breaks in the
// text count towards the height, but word wrapping does not, because GetCellExtent measures the
// text without a width to wrap in.
void CGridCtrl::AutoSizeRow(int row, int minimumHeight)
{
    if (row < 0 || row >= GetRowCount(true))
        return;
    int height = minimumHeight;
    for (int c = 0; c < GetColumnCount(); ++c)
        height = std::max(height, GetCellExtent(row, c).height());
    SetRowHeight(row, height + 2);
    updateScrollBars();
}

// Adds up the text, a margin on either side, the box and the image. A text 60 wide with margin 4,
// a box of 9 and an image of 16 comes to 60 + 8 + 9 + 16 + 4 = 97. Height is the largest of the
// parts and not their sum. An image index outside the list counts as no image.
QSize CGridCtrl::GetCellExtent(int row, int col)
{
    if (!IsValid(row, col))
        return {};
    const QFontMetrics metrics(GetItemFont(row, col));
    QSize size = metrics.size(0, GetStoredText(row, col));
    size.rwidth() += 2 * m_margin;
    const int type = GetItemType(row, col);
    if (type == GCT_CHECK || type == GCT_PLUSMINUS) {
        const QSize box = gridBoxSize(QFontMetrics(font()));
        size.rwidth() += box.width();
        size.rheight() = std::max(size.height(), box.height());
    }
    const int image = GetItemImage(row, col);
    if (image >= 0 && image < m_images.size()) {
        size.rwidth() += m_images[image].width() + m_margin;
        size.rheight() = std::max(size.height(), m_images[image].height());
    }
    return size;
}

void CGridCtrl::LayoutChanged()
{
    updateScrollBars();
    viewport()->update();
}

// Does nothing while redrawing is off, so code that changes sizes in that state has to call it
// again once redrawing is back on.
void CGridCtrl::updateScrollBars()
{
    if (!GetRedraw())
        return;
    const QSize client = viewport()->size();
    // A page is what scrolls, so the headings are taken off. Where they fill the whole view the
    // page is 0 here, and the page step below is raised to 1.
    const int pageHeight = std::max(0, client.height() - int(GetFixedRowHeight()));
    const int pageWidth = std::max(0, client.width() - int(GetFixedColumnWidth()));
    // The model counts pixels in 64 bits and a scroll bar in int, so a very long grid is cut at
    // INT_MAX and not wrapped to a negative range.
    const auto vLimit = int(std::min<std::int64_t>(INT_MAX, VerticalScrollLimit(pageHeight)));
    const auto hLimit = int(std::min<std::int64_t>(INT_MAX, HorizontalScrollLimit(pageWidth)));
    verticalScrollBar()->setRange(0, vLimit);
    verticalScrollBar()->setPageStep(std::max(1, pageHeight));
    verticalScrollBar()->setSingleStep(std::max(1, GetDefaultRowHeight()));
    horizontalScrollBar()->setRange(0, hLimit);
    horizontalScrollBar()->setPageStep(std::max(1, pageWidth));
    horizontalScrollBar()->setSingleStep(std::max(1, GetDefaultColumnWidth() / 4));
}

void CGridCtrl::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // New ranges can make a scroll bar appear or vanish, which resizes the viewport and calls this
    // handler again. The guard lets the outer call finish its work instead of nesting.
    if (m_sizeGuard)
        return;
    m_sizeGuard = true;
    // An editor is placed from the cell's rectangle at the moment it opens, so it is closed before
    // the columns take new widths.
    EndEditing();
    updateScrollBars();
    ApplyColumnFit();
    m_sizeGuard = false;
}

QPoint CGridCtrl::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

// Turns grid coordinates into viewport coordinates. Headings stay put, other cells shift by the
// scroll offset: a column starting at 300 with the bar at 120 lands at 180. The result may be
// negative or lie under the headings, so painting has to clip it. An invalid cell gives a null
// rectangle.
QRect CGridCtrl::CellRect(int row, int col) const
{
    if (!IsValid(row, col))
        return {};
    const QPoint scroll = ScrollPosition();
    std::int64_t x = GetColumnLeft(col);
    std::int64_t y = GetRowTop(row);
    if (col >= GetFixedColumnCount())
        x -= scroll.x();
    if (row >= GetFixedRowCount())
        y -= scroll.y();
    return QRect(int(x), int(y), GetColumnWidth(col), GetRowHeight(row));
}

GridCellId CGridCtrl::CellAtPoint(QPoint point) const
{
    return CellFromPoint(point, ScrollPosition());
}

// Rows and columns are judged differently. A row must begin below the headings and may stick out
// at the bottom by a fifth of the default row height, 4 pixels for rows of 20. A column needs just
// its left edge in view, so one wider than the window still counts as visible.
bool CGridCtrl::IsCellVisible(int row, int col) const
{
    const QRect rect = CellRect(row, col);
    if (rect.isNull())
        return false;
    const QRect client = viewport()->rect();
    const int slack = GetDefaultRowHeight() / 5;
    if (row >= GetFixedRowCount() && (rect.top() < GetFixedRowHeight() || rect.bottom() > client.height() + slack))
        return false;
    if (col >= GetFixedColumnCount() && (rect.left() < GetFixedColumnWidth() || rect.left() >= client.width()))
        return false;
    return true;
}

// Scrolls each direction on its own and leaves it alone when the index is a heading or out of
// range. That is why callers may pass column -1 for a focus that covers a row alone. The scroll
// bar clamps the value to its range.
void CGridCtrl::EnsureVisible(int row, int col)
{
    const QSize client = viewport()->size();
    if (row >= GetFixedRowCount() && row < GetRowCount(true)) {
        const std::int64_t page = std::max<std::int64_t>(1, client.height() - GetFixedRowHeight());
        verticalScrollBar()->setValue(int(ScrollToShowRow(row, page, verticalScrollBar()->value())));
    }
    if (col >= GetFixedColumnCount() && col < GetColumnCount()) {
        const std::int64_t page = std::max<std::int64_t>(1, client.width() - GetFixedColumnWidth());
        horizontalScrollBar()->setValue(int(ScrollToShowColumn(col, page, horizontalScrollBar()->value())));
    }
}

// ---- scrolling --------------------------------------------------------------------------

int CGridCtrl::lineStep(Qt::Orientation orientation, bool forward) const
{
    // A line is the row (column) at the top (left) edge: the next one moves in whole.
    const QPoint scroll = ScrollPosition();
    // Offsets are measured from the lower edge of the headings. With rows and a heading of 20 and
    // the bar at 25, y = 45 is in row 2, row 3 starts at 60, and the forward step is 60 - 20 - 25
    // = 15, which brings row 3 exactly to the top.
    if (orientation == Qt::Vertical) {
        const std::int64_t fixed = GetFixedRowHeight();
        if (forward) {
            const int top = RowAtY(fixed + scroll.y());
            return top < 0 ? 0 : int(GetRowTop(top + 1) - fixed - scroll.y());
        }
        // Looks one pixel above the top edge. In the same grid at 25, y = 44 is in row 2, which
        // starts at 40, so the step back is 5. At 20, y = 39 is in row 1 and the step is a full
        // row. Once the probe reaches the headings, the rest of the offset is returned, which
        // leads to 0.
        int above = RowAtY(fixed + scroll.y() - 1);
        return above < GetFixedRowCount() ? scroll.y() : int(fixed + scroll.y() - GetRowTop(above));
    }
    const std::int64_t fixed = GetFixedColumnWidth();
    if (forward) {
        const int left = ColumnAtX(fixed + scroll.x());
        return left < 0 ? 0 : int(GetColumnLeft(left + 1) - fixed - scroll.x());
    }
    const int before = ColumnAtX(fixed + scroll.x() - 1);
    return before < GetFixedColumnCount() ? scroll.x() : int(fixed + scroll.x() - GetColumnLeft(before));
}

// Runs before the bar takes its new value. Single steps get a length that ends on a cell boundary
// in place of the bar's fixed step; pages, drags and jumps keep the position the bar worked out.
void CGridCtrl::onScrollAction(Qt::Orientation orientation, int action)
{
    QScrollBar* bar = orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    // An open editor normally holds the focus itself, so the grid does not. Such an edit is ended
    // before the cells move.
    if (!hasFocus() && IsEditing())
        EndEditing();
    hideTitleTip();
    if (action == QAbstractSlider::SliderSingleStepAdd || action == QAbstractSlider::SliderSingleStepSub) {
        const bool forward = action == QAbstractSlider::SliderSingleStepAdd;
        const int step = lineStep(orientation, forward);
        bar->setSliderPosition(std::clamp(bar->value() + (forward ? step : -step), 0, bar->maximum()));
    }
}

// Shifts the pixels already drawn and leaves just the uncovered strip to be painted. The scrolled
// rectangle starts after the headings, and the fixed size is limited to the viewport so that its
// width or height cannot become negative.
void CGridCtrl::scrollContentsBy(int dx, int dy)
{
    // The fixed rows and columns stay; only the area beyond them moves, and Qt paints the strip
    // that was uncovered.
    const QRect client = viewport()->rect();
    if (dy != 0) {
        const int fixed = int(std::min<std::int64_t>(GetFixedRowHeight(), client.height()));
        viewport()->scroll(0, dy, QRect(0, fixed, client.width(), client.height() - fixed));
    }
    if (dx != 0) {
        const int fixed = int(std::min<std::int64_t>(GetFixedColumnWidth(), client.width()));
        viewport()->scroll(dx, 0, QRect(fixed, 0, client.width() - fixed, client.height()));
    }
}

void CGridCtrl::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // An event with no vertical part, such as a sideways wheel, is left to the base class.
    if (delta == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    hideTitleTip();
    // High-resolution wheels send parts of a notch: the rest waits for the next event.
    if (m_wheelLines < 0) {
        // A negative line count makes a notch scroll by a page. 120 units make one notch; two
        // events of 60 add up to one page, and a remainder is carried over.
        m_wheelRemainder += delta;
        const int pages = m_wheelRemainder / 120;
        m_wheelRemainder -= pages * 120;
        for (int i = 0; i < std::abs(pages); ++i)
            verticalScrollBar()->triggerAction(pages > 0 ? QAbstractSlider::SliderPageStepSub
                                                         : QAbstractSlider::SliderPageStepAdd);
    } else {
        // The lines are multiplied in before dividing so that small movements count. With 3 lines
        // a notch, a delta of 50 gives 150: one line now and 30 kept. Division cuts towards zero,
        // so scrolling the other way leaves -30 and works the same. triggerAction goes through
        // onScrollAction, so a line is a whole row here too.
        m_wheelRemainder += delta * m_wheelLines;
        const int lines = m_wheelRemainder / 120;
        m_wheelRemainder -= lines * 120;
        for (int i = 0; i < std::abs(lines); ++i)
            verticalScrollBar()->triggerAction(lines > 0 ? QAbstractSlider::SliderSingleStepSub
                                                         : QAbstractSlider::SliderSingleStepAdd);
    }
    // Accepted even at the end of the range, so that a surrounding scroll area does not start to
    // move.
    event->accept();
}

// ---- repaint hooks ----------------------------------------------------------------------

void CGridCtrl::InvalidateCell(int row, int col)
{
    const QRect rect = CellRect(row, col);
    if (!rect.isEmpty())
        viewport()->update(rect.adjusted(0, 0, 1, 1));
}

void CGridCtrl::InvalidateRange(const GridCellRange& range)
{
    const QRect client = viewport()->rect();
    // The range may reach beyond the grid, so its far corner is cut back to the last row and
    // column before its rectangle is asked for. The near corner has to be a valid cell, otherwise
    // nothing is repainted.
    const int lastRow = std::min(range.maxRow, GetRowCount(true) - 1);
    const int lastCol = std::min(range.maxCol, GetColumnCount() - 1);
    if (!IsValid(range.minRow, range.minCol) || lastRow < 0 || lastCol < 0)
        return;
    const QRect first = CellRect(range.minRow, range.minCol);
    const QRect last = CellRect(lastRow, lastCol);
    const QRect area = QRect(first.topLeft(), last.bottomRight()).adjusted(0, 0, 1, 1) & client;
    if (!area.isEmpty())
        viewport()->update(area);
}

// Safe to call with a focus of -1: the cell's rectangle is then empty and InvalidateCell asks for
// nothing.
void CGridCtrl::RedrawCell(int row, int col)
{
    if (GetRedraw())
        InvalidateCell(row, col);
}

// ---- drawing ----------------------------------------------------------------------------

void CGridCtrl::paintEvent(QPaintEvent* event)
{
    // Qt's backing store already paints off screen and copies once: the double-buffering setting
    // has nothing left to choose.
    QPainter painter(viewport());
    OnDraw(painter, event->rect());
}

// Paints from back to front: background areas, heading separators, cells in four passes, grid
// lines, the focus row of a list, and last the sizing line, which has to stay on top of the cells.
// Changing this order lets a later fill wipe out an earlier stroke.
void CGridCtrl::OnDraw(QPainter& painter, const QRect& clip)
{
    if (clip.isEmpty())
        return;
    const QRect client = viewport()->rect();
    const bool enabled = isEnabled();
    const int fixedRows = GetFixedRowCount(), fixedCols = GetFixedColumnCount();
    const int rows = GetRowCount(true), cols = GetColumnCount();
    const int fixedHeight = int(GetFixedRowHeight()), fixedWidth = int(GetFixedColumnWidth());
    const QPoint scroll = ScrollPosition();
    // Where the content ends on screen. Scrolling brings that end closer, and a grid smaller than
    // the view leaves a strip beyond it in the empty colour.
    const int contentRight = int(std::min<std::int64_t>(client.width(), GetVirtualWidth() - scroll.x()));
    const int contentBottom = int(std::min<std::int64_t>(client.height(), GetVirtualHeight() - scroll.y()));

    // Background: the fixed area, the cells, and what lies beyond the last column and row.
    painter.fillRect(client & clip, m_colours.empty);
    painter.fillRect(QRect(0, 0, contentRight, std::min(fixedHeight, contentBottom)) & clip, m_colours.fixedBackground);
    painter.fillRect(QRect(0, 0, std::min(fixedWidth, contentRight), contentBottom) & clip, m_colours.fixedBackground);
    painter.fillRect(QRect(fixedWidth, fixedHeight, contentRight - fixedWidth, contentBottom - fixedHeight) & clip,
                     enabled ? m_colours.background : m_colours.disabledBackground);

    // Visible rows and columns, found by searching the prefix sums.
    int firstRow = RowAtY(fixedHeight + scroll.y());
    int firstCol = ColumnAtX(fixedWidth + scroll.x());
    int lastRow = RowAtY(std::int64_t(client.height()) - 1 + scroll.y());
    int lastCol = ColumnAtX(std::int64_t(client.width()) - 1 + scroll.x());
    // A negative answer means that the content ends before the edge of the view, so the last row
    // or column is the last one visible.
    if (lastRow < 0)
        lastRow = rows - 1;
    if (lastCol < 0)
        lastCol = cols - 1;
    // With no scrolling row below the headings the search gives -1 or a heading. Both are turned
    // into -1, which the range helpers and the line loops below take as nothing to draw.
    if (firstRow < fixedRows)
        firstRow = -1;
    if (firstCol < fixedCols)
        firstCol = -1;

    painter.setPen(m_colours.lines);
    for (int r = 0; r < fixedRows; ++r) {
        const int y = int(GetRowTop(r + 1)) - 1;
        painter.drawLine(0, y, client.width(), y);
    }
    for (int c = 0; c < fixedCols; ++c) {
        const int x = int(GetColumnLeft(c + 1)) - 1;
        painter.drawLine(x, 0, x, client.height());
    }

    // Both helpers return an inclusive range. No fixed rows gives 0 to -1 and no visible rows
    // gives -1 to -2, so the loops below run zero times in either case.
    auto rowRange = [&](bool fixed) { return fixed ? std::pair{0, fixedRows - 1} : std::pair{firstRow, firstRow < 0 ? -2 : lastRow}; };
    auto colRange = [&](bool fixed) { return fixed ? std::pair{0, fixedCols - 1} : std::pair{firstCol, firstCol < 0 ? -2 : lastCol}; };
    const bool vLines = m_gridLines == 2 || m_gridLines == 3;
    const bool hLines = m_gridLines == 1 || m_gridLines == 3;
    for (int pass = 0; pass < 4; ++pass) {
        // Pass 0 is the corner, 1 the heading rows over scrolling columns, 2 the fixed columns
        // beside scrolling rows, and 3 the ordinary cells. Each has its own clip and loop range.
        const bool fixedR = pass == 0 || pass == 1, fixedC = pass == 0 || pass == 2;
        const auto [r0, r1] = rowRange(fixedR);
        const auto [c0, c1] = colRange(fixedC);
        // The grid scrolls by pixels: the first scrolling row (column) reaches under the headings
        // (the fixed column), which it must not paint over.
        painter.save();
        painter.setClipRect(QRect(fixedC ? 0 : fixedWidth, fixedR ? 0 : fixedHeight, client.width(), client.height()),
                            Qt::IntersectClip);
        for (int r = r0; r >= 0 && r <= r1; ++r) {
            if (GetRowHeight(r) == 0)
                continue;
            for (int c = c0; c >= 0 && c <= c1; ++c) {
                if (GetColumnWidth(c) == 0)
                    continue;
                QRect rect = CellRect(r, c);
                if (!rect.intersects(clip))
                    continue;
                if (pass == 3) {
                    // The last pixel column and row of the cell are left to the grid lines, which
                    // are drawn afterwards at just that place.
                    rect.adjust(0, 0, vLines ? -1 : 0, hLines ? -1 : 0);
                    DrawCell(painter, r, c, rect, true);
                } else {
                    DrawFixedCell(painter, r, c, rect, true);
                }
            }
        }
        painter.restore();
    }

    painter.setPen(m_colours.lines);
    if (vLines && firstCol >= 0) {
        for (int c = firstCol; c <= lastCol; ++c) {
            if (GetColumnWidth(c) == 0)
                continue;
            const int x = CellRect(fixedRows < rows ? fixedRows : 0, c).right();
            // The line sits on the last pixel of its column: a column whose right neighbour starts
            // at 200 gets its line at 199. Hidden columns are skipped, as their line would fall on
            // that of the column before.
            const int x1 = int(GetColumnLeft(c + 1) - scroll.x()) - 1;
            painter.drawLine(x1, fixedHeight, x1, client.height());
            Q_UNUSED(x);
        }
    }
    if (hLines && firstRow >= 0) {
        for (int r = firstRow; r <= lastRow; ++r) {
            if (GetRowHeight(r) == 0)
                continue;
            const int y = int(GetRowTop(r + 1) - scroll.y()) - 1;
            painter.drawLine(fixedWidth, y, client.width(), y);
        }
    }
    // A list's focus row: the keys act from it, so it shows while the list has the focus.
    if (hasFocus() && !m_printing) {
        const QRect focusRow = listFocusRect(GetFocusCell().row);
        if (!focusRow.isEmpty() && focusRow.intersects(clip)) {
            painter.save();
            painter.setClipRect(QRect(fixedWidth, fixedHeight, client.width(), client.height()), Qt::IntersectClip);
            // The dots take the text colour that belongs to the background under them, since a
            // selected row is filled with the highlight colour and ordinary text might not show
            // there.
            QPen dots(GetFocusCell().row >= 0 && IsRowSelected(GetFocusCell().row) ? m_colours.highlightText
                                                                                   : m_colours.text);
            dots.setStyle(Qt::DotLine);
            painter.setPen(dots);
            painter.setBrush(Qt::NoBrush);
            // One pixel is taken off because drawRect with a one-pixel pen draws its right and
            // bottom edges just outside the given size.
            painter.drawRect(focusRow.adjusted(0, 0, -1, -1));
            painter.restore();
        }
    }
    if (!m_sizingLine.isNull())
        painter.fillRect(m_sizingLine, Qt::black);
}

// Translates the cell's format bits to Qt flags and shortens the text before drawing. Right beats
// centre when both bits are set. A cell counts as one line when its format says so or when the
// caller passes multiLine as false, and in that case the vertical bits are honoured; text of
// several lines starts at the top.
void CGridCtrl::drawText(QPainter& painter, const QString& text, QRect rect, int format, int ellipsis,
                         bool multiLine) const
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    int flags = Qt::TextSingleLine;
    if (format & kFmtRight)
        flags |= Qt::AlignRight;
    else if (format & kFmtCenter)
        flags |= Qt::AlignHCenter;
    else
        flags |= Qt::AlignLeft;
    const bool single = (format & kFmtSingleLine) || !multiLine;
    if (single) {
        if (format & kFmtVCenter)
            flags |= Qt::AlignVCenter;
        else if (format & kFmtBottom)
            flags |= Qt::AlignBottom;
        else
            flags |= Qt::AlignTop;
    } else {
        flags = (flags & ~Qt::TextSingleLine) | Qt::AlignTop;
        if (format & kFmtWordBreak)
            flags |= Qt::TextWordWrap;
    }
    // Only what the cell can show is laid out: a name of a million characters laid out whole for
    // each cell painted kept the window busy for seconds while a print redrew the subjects.
    QString shown;
    // An ellipsis value of 1 cuts at the end and 2 in the middle; other values draw no dots.
    // Unmarked single-line text is cut on the side away from its alignment: right-aligned text
    // gives way on the left, where it would leave the cell anyway. For several lines the count is
    // rounded up by one, so 50 pixels at a spacing of 16 ask for 4 lines and the partly visible
    // one is included.
    if (single && (ellipsis == 1 || ellipsis == 2))
        shown = elidedtext::elided(painter.fontMetrics(), text, ellipsis == 1 ? Qt::ElideRight : Qt::ElideMiddle,
                                   rect.width());
    else if (single)
        shown = elidedtext::heldText(text, (format & kFmtRight)    ? Qt::ElideLeft
                                           : (format & kFmtCenter) ? Qt::ElideMiddle
                                                                   : Qt::ElideRight);
    else
        shown = elidedtext::heldLines(text, rect.height() / std::max(1, painter.fontMetrics().lineSpacing()) + 1,
                                      (flags & Qt::TextWordWrap) ? elidedtext::Wrap::Words : elidedtext::Wrap::None);
    painter.drawText(rect, flags, shown);
}

// Headings ignore focus and selection and have a raised frame instead. Colours set in the cell's
// style win over the palette. When printing, the background is left unpainted and the font is
// turned to pixel size. An invalid cell returns false with nothing drawn.
bool CGridCtrl::DrawFixedCell(QPainter& painter, int row, int col, QRect rect, bool)
{
    if (!IsValid(row, col))
        return false;
    const GridCellStyle& style = GetItemStyle(row, col);
    const bool enabled = isEnabled();
    if (!m_printing)
        painter.fillRect(rect, style.bkColour != kGridDefaultColour ? QColor::fromRgb(style.bkColour)
                                                                     : m_colours.fixedBackground);
    QColor textColour = style.fgColour != kGridDefaultColour ? QColor::fromRgb(style.fgColour)
                                                             : (enabled ? m_colours.fixedText : m_colours.disabledText);
    painter.save();
    painter.setFont(m_printing ? gridPixelFont(style.font) : style.font);
    // A raised frame, light on the top and left, dark on the right and bottom.
    painter.setPen(m_colours.light);
    painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    painter.setPen(m_colours.dark);
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    // Moves inside the frame just drawn, so that the image and the text start next to it and not
    // on it.
    rect.adjust(1, 1, -1, -1);
    if (style.image >= 0 && style.image < m_images.size()) {
        const QPixmap& image = m_images[style.image];
        painter.drawPixmap(rect.left() + m_margin / 2, rect.center().y() - image.height() / 2, image);
        // The text starts after half a margin, the image and a full margin. The general margin
        // below comes on top of that.
        rect.setLeft(rect.left() + m_margin / 2 + image.width() + m_margin);
    }
    rect.adjust(m_margin, 0, -m_margin, 0);
    painter.setPen(textColour);
    // Single line is forced both through the format and through the last argument, so a heading
    // whose text has line breaks is not laid out as several lines.
    drawText(painter, GetStoredText(row, col), rect, style.format | kFmtSingleLine, style.ellipsis, false);
    painter.restore();
    return true;
}

bool CGridCtrl::DrawCell(QPainter& painter, int row, int col, QRect rect, bool eraseBackground)
{
    return DrawCellContents(painter, row, col, rect, eraseBackground);
}

// textLeft works both ways. Going in, a negative value says that the cell has no text and the box
// is centred; otherwise it sits one margin from the left. Coming out, it holds the x where the
// text area begins. In a cell at 100 with margin 4 and a box of 9, the box covers 104 to 112 and
// the result is 121.
void CGridCtrl::drawBox(QPainter& painter, int type, bool value, QRect rect, bool enabled, int* textLeft) const
{
    const QSize size = gridBoxSize(QFontMetrics(font()));
    const bool hasText = *textLeft >= 0;
    const int left = hasText ? rect.left() + m_margin : rect.left() + (rect.width() - size.width()) / 2;
    const QRect box(left, rect.top() + (rect.height() - size.height()) / 2, size.width(), size.height());
    *textLeft = box.right() + 1 + 2 * m_margin;
    if (type == GCT_CHECK) {
        // The style's own check box, as every other check box of the program looks: a mark of
        // hand-drawn strokes read as a "V" at this size.
        QStyleOptionViewItem option;
        option.initFrom(this);
        option.rect = box;
        // initFrom copies the state of the whole grid. Focus and hover are removed, or each box
        // would look focused or pointed at whenever the grid is.
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        option.state.setFlag(QStyle::State_Enabled, enabled);
        option.state |= value ? QStyle::State_On : QStyle::State_Off;
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        option.checkState = value ? Qt::Checked : Qt::Unchecked;
        style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &option, &painter, this);
        return;
    }
    painter.fillRect(box, enabled ? QColor(Qt::white) : m_colours.disabledBackground);
    painter.setPen(enabled ? QColor(Qt::black) : m_colours.disabledText);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    const int midX = box.left() + box.width() / 2, midY = box.top() + box.height() / 2;
    if (type == GCT_PLUSMINUS) {
        // The horizontal stroke is drawn for both states and the vertical one just for false, so
        // false shows a plus and true a minus.
        painter.drawLine(box.left() + 2, midY, box.right() - 2, midY);
        if (!value)
            painter.drawLine(midX, box.top() + 2, midX, box.bottom() - 2);
    }
}

// Fills the background by state, then draws box, image and text from left to right, each moving
// the start of the next. While redrawing is off it returns true without drawing, unless a print is
// running; an invalid cell returns false.
bool CGridCtrl::DrawCellContents(QPainter& painter, int row, int col, QRect rect, bool eraseBackground)
{
    if (!GetRedraw() && !m_printing)
        return true;
    if (!IsValid(row, col))
        return false;
    const GridCellStyle& style = GetItemStyle(row, col);
    const int state = GetItemState(row, col);
    const int type = GetItemType(row, col);
    const QColor background = style.bkColour != kGridDefaultColour ? QColor::fromRgb(style.bkColour) : m_colours.background;
    QColor textColour = style.fgColour != kGridDefaultColour ? QColor::fromRgb(style.fgColour) : m_colours.text;
    // While an editor is open it may hold the focus instead of the grid. Counting that as focused
    // keeps the frame around the cell.
    const bool focused = hasFocus() || IsEditing();
    painter.save();
    if (isEnabled()) {
        // The frame comes before the selection test, so a cell with the focus keeps its own
        // background even when it is selected. A state bit above the low seven turns the frame
        // off, and the cell then goes on to the selection test.
        if (focused && !m_hideFocusFrame && (state & GVIS_FOCUSED) && !(state & ~0x7F) && !m_printing) {
            painter.fillRect(rect, background);
            painter.setPen(Qt::black);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect.adjusted(0, 0, -1, -1));
        } else if (!m_hideSelection && (state & GVIS_SELECTED) && !(state & GVIS_NOHILITE) && !m_printing) {
            painter.fillRect(rect, m_colours.highlight);
            textColour = m_colours.highlightText;
        } else if (eraseBackground || !m_printing) {
            if (!m_printing)
                painter.fillRect(rect, background);
        }
    } else {
        painter.fillRect(rect, m_colours.disabledBackground);
        textColour = m_colours.disabledText;
    }
    if ((state & GVIS_DROPHILITED) && !m_printing) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    painter.setFont(m_printing ? gridPixelFont(style.font) : style.font);
    const QString text = GetStoredText(row, col);
    int left = rect.left();
    if (type == GCT_CHECK || type == GCT_PLUSMINUS) {
        const com::Variant value = GetItemValue(row, col);
        // An empty value means that there is no box at all. The text then starts at the edge of
        // the cell as in an ordinary one, and OnEditCell likewise refuses to toggle it.
        if (!value.isEmpty()) {
            int textLeft = text.isEmpty() ? -1 : 0;
            drawBox(painter, type, value.toBool(), rect, isEnabled(), &textLeft);
            left = textLeft;
        }
    }
    QRect textArea(left, rect.top(), rect.right() + 1 - left, rect.height());
    if (style.image >= 0 && style.image < m_images.size()) {
        const QPixmap& image = m_images[style.image];
        painter.drawPixmap(textArea.left() + m_margin / 2, textArea.center().y() - image.height() / 2, image);
        textArea.setLeft(textArea.left() + m_margin / 2 + image.width() + m_margin);
    }
    textArea.adjust(m_margin, 0, -m_margin, 0);
    painter.setPen(textColour);
    drawText(painter, text, textArea, style.format, style.ellipsis, true);
    // The receiver paints on top of the finished cell with the grid's own painter, which exists
    // just for this call, so the connection must be a direct one. The restore below undoes
    // whatever pen, font or clip the receiver sets.
    if (type == GCT_BUTTON)
        Q_EMIT cellDraw(&painter, row, col, rect);
    painter.restore();
    return true;
}

// Works out where the text begins so that showTitleTip can pass its offset within the cell. The
// box pushes the left edge in and the image pushes it further: a cell at 100 with margin 4 and a
// box of 9 gives 121, and an image of 16 then adds 2 + 16 + 4.
QRect CGridCtrl::textRect(int row, int col, QRect cellRect) const
{
    QRect rect = cellRect.adjusted(m_margin, 0, -m_margin, 0);
    const int type = GetItemType(row, col);
    if ((type == GCT_CHECK || type == GCT_PLUSMINUS) && !GetItemValue(row, col).isEmpty())
        rect.setLeft(cellRect.left() + m_margin + gridBoxSize(QFontMetrics(font())).width() + 2 * m_margin);
    const int image = GetItemImage(row, col);
    if (image >= 0 && image < m_images.size())
        rect.setLeft(rect.left() + m_margin / 2 + m_images[image].width() + m_margin);
    return rect;
}

// Draws the cell at the origin of a pixmap of its own size. An invalid or hidden cell gives a null
// pixmap. Since DrawCell skips its work while redrawing is off, the picture stays transparent
// then.
QPixmap CGridCtrl::CreateDragImage(int row, int col)
{
    const QRect rect = CellRect(row, col);
    if (rect.isEmpty())
        return {};
    QPixmap pixmap(rect.size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    DrawCell(painter, row, col, QRect(QPoint(0, 0), rect.size()), true);
    return pixmap;
}

// ---- title tip --------------------------------------------------------------------------

CGridTitleTip* CGridCtrl::TitleTip() const
{
    return m_titleTip.get();
}

void CGridCtrl::showTitleTip(QPoint point)
{
    if (!m_titleTips || !m_titleTip)
        return;
    const GridCellId cell = CellAtPoint(point);
    if (!IsValid(cell.row, cell.col)) {
        hideTitleTip();
        return;
    }
    const QRect rect = CellRect(cell.row, cell.col);
    // Mouse moves within one cell leave a visible tip alone; hiding and showing it for each move
    // would make it flicker.
    if (m_titleTip->isVisible() && m_titleTip->Cell() == cell)
        return;
    hideTitleTip();
    const QRect text = textRect(cell.row, cell.col, rect);
    m_titleTip->Show(cell, rect, GetItemText(cell.row, cell.col), text.left() - rect.left(), GetItemFont(cell.row, cell.col));
}

void CGridCtrl::hideTitleTip()
{
    if (m_titleTip)
        m_titleTip->Hide();
}

void CGridCtrl::leaveEvent(QEvent* event)
{
    // The tip takes no input: the pointer leaving for it is still over its cell.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    if (!viewport()->rect().contains(pos))
        hideTitleTip();
    QAbstractScrollArea::leaveEvent(event);
}

// ---- focus and keys ---------------------------------------------------------------------

void CGridCtrl::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // A list reached by Tab shows where the keys start: the first selected row, else the first.
    // A click puts the focus on its own row.
    if (event->reason() != Qt::MouseFocusReason)
        adoptListFocusRow();
    // Read after a focus row may have been adopted above, so that the row repainted is the new
    // one.
    const GridCellId focus = GetFocusCell();
    RedrawCell(focus.row, focus.col);
    redrawListFocusRow();
}

void CGridCtrl::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    const GridCellId focus = GetFocusCell();
    RedrawCell(focus.row, focus.col);
    redrawListFocusRow();
    hideTitleTip();
}

// Returns true just when it has placed the focus itself, which handleListKey uses to tell the
// first key press from later ones. Outside list mode, in an empty list or with a focus row already
// among the data rows it changes nothing. With data rows 1 to 10 and row 4 selected, the focus
// becomes row 4 with column -1, meaning the row as a whole.
bool CGridCtrl::adoptListFocusRow()
{
    if (!GetListMode())
        return false;
    const int row = GetFocusCell().row;
    const int first = GetFixedRowCount(), last = LastDataRow();
    if (first > last || (row >= first && row <= last))
        return false;
    int start = GetNextSelectedRow(first - 1);
    if (start < first || start > last)
        start = first;
    // Hidden rows are stepped over so that the frame has a place to show. The walk stops at the
    // last row even if that one is hidden.
    while (start < last && GetRowHeight(start) == 0)
        ++start;
    SetFocusCell(start, -1);
    SetSelectionAnchor({start, -1});
    return true;
}

// The frame spans the scrolling columns from the fixed ones to the end of the content or of the
// view, whichever comes first. It stops a pixel short at the bottom, where the grid line runs. An
// empty rectangle means that there is nothing to frame, which the callers test for.
QRect CGridCtrl::listFocusRect(int focusRow) const
{
    if (!GetListMode() || focusRow < GetFixedRowCount() || focusRow > LastDataRow() || GetRowHeight(focusRow) == 0)
        return {};
    const int left = int(GetFixedColumnWidth());
    const QRect row = CellRect(focusRow, std::max(GetFixedColumnCount(), 0));
    const int right = int(std::min<std::int64_t>(viewport()->width(), GetVirtualWidth() - ScrollPosition().x()));
    if (row.isEmpty() || right <= left)
        return {};
    return QRect(QPoint(left, row.top()), QPoint(right - 1, row.bottom() - 1));
}

// A negative row stands for the present focus row. Callers that move the focus repaint the old row
// by number as well, otherwise its dotted frame would remain on screen.
void CGridCtrl::redrawListFocusRow(int row)
{
    const QRect rect = listFocusRect(row < 0 ? GetFocusCell().row : row);
    if (!rect.isEmpty())
        viewport()->update(rect.adjusted(-1, -1, 1, 1));
}

int CGridCtrl::dialogCode(Qt::KeyboardModifiers modifiers) const
{
    int code = GDLGC_WANTARROWS | GDLGC_WANTCHARS;
    if (m_wantsTab && !(modifiers & Qt::ControlModifier))
        code |= GDLGC_WANTTAB;
    return code;
}

bool CGridCtrl::tabTargetExists(bool next) const
{
    const GridCellId focus = GetFocusCell();
    // In a list with multiple selection whose focus covers a whole row, Tab has no cell to step
    // from and leaves the grid.
    if (focus.row < 0 || (focus.col < 0 && !GetSingleSelection() && GetListMode()))
        return false;
    const int lastRow = LastDataRow(), lastCol = GetColumnCount() - 1;
    const int firstRow = GetFixedRowCount(), firstCol = firstNonFixedColumn();
    // Just the very last cell stops a forward Tab and the very first a backward one. With last row
    // 4 and last column 2, (4,1) can still go on but (4,2) cannot. Going back from column -1 is
    // possible even in the first row, because keyTarget then goes to the last column.
    if (next)
        return !(focus.row >= lastRow && focus.col >= lastCol);
    return !(focus.row <= firstRow && focus.col >= 0 && focus.col <= firstCol);
}

// Qt asks this before it delivers a Tab as a key press. Returning false makes the key arrive in
// keyPressEvent, where handleKey moves the focus by one cell.
bool CGridCtrl::focusNextPrevChild(bool next)
{
    // Tab moves between cells while there is a cell to move to; past the last one the dialog
    // takes it.
    if (m_wantsTab && !(QApplication::keyboardModifiers() & Qt::ControlModifier) && tabTargetExists(next))
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// Tries a key in a fixed order: the owner's notification, list keys, movement keys, typing that
// opens an editor, then the clipboard and select-all shortcuts. List keys come first because
// handleListKey gives Home, End and Space another meaning there. A key nobody takes is ignored,
// and Qt then offers it to the parent.
void CGridCtrl::keyPressEvent(QKeyEvent* event)
{
    GridNotify notify;
    notify.code = GVN_KEYDOWN;
    notify.key = event->key();
    notify.keyFlags = std::uint32_t(event->modifiers());
    if (NotifyFilter(notify))
        OnNotify(notify);
    hideTitleTip();
    // Remembered before the key acts, so that the frame can be cleared from the row it leaves.
    const int focusRow = GetFocusCell().row;
    const bool handled = handleListKey(event->key(), event->modifiers()) || handleKey(event->key(), event->modifiers());
    if (GetFocusCell().row != focusRow) {
        redrawListFocusRow(focusRow);
        redrawListFocusRow();
    }
    if (handled) {
        event->accept();
        return;
    }
    // Characters start editing; everything else falls to the default handling, so that a
    // dialog still gets Enter and Escape.
    const QString text = event->text();
    if (!(event->modifiers() & Qt::ControlModifier) && m_mouseMode == GMM_NONE && m_typingEdits && !text.isEmpty() &&
        text.front().isPrint()) {
        const GridCellId focus = GetFocusCell();
        if (IsValid(focus.row, focus.col)) {
            // Space is passed on as its own start key and not as text, since OnEditCell toggles
            // check boxes with it. Other input hands over its first character, so that the editor
            // can begin with what was typed.
            if (text == QStringLiteral(" "))
                OnEditCell(focus.row, focus.col, GEK_SPACE);
            else
                OnEditCell(focus.row, focus.col, GEK_CHARACTER, text.left(1));
            event->accept();
            return;
        }
    }
    const std::pair<QKeySequence::StandardKey, void (CGridCtrl::*)()> commands[] = {
        {QKeySequence::Copy, &CGridCtrl::OnEditCopy},
        {QKeySequence::Cut, &CGridCtrl::OnEditCut},
        {QKeySequence::Paste, &CGridCtrl::OnEditPaste},
        {QKeySequence::SelectAll, &CGridCtrl::SelectAll},
    };
    for (const auto& [sequence, command] : commands)
        if (event->matches(sequence)) {
            (this->*command)();
            return;
        }
    event->ignore();
}

// Works out where a key leads without moving the focus. Page keys and Ctrl+Home or Ctrl+End scroll
// the view on the way and report it through scrolled. A column of -1 means a whole row has the
// focus; Tab and Right then enter at the first column, Backtab and Left at the last. At an edge
// the starting cell comes back, which callers read as no move.
GridCellId CGridCtrl::keyTarget(int key, Qt::KeyboardModifiers modifiers, GridCellId from, bool* scrolled)
{
    const int firstRow = GetFixedRowCount(), lastRow = LastDataRow();
    const int firstCol = firstNonFixedColumn(), lastCol = GetColumnCount() - 1;
    const bool ctrl = modifiers & Qt::ControlModifier;
    GridCellId next = from;
    switch (key) {
    case Qt::Key_Tab:
        if (from.col < 0)
            next.col = firstCol;
        else if (from.col < lastCol)
            ++next.col;
        else if (from.row < lastRow)
            next = {from.row + 1, firstCol};
        break;
    case Qt::Key_Backtab:
        if (from.col < 0)
            next.col = lastCol;
        else if (from.col > firstCol)
            --next.col;
        else if (from.row > firstRow)
            next = {from.row - 1, lastCol};
        break;
    // The value 10 is what handleKey makes of Ctrl+Return and gridKeyFromEditKey of GEK_LINEFEED:
    // down to the first column of the next row.
    case 10:
        if (from.row < lastRow)
            next = {from.row + 1, firstCol};
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const bool down = key == Qt::Key_PageDown;
        // The focus moves by as many rows as the view did. If the top row goes from 5 to 15, a
        // focus on 7 becomes 17, limited to the data rows. If the view cannot move, the key goes
        // to the first or last row instead.
        const int topBefore = TopNonFixedRow(verticalScrollBar()->value());
        verticalScrollBar()->triggerAction(down ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        *scrolled = true;
        const int topAfter = TopNonFixedRow(verticalScrollBar()->value());
        if (topAfter == topBefore)
            next.row = down ? lastRow : firstRow;
        else
            next.row = std::clamp(from.row + topAfter - topBefore, firstRow, lastRow);
        break;
    }
    case Qt::Key_End:
        if (ctrl) {
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            *scrolled = true;
            next.row = lastRow;
            while (next.row > firstRow && GetRowHeight(next.row) == 0)
                --next.row;
        } else {
            next.col = lastCol;
        }
        break;
    case Qt::Key_Home:
        if (ctrl) {
            verticalScrollBar()->setValue(0);
            *scrolled = true;
            next.row = firstRow;
        } else {
            next.col = firstCol;
        }
        break;
    case Qt::Key_Left:
        if (from.col < 0)
            next.col = lastCol;
        else if (from.col > firstCol)
            --next.col;
        break;
    case Qt::Key_Up:
        if (from.row > firstRow)
            --next.row;
        break;
    case Qt::Key_Right:
        if (from.col < 0)
            next.col = firstCol;
        else if (from.col < lastCol)
            ++next.col;
        break;
    case Qt::Key_Down:
        if (from.row < lastRow)
            ++next.row;
        break;
    default:
        break;
    }
    return next;
}

// Gives a list its row-wise keys and returns false for those that handleKey or the typing code
// should get. The focus row is the point that the keys act from, and it need not be selected.
bool CGridCtrl::handleListKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!GetListMode())
        return false;
    static const int moves[] = {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_Up, Qt::Key_Down};
    const bool move = std::find(std::begin(moves), std::end(moves), key) != std::end(moves);
    const bool space = key == Qt::Key_Space && !(modifiers & ~(Qt::ControlModifier | Qt::KeypadModifier));
    if (!move && !space)
        return false;
    // A list whose rows were filled again has no focus row: the keys start at the first.
    if (adoptListFocusRow()) {
        redrawListFocusRow();
        // The first movement key in a list without a focus row selects the row just adopted and
        // goes no further. Without this, Down would skip that row and land on the next.
        if (move) {
            SelectUnderMode(GMM_SELECT_ROWS, GetFocusCell().row, -1, true);
            EnsureVisible(GetFocusCell().row, std::max(GetFocusCell().col, firstNonFixedColumn()));
            return true;
        }
    }
    const GridCellId focus = GetFocusCell();
    if (focus.row < GetFixedRowCount() || focus.row > LastDataRow())
        return false;
    if (space) {
        if (!(modifiers & Qt::ControlModifier)) {
            // Space in an editable list still starts editing the focus cell.
            if (IsEditable() && focus.col >= 0)
                return false;
            SetSelectionAnchor({focus.row, -1});
            SelectUnderMode(GMM_SELECT_ROWS, focus.row, -1, true);
            return true;
        }
        // Ctrl+Space adds the focus row to the selection or takes it out, the others staying.
        if (GetSingleSelection() && IsRowSelected(focus.row))
            return true;
        if (IsRowSelected(focus.row)) {
            DeselectRow(focus.row);
            SetFocusCell(focus.row, focus.col);
        } else {
            // The begin and end calls bracket the selection so that the focus row is added to the
            // rows already selected and does not replace them.
            BeginExtendSelection();
            SelectRows(focus.row, focus.row);
            EndExtendSelection();
        }
        SetSelectionAnchor({focus.row, -1});
        redrawListFocusRow();
        return true;
    }
    // Home and End go to the first and last row: a list's columns are no stops.
    // With Ctrl the focus row moves alone, the selection staying for Ctrl+Space to add to.
    return handleKey(key, modifiers | Qt::ControlModifier, !(modifiers & Qt::ControlModifier));
}

// Moves the focus by one key and returns whether the key was used up. With selects false, the
// focus moves and the selection stays. The steps are: refuse keys that have no starting cell,
// bring key variants to one form, find the target, walk off hidden cells, then hand over to
// moveFocusByKey.
bool CGridCtrl::handleKey(int key, Qt::KeyboardModifiers modifiers, bool selects)
{
    const GridCellId focus = GetFocusCell();
    if (focus.row < 0 || (!GetSingleSelection() && focus.col < 0 && !(key == Qt::Key_Tab || key == Qt::Key_Backtab ||
                                                                       key == Qt::Key_Left || key == Qt::Key_Right)))
        if (focus.row < 0 || !GetListMode())
            return false;
    // Shift+Tab may come as either key. One form is enough for the tests below.
    if (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier))
        key = Qt::Key_Backtab;
    if (key == Qt::Key_F2) {
        if (focus.col < 0)
            return false;
        OnEditCell(focus.row, focus.col, GEK_SPACE);
        return true;
    }
    if (key == Qt::Key_Return && (modifiers & Qt::ControlModifier))
        key = 10;
    static const int moves[] = {Qt::Key_Tab, Qt::Key_Backtab, 10, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End,
                                Qt::Key_Home, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down};
    if (std::find(std::begin(moves), std::end(moves), key) == std::end(moves))
        return false;
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (!m_wantsTab || (modifiers & Qt::ControlModifier)))
        return false;
    bool scrolled = false;
    GridCellId target = keyTarget(key, modifiers, focus, &scrolled);
    // Hidden rows and columns are walked over. Keys that jump to an edge walk back inwards, so
    // that the focus never lands on a cell nobody can see.
    const bool ctrl = modifiers & Qt::ControlModifier;
    // Picks the key that continues a walk from a hidden target. End on a hidden last column goes
    // on with Left and Home with Right, so the walk turns inwards; Up, Down, Left and Right simply
    // repeat themselves.
    auto repeatFor = [&](bool hiddenRow) {
        if (hiddenRow) {
            if (key == Qt::Key_PageDown || (key == Qt::Key_Home && ctrl))
                return int(Qt::Key_Down);
            if (key == Qt::Key_PageUp || (key == Qt::Key_End && ctrl))
                return int(Qt::Key_Up);
            return key;
        }
        if (key == Qt::Key_End)
            return int(Qt::Key_Left);
        if (key == Qt::Key_Home || key == 10)
            return int(Qt::Key_Right);
        return key;
    };
    // The limit exceeds the number of rows and columns together, so the walk ends in any case.
    // Usually it ends sooner, at a visible cell or where a step leads nowhere.
    for (int guard = 0; guard < GetRowCount(true) + GetColumnCount() + 2; ++guard) {
        const bool hiddenRow = target.row >= 0 && GetRowHeight(target.row) == 0;
        const bool hiddenCol = target.col >= 0 && GetColumnWidth(target.col) == 0;
        if (!hiddenRow && !hiddenCol)
            break;
        const GridCellId step = keyTarget(repeatFor(hiddenRow), Qt::NoModifier, target, &scrolled);
        if (step == target)
            break;
        target = step;
    }
    // When the walk found just hidden cells up to the edge, the focus stays where it was.
    if ((target.row >= 0 && GetRowHeight(target.row) == 0) || (target.col >= 0 && GetColumnWidth(target.col) == 0))
        target = focus;
    // An unused Tab returns false so that the edge of the grid does not swallow it. Arrow and
    // other movement keys count as used even when nothing moved, which keeps them from the parent.
    if (target == focus)
        return scrolled || (key != Qt::Key_Tab && key != Qt::Key_Backtab);
    moveFocusByKey(target, key, modifiers, selects);
    return true;
}

// While a mouse selection is running, just the focus and the view move here, because the timer's
// handler extends the selection itself. The same holds for a move with selects false.
void CGridCtrl::moveFocusByKey(GridCellId target, int key, Qt::KeyboardModifiers modifiers, bool selects)
{
    SetFocusCell(target.row, target.col);
    if (m_mouseMode != GMM_NONE || !selects) {
        EnsureVisible(target.row, target.col);
        return;
    }
    EndExtendSelection();
    const int mode = GetListMode() ? GMM_SELECT_ROWS : GMM_SELECT_CELLS;
    // Without Shift the anchor follows the focus, so the new selection is a single cell or row.
    // With Shift it stays, and the selection spans from it to the target. Tab moves it in either
    // case, since its Shift stands for the direction.
    if (!(modifiers & Qt::ShiftModifier) || key == Qt::Key_Tab || key == Qt::Key_Backtab)
        SetSelectionAnchor(target);
    SelectUnderMode(mode, target.row, target.col);
    m_mouseMode = GMM_NONE;
    EnsureVisible(target.row, target.col);
}

void CGridCtrl::SetFocusRow(int row, bool forceSingle)
{
    // Asking for the row that has the focus already does nothing, so neither the selection nor the
    // anchor changes.
    if (row == GetFocusCell().row)
        return;
    SetFocusCell(row, -1);
    SetSelectionAnchor({row, -1});
    SelectUnderMode(GMM_SELECT_ROWS, row, -1, forceSingle);
}

bool CGridCtrl::EditFocusCell()
{
    const GridCellId focus = GetFocusCell();
    if (!IsValid(focus.row, focus.col))
        return false;
    // This start key is not counted as a press by OnEditCell, so buttons, check boxes and list
    // cells do not react to it. The true returned below says that the focus cell is valid, not
    // that an editor has opened.
    OnEditCell(focus.row, focus.col, GEK_PROGRAM);
    return true;
}

// ---- mouse ------------------------------------------------------------------------------

bool CGridCtrl::onColumnDivider(QPoint point) const
{
    // A divider can be caught from both sides. For a column covering 100 to 199, x from 100 to 102
    // is the divider to the column before, and 198 or 199 its own. The first scrolling column has
    // no catch on its left, so the fixed columns are not resized. Callers turn a hit on the left
    // side into the column before.
    if (point.y() >= GetFixedRowHeight())
        return false;
    const GridCellId cell = CellAtPoint(point);
    if (cell.col < GetFixedColumnCount())
        return false;
    const QRect rect = CellRect(std::max(cell.row, 0), cell.col);
    if (cell.col > GetFixedColumnCount() && point.x() - rect.left() < kGridCaptureRange)
        return true;
    return rect.right() + 1 - point.x() < kGridCaptureRange;
}

// The same test turned by 90 degrees: it applies within the fixed columns and leaves the heading
// rows alone.
bool CGridCtrl::onRowDivider(QPoint point) const
{
    if (point.x() >= GetFixedColumnWidth())
        return false;
    const GridCellId cell = CellAtPoint(point);
    if (cell.row < GetFixedRowCount())
        return false;
    const QRect rect = CellRect(cell.row, std::max(cell.col, 0));
    if (cell.row > GetFixedRowCount() && point.y() - rect.top() < kGridCaptureRange)
        return true;
    return rect.bottom() + 1 - point.y() < kGridCaptureRange;
}

// Moves the line by repainting its old and new place; OnDraw draws it from m_sizingLine. Column or
// row is told from the mouse mode, so the mode must be set before this is called.
void CGridCtrl::drawSizingLine(QPoint point)
{
    const QRect old = m_sizingLine;
    const QRect client = viewport()->rect();
    if (m_mouseMode == GMM_SIZING_COLUMN)
        m_sizingLine = QRect(point.x(), 0, 2, client.height());
    else
        m_sizingLine = QRect(0, point.y(), client.width(), 2);
    viewport()->update(old);
    viewport()->update(m_sizingLine);
}

void CGridCtrl::focusOnCell(GridCellId cell)
{
    // A heading row takes the focus away; a heading column focuses the row alone.
    if (gridIsFixedRow(*this, cell.row))
        SetFocusCell(-1, -1);
    else if (gridIsFixedCol(*this, cell.col))
        SetFocusCell(cell.row, -1);
    else
        SetFocusCell(cell.row, cell.col);
}

void CGridCtrl::askForDrag()
{
    // The owner starts the QDrag: the grid only says where the selection begins.
    if (!m_dragAndDrop)
        return;
    const GridCellRange range = GetSelectedRange();
    Notify(GVN_BEGINDRAG, range.minRow, range.minCol);
}

void CGridCtrl::selectUnderMouseMode(GridCellId cell)
{
    SelectUnderMode(m_mouseMode, cell.row, cell.col);
}

// Settles what the press means and records it in the mouse mode, which the move, timer and release
// handlers then follow. In order: leave the cell with the focus for editing, toggle a selected
// list row, prepare a drag, start a resize, or select. Each early return leaves the selection
// timer unstarted.
void CGridCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // The list's focus frame leaves the row it was on.
    redrawListFocusRow();
    runGuarded([&] {
        const QPoint point = event->position().toPoint();
        const Qt::KeyboardModifiers keys = event->modifiers();
        hideTitleTip();
        m_pressPoint = point;
        m_lastPoint = point;
        m_clickedCell = CellAtPoint(point);
        Notify(GVN_LBUTTONDOWN, m_clickedCell.row, m_clickedCell.col);
        const GridCellId cell = m_clickedCell;
        if (!IsValid(cell.row, cell.col))
            return;
        // With Shift held the anchor stays, so the selection made below reaches from the old
        // anchor to this cell.
        if (!(keys & Qt::ShiftModifier))
            SetSelectionAnchor(cell);
        // Has to be read before setFocus below. A press that merely brings the focus to the grid
        // must not start dragging the selection.
        m_hadFocusAtPress = hasFocus();
        const bool editEnded = IsEditing();
        if (editEnded)
            EndEditing();
        setFocus(Qt::MouseFocusReason);

        const GridCellId focus = GetFocusCell();
        if (cell == focus && (!(keys & Qt::ControlModifier) || !GetListMode())) {
            // A press that has just closed an editor does not ask for a new one. Otherwise the
            // release would open an editor again in the same cell.
            if (!editEnded)
                m_mouseMode = GMM_PREPARE_EDIT;
            return;
        }
        const bool fixedRow = gridIsFixedRow(*this, cell.row), fixedCol = gridIsFixedCol(*this, cell.col);
        // Over a divider, the mode left by the last move shows that a resize is meant, so focus
        // and selection are not touched.
        if (m_mouseMode != GMM_OVER_COLUMN_DIVIDER && m_mouseMode != GMM_OVER_ROW_DIVIDER) {
            if (!m_headingClicks && fixedRow)
                return;
            if (GetListMode() && (keys & Qt::ControlModifier) && !GetSingleSelection() && IsRowSelected(cell.row)) {
                DeselectRow(cell.row);
                m_mouseMode = GMM_NONE;
                return;
            }
            focusOnCell(cell);
        }
        const int state = GetItemState(cell.row, cell.col);
        if (m_dragAndDrop && m_hadFocusAtPress &&
            ((GetListMode() && IsRowSelected(cell.row)) ||
             ((state & GVIS_SELECTED) && !(state & GVIS_EDITONPRESS)))) {
            m_mouseMode = GMM_PREPARE_DRAG;
            return;
        }
        // Covers a press with no move before it, when nothing has told the grid yet that the
        // pointer is on a divider.
        if (m_mouseMode == GMM_NONE &&
            ((m_columnResize && onColumnDivider(point)) || (m_rowResize && onRowDivider(point))))
            trackDividers(point);
        if (m_mouseMode == GMM_OVER_COLUMN_DIVIDER) {
            m_mouseMode = GMM_SIZING_COLUMN;
            const QRect rect = CellRect(std::max(cell.row, 0), cell.col);
            int col = cell.col;
            // A press just right of a divider lies in the next column, but it is the one on the
            // left that changes size. Two pixels into column 4 therefore resizes column 3.
            if (point.x() - rect.left() < kGridCaptureRange && col > GetFixedColumnCount())
                --col;
            m_sizingIndex = col;
            drawSizingLine(point);
            return;
        }
        if (m_mouseMode == GMM_OVER_ROW_DIVIDER) {
            m_mouseMode = GMM_SIZING_ROW;
            const QRect rect = CellRect(cell.row, std::max(cell.col, 0));
            int row = cell.row;
            if (point.y() - rect.top() < kGridCaptureRange && row > GetFixedRowCount())
                --row;
            m_sizingIndex = row;
            drawSizingLine(point);
            return;
        }
        // Ctrl keeps the selection so far; a drag from here adds to it until the release.
        if (keys & Qt::ControlModifier)
            BeginExtendSelection();
        if (fixedRow) {
            OnFixedRowClick(cell.row, cell.col);
        } else if (!fixedCol) {
            m_mouseMode = GetListMode() ? GMM_SELECT_ROWS : GMM_SELECT_CELLS;
            selectUnderMouseMode(cell);
        } else {
            OnFixedColumnClick(cell.row, cell.col);
        }
        if (!(keys & Qt::ControlModifier))
            EndExtendSelection();
        if (!fixedRow && !fixedCol && (m_editOnClick || (state & GVIS_EDITONPRESS))) {
            // The mode is cleared first, since the release would otherwise be treated as the end
            // of a cell selection.
            m_mouseMode = GMM_NONE;
            OnEditCell(cell.row, cell.col, GEK_MOUSE);
            return;
        }
        m_selectTimer.start(kGridSelectTimerMs, this);
    });
    redrawListFocusRow();
}

void CGridCtrl::mouseMoveEvent(QMouseEvent* event)
{
    runGuarded([&] {
        const QPoint point = event->position().toPoint();
        const bool button = event->buttons() & Qt::LeftButton;
        m_lastPoint = point;
        if (!viewport()->rect().contains(point)) {
            if (button) {
                // Leaving the window while selecting goes on selecting (the timer scrolls); only a
                // press meant for editing or on a selection turns into a drag.
                if (m_mouseMode == GMM_PREPARE_EDIT || m_mouseMode == GMM_PREPARE_DRAG) {
                    m_mouseMode = GMM_PREPARE_DRAG;
                    askForDrag();
                }
                return;
            }
            if (m_mouseMode != GMM_DROPPING) {
                hideTitleTip();
                return;
            }
        }
        if (button && m_mouseMode != GMM_NONE) {
            switch (m_mouseMode) {
            case GMM_SELECT_ALL:
            case GMM_SELECT_COLUMNS:
            case GMM_SELECT_ROWS:
            case GMM_SELECT_CELLS: {
                const GridCellId cell = CellAtPoint(point);
                // Moves inside the same cell change nothing, so the selection is rebuilt just when
                // the pointer enters another one.
                if (IsValid(cell.row, cell.col) && cell != GetFocusCell()) {
                    focusOnCell(cell);
                    selectUnderMouseMode(cell);
                }
                break;
            }
            case GMM_SIZING_ROW:
            case GMM_SIZING_COLUMN:
                drawSizingLine(point);
                break;
            case GMM_PREPARE_EDIT: {
                const GridCellId focus = GetFocusCell();
                // The press becomes a drag when the pointer leaves the cell it began in; a shaky
                // hand within the cell still opens the editor on release.
                if (!CellRect(focus.row, focus.col).contains(point) && m_dragAndDrop) {
                    m_mouseMode = GMM_PREPARE_DRAG;
                    askForDrag();
                }
                break;
            }
            case GMM_PREPARE_DRAG:
                askForDrag();
                break;
            default:
                break;
            }
        } else if (!button) {
            trackDividers(point);
        }
        if (m_mouseMode == GMM_NONE)
            showTitleTip(point);
    });
}

// Keeps cursor and mouse mode in step with what lies under the pointer. mousePressEvent relies on
// that mode to tell a resize from a click on a heading. Columns are tested first, and a running
// drop is left undisturbed.
void CGridCtrl::trackDividers(QPoint point)
{
    if (m_columnResize && onColumnDivider(point)) {
        viewport()->setCursor(Qt::SizeHorCursor);
        m_mouseMode = GMM_OVER_COLUMN_DIVIDER;
    } else if (m_rowResize && onRowDivider(point)) {
        viewport()->setCursor(Qt::SizeVerCursor);
        m_mouseMode = GMM_OVER_ROW_DIVIDER;
    } else if (m_mouseMode != GMM_DROPPING) {
        viewport()->setCursor(Qt::ArrowCursor);
        m_mouseMode = GMM_NONE;
    }
}

void CGridCtrl::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_selectTimer.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    runGuarded([&] {
        const QRect client = viewport()->rect();
        const QPoint point = m_lastPoint;
        const int fixedHeight = int(GetFixedRowHeight()), fixedWidth = int(GetFixedColumnWidth());
        // Continues a selection while the pointer stands still outside the cells. handleKey moves
        // the focus one row and scrolls it into view, without selecting because a mouse mode is
        // set. Then the selection is extended to the cell at the edge nearest the pointer: at y =
        // 420 in a view 400 high, that is the cell at y = 399.
        if (point.y() >= client.height()) {
            handleKey(Qt::Key_Down, Qt::NoModifier);
            selectUnderMouseMode(CellAtPoint({std::clamp(point.x(), 0, client.width() - 1), client.height() - 1}));
        } else if (point.y() < fixedHeight) {
            handleKey(Qt::Key_Up, Qt::NoModifier);
            selectUnderMouseMode(CellAtPoint({std::clamp(point.x(), 0, client.width() - 1), fixedHeight}));
        }
        // A list selects whole rows, so moving sideways has nothing to add.
        if (GetListMode())
            return;
        if (point.x() >= client.width()) {
            handleKey(Qt::Key_Right, Qt::NoModifier);
            selectUnderMouseMode(CellAtPoint({client.width() - 1, std::clamp(point.y(), 0, client.height() - 1)}));
        } else if (point.x() < fixedWidth) {
            handleKey(Qt::Key_Left, Qt::NoModifier);
            selectUnderMouseMode(CellAtPoint({fixedWidth, std::clamp(point.y(), 0, client.height() - 1)}));
        }
    });
}

void CGridCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    runGuarded([&] {
        const QPoint point = event->position().toPoint();
        m_selectTimer.stop();
        EndExtendSelection();
        // Copied and cleared before acting. The steps below may open an editor or select, and both
        // should find the grid idle.
        const int mode = m_mouseMode;
        m_mouseMode = GMM_NONE;
        const int selectMode = GetListMode() ? GMM_SELECT_ROWS : GMM_SELECT_CELLS;
        // The second half of a click on the focus cell: it opens an editor if the cell can be
        // edited, otherwise it selects the cell.
        if (mode == GMM_PREPARE_EDIT) {
            const GridCellId focus = GetFocusCell();
            if (IsCellEditable(focus.row, focus.col))
                OnEditCell(focus.row, focus.col, GEK_MOUSE);
            else
                SelectUnderMode(selectMode, focus.row, focus.col);
        } else if (mode == GMM_PREPARE_DRAG) {
            const GridCellId cell = CellAtPoint(point);
            // A press on a selection that ends here without having become a drag counts as a plain
            // click, so the selection shrinks to the cell under the pointer.
            SelectUnderMode(selectMode, cell.row, cell.col);
        } else if (mode == GMM_SIZING_COLUMN || mode == GMM_SIZING_ROW) {
            const QRect line = m_sizingLine;
            m_sizingLine = QRect();
            viewport()->update(line);
            // A press and release at the same point is no resize, so the size stays as it was even
            // if the pointer was a few pixels off the divider.
            if (point != m_pressPoint) {
                if (mode == GMM_SIZING_COLUMN) {
                    const QRect rect = CellRect(0, m_sizingIndex);
                    // The new width runs from the column's left edge to the pointer: with the edge
                    // at 180 and a release at 260 it is 80. Past the left edge it becomes 0, which
                    // hides the column.
                    SetColumnWidth(m_sizingIndex, std::max(0, point.x() - rect.left()));
                } else {
                    const QRect rect = CellRect(m_sizingIndex, 0);
                    SetRowHeight(m_sizingIndex, std::max(0, point.y() - rect.top()));
                }
                ApplyColumnFit();
                // Needed besides ApplyColumnFit, which returns before its own scroll bar update
                // when no fit mode is set.
                updateScrollBars();
                viewport()->update();
            }
        }
        viewport()->setCursor(Qt::ArrowCursor);
        // No move may come before the next press (the second click of a double click): the
        // pointer may rest on a divider now, as a move there would have said.
        if (viewport()->rect().contains(point))
            trackDividers(point);
        // The signal is queued so that it goes out after this handler has returned, and a receiver
        // may then open a dialog without holding up the release. With the grid as context object,
        // Qt drops the call if the grid is deleted first.
        if (IsValid(m_clickedCell.row, m_clickedCell.col))
            QMetaObject::invokeMethod(this, [this] { Q_EMIT clicked(m_controlId); }, Qt::QueuedConnection);
    });
}

void CGridCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    runGuarded([&] {
        const QPoint point = event->position().toPoint();
        const GridCellId cell = CellAtPoint(point);
        Notify(GVN_DBLCLK, cell.row, cell.col);
        // Under a real double click the second press has already begun a resize (no move came
        // between the clicks to say the pointer is over the divider): the divider is the one
        // under the pointer, and the resize that press began is dropped.
        int mode = m_mouseMode;
        if (mode == GMM_SIZING_COLUMN || mode == GMM_SIZING_ROW || mode == GMM_NONE) {
            if (m_columnResize && onColumnDivider(point))
                mode = GMM_OVER_COLUMN_DIVIDER;
            else if (m_rowResize && onRowDivider(point))
                mode = GMM_OVER_ROW_DIVIDER;
        }
        if (mode != m_mouseMode && (m_mouseMode == GMM_SIZING_COLUMN || m_mouseMode == GMM_SIZING_ROW)) {
            viewport()->update(m_sizingLine);
            m_sizingLine = QRect();
            m_selectTimer.stop();
        }
        if (mode == GMM_OVER_COLUMN_DIVIDER || mode == GMM_OVER_ROW_DIVIDER)
            m_mouseMode = mode;
        if (m_mouseMode == GMM_OVER_COLUMN_DIVIDER && cell.col >= 0) {
            int col = cell.col;
            // As with a press, the strip just right of a divider belongs to the column before it.
            if (point.x() - CellRect(std::max(cell.row, 0), col).left() < kGridCaptureRange && col > GetFixedColumnCount())
                --col;
            AutoSizeColumn(col);
            viewport()->update();
        } else if (m_mouseMode == GMM_OVER_ROW_DIVIDER && cell.row >= 0) {
            int row = cell.row;
            if (point.y() - CellRect(row, std::max(cell.col, 0)).top() < kGridCaptureRange && row > GetFixedRowCount())
                --row;
            AutoSizeRow(row);
            viewport()->update();
        } else if (m_mouseMode == GMM_NONE && IsValid(m_clickedCell.row, m_clickedCell.col) &&
                   !gridIsFixedRow(*this, m_clickedCell.row) && !gridIsFixedCol(*this, m_clickedCell.col)) {
            // Editing starts in the cell with the focus, while the test above looks at the cell
            // last pressed, so a double click on a heading opens no editor.
            const GridCellId focus = GetFocusCell();
            OnEditCell(focus.row, focus.col, GEK_MOUSE);
        }
    });
}

bool CGridCtrl::viewportEvent(QEvent* event)
{
    // Mouse events come to the scroll area's handlers through the viewport.
    return QAbstractScrollArea::viewportEvent(event);
}

// In a plain grid a heading selects its column and the corner the whole grid. The mode stays set,
// so that dragging along extends the selection. In a list a heading sorts instead: a new column
// starts ascending, and the same one flips its direction. Columns flagged GCF_NOSORT do not react.
void CGridCtrl::OnFixedRowClick(int row, int col)
{
    if (!GetListMode()) {
        SetSelectionAnchor({row, col});
        m_mouseMode = gridIsFixedCol(*this, col) ? GMM_SELECT_ALL : GMM_SELECT_COLUMNS;
        SelectUnderMode(m_mouseMode, row, col);
        return;
    }
    if (!m_headingClicks || (GetColumnFlags(col) & GCF_NOSORT))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ascending = col != GetSortColumn() ? true : !GetSortAscending();
    SortColumn(col, ascending);
    QApplication::restoreOverrideCursor();
    viewport()->update();
}

void CGridCtrl::OnFixedColumnClick(int row, int col)
{
    // The anchor must be set before selecting, as the selection runs from it. The mode stays for a
    // drag over further rows.
    SetSelectionAnchor({row, col});
    m_mouseMode = gridIsFixedRow(*this, row) ? GMM_SELECT_ALL : GMM_SELECT_ROWS;
    SelectUnderMode(m_mouseMode, row, col);
}

// ---- editing ---------------------------------------------------------------------------

namespace {

// The grid's key for an editor's ending key; 0 for keys that end the edit where it is.
int gridKeyFromEditKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Shift is folded into the key here because OnEndEdit passes the result to handleKey without
    // modifiers.
    switch (key) {
    case GEK_TAB: return (modifiers & Qt::ShiftModifier) ? int(Qt::Key_Backtab) : int(Qt::Key_Tab);
    case GEK_LINEFEED: return 10;
    case GEK_PAGEUP: return Qt::Key_PageUp;
    case GEK_PAGEDOWN: return Qt::Key_PageDown;
    case GEK_END: return Qt::Key_End;
    case GEK_HOME: return Qt::Key_Home;
    case GEK_LEFT: return Qt::Key_Left;
    case GEK_UP: return Qt::Key_Up;
    case GEK_RIGHT: return Qt::Key_Right;
    case GEK_DOWN: return Qt::Key_Down;
    default: return 0;
    }
}

// Right is tested before centre, the same order as in drawText, so that the text keeps its side
// when the editor opens over it.
Qt::Alignment gridEditAlignment(int format)
{
    if (format & kFmtRight)
        return Qt::AlignRight;
    if (format & kFmtCenter)
        return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

} // namespace

bool CGridCtrl::IsEditing() const
{
    return !m_editor.isNull();
}

void CGridCtrl::EndEditing()
{
    // An editor ends on losing the focus, and reports before it goes.
    if (!m_editor)
        return;
    // A second guarded pointer, because moving the focus can end the edit, clear m_editor and
    // delete the widget. This copy still tells whether there is an editor left to end.
    QPointer<QWidget> editor = m_editor;
    if (editor->hasFocus() || editor->isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
    // In a window that is not active no focus event arrives, and the typed text would never be
    // committed: end the editor directly (nothing happens when the focus change ended it).
    if (editor)
        EndGridEditor(editor);
}

QWidget* CGridCtrl::EditorParent()
{
    // The cell rectangle handed to the editor is in viewport coordinates, so its parent has to be
    // the viewport and not the grid.
    return viewport();
}

QWidget* CGridCtrl::EditorFocusTarget()
{
    return this;
}

void CGridCtrl::EditorEnded(const GridEditEnd& report)
{
    // During teardown the typed text is dropped: storing it would notify and repaint a grid that
    // is going away.
    if (m_tearingDown) {
        m_editor.clear();
        return;
    }
    runGuarded([&] { OnEndEdit(report.item, report.modifiers); });
}

void CGridCtrl::EditorBeep()
{
    if (m_beep)
        m_beep();
    else
        GridEditorHost::EditorBeep();
}

QWidget* CGridCtrl::CreateEditor(const GridEditStart& start)
{
    return CreateGridEditor(*this, start);
}

void CGridCtrl::beginEditNotify(int row, int col)
{
    Notify(GVN_BEGINLABELEDIT, row, col);
}

// Opens an editor, or acts at once for cells that need none: a button reports the press, and a
// check or plus/minus cell changes its value. The view scrolls first, because both the visibility
// test and the cell's rectangle depend on the scroll position. A cell that is read-only, hidden or
// still out of view ends it silently.
void CGridCtrl::OnEditCell(int row, int col, int startKey, const QString& typed)
{
    EnsureVisible(row, col);
    if (!IsValid(row, col) || !IsCellVisible(row, col) || !IsCellEditable(row, col))
        return;
    QRect rect = CellRect(row, col);
    if (rect.isEmpty())
        return;
    const bool vLines = m_gridLines == 2 || m_gridLines == 3;
    const bool hLines = m_gridLines == 1 || m_gridLines == 3;
    // Leaves the grid lines free beside the editor, with the same adjustment that OnDraw makes for
    // the cell itself.
    rect.adjust(0, 0, vLines ? -1 : 0, hLines ? -1 : 0);
    GridItem cell;
    cell.row = row;
    cell.col = col;
    cell.mask = GVIF_TEXT | GVIF_VALUE | GVIF_FORMAT | GVIF_TYPE;
    GetItem(cell, true);
    const bool pressKey = startKey == GEK_MOUSE || startKey == GEK_SPACE;
    const com::Variant value = GetItemValue(row, col);
    switch (cell.type) {
    case GCT_BUTTON:
        // For a button this notification is the press itself. No editor follows, and no end
        // notification is sent from here.
        if (pressKey)
            beginEditNotify(row, col);
        return;
    case GCT_CHECK:
    case GCT_PLUSMINUS: {
        if (value.isEmpty())
            return;
        const bool current = value.toBool();
        bool next = current;
        // Mouse and Space flip the value. In a plus/minus cell a typed + sets true and a typed -
        // sets false, so repeating the same sign changes nothing and sends no notifications.
        if (pressKey)
            next = !current;
        else if (cell.type == GCT_PLUSMINUS && startKey == GEK_CHARACTER && typed == QStringLiteral("+"))
            next = true;
        else if (cell.type == GCT_PLUSMINUS && startKey == GEK_CHARACTER && typed == QStringLiteral("-"))
            next = false;
        if (next == current)
            return;
        beginEditNotify(row, col);
        SetItemValue(row, col, com::Variant::fromBool(next));
        SetItemMark(true, row, col);
        Notify(GVN_ENDLABELEDIT, row, col);
        RedrawCell(row, col);
        return;
    }
    case GCT_LIST:
        // A list cell opens by mouse or Space, not by typing or by EditFocusCell.
        if (!pressKey)
            return;
        break;
    default:
        break;
    }
    GridEditStart start;
    start.cellRect = rect;
    start.alignment = gridEditAlignment(cell.format);
    start.row = row;
    start.col = col;
    start.startKey = startKey;
    start.typedText = typed;
    start.cellType = cell.type;
    start.typeParam = cell.typeParam;
    start.text = cell.text;
    start.value = value;
    start.pickList = GetColumnPickList(col);
    start.ctrlHeld = QApplication::keyboardModifiers() & Qt::ControlModifier;
    start.font = GetItemFont(row, col);
    hideTitleTip();
    // Sent before the editor exists, and after the start data was gathered: changes that the owner
    // makes to the cell now do not reach the editor's start text.
    beginEditNotify(row, col);
    m_editCell = {row, col};
    m_editor = CreateEditor(start);
}

bool CGridCtrl::CommitEditValue(int row, int col, const com::Variant& value)
{
    // An equal value is neither stored nor marked as modified. The false returned tells OnEndEdit
    // that nothing changed, which also keeps an untouched new-entry row from being accepted.
    if (GetItemValue(row, col) == value)
        return false;
    SetItemMark(true, row, col);
    SetItemValue(row, col, value);
    return true;
}

bool CGridCtrl::CommitEditText(int row, int col, const QString& text)
{
    if (GetItemText(row, col) == text)
        return false;
    SetItemMark(true, row, col);
    SetItemText(row, col, text);
    return true;
}

// Takes the editor's result: stores it, notifies, and then moves on by the key that ended the
// edit. The notification goes out even when nothing changed, so each begin of an editor has its
// end. Cells that cannot be edited are skipped, and an editor opens in the cell reached.
void CGridCtrl::OnEndEdit(const GridItem& result, Qt::KeyboardModifiers modifiers)
{
    const int row = result.row, col = result.col;
    // Cleared before anything else, so that IsEditing is already false for the notifications, the
    // repaint and the next editor below.
    m_editor.clear();
    if (!IsValid(row, col))
        return;
    bool changed = false;
    if (result.mask & GVIF_VALUE)
        changed = CommitEditValue(row, col, result.value);
    // A changed value wins and the text is then not written over it. If the value was the same,
    // the text still gets its chance.
    if ((result.mask & GVIF_TEXT) && !changed)
        changed = CommitEditText(row, col, result.text);
    RedrawCell(row, col);
    Notify(GVN_ENDLABELEDIT, row, col);
    // Done before the key is handled, so that the move starts from a grid whose last row has been
    // taken over.
    if (changed && HasNewEntryRow() && row == GetRowCount(true) - 1)
        AcceptNewEntryRow();
    const int key = gridKeyFromEditKey(result.userValue, modifiers);
    if (key == 0)
        return;
    const int mode = m_mouseMode;
    // With a mouse mode set, moveFocusByKey would move the focus without selecting. The mode is
    // put back once the moves are done.
    m_mouseMode = GMM_NONE;
    handleKey(key, Qt::NoModifier);
    // Read-only cells are passed over by the keys that move along a row.
    int again = 0;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Left || key == Qt::Key_Right)
        again = key;
    else if (key == 10 || key == Qt::Key_End)
        again = Qt::Key_Right;
    else if (key == Qt::Key_Home)
        again = Qt::Key_Left;
    GridCellId focus = GetFocusCell();
    // Repeats the step until a cell that can be edited is reached. Tab runs over the end of a row
    // into the next one, so the search can cover several rows; it ends when a step no longer moves
    // the focus.
    while (again && IsValid(focus.row, focus.col) && IsItemReadOnly(focus.row, focus.col)) {
        handleKey(again, Qt::NoModifier);
        const GridCellId moved = GetFocusCell();
        if (moved == focus)
            break;
        focus = moved;
    }
    m_mouseMode = mode;
    // The ending key becomes the start key of the next editor. If the focus is back on the same
    // cell, no editor opens, otherwise a key that leads nowhere would keep reopening it.
    if (IsValid(focus.row, focus.col) && !IsItemReadOnly(focus.row, focus.col) && GridCellId{row, col} != focus)
        OnEditCell(focus.row, focus.col, result.userValue);
}

void CGridCtrl::ClearSelectedCells()
{
    if (!IsEditable())
        return;
    // A copy of the selection is taken first, because clearing cells writes their state while the
    // ranges are being walked.
    const CellRangeSet cells = SelectedCells();
    auto clearCell = [this](int row, int col) {
        // Read-only cells within the selection are passed over and the rest are still cleared.
        // Each cleared cell sends a begin and an end notification, as an edit would.
        if (!IsCellEditable(row, col))
            return;
        beginEditNotify(row, col);
        // The state is saved around EmptyCell and written back without the focus bit, so the cell
        // stays selected after it has lost its content.
        const int state = GetItemState(row, col);
        EmptyCell(row, col);
        SetItemState(row, col, state & ~GVIS_FOCUSED);
        SetItemMark(true, row, col);
        Notify(GVN_ENDLABELEDIT, row, col);
    };
    for (const GridCellRange& range : cells.ranges())
        for (int r = range.minRow; r <= range.maxRow; ++r)
            for (int c = range.minCol; c <= range.maxCol; ++c)
                clearCell(r, c);
    // Selected rows of a list are cleared across their scrolling columns. The search starts before
    // row 0 and ends when no further selected row is reported.
    if (GetListMode())
        for (int r = GetNextSelectedRow(-1); r >= 0; r = GetNextSelectedRow(r))
            for (int c = GetFixedColumnCount(); c < GetColumnCount(); ++c)
                clearCell(r, c);
    viewport()->update();
}
