/*
 * Keeps a selection in two forms: a set of cell rectangles and a set of row intervals, both with
 * inclusive bounds. The rectangles are kept disjoint by cutting every newly added range against
 * the stored ones, so counting and comparing are simple sums and subtractions. The intervals are
 * kept sorted, with at least one free row between neighbours, which lets lookups use binary
 * search. When rows are inserted, removed, swapped or reordered, both sets are rewritten so that
 * the selection follows its rows, and most edits build a new list and swap it in.
 */
#include "controls/grid/GridSelection.h"

#include <algorithm>

namespace {

// Bounds are inclusive, so ranges that share a single row and column meet, while ranges that lie
// side by side do not.
bool intersects(const GridCellRange& a, const GridCellRange& b)
{
    return a.minRow <= b.maxRow && b.minRow <= a.maxRow && a.minCol <= b.maxCol && b.minCol <= a.maxCol;
}

// a less b, as at most four disjoint rectangles appended to out.
void subtractRange(const GridCellRange& a, const GridCellRange& b, std::vector<GridCellRange>& out)
{
    if (!intersects(a, b)) {
        out.push_back(a);
        return;
    }
    // The strips above and below take the full width of a; the side pieces further down take only
    // the shared rows, so no corner comes out twice. With a as rows 0-9, columns 0-9 and b as rows
    // 3-5, columns 2-4, the pieces are rows 0-2, rows 6-9, then on rows 3-5 columns 0-1 and 5-9:
    // 30 + 40 + 6 + 15 = 91 cells, which is 100 less 9.
    if (a.minRow < b.minRow)
        out.push_back({a.minRow, a.minCol, b.minRow - 1, a.maxCol});
    if (a.maxRow > b.maxRow)
        out.push_back({b.maxRow + 1, a.minCol, a.maxRow, a.maxCol});
    const int top = std::max(a.minRow, b.minRow);
    const int bottom = std::min(a.maxRow, b.maxRow);
    if (a.minCol < b.minCol)
        out.push_back({top, a.minCol, bottom, b.minCol - 1});
    if (a.maxCol > b.maxCol)
        out.push_back({top, b.maxCol + 1, bottom, a.maxCol});
}

// The rows of a range that lie in [first, last], and the parts above and below.
void splitRows(const GridCellRange& r, int first, int last, std::vector<GridCellRange>& outside,
               std::vector<GridCellRange>& inside)
{
    // A range that misses the rows altogether goes to outside whole, so the two outputs together
    // hold exactly the cells of r.
    if (r.maxRow < first || r.minRow > last) {
        outside.push_back(r);
        return;
    }
    if (r.minRow < first)
        outside.push_back({r.minRow, r.minCol, first - 1, r.maxCol});
    if (r.maxRow > last)
        outside.push_back({last + 1, r.minCol, r.maxRow, r.maxCol});
    inside.push_back({std::max(r.minRow, first), r.minCol, std::min(r.maxRow, last), r.maxCol});
}

} // namespace

bool CellRangeSet::contains(int row, int col) const
{
    for (const GridCellRange& r : m_ranges)
        if (r.contains(row, col))
            return true;
    return false;
}

// The plain sum is right only because the rectangles are disjoint; an overlap would be counted
// twice.
std::int64_t CellRangeSet::cellCount() const
{
    std::int64_t count = 0;
    for (const GridCellRange& r : m_ranges)
        count += r.cellCount();
    return count;
}

GridCellRange CellRangeSet::bounds() const
{
    if (m_ranges.empty())
        return {};
    // Starting from a real range keeps the values of a default range out of the minimum and
    // maximum.
    GridCellRange b = m_ranges.front();
    for (const GridCellRange& r : m_ranges) {
        b.minRow = std::min(b.minRow, r.minRow);
        b.minCol = std::min(b.minCol, r.minCol);
        b.maxRow = std::max(b.maxRow, r.maxRow);
        b.maxCol = std::max(b.maxCol, r.maxCol);
    }
    return b;
}

