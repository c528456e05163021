// The bitmap of the imaging engine: the object that every subject picture, draft, mask,
// background and raster graphic is. `IBitmap` and its companion interfaces are what callers
// see; `Bitmap` holds the pixels and their metadata and hands the work to the free-function
// families (BitmapCodec, Transform, Resample, Corrections, ChromaKey, Transparency,
// BitmapStream).
#pragma once

#include "imaging/model/ClassIds.h"
#include "imaging/pixels/PixelTypes.h"
#include "platform/com/ComObject.h"
#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QUuid>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class QPainter;

namespace storage {
class Stream;
}
namespace com {
class Variant;
}

namespace vekImage {

// What a long bitmap operation is doing when it reports progress.
enum class BitmapTask { Load, Save, Resample, Rotate, Key, Correct };

// `vekImage::IBitmapEvents`: progress of long bitmap work. Called on the working thread; the
// bitmap never pumps messages itself. Returning false asks the work to stop: the operation
// then fails with E_ABORT and leaves the bitmap as it was.
class IBitmapEvents : public virtual com::IUnknown {
public:
    virtual bool progress(BitmapTask task, int done, int total) = 0;
};

// `vekImage::IBitmapProcessRaster`: a row processor driven by `IBitmap::processRows`. Each row
// record is a 16-bit little-endian byte length L followed by L bytes, 3 bytes per pixel in
// blue, green, red order.
class IBitmapProcessRaster : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = QUuid(0xB9221BD2, 0xE936, 0x11D0, 0xB5, 0xD8, 0xA0, 0x33, 0x2E, 0x90, 0x21, 0x4F);

    // The raster the processor wants; (2, 1, 0) is 24-bit rows, the only one we drive.
    virtual HRESULT rasterFormat(std::array<std::int32_t, 3>* format) = 0;
    virtual HRESULT processRow(std::int32_t row, std::uint8_t* record) = 0;
};

// `vekImage::IBitmapProcess`: the processor object handed to `IBitmap::processRows`.
class IBitmapProcess : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = QUuid(0xB9221BD0, 0xE936, 0x11D0, 0xB5, 0xD8, 0xA0, 0x33, 0x2E, 0x90, 0x21, 0x4F);

    virtual HRESULT name(QString* out) = 0;
    // What the processor says of itself, by index (0 its version, 1 its kind); an index it does
    // not know gives an empty value and S_OK. A null out gives E_POINTER.
    virtual HRESULT information(std::int16_t index, com::Variant* out) = 0;
};

// The transparency set on the bitmap, or else the one its file brought (its alpha channel,
// reported as a mask image).
enum class TransparencyKind : std::int32_t { None = 0, Colour = 2, MaskImage = 3 };

class IBitmap;

struct TransparencyInfo {
    TransparencyKind kind = TransparencyKind::None;
    std::int32_t colour = -1;          // a COLORREF (0x00BBGGRR) for kind Colour
    std::shared_ptr<IBitmap> mask;     // kind MaskImage: grey level is opacity
};

// How a preview draws the pixels (`DrawWithSourceKind`).
enum class SourceKind {
    AsStored,        // the pixels as they are, no colour conversion
    EmbeddedProfile, // from the embedded ICC profile (when there is one) to sRGB
};

// Told after every change of a bitmap's pixels or transparency, on the thread that made it.
class IBitmapChangeSink {
public:
    virtual ~IBitmapChangeSink() = default;
    virtual void bitmapChanged(IBitmap& bitmap) = 0;
};

