/*
 * Changes the alpha of a picture from one colour or from a mask image, and turns alpha or mask
 * opacity into grey pictures. Both alpha-changing functions bring a copy of the picture to
 * unpremultiplied pixels, RGBA64 when it is 64 bits deep and ARGB32 otherwise, so colour and alpha
 * can be handled apart. The two mask functions take opacity as grey times alpha, but the prepared
 * mask stores the inverse.
 */
#include "imaging/pixels/Transparency.h"

#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/Resample.h"

namespace vekImage {

QRgb rgbFromColorRef(std::int32_t colour)
{
    const auto c = std::uint32_t(colour);
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

std::int32_t colorRefFromRgb(QRgb rgb)
{
    return std::int32_t(std::uint32_t(qRed(rgb)) | (std::uint32_t(qGreen(rgb)) << 8) | (std::uint32_t(qBlue(rgb)) << 16));
}

QImage applyTransparentColour(const QImage& image, std::int32_t colorRef)
{
    if (image.isNull())
        return image;
    // qRgb sets alpha to 255, so the key is cut to its 24 colour bits; otherwise it would never
    // equal the masked pixels below.
    const QRgb key = rgbFromColorRef(colorRef) & 0x00FFFFFFu;
    QImage out = toBitmapFormat(image);
    if (out.depth() == 64) {
        out = out.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < out.height(); ++y) {
            auto* row = reinterpret_cast<QRgba64*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                if ((row[x].toArgb32() & 0x00FFFFFFu) == key)
                    row[x].setAlpha(0);
        }
        return out;
    }
    // Without premultiplication a half-transparent pixel still compares by its own colour, and the
    // colour survives when alpha becomes zero.
    out = out.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((row[x] & 0x00FFFFFFu) == key)
                row[x] &= 0x00FFFFFFu;
    }
    return out;
}

QImage applyMaskImage(const QImage& image, const QImage& mask)
{
    if (image.isNull() || mask.isNull())
        return image;
    QImage fitted = mask.size() == image.size() ? toBitmapFormat(mask) : resampleImage(mask, image.size(), ResampleFilter::HighQuality).value;
    fitted = fitted.convertToFormat(QImage::Format_ARGB32);
    QImage out = toBitmapFormat(image);
    const bool deep = out.depth() == 64;
    out = out.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    if (fitted.isNull() || out.isNull())
        return {};
    for (int y = 0; y < out.height(); ++y) {
        const auto* m = reinterpret_cast<const QRgb*>(fitted.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int opacity = qGray(m[x]) * qAlpha(m[x]); // 0..65025
            if (deep) {
                QRgba64& p = reinterpret_cast<QRgba64*>(out.scanLine(y))[x];
                // The product can reach 65535 * 65025 = 4261413375, beyond a 32-bit int, hence the
                // 64-bit arithmetic. Adding 32512, half the divisor, rounds to nearest.
                p.setAlpha(std::uint16_t((std::uint64_t(p.alpha()) * std::uint64_t(opacity) + 32512) / 65025));
            } else {
                QRgb& p = reinterpret_cast<QRgb*>(out.scanLine(y))[x];
                // Here 255 * 65025 = 16581375 fits an int. Alpha 200 under an opaque mask grey of
                // 128 becomes (200 * 32640 + 32512) / 65025 = 100.
                p = (p & 0x00FFFFFFu) | (std::uint32_t((qAlpha(p) * opacity + 32512) / 65025) << 24);
            }
        }
    }
    return out;
}

QImage alphaAsGrey(const QImage& image)
{
    if (image.isNull())
        return image;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(in[x]);
            row[x] = qRgb(a, a, a);
        }
    }
    return out;
}

QImage preparedMask(const QImage& mask)
{
    if (mask.isNull())
        return mask;
    const QImage argb = mask.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_Grayscale8);
    if (out.isNull())
        return out;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* row = out.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            // An opaque grey of 128 gives (32640 + 127) / 255 = 128 and is stored as 127. A fully
            // transparent mask pixel gives 255 whatever its colour.
            const int opacity = (qGray(in[x]) * qAlpha(in[x]) + 127) / 255;
            row[x] = uchar(255 - opacity);
        }
    }
    return out;
}

} // namespace vekImage
