/*
 * Builds the picture of a pack whose holes take a list of job images, and answers the text fields
 * its layout asks for. GetPageImage first builds one picture per image key, then renders the pack
 * layout with this page as the source of its contents. During that rendering the holes are
 * answered by GetInfoWithContext, which finds the pictures through m_current and counts off the
 * holes in that slot. Each slot keeps its own pictures, finished layout and failure, so a second
 * request for the same index returns the stored result. Text fields go through GetInfo.
 */
#include "pages/PackCollagePage.h"

#include "designs/DesignCollection.h"
#include "joblists/InfoSources.h"
#include "joblists/ItemAttributes.h"
#include "joblists/ObjectLinks.h"
#include "pages/PackLayout.h"
#include "pages/RenderItems.h"

using namespace vekImage;

namespace {

bool isKey(const QString& key, const char* shortName, const char* longName)
{
    return key.compare(QLatin1String(shortName), Qt::CaseInsensitive) == 0
        || key.compare(QLatin1String(longName), Qt::CaseInsensitive) == 0;
}

bool answerCollagePicture(const ImagePtr& picture, com::Variant* out)
{
    // False leaves `out` as it was, so a missing picture counts as a field without an answer.
    if (!picture)
        return false;
    *out = com::Variant::fromUnknown(picture);
    return true;
}

// The leading decimal number of a text ("12b" is 12); false when it does not start with one.
bool leadingNumber(const QString& text, qint64* value)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+')))
        ++end;
    const qsizetype digits = end;
    // Stops after 18 digits, which still fit a qint64; digits beyond them are dropped like other
    // trailing text. A sign with no digit after it fails the check below.
    while (end < trimmed.size() && trimmed[end].isDigit() && end - digits < 18)
        ++end;
    if (end == digits)
        return false;
    bool ok = false;
    *value = trimmed.left(end).toLongLong(&ok);
    return ok;
}

} // namespace

QString CollageNumberText(std::int32_t number)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    // Taken as unsigned: a negative number has digits too, and the loop ends.
    std::uint32_t rest = std::uint32_t(number);
    QString text;
    while (rest != 0) {
        // The lowest digit comes first, so each new one goes in front: 1000 leaves 8, then 31, and
        // reads "V8". Taken as unsigned, -1 reads "3VVVVVV".
        text.prepend(QLatin1Char(digits[rest % 32]));
        rest /= 32;
    }
    return text;
}

CPacksPageCollage::CPacksPageCollage(CTheDocument* document, std::vector<QString> imageKeys, std::int32_t collageNumber,
                                     const QString& customer, const PackRecord& pack, const PlateRecord& plate,
                                     bool load)
    : CPage(document),
      m_load(load),
      m_imageKeys(std::move(imageKeys)),
      m_numberText(CollageNumberText(collageNumber)),
      m_customer(customer),
      m_pack(pack),
      m_plate(plate)
{
    // Slot 0 asks for final pictures and slot 2 for cached ones, slot 1 for neither; BuildPicture
    // passes these flags on.
    m_slots[0].final = true;
    m_slots[2].cached = true;
    if (document && !m_imageKeys.empty()) {
        m_commonFolder = document->GetImageFolder(m_imageKeys.front());
        for (std::size_t i = 1; i < m_imageKeys.size(); ++i) {
            // One image from another folder is enough to clear the common folder: A, A, B gives
            // none, while a single image gives its own folder.
            if (document->GetImageFolder(m_imageKeys[i]) != m_commonFolder) {
                m_commonFolder.clear();
                break;
            }
        }
    }
}

CPacksPageCollage::~CPacksPageCollage() = default;

QString CPacksPageCollage::GetTitle() const
{
    return QStringLiteral("Collage%1: %2").arg(m_numberText, m_pack.description);
}

QString CPacksPageCollage::GetImageNumberText() const
{
    return m_numberText;
}
QString CPacksPageCollage::GetImageNameText() const
{
    return m_numberText;
}
QString CPacksPageCollage::GetExtraText() const
{
    return QStringLiteral("Collage%1").arg(m_numberText);
}
QString CPacksPageCollage::GetAdjustmentText() const
{
    return {};
}

TVekSize& CPacksPageCollage::GetPageSize(TVekSize& size) const
{
    const PackLayoutSize layout = GetPackLayoutSize(m_pack);
    size = TVekSize(VekUnitInch, layout.width, layout.height, 0.0);
    return size;
}

QString CPacksPageCollage::GetSizeSource() const
{
    return QStringLiteral("pack layout \"%1\"").arg(m_pack.name);
}

PageSizeDesign CPacksPageCollage::GetSizeDesign() const
{
    return {&GetPackLayoutDesigns(), m_pack.name};
}

CCutMarks& CPacksPageCollage::GetCutMarks(CCutMarks& marks) const
{
    marks = GetPackLayoutCutMarks(m_pack);
    return marks;
}

