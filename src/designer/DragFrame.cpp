/*
 * Maintains the outline of a set of rectangles and of their common bounds, and draws it by
 * inverting pixels. Edges are kept as merged spans per pixel row and column, beside an index of
 * which rectangles have an edge on each of them. Adding or removing a rectangle updates the list
 * and index first, then the bounds and handles, and only then the affected rows and columns,
 * because a rebuild reads the index and bounds. Hit tests, zones and handle points share one
 * numbering: 1 to 8 clockwise from the top left, 9 for the centre.
 */
#include "designer/DragFrame.h"

#include <QPainter>
#include <QRect>

#include <algorithm>

namespace designer {

using vekImage::TVekRect;

namespace {

bool dragFrameRectIsEmpty(const TVekRect& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

// Only one match is removed, so a rectangle added twice must be removed twice before its edges go.
void dragFrameRemoveFirst(std::vector<TVekRect>& list, const TVekRect& r)
{
    const auto it = std::find(list.begin(), list.end(), r);
    if (it != list.end())
        list.erase(it);
}

} // namespace

// Swapping with empty temporaries also gives up the storage, which a plain clear need not do. The
// handle style is a setting and is left alone.
void CDragFrame::Clear()
{
    m_bounds = TVekRect();
    m_handles.fill(TVekRect());
    std::vector<TVekRect>().swap(m_rects);
    Tracks().swap(m_rows);
    Tracks().swap(m_columns);
    m_rectsByRow.clear();
    m_rectsByColumn.clear();
    m_horizontalCount = 0;
    m_verticalCount = 0;
}

// Rectangles are half-open, so the last edge lies at bottom - 1 or right - 1. A rectangle from row
// 5 to 6 has both edges on row 5 and is listed there once; the test here and the one in
// unindexRect must stay alike.
void CDragFrame::indexRect(const TVekRect& r)
{
    m_rectsByRow[r.top].push_back(r);
    if (r.bottom - 1 != r.top)
        m_rectsByRow[r.bottom - 1].push_back(r);
    m_rectsByColumn[r.left].push_back(r);
    if (r.right - 1 != r.left)
        m_rectsByColumn[r.right - 1].push_back(r);
}

void CDragFrame::unindexRect(const TVekRect& r)
{
    const auto drop = [&r](auto& index, std::int32_t at) {
        const auto it = index.find(at);
        if (it == index.end())
            return;
        dragFrameRemoveFirst(it->second, r);
        // Emptied entries are erased so that the index does not keep growing while a selection is
        // dragged across the canvas.
        if (it->second.empty())
            index.erase(it);
    };
    drop(m_rectsByRow, r.top);
    if (r.bottom - 1 != r.top)
        drop(m_rectsByRow, r.bottom - 1);
    drop(m_rectsByColumn, r.left);
    if (r.right - 1 != r.left)
        drop(m_rectsByColumn, r.right - 1);
}

// Adds the half-open span from start to end to one row or column. Its spans stay sorted, apart and
// not touching, and the matching count follows the number of spans held. Adding 2..7 to 0..3 and
// 6..9 first widens the first span to 0..7, then absorbs the second to give 0..9, and the count
// drops by one.
void CDragFrame::addSpan(bool row, std::int32_t at, std::int32_t start, std::int32_t end)
{
    Track& track = (row ? m_rows : m_columns)[at];
    int& count = row ? m_horizontalCount : m_verticalCount;
    // The first span that overlaps or touches the new one; a span that starts beyond it first
    // (or the end of the row) is where the new one goes.
    auto it = track.begin();
    for (; it != track.end(); ++it) {
        if (it->start <= end && start <= it->end)
            break;
        // Spans are sorted, so the first one that starts beyond the new span without touching it
        // marks the insertion point. Inserting before it keeps the order.
        if (it->start > start) {
            track.insert(it, Span{start, end});
            ++count;
            return;
        }
    }
    if (it == track.end()) {
        track.push_back(Span{start, end});
        ++count;
        return;
    }
    it->start = std::min(it->start, start);
    it->end = std::max(it->end, end);
    // Every following span that the widened one now reaches joins it, so no pixel of a row is
    // covered twice (a second inversion would erase it).
    auto next = it + 1;
    auto last = next;
    while (last != track.end() && last->start <= it->end) {
        it->end = std::max(it->end, last->end);
        ++last;
    }
    count -= int(last - next);
    track.erase(next, last);
}

// Drops everything held for one row or column and derives it again from the bounds and the index.
// Merged spans no longer tell which rectangle they came from, so an edge cannot simply be
// subtracted. The bounds and the index must be up to date before the call.
void CDragFrame::rebuild(bool row, std::int32_t at)
{
    Tracks& tracks = row ? m_rows : m_columns;
    int& count = row ? m_horizontalCount : m_verticalCount;
    if (const auto old = tracks.find(at); old != tracks.end()) {
        count -= int(old->second.size());
        tracks.erase(old);
    }
    const TVekRect& b = m_bounds;
    if (!dragFrameRectIsEmpty(b)) {
        if (row && (at == b.top || at == b.bottom - 1))
            addSpan(true, at, b.left, b.right);
        if (!row && (at == b.left || at == b.right - 1))
            addSpan(false, at, b.top, b.bottom);
    }
    const auto& index = row ? m_rectsByRow : m_rectsByColumn;
    if (const auto it = index.find(at); it != index.end()) {
        for (const TVekRect& r : it->second) {
            if (row)
                addSpan(true, at, r.left, r.right);
            else
                addSpan(false, at, r.top, r.bottom);
        }
    }
    if (const auto it = tracks.find(at); it != tracks.end() && it->second.empty())
        tracks.erase(it);
    (row ? m_rebuiltRows : m_rebuiltColumns).push_back(at);
}

// A linear search is enough: one AddRect or RemoveRect rebuilds at most four rows and four
// columns, and both lists are emptied before the first rebuild.
bool CDragFrame::wasRebuilt(bool row, std::int32_t at) const
{
    const auto& list = row ? m_rebuiltRows : m_rebuiltColumns;
    return std::find(list.begin(), list.end(), at) != list.end();
}

// With skipRebuilt, rows and columns already derived again are passed over, because their rebuild
// has taken in this edge from the bounds or the index.
void CDragFrame::addEdges(const TVekRect& r, bool skipRebuilt)
{
    const auto addRow = [&](std::int32_t y) {
        if (!skipRebuilt || !wasRebuilt(true, y))
            addSpan(true, y, r.left, r.right);
    };
    const auto addColumn = [&](std::int32_t x) {
        if (!skipRebuilt || !wasRebuilt(false, x))
            addSpan(false, x, r.top, r.bottom);
    };
    addRow(r.top);
    addRow(r.bottom - 1);
    addColumn(r.left);
    addColumn(r.right - 1);
}

// Empty rectangles are ignored. The first rectangle becomes the bounds, so its edges serve as both
// outlines; one inside the bounds only adds its own edges; one that reaches outside makes the
// bounds grow.
void CDragFrame::AddRect(const TVekRect& r)
{
    if (dragFrameRectIsEmpty(r))
        return;
    m_rects.push_back(r);
    indexRect(r);
    TVekRect& b = m_bounds;
    if (dragFrameRectIsEmpty(b)) {
        b = r;
        computeHandles();
        addEdges(r, false);
        return;
    }
    if (r.left >= b.left && r.top >= b.top && r.right <= b.right && r.bottom <= b.bottom) {
        addEdges(r, false);
        return;
    }
    const TVekRect old = b;
    b = TVekRect(std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
                 std::max(b.bottom, r.bottom));
    computeHandles();
    m_rebuiltRows.clear();
    m_rebuiltColumns.clear();
    // The old outline must go except where a rectangle has an edge on it. With 0,0,10,10 present,
    // adding 20,0,30,10 moves the bounds to 0,0,30,10: row 0 becomes one span 0..30, while column
    // 9 survives because the first rectangle ends there.
    rebuild(true, old.top);
    rebuild(true, old.bottom - 1);
    rebuild(false, old.left);
    rebuild(false, old.right - 1);
    addEdges(b, true);
    addEdges(r, true);
}

// Finds the rectangle by value; one that is not held changes nothing. Removing the last one resets
// the whole frame through Clear.
void CDragFrame::RemoveRect(const TVekRect& r)
{
    if (m_rects.empty())
        return;
    if (m_rects.size() == 1) {
        if (m_rects.front() == r)
            Clear();
        return;
    }
    const auto found = std::find(m_rects.begin(), m_rects.end(), r);
    if (found == m_rects.end())
        return;
    m_rects.erase(found);
    unindexRect(r);
    m_rebuiltRows.clear();
    m_rebuiltColumns.clear();
    const TVekRect old = m_bounds;
    // The edges of the old bounds and of the removed rectangle can fall on the same row or column,
    // and one rebuild of it is enough.
    const auto rebuildOnce = [this](bool row, std::int32_t at) {
        if (!wasRebuilt(row, at))
            rebuild(row, at);
    };
    // A rectangle that touches no side of the bounds did not define them, so the bounds stay and
    // only its own four edges are derived again.
    if (r.left != old.left && r.top != old.top && r.right != old.right && r.bottom != old.bottom) {
        rebuildOnce(true, r.top);
        rebuildOnce(true, r.bottom - 1);
        rebuildOnce(false, r.left);
        rebuildOnce(false, r.right - 1);
        return;
    }
    // The rectangle lay on a side, so the bounds are measured afresh from those that remain. They
    // may come out the same if another rectangle shares that side.
    TVekRect b = m_rects.front();
    for (const TVekRect& other : m_rects) {
        b = TVekRect(std::min(b.left, other.left), std::min(b.top, other.top), std::max(b.right, other.right),
                     std::max(b.bottom, other.bottom));
    }
    m_bounds = b;
    computeHandles();
    rebuildOnce(true, old.top);
    rebuildOnce(true, old.bottom - 1);
    rebuildOnce(false, old.left);
    rebuildOnce(false, old.right - 1);
    rebuildOnce(true, r.top);
    rebuildOnce(true, r.bottom - 1);
    rebuildOnce(false, r.left);
    rebuildOnce(false, r.right - 1);
    // The new outline may run along rows and columns that were not rebuilt, so it is added there.
    addEdges(b, true);
}

// Boxes are 7 pixels square and centred on the outline's pixels: on L and T at the near sides, on
// R - 1 and B - 1 at the far ones. For L = 0 and R = 101 the top boxes span -3..4, 47..54 and
// 97..104, ends excluded.
void CDragFrame::computeHandles()
{
    const TVekRect& b = m_bounds;
    const std::int32_t L = b.left, T = b.top, R = b.right, B = b.bottom;
    const std::int32_t mx = (L + R) / 2;
    const std::int32_t my = (T + B) / 2;
    m_handles = {
        TVekRect(L - 3, T - 3, L + 4, T + 4),   TVekRect(mx - 3, T - 3, mx + 4, T + 4),
        TVekRect(R - 4, T - 3, R + 3, T + 4),   TVekRect(R - 4, my - 3, R + 3, my + 4),
        TVekRect(R - 4, B - 4, R + 3, B + 3),   TVekRect(mx - 3, B - 4, mx + 4, B + 3),
        TVekRect(L - 3, B - 4, L + 4, B + 3),   TVekRect(L - 3, my - 3, L + 4, my + 4),
        TVekRect(mx - 3, my - 3, mx + 4, my + 4),
    };
}

bool CDragFrame::PtInBounds(QPoint p) const
{
    const TVekRect& b = m_bounds;
    return b.left <= p.x() && p.x() < b.right && b.top <= p.y() && p.y() < b.bottom;
}

int CDragFrame::HitTest(QPoint p) const
{
    if (m_rects.empty())
        return 0;
    // On a small frame the boxes overlap and the lowest number wins, so corner 1 comes before its
    // neighbours and the centre is tried last.
    for (int k = 0; k < 9; ++k) {
        const TVekRect& h = m_handles[std::size_t(k)];
        if (h.left <= p.x() && p.x() < h.right && h.top <= p.y() && p.y() < h.bottom)
            return k + 1;
    }
    return 0;
}

// Splits the bounds into three by three zones. A point outside falls into the nearest outer zone,
// so the answer is always 1 to 9.
int CDragFrame::GetZone(QPoint p) const
{
    const auto cuts = [](std::int32_t from, std::int32_t to, std::int32_t& first, std::int32_t& second) {
        const std::int32_t w = to - from;
        const std::int32_t t = w / 3;
        first = from + t;
        second = from + 2 * t;
        // Leftover pixels are placed symmetrically: a width of 10 splits into 3, 4, 3 and a width
        // of 11 into 4, 3, 4.
        if (w % 3 == 1) {
            second += 1;
        } else if (w % 3 == 2) {
            first += 1;
            second += 1;
        }
    };
    std::int32_t x1, x2, y1, y2;
    cuts(m_bounds.left, m_bounds.right, x1, x2);
    cuts(m_bounds.top, m_bounds.bottom, y1, y2);
    const int column = p.x() < x1 ? 0 : p.x() < x2 ? 1 : 2;
    const int row = p.y() < y1 ? 0 : p.y() < y2 ? 1 : 2;
    static constexpr int kZones[3][3] = {{1, 2, 3}, {8, 9, 4}, {7, 6, 5}};
    return kZones[row][column];
}

// Gives the corners and middles of the bounds themselves, so the right and bottom points lie on
// the excluded edge, one past the last pixel. A number outside 1 to 9 gives 0,0.
QPoint CDragFrame::GetHandlePoint(int k) const
{
    const TVekRect& b = m_bounds;
    const std::int32_t mx = (b.left + b.right) / 2;
    const std::int32_t my = (b.top + b.bottom) / 2;
    switch (k) {
    case 1: return {b.left, b.top};
    case 2: return {mx, b.top};
    case 3: return {b.right, b.top};
    case 4: return {b.right, my};
    case 5: return {b.right, b.bottom};
    case 6: return {mx, b.bottom};
    case 7: return {b.left, b.bottom};
    case 8: return {b.left, my};
    case 9: return {mx, my};
    default: return {0, 0};
    }
}

// Rows come first from top to bottom, then columns from left to right. Sorting the keys makes the
// order independent of how the tracks are stored. The end of each line is excluded, as in the
// spans.
std::vector<CDragFrame::LINE> CDragFrame::lines() const
{
    std::vector<LINE> out;
    out.reserve(std::size_t(m_horizontalCount + m_verticalCount));
    const auto sortedKeys = [](const Tracks& tracks) {
        std::vector<std::int32_t> keys;
        keys.reserve(tracks.size());
        for (const auto& entry : tracks)
            keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    for (std::int32_t y : sortedKeys(m_rows)) {
        for (const Span& s : m_rows.at(y))
            out.push_back(LINE{s.start, y, s.end, y});
    }
    for (std::int32_t x : sortedKeys(m_columns)) {
        for (const Span& s : m_columns.at(x))
            out.push_back(LINE{x, s.start, x, s.end});
    }
    return out;
}

QRect CDragFrame::drawnArea() const
{
    if (m_rects.empty())
        return {};
    const TVekRect& b = m_bounds;
    // A QRect built from two points includes the second one, so the area reaches right + 3, one
    // pixel past the last pixel of the handles. The near sides match the handles exactly.
    return QRect(QPoint(b.left - 3, b.top - 3), QPoint(b.right + 3, b.bottom + 3));
}

void CDragFrame::Draw(QPainter& painter) const
{
    if (m_rects.empty())
        return;
    // Each pixel is inverted once, straight on the target: the rows whole, the columns without
    // the pixels a row already holds. A mask of the whole outline drawn over it costs a fresh
    // buffer the size of the selection at every step of a drag.
    const auto rowHolds = [&](std::int32_t y, std::int32_t x) {
        const auto row = m_rows.find(y);
        return row != m_rows.end()
               && std::any_of(row->second.begin(), row->second.end(),
                              [x](const Span& s) { return s.start <= x && x < s.end; });
    };
    painter.save();
    // This mode inverts the target and ignores the source, so the black passed to fillRect has no
    // effect on the result. Drawing the same frame again restores the pixels.
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    for (const auto& [y, track] : m_rows) {
        for (const Span& s : track)
            painter.fillRect(QRect(s.start, y, s.end - s.start, 1), Qt::black);
    }
    for (const auto& [x, track] : m_columns) {
        for (const Span& s : track) {
            // Marks where the run not yet drawn begins. For a column 0..10 whose rows 0 and 9 are
            // held, row 0 moves it to 1, row 9 draws rows 1 to 8 and moves it to 10, and nothing
            // is left for the end.
            std::int32_t from = s.start;
            for (std::int32_t y = s.start; y < s.end; ++y) {
                if (!rowHolds(y, x))
                    continue;
                if (y > from)
                    painter.fillRect(QRect(x, from, 1, y - from), Qt::black);
                from = y + 1;
            }
            if (s.end > from)
                painter.fillRect(QRect(x, from, 1, s.end - from), Qt::black);
        }
    }
    // Only the eight boxes on the border are drawn; the centre one takes part in HitTest but stays
    // invisible.
    for (int k = 0; k < 8; ++k) {
        const QRect h = m_handles[std::size_t(k)].ToQRect();
        if (m_handleStyle == HandlesInverted) {
            painter.fillRect(h, Qt::black);
        } else if (m_handleStyle == HandlesOutlined && h.width() > 1 && h.height() > 1) {
            painter.fillRect(QRect(h.left(), h.top(), h.width(), 1), Qt::black);
            painter.fillRect(QRect(h.left(), h.bottom(), h.width(), 1), Qt::black);
            // The sides leave out the top and bottom rows, so no corner is inverted twice: a box
            // of 7 by 7 gets two rows of 7 and two sides of 5.
            painter.fillRect(QRect(h.left(), h.top() + 1, 1, h.height() - 2), Qt::black);
            painter.fillRect(QRect(h.right(), h.top() + 1, 1, h.height() - 2), Qt::black);
        }
    }
    painter.restore();
}

} // namespace designer
