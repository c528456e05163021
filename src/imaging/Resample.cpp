#include "imaging/Resample.h"

#include "imaging/BitmapCodec.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace vekImage {

namespace {

// Fixed-point weights for 8-bit channels: 22 fraction bits leave room for the sum of
// 255 × weights above 1 (the cubic's lobes) in 32 bits.
constexpr int kPrecision = 22;

double cubic(double x)
{
    constexpr double a = -0.5;
    x = std::abs(x);
    if (x < 1.0)
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

double box(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

struct Taps {
    int taps = 0;               // weights per output sample
    std::vector<int> first;     // first input sample of each output
    std::vector<int> count;     // used weights of each output
    std::vector<double> weights; // taps per output
    std::vector<std::int32_t> fixed;
    int taps4 = 0;              // taps rounded up to four: the stride of fixed14
    std::vector<std::int16_t> fixed14; // 14 fraction bits, for the packed 8-bit passes; zero past count
};

Taps makeTaps(int in, int out, ResampleFilter filter)
{
    const double support0 = filter == ResampleFilter::Fast ? 0.5 : 2.0;
    const double scale = double(in) / out;
    const double filterScale = std::max(scale, 1.0);
    const double support = support0 * filterScale;
    Taps t;
    t.taps = int(std::ceil(support)) * 2 + 1;
    t.first.resize(std::size_t(out));
    t.count.resize(std::size_t(out));
    t.weights.assign(std::size_t(out) * std::size_t(t.taps), 0.0);
    t.fixed.assign(t.weights.size(), 0);
    t.taps4 = (t.taps + 3) & ~3;
    t.fixed14.assign(std::size_t(out) * std::size_t(t.taps4), 0);
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(int(centre - support + 0.5), 0);
        const int hi = std::min(int(centre + support + 0.5), in);
        const int n = std::min(hi - lo, t.taps);
        double total = 0;
        double* w = &t.weights[std::size_t(o) * std::size_t(t.taps)];
        for (int i = 0; i < n; ++i) {
            const double x = (i + lo - centre + 0.5) / filterScale;
            w[i] = filter == ResampleFilter::Fast ? box(x) : cubic(x);
            total += w[i];
        }
        if (total != 0)
            for (int i = 0; i < n; ++i)
                w[i] /= total;
        for (int i = 0; i < n; ++i) {
            const double f = w[i] * (1 << kPrecision);
            t.fixed[std::size_t(o) * std::size_t(t.taps) + std::size_t(i)] = std::int32_t(f < 0 ? f - 0.5 : f + 0.5);
            const double g = w[i] * (1 << 14);
            t.fixed14[std::size_t(o) * std::size_t(t.taps4) + std::size_t(i)] = std::int16_t(std::clamp(g < 0 ? g - 0.5 : g + 0.5, -32768.0, 32767.0));
        }
        t.first[std::size_t(o)] = lo;
        t.count[std::size_t(o)] = std::max(n, 0);
    }
    return t;
}

inline std::uint8_t clip8(std::int32_t v)
{
    v >>= kPrecision;
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline std::uint16_t clip16(double v)
{
    return std::uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : std::lround(v));
}

// Runs body(row) for rows [0, rows) over a few threads; stops early when cancelled.
void parallelRows(int rows, std::int64_t workPerRow, const std::function<void(int)>& body, const std::function<bool(int, int)>& progress,
                  std::atomic<bool>& cancelled, int chunk = 16)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t work = std::int64_t(rows) * std::max<std::int64_t>(workPerRow, 1);
    int threads = int(std::min<std::int64_t>({std::int64_t(cores), 8, std::max<std::int64_t>(1, work / 200000)}));
    threads = std::max(1, std::min(threads, rows));
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    const int kChunk = std::max(1, chunk);
    auto worker = [&](bool reporting) {
        for (;;) {
            if (cancelled.load(std::memory_order_relaxed))
                return;
            const int start = next.fetch_add(kChunk);
            if (start >= rows)
                return;
            const int end = std::min(rows, start + kChunk);
            for (int r = start; r < end; ++r)
                body(r);
            const int finished = done.fetch_add(end - start) + (end - start);
            if (reporting && progress && !progress(finished, rows))
                cancelled = true;
        }
    };
    // Helpers come from the shared pool, whose threads (and their buffers) outlive one call:
    // starting threads and their heaps anew each time cost more than a 24 MP shrink. Only idle
    // pool threads are taken, so a caller that itself runs in the pool never waits on work
    // queued behind it; with none idle this thread does it all.
    QSemaphore helpersDone;
    int helpers = 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int i = 1; i < threads; ++i) {
        if (!pool->tryStart([&] {
                worker(false);
                helpersDone.release();
            }))
            break;
        ++helpers;
    }
    worker(true);
    helpersDone.acquire(helpers);
}

