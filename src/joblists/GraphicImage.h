// A job graphic as the engine draws it: how its engine object was made (a raster graphic over a
// bitmap, or a vector graphic over a graphic file) with the sources it was made from, and the
// entry the graphics caches keep of one. Both are plain values sharing their objects.
#pragma once

#include "imaging/model/Image.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/pixels/Bitmap.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <utility>

class CGraphicImage {
public:
    enum Kind : std::int32_t { None = 0, Raster = 1, Vector = 2 };

    // An empty value: kind 0, index 0.
    CGraphicImage() = default;
    // Kind 1 over the bitmap. index: the transparency colour picked on it (-1 none); extra: its
    // mask bitmap (null none). A bitmap the engine refuses raises its error and makes no value.
    explicit CGraphicImage(vekImage::BitmapPtr source, std::int32_t index = -1, vekImage::BitmapPtr extra = nullptr);
    CGraphicImage(vekImage::BitmapPtr source, std::pair<std::int32_t, vekImage::BitmapPtr> transparency)
        : CGraphicImage(std::move(source), transparency.first, std::move(transparency.second))
    {
    }
    // Kind 2 over the graphic file.
    explicit CGraphicImage(std::shared_ptr<vekImage::IGraphicFile> source);

    std::int32_t GetKind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == None; }
    // What pages draw; null for kind 0.
    const vekImage::ImagePtr& GetImage() const { return m_image; }
    const vekImage::BitmapPtr& GetSourceBitmap() const { return m_bitmap; }
    const std::shared_ptr<vekImage::IGraphicFile>& GetSourceObject() const { return m_file; }
    // The transparency colour (-1 none) and the mask bitmap, as the graphic stream stores them.
    std::int32_t GetIndex() const { return m_index; }
    const vekImage::BitmapPtr& GetExtra() const { return m_extra; }
    std::int32_t GetTransparentColour() const { return m_index; }
    const vekImage::BitmapPtr& GetMaskBitmap() const { return m_extra; }

private:
    std::int32_t m_kind = None;
    vekImage::ImagePtr m_image;
    vekImage::BitmapPtr m_bitmap;
    std::shared_ptr<vekImage::IGraphicFile> m_file;
    std::int32_t m_index = 0;
    vekImage::BitmapPtr m_extra;
};

// What the graphics caches keep: the graphic and two texts (the graphic's id and what was asked).
struct CGraphicCacheEntry {
    CGraphicCacheEntry() = default;
    explicit CGraphicCacheEntry(CGraphicImage image, QByteArray first = {}, QByteArray second = {})
        : image(std::move(image)), first(std::move(first)), second(std::move(second))
    {
    }

    CGraphicImage image;
    QByteArray first;
    QByteArray second;
};
