/*
 * Builds the page images of a pack in stages and keeps each in its slot. The subject picture comes
 * first, because its shape selects the plate and the turning of the holes; then the layout
 * instance is made, the background is filled, and last the layout that shows it. Filling calls
 * back into the page for fields and pictures, so the current slot and the sets of plates in
 * progress must be set before it starts. Guards undo the flags and set entries even when a fill
 * throws.
 */
#include "pages/PackPage.h"

#include "_common/include/ObjectID.h"
#include "designs/DesignCollection.h"
#include "details/ImagesList.h"
#include "joblists/InfoSources.h"
#include "pages/PackLayout.h"
#include "pages/PageKinds.h"
#include "pages/Plate.h"
#include "pages/RenderItems.h"

using namespace vekImage;

namespace {

bool isPackKey(const QString& key, const char* shortName, const char* longName)
{
    return key.compare(QLatin1String(shortName), Qt::CaseInsensitive) == 0
        || key.compare(QLatin1String(longName), Qt::CaseInsensitive) == 0;
}

// Sets a flag for the life of the guard and puts back what it was, also when filling fails.
class FlagScope {
public:
    // The old value is read in the initializer list, before the body overwrites the flag.
    FlagScope(bool& flag, bool value) : m_flag(flag), m_old(flag) { m_flag = value; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

} // namespace

// Registers a plate under its name, which ComposePlate checks, and under its instance, which
// IsBeingFilled checks. Each guard removes only the entries it added itself, so an inner guard for
// the same name leaves the outer one's mark in place.
class CPackPage_::PlateInProgress {
public:
    PlateInProgress(CPackPage_& page, const QString& name, const IImage* instance)
        : m_page(page), m_name(name), m_instance(instance)
    {
        m_added = m_page.m_platesInProgress.insert(name).second;
        m_instanceAdded = m_page.m_instancesInProgress.insert(instance).second;
    }
    ~PlateInProgress()
    {
        if (m_added)
            m_page.m_platesInProgress.erase(m_name);
        if (m_instanceAdded)
            m_page.m_instancesInProgress.erase(m_instance);
    }
    PlateInProgress(const PlateInProgress&) = delete;
    PlateInProgress& operator=(const PlateInProgress&) = delete;

private:
    CPackPage_& m_page;
    QString m_name;
    const IImage* m_instance;
    bool m_added = false;
    bool m_instanceAdded = false;
};

bool IsLandscape(const IImage* picture)
{
    // No picture counts as portrait, so a page whose image is missing still gets an orientation.
    if (!picture)
        return false;
    const TVekSize size = picture->size();
    return size.width > size.height;
}

CPackPage_::CPackPage_(CTheDocument* document, bool load) : CPage(document), m_load(load)
{
    // Slot 1 keeps both flags false. Slots 1 and 2 are not final, so their plates and layouts are
    // requested as drafts.
    m_slots[0].final = true;
    m_slots[2].cached = true;
}

CPackPage_::~CPackPage_() = default;

QString CPackPage_::GetImageNumberText() const
{
    if (!GetDocument())
        return QStringLiteral("0");
    return QString::number(GetDocument()->GetImageNumber(m_imageKey));
}

QString CPackPage_::GetImageNameText() const
{
    return GetDocument() ? GetDocument()->GetImageName(m_imageKey, false) : QString();
}

QString CPackPage_::GetExtraText() const
{
    return {};
}

QString CPackPage_::GetAdjustmentText() const
{
    // An image the list lacks has no values to show (the record look-up would refuse the key).
    if (!GetDocument() || !GetDocument()->ImageExists(m_imageKey))
        return {};
    return FormatCorrectionsText(GetDocument()->GetImageExtraSettings(m_imageKey).values);
}

TVekSize& CPackPage_::GetPageSize(TVekSize& size) const
{
    const PackLayoutSize layout = GetPackLayoutSize(m_pack);
    size = TVekSize(VekUnitInch, layout.width, layout.height, 0.0);
    return size;
}

QString CPackPage_::GetSizeSource() const
{
    return QStringLiteral("pack layout \"%1\"").arg(m_pack.name);
}

PageSizeDesign CPackPage_::GetSizeDesign() const
{
    // Hands out the collection with the name, so that PageSizeFault can find out why the size is 0
    // × 0.
    return {&GetPackLayoutDesigns(), m_pack.name};
}

QString CPackPage_::DrawnImageKey() const
{
    // The subject's photo; pictures of other poses its holes may name are found as it is built.
    return m_imageKey;
}

CCutMarks& CPackPage_::GetCutMarks(CCutMarks& marks) const
{
    marks = GetPackLayoutCutMarks(m_pack);
    return marks;
}

bool CPackPage_::GetImageField(const QString& key, com::Variant* out, std::int32_t mode)
{
    // False means the key was not answered here; the output value is then left untouched.
    if (mode != TextMode)
        return false;
    QString text;
    if (isPackKey(key, "no", "imageno"))
        text = GetImageNumberText();
    else if (isPackKey(key, "tag", "imagetag"))
        text = GetImageNameText();
    else if (isPackKey(key, "filename", "imagefilename"))
        text = GetDocument() ? FileNamePart(GetDocument()->GetImageName(m_imageKey, true)) : QString();
    else if (isPackKey(key, "corrections", "imagecorrections"))
        text = GetAdjustmentText();
    else
        return false;
    *out = com::Variant(text);
    return true;
}

bool CPackPage_::GetPackField(const QString& key, com::Variant* out, std::int32_t mode)
{
    if (mode != TextMode)
        return false;
    if (isPackKey(key, "layout", "packlayout"))
        *out = com::Variant(m_pack.description);
    else if (isPackKey(key, "design", "packdesign"))
        *out = com::Variant(m_plate.description);
    else
        return false;
    return true;
}

ImagePtr CPackPage_::BuildPicture(const QString& imageKey, const Slot& slot)
{
    if (imageKey.isEmpty())
        return nullptr;
    return BuildImageObject(imageKey, QString(), slot.final, slot.cached, m_load);
}

void CPackPage_::buildBackground(Slot& slot)
{
    slot.subject = BuildPicture(m_imageKey, slot);
    const bool subjectLandscape = IsLandscape(slot.subject.get());
    // Holes showing the bare image follow the subject even when there is a plate: with a 6 × 4
    // subject they turn to landscape while the plate's holes turn to portrait.
    slot.bitmapLandscape = subjectLandscape;
    if (!HasPlate()) {
        // Sharing one pointer is also the sign for "no plate" that GetPageImage tests.
        slot.background = slot.subject;
        slot.defaultLandscape = subjectLandscape;
        return;
    }
    slot.background = RenderPlate(m_plate, subjectLandscape, !slot.final);
    // Holes showing the plate are turned toward portrait, whatever the plate's own shape.
    slot.defaultLandscape = false;
}

ImagePtr CPackPage_::GetPageImage(int index)
{
    if (index < 0 || index >= int(m_slots.size()))
        return nullptr;
    Slot& slot = m_slots[std::size_t(index)];
    // A layout missing from the collection is remembered for the life of the slot; an exception
    // while filling does not set this flag.
    if (slot.failed)
        return nullptr;
    if (slot.layout)
        return slot.layout;
    // After a failed fill both pictures are still here and are used again; if either came out
    // null, both are built anew.
    if (!slot.background || !slot.subject)
        buildBackground(slot);
    const CompositePtr layout = RenderPackLayout(m_pack, slot.defaultLandscape, slot.bitmapLandscape, !slot.final);
    if (!layout) {
        slot.failed = true;
        return nullptr;
    }
    // Must precede filling, since code answering the holes reaches the slot through CurrentSlot.
    m_current = &slot;
    const bool pictureArg = !slot.final;
    if (slot.background) {
        // The flag covers the background alone and is restored before the layout is filled below.
        FlagScope pass(slot.backgroundPass, true);
        // The page's own plate is being filled: a hole of it naming it gets no picture.
        const bool isPlate = slot.background != slot.subject;
        // Without a plate the guard holds an empty name and a null instance. Neither blocks
        // anything: ComposePlate returns on an empty name first, and IsBeingFilled refuses null.
        PlateInProgress plate(*this, isPlate ? m_plate.name : QString(), isPlate ? slot.background.get() : nullptr);
        RenderPageItems(slot.background, *this, pictureArg, false);
    }
    RenderPageItems(layout, *this, pictureArg, true);
    // Kept only when filled whole: a failed fill is tried again, never answered half done.
    slot.layout = layout;
    return slot.layout;
}

ImagePtr CPackPage_::ComposePlate(const QString& plateName, Slot& slot, std::int32_t pictureArg)
{
    CDesigns& plates = GetPackPlateDesigns();
    const QString name = PlateNamedBy(plateName);
    if (name.isEmpty())
        return nullptr;
    // Tests the resolved name, so a field pattern that expands to a plate in progress is caught as
    // well, as is a loop where plate A asks for B and B for A.
    if (IsPlateInProgress(name))
        return nullptr;
    // The subject's shape chooses the design, so the slot's pictures must have been built before a
    // plate is composed.
    if (!slot.subject)
        ThrowLocated(E_POINTER, "E_POINTER", "PacksPlate", __LINE__);
    const CompositePtr instance = plates.GetDesignFor(name, IsLandscape(slot.subject.get()));
    // Stands between making the instance and filling it: the guard needs the pointer, and the
    // holes must find the mark already set.
    PlateInProgress inProgress(*this, name, instance.get());
    FlagScope pass(slot.backgroundPass, true);
    RenderPageItems(instance, *this, pictureArg != 0, false);
    return instance;
}

QString CPackPage_::PlateNamedBy(const QString& plateName)
{
    CDesigns& plates = GetPackPlateDesigns();
    // The literal name wins, so a plate whose own name looks like a field pattern is found without
    // expansion.
    if (plates.HasDesign(plateName))
        return plateName;
    const QString expanded = ExpandFieldPattern(*this, plateName);
    return !expanded.isEmpty() && plates.HasDesign(expanded) ? expanded : QString();
}
