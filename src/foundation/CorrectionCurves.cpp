/*
 * Turns six slider values into factors, stores those factors, and builds 256-entry lookup tables
 * from them. The archive holds factors, not sliders, so a factor rule and its inverse must change
 * together or saved records read back as other values. The gamma and contrast values shape the
 * master curve, while each channel curve comes from the differences between the three colour
 * values; the sixth value affects no table and is had only as a factor.
 */
#include "foundation/CorrectionCurves.h"

#include "foundation/Archive.h"
#include "platform/com/Variant.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265;

double Clamp(double v, std::int32_t lo, std::int32_t hi)
{
    return std::clamp(v, double(lo), double(hi));
}

// Rounds half away from zero inside the range; the clamp comes first so that no out-of-range
// or non-finite double is ever converted to an integer.
std::int32_t RoundIntoRange(double v, std::int32_t lo, std::int32_t hi)
{
    if (!std::isfinite(v))
        return 0;
    const double r = std::trunc(v >= 0.0 ? v + 0.5 : v - 0.5);
    return static_cast<std::int32_t>(Clamp(r, lo, hi));
}

} // namespace

CorrectionValues ClampCorrectionValues(const CorrectionValues& v)
{
    CorrectionValues c;
    for (int i = CorrectionColour0; i <= CorrectionGamma; ++i)
        c[i] = std::clamp(v[i], kColourValueMin, kColourValueMax);
    c[CorrectionContrast] = std::clamp(v[CorrectionContrast], kContrastValueMin, kContrastValueMax);
    c[CorrectionSixth] = std::clamp(v[CorrectionSixth], kSixthValueMin, kSixthValueMax);
    return c;
}

float ColourFactor(double value)
{
    const double x = std::isfinite(value) ? Clamp(value, kColourValueMin, kColourValueMax) : 0.0;
    // The slope is four times steeper above 0 than below: 10 gives 1.5, -20 gives 0.75. The clamp
    // keeps the factor within 0.5 to 3, so it can serve as a gamma.
    if (x >= 0)
        return float(1 + 2 * x * 0.025);
    return float(1 - 0.5 * x * -0.025);
}

float ContrastFactor(std::int32_t value)
{
    const double x = std::clamp(value, kContrastValueMin, kContrastValueMax);
    if (x >= 0)
        return float(0.4 * x * 0.05);
    return float(-0.4 * x * -0.05);
}

float SixthFactor(std::int32_t value)
{
    const double x = std::clamp(value, kSixthValueMin, kSixthValueMax);
    if (x >= 0)
        return float(0.8 * x * 0.025);
    return float(-0.4 * x * -0.05);
}

float GetScaledSetting(const CorrectionValues& values)
{
    return SixthFactor(values[CorrectionSixth]);
}

std::int32_t ColourValueOfFactor(float factor)
{
    const double f = factor;
    // The rule splits at 1, where the slope changes: 1.5 gives 0.5 * 20 = 10, and 0.75 gives 0.25
    // * -80 = -20. Rounding then removes the float error of a stored factor.
    const double x = f >= 1 ? (f - 1) * 40 / 2 : (1 - f) * -40 / 0.5;
    return RoundIntoRange(x, kColourValueMin, kColourValueMax);
}

std::int32_t ContrastValueOfFactor(float factor)
{
    const double f = factor;
    const double x = f >= 0 ? f * 20 / 0.4 : f * -20 / -0.4;
    return RoundIntoRange(x, kContrastValueMin, kContrastValueMax);
}

std::int32_t SixthValueOfFactor(float factor)
{
    const double f = factor;
    const double x = f >= 0 ? f * 40 / 0.8 : f * -20 / -0.4;
    return RoundIntoRange(x, kSixthValueMin, kSixthValueMax);
}

float ChannelFactor(const CorrectionValues& values, int channel)
{
    const CorrectionValues v = ClampCorrectionValues(values);
    const int i = std::clamp(channel, 0, 2);
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    // The weights sum to 0 and the blend stays within -40 to 40. With colours 40, 0, 0, channel 0
    // blends to 20 and gets factor 2, the others to -10 and 0.875.
    return ColourFactor(v[i] * 0.5 - v[j] * 0.25 - v[k] * 0.25);
}

void WriteCorrectionValues(vek::Archive& archive, const CorrectionValues& values)
{
    const CorrectionValues v = ClampCorrectionValues(values);
    // Tested after clamping; a zero sixth value is left out, and the reader's zeroed record
    // supplies it.
    const bool withSixth = v[CorrectionSixth] != 0;
    archive.WriteWord(withSixth ? 0x0200 : 0x0100);
    archive.WriteFloat(ColourFactor(v[CorrectionColour0]));
    archive.WriteFloat(ColourFactor(v[CorrectionColour1]));
    archive.WriteFloat(ColourFactor(v[CorrectionColour2]));
    archive.WriteFloat(ColourFactor(v[CorrectionGamma]));
    archive.WriteFloat(ContrastFactor(v[CorrectionContrast]));
    if (withSixth)
        archive.WriteFloat(SixthFactor(v[CorrectionSixth]));
}

