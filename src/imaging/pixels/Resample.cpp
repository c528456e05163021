#include "imaging/pixels/Resample.h"

#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/PixelFrames.h"
#include "imaging/pixels/PixelWorkers.h"
#include "imaging/pixels/ResampleKernels.h"


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vekImage {

namespace resample {

namespace {

inline std::uint16_t clip16(double v)
{
    return std::uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : std::lround(v));
}

// How many threads `units` pieces of `workPerUnit` each deserve: none past the cores (nor
// eight), and few for little work.
int threadsFor(int units, std::int64_t workPerUnit)
{
    const std::int64_t work = std::int64_t(units) * std::max<std::int64_t>(workPerUnit, 1);
    const int threads = int(std::min<std::int64_t>(PixelWorkerLimit(), std::max<std::int64_t>(1, work / 200000)));
    return std::max(1, std::min(threads, units));
}

// Helpers can take every piece of work before the reporting thread starts one: the caller then
// hears of the end all the same, and may still cancel.
void reportEndIfUnreported(bool reported, int total, const std::function<bool(int, int)>& progress,
                           std::atomic<bool>& cancelled)
{
    if (!reported && progress && !cancelled.load() && !progress(total, total))
        cancelled = true;
}

// Runs body(row) for rows [0, rows) over a few threads; stops early when cancelled.
void parallelRows(int rows, std::int64_t workPerRow, const std::function<void(int)>& body, const std::function<bool(int, int)>& progress,
                  std::atomic<bool>& cancelled)
{
    constexpr int kChunk = 16;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    bool reported = false;
    runWorkers(threadsFor(rows, workPerRow), [&](int, bool reporting) {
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
            if (reporting && progress) {
                reported = true;
                if (!progress(finished, rows))
                    cancelled = true;
            }
        }
    });
    reportEndIfUnreported(reported, rows, progress, cancelled);
}

// What one worker has at hand from its last band: the filtered source rows [lo, hi).
struct HeldRows {
    int lo = 0, hi = 0;
};

// Runs body(band, held) for bands [0, bands) over a few threads. Each thread walks a strip of
// neighbouring bands from its front, so that the rows its last band filtered serve the next;
// a thread done with its strip takes bands from the back of the others', and walks those
// backwards, for the same reason. Which thread does a band never changes what it computes.
void parallelBands(int bands, std::int64_t workPerBand, const std::function<void(int, HeldRows&)>& body,
                   const std::function<bool(int, int)>& progress, std::atomic<bool>& cancelled)
{
    const int threads = threadsFor(bands, workPerBand);
    // The bands [front, back) a strip has left, packed in one word so that its owner and a
    // thief never both take the same one.
    auto pack = [](std::uint32_t front, std::uint32_t back) { return std::uint64_t(front) << 32 | back; };
    std::unique_ptr<std::atomic<std::uint64_t>[]> strips(new std::atomic<std::uint64_t>[std::size_t(threads)]);
    for (int t = 0; t < threads; ++t)
        strips[std::size_t(t)] = pack(std::uint32_t(std::int64_t(bands) * t / threads), std::uint32_t(std::int64_t(bands) * (t + 1) / threads));
    auto take = [&](int strip, bool fromFront) {
        std::atomic<std::uint64_t>& left = strips[std::size_t(strip)];
        std::uint64_t now = left.load();
        for (;;) {
            const std::uint32_t front = std::uint32_t(now >> 32), back = std::uint32_t(now);
            if (front >= back)
                return -1;
            const std::uint64_t after = fromFront ? pack(front + 1, back) : pack(front, back - 1);
            if (left.compare_exchange_weak(now, after))
                return int(fromFront ? front : back - 1);
        }
    };
    std::atomic<int> done{0};
    bool reported = false;
    runWorkers(threads, [&](int self, bool reporting) {
        HeldRows held;
        for (int s = 0; s < threads; ++s) {
            const int strip = (self + s) % threads;
            for (;;) {
                if (cancelled.load(std::memory_order_relaxed))
                    return;
                const int band = take(strip, s == 0);
                if (band < 0)
                    break;
                body(band, held);
                const int finished = done.fetch_add(1) + 1;
                if (reporting && progress) {
                    reported = true;
                    if (!progress(finished, bands))
                        cancelled = true;
                    held = {}; // the callback may have resampled on this thread too
                }
            }
        }
    });
    reportEndIfUnreported(reported, bands, progress, cancelled);
}

// The source rows [r0, r1) that output rows [o0, o1) read.
std::pair<int, int> sourceRows(const Taps& ty, int o0, int o1)
{
    int r0 = INT32_MAX, r1 = 0;
    for (int o = o0; o < o1; ++o) {
        r0 = std::min(r0, ty.first[std::size_t(o)]);
        r1 = std::max(r1, ty.first[std::size_t(o)] + ty.count[std::size_t(o)]);
    }
    return {r0, std::max(r0, r1)};
}

// Output rows [o0, o1) from the rows row(r) of the horizontal pass, r in the rows they read.
template <typename RowOf>
void verticalRows(const Kernels& k, const RowOf& row, const Taps& ty, int o0, int o1, QImage& dst, std::uint32_t alphaBits)
{
    // The rows and weight pairs once per output row, not once per 16 bytes of it.
    thread_local std::vector<const std::uint8_t*> rows;
    thread_local std::vector<std::int32_t> pairs;
    const std::size_t bytes = std::size_t(dst.width()) * 4;
    for (int o = o0; o < o1; ++o) {
        const int lo = ty.first[std::size_t(o)], n = ty.count[std::size_t(o)];
        const std::int16_t* w = &ty.fixed14[std::size_t(o) * std::size_t(ty.taps4)];
        rows.resize(std::size_t(n + 1));
        pairs.resize(std::size_t(n + 1) / 2);
        for (int i = 0; i < n; i += 2) {
            const bool pair = i + 1 < n;
            rows[std::size_t(i)] = row(lo + i);
            rows[std::size_t(i) + 1] = row(pair ? lo + i + 1 : lo + i); // an odd last row pairs with itself at weight 0
            pairs[std::size_t(i / 2)] = int(std::uint16_t(w[i])) | (pair ? int(w[i + 1]) << 16 : 0);
        }
        VerticalTaps taps;
        taps.rows = rows.data();
        taps.pairs = pairs.data();
        taps.fixed = &ty.fixed[std::size_t(o) * std::size_t(ty.taps)];
        taps.count = n;
        k.vertical(taps, dst.scanLine(o), bytes, alphaBits);
    }
}

// Output rows go a band at a time, each band filtering only the source rows it needs, across
// into a ring of rows that stays in cache, then down. Neighbouring bands share rows; a worker
// keeps them in the ring from one band to the next, so bands can be small enough to share
// out evenly among busy cores without filtering those rows twice.
constexpr int kBand = 16;

enum class Reduce { None, HalveFirst };

// 8-bit pixels, with HalveFirst through src halved (2 × 2 averages) a row pair at a time right
// before filtering across, so that the halved picture never exists whole (writing it costs
// more than the averaging). `opaque` sets the padding byte, as RGB32 wants.
bool convolve8(const Kernels& k, const QImage& src, Reduce reduce, bool opaque, QImage& dst, const Taps& tx, const Taps& ty,
               const std::function<bool(int, int)>& progress)
{
    const int sw = src.width(), sh = src.height();
    const bool halve = reduce == Reduce::HalveFirst;
    const int inWidth = halve ? (sw + 1) / 2 : sw;
    const int dw = dst.width(), dh = dst.height();
    const bool needH = dw != inWidth;
    const bool direct = !needH && !halve; // the vertical pass reads the source itself
    const int bands = (dh + kBand - 1) / kBand;
    int capacity = 1;
    for (int band = 0; band < bands; ++band) {
        const auto [r0, r1] = sourceRows(ty, band * kBand, std::min(dh, band * kBand + kBand));
        capacity = std::max(capacity, r1 - r0);
    }
    std::atomic<bool> cancelled{false};
    const std::size_t stride = std::size_t(dw) * 4;
    const std::size_t halfStride = std::size_t(inWidth) * 4;
    const std::uint32_t alphaBits = opaque ? 0xFF000000u : 0u;
    // Source row r filtered across into outA; with `two`, row r + 1 into outB as well.
    auto across = [&](int r, bool two, std::uint8_t* outA, std::uint8_t* outB) {
        if (!halve) {
            k.horizontal(src.constScanLine(r), two ? src.constScanLine(r + 1) : nullptr, sw, outA, outB, dw, tx);
            return;
        }
        auto halveRow = [&](int hr, std::uint8_t* out) {
            k.halveRow(src.constScanLine(2 * hr), src.constScanLine(std::min(2 * hr + 1, sh - 1)), out, sw);
        };
        if (!needH) {
            halveRow(r, outA);
            if (two)
                halveRow(r + 1, outB);
            return;
        }
        // Declared where the workers run, so that each thread's copy is freed with the thread.
        thread_local std::vector<std::uint8_t> half;
        if (half.size() < halfStride * 2)
            half.resize(halfStride * 2);
        halveRow(r, half.data());
        if (two)
            halveRow(r + 1, half.data() + halfStride);
        k.horizontal(half.data(), two ? half.data() + halfStride : nullptr, inWidth, outA, outB, dw, tx);
    };
    struct Ring {
        std::vector<std::uint8_t> bytes;
        const HeldRows* holder = nullptr;
    };
    parallelBands(bands, std::int64_t(kBand) * dw * (tx.taps + ty.taps), [&](int band, HeldRows& held) {
        const int o0 = band * kBand, o1 = std::min(dh, o0 + kBand);
        if (direct) {
            verticalRows(k, [&](int r) { return src.constScanLine(r); }, ty, o0, o1, dst, alphaBits);
            return;
        }
        const auto [r0, r1] = sourceRows(ty, o0, o1);
        // Row r lives in slot r % capacity: the rows of one band never share a slot, so the
        // rows the last band left that this one needs survive the new ones.
        thread_local Ring ring;
        if (ring.holder != &held || ring.bytes.size() < stride * std::size_t(capacity)) {
            ring.holder = &held;
            held = {};
            if (ring.bytes.size() < stride * std::size_t(capacity))
                ring.bytes.resize(stride * std::size_t(capacity));
        }
        std::uint8_t* const slots = ring.bytes.data();
        auto slot = [&](int r) { return slots + stride * std::size_t(r % capacity); };
        auto fill = [&](int from, int to) {
            for (int r = from; r < to; r += 2) {
                const bool two = r + 1 < to;
                across(r, two, slot(r), two ? slot(r + 1) : nullptr);
            }
        };
        if (held.hi <= r0 || held.lo >= r1) {
            fill(r0, r1);
        } else {
            fill(r0, std::min(r1, held.lo));
            fill(std::max(r0, held.hi), r1);
        }
        held = {r0, r1};
        verticalRows(k, slot, ty, o0, o1, dst, alphaBits);
    }, progress, cancelled);
    return !cancelled;
}

// Halves an 8-bit picture by averaging 2 × 2 blocks (a last odd row or column is averaged with
// itself).
QImage halve8(const Kernels& k, const QImage& src)
{
    const int w = (src.width() + 1) / 2, h = (src.height() + 1) / 2;
    QImage out = allocateFrame(w, h, src.format());
    if (out.isNull())
        return out;
    std::atomic<bool> cancelled{false};
    parallelRows(h, std::int64_t(w) * 16, [&](int y) {
        k.halveRow(src.constScanLine(2 * y), src.constScanLine(std::min(2 * y + 1, src.height() - 1)), out.scanLine(y), src.width());
    }, {}, cancelled);
    return out;
}

// 16-bit pixels, in double precision.
bool convolve16(const QImage& src, QImage& dst, const Taps& tx, const Taps& ty, const std::function<bool(int, int)>& progress)
{
    using Channel = std::uint16_t;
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
                const double* k = &tx.weights[std::size_t(o) * std::size_t(tx.taps)];
                double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                for (int i = 0; i < n; ++i, p += 4) {
                    a0 += p[0] * k[i]; a1 += p[1] * k[i]; a2 += p[2] * k[i]; a3 += p[3] * k[i];
                }
                out[o * 4 + 0] = clip16(a0); out[o * 4 + 1] = clip16(a1); out[o * 4 + 2] = clip16(a2); out[o * 4 + 3] = clip16(a3);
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
    }, progress, cancelled);
    return !cancelled;
}

} // namespace

