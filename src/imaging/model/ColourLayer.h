// Drawing through a colour transform at the size things reach the device: what an object draws
// goes into a layer that covers only the part of the device it can reach (its bounds cut to the
// device and the painter's clip), the layer is converted, and the layer is drawn in its place.
// Colours are then converted once per device pixel, whatever the object's own resolution, and
// the conversion sees the colours the device would have received.
#pragma once

#include "imaging/model/ColourCallback.h"

#include <QRectF>

#include <functional>

class QPainter;

namespace vekImage {

// Draws with `paint`, converted by `transform`; without a transform `paint` draws straight onto
// the painter. `bounds`, in the painter's current coordinates, encloses everything `paint`
// draws. The painter's transform, hints, opacity and clip apply as they would to a direct draw.
void drawConverted(QPainter& painter, const IColourTransform* transform, const QRectF& bounds,
                   const std::function<void(QPainter&)>& paint);

} // namespace vekImage
