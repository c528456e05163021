/*
 * Checks the size first, so a source that already fits is returned or copied as it is; otherwise a
 * new bitmap takes its contents, is resampled, then brought to 8 bits. Each step that fails
 * throws, so no half-made bitmap is returned.
 */
#include "imaging/pixels/RuntimeBitmap.h"

#include "foundation/Exceptions.h"
#include "foundation/NumberHelpers.h"
#include "foundation/Options.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/EngineError.h"

namespace {

using vekImage::BitmapPtr;

BitmapPtr newBitmapCopy(const vekImage::IBitmap& source)
{
    com::UnknownPtr object;
    BitmapPtr bitmap;
    if (SUCCEEDED(com::ClassFactory::instance().create(vekImage::clsid::Bitmap, &object)))
        bitmap = std::dynamic_pointer_cast<vekImage::IBitmap>(object);
    // Covers both a failed creation and an object that is not an IBitmap, for which the cast gives
    // null.
    if (!bitmap)
        THROW_MY_EXCEPTION(E_CANNOT_CREATE_BITMAP);
    vekImage::checkEngineResult(bitmap->copyFrom(source), vekImage::iid::Bitmap);
    return bitmap;
}

} // namespace

BitmapPtr CreateRuntimeBitmap(const BitmapPtr& source, std::uint64_t budget, bool copy)
{
    if (!source)
        throw vekImage::EngineError(E_POINTER, vekImage::iid::Bitmap);
    const QSize size(source->width(), source->height());
    const QSize reduced = RuntimeBitmapSize(size, budget);
    // Without `copy` the caller shares the source object, so changes made through the result reach
    // the source.
    if (reduced == size)
        return copy ? newBitmapCopy(*source) : source;

    // The steps below alter the bitmap they are called on, so they work on a copy whatever `copy`
    // says.
    BitmapPtr bitmap = newBitmapCopy(*source);
    const auto filter = GetOptions().HighQualityResample ? vekImage::ResampleFilter::HighQuality
                                                         : vekImage::ResampleFilter::Fast;
    vekImage::checkEngineResult(bitmap->resample(reduced.width(), reduced.height(), filter), vekImage::iid::Bitmap);
    // A working copy needs no more than 8 bits per channel, whatever the original holds.
    const QImage pixels = bitmap->pixels();
    const QImage::Format eight = pixels.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // A premultiplied 32-bit picture is converted too, as its format differs from ARGB32.
    if (pixels.format() != eight)
        vekImage::checkEngineResult(bitmap->setPixels(pixels.convertToFormat(eight)), vekImage::iid::Bitmap);
    return bitmap;
}
