// Plates: frame designs put around the subject's picture before it goes into a pack. An instance
// of a plate is readied for filling by linking every plain hole to its one shared hole "image".
#pragma once

#include "designs/Design.h"
#include "orders/Packs.h"

// A new instance of the plate's design in the version for the picture's orientation, its holes
// showing the shared hole "image"; null when the collection holds no plate of that name. No
// hole is turned and no attribute is read.
CompositePtr RenderPlate(const PlateRecord& plate, bool landscape, bool draft);