PixelResult<QImage> resampleImageWith(const QImage& image, QSize size, ResampleFilter filter, InstructionSet set,
                                      const std::function<bool(int, int)>& progress)
{
    using Result = PixelResult<QImage>;
    if (image.isNull())
        return Result::failure(PixelStatus::Invalid, QStringLiteral("There is no picture to resample."));
    if (size.isEmpty())
        return Result::failure(PixelStatus::Invalid, QStringLiteral("A picture cannot be resampled to %1 × %2 pixels.").arg(size.width()).arg(size.height()));
    const Result noMemory = Result::failure(PixelStatus::OutOfMemory, QStringLiteral("Out of memory while resampling the picture."));
    const Kernels& k = kernels(set);
    const QImage normal = toBitmapFormat(image);
    if (normal.isNull())
        return noMemory;
    if (normal.size() == size)
        return Result::success(normal);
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
            reduced = halve8(k, reduced);
            if (reduced.isNull())
                return noMemory;
        }
    }
    // Every pixel of the result is written: a frame of a picture gone before serves.
    QImage out = allocateFrame(size.width(), size.height(), source.format());
    if (out.isNull())
        return noMemory;
    const QImage& input = reduced;
    const QSize filtered = halveInFilter ? QSize((input.width() + 1) / 2, (input.height() + 1) / 2) : input.size();
    const Taps tx = makeTaps(filtered.width(), size.width(), filter);
    const Taps ty = makeTaps(filtered.height(), size.height(), filter);
    const bool opaque = format == QImage::Format_RGB32;
    const bool ok = input.depth() == 64 ? convolve16(input, out, tx, ty, progress)
                                        : convolve8(k, input, halveInFilter ? Reduce::HalveFirst : Reduce::None, opaque, out, tx, ty, progress);
    if (!ok)
        return Result::failure(PixelStatus::Cancelled, QStringLiteral("Resampling was cancelled."));
    out.setDotsPerMeterX(normal.dotsPerMeterX());
    out.setDotsPerMeterY(normal.dotsPerMeterY());
    if (!alpha)
        return Result::success(out);
    const QImage straight = out.convertToFormat(format);
    return straight.isNull() ? noMemory : Result::success(straight);
}

} // namespace resample

PixelResult<QImage> resampleImage(const QImage& image, QSize size, ResampleFilter filter, const std::function<bool(int, int)>& progress)
{
    return resample::resampleImageWith(image, size, filter, resample::bestInstructionSet(), progress);
}

} // namespace vekImage
