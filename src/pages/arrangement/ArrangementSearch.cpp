// The arrangement search. Plain doubles in a fixed order of operations, built without
// floating-point contraction: the same input gives the same bits in every build.
#include "pages/arrangement/Arrangement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace vekImage;

namespace {

using GRID = CCompositeArrangement::GRID;
using PART = CCompositeArrangement::PART;
using RUN = CCompositeArrangement::RUN;
using Failure = CCompositeArrangement::Failure;

// Cells at or below this many square millimetres are never tried.
constexpr double kFloorSquareMillimetres = 20.0;

int HorizontalPattern(std::int32_t flags)
{
    return flags & 7;
}

int VerticalOrder(std::int32_t flags)
{
    return (flags >> 8) & 3;
}

// Any bit of 8..15 turns the 30 % gap rule off (bit 0x1000, equal text sizes, among them).
bool GapRuleOn(std::int32_t flags)
{
    return ((flags >> 8) & 0xFF) == 0;
}

double ToMillimetres(double value, std::int32_t units)
{
    if (units == VekUnitInch)
        return value * kMillimetresPerInch;
    if (units == VekUnitTwips)
        return value / kTwipsPerMillimetre;
    return value;
}

// A count from a double: truncated, never negative, never past what one grid may hold, and 0
// for a value that is not a number. The clamp comes first: converting an out-of-range double to
// an integer is undefined.
std::int32_t ToCount(double value)
{
    if (!(value >= 0.0))
        return 0;
    constexpr double limit = double(GRID::kMaxCells + 1);
    if (value >= limit)
        return std::int32_t(GRID::kMaxCells + 1);
    return std::int32_t(std::trunc(value));
}

// The index of the cell that holds an offset, clamped to the grid.
std::int32_t CellIndex(double offset, std::int32_t count)
{
    if (!(offset >= 0.0))
        return 0;
    if (offset >= double(count - 1))
        return count - 1;
    return std::int32_t(offset);
}

// An element's box: its bounding frame in the given units.
TVekFrame ElementBox(const TVekFrame& element, std::int32_t units)
{
    const TVekFrame box = GetBoundingFrame(element);
    return box.units == units ? box : ConvertFrameUnits(box, units);
}

struct Edges {
    double left, top, right, bottom;
};

Edges EdgesOf(const TVekFrame& f)
{
    return {f.x - f.width / 2, f.y - f.height / 2, f.x + f.width / 2, f.y + f.height / 2};
}

bool Inside(const TVekPoint& p, const Edges& e)
{
    return p.x >= e.left && p.x <= e.right && p.y >= e.top && p.y <= e.bottom;
}

bool IsFinite(const TVekFrame& f)
{
    return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height)
        && std::isfinite(f.rotation);
}

bool HasArea(const TVekSize& s)
{
    return std::isfinite(s.width) && std::isfinite(s.height) && std::isfinite(s.rotation) && s.width > 0.0
        && s.height > 0.0;
}

} // namespace

// ---- GRID ----------------------------------------------------------------------------------

CCompositeArrangement::GRID::GRID(const TVekFrame& area, const std::vector<TVekFrame>& elements,
                                  std::int32_t boardPosition, const TVekSize& boardSize, CCompositeArrangement* job)
    : m_area(area), m_elements(elements), m_boardPosition(boardPosition), m_boardSize(boardSize), m_job(job)
{
    m_cellSize.units = m_area.units;
    // An element over both corners of one edge pushes that edge back to the element's far side.
    for (const TVekFrame& element : m_elements) {
        const Edges e = EdgesOf(ElementBox(element, m_area.units));
        TVekFrame& a = m_area;
        if (Inside(a.GetBottomLeft(), e) && Inside(a.GetBottomRight(), e)) {
            const double d = std::fabs(a.y + a.height / 2 - e.top);
            a.height -= d;
            a.y -= d / 2;
        }
        if (Inside(a.GetTopLeft(), e) && Inside(a.GetTopRight(), e)) {
            const double d = std::fabs(e.bottom - (a.y - a.height / 2));
            a.height -= d;
            a.y += d / 2;
        }
        if (Inside(a.GetTopRight(), e) && Inside(a.GetBottomRight(), e)) {
            const double d = std::fabs(a.x + a.width / 2 - e.left);
            a.width -= d;
            a.x -= d / 2;
        }
        if (Inside(a.GetTopLeft(), e) && Inside(a.GetBottomLeft(), e)) {
            const double d = std::fabs(e.right - (a.x - a.width / 2));
            a.width -= d;
            a.x += d / 2;
        }
    }
    if (m_area.width < 0.0)
        m_area.width = 0.0;
    if (m_area.height < 0.0)
        m_area.height = 0.0;
}

bool CCompositeArrangement::GRID::Cancelled() const
{
    return m_job && m_job->IsArrangementCancelled();
}

void CCompositeArrangement::GRID::SetCounts(double columns, double rows)
{
    m_columns = ToCount(columns);
    m_rows = ToCount(rows);
    m_tooLarge = std::int64_t(m_columns) * m_rows > kMaxCells;
}

std::int32_t CCompositeArrangement::GRID::FitFirstCell(const TVekSize& cellSize)
{
    const double W = m_area.width;
    const double H = m_area.height;
    if (W == 0.0 || H == 0.0) {
        m_capacity = 0;
        return 0;
    }
    m_aspectWidth = cellSize.width;
    m_aspectHeight = cellSize.height;
    if (H / m_aspectHeight < W / m_aspectWidth)
        SetCounts(std::max(1.0, W / (m_aspectWidth * H / m_aspectHeight)), 1.0);
    else
        SetCounts(1.0, std::max(1.0, H / (m_aspectHeight * W / m_aspectWidth)));
    return FitCellsToArea();
}

