#include "imaging/model/ColourLayer.h"

#include "_common/include/LruCache.h"

#include <QHash>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace vekImage {

namespace {

// Where a layer lies: `area` in the painter's untransformed coordinates, `dpr` its pixels per unit.
struct LayerPlace {
    QRect area;
    qreal dpr = 1.0;

    QSize pixelSize() const { return QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))); }
    // The painter's transform as seen from the layer's corner.
    QTransform toLayer(const QPainter& painter) const
    {
        return painter.worldTransform() * QTransform::fromTranslate(-area.left(), -area.top());
    }
};

std::optional<LayerPlace> placeLayer(const QPainter& painter, const QRectF& bounds)
{
    const QTransform world = painter.worldTransform();
    QRectF reach = world.mapRect(bounds);
    LayerPlace place;
    if (const QPaintDevice* device = painter.device()) {
        place.dpr = device->devicePixelRatio();
        // Images and pixmaps count their size in pixels, other devices in units. A picture being
        // recorded has no size yet (its size is what has been drawn so far): nothing is cut.
        const int type = device->devType();
        const qreal scale = type == QInternal::Image || type == QInternal::Pixmap ? place.dpr : 1.0;
        const QSizeF size(device->width() / scale, device->height() / scale);
        if (type != QInternal::Picture && !size.isEmpty())
            reach &= QRectF(QPointF(0, 0), size);
    }
    if (painter.hasClipping())
        reach &= world.mapRect(painter.clipBoundingRect());
    place.area = reach.toAlignedRect();
    if (place.area.isEmpty())
        return std::nullopt;
    return place;
}

