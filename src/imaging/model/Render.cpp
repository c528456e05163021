/*
 * Draws an engine object through a painter, confined to the device rectangle and the render
 * record. drawnPicture builds a mapping and frame that cover a new picture and hands them to
 * DrawImage, which prepares the painter, fills a DrawContext and calls the object's draw.
 */
#include "imaging/model/Render.h"

#include "imaging/model/ClassIds.h"

#include <QPainter>

namespace vekImage {

QRect pixelRectOf(const TVekMapping& mapping, const TVekFrame& frame)
{
    return ComposeFrameTransform(frame, mapping).ToRect().ToQRect();
}

void DrawImage(IImage& image, QPainter& painter, const TVekMapping& mapping, const TVekFrame& pageFrame,
               const TVekRenderRecord& record, std::uint32_t flags, IRenderIcmCallback* callback)
{
    // Tested before save, so a refusal leaves the painter untouched.
    if (!painter.isActive())
        throw EngineError(E_HANDLE, iid::Image, QStringLiteral("The painter is not drawing on a device"));

    painter.save();
    try {
        const QRect device = mapping.deviceRect.ToQRect();
        if (flags & DrawMirror) {
            // Mirrored about the device rectangle's vertical centre line.
            painter.translate(double(device.left()) + double(device.right() + 1), 0.0);
            // Points are scaled first and then moved: with pixels 10 to 109 the shift is 120, so
            // edge 10 lands on 110 and 110 on 10.
            painter.scale(-1.0, 1.0);
        }
        QRect clip = device;
        if (record.kind == 1 && record.frame.width > 0.0 && record.frame.height > 0.0)
            clip &= pixelRectOf(mapping, record.frame);
        // Intersecting keeps any clip the caller had set.
        painter.setClipRect(clip, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

        DrawContext context;
        context.painter = &painter;
        context.mapping = mapping;
        context.pageFrame = pageFrame;
        context.renderRecord = record;
        context.flags = flags;
        context.colour = callback ? callback : &IdentityColourCallback::instance();
        if (!clip.isEmpty())
            asEngineErrors(iid::Image, [&] { image.draw(context, pageFrame); });
    } catch (...) {
        // Restored here as well, so the caller's painter state survives a failed draw.
        painter.restore();
        throw;
    }
    painter.restore();
}

QImage drawnPicture(IImage& image, QSize size, QColor background)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(background);
    // A picture without pixels cannot be painted on, and DrawImage would raise an error.
    if (size.isEmpty())
        return picture;
    // Any resolution serves: the frame is the picture's whole pixel rectangle.
    const double dpi = 96.0;
    // Frames are given by their centre: 192 pixels make a width of 2 inches centred at 1.
    const TVekFrame frame(VekUnitInch, size.width() / dpi / 2, size.height() / dpi / 2, size.width() / dpi,
                          size.height() / dpi, 0.0);
    TVekRect pixels(0, 0, size.width(), size.height());
    TVekMapping mapping(pixels);
    mapping.ToPixels(frame, pixels);
    QPainter painter(&picture);
    DrawImage(image, painter, mapping, frame, TVekRenderRecord{1, frame}, 0);
    return picture;
}

} // namespace vekImage
