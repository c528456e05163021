// The inner loops of 8-bit resampling, one set per instruction set, and the taps they read.
// Every set computes the same integers, so a picture comes out byte for byte the same whichever
// set the processor runs; the widest one it has is chosen once, at first use.
#pragma once

#include "imaging/pixels/PixelResult.h"
#include "imaging/pixels/PixelTypes.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vekImage::resample {

// Fixed-point weights for 8-bit channels outside the packed loops: 22 fraction bits leave room
// for the sum of 255 × weights above 1 (the cubic's lobes) in 32 bits.
constexpr int kPrecision = 22;

// The weights of one direction: output sample o reads `count[o]` inputs from `first[o]`.
struct Taps {
    int taps = 0;                      // weights per output sample
    std::vector<int> first;            // first input sample of each output
    std::vector<int> count;            // used weights of each output
    std::vector<double> weights;       // taps per output
    std::vector<std::int32_t> fixed;   // kPrecision fraction bits, taps per output
    int taps4 = 0;                     // taps rounded up to four: the stride of fixed14
    std::vector<std::int16_t> fixed14; // 14 fraction bits, for the packed 8-bit passes; zero past count
};

Taps makeTaps(int in, int out, ResampleFilter filter);

// The rows one output row of the vertical pass reads: `count` rows, then (for an odd count)
// the last row again, so that rows pair up; `pairs` holds the 14-bit weights of each pair
// side by side (the padding row's weight is 0), `fixed` the kPrecision weights of each row.
struct VerticalTaps {
    const std::uint8_t* const* rows = nullptr;
    const std::int32_t* pairs = nullptr;
    const std::int32_t* fixed = nullptr;
    int count = 0;
};

struct Kernels {
    // The 2 × 2 average of rows a and b (`width` pixels) into (width + 1) / 2 pixels; a last odd
    // column is averaged with itself.
    void (*halveRow)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int width);
    // Row a, and row b unless it is null, through the horizontal taps: two rows share the
    // weights' loads.
    void (*horizontal)(const std::uint8_t* a, const std::uint8_t* b, int inWidth, std::uint8_t* outA, std::uint8_t* outB,
                       int outWidth, const Taps& taps);
    // One output row of `bytes` bytes; `alphaBits` is or-ed into every pixel (RGB32's padding
    // byte stays opaque).
    void (*vertical)(const VerticalTaps& taps, std::uint8_t* out, std::size_t bytes, std::uint32_t alphaBits);
};

enum class InstructionSet {
    Baseline, // what every processor of the build's architecture has (SSE2 on x86-64)
    Avx2,
};

bool isSupported(InstructionSet set);
const Kernels& kernels(InstructionSet set); // the baseline's where `set` is not supported
InstructionSet bestInstructionSet();

// resampleImage with the kernels of `set`: lets tests hold every set to the same output.
PixelResult<QImage> resampleImageWith(const QImage& image, QSize size, ResampleFilter filter, InstructionSet set,
                         const std::function<bool(int, int)>& progress = {});

namespace detail {
const Kernels* avx2Kernels(); // null where the build or the processor has no AVX2
// Bytes [from, bytes) of a vertical output row in the baseline's 16-byte steps, then the tail: the
// rest a wider set's loop leaves.
void verticalFrom(const VerticalTaps& taps, std::uint8_t* out, std::size_t from, std::size_t bytes, std::uint32_t alphaBits);
// Bytes [from, bytes) of a vertical output row, one at a time: the ends the packed loops leave.
void verticalTail(const VerticalTaps& taps, std::uint8_t* out, std::size_t from, std::size_t bytes, std::uint32_t alphaBits);
} // namespace detail

} // namespace vekImage::resample
