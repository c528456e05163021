// The grid's data exchange and output: the clipboard commands, drops onto the grid and printing
// onto any paged device through the painter's window and viewport.
#include "controls/grid/GridCtrl.h"

#include "controls/HandlerGuard.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMimeData>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QScopeGuard>
#include <QStatusTipEvent>
#include <QToolTip>

#include <cmath>

// ---- clipboard --------------------------------------------------------------------------

void CGridCtrl::OnEditCopy()
{
    // A null result leaves the clipboard's present content alone; otherwise the clipboard takes
    // ownership of the object.
    if (QMimeData* data = CopyToDataSource())
        QApplication::clipboard()->setMimeData(data);
}

// The cells are cleared only after their copy is on the clipboard, so a selection that gives no
// data loses nothing. A grid that is not editable does not even copy.
void CGridCtrl::OnEditCut()
{
    if (!IsEditable())
        return;
    QMimeData* data = CopyToDataSource();
    if (!data)
        return;
    QApplication::clipboard()->setMimeData(data);
    ClearSelectedCells();
}

void CGridCtrl::OnEditPaste()
{
    if (!IsEditable())
        return;
    GridCellId target = GetFocusCell();
    // Without a valid focus cell the paste goes to the first cell shown beyond the headings. With
    // a fixed height of 20 and a vertical scroll of 100, the row is looked up at y 120.
    if (!IsValid(target.row, target.col)) {
        const QPoint scroll = ScrollPosition();
        target = GridCellId{RowAtY(GetFixedRowHeight() + scroll.y()), ColumnAtX(GetFixedColumnWidth() + scroll.x())};
    }
    // Checked again because the lookup by position can also find no cell, as in a grid without
    // data rows.
    if (IsValid(target.row, target.col))
        PasteFromDataObject(target.row, target.col, QApplication::clipboard()->mimeData());
}

// ---- drops ------------------------------------------------------------------------------

QMimeData* CGridCtrl::CopyToDataSource()
{
    // The caller receives ownership here: it must pass the object on, as the clipboard commands
    // do, or delete it.
    return GridCopySelection(*this).release();
}

GridPasteNotify CGridCtrl::pasteNotify()
{
    // The callback holds a bare pointer to the grid, so it must not be kept beyond the grid's
    // life.
    return [this](int code, int row, int col) { Notify(code, row, col); };
}

void CGridCtrl::afterPaste(const GridPasteResult& result)
{
    // Repaint and message are decided separately, so a paste that stored some values and refused
    // others does both.
    if (result.pasted)
        viewport()->update();
    const QString message = GridPasteMessage(result);
    if (message.isEmpty())
        return;
    // A value that did not go in is never lost without a sound: the beep, and the message in the
    // window's status bar, or beside the grid where the window has none.
    EditorBeep();
    // sendEvent delivers before it returns, so the event can live on the stack. Its result tells
    // whether a window took the message; the tooltip is the fallback and needs a visible grid to
    // stand beside.
    QStatusTipEvent tip(message);
    if (!QCoreApplication::sendEvent(this, &tip) && isVisible())
        QToolTip::showText(mapToGlobal(QPoint(0, 0)), message, this);
}

bool CGridCtrl::PasteFromDataObject(int row, int col, const QMimeData* data)
{
    // Missing data counts as nothing pasted and gives neither beep nor message.
    if (!data)
        return false;
    // A paste of many cells takes a while; the pointer says so.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors form a stack, so each set needs its own restore. The guard does it on every
    // way out, exceptions included, and only after afterPaste has run.
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    const GridPasteResult result = GridPaste(*this, row, col, *data, pasteNotify());
    afterPaste(result);
    return result.pasted;
}

// Turns a viewport point into a drop target. Heading cells and points outside the table give a
// default GridCellId: with one fixed column, column 0 is refused and column 1 accepted.
GridCellId CGridCtrl::dropCellAt(QPoint point) const
{
    const GridCellId cell = CellAtPoint(point);
    if (cell.row < GetFixedRowCount() || cell.col < GetFixedColumnCount() || !IsValid(cell.row, cell.col))
        return {};
    return cell;
}

// Must follow each call that moves, ends or clears the tracker's drop position, or the cells it
// reports as changed keep their old picture.
void CGridCtrl::repaintDropChanges()
{
    for (const GridCellId& cell : m_drops.TakeChangedCells())
        RedrawCell(cell.row, cell.col);
}

