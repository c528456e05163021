/*
 * Corrects a bitmap in place in a fixed order: quarter turn, mirrors, LUT, sharpening. A bitmap
 * with the extended interface uses its own mirrors; for any other, both flips are built from one
 * left-to-right row mirror and quarter turns, and the two routes must give the same picture.
 * Sharpening needs the extended interface and is left out without it.
 */
#include "details/BitmapCorrections.h"

#include "details/BmpProcFlip.h"
#include "imaging/model/EngineError.h"

bool MirrorBitmapWithProcessor(vekImage::IBitmap& bitmap)
{
    const auto processor = CBmpProcFlip::create();
    return SUCCEEDED(bitmap.processRows(*processor, 1));
}

namespace {

float turnsOf(std::int32_t rotation)
{
    // Anything but 1, 2 or 3 counts as no turn, 4 and negative numbers included; the callers'
    // rotate is then skipped.
    switch (rotation) {
    case 1:
        return 0.25f;
    case 2:
        return 0.5f;
    case 3:
        return 0.75f;
    default:
        return 0.0f;
    }
}

} // namespace

bool AdjustBitmap(const vekImage::BitmapPtr& bitmap, std::int32_t rotation, bool mirrorA, bool mirrorB, const LUT& lut,
                  const SharpenValues& sharpen)
{
    if (!bitmap)
        return false;
    const auto extended = com::queryInterface<vekImage::IBitmapExtended>(bitmap);
    const float turns = turnsOf(rotation);
    const bool odd = rotation == 1 || rotation == 3;
    if (extended) {
        // Turned first, then mirrored: the order of the composed path below. (Mirroring first
        // would swap the two mirrors' axes at odd rotations.)
        if (turns != 0 && FAILED(bitmap->rotate(turns)))
            return false;
        if (mirrorA && FAILED(extended->mirrorSecond()))
            return false;
        if (mirrorB && FAILED(extended->mirrorFirst()))
            return false;
    } else {
        // Keeps the flip from being done twice: at odd rotations it happens before the turn, else
        // after it.
        bool mirrorADone = false;
        if (mirrorA && odd) {
            // Left to right before an odd quarter turn is top to bottom after it.
            if (!MirrorBitmapWithProcessor(*bitmap))
                return false;
            mirrorADone = true;
        }
        if (turns != 0 && FAILED(bitmap->rotate(turns)))
            return false;
        if (mirrorB && !MirrorBitmapWithProcessor(*bitmap))
            return false;
        if (mirrorA && !mirrorADone) {
            // A top-to-bottom flip made from a row mirror: A above B is turned into a row, the row
            // is reversed, and the turn back puts B above A. The two turns add up to a full one,
            // so the picture's orientation is kept.
            if (FAILED(bitmap->rotate(0.25f)) || !MirrorBitmapWithProcessor(*bitmap) || FAILED(bitmap->rotate(0.75f)))
                return false;
        }
    }
    const HRESULT lutResult = ApplyLut(lut, bitmap);
    if (FAILED(lutResult))
        vekImage::throwEngineError(lutResult, vekImage::IBitmap::kIid, QStringLiteral("The image's LUT could not be applied."));
    if (sharpen.On && extended) {
        const HRESULT hr = extended->sharpen(sharpen.Kernel, sharpen.Strength);
        if (FAILED(hr))
            vekImage::throwEngineError(hr, vekImage::IBitmapExtended::kIid);
    }
    return true;
}

bool ApplyBitmapAdjustments(const vekImage::BitmapPtr& bitmap, const ImageCorrections& corrections)
{
    // The mirror switches are stored as numbers; any value but 0 is on.
    return AdjustBitmap(bitmap, corrections.rotation, corrections.mirrorA != 0, corrections.mirrorB != 0, corrections.lut,
                        corrections.sharpen);
}
