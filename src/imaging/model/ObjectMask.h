// The object-mask role: a mask bitmap (grey level is the opacity, white shows) that applies to an
// object and to everything drawn inside it, for output that masks rather than composes pixels.
// Answered by the mask holder (the role's id is the mask holder's, {9442E4A0-35E9-11D4-921C-
// 0080C8D812CE}) and by a raster graphic with a mask of its own.
#pragma once

#include "imaging/pixels/Bitmap.h"
#include "platform/com/ComObject.h"

namespace vekImage {

class IObjectMask : public virtual com::IUnknown {
public:
    // Null when the object has no mask.
    virtual BitmapPtr objectMask() const = 0;
};

} // namespace vekImage
