/*
 * Looks up a pack's layout design by name in the shared collection and either reads its size and
 * cut marks or makes an instance ready for filling. The size look-up turns every failure into 0 ×
 * 0, while readying an instance lets engine errors reach the caller. The two shared holes are
 * still without pictures when the instance is returned, so the orientations of the later pictures
 * must be known beforehand and come in as flags.
 */
#include "pages/PackLayout.h"

#include "_common/include/ObjectID.h"
#include "designs/DesignCollection.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectFactory.h"
#include "pages/RenderItems.h"

using namespace vekImage;

namespace {

// A fresh shared hole; E_NOINTERFACE at the caller's unit and line when the engine gives none.
std::shared_ptr<IImageHole> makeSharedHole(const char* unit, int line)
{
    std::shared_ptr<IImageHole> hole;
    try {
        hole = std::dynamic_pointer_cast<IImageHole>(createObject(clsid::ImageHole));
    } catch (const EngineError&) {
        // An engine error ends in the same null check as an object of the wrong type, so callers
        // see one error for both.
        hole.reset();
    }
    if (!hole)
        ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", unit, line);
    return hole;
}

} // namespace

PackLayoutSize GetPackLayoutSize(const PackRecord& pack)
{
    CDesigns& layouts = GetPackLayoutDesigns();
    if (!layouts.HasDesign(pack.name))
        return {};
    try {
        const CompositePtr instance = layouts.GetDesign(pack.name);
        if (!instance)
            return {};
        const TVekSize size = instance->size();
        switch (size.units) {
        case VekUnitInch:
        case VekUnitMillimetre:
        case VekUnitTwips:
            // Cutting millimetres to whole ones first printed a 25.4 mm page 1.6 % small, and
            // twips gave no page at all: every length unit converts exactly.
            return {ConvertLengthUnits(size.width, size.units, VekUnitInch),
                    ConvertLengthUnits(size.height, size.units, VekUnitInch)};
        default:
            return {};
        }
    } catch (...) {
        // Callers get 0 × 0 instead of an exception; PageSizeFault then asks the design itself for
        // the cause.
        return {};
    }
}

const CCutMarks& GetPackLayoutCutMarks(const PackRecord& pack)
{
    CDesigns& layouts = GetPackLayoutDesigns();
    if (layouts.HasDesign(pack.name))
        return layouts.FindDesign(pack.name)->GetCutMarks();
    // Static because the caller receives a reference, which must outlive this call.
    static const CCutMarks defaults;
    return defaults;
}

TVekFrame TurnFrameToOrientation(const TVekFrame& frame, bool wantLandscape)
{
    if (frame.width == frame.height)
        return frame;
    const bool landscape = frame.width > frame.height;
    if (landscape == wantLandscape)
        return frame;
    TVekFrame turned = frame;
    std::swap(turned.width, turned.height);
    // Rotation counts in turns. A 5 × 7 frame at 0.8 that must be landscape becomes 7 × 5 at 1.05,
    // which wraps to 0.05.
    turned.rotation += 0.25;
    if (turned.rotation >= 1.0)
        turned.rotation -= 1.0;
    return turned;
}

std::int16_t HoleFillChoice(const com::Variant& fill)
{
    if (fill.isEmpty())
        return 0;
    return fill.converted(com::VT_I2).iVal();
}

CompositePtr RenderPackLayout(const PackRecord& pack, bool defaultLandscape, bool bitmapLandscape, bool draft)
{
    // Every instance of a design is alike, final or draft: the flag chooses nothing here.
    (void)draft;
    CDesigns& layouts = GetPackLayoutDesigns();
    if (!layouts.HasDesign(pack.name))
        return nullptr;
    const CompositePtr instance = layouts.GetDesign(pack.name);
    const std::shared_ptr<IImageHole> mainHole = makeSharedHole("PacksLayout", 244);
    const std::shared_ptr<IImageHole> bitmapHole = makeSharedHole("PacksLayout", 244);
    instance->SetNamedObject(com::Variant(QStringLiteral("default")), QString(), mainHole);
    instance->SetNamedObject(com::Variant(QStringLiteral("bitmap")), QString(), bitmapHole);

    ForEachBoundHole(instance, [&](IComposite& container, const std::shared_ptr<IImageHole>& hole) {
        // Only the value 1 picks the bare subject image; a missing attribute, 0 or 2 all lead to
        // the main picture.
        const bool showsBitmap = HoleFillChoice(hole->attribute(QStringLiteral("fill"))) == 1;
        hole->setSource(showsBitmap ? bitmapHole : mainHole);
        const bool wantLandscape = showsBitmap ? bitmapLandscape : defaultLandscape;
        // The hole itself is the key, and its own container is asked, since the frame belongs to
        // the composite that holds the hole.
        const com::Variant key = com::Variant::fromUnknown(hole);
        const TVekFrame frame = container.GetItemFrame(key);
        const TVekFrame turned = TurnFrameToOrientation(frame, wantLandscape);
        if (turned.width != frame.width || turned.rotation != frame.rotation)
            container.SetItemFrame(key, turned);
    });
    return instance;
}