Qt::DropAction CGridCtrl::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point)
{
    // Handed over again on each enter and move, so SetDragAndDrop takes effect even during a drag.
    m_drops.SetAllowed(m_dragAndDrop);
    if (!data)
        return Qt::IgnoreAction;
    const Qt::DropAction action = m_drops.Enter(dropCellAt(point), *data, keys);
    // The mode depends on the setting and the data, not on the cell under the pointer, so it also
    // holds while the drag is over a heading.
    if (m_dragAndDrop && GridCanPaste(*data))
        m_mouseMode = GMM_DROPPING;
    repaintDropChanges();
    return action;
}

Qt::DropAction CGridCtrl::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point)
{
    m_drops.SetAllowed(m_dragAndDrop);
    if (!data)
        return Qt::IgnoreAction;
    const Qt::DropAction action = m_drops.Move(dropCellAt(point), *data, keys);
    repaintDropChanges();
    return action;
}

void CGridCtrl::OnDragLeave()
{
    m_drops.Leave();
    repaintDropChanges();
    // Only the drop mode is reset; another mouse operation, such as sizing a column, keeps its
    // mode.
    if (m_mouseMode == GMM_DROPPING)
        m_mouseMode = GMM_NONE;
}

bool CGridCtrl::OnDrop(const QMimeData* data, Qt::DropAction, QPoint)
{
    // Reset before the paste, so a receiver notified during it already finds the grid out of drop
    // mode.
    m_mouseMode = GMM_NONE;
    if (!data) {
        m_drops.Leave();
        repaintDropChanges();
        return false;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    // The action and point arguments are unused: the tracker pastes at the position it holds from
    // the last enter or move, so one of those has to come first.
    const GridPasteResult result = m_drops.Drop(*data, pasteNotify());
    repaintDropChanges();
    afterPaste(result);
    return result.pasted;
}

void CGridCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    runGuarded([&] {
        // Accepted while the data is text, so that the moves over other cells follow.
        const Qt::DropAction action = OnDragEnter(event->mimeData(), event->modifiers(), event->position().toPoint());
        if (!m_dragAndDrop || !event->mimeData() || !GridCanPaste(*event->mimeData())) {
            event->ignore();
            return;
        }
        event->setDropAction(action);
        event->accept();
    });
}

void CGridCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    runGuarded([&] {
        const Qt::DropAction action = OnDragOver(event->mimeData(), event->modifiers(), event->position().toPoint());
        // Refuses this position only; the drag goes on, and a later move over another cell can be
        // accepted.
        if (action == Qt::IgnoreAction) {
            event->ignore();
            return;
        }
        event->setDropAction(action);
        event->accept();
    });
}

void CGridCtrl::dragLeaveEvent(QDragLeaveEvent* event)
{
    OnDragLeave();
    event->accept();
}

