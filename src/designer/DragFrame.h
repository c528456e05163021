// CDragFrame: the outline the designer's canvas draws around the selected objects (every
// selected rectangle and their common bounds, with nine grab handles on the bounds), kept as
// merged one-pixel segments that change incrementally as rectangles come and go. Drawing inverts
// the pixels beneath, so a second draw at the same place restores them.
#pragma once

#include "foundation/VekFrame.h"

#include <QPoint>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

class QPainter;
class QRect;

namespace designer {

class CDragFrame {
public:
    // A segment of the outline: {left, y, right, y} for a row, {x, top, x, bottom} for a column.
    struct LINE {
        std::int32_t x1 = 0;
        std::int32_t y1 = 0;
        std::int32_t x2 = 0;
        std::int32_t y2 = 0;
        friend bool operator==(const LINE&, const LINE&) = default;
    };

    enum HandleStyle : std::int32_t {
        HandlesNone = 0,
        HandlesInverted = 1,   // the handles' squares are inverted
        HandlesOutlined = 2,   // the handles' outlines are inverted
    };

    explicit CDragFrame(std::int32_t handleStyle = HandlesInverted) : m_handleStyle(handleStyle) {}

    // An empty rectangle (left >= right or top >= bottom) is ignored.
    void AddRect(const vekImage::TVekRect& rect);
    // Removes the first rectangle equal to it; one not held changes nothing.
    void RemoveRect(const vekImage::TVekRect& rect);
    void Clear();

    bool PtInBounds(QPoint point) const;
    // The first handle 1..8 holding the point (handle 9, the centre, also counts); 0 for none.
    int HitTest(QPoint point) const;
    // Which ninth of the bounds holds the point (1..9, numbered like the handles); the point need
    // not lie inside.
    int GetZone(QPoint point) const;
    // The anchor of handle k (on R or B itself at the right and bottom); (0, 0) outside 1..9.
    QPoint GetHandlePoint(int k) const;

    // Inverts the outline (each pixel once however many segments cover it) and the handles.
    void Draw(QPainter& painter) const;

    std::int32_t handleStyle() const { return m_handleStyle; }
    void setHandleStyle(std::int32_t style) { m_handleStyle = style; }

    const vekImage::TVekRect& bounds() const { return m_bounds; }
    bool isEmpty() const { return m_rects.empty(); }
    const std::vector<vekImage::TVekRect>& rects() const { return m_rects; }
    // Handle k (1..9) as a rectangle.
    vekImage::TVekRect handle(int k) const { return k >= 1 && k <= 9 ? m_handles[std::size_t(k - 1)] : vekImage::TVekRect(); }

    // The segments: every row's segments sorted by y then left, then every column's sorted by x
    // then top; the first horizontalCount() are the rows'.
    std::vector<LINE> lines() const;
    int horizontalCount() const { return m_horizontalCount; }
    int verticalCount() const { return m_verticalCount; }
    // The pixel area the drawn outline touches (bounds with the handles' overhang).
    QRect drawnArea() const;

private:
    struct Span {
        std::int32_t start;
        std::int32_t end;
    };
    using Track = std::vector<Span>;
    using Tracks = std::unordered_map<std::int32_t, Track>;

    void addEdges(const vekImage::TVekRect& r, bool skipRebuilt);
    void addSpan(bool row, std::int32_t at, std::int32_t start, std::int32_t end);
    void rebuild(bool row, std::int32_t at);
    void computeHandles();
    void indexRect(const vekImage::TVekRect& r);
    void unindexRect(const vekImage::TVekRect& r);
    bool wasRebuilt(bool row, std::int32_t at) const;

    vekImage::TVekRect m_bounds;
    std::int32_t m_handleStyle;
    std::array<vekImage::TVekRect, 9> m_handles{};
    std::vector<vekImage::TVekRect> m_rects;
    Tracks m_rows;
    Tracks m_columns;
    // The rectangles with an edge on a row (top, bottom - 1) or column (left, right - 1), so that
    // a row is rebuilt from the few rectangles that touch it.
    std::unordered_map<std::int32_t, std::vector<vekImage::TVekRect>> m_rectsByRow;
    std::unordered_map<std::int32_t, std::vector<vekImage::TVekRect>> m_rectsByColumn;
    int m_horizontalCount = 0;
    int m_verticalCount = 0;
    // The rows and columns rebuilt in the current change (at most four of each).
    std::vector<std::int32_t> m_rebuiltRows;
    std::vector<std::int32_t> m_rebuiltColumns;
};

} // namespace designer
