#include "imaging/pixels/Transform.h"

#include <QColorSpace>
#include <QTransform>

#include <cmath>
#include <cstdint>

namespace vekImage {

namespace {

template <typename Pixel>
void quarterTurn(const QImage& src, QImage& dst, int turns)
{
    const int w = src.width(), h = src.height();
    for (int y = 0; y < dst.height(); ++y) {
        auto* out = reinterpret_cast<Pixel*>(dst.scanLine(y));
        for (int x = 0; x < dst.width(); ++x) {
            int sx, sy;
            switch (turns) {
            case 1: sx = w - 1 - y; sy = x; break;          // counter-clockwise
            case 2: sx = w - 1 - x; sy = h - 1 - y; break;
            case 3: sx = y; sy = h - 1 - x; break;          // clockwise
            default: sx = y; sy = x; break;                 // transpose
            }
            out[x] = reinterpret_cast<const Pixel*>(src.constScanLine(sy))[sx];
        }
    }
}

QImage remap(const QImage& image, int turns)
{
    if (image.isNull())
        return image;
    const bool swap = turns != 2;
    QImage out(swap ? image.height() : image.width(), swap ? image.width() : image.height(), image.format());
    if (out.isNull())
        return out;
    out.setColorSpace(image.colorSpace());
    out.setDotsPerMeterX(swap ? image.dotsPerMeterY() : image.dotsPerMeterX());
    out.setDotsPerMeterY(swap ? image.dotsPerMeterX() : image.dotsPerMeterY());
    switch (image.depth()) {
    case 8: quarterTurn<std::uint8_t>(image, out, turns); break;
    case 16: quarterTurn<std::uint16_t>(image, out, turns); break;
    case 32: quarterTurn<std::uint32_t>(image, out, turns); break;
    case 64: quarterTurn<std::uint64_t>(image, out, turns); break;
    default: {
        // Odd depths (palettes, 24-bit) go through 32 bits and come back.
        const QImage wide = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QImage turned = remap(wide, turns);
        return turned.convertToFormat(image.format());
    }
    }
    return out;
}

} // namespace

QImage rotateQuarterTurns(const QImage& image, int quarterTurns)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0)
        return image;
    return remap(image, turns);
}

QImage transposeImage(const QImage& image) { return remap(image, 0); }

QImage mirrorImage(const QImage& image, MirrorAxis axis)
{
    if (image.isNull())
        return image;
    return image.mirrored(axis == MirrorAxis::LeftRight, axis == MirrorAxis::TopBottom);
}

QImage rotateImage(const QImage& image, double turns)
{
    double t = turns - std::floor(turns);
    const double quarters = t * 4.0;
    const double nearest = std::round(quarters);
    if (std::abs(quarters - nearest) < 1e-6)
        return rotateQuarterTurns(image, int(nearest));
    if (image.isNull())
        return image;

    const bool deep = image.depth() > 32;
    const QImage::Format work = deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied;
    QTransform transform;
    transform.rotate(-t * 360.0); // y points down: a negative angle turns counter-clockwise
    QImage turned = image.convertToFormat(work).transformed(transform, Qt::SmoothTransformation);
    return turned.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
}

QImage cropImage(const QImage& image, const QRect& area)
{
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return {};
    return image.copy(inside);
}

} // namespace vekImage
