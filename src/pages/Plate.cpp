/*
 * Fetches a plate's design for the picture's orientation and readies the copy for filling: one
 * image hole is created, named "image" on the instance, and made the source of the plain holes
 * found inside it.
 */
#include "pages/Plate.h"

#include "_common/include/ObjectID.h"
#include "designs/DesignCollection.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectFactory.h"
#include "pages/RenderItems.h"

using namespace vekImage;

CompositePtr RenderPlate(const PlateRecord& plate, bool landscape, bool draft)
{
    (void)draft; // instances of a design are alike, final or draft
    CDesigns& plates = GetPackPlateDesigns();
    if (plate.IsEmpty() || !plates.HasDesign(plate.name))
        return nullptr;
    // The first version of a plate is its horizontal one.
    const CompositePtr instance = plates.GetDesignFor(plate.name, landscape);
    std::shared_ptr<IImageHole> shared;
    try {
        shared = std::dynamic_pointer_cast<IImageHole>(createObject(clsid::ImageHole));
    } catch (const EngineError&) {
        shared.reset();
    }
    // A failed creation and an object that is no image hole both end here, so the linking below
    // has a real hole to point at.
    if (!shared)
        ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", "PacksPlate", 48);
    instance->SetNamedObject(com::Variant(QStringLiteral("image")), QString(), shared);

    // The visitor receives the hole as bound into its composite, so the source is set on the
    // object the instance holds.
    ForEachBoundHole(instance, [&](IComposite&, const std::shared_ptr<IImageHole>& hole) { hole->setSource(shared); });
    return instance;
}