// The layer with `paint` drawn into it as it would have drawn on the painter; null without memory.
// An opaque layer is for paint that covers every pixel of it.
QImage paintLayer(const QPainter& painter, const LayerPlace& place, const std::function<void(QPainter&)>& paint,
                  bool opaque = false)
{
    QImage layer(place.pixelSize(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return layer;
    layer.setDevicePixelRatio(place.dpr);
    layer.fill(opaque ? Qt::black : Qt::transparent);
    QPainter inner(&layer);
    inner.setRenderHints(painter.renderHints());
    inner.setTransform(place.toLayer(painter));
    paint(inner);
    inner.end();
    return layer;
}

void drawLayer(QPainter& painter, const LayerPlace& place, const QImage& layer)
{
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawImage(place.area.topLeft(), layer);
    painter.restore();
}

// A converted picture layer is known by everything that shapes its pixels: the picture's pixels
// and part, how the part's coordinates map onto the layer's, the layer's size, the hints, and the
// transform. The same picture moved by whole pixels finds the same layer.
struct PictureKey {
    qint64 pixels = 0;
    const IColourTransform* transform = nullptr;
    QRectF source;
    QTransform toLayer;
    QSize size;
    qreal dpr = 1.0;
    int hints = 0;

    friend bool operator==(const PictureKey&, const PictureKey&) = default;
};

struct PictureKeyHash {
    std::size_t operator()(const PictureKey& key) const
    {
        std::size_t seed = qHashMulti(0, key.pixels, quintptr(key.transform), key.size, key.dpr, key.hints);
        for (qreal v : {key.source.x(), key.source.y(), key.source.width(), key.source.height(), key.toLayer.m11(),
                        key.toLayer.m12(), key.toLayer.m21(), key.toLayer.m22(), key.toLayer.dx(), key.toLayer.dy()})
            seed = qHashMulti(seed, v);
        return seed;
    }
};

struct ConvertedPicture {
    QImage layer;
    // Not owned: a layer is of no use once its transform is gone, and must not keep it alive
    // (the colour cache waits for a transform to go before it lets go of its profiles).
    std::weak_ptr<const IColourTransform> transform;
};

constexpr std::size_t kCacheBytes = 96u << 20;

struct PictureCache {
    std::mutex mutex;
    LruCache<PictureKey, ConvertedPicture, PictureKeyHash> cache{1024, kCacheBytes};
};

PictureCache& pictureCache()
{
    static PictureCache cache;
    return cache;
}

// Layers larger than this (a whole page at a printer's resolution) are made and converted in
// bands of full rows, one after the other, so that the memory a draw needs stays bounded.
constexpr qint64 kBandPixels = 4 << 20;

// `paint` drawn, converted, band by band over the place. A band without memory for its layer is
// drawn unconverted rather than not at all.
void drawInBands(QPainter& painter, const LayerPlace& place, const IColourTransform& transform,
                 const std::function<void(QPainter&)>& paint)
{
    const QSize size = place.pixelSize();
    const qint64 rows = std::max<qint64>(1, kBandPixels / std::max(1, size.width()));
    const int bandHeight = int(std::clamp<qint64>(qint64(rows / place.dpr), 1, place.area.height()));
    for (int top = place.area.top(); top <= place.area.bottom(); top += bandHeight) {
        LayerPlace band = place;
        band.area = QRect(place.area.left(), top, place.area.width(), std::min(bandHeight, place.area.bottom() + 1 - top));
        QImage layer = paintLayer(painter, band, paint);
        if (layer.isNull()) {
            painter.save();
            const QTransform world = painter.worldTransform();
            painter.setWorldTransform(QTransform());
            painter.setClipRect(band.area, Qt::IntersectClip);
            painter.setWorldTransform(world);
            paint(painter);
            painter.restore();
            continue;
        }
        transform.apply(layer);
        drawLayer(painter, band, layer);
    }
}

bool fitsOneBand(const LayerPlace& place)
{
    const QSize size = place.pixelSize();
    return qint64(size.width()) * size.height() <= kBandPixels;
}

} // namespace

void drawConverted(QPainter& painter, const IColourTransform* transform, const QRectF& bounds,
                   const std::function<void(QPainter&)>& paint)
{
    if (!transform) {
        paint(painter);
        return;
    }
    if (const std::optional<LayerPlace> place = placeLayer(painter, bounds))
        drawInBands(painter, *place, *transform, paint);
}

void drawPictureConverted(QPainter& painter, const std::shared_ptr<const IColourTransform>& transform,
                          const QRectF& target, const QImage& pixels, const QRectF& source)
{
    if (!transform) {
        painter.drawImage(target, pixels, source);
        return;
    }
    const std::optional<LayerPlace> place = placeLayer(painter, target);
    if (!place)
        return;
    const QSize size = place->pixelSize();
    const QRect part = source.toAlignedRect() & pixels.rect();
    if (source.isEmpty() || part.isEmpty())
        return;
    if (qint64(size.width()) * size.height() > qint64(part.width()) * part.height()) {
        // Enlarged: the picture's own pixels are fewer, so they are what is converted.
        QImage own = pixels.copy(part);
        transform->apply(own);
        painter.drawImage(target, own, source.translated(-part.topLeft()));
        return;
    }

    const auto paint = [&](QPainter& inner) { inner.drawImage(target, pixels, source); };
    if (!fitsOneBand(*place)) {
        // A picture as large as a printed page is drawn once: it is converted in bands, not kept.
        drawInBands(painter, *place, *transform, paint);
        return;
    }
    const qreal sx = target.width() / source.width(), sy = target.height() / source.height();
    const QTransform sourceToTarget(sx, 0, 0, sy, target.x() - source.x() * sx, target.y() - source.y() * sy);
    const PictureKey key{pixels.cacheKey(), transform.get(), source, sourceToTarget * place->toLayer(painter), size,
                         place->dpr, int(painter.renderHints())};
    PictureCache& cache = pictureCache();
    QImage kept;
    {
        const std::lock_guard lock(cache.mutex);
        if (const ConvertedPicture* found = cache.cache.find(key)) {
            if (found->transform.lock() == transform)
                kept = found->layer;
            else
                cache.cache.remove(key);
        }
    }
    if (!kept.isNull()) {
        drawLayer(painter, *place, kept);
        return;
    }
    // A picture without transparency that covers its layer whole (unturned, on whole pixels)
    // needs no alpha, and its plain pixels convert faster.
    const QTransform world = painter.worldTransform();
    const bool opaque = !pixels.hasAlphaChannel() && world.type() <= QTransform::TxScale
                        && world.mapRect(target).contains(QRectF(place->area));
    QImage layer = paintLayer(painter, *place, paint, opaque);
    if (layer.isNull()) {
        paint(painter);
        return;
    }
    transform->apply(layer);
    drawLayer(painter, *place, layer);
    const std::size_t bytes = std::size_t(layer.sizeInBytes());
    const std::lock_guard lock(cache.mutex);
    cache.cache.put(key, ConvertedPicture{std::move(layer), transform}, bytes);
}

std::size_t convertedPictureCount()
{
    PictureCache& cache = pictureCache();
    const std::lock_guard lock(cache.mutex);
    return cache.cache.size();
}

void clearConvertedPictures()
{
    PictureCache& cache = pictureCache();
    const std::lock_guard lock(cache.mutex);
    cache.cache.clear();
}

} // namespace vekImage