// The bitmap interface, {A572BAD3-E936-11D0-B5D8-A0332E90214F}. Operations that can fail
// return an HRESULT (callers raise failures as engine errors against `kIid`); a failed
// operation leaves the bitmap as it was.
class IBitmap : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = iid::Bitmap;

    // --- Set-up before a load or save.
    // First set-up call: the byte budget of a draft (width × height × 3); 0 loads full size.
    virtual void setDraftLimit(std::int64_t bytes) = 0;
    // Second set-up call: how `saveToStream` stores the pixels. format 0 lossless (fast),
    // 1 lossless (smallest), 2 JPEG for opaque 8-bit pictures (options = quality, 0 = 92); with
    // 0 and 1, options 1 to 9 set the lossless form's zlib level (1 the fastest).
    virtual void setSaveFormat(int format, int options) = 0;
    virtual void setEvents(std::shared_ptr<IBitmapEvents> events) = 0;
    // With it on, a full-size load of a JPEG file that decodes as it is reads the file's bytes and
    // checks them, and learns the picture's size, profile and resolution; its pixels are decoded
    // from those bytes the first time anything needs them. A file that fails the check is
    // decoded at once, as without it, and answers the same error.
    virtual void setDecodeWhenNeeded(bool on) { (void)on; }
    // True while the pixels of a picture loaded for later decoding have not been needed yet.
    virtual bool pixelsPending() const { return false; }
    // While the pixels wait for their decoding, the memory the picture holds meanwhile: the file's
    // bytes and the reduced decode kept for looks at it. 0 once they are decoded (then the pixels
    // are what it holds).
    virtual std::size_t pendingBytes() const { return 0; }
    // For a look at the picture far smaller than it (a preview): while its pixels wait for their
    // decoding, the picture decoded at a reduced scale of at least `atLeast` pixels each way,
    // its whole area, upright, without transparency; the full pixels stay undecoded. Null when
    // the pixels are decoded already, or only the full scale gives that many: use image().
    virtual QImage reducedImage(QSize atLeast) const
    {
        (void)atLeast;
        return {};
    }

    // --- Files and streams.
    // S_OK: loaded. S_FALSE: the file is no raster picture we read (try another kind of
    // object). A failure code: missing, unreadable or damaged; `errorText` names the file.
    virtual HRESULT loadFile(const QString& path) = 0;
    // Reads what `saveToStream` wrote, from the stream's position, leaving it just after.
    virtual HRESULT loadFromStream(storage::Stream& stream) = 0;
    virtual HRESULT saveToStream(storage::Stream& stream) = 0;
    virtual HRESULT saveFile(const QString& path, const FileSaveOptions& options) = 0;
    virtual QString errorText() const = 0;

    // --- Contents.
    virtual HRESULT copyFrom(const IBitmap& other) = 0;
    // Empties the bitmap and gives it new pixels, white, 24 or 32 bits per pixel.
    virtual HRESULT create(int width, int height, int bitsPerPixel) = 0;
    virtual void reset() = 0;
    virtual bool isNull() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The two yes/no properties: transparency beyond the pixels (a colour or a mask), and an
    // alpha channel in the pixels.
    virtual bool hasMask() const = 0;
    virtual bool hasAlpha() const = 0;
    virtual int bitsPerChannel() const = 0;
    virtual QByteArray iccProfile() const = 0;
    virtual void setIccProfile(const QByteArray& profile) = 0;
    virtual double dotsPerInchX() const = 0;
    virtual double dotsPerInchY() const = 0;
    virtual void setDotsPerInch(double x, double y) = 0;
    // The pixels as stored (RGB32, ARGB32, RGBX64 or RGBA64) and as drawn (with the
    // transparent colour or mask applied).
    virtual QImage pixels() const = 0;
    // A key of the pixels as they stand, as QImage::cacheKey gives one: a picture still waiting
    // for its decoding answers a key of its own, and stays waiting.
    virtual qint64 pixelsKey() const { return pixels().cacheKey(); }
    // A key of everything the bitmap stores, its pixels named by the data they share rather than
    // by their values: a copy keys as its original until either changes, and bitmaps with equal
    // keys store as equal bytes in the same save format, so whoever must tell "unchanged"
    // compares keys in place of the stored pixels. Pixels changed and changed back key anew.
    // Empty when the bitmap cannot say: compare what it stores.
    virtual QString contentKey() const { return {}; }
    virtual HRESULT setPixels(const QImage& image) = 0;
    virtual QImage image() const = 0;
    // Colour picking: the stored pixel, or 0 outside the bitmap.
    virtual QRgb pixel(int x, int y) const = 0;

    // --- Geometry.
    // Counter-clockwise by a fraction of a turn; quarter turns are exact and lossless.
    virtual HRESULT rotate(float turns) = 0;
    virtual HRESULT mirror(MirrorAxis axis) = 0;
    virtual HRESULT resample(int width, int height, ResampleFilter filter) = 0;
    virtual HRESULT crop(const QRect& area) = 0;
    // A new size at most `maxBytes` (width × height × 3), aspect kept: the draft of a picture.
    virtual HRESULT shrinkToBytes(std::int64_t maxBytes) = 0;
    virtual HRESULT processRows(IBitmapProcess& processor, int flags) = 0;

    // --- Corrections and keying.
    // Four 256-entry tables: master, then the red, green and blue channels.
    virtual HRESULT applyToneTables(const std::array<std::array<std::uint8_t, 256>, 4>& tables) = 0;
    virtual HRESULT sharpen(int kernel, int strength) = 0;
    // Saturation change: 0 none, -1 grey, +1 twice as colourful.
    virtual HRESULT setAmount(float amount) = 0;
    // Numeric chroma key: hue and the two angles in turns (hue < 0: found from the picture),
    // the two tolerances as fractions of the screen's strength. The first angle is the width
    // of the hues taken fully as screen, the second the soft margin on either side of it (the
    // stored defaults, 10 and 3 degrees, are a window and its margin); 0 keeps the default.
    virtual HRESULT keyNumeric(float hue, float angle, float margin, float lowTolerance, float highTolerance) = 0;

    // --- Transparency.
    // A COLORREF (0x00BBGGRR) drawn transparent; -1 removes it.
    virtual HRESULT setTransparentColour(std::int32_t colour) = 0;
    // A mask from another image: its grey level is the opacity (white shows the picture).
    virtual HRESULT setMaskBitmap(std::shared_ptr<IBitmap> mask) = 0;
    virtual HRESULT removeMask() = 0;
    virtual TransparencyInfo transparency() const = 0;

    // --- Previews.
    virtual void drawWithSourceKind(QPainter& painter, const QRectF& target, SourceKind kind) const = 0;
    virtual void drawSRGB(QPainter& painter, const QRectF& target) const = 0;

    // --- Change notification and painting (the engine's objects follow their bitmaps).
    // A sink is told once per completed change; it removes itself before it goes.
    virtual void adviseChanges(IBitmapChangeSink* sink) { (void)sink; }
    virtual void unadviseChanges(IBitmapChangeSink* sink) { (void)sink; }
    // The pixels as a paint device, for a painter straight on them (24-bit pictures are
    // RGB32); null for an empty bitmap. endPaint() after the painter has ended tells the sinks.
    virtual QImage* beginPaint() { return nullptr; }
    virtual void endPaint() {}
};

