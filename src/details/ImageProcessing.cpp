/*
 * Applies an image's rotation, chroma key and adjustments to an engine bitmap, turning the stored
 * whole numbers into the fractions the engine takes. The steps work in place and independently, so
 * the caller makes the copies and sets the order. Rotation and keying report an engine failure by
 * returning false, while the adjustments raise it as an error.
 */
#include "details/ImageProcessing.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectFactory.h"

#include <cmath>

namespace {

// The remainder keeps the sign of the value, as C's % does.
float turnsOfDegrees(int degrees) { return float(degrees % 360) / 360.0f; }

} // namespace

vekImage::BitmapPtr NewEngineBitmap()
{
    vekImage::registerEngineClasses();
    com::UnknownPtr object;
    if (FAILED(com::ClassFactory::instance().create(vekImage::clsid::Bitmap, &object)))
        return nullptr;
    return com::queryInterface<vekImage::IBitmap>(object);
}

std::array<float, 5> NumericKeyValues(const ChromaKey& key)
{
    int hue = -1;
    // With key colour 1 and an offset of 300, the hue is 420 % 360 = 60, passed on as about 0.167.
    // Any colour but 1 or 2 leaves -1, a negative hue.
    if (key.keyColour == 1)
        hue = (key.hueOffset + 120) % 360;
    else if (key.keyColour == 2)
        hue = (key.hueOffset + 240) % 360;
    return {float(hue) / 360.0f, turnsOfDegrees(key.firstAngle), turnsOfDegrees(key.secondAngle), key.firstTolerance,
            key.secondTolerance};
}

bool RotateImageBitmap(vekImage::IBitmap& bitmap, std::int32_t rotation)
{
    if (rotation == 0)
        return true;
    // The engine takes whole turns: 900 tenths of a degree become 0.25.
    return SUCCEEDED(bitmap.rotate(float(rotation) * (1.0f / 3600.0f)));
}

bool KeyImageBitmap(const vekImage::BitmapPtr& bitmap, const ChromaKey& key, std::int32_t rotation)
{
    if (!bitmap || !key.Keys())
        return true;
    if (key.kind == ChromaKey::SettingsText) {
        const auto settings = com::queryInterface<vekImage::IChromaKeySettings>(bitmap);
        if (!settings)
            return true;
        if (FAILED(settings->setKeySettings(key.settings)))
            return false;
        // The settings are already in place here, and without samples they are the whole key.
        if (key.firstSamples.empty() && key.secondSamples.empty())
            return true;
        const auto samples = com::queryInterface<vekImage::IChromaKeySamples>(bitmap);
        if (!samples)
            return true;
        // The samples get the same direction one full turn lower: a rotation of 900 gives 0.25 - 1
        // = -0.75. No rotation stays exactly 0.
        const float angle = rotation == 0 ? 0.0f : float(rotation) / 3600.0f - 1.0f;
        return SUCCEEDED(samples->setKeySamples(ChromaKeySamplesText(key.firstSamples),
                                                ChromaKeySamplesText(key.secondSamples), angle));
    }
    const std::array<float, 5> v = NumericKeyValues(key);
    return SUCCEEDED(bitmap->keyNumeric(v[0], v[1], v[2], v[3], v[4]));
}

void AdjustImageBitmap(const vekImage::BitmapPtr& bitmap, const ImageAdjustments& adjustments)
{
    if (!bitmap || adjustments.IsZero())
        return;
    if (const auto adjust = com::queryInterface<vekImage::IBitmapAdjust>(bitmap)) {
        std::array<float, 6> values{};
        for (std::size_t i = 0; i < 6; ++i)
            values[i] = float(adjustments.values[i]);
        vekImage::checkEngineResult(adjust->setAdjustments(values), vekImage::IBitmapAdjust::kIid);
    }
    // The sixth value is also scaled by a fiftieth, so 25 gives an amount of 0.5. This happens
    // even when the bitmap has no adjustment interface.
    if (adjustments.values[5] != 0)
        vekImage::checkEngineResult(bitmap->setAmount(float(adjustments.values[5]) * 0.02f), vekImage::IBitmap::kIid);
}
