// The sharpen settings of an image or an output: on/off, kernel size and strength; loaded from a
// profile section and kept in image records in a small stored form of their own.
#pragma once

#include <QString>

#include <cstdint>

namespace vek {
class Archive;
}

struct SharpenValues {
    bool On = false;
    std::uint16_t Kernel = 3; // 3, 5 or 7
    std::uint16_t Strength = 100;

    bool operator==(const SharpenValues&) const = default;
};

// Whether a kernel size is one the sharpen filter offers.
constexpr bool IsValidSharpenKernel(int kernel)
{
    return kernel == 3 || kernel == 5 || kernel == 7;
}

// Reads "On" (default 0), "Kernel" (default 3; any size but 3, 5 or 7 reads as 3) and
// "Strength" (default 50) from a section of the per-user profile.
SharpenValues LoadSharpenValues(const QString& section);
// Writes the three values to a section of the per-user profile.
void SaveSharpenValues(const QString& section, const SharpenValues& values);
// LoadSharpenValues of the section "Sharpen\<name>", where each user of sharpening (the print
// settings under "Print") keeps its own values.
SharpenValues LoadSharpenSettings(const QString& name);

// The stored form: '*', a version word 0x01xx, the on byte, the kernel word and the strength
// word. Reading throws the archive exception BadSchema for a wrong mark or version and
// EndOfFile when the data ends early; on a failure the values are left as they were.
void ReadSharpenValues(vek::Archive& archive, SharpenValues& values);
void WriteSharpenValues(vek::Archive& archive, const SharpenValues& values);