// The adjustment interface {51965FFE-61C7-42D7-BCFB-A440B6FFE625}: the six correction values
// of an image (three colour values, gamma, contrast, the sixth), as slider positions.
class IBitmapAdjust : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = iid::BitmapAdjust;
    virtual HRESULT setAdjustments(const std::array<float, 6>& values) = 0;
};

// Keying from a settings text, {FB5B9AA8-0A58-4E32-980E-C47575395D83}.
class IChromaKeySettings : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = QUuid(0xFB5B9AA8, 0x0A58, 0x4E32, 0x98, 0x0E, 0xC4, 0x75, 0x75, 0x39, 0x5D, 0x83);
    virtual HRESULT setKeySettings(const QString& settings) = 0;
};

// Keying from sample lists, {24C868C0-B568-4837-BF5B-9E1991DAE887}: the screen samples, the
// subject samples, and the turn the picture was rotated by after the samples were taken.
class IChromaKeySamples : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = QUuid(0x24C868C0, 0xB568, 0x4837, 0xBF, 0x5B, 0x9E, 0x19, 0x91, 0xDA, 0xE8, 0x87);
    virtual HRESULT setKeySamples(const QString& screenSamples, const QString& subjectSamples, float angle) = 0;
};

// The extended interface {916CFD01-2A0A-11D3-BD11-00608C84C060}: the first mirror flips left
// and right, the second top and bottom.
class IBitmapExtended : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = QUuid(0x916CFD01, 0x2A0A, 0x11D3, 0xBD, 0x11, 0x00, 0x60, 0x8C, 0x84, 0xC0, 0x60);
    virtual HRESULT mirrorFirst() = 0;
    virtual HRESULT mirrorSecond() = 0;
    virtual HRESULT sharpen(int kernel, int strength) = 0;
};

// The LUT apply-settings interface {916CFD00-2A0A-11D3-BD11-00608C84C060}: what a look-up table
// hands its settings to. The settings are one byte array of four rows of 256 entries (master,
// then red, green and blue), applied as tone tables: each channel through the master row, then
// through its own.
class ILutApplySettings : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = QUuid(0x916CFD00, 0x2A0A, 0x11D3, 0xBD, 0x11, 0x00, 0x60, 0x8C, 0x84, 0xC0, 0x60);
    // E_INVALIDARG, with the bitmap unchanged, for anything but 1024 byte values.
    virtual HRESULT ApplyLutSettings(const com::Variant& settings) = 0;
};

// The bitmap-mask role: what of the bitmap shows, as a bitmap whose grey level is the opacity
// (white shows), stretched over the picture; null when the whole picture is opaque.
class IBitmapMask : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = iid::BitmapMask;
    virtual std::shared_ptr<IBitmap> opacityMask() const = 0;
};

// Mask preparation: the bitmap, holding a mask (grey level is the opacity), becomes the grey
// picture output takes for a soft mask read with an inverted decode (see preparedMask), opaque.
class IMaskPreparation : public virtual com::IUnknown {
public:
    static constexpr QUuid kIid = iid::MaskPreparation;
    virtual HRESULT prepareMask() = 0;
};

