// What the bitmap back-ends share about the files they write: the bound on a page bitmap,
// checked before anything is allocated, and numbered copies of a written file.
#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>

inline constexpr int kMinOutputDpi = 1;
inline constexpr int kMaxOutputDpi = 2400;
// A 24-bit page bitmap larger than this is refused: 20 × 24 inches at 1200 dpi still fits.
inline constexpr std::int64_t kMaxOutputBitmapBytes = std::int64_t(2) << 30;

// The pixel size of a page of the given inches at dpi (integer parts); false with a message
// for the user when the resolution is outside 1-2400 or the bitmap would be empty or exceed
// the bound.
bool OutputBitmapSize(QSizeF inches, int dpi, QSize* pixels, QString* message);

// Copies of a written file: "name.ext" becomes "name[1].ext" (an older one replaced), then
// "name[2].ext" ... "name[copies].ext" are copied from it, overwriting. False, with the system's
// message, at the first step that fails.
bool MakeNumberedCopies(const QString& path, int copies, QString* message);
// "folder/name[n].ext" for "folder/name.ext".
QString NumberedCopyPath(const QString& path, int n);