// One row of 8-bit pixels through the horizontal taps.
void horizontal8(const std::uint8_t* in, int inWidth, std::uint8_t* out, int dw, const Taps& tx)
{
    // Byte stores may alias anything: without locals the tables would be fetched anew per pixel.
    const int* const firsts = tx.first.data();
    const int* const counts = tx.count.data();
    [[maybe_unused]] const std::int16_t* const weights14 = tx.fixed14.data();
    [[maybe_unused]] const std::size_t taps4 = std::size_t(tx.taps4);
    for (int o = 0; o < dw; ++o) {
        const int lo = firsts[o], n = counts[o];
        const std::uint8_t* p = in + std::size_t(lo) * 4;
#if defined(__SSE2__)
        const std::int16_t* k = weights14 + std::size_t(o) * taps4;
        const __m128i zero = _mm_setzero_si128();
        __m128i sum = _mm_set1_epi32(1 << 13);
        int i = 0;
        // Four pixels a load: the channels of pixel pairs side by side meet their two weights
        // in one multiply-add.
        // A last group of four is padded with zero weights while its pixels stay in the row.
        const int quads = lo + ((n + 3) & ~3) <= inWidth ? (n + 3) / 4 : n / 4;
        for (int q = 0; q < quads; ++q, i += 4, p += 16) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
            // Weights side by side in memory are already the pairs a multiply-add wants.
            const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + i));
            const __m128i w01 = _mm_shuffle_epi32(w, 0x00), w23 = _mm_shuffle_epi32(w, 0x55);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8)), w01));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8)), w23));
        }
        for (; i + 1 < n; i += 2, p += 8) {
            __m128i px;
            std::int64_t two;
            std::memcpy(&two, p, 8);
            px = _mm_unpacklo_epi8(_mm_cvtsi64_si128(two), zero);
            px = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8)); // channel pairs of the two pixels
            const __m128i w = _mm_set1_epi32(int(std::uint16_t(k[i])) | (int(k[i + 1]) << 16));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(px, w));
        }
        if (i < n) {
            std::int32_t one;
            std::memcpy(&one, p, 4);
            const __m128i px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(one), zero), zero);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(px, _mm_set1_epi32(int(std::uint16_t(k[i])))));
        }
        sum = _mm_srai_epi32(sum, 14);
        sum = _mm_packs_epi32(sum, sum);
        sum = _mm_packus_epi16(sum, sum);
        const std::int32_t packed = _mm_cvtsi128_si32(sum);
        std::memcpy(out + std::size_t(o) * 4, &packed, 4);
#else
        (void)inWidth;
        const std::int32_t* k = &tx.fixed[std::size_t(o) * std::size_t(tx.taps)];
        std::int32_t a0 = 1 << (kPrecision - 1), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < n; ++i, p += 4) {
            a0 += p[0] * k[i]; a1 += p[1] * k[i]; a2 += p[2] * k[i]; a3 += p[3] * k[i];
        }
        out[o * 4 + 0] = clip8(a0); out[o * 4 + 1] = clip8(a1); out[o * 4 + 2] = clip8(a2); out[o * 4 + 3] = clip8(a3);
