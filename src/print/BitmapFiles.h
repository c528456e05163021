// What the bitmap back-ends share about the files they write: the bound on a page bitmap,
// checked before anything is allocated, and numbered copies of a written file.
#pragma once

#include "_common/include/SharpenValues.h"
#include "platform/com/Variant.h"

#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>

inline constexpr int kMinOutputDpi = 1;
inline constexpr int kMaxOutputDpi = 2400;
// A 24-bit page bitmap larger than this is refused: 20 × 24 inches at 1200 dpi still fits.
inline constexpr std::int64_t kMaxOutputBitmapBytes = std::int64_t(2) << 30;

// Where an output's resolution is set, which a refusal names.
enum class OutputDpiSetting {
    BitmapSetup,   // the DPI of Print Bitmap Setup (bitmap files)
    BmpDumpServer, // the answer of the bitmap-dump server
};

// The pixel size of a page of the given inches at dpi (integer parts); false with a message
// for the user when the resolution is outside 1-2400 (naming where it is set) or the bitmap
// would be empty or exceed the bound.
bool OutputBitmapSize(QSizeF inches, int dpi, QSize* pixels, QString* message,
                      OutputDpiSetting setting = OutputDpiSetting::BitmapSetup);

// Why the print LUT (its settings, as the engine takes them) or the sharpening of Print Bitmap
// Setup cannot be applied to a page, naming the value and its range; empty when both can. The
// engine would refuse either with no more than "The parameter is incorrect.".
QString OutputCorrectionsProblem(const QString& lutName, const com::Variant& lut, const SharpenValues& sharpen);

// Copies of a written file: "name.ext" becomes "name[1].ext" (an older one replaced), then
// "name[2].ext" ... "name[copies].ext" are copied from it, overwriting. False, with the system's
// message, at the first step that fails.
bool MakeNumberedCopies(const QString& path, int copies, QString* message);
// "folder/name[n].ext" for "folder/name.ext".
QString NumberedCopyPath(const QString& path, int n);
