#include "imaging/model/ColourLayer.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>
#include <optional>

namespace vekImage {

namespace {

// Where a layer lies: `area` in the painter's untransformed coordinates, `dpr` its pixels per unit.
struct LayerPlace {
    QRect area;
    qreal dpr = 1.0;
};

std::optional<LayerPlace> placeLayer(const QPainter& painter, const QRectF& bounds)
{
    const QTransform world = painter.worldTransform();
    QRectF reach = world.mapRect(bounds);
    LayerPlace place;
    if (const QPaintDevice* device = painter.device()) {
        place.dpr = device->devicePixelRatio();
        // Images and pixmaps count their size in pixels, other devices in units.
        const int type = device->devType();
        const qreal scale = type == QInternal::Image || type == QInternal::Pixmap ? place.dpr : 1.0;
        const QSizeF size(device->width() / scale, device->height() / scale);
        if (!size.isEmpty())
            reach &= QRectF(QPointF(0, 0), size);
    }
    if (painter.hasClipping())
        reach &= world.mapRect(painter.clipBoundingRect());
    place.area = reach.toAlignedRect();
    if (place.area.isEmpty())
        return std::nullopt;
    return place;
}

} // namespace

void drawConverted(QPainter& painter, const IColourTransform* transform, const QRectF& bounds,
                   const std::function<void(QPainter&)>& paint)
{
    if (!transform) {
        paint(painter);
        return;
    }
    const std::optional<LayerPlace> place = placeLayer(painter, bounds);
    if (!place)
        return;
    const QSize pixels(int(std::ceil(place->area.width() * place->dpr)), int(std::ceil(place->area.height() * place->dpr)));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) {
        // No memory for the layer: the object unconverted rather than not at all.
        paint(painter);
        return;
    }
    layer.setDevicePixelRatio(place->dpr);
    layer.fill(Qt::transparent);
    {
        QPainter inner(&layer);
        inner.setRenderHints(painter.renderHints());
        inner.setTransform(painter.worldTransform() * QTransform::fromTranslate(-place->area.left(), -place->area.top()));
        paint(inner);
    }
    transform->apply(layer);
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawImage(place->area.topLeft(), layer);
    painter.restore();
}

} // namespace vekImage