void CGridCtrl::dropEvent(QDropEvent* event)
{
    runGuarded([&] {
        // Ctrl makes the drop a copy, anything else a move. The action is reported back to the
        // drag's source, which for a move normally removes its own data.
        const Qt::DropAction action = (event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
        if (OnDrop(event->mimeData(), action, event->position().toPoint())) {
            event->setDropAction(action);
            event->accept();
        } else {
            // Nothing was pasted, so the drop is refused and a moving source is not told that its
            // data arrived.
            event->ignore();
        }
    });
}

// ---- printing ---------------------------------------------------------------------------

QFont CGridCtrl::printFont() const
{
    QFont font(QStringLiteral("Times New Roman"));
    // These pixels are the grid's logical units; the painter's window and viewport scale them to
    // the device, so the printed size follows the page.
    font.setPixelSize(9);
    font.setWeight(QFont::Normal);
    return font;
}

void CGridCtrl::fillPrintPages(GridPrintInfo& info) const
{
    // A row that does not fit on what is left of a page starts the next one; a page always takes
    // its first row, so a row taller than the page prints (clipped) instead of an empty page.
    info.pageFirstRows.clear();
    const int first = GetFixedRowCount(), last = LastDataRow();
    std::int64_t sum = 0;
    for (int r = first; r <= last; ++r) {
        const int h = GetRowHeight(r);
        if (info.pageFirstRows.empty()) {
            info.pageFirstRows.push_back(r);
            sum = h;
            continue;
        }
        // A row that fills the page exactly still fits. With 100 usable and three rows of 40, the
        // sum reaches 80, then 120 would exceed 100, so the third row starts page two. The test on
        // sum keeps a tall row on the page when only zero-height rows precede it.
        if (sum + h > info.usableHeight && sum > 0) {
            info.pageFirstRows.push_back(r);
            sum = h;
        } else {
            sum += h;
        }
    }
}

void CGridCtrl::OnBeginPrinting(QPainter& painter, GridPrintInfo& info)
{
    // Set before the early return, so that with no data rows OnPrint draws nothing and PrintTo
    // returns false.
    info.lastPage = 0;
    if (LastDataRow() < GetFixedRowCount() || !painter.device())
        return;
    m_printFont = printFont();
    const QFontMetrics metrics(m_printFont);
    const QString sample = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSATUVWXYZ").left(52);
    // The divisor must equal the number of characters kept in the sample: an advance of 260 gives
    // 260 / 52 = 5.
    info.charWidth = std::max(1, metrics.horizontalAdvance(sample) / 52);
    info.charHeight = metrics.height();
    const QPaintDevice* device = painter.device();
    info.printable = QRect(0, 0, device->width(), device->height());
    // The page is as wide as the whole table plus four characters of margin on each side, so
    // columns are never split over pages; a wider table prints smaller.
    info.pageWidth = int(GetVirtualWidth()) + 8 * info.charWidth;
    // Keeps the device page's proportions, so text is not stretched. A logical width of 440 on a
    // page of 2000 by 3000 gives a height of 660. The 64-bit product avoids overflow at high
    // resolutions.
    info.pageHeight = int(std::llround(double(std::int64_t(info.pageWidth) * info.printable.height()) /
                                       std::max(1, info.printable.width())));
    // Three character heights go to the header and its gap, three to the footer and the space
    // above it. With height 660, characters of 11 and headings of 20, 574 remain for rows.
    info.usableHeight = info.pageHeight - 6 * info.charHeight - int(GetFixedRowHeight());
    fillPrintPages(info);
    info.lastPage = int(info.pageFirstRows.size());
    info.currentPage = 1;
}

void CGridCtrl::OnEndPrinting(QPainter&, GridPrintInfo&)
{
    m_printFont = QFont();
}

namespace {

// Draws the grid lines of one printed cell: along its bottom and right, and along the top and
// left of the block's first row and column.
void gridPrintLines(QPainter& painter, QRect rect, int gridLines, bool firstRow, bool firstCol)
{
    // 1 means horizontal lines, 2 vertical, 3 both; any other value draws none. Neighbouring cells
    // share a line because each draws just its bottom and right edge.
    const bool h = gridLines == 1 || gridLines == 3, v = gridLines == 2 || gridLines == 3;
    if (h) {
        painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
        if (firstRow)
            painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    }
    if (v) {
        painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
        if (firstCol)
            painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    }
}

} // namespace

void CGridCtrl::OnPrint(QPainter& painter, GridPrintInfo& info)
{
    // Protects the page index below, and makes a call without a successful OnBeginPrinting
    // harmless.
    if (info.lastPage <= 0 || info.currentPage < 1 || info.currentPage > info.lastPage)
        return;
    painter.save();
    painter.setFont(m_printFont);
    // The negative origin puts x 0 at the table's left edge, inside the margin. With characters 5
    // wide and a page of 440, x runs from -20 to 420.
    painter.setWindow(QRect(-4 * info.charWidth, 0, info.pageWidth, info.pageHeight));
    painter.setViewport(info.printable);
    m_printing = true;

    painter.save();
    PrintHeader(painter, info);
    // The translations add up: after the header and the headings, y 0 is the top of the first data
    // row.
    painter.translate(0, 3 * info.charHeight);
    PrintColumnHeadings(painter, info);
    painter.translate(0, GetFixedRowHeight());

    const int first = info.pageFirstRows[std::size_t(info.currentPage - 1)];
    // The end is exclusive. With first rows 1, 21 and 41, page two prints rows 21 to 40, and the
    // last page runs through LastDataRow.
    const int end = info.currentPage < info.lastPage ? info.pageFirstRows[std::size_t(info.currentPage)] : LastDataRow() + 1;
    // Cuts off a row taller than the page before it can run into the footer.
    painter.setClipRect(QRect(0, 0, int(GetVirtualWidth()) + 1, info.usableHeight + 1));
    const bool hLines = m_gridLines == 1 || m_gridLines == 3, vLines = m_gridLines == 2 || m_gridLines == 3;
    int y = 0;
    for (int r = first; r < end; ++r) {
        const int h = GetRowHeight(r);
        if (h == 0)
            continue;
        for (int c = 0; c < GetColumnCount(); ++c) {
            const int w = GetColumnWidth(c);
            if (w == 0)
                continue;
            const QRect rect(int(GetColumnLeft(c)), y, w, h);
            // Fixed columns of data rows are drawn here too, through DrawCell; DrawFixedCell is
            // used only for the heading rows.
            DrawCell(painter, r, c, rect.adjusted(0, 0, vLines ? -1 : 0, hLines ? -1 : 0), false);
            painter.setPen(Qt::black);
            gridPrintLines(painter, rect.adjusted(0, 0, -1, -1), m_gridLines, r == first, c == 0);
        }
        y += h;
    }
    // Drops the clip and both translations, so the footer's position is measured from the top of
    // the page again.
    painter.restore();

    painter.save();
    painter.translate(0, info.pageHeight - 2 * info.charHeight);
    PrintFooter(painter, info);
    painter.restore();

    m_printing = false;
    painter.restore();
}

// Draws from the painter's current origin and leaves it unchanged; the caller moves down by the
// fixed row height afterwards.
void CGridCtrl::PrintColumnHeadings(QPainter& painter, GridPrintInfo&)
{
    int y = 0;
    for (int r = 0; r < GetFixedRowCount(); ++r) {
        const int h = GetRowHeight(r);
        for (int c = 0; c < GetColumnCount(); ++c) {
            const int w = GetColumnWidth(c);
            if (w == 0 || h == 0)
                continue;
            const QRect rect(int(GetColumnLeft(c)), y, w, h);
            DrawFixedCell(painter, r, c, rect, false);
            painter.setPen(Qt::black);
            gridPrintLines(painter, rect.adjusted(0, 0, -1, -1), m_gridLines, r == 0, c == 0);
        }
        y += h;
    }
}

void CGridCtrl::PrintHeader(QPainter& painter, GridPrintInfo& info)
{
    const QRect rect(0, 0, info.pageWidth - 8 * info.charWidth, 2 * info.charHeight);
    QFont bold = m_printFont;
    bold.setWeight(QFont::Bold);
    painter.save();
    painter.setFont(bold);
    painter.setPen(Qt::black);
    painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QApplication::applicationDisplayName());
    QString title;
    // Takes the title of the nearest ancestor that has one; the grid's own title is not asked, and
    // with none found the middle stays blank.
    for (const QWidget* up = parentWidget(); up && title.isEmpty(); up = up->parentWidget())
        title = up->windowTitle();
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter.restore();
}