ImagePtr CPacksPageCollage::BuildPicture(const QString& imageKey, const Slot& slot)
{
    if (imageKey.isEmpty())
        return nullptr;
    // The caller's load flag is kept, but the collage always loads its pictures.
    return BuildImageObject(imageKey, QString(), slot.final, slot.cached, true);
}

ImagePtr CPacksPageCollage::GetPageImage(int index)
{
    if (index < 0 || index >= int(m_slots.size()))
        return nullptr;
    Slot& slot = m_slots[std::size_t(index)];
    // A layout that was not found is remembered, so later requests for this slot end here without
    // another search.
    if (slot.failed)
        return nullptr;
    if (slot.layout)
        return slot.layout;
    // An image that cannot be built still takes its place as null; leaving it out would move the
    // images after it into the wrong holes.
    if (slot.images.empty()) {
        for (const QString& key : m_imageKeys)
            slot.images.push_back(BuildPicture(key, slot));
    }
    CDesigns& layouts = GetPackLayoutDesigns();
    if (!layouts.HasDesign(m_pack.name)) {
        slot.failed = true;
        return nullptr;
    }
    const CompositePtr layout = layouts.GetDesign(m_pack.name);
    // Must be set before the rendering, as GetInfoWithContext refuses pictures without a current
    // slot. The counter goes back to 0 because a rendering that threw leaves it advanced and
    // slot.layout empty, and the next request then renders again.
    m_current = &slot;
    slot.holeCounter = 0;
    RenderPageItems(layout, *this, !slot.final, true);
    slot.layout = layout;
    return slot.layout;
}

bool CPacksPageCollage::packField(const QString& key, com::Variant* out, std::int32_t mode) const
{
    if (mode != TextMode)
        return false;
    if (isKey(key, "layout", "packlayout"))
        *out = com::Variant(m_pack.description);
    else if (isKey(key, "design", "packdesign"))
        *out = com::Variant(m_plate.description);
    else
        return false;
    // A known field counts as answered even when its description is empty.
    return true;
}

bool CPacksPageCollage::GetInfoWithContext(const ItemAttributes* context, const QString* scope, const QString& key,
                                           std::int32_t arg, com::Variant* out, std::int32_t mode,
                                           std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (!document)
        return false;
    // Only pictures depend on the hole and the slot, so the other modes work before a rendering
    // has set m_current.
    if (mode != ImageMode)
        return GetInfo(scope, key, arg, out, mode, pictureArg);
    Slot* slot = m_current;
    if (!slot)
        return false;
    // The picture linked to the folder that all the images share. It is built at each request with
    // the current slot's flags.
    if (!scope && key.compare(QLatin1String("folder"), Qt::CaseInsensitive) == 0) {
        if (m_commonFolder.isEmpty())
            return false;
        const QString image = document->FolderImage().GetLinked(m_commonFolder);
        return answerCollagePicture(image.isEmpty() ? nullptr : BuildPicture(image, *slot), out);
    }
    if (!key.isEmpty())
        return GetInfo(scope, key, arg, out, mode, pictureArg);

    // An "index" counts from 1, so "3" takes images[2]. A hole without one takes the next image in
    // order, and holes with an index do not move that count: holes with no index, index 3 and no
    // index show images 1, 3 and 2.
    qint64 i = -1;
    const com::Variant* index = context ? context->find(QStringLiteral("index")) : nullptr;
    if (index) {
        qint64 value = 0;
        if (!leadingNumber(index->converted(com::VT_BSTR).bstrVal(), &value))
            return false;
        i = value - 1;
    } else {
        i = slot->holeCounter++;
    }
    // Catches an index of 0, which makes i -1, and holes beyond the last image; both go without an
    // answer.
    if (i < 0 || i >= qint64(slot->images.size()))
        return false;
    return answerCollagePicture(slot->images[std::size_t(i)], out);
}

bool CPacksPageCollage::GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                                std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (!document)
        return false;
    CCollageInfoSource collage(&document->GetInfoJob(), m_imageKeys);
    // The first source that answers wins, so this order decides which value shows when two know
    // the same field. The pack's own fields come last, with a scope or without.
    if (collage.GetInfo(scope, key, arg, out, mode, pictureArg))
        return true;
    if (scope) {
        if (document->GetInfo(scope, key, arg, out, mode, pictureArg))
            return true;
        return scope->compare(QLatin1String("pack"), Qt::CaseInsensitive) == 0 && packField(key, out, mode);
    }
    if (GetInfoFieldText(document->GetInfoJob(), m_details, key, arg, out, mode, pictureArg))
        return true;
    if (document->GetInfo(nullptr, key, arg, out, mode, pictureArg))
        return true;
    return packField(key, out, mode);
}
