#include "imaging/pixels/Transform.h"

#include "imaging/pixels/PixelFrames.h"
#include "imaging/pixels/PixelWorkers.h"

#include <QColorSpace>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vekImage {

namespace {

// Tiles small enough that the source rows a tile reads stay in the first-level cache while
// its output rows are written: walking down whole columns instead misses the cache on every
// pixel, ten times the cost of a copy.
constexpr int kBandRows = 64; // output rows of a band: 256 bytes of each source row
constexpr int kTile = 64;     // output columns of a tile: the source rows it reads

// Where output pixel (x, y) comes from, for a source of w × h.
inline void sourceOf(int turns, int w, int h, int x, int y, int* sx, int* sy)
{
    switch (turns) {
    case 1: *sx = w - 1 - y; *sy = x; break; // counter-clockwise
    case 2: *sx = w - 1 - x; *sy = h - 1 - y; break;
    case 3: *sx = y; *sy = h - 1 - x; break; // clockwise
    default: *sx = y; *sy = x; break;        // transpose
    }
}

template <typename Pixel>
void turnTileScalar(const QImage& src, QImage& dst, int turns, int x0, int x1, int y0, int y1)
{
    const int w = src.width(), h = src.height();
    for (int y = y0; y < y1; ++y) {
        Pixel* out = reinterpret_cast<Pixel*>(dst.scanLine(y));
        for (int x = x0; x < x1; ++x) {
            int sx, sy;
            sourceOf(turns, w, h, x, y, &sx, &sy);
            out[x] = reinterpret_cast<const Pixel*>(src.constScanLine(sy))[sx];
        }
    }
}

#if defined(__SSE2__)
// 32-bit pixels four by four: four source rows in, transposed in registers, four output rows out.
void turnTile32(const QImage& src, QImage& dst, int turns, int x0, int x1, int y0, int y1)
{
    const int w = src.width(), h = src.height();
    const uchar* const in = src.constBits();
    const qsizetype inStride = src.bytesPerLine();
    uchar* const out = dst.bits();
    const qsizetype outStride = dst.bytesPerLine();
    auto pixelAt = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(in + inStride * y) + x; };
    const int xFull = x0 + (x1 - x0) / 4 * 4, yFull = y0 + (y1 - y0) / 4 * 4;
    for (int y = y0; y < yFull; y += 4) {
        for (int x = x0; x < xFull; x += 4) {
            __m128i c[4];
            if (turns == 2) {
                for (int i = 0; i < 4; ++i)
                    c[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixelAt(w - 4 - x, h - 1 - y - i))), 0x1B);
            } else {
                __m128i r[4];
                for (int j = 0; j < 4; ++j) {
                    const std::uint32_t* p = turns == 1 ? pixelAt(w - 4 - y, x + j) : turns == 3 ? pixelAt(y, h - 1 - x - j) : pixelAt(y, x + j);
                    r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                }
                const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
                const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
                c[0] = _mm_unpacklo_epi64(t0, t1);
                c[1] = _mm_unpackhi_epi64(t0, t1);
                c[2] = _mm_unpacklo_epi64(t2, t3);
                c[3] = _mm_unpackhi_epi64(t2, t3);
                if (turns == 1)
                    std::swap(c[0], c[3]), std::swap(c[1], c[2]);
            }
            for (int i = 0; i < 4; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + outStride * (y + i) + qsizetype(x) * 4), c[i]);
        }
    }
    turnTileScalar<std::uint32_t>(src, dst, turns, xFull, x1, y0, yFull);
    turnTileScalar<std::uint32_t>(src, dst, turns, x0, x1, yFull, y1);
}
#endif

template <typename Pixel>
void turnTile(const QImage& src, QImage& dst, int turns, int x0, int x1, int y0, int y1)
{
#if defined(__SSE2__)
    if constexpr (sizeof(Pixel) == 4) {
        turnTile32(src, dst, turns, x0, x1, y0, y1);
        return;
    }
#endif
    turnTileScalar<Pixel>(src, dst, turns, x0, x1, y0, y1);
}

// Bands of tile rows over the idle threads of the shared pool: a turn is memory-bound, and one
// core does not fill the memory bus.
template <typename Pixel>
void quarterTurn(const QImage& src, QImage& dst, int turns)
{
    const int dw = dst.width(), dh = dst.height();
    const int bands = (dh + kBandRows - 1) / kBandRows;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
            const int y0 = band * kBandRows, y1 = std::min(dh, y0 + kBandRows);
            for (int x0 = 0; x0 < dw; x0 += kTile)
                turnTile<Pixel>(src, dst, turns, x0, std::min(dw, x0 + kTile), y0, y1);
        }
    };
    const std::int64_t pixels = std::int64_t(dw) * dh;
    const int threads = int(std::clamp<std::int64_t>(pixels / (std::int64_t(1) << 20), 1, std::min(4, QThread::idealThreadCount())));
    runWorkers(threads, [&](int, bool) { work(); });
}

QImage remap(const QImage& image, int turns)
{
    if (image.isNull())
        return image;
    const bool swap = turns != 2;
    const int width = swap ? image.height() : image.width(), height = swap ? image.width() : image.height();
    QImage out = allocateFrame(width, height, image.format());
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

PixelResult<QImage> rotateImage(const QImage& image, double turns)
{
    using Result = PixelResult<QImage>;
    if (!std::isfinite(turns))
        return Result::failure(PixelStatus::Invalid, QStringLiteral("The rotation is not a number."));
    if (image.isNull())
        return Result::success(image);
    double t = turns - std::floor(turns);
    const double quarters = t * 4.0;
    const double nearest = std::round(quarters);
    QImage turned;
    if (std::abs(quarters - nearest) < 1e-6) {
        turned = rotateQuarterTurns(image, int(nearest));
    } else {
        const bool deep = image.depth() > 32;
        const QImage::Format work = deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied;
        QTransform transform;
        transform.rotate(-t * 360.0); // y points down: a negative angle turns counter-clockwise
        turned = image.convertToFormat(work).transformed(transform, Qt::SmoothTransformation);
        turned = turned.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    }
    if (turned.isNull())
        return Result::failure(PixelStatus::OutOfMemory, QStringLiteral("Out of memory while rotating the picture."));
    return Result::success(turned);
}

PixelResult<QImage> cropImage(const QImage& image, const QRect& area)
{
    using Result = PixelResult<QImage>;
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return Result::failure(PixelStatus::Invalid, QStringLiteral("The crop area lies outside the picture."));
    const QImage part = image.copy(inside);
    if (part.isNull())
        return Result::failure(PixelStatus::OutOfMemory, QStringLiteral("Out of memory while cropping the picture."));
    return Result::success(part);
}

} // namespace vekImage