void CGridCtrl::PrintFooter(QPainter& painter, GridPrintInfo& info)
{
    QRect rect(0, 0, info.pageWidth - 8 * info.charWidth, 2 * info.charHeight);
    painter.save();
    painter.setPen(Qt::black);
    painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    // The rule stays at the top and only the text moves down. With a character height of 12 the
    // box is 24 high and moves by 6, so the text spans 12 to 24 below the rule and ends at the
    // page's bottom edge.
    rect.translate(0, info.charHeight / 2);
    QFont bold = m_printFont;
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QStringLiteral("Page %1 of %2").arg(info.currentPage).arg(info.lastPage));
    painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    painter.restore();
}

bool CGridCtrl::PrintTo(QPagedPaintDevice& device)
{
    QPainter painter(&device);
    // The painter could not open the device, so no page was begun and no print state needs
    // resetting.
    if (!painter.isActive())
        return false;
    GridPrintInfo info;
    OnBeginPrinting(painter, info);
    for (int page = 1; page <= info.lastPage; ++page) {
        // Opening the painter already began the first page; a call for page one would leave a
        // blank sheet in front.
        if (page > 1)
            device.newPage();
        info.currentPage = page;
        OnPrint(painter, info);
    }
    // Also called when there were no pages, so every OnBeginPrinting is paired with an
    // OnEndPrinting that resets the print font.
    OnEndPrinting(painter, info);
    return info.lastPage > 0;
}