#endif
    }
}

// One output row from the taps of the rows above and below it.
template <typename RowOf>
void vertical8(const RowOf& row, const Taps& ty, int o, std::uint8_t* out, std::size_t stride)
{
    const int lo = ty.first[std::size_t(o)], n = ty.count[std::size_t(o)];
    std::size_t c = 0;
#if defined(__SSE2__)
    const std::int16_t* k = &ty.fixed14[std::size_t(o) * std::size_t(ty.taps4)];
    const __m128i zero = _mm_setzero_si128();
    // The rows and weight pairs once per output row, not once per 16 bytes of it.
    thread_local std::vector<const std::uint8_t*> rows;
    thread_local std::vector<std::int32_t> pairs;
    const int pairCount = (n + 1) / 2;
    rows.resize(std::size_t(pairCount) * 2);
    pairs.resize(std::size_t(pairCount));
    for (int i = 0; i < n; i += 2) {
        const bool pair = i + 1 < n;
        rows[std::size_t(i)] = row(lo + i);
        rows[std::size_t(i) + 1] = row(pair ? lo + i + 1 : lo + i); // an odd last row pairs with itself at weight 0
        pairs[std::size_t(i / 2)] = int(std::uint16_t(k[i])) | (pair ? int(k[i + 1]) << 16 : 0);
    }
    const std::uint8_t* const* const rowPointers = rows.data();
    const std::int32_t* const pairWeights = pairs.data();
    for (; c + 16 <= stride; c += 16) {
        __m128i s0 = _mm_set1_epi32(1 << 13), s1 = s0, s2 = s0, s3 = s0;
        for (int j = 0; j < pairCount; ++j) {
            const std::uint8_t* ra = rowPointers[j * 2];
            const std::uint8_t* rb = rowPointers[j * 2 + 1];
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + c));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + c));
            const __m128i w = _mm_set1_epi32(pairWeights[j]);
            const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
            const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), w));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), w));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), w));
            s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), w));
        }
        const __m128i lo16 = _mm_packs_epi32(_mm_srai_epi32(s0, 14), _mm_srai_epi32(s1, 14));
        const __m128i hi16 = _mm_packs_epi32(_mm_srai_epi32(s2, 14), _mm_srai_epi32(s3, 14));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(lo16, hi16));
    }
#endif
    const std::int32_t* kk = &ty.fixed[std::size_t(o) * std::size_t(ty.taps)];
    for (; c < stride; ++c) {
        std::int32_t a = 1 << (kPrecision - 1);
        for (int i = 0; i < n; ++i)
            a += row(lo + i)[c] * kk[i];
        out[c] = clip8(a);
    }
}

// The padding byte of RGB32 is resampled with the rest; it stays opaque.
void makeOpaque(std::uint8_t* row, int width)
{
    auto* pixels = reinterpret_cast<QRgb*>(row);
    for (int x = 0; x < width; ++x)
        pixels[x] |= 0xFF000000u;
}

// The 2 × 2 average of rows a and b (`width` pixels; b is a for a last odd row), into
// (width + 1) / 2 pixels: a last odd column is averaged with itself.
void halveRow(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, int width)
{
    const int w = (width + 1) / 2;
    const int last = width - 1;
    int x = 0;
#if defined(__SSE2__)
    const int pairs = width / 2;
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    for (; x + 2 <= pairs; x += 2) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 8));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 8));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        const __m128i p0 = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
        const __m128i p1 = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
        const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(p0, p1), two), 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x * 4), _mm_packus_epi16(sum, sum));
    }
#endif
    for (; x < w; ++x) {
        const int x0 = 2 * x * 4, x1 = std::min(2 * x + 1, last) * 4;
        for (int c = 0; c < 4; ++c)
            o[x * 4 + c] = std::uint8_t((a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) >> 2);
    }
}

