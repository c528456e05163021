// The raster graphic: a bitmap drawn into a frame, with crop and scale, a size limit, a mask,
// a background and the opaque image-geometry record. Its pixels stay in the bitmap; clones copy
// the bitmap object, whose pixels are shared until one side changes them.
#pragma once

#include "imaging/pixels/Bitmap.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Image.h"
#include "imaging/model/ObjectMask.h"
#include "foundation/FileStamps.h"

#include <QImage>

#include <array>

namespace vekImage {

class IRasterGraphic : public virtual IImage {
public:
    virtual BitmapPtr bitmap() const = 0;
    virtual void setBitmap(const BitmapPtr& bitmap) = 0;
    // Reloads the pixels from the file named by the "reference" attribute when there is one;
    // listeners are told either way.
    virtual HRESULT reload(std::int32_t flags) = 0;
    // True when the file named by the "reference" attribute has changed since the pixels were
    // put in or reloaded: the picture must be refreshed (holes ask their pages to do it).
    virtual bool needsRefresh() const = 0;
};

// Crop and scale: the zoom (1 or less shows the whole picture) and the centre of the part
// shown, as offsets from the picture's centre in fractions of its width and height.
class ICropScale : public virtual com::IUnknown {
public:
    virtual void setCropScale(double zoom) = 0;
    virtual void setCropOffsetX(double offset) = 0;
    virtual void setCropOffsetY(double offset) = 0;
    virtual std::array<double, 3> cropValues() const = 0;
};

// A fixed pixel size for the picture (its natural size while switched on).
class ISizeLimit : public virtual com::IUnknown {
public:
    virtual void setLimitWidth(std::uint32_t pixels) = 0;
    virtual void setLimitHeight(std::uint32_t pixels) = 0;
    virtual void setLimitOn(std::int32_t on) = 0;
    virtual bool isLimitOn() const = 0;
    virtual std::uint32_t limitWidth() const = 0;
    virtual std::uint32_t limitHeight() const = 0;
};

// A mask: its grey level is the opacity of the picture under it (white shows the picture).
class IMaskable : public virtual com::IUnknown {
public:
    virtual BitmapPtr mask() const = 0;
    virtual void setMask(const BitmapPtr& mask) = 0;
};

// A background drawn behind a picture with transparent parts (a bitmap or any engine image).
class IBackgroundable : public virtual com::IUnknown {
public:
    virtual com::UnknownPtr background() const = 0;
    virtual void setBackground(const com::UnknownPtr& background) = 0;
};

// The image-geometry record: four 32-bit words that pages read and write whole.
class IImageGeometry : public virtual com::IUnknown {
public:
    virtual std::array<std::int32_t, 4> geometry() const = 0;
    virtual void setGeometry(const std::array<std::int32_t, 4>& record) = 0;
};

// Where a raster's picture lands in an object rectangle of pixels, for output that places the
// whole picture once (a file's own bytes) and clips it to the object instead of cutting pixels.
class ICropAtResolution : public virtual com::IUnknown {
public:
    enum Rect { Whole = 0, Visible = 1, OwnMask = 2, Shown = 3 };
    // `object` is the object's rectangle in pixels at `ppi`; the picture as output is
    // imageWidth × imageHeight pixels. Whole: where all of it lands (crop, zoom and fit mode
    // applied); Visible: the part of `object` it covers; OwnMask: where the object's own mask
    // lands (over the whole picture); Shown: where the part the object shows lands. False, with
    // every rectangle `object`, when there is no picture or it fills `object` exactly.
    virtual bool cropRects(const QRect& object, double ppi, int imageWidth, int imageHeight,
                           std::array<QRectF, 4>& rects) const = 0;
};

// A copy of a bitmap object (pixels shared until written), or the same object when no bitmap
// class is available to copy into.
BitmapPtr copyBitmap(const BitmapPtr& bitmap);

class RasterGraphic final : public ImageBase,
                            public IRasterGraphic,
                            public ICropScale,
                            public ISizeLimit,
                            public IMaskable,
                            public IBackgroundable,
                            public IImageGeometry,
                            public ICropAtResolution,
                            public IObjectMask,
                            public LayerEffectsHolder {
public:
    RasterGraphic() = default;
    RasterGraphic(const RasterGraphic& other);
    ~RasterGraphic() override;
    std::vector<const IImage*> containedObjects() const override;
    void setAttribute(const QString& name, const com::Variant& value) override;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<RasterGraphic>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    // The bitmap's pixel size (the crop's part of it), or the size limit while it is on.
    TVekSize size() const override;

    BitmapPtr bitmap() const override { return m_bitmap; }
    void setBitmap(const BitmapPtr& bitmap) override;
    HRESULT reload(std::int32_t flags) override;
    bool needsRefresh() const override;

    void setCropScale(double zoom) override;
    void setCropOffsetX(double offset) override;
    void setCropOffsetY(double offset) override;
    std::array<double, 3> cropValues() const override { return m_crop; }

    void setLimitWidth(std::uint32_t pixels) override;
    void setLimitHeight(std::uint32_t pixels) override;
    void setLimitOn(std::int32_t on) override;
    bool isLimitOn() const override { return m_limitOn; }
    std::uint32_t limitWidth() const override { return m_limit[0]; }
    std::uint32_t limitHeight() const override { return m_limit[1]; }

    BitmapPtr mask() const override { return m_mask; }
    void setMask(const BitmapPtr& mask) override;
    BitmapPtr objectMask() const override { return m_mask; }
    com::UnknownPtr background() const override { return m_background; }
    void setBackground(const com::UnknownPtr& background) override;

    std::array<std::int32_t, 4> geometry() const override { return m_geometry; }
    void setGeometry(const std::array<std::int32_t, 4>& record) override;

    bool cropRects(const QRect& object, double ppi, int imageWidth, int imageHeight,
                   std::array<QRectF, 4>& rects) const override;

    // The part of the bitmap shown (crop applied), in bitmap pixels.
    QRectF sourceRect() const;
    // The pixels as drawn: the bitmap's (with its own transparency), under the mask. Cached
    // until the bitmap or mask changes.
    QImage drawnPixels() const;

protected:
    // 2: the layer effects follow the image-geometry record.
    std::uint32_t contentVersion() const override { return 2; }
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    void effectsChanged() override { notifyChanged(); }

private:
    void drawContent(const DrawContext& context, const TVekFrame& frame) const;
    // A preview's drawing of a photo still waiting for its decoding, from a reduced decode of at
    // least the pixels it reaches the device with; false (nothing drawn) when there is none.
    bool drawReduced(const DrawContext& context, const TVekFrame& frame, const TVekFrame& box, const QRectF& source,
                     FitMode mode) const;
    void setCropValue(int index, double value);
    void setBackgroundWatched(const com::UnknownPtr& background);
    void unwatchBackground(const com::UnknownPtr& background);
    void stampReference();

    BitmapPtr m_bitmap;
    BitmapPtr m_mask;
    com::UnknownPtr m_background;
    std::array<double, 3> m_crop{1.0, 0.0, 0.0};
    std::array<std::uint32_t, 2> m_limit{0, 0};
    bool m_limitOn = false;
    std::array<std::int32_t, 4> m_geometry{0, 0, 0, 0};

    // The referenced file as last seen (its modification time when the pixels came).
    mutable FileStamp m_referenceStamp;
    mutable bool m_stamped = false;

    mutable QImage m_cache;
    mutable qint64 m_cacheBitmapKey = 0;
    mutable qint64 m_cacheMaskKey = 0;
};

} // namespace vekImage
