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
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vekImage {

namespace {

// Tiles of the pictures whose pixels are not 32 bits wide (16 and 64-bit ones): small enough
// that the source rows a tile reads stay in the first-level cache while its output rows are
// written.
constexpr int kBandRows = 64;
constexpr int kTile = 64;

// A 32-bit turn moves blocks of 8 output rows by 16 output columns (16 source rows of 8 pixels).
// A band of output rows takes this many pixels (1 KiB) from each source row: long enough that
// a source row is read in whole cache lines, short enough that the 16 rows being read and the
// 16 being fetched stay in the first-level cache while the band is walked.
constexpr int kTurnBand = 256;
// From this many output bytes up the turn writes past the cache: a picture this large would not
// stay in the cache anyway, and stores that do not first read the line they fill save a third of
// the traffic.
constexpr std::size_t kStreamBytes = std::size_t(16) << 20;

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

// A strip of a 32-bit turn: 16 source rows (`in`, `in + inStep`, …) walked in blocks of 8
// pixels, each block becoming 8 output rows of 16 pixels (`out`, `out + outStep`, …); from one
// block to the next the source moves by `columnStep` bytes and the output by `blockStep`.
// With `fetchAhead` the 16 source rows after these are fetched into the cache meanwhile, a line
// every other block: the rows of a turn lie a whole source row apart, and no hardware
// prefetcher follows that.
struct StripMove {
    const uchar* in;
    qsizetype inStep;
    qsizetype columnStep;
    uchar* out;
    qsizetype outStep;
    qsizetype blockStep;
    int blocks;
    bool fetchAhead;
    bool stream;
};

inline void fetchNextRows(const uchar* in, qsizetype inStep)
{
#if defined(__SSE2__)
    for (int i = 16; i < 32; ++i)
        _mm_prefetch(reinterpret_cast<const char*>(in + inStep * i), _MM_HINT_T0);
#else
    (void)in, (void)inStep;
#endif
}

struct TurnKernels {
    void (*strip)(const StripMove& move);
    // A row of `width` 32-bit pixels in reverse order (a half turn); `stream` as for strips.
    void (*reverseRow)(const std::uint32_t* in, std::uint32_t* out, int width, bool stream);
    std::size_t streamAlignment; // what the streaming stores need of an output row
};

#if defined(__SSE2__)
void stripSse2(const StripMove& m)
{
    for (int block = 0; block < m.blocks; ++block) {
        const uchar* const in = m.in + m.columnStep * block;
        uchar* const out = m.out + m.blockStep * block;
        if (m.fetchAhead && block % 2 == 0)
            fetchNextRows(in, m.inStep);
        for (int half = 0; half < 2; ++half) {
            for (int quad = 0; quad < 4; ++quad) {
                __m128i r[4];
                for (int j = 0; j < 4; ++j)
                    r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m.inStep * (quad * 4 + j) + half * 16));
                const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
                const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
                const __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                                      _mm_unpackhi_epi64(t2, t3)};
                for (int k = 0; k < 4; ++k) {
                    auto* o = reinterpret_cast<__m128i*>(out + m.outStep * (half * 4 + k) + quad * 16);
                    if (m.stream)
                        _mm_stream_si128(o, c[k]);
                    else
                        _mm_storeu_si128(o, c[k]);
                }
            }
        }
    }
}

void reverseRowSse2(const std::uint32_t* in, std::uint32_t* out, int width, bool stream)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + width - 4 - x)), 0x1B);
        if (stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
    }
    for (; x < width; ++x)
        out[x] = in[width - 1 - x];
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRACKMOOR_TURN_AVX2 1
#define AVX2_FUNCTION __attribute__((target("avx2")))

AVX2_FUNCTION inline void transpose8x8(__m256i r[8])
{
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Two 8 × 8 transpositions side by side, so that each output row gets a whole cache line.
AVX2_FUNCTION void stripAvx2(const StripMove& m)
{
    for (int block = 0; block < m.blocks; ++block) {
        const uchar* const in = m.in + m.columnStep * block;
        uchar* const out = m.out + m.blockStep * block;
        if (m.fetchAhead && block % 2 == 0)
            fetchNextRows(in, m.inStep);
        __m256i left[8], right[8];
        for (int i = 0; i < 8; ++i) {
            left[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + m.inStep * i));
            right[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + m.inStep * (i + 8)));
        }
        transpose8x8(left);
        transpose8x8(right);
        for (int k = 0; k < 8; ++k) {
            auto* o = reinterpret_cast<__m256i*>(out + m.outStep * k);
            if (m.stream) {
                _mm256_stream_si256(o, left[k]);
                _mm256_stream_si256(o + 1, right[k]);
            } else {
                _mm256_storeu_si256(o, left[k]);
                _mm256_storeu_si256(o + 1, right[k]);
            }
        }
    }
}

AVX2_FUNCTION void reverseRowAvx2(const std::uint32_t* in, std::uint32_t* out, int width, bool stream)
{
    const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + width - 8 - x)), reversed);
        if (stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
    }
    for (; x < width; ++x)
        out[x] = in[width - 1 - x];
}
#endif
#endif

#if !defined(__SSE2__)
void stripScalar(const StripMove& m)
{
    for (int block = 0; block < m.blocks; ++block) {
        const uchar* const in = m.in + m.columnStep * block;
        uchar* const out = m.out + m.blockStep * block;
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 8; ++k)
                std::memcpy(out + m.outStep * k + i * 4, in + m.inStep * i + k * 4, 4);
    }
}