// Stored ranges stay as they are and only the uncovered rest of the new one is appended. With rows
// 0-2 stored, adding rows 1-4 of the same columns appends just rows 3-4.
void CellRangeSet::add(const GridCellRange& range)
{
    if (!range.isValid())
        return;
    std::vector<GridCellRange> pieces{range};
    std::vector<GridCellRange> next;
    for (const GridCellRange& existing : m_ranges) {
        next.clear();
        for (const GridCellRange& piece : pieces)
            subtractRange(piece, existing, next);
        pieces.swap(next);
        // Nothing is left to add: the stored ranges already hold the whole range, and the set is
        // unchanged.
        if (pieces.empty())
            return;
    }
    m_ranges.insert(m_ranges.end(), pieces.begin(), pieces.end());
}

// A stored range that the removed one cuts through may be replaced by up to four pieces, so the
// number of ranges can grow here.
void CellRangeSet::remove(const GridCellRange& range)
{
    if (!range.isValid())
        return;
    std::vector<GridCellRange> kept;
    kept.reserve(m_ranges.size());
    for (const GridCellRange& r : m_ranges)
        subtractRange(r, range, kept);
    m_ranges.swap(kept);
}

// Reduces the set to its cells inside range. An invalid range empties the set.
void CellRangeSet::clip(const GridCellRange& range)
{
    std::vector<GridCellRange> kept;
    for (const GridCellRange& r : m_ranges) {
        if (!range.isValid() || !intersects(r, range))
            continue;
        kept.push_back({std::max(r.minRow, range.minRow), std::max(r.minCol, range.minCol),
                        std::min(r.maxRow, range.maxRow), std::min(r.maxCol, range.maxCol)});
    }
    m_ranges.swap(kept);
}

// Takes each stored range away from the asked one until nothing is left, so a range covered only
// by several rectangles together still counts. An empty set leaves the range itself over and
// answers false.
bool CellRangeSet::covers(const GridCellRange& range) const
{
    std::vector<GridCellRange> pieces{range};
    std::vector<GridCellRange> next;
    for (const GridCellRange& existing : m_ranges) {
        next.clear();
        for (const GridCellRange& piece : pieces)
            subtractRange(piece, existing, next);
        pieces.swap(next);
        if (pieces.empty())
            return true;
    }
    return pieces.empty();
}

bool CellRangeSet::sameCells(const CellRangeSet& other) const
{
    // A selection made again the same way is cut the same way: the cheap answer comes first.
    if (m_ranges == other.m_ranges)
        return true;
    // With equal counts of disjoint cells, it is enough to check one direction: if every range
    // here is covered by other, other has no cell to spare.
    if (cellCount() != other.cellCount())
        return false;
    for (const GridCellRange& r : m_ranges)
        if (!other.covers(r))
            return false;
    return true;
}

namespace {

// Row spans (a cell range's rows, a row interval) shift alike when a row comes or goes. A new row
// at index moves a span at or below it down and splits one across it; out(first, last) gets each
// piece.
template <class Out>
void gridSelShiftForInsert(int first, int last, int index, Out out)
{
    // The new row is never part of the selection. Rows 2-5 with a row inserted at 4 become 2-3 and
    // 5-6; inserted at 2, they become 3-6.
    if (first >= index) {
        out(first + 1, last + 1);
    } else if (last >= index) {
        out(first, index - 1);
        out(index + 1, last + 1);
    } else {
        out(first, last);
    }
}

// A removed row moves a span below it up and shortens one across it; false when the span was that
// row alone.
bool gridSelShiftForRemove(int& first, int& last, int row)
{
    if (first > row) {
        --first, --last;
    } else if (last >= row) {
        // Here row lies within the span. Rows 2-5 less any one of them become 2-4, since the rows
        // below it move up.
        if (first == last)
            return false;
        --last;
    }
    return true;
}

} // namespace

void CellRangeSet::insertRow(int index)
{
    std::vector<GridCellRange> moved;
    moved.reserve(m_ranges.size() + 1);
    for (const GridCellRange& r : m_ranges)
        gridSelShiftForInsert(r.minRow, r.maxRow, index,
                              [&](int first, int last) { moved.push_back({first, r.minCol, last, r.maxCol}); });
    m_ranges.swap(moved);
}

void CellRangeSet::removeRow(int row)
{
    std::vector<GridCellRange> kept;
    kept.reserve(m_ranges.size());
    for (GridCellRange r : m_ranges)
        if (gridSelShiftForRemove(r.minRow, r.maxRow, row))
            kept.push_back(r);
    m_ranges.swap(kept);
}

