// What an image's record asks of its picture beyond the corrections: the rotation in tenths of
// a degree, the chroma key and the six adjustment values, applied to an engine bitmap the same
// way for the cached variants of a draft and for the full-quality picture.
#pragma once

#include "details/ImagesList.h"
#include "imaging/pixels/Bitmap.h"

#include <array>

// A new engine bitmap made through the class factory (null when the engine cannot make one).
vekImage::BitmapPtr NewEngineBitmap();

// The numeric key's five values as the engine takes them: the key hue (negative: none chosen),
// the two angles in turns, the two tolerances.
std::array<float, 5> NumericKeyValues(const ChromaKey& key);

// Turns the bitmap by rotation tenths of a degree (none for 0); false when the engine failed.
bool RotateImageBitmap(vekImage::IBitmap& bitmap, std::int32_t rotation);

// Keys the bitmap in place. A settings-text key goes through the bitmap's keying interfaces
// (skipped when it has none), a numeric key with a key colour through its numeric keying; a key
// that is off or has no key colour does nothing. False when the engine failed.
bool KeyImageBitmap(const vekImage::BitmapPtr& bitmap, const ChromaKey& key, std::int32_t rotation);

// Hands the six values to the bitmap's adjustment interface, and the sixth (when not 0) to its
// amount. Nothing for an all-zero block. A failure raises the engine's error.
void AdjustImageBitmap(const vekImage::BitmapPtr& bitmap, const ImageAdjustments& adjustments);
