// The off-screen drawing context of every owner-drawn surface: a paint routine opens one over the
// rectangle it is about to paint, draws everything into it in the target's own coordinates, and
// puts the result on the target in one `drawImage`, so that nothing flickers.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <optional>

namespace vek {

class TMemDC {
public:
    TMemDC() = default;
    // Releases the off-screen picture without copying it: call Flush first to show it.
    ~TMemDC();
    TMemDC(const TMemDC&) = delete;
    TMemDC& operator=(const TMemDC&) = delete;

    // Sets up drawing over `rect` (target coordinates) of the painter's device, at its device
    // pixel ratio. With `copyBackground` drawing starts from what the target holds (readable only
    // when it paints an image or a pixmap). When nothing off-screen can be made (an empty
    // rectangle, an inactive target) drawing goes straight to the target. False for a null target.
    bool Create(QPainter* target, const QRect& rect, bool copyBackground = false);
    // Puts the off-screen picture on the target and ends drawing into it; true when drawing went
    // straight to the target and there was nothing to copy.
    bool Flush();

    // Where callers draw: the off-screen painter, else the target itself (null without one).
    QPainter* painter();
    bool isOffScreen() const { return m_memory.has_value(); }
    const QRect& rect() const { return m_rect; }

private:
    void release();

    QPainter* m_target = nullptr;
    QImage m_image;
    std::optional<QPainter> m_memory;
    QRect m_rect;
};

} // namespace vek