std::int32_t CCompositeArrangement::GRID::NextSmallerCell(std::int32_t flags)
{
    const double W = m_area.width;
    const double H = m_area.height;
    const double cw = m_cellSize.width;
    const double ch = m_cellSize.height;
    const bool gapRule = GapRuleOn(flags);
    double c = m_columns;
    double r = m_rows;
    // A count that comes out 0 becomes 1 and the choice is made once more from there.
    for (int pass = 0; pass < 2; ++pass) {
        const double w1 = W / (c + 1);
        const double h1 = w1 * ch / cw;
        const double h2 = H / (r + 1);
        const double w2 = h2 * cw / ch;
        bool column = w2 * h2 < w1 * h1;
        if (column && gapRule) {
            // A single row has an unbounded gap.
            const bool wideGap = r <= 1.0 ? h1 <= H : (H - r * h1) / (r - 1) >= 0.3 * h1;
            if (wideGap)
                column = false;
        }
        if (column) {
            c = c + 1;
            r = double(ToCount(std::max(H / h1, r)));
            if (r == 0.0) {
                r = 1.0;
                continue;
            }
        } else {
            r = r + 1;
            c = double(ToCount(std::max(W / w2, c)));
            if (c == 0.0) {
                c = 1.0;
                continue;
            }
        }
        break;
    }
    SetCounts(c, r);
    return FitCellsToArea();
}

std::int32_t CCompositeArrangement::GRID::FitCellsToArea()
{
    const double W = m_area.width;
    const double H = m_area.height;
    const double byWidth = W / m_columns / m_aspectWidth;
    const double byHeight = H / m_rows / m_aspectHeight;
    const double scale = byWidth < byHeight ? byWidth : byHeight;
    m_cellSize.width = scale * m_aspectWidth;
    m_cellSize.height = scale * m_aspectHeight;
    m_gridFrame = m_area;
    m_gridFrame.width = m_columns * m_cellSize.width;
    m_gridFrame.height = m_rows * m_cellSize.height;
    return FitGrid();
}

std::int32_t CCompositeArrangement::GRID::FitFixedCell(const TVekSize& cellSize)
{
    const std::int32_t units = m_cellSize.units;
    const double w = ConvertLengthUnits(cellSize.width, cellSize.units, units);
    const double h = ConvertLengthUnits(cellSize.height, cellSize.units, units);
    m_cellSize = TVekSize(units, w, h, cellSize.rotation);
    SetCounts(m_area.width / w, m_area.height / h);
    m_gridFrame = m_area;
    m_gridFrame.width = m_columns * w;
    m_gridFrame.height = m_rows * h;
    return FitGrid();
}

