// A bitmap that answers the bitmap interface only: an engine bitmap behind it does the work,
// but it offers no extended interface (no mirrors of its own, no sharpening), no adjustment and
// no keying interfaces, as bitmaps of another engine may not.
#pragma once

#include "imaging/pixels/Bitmap.h"

#include <memory>

// Passes each IBitmap call to an engine bitmap it owns, so pixels, files and errors behave as they
// do in the engine. It derives from IBitmap alone, so code that asks for a further interface has
// to take its fallback. mirror and sharpen are forwarded as well, because IBitmap declares them;
// it is the separate interfaces that are absent. Row passes are counted on the way through, which
// lets a test see that the fallback was used.
class PlainBitmap final : public vekImage::IBitmap {
public:
    PlainBitmap() : b(vekImage::Bitmap::create()) {}
    // Creates the double itself, held by a shared pointer as AdjustBitmap is given it. The
    // override of the same name with three arguments creates pixels in an existing double; the
    // argument count tells them apart.
    static std::shared_ptr<PlainBitmap> create() { return std::make_shared<PlainBitmap>(); }

    void setDraftLimit(std::int64_t bytes) override { b->setDraftLimit(bytes); }
    void setSaveFormat(int format, int options) override { b->setSaveFormat(format, options); }
    void setEvents(std::shared_ptr<vekImage::IBitmapEvents> events) override { b->setEvents(std::move(events)); }
    HRESULT loadFile(const QString& path) override { return b->loadFile(path); }
    HRESULT loadFromStream(storage::Stream& stream) override { return b->loadFromStream(stream); }
    HRESULT saveToStream(storage::Stream& stream) override { return b->saveToStream(stream); }
    HRESULT saveFile(const QString& path, const vekImage::FileSaveOptions& options) override { return b->saveFile(path, options); }
    QString errorText() const override { return b->errorText(); }
    // The other bitmap is handed on as it is. If it is a PlainBitmap too, the engine sees the
    // double and not the engine bitmap inside it, so it can rely only on the plain interface.
    HRESULT copyFrom(const IBitmap& other) override { return b->copyFrom(other); }
    HRESULT create(int width, int height, int bitsPerPixel) override { return b->create(width, height, bitsPerPixel); }
    void reset() override { b->reset(); }
    bool isNull() const override { return b->isNull(); }
    int width() const override { return b->width(); }
    int height() const override { return b->height(); }
    bool hasMask() const override { return b->hasMask(); }
    bool hasAlpha() const override { return b->hasAlpha(); }
    int bitsPerChannel() const override { return b->bitsPerChannel(); }
    QByteArray iccProfile() const override { return b->iccProfile(); }
    void setIccProfile(const QByteArray& profile) override { b->setIccProfile(profile); }
    double dotsPerInchX() const override { return b->dotsPerInchX(); }
    double dotsPerInchY() const override { return b->dotsPerInchY(); }
    void setDotsPerInch(double x, double y) override { b->setDotsPerInch(x, y); }
    QImage pixels() const override { return b->pixels(); }
    HRESULT setPixels(const QImage& image) override { return b->setPixels(image); }
    QImage image() const override { return b->image(); }
    QRgb pixel(int x, int y) const override { return b->pixel(x, y); }
    HRESULT rotate(float turns) override { return b->rotate(turns); }
    HRESULT mirror(vekImage::MirrorAxis axis) override { return b->mirror(axis); }
    HRESULT resample(int width, int height, vekImage::ResampleFilter filter) override { return b->resample(width, height, filter); }
    HRESULT crop(const QRect& area) override { return b->crop(area); }
    HRESULT shrinkToBytes(std::int64_t maxBytes) override { return b->shrinkToBytes(maxBytes); }
    HRESULT processRows(vekImage::IBitmapProcess& processor, int flags) override
    {
        // Counted before the call, so a pass that fails is counted too.
        ++rowPasses;
        return b->processRows(processor, flags);
    }
    HRESULT applyToneTables(const std::array<std::array<std::uint8_t, 256>, 4>& tables) override { return b->applyToneTables(tables); }
    HRESULT sharpen(int kernel, int strength) override { return b->sharpen(kernel, strength); }
    HRESULT setAmount(float amount) override { return b->setAmount(amount); }
    HRESULT keyNumeric(float hue, float angle, float margin, float low, float high) override
    {
        return b->keyNumeric(hue, angle, margin, low, high);
    }
    HRESULT setTransparentColour(std::int32_t colour) override { return b->setTransparentColour(colour); }
    // The mask is handed on unwrapped, and this object keeps no reference to it.
    HRESULT setMaskBitmap(std::shared_ptr<IBitmap> mask) override { return b->setMaskBitmap(std::move(mask)); }
    HRESULT removeMask() override { return b->removeMask(); }
    vekImage::TransparencyInfo transparency() const override { return b->transparency(); }
    void drawWithSourceKind(QPainter& painter, const QRectF& target, vekImage::SourceKind kind) const override
    {
        b->drawWithSourceKind(painter, target, kind);
    }
    void drawSRGB(QPainter& painter, const QRectF& target) const override { b->drawSRGB(painter, target); }

    // Set once by the constructor and used without a null check in each method, so it must not be
    // cleared from outside although it is public.
    std::shared_ptr<vekImage::Bitmap> b;
    // Counts from construction on; reset() and loading a new picture do not set it back. A test
    // that needs the passes of a single call should use a fresh double.
    int rowPasses = 0;
};