// The bitmap class, {A572BAD2-E936-11D0-B5D8-A0332E90214F}. Pixels are shared between copies
// until one of them changes (QImage's implicit sharing), so copies and clones are cheap.
class Bitmap final : public IBitmap,
                     public IBitmapAdjust,
                     public IChromaKeySettings,
                     public IChromaKeySamples,
                     public IBitmapExtended,
                     public ILutApplySettings,
                     public IBitmapMask,
                     public IMaskPreparation {
public:
    static constexpr QUuid kClsid = clsid::Bitmap;

    Bitmap();
    ~Bitmap() override;

    static std::shared_ptr<Bitmap> create();

    void setDraftLimit(std::int64_t bytes) override;
    void setSaveFormat(int format, int options) override;
    void setEvents(std::shared_ptr<IBitmapEvents> events) override;
    void setDecodeWhenNeeded(bool on) override;
    QImage reducedImage(QSize atLeast) const override;
    qint64 pixelsKey() const override;
    QString contentKey() const override;
    bool pixelsPending() const override;
    std::size_t pendingBytes() const override;
    // Stops the operation in progress from another thread (it fails with E_ABORT).
    void cancel();

    HRESULT loadFile(const QString& path) override;
    HRESULT loadFromStream(storage::Stream& stream) override;
    // For a copy reduced to about `reduceForBytes` (3 a pixel) made next: a stored JPEG picture
    // comes decoded at a halving scale that still holds that copy (readBitmapRecord); 0 whole.
    HRESULT loadFromStream(storage::Stream& stream, std::int64_t reduceForBytes);
    HRESULT saveToStream(storage::Stream& stream) override;
    HRESULT saveFile(const QString& path, const FileSaveOptions& options) override;
    QString errorText() const override;

    HRESULT copyFrom(const IBitmap& other) override;
    HRESULT create(int width, int height, int bitsPerPixel) override;
    void reset() override;
    bool isNull() const override;
    int width() const override;
    int height() const override;
    bool hasMask() const override;
    bool hasAlpha() const override;
    int bitsPerChannel() const override;
    QByteArray iccProfile() const override;
    void setIccProfile(const QByteArray& profile) override;
    double dotsPerInchX() const override;
    double dotsPerInchY() const override;
    void setDotsPerInch(double x, double y) override;
    QImage pixels() const override;
    HRESULT setPixels(const QImage& image) override;
    QImage image() const override;
    QRgb pixel(int x, int y) const override;

    HRESULT rotate(float turns) override;
    HRESULT mirror(MirrorAxis axis) override;
    HRESULT resample(int width, int height, ResampleFilter filter) override;
    HRESULT crop(const QRect& area) override;
    HRESULT shrinkToBytes(std::int64_t maxBytes) override;
    HRESULT processRows(IBitmapProcess& processor, int flags) override;

    HRESULT applyToneTables(const std::array<std::array<std::uint8_t, 256>, 4>& tables) override;
    HRESULT sharpen(int kernel, int strength) override;
    HRESULT setAmount(float amount) override;
    HRESULT keyNumeric(float hue, float angle, float margin, float lowTolerance, float highTolerance) override;

    HRESULT setTransparentColour(std::int32_t colour) override;
    HRESULT setMaskBitmap(std::shared_ptr<IBitmap> mask) override;
    HRESULT removeMask() override;
    TransparencyInfo transparency() const override;

    void drawWithSourceKind(QPainter& painter, const QRectF& target, SourceKind kind) const override;
    void drawSRGB(QPainter& painter, const QRectF& target) const override;
    void adviseChanges(IBitmapChangeSink* sink) override;
    void unadviseChanges(IBitmapChangeSink* sink) override;
    QImage* beginPaint() override;
    void endPaint() override;

    HRESULT setAdjustments(const std::array<float, 6>& values) override;
    HRESULT setKeySettings(const QString& settings) override;
    HRESULT setKeySamples(const QString& screenSamples, const QString& subjectSamples, float angle) override;
    HRESULT mirrorFirst() override;
    HRESULT mirrorSecond() override;
    HRESULT ApplyLutSettings(const com::Variant& settings) override;
    HRESULT prepareMask() override;
    std::shared_ptr<IBitmap> opacityMask() const override;

private:
    struct State;
    HRESULT fail(HRESULT hr, const QString& text);
    bool report(BitmapTask task, int done, int total);
    void changed();
    // Tells the change sinks (changed() does it after clearing the caches).
    void announce();
    void clearContents();
    void keepJpeg(const QByteArray& jpeg);
    void keepPng(const QByteArray& png);
    // A JPEG file taken for decoding when needed; false leaves the bitmap as it was.
    bool loadPending(const QString& path);
    // Decodes the pixels that wait for their first use (every access to them comes here first).
    void settle() const;
    // Keys original into the pixels; with remember, original and params are kept for re-keying.
    HRESULT keyPixels(const QImage& original, const struct ChromaKeyParams& params, bool remember);

    std::unique_ptr<State> d;
};

using BitmapPtr = std::shared_ptr<IBitmap>;

} // namespace vekImage
