// The 8-bit resampling loops for processors with AVX2, compiled for it function by function so
// that the rest of the program still runs on any x86-64; they add up the same integers as the
// baseline loops.
#include "imaging/pixels/ResampleKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The target attribute and the processor query below are GCC and Clang features, so other
// compilers and processors take the #else branch and run on the baseline loops.
#define BRACKMOOR_RESAMPLE_AVX2 1
#include <immintrin.h>
#endif

namespace vekImage::resample {

#if defined(BRACKMOOR_RESAMPLE_AVX2)

namespace {

// In a build whose baseline lacks AVX2, a function that uses the 256-bit intrinsics does not
// compile without this attribute.
#define AVX2_FUNCTION __attribute__((target("avx2")))

// Reads two neighbouring weights as one 32-bit word, k[0] in the low half, which is the order a
// multiply-add expects. memcpy keeps the read free of alignment and aliasing rules.
AVX2_FUNCTION inline std::int32_t loadPair(const std::int16_t* k)
{
    std::int32_t pair;
    std::memcpy(&pair, k, 4);
    return pair;
}

// Eight output pixels a step: each row's byte pairs (the same channel of two neighbours) meet
// in one multiply-add by ones, exactly as the sums of the baseline.
AVX2_FUNCTION void halveRowAvx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, int width)
{
    const int w = (width + 1) / 2;
    const int last = width - 1;
    const int pairs = width / 2;
    // Brings the same channel of two neighbouring pixels together: bytes 0 and 4 are channel 0 of
    // pixels 0 and 1.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                           0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    int x = 0;
    // x counts output pixels; eight of them use up 16 source pixels, or 64 bytes of each row. Only
    // whole pairs count here, so no load passes the row's end. With width 17, pairs is 8 and w is
    // 9: one step here, and the ninth pixel falls to the loop below.
    for (; x + 8 <= pairs; x += 8) {
        const std::size_t at = std::size_t(x) * 8;
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at + 32));
        __m256i s0 = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a0, order), ones),
                                      _mm256_maddubs_epi16(_mm256_shuffle_epi8(b0, order), ones));
        __m256i s1 = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a1, order), ones),
                                      _mm256_maddubs_epi16(_mm256_shuffle_epi8(b1, order), ones));
        // Four bytes and the rounding 2 come to at most 1022, far within 16 bits. A sum of 7 gives
        // (7 + 2) >> 2 = 2, the nearest value to 1.75.
        s0 = _mm256_srli_epi16(_mm256_add_epi16(s0, two), 2);
        s1 = _mm256_srli_epi16(_mm256_add_epi16(s1, two), 2);
        // Packing works within 128-bit lanes: the quarters come out 0, 2, 1, 3.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + std::size_t(x) * 4), packed);
    }
    for (; x < w; ++x) {
        // For an odd width the last column stands in for its missing neighbour: at width 17 and x
        // = 8, both offsets are 64.
        const int x0 = 2 * x * 4, x1 = std::min(2 * x + 1, last) * 4;
        for (int c = 0; c < 4; ++c)
            o[x * 4 + c] = std::uint8_t((a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) >> 2);
    }
}