void ReadGeneralSettings(vek::Archive& archive, CorrectionValues& values)
{
    const std::uint16_t schema = archive.ReadWord();
    const int major = schema >> 8;
    if (major != 0x01 && major != 0x02)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);

    CorrectionValues read{};
    read[CorrectionColour0] = ColourValueOfFactor(archive.ReadFloat());
    read[CorrectionColour1] = ColourValueOfFactor(archive.ReadFloat());
    read[CorrectionColour2] = ColourValueOfFactor(archive.ReadFloat());
    read[CorrectionGamma] = ColourValueOfFactor(archive.ReadFloat());
    read[CorrectionContrast] = ContrastValueOfFactor(archive.ReadFloat());
    if (major == 0x02)
        read[CorrectionSixth] = SixthValueOfFactor(archive.ReadFloat());
    values = read;
}

ToneCurve ToneCurve::withGamma(float factor)
{
    ToneCurve curve;
    // A non-positive gamma has no curve (1/gamma would be infinite or flip the table); the
    // clamped factors never give one, but a caller's own factor might.
    const float g = factor > 0.0f && std::isfinite(factor) ? factor : 1.0f;
    // With all three equal, the weights in table() sum to 1 and the blend is g at every entry.
    curve.gammaLow = curve.gammaMiddle = curve.gammaHigh = g;
    return curve;
}

void ToneCurve::applyContrast(float factor)
{
    if (factor >= 0.0f && factor <= 1.0f) {
        // Factor 0.4 gives 102 / 2 = 51, so the input levels become 51 and 204. Even factor 1
        // gives 127 and 128, so table() still has a positive range to divide by.
        inputLow = std::int16_t(int(factor * 255.0) / 2);
        inputHigh = std::int16_t(255 - inputLow);
    } else if (factor >= -1.0f && factor < 0.0f) {
        outputLow = std::int16_t(int(-factor * 255.0) / 2);
        outputHigh = std::int16_t(255 - outputLow);
    }
}

std::array<std::uint8_t, 256> ToneCurve::table() const
{
    std::array<std::uint8_t, 256> t{};
    const int d = inputHigh - inputLow;
    const int halfD = d / 2;
    for (int v = 0; v < 256; ++v) {
        int value;
        if (v < inputLow) {
            value = outputLow + offset;
        } else if (v > inputHigh || d <= 0) {
            value = outputHigh + offset;
        } else {
            const int x = v - inputLow;
            double gamma;
            // With d of 1, halfD is 0 and this branch is not taken, so nothing is divided by 0.
            if (x < halfD) {
                const double w = (std::cos(kPi * x / halfD) + 1) * 0.5;
                gamma = (1 - w) * gammaLow + w * gammaMiddle;
            } else {
                const double w = std::cos(kPi * (inputHigh - v) / (d - halfD));
                gamma = (1 - w) * gammaLow + w * gammaHigh;
            }
            // Unequal factors can blend to 0 or less, as w reaches about -1 in the upper half: 1
            // and 3 give 2 * 1 - 3 = -1. The negated test also catches NaN.
            if (!(gamma > 0.0))
                gamma = 1.0;
            // A gamma above 1 lifts the middle: with full levels and gamma 2, entry 64 gives
            // sqrt(64 / 255) * 255, about 127.75, which rounds to 128.
            const double level = std::pow(double(x) / d, 1.0 / gamma) * (outputHigh - outputLow) + 0.5;
            value = outputLow + offset + int(std::clamp(std::trunc(level), -1024.0, 1024.0));
        }
        t[v] = std::uint8_t(std::clamp(value, 0, 255));
    }
    return t;
}

// Contrast acts on the master only; the channel curves keep full levels. With every value 0 all
// four tables are the identity.
ToneTables BuildToneTables(const CorrectionValues& values)
{
    const CorrectionValues v = ClampCorrectionValues(values);
    ToneCurve master = ToneCurve::withGamma(ColourFactor(v[CorrectionGamma]));
    master.applyContrast(ContrastFactor(v[CorrectionContrast]));

    ToneTables tables;
    tables[0] = master.table();
    for (int channel = 0; channel < 3; ++channel)
        tables[channel + 1] = ToneCurve::withGamma(ChannelFactor(v, channel)).table();
    return tables;
}

void BuildToneTableArray(const CorrectionValues& values, com::Variant* out)
{
    const ToneTables tables = BuildToneTables(values);
    auto array = std::make_shared<com::SafeArray>(
        com::VT_UI1, std::vector<com::SafeArrayBound>{{0, 256}, {0, 4}});
    // The first dimension varies fastest, so entry 5 of table 2 lies at 2 * 256 + 5 = 517.
    for (std::size_t row = 0; row < tables.size(); ++row)
        for (std::size_t v = 0; v < 256; ++v)
            array->setAt(row * 256 + v, com::Variant::fromUI1(tables[row][v]));
    *out = com::Variant::fromArray(std::move(array));
}