// The free cells are counted from the rectangles of cells that the elements and the board
// cover, not cell by cell, so that a search over fine grids costs per element and row rather
// than per cell; the cell mask itself is made only for the grids that receive subjects.
std::int32_t CCompositeArrangement::GRID::FitGrid()
{
    m_capacity = 0;
    m_covered.clear();
    m_cellMask.clear();
    m_maskMade = false;
    if (m_job)
        ++m_job->m_statistics.fitGridCalls;
    if (m_rows < 1 || m_columns < 1 || m_tooLarge)
        return 0;
    const std::int32_t columns = m_columns;
    const std::int32_t rows = m_rows;

    const double cellWidth = m_gridFrame.width / columns;
    const double cellHeight = m_gridFrame.height / rows;
    const Edges grid = EdgesOf(m_gridFrame);
    // A cell is covered when its rectangle overlaps the element's box with some area. Along
    // each axis the cells that do form one stretch of the range that the box's intersection
    // with the grid touches. An overlap within a rounding error is a touch and covers nothing:
    // a band that trimmed the area meets the grid fitted to that area only to a few bits, and
    // would otherwise take the whole row or column along it.
    const double touchX = cellWidth * 1e-9;
    const double touchY = cellHeight * 1e-9;
    const auto overlapsColumn = [&](std::int32_t c, const Edges& box) {
        return std::min(grid.left + (c + 1) * cellWidth, box.right) - std::max(grid.left + c * cellWidth, box.left)
            > touchX;
    };
    const auto overlapsRow = [&](std::int32_t r, const Edges& box) {
        return std::min(grid.top + (r + 1) * cellHeight, box.bottom) - std::max(grid.top + r * cellHeight, box.top)
            > touchY;
    };
    for (const TVekFrame& element : m_elements) {
        if (Cancelled())
            return 0;
        const Edges box = EdgesOf(ElementBox(element, m_gridFrame.units));
        const double left = std::max(box.left, grid.left);
        const double right = std::min(box.right, grid.right);
        const double top = std::max(box.top, grid.top);
        const double bottom = std::min(box.bottom, grid.bottom);
        if (!(right - left > touchX && bottom - top > touchY))
            continue;
        CellRect rect{
            CellIndex((left - grid.left) / cellWidth, columns), CellIndex((right - grid.left) / cellWidth, columns),
            CellIndex((top - grid.top) / cellHeight, rows), CellIndex((bottom - grid.top) / cellHeight, rows)};
        while (rect.c0 <= rect.c1 && !overlapsColumn(rect.c0, box))
            ++rect.c0;
        while (rect.c1 >= rect.c0 && !overlapsColumn(rect.c1, box))
            --rect.c1;
        while (rect.r0 <= rect.r1 && !overlapsRow(rect.r0, box))
            ++rect.r0;
        while (rect.r1 >= rect.r0 && !overlapsRow(rect.r1, box))
            --rect.r1;
        if (rect.c0 <= rect.c1 && rect.r0 <= rect.r1)
            m_covered.push_back(rect);
    }

    // The union of the covered rectangles, over the stretches between their edges.
    std::int64_t covered = 0;
    if (!m_covered.empty()) {
        std::vector<std::int32_t> xs, ys;
        for (const CellRect& rect : m_covered) {
            xs.push_back(rect.c0);
            xs.push_back(rect.c1 + 1);
            ys.push_back(rect.r0);
            ys.push_back(rect.r1 + 1);
        }
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        for (std::size_t j = 0; j + 1 < ys.size(); ++j)
            for (std::size_t i = 0; i + 1 < xs.size(); ++i)
                for (const CellRect& rect : m_covered)
                    if (rect.c0 <= xs[i] && xs[i] <= rect.c1 && rect.r0 <= ys[j] && ys[j] <= rect.r1) {
                        covered += std::int64_t(xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
                        break;
                    }
        if (m_job)
            m_job->m_statistics.cellsScanned += std::int64_t(xs.size() * ys.size() * m_covered.size());
    }
    std::int64_t free = std::int64_t(rows) * columns - covered;
    if (free < 1)
        return 0;
    if (m_boardPosition == 0) {
        m_capacity = std::int32_t(free);
        return m_capacity;
    }

    // The board: b columns centred in the grid, in the first row from the board position's
    // start row (then onward, then back) whose cells under it are all free.
    const double b = (m_boardSize.width / m_boardSize.height) * cellHeight / cellWidth;
    if (!(columns >= b) || !(b > 0.0))
        return 0;
    const std::int32_t c0 = std::max(0, std::int32_t(std::floor(columns * 0.5 - b * 0.5)));
    const std::int32_t c1 = std::min(columns, std::int32_t(std::ceil((columns + b) * 0.5)));
    std::int32_t start = 0;
    std::int32_t step = 1;
    switch (m_boardPosition) {
    case 1:
        start = rows / 2;
        break;
    case 3:
        start = rows > 1 ? 1 : 0;
        break;
    case 4:
        start = rows - 1;
        step = -1;
        break;
    case 5:
        start = rows > 1 ? rows - 2 : rows - 1;
        step = -1;
        break;
    default:
        break;
    }
    std::int64_t looked = 0;
    const auto usable = [&](std::int32_t row) {
        looked += std::int64_t(m_covered.size()) + 1;
        for (const CellRect& rect : m_covered)
            if (rect.r0 <= row && row <= rect.r1 && std::max(c0, rect.c0) <= std::min(c1 - 1, rect.c1))
                return false;
        return true;
    };
    std::int32_t boardRow = -1;
    for (std::int32_t row = start; row >= 0 && row < rows && boardRow < 0; row += step)
        if (usable(row))
            boardRow = row;
    for (std::int32_t row = start - step; row >= 0 && row < rows && boardRow < 0; row -= step)
        if (usable(row))
            boardRow = row;
    if (m_job)
        m_job->m_statistics.cellsScanned += looked;
    if (boardRow < 0)
        return 0;
    if (c1 > c0) {
        m_covered.push_back(CellRect{c0, c1 - 1, boardRow, boardRow});
        free -= c1 - c0;
    }
    if (free <= 0)
        return 0;
    m_boardFrame = TVekFrame(m_gridFrame.units, m_gridFrame.x, grid.top + (boardRow + 0.5) * cellHeight, b * cellWidth,
                             cellHeight, 0.0);
    m_capacity = std::int32_t(free);
    return m_capacity;
}

const std::vector<std::uint8_t>& CCompositeArrangement::GRID::cellMask() const
{
    if (!m_maskMade && m_rows >= 1 && m_columns >= 1 && !m_tooLarge) {
        m_cellMask.assign(std::size_t(m_rows) * std::size_t(m_columns), 1);
        for (const CellRect& rect : m_covered)
            for (std::int32_t r = rect.r0; r <= rect.r1; ++r)
                std::fill(m_cellMask.begin() + std::ptrdiff_t(r) * m_columns + rect.c0,
                          m_cellMask.begin() + std::ptrdiff_t(r) * m_columns + rect.c1 + 1, 0);
        if (m_job)
            m_job->m_statistics.cellsScanned += std::int64_t(m_cellMask.size());
    }
    m_maskMade = true;
    return m_cellMask;
}

// Takes one subject from the run, or from the nearest run of the row that has one when it has
// none: no count goes below 0.
bool CCompositeArrangement::GRID::TakeOne(std::vector<RUN>& row, std::size_t index)
{
    std::size_t chosen = row.size();
    if (index < row.size() && row[index].used > 0) {
        chosen = index;
    } else {
        for (std::size_t d = 1; d <= row.size() && chosen == row.size(); ++d) {
            if (index >= d && index - d < row.size() && row[index - d].used > 0)
                chosen = index - d;
            else if (index + d < row.size() && row[index + d].used > 0)
                chosen = index + d;
        }
    }
    if (chosen == row.size())
        return false;
    RUN& run = row[chosen];
    --run.used;
    --m_part->used;
    if (run.used == 0)
        m_part->purge = true;
    return true;
}

double CCompositeArrangement::GRID::BuildGridParts(std::int32_t take, std::int32_t flags, bool trimRows)
{
    auto part = std::make_shared<PART>();
    m_part = part;
    PART& p = *part;
    p.columns = m_columns;
    const std::vector<std::uint8_t>& cellMask = this->cellMask();
    p.rowsKept = cellMask.empty() ? 0 : m_rows;
    p.rows.resize(std::size_t(p.rowsKept));
    bool singleRuns = p.rowsKept > 1;
    // A grid of a million cells takes milliseconds to walk: a cancel is looked at once a row
    // here and in every pass below, so that it never waits for a whole pass.
    for (std::int32_t r = 0; r < p.rowsKept; ++r) {
        if (Cancelled())
            return -1.0;
        const std::uint8_t* mask = &cellMask[std::size_t(r) * m_columns];
        for (std::int32_t c = 0; c < m_columns;) {
            if (!mask[c]) {
                ++c;
                continue;
            }
            const std::int32_t s = c;
            while (c < m_columns && mask[c])
                ++c;
            const std::int32_t length = c - s;
            p.rows[std::size_t(r)].push_back(RUN{s + length / 2.0, length, length, length});
            p.used += length;
        }
        singleRuns = singleRuns && p.rows[std::size_t(r)].size() == 1;
    }
    if (take <= 0) {
        // Nothing to place: every run stays empty.
        for (auto& row : p.rows)
            for (RUN& run : row)
                run.used = 0;
        p.used = 0;
        return 0.0;
    }

    if (trimRows && singleRuns) {
        while (p.rowsKept > 1) {
            const std::int64_t fewer = p.rowsKept - 1;
            if (fewer * p.columns < take)
                break;
            // Rows that an element shortens hold fewer than the columns: the rows kept must
            // still have a free cell for every subject.
            if (std::int64_t(p.used) - p.rows.back().front().used < take)
                break;
            if (take / fewer >= (3 * std::int64_t(p.columns)) / 4)
                break;
            p.used -= p.rows.back().front().used;
            p.rows.pop_back();
            --p.rowsKept;
        }
    }

    const int pattern = HorizontalPattern(flags);
    if (pattern == 3) {
        // Staggered: odd rows hold one more than even rows, so that the two interleave.
        ++p.columns;
        for (std::size_t r = 0; r < p.rows.size(); ++r) {
            auto& row = p.rows[r];
            if (r % 2 == 1 && row.size() == 1) {
                ++row.front().used;
                ++p.used;
            } else if (r % 2 == 0 && row.size() > 1) {
                for (RUN* run : {&row.front(), &row.back()}) {
                    --run->used;
                    --p.used;
                    if (run->used == 0)
                        p.purge = true;
                }
            }
        }
        // The subjects that the split even rows gave up go to the last row, or, where an
        // element covers that row whole, to the last row that has free cells.
        auto last = std::find_if(p.rows.rbegin(), p.rows.rend(), [](const auto& row) { return !row.empty(); });
        while (p.used < take && last != p.rows.rend()) {
            if (last->size() == 1) {
                ++last->front().used;
                ++p.used;
            } else {
                ++last->front().used;
                ++last->back().used;
                p.used += 2;
            }
        }
    }

    // Rows in the order in which they give up surplus cells; a row's place in it.
    const std::int32_t kept = std::int32_t(p.rows.size());
    std::vector<std::size_t> order;
    const int vertical = VerticalOrder(flags);
    if (vertical == 1) {
        for (std::int32_t r = kept - 1; r >= 0; --r)
            order.push_back(std::size_t(r));
    } else if (vertical == 2) {
        for (std::int32_t r = 0; r < kept; ++r)
            order.push_back(std::size_t(r));
    } else {
        std::int32_t u = std::int32_t(std::trunc(kept * 0.5 - 0.5));
        std::int32_t d = std::int32_t(std::trunc(kept * 0.5 + 0.5));
        while (u >= 1 || d < kept - 1) {
            if (u >= 1)
                order.push_back(std::size_t(u));
            if (d < kept - 1)
                order.push_back(std::size_t(d));
            --u;
            ++d;
        }
        if (kept > 0) {
            order.push_back(std::size_t(kept - 1));
            order.push_back(0);
        }
    }
    std::vector<std::size_t> place(p.rows.size(), order.size());
    for (std::size_t i = order.size(); i-- > 0;)
        place[order[i]] = i;

    const double half = p.columns * 0.5;
    const auto leftSlack = [&](const std::vector<RUN>& row) {
        const RUN& f = row.front();
        if (row.size() == 1)
            return half - (f.centre - f.used / 2.0);
        return half - (f.centre + f.length / 2.0 - f.used);
    };
    const auto rightSlack = [&](const std::vector<RUN>& row) {
        const RUN& l = row.back();
        if (row.size() == 1)
            return l.centre + l.used / 2.0 - half;
        return l.centre - l.length / 2.0 + l.used - half;
    };
    const auto slackOf = [&](const std::vector<RUN>& row) {
        return row.empty() ? 0.0 : std::max(leftSlack(row), rightSlack(row));
    };
    const auto odd = [](const RUN& run) { return (run.mark - run.used) % 2 != 0; };
    const auto slotsOf = [&](const std::vector<RUN>& row) -> std::int64_t {
        if (row.size() == 1)
            return 1;
        return row.size() > 1 && !(odd(row.front()) && odd(row.back())) ? 2 : 0;
    };

    // What each step asks of the rows, kept up to date row by row as rows change, so that a
    // large surplus costs a logarithm per subject rather than a pass over every row.
    struct RowState {
        std::int64_t slots = 0;
        double slack = 0.0;
        bool ranked = false;
    };
    std::vector<RowState> state(p.rows.size());
    std::set<std::pair<double, std::size_t>> bySlack; // (-slack, place)
    std::set<std::size_t> multiRows, fullSingleRows;
    std::int64_t slots = 0;
    const auto refresh = [&](std::size_t r) {
        RowState& st = state[r];
        const auto& row = p.rows[r];
        if (st.ranked)
            bySlack.erase({-st.slack, place[r]});
        multiRows.erase(r);
        fullSingleRows.erase(r);
        slots -= st.slots;
        st.slots = slotsOf(row);
        slots += st.slots;
        st.slack = slackOf(row);
        const bool used = std::any_of(row.begin(), row.end(), [](const RUN& run) { return run.used > 0; });
        st.ranked = used && st.slack > 0.0;
        if (st.ranked)
            bySlack.insert({-st.slack, place[r]});
        if (row.size() > 1)
            multiRows.insert(r);
        else if (row.size() == 1 && row.front().used > 3)
            fullSingleRows.insert(r);
    };
    std::vector<std::size_t> purgeRows;
    const auto giveUp = [&](std::size_t r, std::size_t k) {
        const bool purgeBefore = p.purge;
        p.purge = false;
        TakeOne(p.rows[r], k);
        if (p.purge)
            purgeRows.push_back(r);
        p.purge = p.purge || purgeBefore;
        refresh(r);
    };
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        if (Cancelled())
            return -1.0;
        refresh(r);
        for (const RUN& run : p.rows[r])
            if (run.used <= 0)
                purgeRows.push_back(r);
    }
    // Inner runs give up first only while one holds two subjects more than its length, which
    // no step makes (only the staggered pattern adds, and only to outer runs); checked anyway.
    bool overfull = false;
    for (const auto& row : p.rows)
        for (std::size_t k = 1; k + 1 < row.size(); ++k)
            overfull = overfull || row[k].used > row[k].length + 1;

    // One step may pass over every row; the flag is a relaxed load, cheap beside any step.
    while (p.used > take) {
        if (Cancelled())
            return -1.0;
        const std::int32_t before = p.used;
        bool marksMoved = false;
        if (p.purge) {
            for (std::size_t r : purgeRows) {
                auto& row = p.rows[r];
                row.erase(std::remove_if(row.begin(), row.end(), [](const RUN& run) { return run.used <= 0; }),
                          row.end());
                refresh(r);
            }
            purgeRows.clear();
            p.purge = false;
        }
        const std::int64_t surplus = std::int64_t(p.used) - take;

        bool innerStep = false;
        if (overfull) {
            std::int64_t inner = 0;
            double q = 1.0;
            double outer = 1.0;
            for (const auto& row : p.rows)
                for (std::size_t k = 0; k < row.size(); ++k) {
                    const RUN& run = row[k];
                    if (k != 0 && k + 1 != row.size()) {
                        ++inner;
                        q = std::max(q, double(run.used - 1) / run.length);
                    } else {
                        outer = std::max(outer, double(run.used) / run.length);
                    }
                }
            innerStep = inner > 0 && inner <= surplus && q > outer;
        }
        if (innerStep) {
            for (std::size_t r = 0; r < p.rows.size(); ++r)
                for (std::size_t k = 1; k + 1 < p.rows[r].size(); ++k)
                    giveUp(r, k);
        } else {
            bool done = false;
            if (pattern != 1) {
                if (slots <= surplus) {
                    for (std::size_t r = 0; r < p.rows.size(); ++r) {
                        auto& row = p.rows[r];
                        if (row.size() == 1) {
                            giveUp(r, 0);
                        } else if (row.size() > 1) {
                            if (odd(row.front()) && odd(row.back())) {
                                row.front().mark = row.front().used;
                                row.back().mark = row.back().used;
                                marksMoved = true;
                                refresh(r);
                            } else {
                                giveUp(r, 0);
                                giveUp(r, p.rows[r].size() - 1);
                            }
                        }
                    }
                    done = true;
                } else {
                    // From the last row upward: the first broken row (while more than two are
                    // to go) or the first single-run row of more than three.
                    const std::ptrdiff_t multi =
                        surplus > 2 && !multiRows.empty() ? std::ptrdiff_t(*multiRows.rbegin()) : -1;
                    const std::ptrdiff_t single =
                        fullSingleRows.empty() ? -1 : std::ptrdiff_t(*fullSingleRows.rbegin());
                    if (multi >= 0 && multi > single) {
                        giveUp(std::size_t(multi), 0);
                        giveUp(std::size_t(multi), p.rows[std::size_t(multi)].size() - 1);
                        done = true;
                    } else if (single >= 0) {
                        giveUp(std::size_t(single), 0);
                        done = true;
                    }
                }
            }
            if (!done && !bySlack.empty()) {
                // The row with the most slack on one side gives up a subject; on equal slack
                // the one the vertical order reaches first.
                const std::size_t best = order[bySlack.begin()->second];
                auto& row = p.rows[best];
                if (row.size() == 1) {
                    giveUp(best, 0);
                } else {
                    const double left = leftSlack(row);
                    const double right = rightSlack(row);
                    if (left == right && surplus >= 2) {
                        giveUp(best, 0);
                        giveUp(best, p.rows[best].size() - 1);
                    } else if (left > right) {
                        giveUp(best, 0);
                    } else if (left < right) {
                        giveUp(best, row.size() - 1);
                    } else {
                        std::ptrdiff_t bestSingle = -1, bestMany = -1;
                        double bestSingleSlack = 0.0, bestManySlack = 0.0;
                        for (std::size_t r : order) {
                            if (!state[r].ranked)
                                continue;
                            const double slack = state[r].slack;
                            if (p.rows[r].size() == 1 && slack > bestSingleSlack) {
                                bestSingleSlack = slack;
                                bestSingle = std::ptrdiff_t(r);
                            }
                            if (p.rows[r].size() > 2 && slack > bestManySlack) {
                                bestManySlack = slack;
                                bestMany = std::ptrdiff_t(r);
                            }
                        }
                        if (bestSingle >= 0)
                            giveUp(std::size_t(bestSingle), 0);
                        else if (bestMany >= 0)
                            giveUp(std::size_t(bestMany), p.rows[std::size_t(bestMany)].size() / 2);
                        else
                            giveUp(best, row.size() - 1);
                    }
                }
            }
        }
        // A step that removed nothing would be repeated for ever.
        if (p.used == before && !marksMoved)
            return -1.0;
    }

    double fill = 0.0;
    for (const auto& row : p.rows)
        for (const RUN& run : row)
            fill = std::max(fill, double(run.used) / run.length);
    return fill;
}

