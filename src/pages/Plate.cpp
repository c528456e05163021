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
    if (!shared)
        ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", "PacksPlate", 48);
    instance->SetNamedObject(com::Variant(QStringLiteral("image")), QString(), shared);

    const LayoutPtr layout = LayoutItemInRect(instance, TVekRect(0, 0, 1, 1));
    const int count = layout->count();
    for (int i = 0; i < count; ++i) {
        const ParseItemPtr item = layout->item(i);
        const ImagePtr object = item->object();
        if (!std::dynamic_pointer_cast<IImageHole>(object) || std::dynamic_pointer_cast<ILabeledImage>(object))
            continue;
        const ParseItemPtr parent = item->parent();
        if (!parent)
            continue;
        const auto container = std::dynamic_pointer_cast<IComposite>(parent->object());
        if (!container)
            continue;
        if (const auto hole = std::dynamic_pointer_cast<IImageHole>(InsertIntoComposite(container, object)))
            hole->setSource(shared);
    }
    return instance;
}