// 8-bit pixels in bands of output rows: each band filters only the source rows it needs,
// horizontally into a buffer that stays in cache, then vertically. With `opaque` the padding
// byte is set, as RGB32 wants.
bool convolve8(const QImage& src, bool opaque, QImage& dst, const Taps& tx, const Taps& ty, const std::function<bool(int, int)>& progress)
{
    const int sw = src.width();
    const int dw = dst.width(), dh = dst.height();
    const bool needH = dw != sw;
    constexpr int kBand = 32;
    const int bands = (dh + kBand - 1) / kBand;
    std::atomic<bool> cancelled{false};
    const std::size_t stride = std::size_t(dw) * 4;
    parallelRows(bands, std::int64_t(kBand) * dw * (tx.taps + ty.taps), [&](int band) {
        const int o0 = band * kBand, o1 = std::min(dh, o0 + kBand);
        int r0 = INT32_MAX, r1 = 0;
        for (int o = o0; o < o1; ++o) {
            r0 = std::min(r0, ty.first[std::size_t(o)]);
            r1 = std::max(r1, ty.first[std::size_t(o)] + ty.count[std::size_t(o)]);
        }
        // One buffer per worker, kept across its bands: fresh pages cost more than the filtering.
        thread_local std::vector<std::uint8_t> mid;
        if (needH) {
            const std::size_t need = stride * std::size_t(std::max(r1 - r0, 1));
            if (mid.size() < need)
                mid.resize(need);
            for (int r = r0; r < r1; ++r)
                horizontal8(src.constScanLine(r), sw, mid.data() + stride * std::size_t(r - r0), dw, tx);
        }
        auto row = [&](int r) { return needH ? mid.data() + stride * std::size_t(r - r0) : src.constScanLine(r); };
        for (int o = o0; o < o1; ++o) {
            std::uint8_t* out = dst.scanLine(o);
            vertical8(row, ty, o, out, stride);
            if (opaque)
                makeOpaque(out, dw);
        }
    }, progress, cancelled, 1);
    return !cancelled;
}

// A large shrink of 8-bit pixels through src halved (2 × 2 averages): each band of output
// rows halves only the source rows it needs, one at a time, right before filtering it across,
// so the halved picture never exists whole (writing it costs more than the averaging).
bool convolveHalved8(const QImage& src, bool opaque, QImage& dst, const Taps& tx, const Taps& ty, const std::function<bool(int, int)>& progress)
{
    const int hw = (src.width() + 1) / 2;
    const int dw = dst.width(), dh = dst.height();
    constexpr int kBand = 32;
    const int bands = (dh + kBand - 1) / kBand;
    std::atomic<bool> cancelled{false};
    const std::size_t stride = std::size_t(dw) * 4;
    parallelRows(bands, std::int64_t(kBand) * dw * (tx.taps + ty.taps), [&](int band) {
        const int o0 = band * kBand, o1 = std::min(dh, o0 + kBand);
        int r0 = INT32_MAX, r1 = 0;
        for (int o = o0; o < o1; ++o) {
            r0 = std::min(r0, ty.first[std::size_t(o)]);
            r1 = std::max(r1, ty.first[std::size_t(o)] + ty.count[std::size_t(o)]);
        }
        thread_local std::vector<std::uint8_t> mid;
        thread_local std::vector<std::uint8_t> half;
        const std::size_t need = stride * std::size_t(std::max(r1 - r0, 1));
        if (mid.size() < need)
            mid.resize(need);
        if (half.size() < std::size_t(hw) * 4)
            half.resize(std::size_t(hw) * 4);
        for (int r = r0; r < r1; ++r) {
            halveRow(src.constScanLine(2 * r), src.constScanLine(std::min(2 * r + 1, src.height() - 1)), half.data(), src.width());
            horizontal8(half.data(), hw, mid.data() + stride * std::size_t(r - r0), dw, tx);
        }
        auto row = [&](int r) { return mid.data() + stride * std::size_t(r - r0); };
        for (int o = o0; o < o1; ++o) {
            std::uint8_t* out = dst.scanLine(o);
            vertical8(row, ty, o, out, stride);
            if (opaque)
                makeOpaque(out, dw);
        }
    }, progress, cancelled, 1);
    return !cancelled;
}

