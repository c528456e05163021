// Image corrections: the six correction values of an image turned into four tone tables and
// applied, saturation (the "amount"), and sharpening.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>

namespace vekImage {

// Master, then the red, green and blue channels.
using ToneTables = std::array<std::array<std::uint8_t, 256>, 4>;

// The correction values in order: three colour values, gamma, contrast, the sixth value.
using CorrectionValues = std::array<int, 6>;

// Slider position to factor, and back (rounded half away from zero).
float colourFactor(double value);
float contrastFactor(int value);
float sixthFactor(int value);
int colourValueFromFactor(float factor);
int contrastValueFromFactor(float factor);

// The tone tables of a set of correction values; all zero gives four identity tables.
ToneTables buildToneTables(const CorrectionValues& values);

// Each channel through the master table, then through its own. Alpha is kept; 16-bit
// pictures are mapped through the tables with interpolation.
void applyToneTables(QImage& image, const ToneTables& tables);

// Multiplies the colourfulness: 0 no change, -1 grey, +1 twice as colourful. Luma is kept.
void adjustSaturation(QImage& image, float amount);

// Unsharp masking: the picture plus strength/100 times its difference from a box blur of
// `kernel` pixels (odd, 3..31). Alpha is kept.
QImage sharpenImage(const QImage& image, int kernel, int strength);

} // namespace vekImage