// Cuts rows a and b out of each range, gives each slice the other's row number and puts them back,
// so each row takes its own selected columns along.
void CellRangeSet::swapRows(int a, int b)
{
    // With a equal to b the second split would find nothing, and the work would only cut ranges
    // into smaller ones.
    if (a == b)
        return;
    std::vector<GridCellRange> kept;
    std::vector<GridCellRange> slices;
    for (const GridCellRange& r : m_ranges) {
        std::vector<GridCellRange> rest;
        std::vector<GridCellRange> sliceA;
        splitRows(r, a, a, rest, sliceA);
        for (const GridCellRange& piece : rest) {
            std::vector<GridCellRange> sliceB;
            // Row b is looked for only in what is left after taking row a out; whatever is in
            // neither row goes to kept unchanged.
            splitRows(piece, b, b, kept, sliceB);
            for (GridCellRange s : sliceB) {
                s.minRow = s.maxRow = a;
                slices.push_back(s);
            }
        }
        for (GridCellRange s : sliceA) {
            s.minRow = s.maxRow = b;
            slices.push_back(s);
        }
    }
    kept.insert(kept.end(), slices.begin(), slices.end());
    m_ranges.swap(kept);
}

// newRowOf[k] is the new place of row first + k. It must be a permutation of the rows from first
// to last, or slices could overlap and break the disjointness.
void CellRangeSet::permuteRows(int first, const std::vector<int>& newRowOf)
{
    if (newRowOf.empty())
        return;
    const int last = first + int(newRowOf.size()) - 1;
    std::vector<GridCellRange> kept;
    std::vector<GridCellRange> inside;
    for (const GridCellRange& r : m_ranges)
        splitRows(r, first, last, kept, inside);
    std::vector<GridCellRange> slices;
    for (const GridCellRange& r : inside)
        for (int row = r.minRow; row <= r.maxRow; ++row) {
            // Rows of one range may scatter, so each becomes a rectangle of its own; mergeRows
            // then joins those that ended up next to each other.
            const int to = newRowOf[std::size_t(row - first)];
            slices.push_back({to, r.minCol, to, r.maxCol});
        }
    m_ranges = std::move(kept);
    m_ranges.insert(m_ranges.end(), slices.begin(), slices.end());
    mergeRows();
}

// Joins rectangles of the same columns on consecutive rows, so that a permuted selection of
// whole rows stays a handful of ranges.
void CellRangeSet::mergeRows()
{
    // Sorting by columns first and then by top row puts rectangles that can be joined next to each
    // other, so one pass comparing with the last merged one is enough.
    std::sort(m_ranges.begin(), m_ranges.end(), [](const GridCellRange& a, const GridCellRange& b) {
        if (a.minCol != b.minCol)
            return a.minCol < b.minCol;
        if (a.maxCol != b.maxCol)
            return a.maxCol < b.maxCol;
        return a.minRow < b.minRow;
    });
    std::vector<GridCellRange> merged;
    for (const GridCellRange& r : m_ranges) {
        if (!merged.empty()) {
            GridCellRange& back = merged.back();
            if (back.minCol == r.minCol && back.maxCol == r.maxCol && back.maxRow + 1 == r.minRow) {
                back.maxRow = r.maxRow;
                continue;
            }
        }
        merged.push_back(r);
    }
    m_ranges.swap(merged);
}

bool RowIntervalSet::contains(int row) const
{
    // Finds the first interval that starts after row; only the one just before it can hold the
    // row.
    auto it = std::upper_bound(m_intervals.begin(), m_intervals.end(), row,
                               [](int r, const Interval& i) { return r < i.first; });
    return it != m_intervals.begin() && std::prev(it)->last >= row;
}

std::int64_t RowIntervalSet::rowCount() const
{
    std::int64_t count = 0;
    for (const Interval& i : m_intervals)
        count += i.last - i.first + 1;
    return count;
}

// The smallest selected row greater than after, or -1. With 2-4 and 8-9 selected, 2 gives 3, 4
// gives 8 and 9 gives -1; passing -1 starts a walk from row 0.
int RowIntervalSet::nextAfter(int after) const
{
    const int from = after + 1;
    auto it = std::lower_bound(m_intervals.begin(), m_intervals.end(), from,
                               [](const Interval& i, int r) { return i.last < r; });
    if (it == m_intervals.end())
        return -1;
    return std::max(from, it->first);
}

