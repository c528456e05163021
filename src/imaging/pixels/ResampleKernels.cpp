/*
 * Computes the weight tables of a resize and applies them to 8-bit rows, using SSE2 where the
 * compiler offers it and plain C++ elsewhere. makeTaps gives each output position a first source
 * index, a count and normalised weights, in floating point and in two integer forms. The
 * horizontal and vertical loops sum bytes times integer weights from a starting value of half a
 * unit, then shift down and clamp; halving needs no table. kernels() chooses between these loops
 * and the AVX2 set, whose vertical loop passes its leftover bytes back to verticalFrom here.
 */
#include "imaging/pixels/ResampleKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vekImage::resample {

namespace {

// The two pieces meet at 0 for x = 1. Between 1 and 2 the curve dips below zero, for example to
// -0.0625 at 1.5, which is why filtered sums need clamping at both ends.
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

// Open on one side, so that when shrinking, a sample exactly on the border between two outputs
// counts for one of them and not for both.
double box(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

// Expects a sum that already includes the rounding half, 1 << (kPrecision - 1).
inline std::uint8_t clip8(std::int32_t v)
{
    v >>= kPrecision;
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

void halveRowBaseline(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, int width)
{
    const int w = (width + 1) / 2;
    const int last = width - 1;
    int x = 0;
#if defined(__SSE2__)
    const int pairs = width / 2;
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    // Each step turns four source pixels into two. With width 5, pairs is 2 and w is 3, so one
    // step runs and the scalar loop averages the last column with itself.
    for (; x + 2 <= pairs; x += 2) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 8));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 8));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        // lo holds the column sums of two neighbouring pixels; shifting by eight bytes lays the
        // second over the first. Only the lower half of the result is used.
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

// Filters one row. The SSE2 branch needs weights that fit a signed 16-bit multiply-add and so
// reads fixed14, while the plain branch reads the 32-bit fixed table at kPrecision bits. Each
// branch must start from the half and end with the shift of its own table.
void horizontalRowBaseline(const std::uint8_t* in, int inWidth, std::uint8_t* out, int dw, const Taps& tx)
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
        // in one multiply-add. A last group of four is padded with zero weights while its
        // pixels stay in the row.
        const int quads = lo + ((n + 3) & ~3) <= inWidth ? (n + 3) / 4 : n / 4;
        for (int q = 0; q < quads; ++q, i += 4, p += 16) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i lo8 = _mm_unpacklo_epi8(px, zero), hi8 = _mm_unpackhi_epi8(px, zero);
            // Weights side by side in memory are already the pairs a multiply-add wants.
            const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + i));
            // Repeats weights 0 and 1 across one register and weights 2 and 3 across the other, so
            // all four channels meet the same pair.
            const __m128i w01 = _mm_shuffle_epi32(w, 0x00), w23 = _mm_shuffle_epi32(w, 0x55);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(lo8, _mm_srli_si128(lo8, 8)), w01));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(hi8, _mm_srli_si128(hi8, 8)), w23));
        }
        for (; i + 1 < n; i += 2, p += 8) {
            std::int64_t two;
            std::memcpy(&two, p, 8);
            __m128i px = _mm_unpacklo_epi8(_mm_cvtsi64_si128(two), zero);
            px = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8)); // channel pairs of the two pixels
            // The cast to 16 unsigned bits stops a negative first weight from spilling its sign
            // into the second: -1 must become 0x0000FFFF, not 0xFFFFFFFF.
            const __m128i w = _mm_set1_epi32(int(std::uint16_t(k[i])) | (int(k[i + 1]) << 16));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(px, w));
        }
        if (i < n) {
            std::int32_t one;
            std::memcpy(&one, p, 4);
            // Interleaving with zeros leaves each channel without a partner, so the upper half of
            // the weight word has no effect.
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

// Takes one or two rows, as the AVX2 loop does, but filters them one after the other. A null b
// means that outB is not written.
void horizontalBaseline(const std::uint8_t* a, const std::uint8_t* b, int inWidth, std::uint8_t* outA, std::uint8_t* outB, int outWidth,
                        const Taps& taps)
{
    horizontalRowBaseline(a, inWidth, outA, outWidth, taps);
    if (b)
        horizontalRowBaseline(b, inWidth, outB, outWidth, taps);
}

void verticalBaseline(const VerticalTaps& taps, std::uint8_t* out, std::size_t bytes, std::uint32_t alphaBits)
{
    detail::verticalFrom(taps, out, 0, bytes, alphaBits);
}

} // namespace

// Continues a set of output rows' bytes from c, which is 0 for the baseline and the stopping point
// of the wider loop for AVX2. c must be a multiple of four, or alphaBits would land on a colour
// channel. Without SSE2 the whole range goes to verticalTail.
void detail::verticalFrom(const VerticalTaps& taps, std::uint8_t* out, std::size_t c, std::size_t bytes, std::uint32_t alphaBits)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(int(alphaBits));
    const std::uint8_t* const* const rows = taps.rows;
    const std::int32_t* const pairWeights = taps.pairs;
    const int pairCount = (taps.count + 1) / 2;
    for (; c + 16 <= bytes; c += 16) {
        __m128i s0 = _mm_set1_epi32(1 << 13), s1 = s0, s2 = s0, s3 = s0;
        for (int j = 0; j < pairCount; ++j) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j * 2] + c));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j * 2 + 1] + c));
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
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_or_si128(_mm_packus_epi16(lo16, hi16), alpha));
    }