void CCompositeArrangement::GRID::PlaceGridCells(double worstFill, std::int32_t flags)
{
    m_cells.clear();
    // With nothing placed anywhere the pitch has no meaning.
    if (!m_part || !(worstFill > 0.0) || !std::isfinite(worstFill) || m_columns < 1 || m_rows < 1)
        return;
    const PART& p = *m_part;
    const double cw = m_gridFrame.width / m_columns;
    const double ch = m_gridFrame.height / m_rows;
    const double pitch = cw / worstFill;
    const Edges grid = EdgesOf(m_gridFrame);
    const std::int32_t units = m_gridFrame.units;

    const auto firstCentre = [&](const RUN& run) {
        return grid.left + run.centre * cw - run.used * pitch / 2 + pitch / 2;
    };
    // Pattern 2 lines the outer runs of broken rows up with the rows of one run.
    bool common = false;
    double commonLeft = 0.0, commonRight = 0.0;
    if (HorizontalPattern(flags) == 2) {
        for (const auto& row : p.rows) {
            if (row.size() != 1 || row.front().used <= 0)
                continue;
            const double x = firstCentre(row.front());
            const double end = x + row.front().used * pitch;
            commonLeft = common ? std::min(commonLeft, x) : x;
            commonRight = common ? std::max(commonRight, end) : end;
            common = true;
        }
    }
    // Whether the used cells of a run of row r, the first centred at x, all keep off the grid
    // cells that an element covers or the board holds. Broken rows are never trimmed, so row r
    // is grid row r; a placed cell is never taller than its row.
    const double halfCell = MapChildToParent(TVekFrame(units, 0.0, 0.0, pitch, ch, 0.0), m_cellSize).width / 2;
    const auto offCovered = [&](std::size_t r, double x, std::int32_t used) {
        const std::uint8_t* mask = &cellMask()[r * std::size_t(m_columns)];
        const double slack = cw * 1e-9;
        for (std::int32_t i = 0; i < used; ++i) {
            const double left = x + i * pitch - halfCell;
            const double right = x + i * pitch + halfCell;
            const std::int32_t c1 = CellIndex((right - grid.left) / cw, m_columns);
            for (std::int32_t c = CellIndex((left - grid.left) / cw, m_columns); c <= c1; ++c)
                if (!mask[c]
                    && std::min(right, grid.left + (c + 1) * cw) - std::max(left, grid.left + c * cw) > slack)
                    return false;
        }
        return true;
    };
    // The first cell centre of every run, row by row.
    std::vector<std::vector<double>> starts(p.rows.size());
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        if (Cancelled())
            return;
        const auto& row = p.rows[r];
        auto& x = starts[r];
        for (const RUN& run : row)
            x.push_back(firstCentre(run));
        if (!common || row.size() < 2)
            continue;
        // An outer run moves to the common edge only where all its cells stay on free cells:
        // the single-run rows may reach past the end of its own stretch, over the logo or
        // caption that breaks the row, and such a run keeps centred on its own free cells.
        std::vector<double> aligned = x;
        if (offCovered(r, commonLeft, row.front().used))
            aligned.front() = commonLeft;
        if (offCovered(r, commonRight - row.back().used * pitch, row.back().used))
            aligned.back() = commonRight - row.back().used * pitch;
        // Lined up only while the row's cells stay apart, in order and off the board: a broken
        // row fuller than the single-run rows would otherwise put cells on top of each other,
        // so such a row keeps each run centred on its own free cells instead.
        const double tolerance = pitch * 1e-9;
        bool apart = true;
        for (std::size_t k = 0; k + 1 < row.size(); ++k)
            if (row[k].used > 0 && aligned[k] + row[k].used * pitch > aligned[k + 1] + tolerance)
                apart = false;
        // Broken rows are never trimmed, so the row is the grid row the board may be in.
        const double y = grid.top + (double(r) + 0.5) * ch;
        if (m_boardPosition != 0 && std::fabs(y - m_boardFrame.y) < ch / 2) {
            const Edges board = EdgesOf(m_boardFrame);
            for (std::size_t k = 0; k < row.size(); ++k) {
                const double left = aligned[k] - pitch / 2;
                const double right = aligned[k] + (row[k].used - 0.5) * pitch;
                if (row[k].used > 0 && std::min(right, board.right) - std::max(left, board.left) > tolerance)
                    apart = false;
            }
        }
        if (apart)
            x = aligned;
    }

    // Each cell is the cell size fitted into its pitch, not the cell size as it is: where the
    // pitch is narrower than a grid cell (staggered rows hold one more than they have cells)
    // the cells shrink with it, so that neighbours never overlap. A cancel is looked at once a
    // row; a cancelled placement leaves no cells.
    const auto place = [&](double offset) {
        m_cells.clear();
        m_cells.reserve(std::size_t(std::max(0, p.used)));
        for (std::size_t r = 0; r < p.rows.size(); ++r) {
            if (Cancelled()) {
                m_cells.clear();
                return false;
            }
            const auto& row = p.rows[r];
            const double y = grid.top + (double(r) + 0.5) * ch + offset;
            for (std::size_t k = 0; k < row.size(); ++k)
                for (std::int32_t i = 0; i < row[k].used; ++i)
                    m_cells.push_back(
                        MapChildToParent(TVekFrame(units, starts[r][k] + i * pitch, y, pitch, ch, 0.0), m_cellSize));
        }
        return true;
    };
    // Whether a placed cell lies on a covered or reserved grid cell (or the placement was
    // cancelled meanwhile, the cells of a row being checked together).
    const auto onCoveredCell = [&] {
        const double slack = ch * 1e-9;
        double rowY = 0.0;
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            const TVekFrame& cell = m_cells[i];
            if ((i == 0 || cell.y != rowY) && Cancelled())
                return true;
            rowY = cell.y;
            const Edges e = EdgesOf(cell);
            const std::int32_t c0 = CellIndex((e.left - grid.left) / cw, m_columns);
            const std::int32_t c1 = CellIndex((e.right - grid.left) / cw, m_columns);
            const std::int32_t r0 = CellIndex((e.top - grid.top) / ch, m_rows);
            const std::int32_t r1 = CellIndex((e.bottom - grid.top) / ch, m_rows);
            for (std::int32_t r = r0; r <= r1; ++r)
                for (std::int32_t c = c0; c <= c1; ++c) {
                    if (cellMask()[std::size_t(r) * m_columns + c])
                        continue;
                    const double w = std::min(e.right, grid.left + (c + 1) * cw) - std::max(e.left, grid.left + c * cw);
                    const double h = std::min(e.bottom, grid.top + (r + 1) * ch) - std::max(e.top, grid.top + r * ch);
                    if (w > slack && h > slack)
                        return true;
                }
        }
        return false;
    };
    // A trimmed grid is centred vertically on its area only where that keeps every row on free
    // cells: half a row down can put a row onto a logo or the board, so such a grid stays on
    // the rows whose free cells its runs were made from.
    const double offset = (m_rows - p.rowsKept) * ch * 0.5;
    if (!place(offset))
        return;
    if (offset != 0.0 && onCoveredCell() && !place(0.0))
        return;
    if (Cancelled()) {
        m_cells.clear();
        return;
    }

    // The board shrinks with the cells, so that it stays off the cells beside it.
    if (m_boardPosition != 0 && m_boardFrame.height != 0.0) {
        const TVekFrame placed = MapChildToParent(TVekFrame(units, 0.0, 0.0, pitch, ch, 0.0), m_cellSize);
        const double factor = placed.height / m_boardFrame.height;
        m_boardFrame.width *= factor;
        m_boardFrame.height = placed.height;
    }
}