void RowIntervalSet::add(int first, int last)
{
    if (first > last)
        return;
    // Every interval that overlaps or touches [first, last] joins it.
    auto begin = std::lower_bound(m_intervals.begin(), m_intervals.end(), first,
                                  [](const Interval& i, int r) { return i.last < r - 1; });
    // Touching counts as overlap, which keeps a gap between intervals: adding 5-7 to 2-4 gives
    // 2-7. The erase then returns the place where the joined interval keeps the order.
    auto end = begin;
    while (end != m_intervals.end() && end->first <= last + 1) {
        first = std::min(first, end->first);
        last = std::max(last, end->last);
        ++end;
    }
    begin = m_intervals.erase(begin, end);
    m_intervals.insert(begin, Interval{first, last});
}

void RowIntervalSet::remove(int first, int last)
{
    if (first > last)
        return;
    std::vector<Interval> kept;
    // One more than before is the most there can be: only a removal strictly inside an interval
    // splits it, and then it touches no other.
    kept.reserve(m_intervals.size() + 1);
    for (const Interval& i : m_intervals) {
        if (i.last < first || i.first > last) {
            kept.push_back(i);
            continue;
        }
        if (i.first < first)
            kept.push_back({i.first, first - 1});
        if (i.last > last)
            kept.push_back({last + 1, i.last});
    }
    m_intervals.swap(kept);
}

void RowIntervalSet::clipTo(int first, int last)
{
    std::vector<Interval> kept;
    for (const Interval& i : m_intervals) {
        const int a = std::max(i.first, first);
        const int b = std::min(i.last, last);
        if (a <= b)
            kept.push_back({a, b});
    }
    m_intervals.swap(kept);
}

// Needs no joining, because inserting a row can only widen the gaps or open a new one.
void RowIntervalSet::insertRow(int index)
{
    std::vector<Interval> moved;
    moved.reserve(m_intervals.size() + 1);
    for (const Interval& i : m_intervals)
        gridSelShiftForInsert(i.first, i.last, index, [&](int first, int last) { moved.push_back({first, last}); });
    m_intervals.swap(moved);
}

void RowIntervalSet::removeRow(int row)
{
    std::vector<Interval> kept;
    kept.reserve(m_intervals.size());
    for (Interval i : m_intervals) {
        if (!gridSelShiftForRemove(i.first, i.last, row))
            continue;
        // Removing the only row between two intervals makes them touch, so they are joined: 2-3
        // and 5-6 less row 4 become 2-5.
        if (!kept.empty() && kept.back().last + 1 >= i.first)
            kept.back().last = std::max(kept.back().last, i.last);
        else
            kept.push_back(i);
    }
    m_intervals.swap(kept);
}

void RowIntervalSet::swapRows(int a, int b)
{
    const bool inA = contains(a);
    const bool inB = contains(b);
    // Two rows that are both selected or both unselected look the same after the swap; otherwise
    // the selection moves from the one to the other.
    if (inA == inB)
        return;
    remove(inA ? a : b, inA ? a : b);
    add(inA ? b : a, inA ? b : a);
}

void RowIntervalSet::permuteRows(int first, const std::vector<int>& newRowOf)
{
    if (newRowOf.empty())
        return;
    const int last = first + int(newRowOf.size()) - 1;
    std::vector<int> moved;
    for (const Interval& i : m_intervals)
        for (int row = std::max(i.first, first); row <= std::min(i.last, last); ++row)
            moved.push_back(newRowOf[std::size_t(row - first)]);
    if (moved.empty())
        return;
    // The new positions were collected first, as this clears the old ones; rows outside the span
    // keep their selection.
    remove(first, last);
    std::sort(moved.begin(), moved.end());
    std::size_t start = 0;
    for (std::size_t k = 1; k <= moved.size(); ++k) {
        // Ends a run at the last element or at a gap, so sorted rows 3, 4, 7 are added as 3-4 and
        // 7. The end test comes first and keeps moved[k] within bounds.
        if (k == moved.size() || moved[k] != moved[k - 1] + 1) {
            add(moved[start], moved[k - 1]);
            start = k;
        }
    }
}