void reverseRowScalar(const std::uint32_t* in, std::uint32_t* out, int width, bool)
{
    for (int x = 0; x < width; ++x)
        out[x] = in[width - 1 - x];
}
#endif

const TurnKernels& turnKernels(TurnInstructions set)
{
#if defined(__SSE2__)
    static const TurnKernels baseline{stripSse2, reverseRowSse2, 16};
#else
    static const TurnKernels baseline{stripScalar, reverseRowScalar, 0};
#endif
#if defined(BRACKMOOR_TURN_AVX2)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    static const TurnKernels wide{stripAvx2, reverseRowAvx2, 32};
    if (set == TurnInstructions::Best && avx2)
        return wide;
#else
    (void)set;
#endif
    return baseline;
}

int turnThreads(std::int64_t pixels)
{
    return int(std::clamp<std::int64_t>(pixels / (std::int64_t(1) << 20), 1, std::min(4, QThread::idealThreadCount())));
}

// Bands of output rows over the idle threads of the shared pool: a turn is memory-bound, and
// one core does not fill the memory bus.
void forEachBand(int rows, int bandRows, std::int64_t pixels, const std::function<void(int, int)>& band)
{
    const int bands = (rows + bandRows - 1) / bandRows;
    std::atomic<int> next{0};
    runWorkers(turnThreads(pixels), [&](int, bool) {
        for (int b = next.fetch_add(1); b < bands; b = next.fetch_add(1))
            band(b * bandRows, std::min(rows, (b + 1) * bandRows));
#if defined(__SSE2__)
        _mm_sfence(); // streamed stores are seen by the thread that waits for this one
#endif
    });
}

bool streams(const TurnKernels& kernels, const QImage& dst)
{
    const std::size_t a = kernels.streamAlignment;
    return a != 0 && std::size_t(dst.sizeInBytes()) >= kStreamBytes && reinterpret_cast<std::uintptr_t>(dst.constBits()) % a == 0 &&
           std::size_t(dst.bytesPerLine()) % a == 0;
}

void quarterTurn32(const QImage& src, QImage& dst, int turns, const TurnKernels& kernels)
{
    const int w = src.width(), h = src.height(), dw = dst.width(), dh = dst.height();
    const uchar* const in = src.constBits();
    uchar* const out = dst.bits();
    const qsizetype inStride = src.bytesPerLine(), outStride = dst.bytesPerLine();
    const bool stream = streams(kernels, dst);
    const std::int64_t pixels = std::int64_t(dw) * dh;
    if (turns == 2) {
        forEachBand(dh, kBandRows, pixels, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                kernels.reverseRow(reinterpret_cast<const std::uint32_t*>(in + inStride * (h - 1 - y)),
                                   reinterpret_cast<std::uint32_t*>(out + outStride * y), w, stream);
        });
        return;
    }
    // Output columns x.. come from source rows `x` on (transposition, counter-clockwise) or
    // `h - 1 - x` on upwards (clockwise); output rows y.. from source columns `y` on, or leftwards
    // from `w - 1 - y` (counter-clockwise, whose block rows then land bottom up).
    const bool rowsUp = turns == 3, columnsLeft = turns == 1;
    const qsizetype inStep = rowsUp ? -inStride : inStride;
    const int xFull = dw / 16 * 16;
    forEachBand(dh, kTurnBand, pixels, [&](int y0, int y1) {
        const int yFull = y0 + (y1 - y0) / 8 * 8;
        for (int x = 0; x < xFull; x += 16) {
            StripMove move;
            move.in = in + inStride * (rowsUp ? h - 1 - x : x) + qsizetype(columnsLeft ? w - 8 - y0 : y0) * 4;
            move.inStep = inStep;
            move.columnStep = columnsLeft ? -32 : 32;
            move.out = out + outStride * (columnsLeft ? y0 + 7 : y0) + qsizetype(x) * 4;
            move.outStep = columnsLeft ? -outStride : outStride;
            move.blockStep = outStride * 8;
            move.blocks = (yFull - y0) / 8;
            move.fetchAhead = x + 32 <= xFull;
            move.stream = stream;
            kernels.strip(move);
        }
        turnTileScalar<std::uint32_t>(src, dst, turns, xFull, dw, y0, yFull);
        turnTileScalar<std::uint32_t>(src, dst, turns, 0, dw, yFull, y1);
    });
}

template <typename Pixel>
void quarterTurn(const QImage& src, QImage& dst, int turns)
{
    const int dw = dst.width();
    forEachBand(dst.height(), kBandRows, std::int64_t(dw) * dst.height(), [&](int y0, int y1) {
        for (int x0 = 0; x0 < dw; x0 += kTile)
            turnTileScalar<Pixel>(src, dst, turns, x0, std::min(dw, x0 + kTile), y0, y1);
    });
}

QImage remap(const QImage& image, int turns, TurnInstructions set)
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
    case 32: quarterTurn32(image, out, turns, turnKernels(set)); break;
    case 64: quarterTurn<std::uint64_t>(image, out, turns); break;
    default: {
        // Odd depths (palettes, 24-bit) go through 32 bits and come back.
        const QImage wide = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QImage turned = remap(wide, turns, set);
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
    return remap(image, turns, TurnInstructions::Best);
}

QImage transposeImage(const QImage& image) { return remap(image, 0, TurnInstructions::Best); }

QImage detail::remapWith(const QImage& image, int turns, TurnInstructions set)
{
    return remap(image, ((turns % 4) + 4) % 4, set);
}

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