// Halves an 8-bit picture by averaging 2 × 2 blocks (a last odd row or column is averaged with
// itself).
QImage halve8(const QImage& src)
{
    const int w = (src.width() + 1) / 2, h = (src.height() + 1) / 2;
    QImage out(w, h, src.format());
    if (out.isNull())
        return out;
    std::atomic<bool> cancelled{false};
    parallelRows(h, std::int64_t(w) * 16, [&](int y) {
        halveRow(src.constScanLine(2 * y), src.constScanLine(std::min(2 * y + 1, src.height() - 1)), out.scanLine(y), src.width());
    }, {}, cancelled);
    return out;
}

template <typename Channel>
bool convolve(const QImage& src, QImage& dst, const Taps& tx, const Taps& ty, const std::function<bool(int, int)>& progress)
{
    constexpr bool eight = sizeof(Channel) == 1;
    const int sw = src.width(), sh = src.height();
    const int dw = dst.width(), dh = dst.height();
    std::atomic<bool> cancelled{false};

    // Horizontal pass into an intermediate of the destination width and the source height
    // (only the rows the vertical pass reads).
    const int rowLo = dh > 0 ? ty.first.front() : 0;
    int rowHi = rowLo;
    for (int o = 0; o < dh; ++o)
        rowHi = std::max(rowHi, ty.first[std::size_t(o)] + ty.count[std::size_t(o)]);
    const int midRows = rowHi - rowLo;
    const bool needH = dw != sw;
    std::vector<Channel> mid;
    const std::size_t midStride = std::size_t(dw) * 4;
    if (needH) {
        mid.resize(midStride * std::size_t(midRows));
        parallelRows(midRows, std::int64_t(dw) * tx.taps, [&](int r) {
            const Channel* in = reinterpret_cast<const Channel*>(src.constScanLine(r + rowLo));
            Channel* out = mid.data() + midStride * std::size_t(r);
            for (int o = 0; o < dw; ++o) {
                const int lo = tx.first[std::size_t(o)], n = tx.count[std::size_t(o)];
                const Channel* p = in + std::size_t(lo) * 4;
                if constexpr (eight) {
                    const std::int32_t* k = &tx.fixed[std::size_t(o) * std::size_t(tx.taps)];
                    std::int32_t a0 = 1 << (kPrecision - 1), a1 = a0, a2 = a0, a3 = a0;
                    for (int i = 0; i < n; ++i, p += 4) {
                        a0 += p[0] * k[i]; a1 += p[1] * k[i]; a2 += p[2] * k[i]; a3 += p[3] * k[i];
                    }
                    out[o * 4 + 0] = clip8(a0); out[o * 4 + 1] = clip8(a1); out[o * 4 + 2] = clip8(a2); out[o * 4 + 3] = clip8(a3);
                } else {
                    const double* k = &tx.weights[std::size_t(o) * std::size_t(tx.taps)];
                    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                    for (int i = 0; i < n; ++i, p += 4) {
                        a0 += p[0] * k[i]; a1 += p[1] * k[i]; a2 += p[2] * k[i]; a3 += p[3] * k[i];
                    }
                    out[o * 4 + 0] = clip16(a0); out[o * 4 + 1] = clip16(a1); out[o * 4 + 2] = clip16(a2); out[o * 4 + 3] = clip16(a3);
                }
            }
        }, {}, cancelled);
    }
    auto midRow = [&](int sourceRow) -> const Channel* {
        if (needH)
            return mid.data() + midStride * std::size_t(sourceRow - rowLo);
        return reinterpret_cast<const Channel*>(src.constScanLine(sourceRow));
    };

    if (dh == sh) {
        for (int r = 0; r < dh; ++r)
            std::copy_n(midRow(r), midStride, reinterpret_cast<Channel*>(dst.scanLine(r)));
        return true;
    }
    const int width4 = dw * 4;
    parallelRows(dh, std::int64_t(dw) * ty.taps, [&](int o) {
        const int lo = ty.first[std::size_t(o)], n = ty.count[std::size_t(o)];
        Channel* out = reinterpret_cast<Channel*>(dst.scanLine(o));
        if constexpr (eight) {
            const std::int32_t* k = &ty.fixed[std::size_t(o) * std::size_t(ty.taps)];
            std::vector<std::int32_t> acc(std::size_t(width4), 1 << (kPrecision - 1));
            for (int i = 0; i < n; ++i) {
                const Channel* in = midRow(lo + i);
                const std::int32_t w = k[i];
                for (int c = 0; c < width4; ++c)
                    acc[std::size_t(c)] += in[c] * w;
            }
            for (int c = 0; c < width4; ++c)
                out[c] = clip8(acc[std::size_t(c)]);
        } else {
            const double* k = &ty.weights[std::size_t(o) * std::size_t(ty.taps)];
            std::vector<double> acc(std::size_t(width4), 0.0);
            for (int i = 0; i < n; ++i) {
                const Channel* in = midRow(lo + i);
                const double w = k[i];
                for (int c = 0; c < width4; ++c)
                    acc[std::size_t(c)] += in[c] * w;
            }
            for (int c = 0; c < width4; ++c)
                out[c] = clip16(acc[std::size_t(c)]);
        }
    }, progress, cancelled);
    return !cancelled;
}

} // namespace

