// Image correction curves: the six correction values of an image (slider positions around 0),
// the factors they stand for, their stored form, and the four 256-entry tone tables (master and
// one per colour channel) that the imaging engine applies.
#pragma once

#include <array>
#include <cstdint>

namespace com {
class Variant;
}

namespace vek {
class Archive;
}

// The six values in stored order; all 0 means no correction.
using CorrectionValues = std::array<std::int32_t, 6>;

enum CorrectionIndex : int {
    CorrectionColour0 = 0,
    CorrectionColour1 = 1,
    CorrectionColour2 = 2,
    CorrectionGamma = 3,
    CorrectionContrast = 4,
    CorrectionSixth = 5,
};

// Slider ranges. Each factor rule reaches its largest effect at the end of its range (colour
// and gamma 0.5 .. 3, contrast -0.4 .. 0.4, sixth -0.4 .. 0.8); values beyond it, which only a
// damaged record can hold, are clamped so that a gamma never reaches 0 or below.
inline constexpr std::int32_t kColourValueMin = -40;
inline constexpr std::int32_t kColourValueMax = 40;
inline constexpr std::int32_t kContrastValueMin = -20;
inline constexpr std::int32_t kContrastValueMax = 20;
inline constexpr std::int32_t kSixthValueMin = -20;
inline constexpr std::int32_t kSixthValueMax = 40;

// The values with each one clamped to its slider range.
CorrectionValues ClampCorrectionValues(const CorrectionValues& values);

// Factor rules. The colour rule takes a fractional value because channel factors are computed
// from blends of the three colour values.
float ColourFactor(double value);          // colour and gamma: 1 + x/20 above 0, 1 + x/80 below
float ContrastFactor(std::int32_t value);  // x * 0.02
float SixthFactor(std::int32_t value);     // x * 0.02
// The sixth factor of a set of values.
float GetScaledSetting(const CorrectionValues& values);

// Inverse rules, rounded half away from zero and clamped to the slider range; a non-finite
// factor reads as 0 (no correction).
std::int32_t ColourValueOfFactor(float factor);
std::int32_t ContrastValueOfFactor(float factor);
std::int32_t SixthValueOfFactor(float factor);

// The factor of colour channel 0, 1 or 2: only the differences between the three colour values
// act, so equal values give 1.
float ChannelFactor(const CorrectionValues& values, int channel);

// One tone curve: three gamma factors blended along the input range, input and output levels.
struct ToneCurve {
    float gammaLow = 1.0f;
    float gammaMiddle = 1.0f;
    float gammaHigh = 1.0f;
    std::int16_t inputLow = 0;
    std::int16_t inputHigh = 255;
    std::int16_t outputLow = 0;
    std::int16_t outputHigh = 255;
    std::int16_t offset = 0;

    // A plain curve of one gamma factor (1.0 when the factor is 0).
    static ToneCurve withGamma(float factor);
    // Contrast on the levels: a positive factor narrows the input levels, a negative one the
    // output levels; a factor outside -1 .. 1 leaves them.
    void applyContrast(float factor);
    // The 256 entries of the curve, each within 0 .. 255.
    std::array<std::uint8_t, 256> table() const;
};

// The master, channel 0, channel 1 and channel 2 tables, in that order.
using ToneTables = std::array<std::array<std::uint8_t, 256>, 4>;

ToneTables BuildToneTables(const CorrectionValues& values);

// Stored form: word schema 0x0200 when the sixth value is set, else 0x0100; then the colour
// factors of the three colour values, the gamma factor and the contrast factor as floats, and
// the sixth factor with schema 0x0200 only. Values are clamped to their ranges first.
void WriteCorrectionValues(vek::Archive& archive, const CorrectionValues& values);
// Reads the stored form (a schema whose high byte is not 1 or 2 throws "BadSchema", a short
// read "EndOfFile"); the values change only when the whole record was read.
void ReadGeneralSettings(vek::Archive& archive, CorrectionValues& values);

// The tables as a variant of type VT_ARRAY | VT_UI1 holding a 256 x 4 byte array, lower bounds
// 0, one table after the other (the first dimension is the entry).
void BuildToneTableArray(const CorrectionValues& values, com::Variant* out);
