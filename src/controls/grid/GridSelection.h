// The grid's two selection models, kept as ranges so that selecting all of 100,000 rows is one
// entry: CellRangeSet (disjoint cell rectangles) and RowIntervalSet (sorted, disjoint row
// intervals of list mode). Inserting, deleting, swapping and sorting rows shift the ranges.
#pragma once

#include <cstdint>
#include <vector>

struct GridCellRange {
    int minRow = -1;
    int minCol = -1;
    int maxRow = -1;
    int maxCol = -1;

    bool isValid() const { return minRow >= 0 && minCol >= 0 && minRow <= maxRow && minCol <= maxCol; }
    bool contains(int row, int col) const
    {
        return row >= minRow && row <= maxRow && col >= minCol && col <= maxCol;
    }
    std::int64_t cellCount() const
    {
        return isValid() ? std::int64_t(maxRow - minRow + 1) * (maxCol - minCol + 1) : 0;
    }
    friend bool operator==(const GridCellRange& a, const GridCellRange& b)
    {
        return a.minRow == b.minRow && a.minCol == b.minCol && a.maxRow == b.maxRow && a.maxCol == b.maxCol;
    }
};

class CellRangeSet {
public:
    bool isEmpty() const { return m_ranges.empty(); }
    const std::vector<GridCellRange>& ranges() const { return m_ranges; }
    bool contains(int row, int col) const;
    std::int64_t cellCount() const;
    // The bounding rectangle, invalid when empty.
    GridCellRange bounds() const;

    void clear() { m_ranges.clear(); }
    void add(const GridCellRange& range);
    void remove(const GridCellRange& range);
    // Keeps only what lies inside the rectangle.
    void clip(const GridCellRange& range);
    // Same cells, however they are cut into rectangles.
    bool sameCells(const CellRangeSet& other) const;

    // Row moves: a new row at index (cells at and below it move down), row removed (cells below
    // move up), two rows exchanged, and a permutation (newRowOf[old row] for rows first..last).
    void insertRow(int index);
    void removeRow(int row);
    void swapRows(int a, int b);
    void permuteRows(int first, const std::vector<int>& newRowOf);

private:
    bool covers(const GridCellRange& range) const;
    void mergeRows();

    std::vector<GridCellRange> m_ranges; // disjoint
};

class RowIntervalSet {
public:
    struct Interval {
        int first;
        int last;
        friend bool operator==(const Interval& a, const Interval& b) { return a.first == b.first && a.last == b.last; }
    };

    bool isEmpty() const { return m_intervals.empty(); }
    const std::vector<Interval>& intervals() const { return m_intervals; }
    bool contains(int row) const;
    std::int64_t rowCount() const;
    // The smallest row above after, -1 when none: walks the selection in O(log n) a step.
    int nextAfter(int after) const;
    int first() const { return m_intervals.empty() ? -1 : m_intervals.front().first; }
    int last() const { return m_intervals.empty() ? -1 : m_intervals.back().last; }

    void clear() { m_intervals.clear(); }
    void add(int first, int last);
    void remove(int first, int last);
    void clipTo(int first, int last);

    void insertRow(int index);
    void removeRow(int row);
    void swapRows(int a, int b);
    void permuteRows(int first, const std::vector<int>& newRowOf);

    friend bool operator==(const RowIntervalSet& a, const RowIntervalSet& b) { return a.m_intervals == b.m_intervals; }
    friend bool operator!=(const RowIntervalSet& a, const RowIntervalSet& b) { return !(a == b); }

private:
    std::vector<Interval> m_intervals; // sorted, disjoint, never adjacent
};