// Two rows side by side, one in each 128-bit lane, so that they share every weight load.
AVX2_FUNCTION void horizontalAvx2(const std::uint8_t* a, const std::uint8_t* b, int inWidth, std::uint8_t* outA, std::uint8_t* outB,
                                  int dw, const Taps& tx)
{
    const bool two = b != nullptr;
    // With a single row, the upper lane repeats row a so that its loads stay valid; its result is
    // dropped and outB, which may be null, is not touched.
    if (!two)
        b = a;
    const int* const firsts = tx.first.data();
    const int* const counts = tx.count.data();
    const std::int16_t* const weights14 = tx.fixed14.data();
    const std::size_t taps4 = std::size_t(tx.taps4);
    // Pixels p0 p1 (p2 p3) to the 16-bit channel pairs p0.c p1.c that meet a weight pair.
    const __m256i pairs01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                             0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i pairs23 = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,
                                             8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    for (int o = 0; o < dw; ++o) {
        const int lo = firsts[o], n = counts[o];
        const std::uint8_t* pa = a + std::size_t(lo) * 4;
        const std::uint8_t* pb = b + std::size_t(lo) * 4;
        const std::int16_t* k = weights14 + std::size_t(o) * taps4;
        // Half of 1 << 14, added up front so that the closing shift rounds to nearest instead of
        // down.
        __m256i sum = _mm256_set1_epi32(1 << 13);
        int i = 0;
        // A last group of four is padded with zero weights while its pixels stay in the row.
        const int quads = lo + ((n + 3) & ~3) <= inWidth ? (n + 3) / 4 : n / 4;
        // Example: n = 5 and lo = 10. In a row of 100 pixels 10 + 8 fits, so two groups cover
        // everything and both loops below are skipped. In a row of 16 it does not, so one group
        // runs and the fifth pixel is read alone. The padded read of weights stays inside the
        // table because each output has taps4 entries.
        for (int q = 0; q < quads; ++q, i += 4, pa += 16, pb += 16) {
            const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa))),
                                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb)), 1);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(px, pairs01), _mm256_set1_epi32(loadPair(k + i))));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(px, pairs23), _mm256_set1_epi32(loadPair(k + i + 2))));
        }
        for (; i + 1 < n; i += 2, pa += 8, pb += 8) {
            const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa))),
                                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb)), 1);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(px, pairs01), _mm256_set1_epi32(loadPair(k + i))));
        }
        if (i < n) {
            std::int32_t pixelA, pixelB;
            std::memcpy(&pixelA, pa, 4);
            std::memcpy(&pixelB, pb, 4);
            // Loading just four bytes keeps the read within the row, and the cleared rest of the
            // register makes the partner pixel zero, so each pair yields a single product.
            const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128(pixelA)), _mm_cvtsi32_si128(pixelB), 1);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(px, pairs01), _mm256_set1_epi32(int(std::uint16_t(k[i])))));
        }
        sum = _mm256_srai_epi32(sum, 14);
        // The cubic has negative weights, so a sum can leave the byte range. The signed pack keeps
        // the sign and the unsigned one then clamps: -5 becomes 0 and 260 becomes 255.
        sum = _mm256_packus_epi16(_mm256_packs_epi32(sum, sum), _mm256_setzero_si256());
        const std::int32_t pixelA = _mm_cvtsi128_si32(_mm256_castsi256_si128(sum));
        std::memcpy(outA + std::size_t(o) * 4, &pixelA, 4);
        if (two) {
            const std::int32_t pixelB = _mm_cvtsi128_si32(_mm256_extracti128_si256(sum, 1));
            std::memcpy(outB + std::size_t(o) * 4, &pixelB, 4);
        }
    }
}

AVX2_FUNCTION void verticalAvx2(const VerticalTaps& taps, std::uint8_t* out, std::size_t bytes, std::uint32_t alphaBits)
{
    const std::uint8_t* const* const rows = taps.rows;
    const std::int32_t* const pairWeights = taps.pairs;
    // An odd count rounds up because the caller lists the last row twice, the second time with
    // weight 0: three rows make two pairs.
    const int pairCount = (taps.count + 1) / 2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha = _mm256_set1_epi32(int(alphaBits));
    std::size_t c = 0;
    // Unpacking and packing stay within 128-bit lanes, so each lane is the 16-byte step of the
    // baseline and the bytes come out in order.
    for (; c + 32 <= bytes; c += 32) {
        __m256i s0 = _mm256_set1_epi32(1 << 13), s1 = s0, s2 = s0, s3 = s0;
        for (int j = 0; j < pairCount; ++j) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j * 2] + c));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j * 2 + 1] + c));
            const __m256i w = _mm256_set1_epi32(pairWeights[j]);
            const __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
            const __m256i blo = _mm256_unpacklo_epi8(b, zero), bhi = _mm256_unpackhi_epi8(b, zero);
            // Interleaving the two rows puts byte c of both side by side, so one multiply-add
            // gives a * w0 + b * w1 for that byte.
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(alo, blo), w));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(alo, blo), w));
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(ahi, bhi), w));
            s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(ahi, bhi), w));
        }
        const __m256i lo16 = _mm256_packs_epi32(_mm256_srai_epi32(s0, 14), _mm256_srai_epi32(s1, 14));
        const __m256i hi16 = _mm256_packs_epi32(_mm256_srai_epi32(s2, 14), _mm256_srai_epi32(s3, 14));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm256_or_si256(_mm256_packus_epi16(lo16, hi16), alpha));
    }
    // Fewer than 32 bytes are left. For 13 pixels, or 52 bytes, c is 32 here: the callee does 16
    // more in one step and the last four bytewise.
    detail::verticalFrom(taps, out, c, bytes, alphaBits);
}

} // namespace

// Returns null when the processor lacks AVX2, so callers must test the pointer. The table is
// static, so a pointer to it stays valid for the rest of the run.
const Kernels* detail::avx2Kernels()
{
    // The processor is queried once, on the first call. The explicit init matters if that call
    // comes from a static constructor, before the runtime has set up its processor data.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    static const Kernels avx2{halveRowAvx2, horizontalAvx2, verticalAvx2};
    return supported ? &avx2 : nullptr;
}

#else

const Kernels* detail::avx2Kernels() { return nullptr; }

#endif

} // namespace vekImage::resample