// ---- The search ----------------------------------------------------------------------------

TVekFrame CCompositeArrangement::MapArrangementFrame(const TVekFrame& frame) const
{
    const PAGE_TRANSFORM& t = m_input.transform;
    return TVekFrame(frame.units, frame.x * t.scaleX + t.offsetX, frame.y * t.scaleY + t.offsetY,
                     frame.width * t.scaleX, frame.height * t.scaleY, frame.rotation);
}

namespace {

// Which blocks take whose subjects: a keyed block with names takes those of its key set's entry;
// a block without names takes anyone's (also a keyed one whose names matched nobody, which no
// pass would otherwise fill); every other block takes nobody.
struct Roles {
    std::map<CompositeKeySet, std::vector<std::size_t>> receivers;
    std::vector<std::size_t> open;
    std::vector<std::size_t> idle;
};

Roles AssignRoles(const CCompositeArrangement::INPUT& input)
{
    Roles roles;
    const std::size_t n = input.blocks.size();
    std::vector<bool> taken(n, false);
    for (const auto& [keySet, entry] : input.keySets) {
        if (keySet.empty())
            continue;
        auto& list = roles.receivers[keySet];
        for (std::int32_t b : entry.blocks) {
            if (b < 0 || std::size_t(b) >= n || taken[std::size_t(b)])
                continue;
            const auto& block = input.blocks[std::size_t(b)];
            if (block.keyed && block.keySet == keySet) {
                list.push_back(std::size_t(b));
                taken[std::size_t(b)] = true;
            }
        }
    }
    for (std::size_t b = 0; b < n; ++b) {
        if (taken[b])
            continue;
        if (input.blocks[b].keySet.empty())
            roles.open.push_back(b);
        else
            roles.idle.push_back(b);
    }
    return roles;
}

bool InputIsFinite(const CCompositeArrangement& job)
{
    const auto& input = job.GetInput();
    for (const auto& block : input.blocks) {
        if (!IsFinite(block.area))
            return false;
        for (const TVekFrame& e : block.elements)
            if (!IsFinite(e))
                return false;
    }
    const auto& t = input.transform;
    return std::isfinite(t.scaleX) && std::isfinite(t.scaleY) && std::isfinite(t.offsetX) && std::isfinite(t.offsetY);
}

} // namespace