QImage resampleImage(const QImage& image, QSize size, ResampleFilter filter, const std::function<bool(int, int)>& progress)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const QImage normal = toBitmapFormat(image);
    if (normal.size() == size)
        return normal;
    const QImage::Format format = normal.format();
    const bool alpha = format == QImage::Format_ARGB32 || format == QImage::Format_RGBA64;
    const QImage source = alpha ? normal.convertToFormat(format == QImage::Format_ARGB32 ? QImage::Format_ARGB32_Premultiplied
                                                                                           : QImage::Format_RGBA64_Premultiplied)
                                : normal;
    // Large shrinks first halve the picture by plain averaging while the filter would still
    // span more than six source pixels per output pixel (as Pillow's reducing gap does): the
    // cubic that follows sees the same frequencies, at a quarter of the work. The last halving
    // happens inside the filter, a few rows at a time.
    auto halves = [&](QSize s) {
        return std::int64_t(s.width()) * s.height() >= (std::int64_t(1) << 21) && s.width() >= 3 * size.width()
               && s.height() >= 3 * size.height();
    };
    QImage reduced = source;
    bool halveInFilter = false;
    if (reduced.depth() == 32) {
        while (halves(reduced.size())) {
            const QSize next((reduced.width() + 1) / 2, (reduced.height() + 1) / 2);
            if (!halves(next)) {
                halveInFilter = true;
                break;
            }
            reduced = halve8(reduced);
            if (reduced.isNull())
                return {};
        }
    }
    QImage out(size, source.format());
    if (out.isNull())
        return {};
    const QImage& input = reduced;
    const QSize filtered = halveInFilter ? QSize((input.width() + 1) / 2, (input.height() + 1) / 2) : input.size();
    const Taps tx = makeTaps(filtered.width(), size.width(), filter);
    const Taps ty = makeTaps(filtered.height(), size.height(), filter);
    const bool opaque = format == QImage::Format_RGB32;
    const bool ok = input.depth() == 64 ? convolve<std::uint16_t>(input, out, tx, ty, progress)
                                        : halveInFilter ? convolveHalved8(input, opaque, out, tx, ty, progress)
                                                        : convolve8(input, opaque, out, tx, ty, progress);
    if (!ok)
        return {};
    out.setDotsPerMeterX(normal.dotsPerMeterX());
    out.setDotsPerMeterY(normal.dotsPerMeterY());
    return alpha ? out.convertToFormat(format) : out;
}

} // namespace vekImage
