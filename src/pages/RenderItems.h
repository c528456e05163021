// Filling a design instance from the job: texts, barcodes, labeled images, image holes and fills
// of an engine object tree take their values from an info source, in place. Also the placing of
// engine objects into device rectangles that every page kind lays its design out with.
#pragma once

#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "joblists/ItemAttributes.h"

#include <QString>

#include <functional>
#include <map>

class CInfoSource;

// Pictures found for labels during one fill, by label without regard to case: a label shared by
// several labeled images is looked up once.
using LabelImageCache = std::map<QString, vekImage::ImagePtr, ItemAttributes::NoCaseLess>;

// Every named attribute of the object (empty names skipped); a null object gives none.
ItemAttributes GetItemAttributes(const vekImage::IImage* object);

// Fills the tree under root. pictureArg is handed to every picture look-up as it is (the pages'
// sources choose the page's own bitmap of a key when it is true); rotateHoles lets an image hole
// inside a container turn a quarter to match its picture's orientation.
void RenderPageItems(vekImage::ImagePtr root, CInfoSource& source, bool pictureArg, bool rotateHoles);
// The work of RenderPageItems for one object.
void RenderItem(LabelImageCache& cache, const vekImage::ImagePtr& item, CInfoSource& source, bool pictureArg,
                bool rotateHoles);

// Placing items in device rectangles is the engine's vekImage::LayoutItemInRect (the item's own
// frame mapped onto the rectangle). Its twin lays an item out onto its own frame at scale 1, the
// layout a fill walks to reach the elements of a container.
vekImage::LayoutPtr LayoutItemInOwnFrame(const vekImage::ImagePtr& item);

// Adds the object to the composite (an object already in it stays where it is) and returns it;
// null for a null object. A null composite is a failure (E_UNEXPECTED).
vekImage::ImagePtr InsertIntoComposite(const std::shared_ptr<vekImage::IComposite>& composite,
                                       const vekImage::ImagePtr& object);

// Lays the instance out into the unit rectangle and calls visit with each of its image holes
// (labeled images left alone) once the hole is bound into its parent composite.
void ForEachBoundHole(const std::shared_ptr<vekImage::IComposite>& instance,
                      const std::function<void(vekImage::IComposite& container,
                                               const std::shared_ptr<vekImage::IImageHole>& hole)>& visit);
