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
    // What the off-screen picture holds before the caller draws.
    enum class Start {
        Clear,      // transparent: what the caller leaves undrawn keeps the target's pixels
        Background, // what the target holds (readable only when it paints an image or a pixmap)
        Opaque,     // undefined: the caller paints every pixel opaque, and Flush is a plain copy
    };

    TMemDC() = default;
    // Releases the off-screen picture without copying it: call Flush first to show it.
    ~TMemDC();
    TMemDC(const TMemDC&) = delete;
    TMemDC& operator=(const TMemDC&) = delete;

    // Sets up drawing over `rect` (target coordinates) of the painter's device, at its device
    // pixel ratio. When nothing off-screen can be made (an empty rectangle, an inactive target)
    // drawing goes straight to the target. False for a null target.
    bool Create(QPainter* target, const QRect& rect, Start start);
    bool Create(QPainter* target, const QRect& rect, bool copyBackground = false)
    {
        return Create(target, rect, copyBackground ? Start::Background : Start::Clear);
    }
    // Drawing starts from `picture` (the rectangle as an earlier paint left it, in the target's
    // device pixels). It is shared, not copied, until something is drawn, so that showing it
    // again costs one copy; the caller's picture never changes. A picture of another size is
    // drawn scaled into a clear one first.
    bool CreateFrom(QPainter* target, const QRect& rect, const QImage& picture);
    // Puts the off-screen picture on the target and ends drawing into it; true when drawing went
    // straight to the target and there was nothing to copy.
    bool Flush();

    // Where callers draw: the off-screen painter, else the target itself (null without one).
    QPainter* painter();
    bool isOffScreen() const { return !m_image.isNull(); }
    const QRect& rect() const { return m_rect; }

private:
    bool begin(QPainter* target, const QRect& rect);
    bool openPainter();
    void release();

    QPainter* m_target = nullptr;
    QImage m_image;
    std::optional<QPainter> m_memory;
    QRect m_rect;
    QSize m_pixels; // the part of m_image that covers m_rect
    bool m_ownBuffer = false; // m_image may go back to the thread's spare buffer
};

} // namespace vek