#endif
    detail::verticalTail(taps, out, c, bytes, alphaBits);
}

// Works byte by byte from the single rows and the 32-bit weights, so it needs neither the weight
// pairs nor the repeated last row.
void detail::verticalTail(const VerticalTaps& taps, std::uint8_t* out, std::size_t from, std::size_t bytes, std::uint32_t alphaBits)
{
    const std::uint8_t alpha = std::uint8_t(alphaBits >> 24);
    for (std::size_t c = from; c < bytes; ++c) {
        std::int32_t a = 1 << (kPrecision - 1);
        for (int i = 0; i < taps.count; ++i)
            a += taps.rows[i][c] * taps.fixed[i];
        // Every fourth byte is the alpha or padding byte. An alpha of 0 leaves the filtered value
        // as it is; 255 forces it to opaque.
        out[c] = std::uint8_t(clip8(a) | ((c & 3) == 3 ? alpha : 0));
    }
}

// Both lengths must be positive, since scale divides by out. Example with the cubic, from 100 to
// 40: scale is 2.5, support 5, taps 11 and taps4 12. Output 20 has its centre at 51.25 and reads
// the ten samples from 46 up to 56, exclusive.
Taps makeTaps(int in, int out, ResampleFilter filter)
{
    const double support0 = filter == ResampleFilter::Fast ? 0.5 : 2.0;
    const double scale = double(in) / out;
    // Shrinking widens the filter to cover all the source it replaces; enlarging keeps it at its
    // natural width.
    const double filterScale = std::max(scale, 1.0);
    const double support = support0 * filterScale;
    Taps t;
    t.taps = int(std::ceil(support)) * 2 + 1;
    t.first.resize(std::size_t(out));
    t.count.resize(std::size_t(out));
    t.weights.assign(std::size_t(out) * std::size_t(t.taps), 0.0);
    t.fixed.assign(t.weights.size(), 0);
    // Rounded up to a multiple of four and zero-filled, so that the vector loops may read a whole
    // last group of weights.
    t.taps4 = (t.taps + 3) & ~3;
    t.fixed14.assign(std::size_t(out) * std::size_t(t.taps4), 0);
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        // Near the borders the window is cut to the source. In the example above, output 0 has its
        // centre at 1.25, so lo is raised from -3 to 0 and hi is 6.
        const int lo = std::max(int(centre - support + 0.5), 0);
        const int hi = std::min(int(centre + support + 0.5), in);
        // A window wider than taps would spill into the next output's weights.
        const int n = std::min(hi - lo, t.taps);
        double total = 0;
        double* w = &t.weights[std::size_t(o) * std::size_t(t.taps)];
        for (int i = 0; i < n; ++i) {
            // Distance from the sample's middle to the output's centre, in filter units.
            const double x = (i + lo - centre + 0.5) / filterScale;
            w[i] = filter == ResampleFilter::Fast ? box(x) : cubic(x);
            total += w[i];
        }
        // Makes the weights add up to 1 even where the window was cut, so borders do not darken. A
        // zero total is left alone to avoid dividing by it.
        if (total != 0)
            for (int i = 0; i < n; ++i)
                w[i] /= total;
        for (int i = 0; i < n; ++i) {
            const double f = w[i] * (1 << kPrecision);
            // The cast truncates towards zero, so the half takes the sign of the value: -2.7
            // becomes -3.2 and then -3.
            t.fixed[std::size_t(o) * std::size_t(t.taps) + std::size_t(i)] = std::int32_t(f < 0 ? f - 0.5 : f + 0.5);
            const double g = w[i] * (1 << 14);
            t.fixed14[std::size_t(o) * std::size_t(t.taps4) + std::size_t(i)] =
                std::int16_t(std::clamp(g < 0 ? g - 0.5 : g + 0.5, -32768.0, 32767.0));
        }
        t.first[std::size_t(o)] = lo;
        // A window that ends before it starts gives a negative n, which is stored as an empty one.
        t.count[std::size_t(o)] = std::max(n, 0);
    }
    return t;
}

bool isSupported(InstructionSet set)
{
    if (set == InstructionSet::Baseline)
        return true;
    return detail::avx2Kernels() != nullptr;
}

// Asking for AVX2 on a processor without it quietly yields the baseline. The reference is to a
// static table, so callers may keep it.
const Kernels& kernels(InstructionSet set)
{
    static const Kernels baseline{halveRowBaseline, horizontalBaseline, verticalBaseline};
    if (set == InstructionSet::Avx2)
        if (const Kernels* k = detail::avx2Kernels())
            return *k;
    return baseline;
}

InstructionSet bestInstructionSet()
{
    static const InstructionSet best = isSupported(InstructionSet::Avx2) ? InstructionSet::Avx2 : InstructionSet::Baseline;
    return best;
}

} // namespace vekImage::resample