bool RunArrangement(CCompositeArrangement& job)
{
    job.m_statistics = CCompositeArrangement::STATISTICS();
    job.m_failure = Failure::None;
    const auto fail = [&job](Failure failure) {
        job.m_failure = job.IsArrangementCancelled() ? Failure::Cancelled : failure;
        return false;
    };

    const auto& input = job.m_input;
    const auto& blocks = input.blocks;
    const std::size_t n = blocks.size();
    const std::int64_t S = std::max(0, job.m_subjectCount);
    const std::int32_t flags = job.m_flags;
    const TVekSize& cellSize = job.m_cellSize;

    const bool hostsBoard =
        std::any_of(blocks.begin(), blocks.end(), [](const auto& block) { return block.boardPosition != 0; });
    if (!HasArea(cellSize) || (hostsBoard && !HasArea(job.m_boardSize)) || !InputIsFinite(job))
        return fail(Failure::InvalidInput);

    // Demand per key set; the job's own key set (its featured subject) counts one fewer.
    std::map<CompositeKeySet, std::int64_t> demand;
    std::int64_t rest = S;
    for (const auto& [keySet, entry] : input.keySets) {
        if (keySet.empty())
            continue;
        std::int64_t d = entry.subjects;
        if (!job.m_ownKeySet.empty() && keySet == job.m_ownKeySet)
            --d;
        d = std::max<std::int64_t>(d, 0);
        demand[keySet] = d;
        rest -= d;
    }
    // The key sets claim more subjects than the job places.
    if (rest < 0)
        return fail(Failure::InvalidInput);
    demand[CompositeKeySet()] = rest;

    const Roles roles = AssignRoles(input);
    using Grids = std::vector<std::shared_ptr<CCompositeArrangement::GRID>>;
    // The search polls the cancel flag before each block of a sum; the distribution must not
    // (a sum cut short would be divided by).
    const auto capacityOf = [&](const Grids& grids, const std::vector<std::size_t>& list, bool poll) {
        std::int64_t sum = 0;
        for (std::size_t b : list) {
            if (poll && job.IsArrangementCancelled())
                break;
            sum += grids[b] ? grids[b]->capacity() : 0;
        }
        return sum;
    };
    const auto blocksOf = [&](const CompositeKeySet& keySet) -> const std::vector<std::size_t>& {
        static const std::vector<std::size_t> none;
        if (keySet.empty())
            return roles.open;
        const auto it = roles.receivers.find(keySet);
        return it == roles.receivers.end() ? none : it->second;
    };
    const auto newGrid = [&](std::size_t b) {
        return std::make_shared<CCompositeArrangement::GRID>(blocks[b].area, blocks[b].elements,
                                                             blocks[b].boardPosition, job.m_boardSize, &job);
    };

    // The large arrays of this run (the grids with their cells, the new or the last results)
    // stay with the job when the run returns; the worker frees them once the job is done, so
    // that a cancel does not wait for megabytes to be given back.
    CCompositeArrangement::LEFTOVERS& leftovers = job.m_leftovers;
    leftovers = CCompositeArrangement::LEFTOVERS();

    TVekSize best(VekUnitDevice, 0.0, 0.0, 0.0);
    std::int64_t bestCapacity = 0;
    Grids& bestGrids = leftovers.grids;
    bool keySetShort = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (job.IsArrangementCancelled())
            break;
        Grids grids(n);
        grids[i] = newGrid(i);
        grids[i]->FitFirstCell(cellSize);
        for (;;) {
            const TVekSize c = grids[i]->cellSize();
            const double area = ToMillimetres(c.width, c.units) * ToMillimetres(c.height, c.units);
            if (!(area > kFloorSquareMillimetres) || !std::isfinite(area) || grids[i]->tooLarge())
                break;
            ++job.m_statistics.attempts;
            std::int64_t total = grids[i]->capacity();
            bool tooLarge = false;
            for (std::size_t k = 1; k < n; ++k) {
                if (job.IsArrangementCancelled())
                    break;
                const std::size_t j = (i + k) % n;
                grids[j] = newGrid(j);
                total += grids[j]->FitFixedCell(c);
                if (grids[j]->tooLarge()) {
                    tooLarge = true;
                    break;
                }
            }
            // A block that would need more cells than a grid may hold ends the start as the
            // floor does.
            if (tooLarge)
                break;
            if (total >= S && c.width * c.height > best.width * best.height) {
                bool fits = true;
                for (const auto& [keySet, wanted] : demand)
                    if (capacityOf(grids, blocksOf(keySet), true) < wanted) {
                        fits = false;
                        break;
                    }
                if (fits && !job.IsArrangementCancelled()) {
                    bestGrids = grids;
                    best = c;
                    bestCapacity = total;
                } else {
                    keySetShort = keySetShort || !fits;
                    grids[i]->NextSmallerCell(flags);
                }
            } else {
                grids[i]->NextSmallerCell(flags);
            }
            if (bestCapacity >= S && !bestGrids.empty())
                break;
            if (job.IsArrangementCancelled())
                break;
        }
    }

    if (job.IsArrangementCancelled())
        return fail(Failure::Cancelled);
    if (best.width == 0.0 || best.height == 0.0 || bestGrids.empty())
        return fail(keySetShort ? Failure::KeySetTooSmall : Failure::NothingFits);

    // Distribution: keyed blocks first, each key set over its own blocks in proportion to their
    // capacities (the last one takes what is left); then the blocks that take nobody; then the
    // open blocks, the last taking all that remains.
    double worstFill = 0.0;
    std::int64_t R = S;
    const auto build = [&](std::size_t b, std::int64_t take, bool trimRows) {
        const double fill = bestGrids[b]->BuildGridParts(std::int32_t(take), flags, trimRows);
        if (fill < 0.0)
            return false;
        worstFill = std::max(worstFill, fill);
        return true;
    };
    for (const auto& [keySet, list] : roles.receivers) {
        std::int64_t need = demand[keySet];
        std::int64_t cap = capacityOf(bestGrids, list, false);
        for (std::size_t b : list) {
            const std::int64_t c = bestGrids[b]->capacity();
            if (c == 0)
                continue;
            const std::int64_t take = c * need / cap;
            if (!build(b, take, true))
                return fail(Failure::SubjectsLeftOver);
            need -= take;
            cap -= c;
            R -= take;
        }
    }
    for (std::size_t b : roles.idle) {
        if (job.IsArrangementCancelled())
            return fail(Failure::Cancelled);
        if (bestGrids[b]->capacity() != 0)
            bestGrids[b]->BuildGridParts(0, flags, true);
    }
    std::int64_t T = capacityOf(bestGrids, roles.open, false);
    for (std::size_t b : roles.open) {
        if (T == 0)
            break;
        if (job.IsArrangementCancelled())
            return fail(Failure::Cancelled);
        const std::int64_t c = bestGrids[b]->capacity();
        if (c == 0)
            continue;
        const std::int64_t take = c * R / T;
        if (!build(b, take, false))
            return fail(Failure::SubjectsLeftOver);
        T -= c;
        R -= take;
    }

    // Every subject has a cell, and every key set's subjects are in its own blocks.
    const auto placedIn = [&](const std::vector<std::size_t>& list) {
        std::int64_t sum = 0;
        for (std::size_t b : list)
            if (const auto& part = bestGrids[b]->part())
                sum += part->used;
        return sum;
    };
    std::int64_t placed = 0;
    for (const auto& [keySet, wanted] : demand) {
        const std::int64_t got = placedIn(blocksOf(keySet));
        if (got != wanted)
            return fail(Failure::SubjectsLeftOver);
        placed += got;
    }
    if (placed != S || placedIn(roles.idle) != 0)
        return fail(Failure::SubjectsLeftOver);

    if (job.IsArrangementCancelled())
        return fail(Failure::Cancelled);
    // The new results are made apart and kept only when the run ends uncancelled, so that a
    // cancel never leaves a mix of two runs. Only the blocks that receive a grid are made anew;
    // the others take their entries over from the last run at the end, moved, not copied: a
    // class of a million holds tens of megabytes of cells.
    std::vector<CCompositeArrangement::RESULT>& results = leftovers.results;
    results.assign(n, CCompositeArrangement::RESULT());
    std::vector<bool> written(n, false);
    for (std::size_t j = 0; j < n; ++j) {
        if (job.IsArrangementCancelled())
            return fail(Failure::Cancelled);
        auto& grid = *bestGrids[j];
        if (grid.capacity() == 0)
            continue;
        grid.PlaceGridCells(worstFill, flags);
        if (job.IsArrangementCancelled())
            return fail(Failure::Cancelled);
        auto& result = results[j];
        result.cellSize = grid.cellSize();
        // Mapped where they lie: a second array of a million frames would cost its pages.
        result.cells = grid.TakeCells();
        for (std::size_t i = 0; i < result.cells.size(); ++i) {
            if (i % 1024 == 0 && job.IsArrangementCancelled())
                return fail(Failure::Cancelled);
            result.cells[i] = job.MapArrangementFrame(result.cells[i]);
        }
        result.hasBoard = blocks[j].boardPosition != 0;
        result.boardFrame = job.MapArrangementFrame(grid.boardFrame());
        written[j] = true;
    }
    if (job.IsArrangementCancelled())
        return fail(Failure::Cancelled);
    for (std::size_t j = 0; j < n && j < job.m_results.size(); ++j)
        if (!written[j])
            results[j] = std::move(job.m_results[j]);
    // The last run's cells go with the leftovers, freed once the job is done.
    std::swap(job.m_results, results);
    return true;
}
