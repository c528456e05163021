// Drawing through a colour transform at the size things reach the device: what an object draws
// goes into a layer that covers only the part of the device it can reach (its bounds cut to the
// device and the painter's clip), the layer is converted, and the layer is drawn in its place.
// Colours are then converted once per device pixel, whatever the object's own resolution, and
// the conversion sees the colours the device would have received. A layer as large as a page at
// a printer's resolution is made in bands of rows, one after the other.
#pragma once

#include "imaging/model/ColourCallback.h"

#include <QRectF>

#include <cstddef>
#include <functional>
#include <memory>

class QImage;

class QPainter;

namespace vekImage {

// Draws with `paint`, converted by `transform`; without a transform `paint` draws straight onto
// the painter. `bounds`, in the painter's current coordinates, encloses everything `paint`
// draws. The painter's transform, hints, opacity and clip apply as they would to a direct draw.
void drawConverted(QPainter& painter, const IColourTransform* transform, const QRectF& bounds,
                   const std::function<void(QPainter&)>& paint);

// Draws the `source` part of a picture into `target`, converted by `transform` (none: as it is).
// What is converted is the picture at the size it is drawn, or its own pixels when it is drawn
// larger than they are. Converted layers are kept, by picture, part, placement and transform,
// so that a repaint converts nothing; a layer goes with its transform.
void drawPictureConverted(QPainter& painter, const std::shared_ptr<const IColourTransform>& transform,
                          const QRectF& target, const QImage& pixels, const QRectF& source);

// The converted picture layers kept, and their release (tests, low memory).
std::size_t convertedPictureCount();
void clearConvertedPictures();

} // namespace vekImage
