/*
 * Puts one subject's pictures and texts into the holes and labels of a pack layout. A page gets
 * its subject, pack and plate from a queue entry or from SetQueueLine; PrepareForOutput then
 * checks the layout and plates, so that faults come up before drawing. Picture requests reach
 * GetInfoWithContext, which sends holes to chooseHolePicture and other keys through GetInfo, with
 * a plate as the last resort. These steps share m_imageKey: a pose chosen for one hole changes it
 * for a while, so that texts asked for meanwhile belong to that pose, and PictureState then puts
 * it back.
 */
#include "pages/PackItemPage.h"

#include "_common/include/ObjectID.h"
#include "designs/DesignCollection.h"
#include "details/ImagesList.h"
#include "document/DocumentLookups.h"
#include "foundation/StringHelpers.h"
#include "joblists/InfoSources.h"
#include "orders/PrintQueues.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PageImages.h"
#include "pages/RenderItems.h"

#include <algorithm>
#include <set>

using namespace vekImage;

namespace {

bool sameText(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// What a hole's "fill" asks for when it has none.
constexpr std::int16_t kNoFill = -1;

std::int16_t fillOf(const ItemAttributes* context)
{
    const com::Variant* fill = context ? context->find(QStringLiteral("fill")) : nullptr;
    if (!fill || fill->isEmpty())
        return kNoFill;
    // A value that does not convert throws. namesAskedForByHoles catches that, chooseHolePicture
    // lets it through.
    return fill->converted(com::VT_I2).iVal();
}

// Puts the slot's pictures and the page's image key back however the answer ends.
class PictureState {
public:
    PictureState(ImagePtr& subject, ImagePtr& background, QString& imageKey)
        : m_subject(subject),
          m_background(background),
          m_imageKey(imageKey),
          m_savedSubject(subject),
          m_savedBackground(background),
          m_savedKey(imageKey)
    {
    }
    // Runs after the return value has been copied, so chooseHolePicture can hand out slot.subject
    // or slot.background and still have both put back. It also runs when composing a plate throws.
    ~PictureState()
    {
        m_subject = m_savedSubject;
        m_background = m_savedBackground;
        m_imageKey = m_savedKey;
    }
    // A copy would write the saved values back a second time, at a moment of its own.
    PictureState(const PictureState&) = delete;
    PictureState& operator=(const PictureState&) = delete;

private:
    ImagePtr& m_subject;
    ImagePtr& m_background;
    QString& m_imageKey;
    ImagePtr m_savedSubject, m_savedBackground;
    QString m_savedKey;
};

// Every version of a design: its horizontal and vertical ones, or its one image.
std::vector<CompositePtr> designVersions(CDesign& design)
{
    std::vector<CompositePtr> versions;
    if (design.HasVersions()) {
        versions = {design.GetFirstVersionImage(false), design.GetSecondVersionImage(false)};
    } else {
        versions = {design.GetImage(false)};
    }
    // namesAskedForByHoles gets its designs from here and does not test them for null.
    std::erase(versions, nullptr);
    return versions;
}

bool answerPicture(const ImagePtr& picture, com::Variant* out)
{
    if (!picture)
        return false;
    *out = com::Variant::fromUnknown(picture);
    return true;
}

} // namespace

CPackPageItem::CPackPageItem(CTheDocument* document, bool load, EmptyPage) : CPackPage_(document, load)
{
}

CPackPageItem::CPackPageItem(CTheDocument* document, const QString& queueEntryKey) : CPackPage_(document, true)
{
    if (!document)
        return;
    const QueueOutputRecord entry = document->GetPrintQueues().GetQueueEntry(queueEntryKey);
    // The entry's pose only picks the image. The page's own pose stays empty, so the field "pose"
    // reads as empty for a queue entry.
    setSubject(entry.itemId, entry.pose, QString());
    const CPacks& catalog = GetPackCatalog();
    const QString packName = entry.packCopies.layoutId;
    if (catalog.HasPack(packName))
        m_pack = catalog.GetPack(packName);
    else
        m_pack.name = packName; // what the entry asks for, to be named when it cannot print

    const QString plateName = entry.packCopies.plateId;
    if (catalog.HasPlate(plateName))
        m_plate = catalog.GetPlate(plateName);
    else if (!plateName.isEmpty() && GetPackPlateDesigns().HasDesign(plateName))
        m_plate.name = plateName; // a plate whose file cannot be read: asked about when output
    m_customer = entry.customer;
}

std::shared_ptr<CPackPageItem> CPackPageItem::ConstructFromQueue(CTheDocument* document, const QString& subjectKey,
                                                                 const QString& customer, const QString& pose,
                                                                 const PackRecord& pack, const PlateRecord& plate,
                                                                 bool load)
{
    std::shared_ptr<CPackPageItem> page(new CPackPageItem(document, load, EmptyPage()));
    page->SetQueueLine(subjectKey, customer, pose, pack, plate);
    return page;
}

void CPackPageItem::SetQueueLine(const QString& subjectKey, const QString& customer, const QString& pose,
                                 const PackRecord& pack, const PlateRecord& plate)
{
    m_pack = pack;
    m_plate = plate;
    m_customer = customer;
    // Here the pose does both jobs: it picks the image and is the answer to the field "pose".
    setSubject(subjectKey, pose, pose);
}

CPackPageItem::~CPackPageItem() = default;

void CPackPageItem::setSubject(const QString& subjectKey, const QString& imagePose, const QString& pose)
{
    // Key and pose are kept even when the document does not know the subject, because the error
    // texts of PrepareForOutput can fall back on the key. The image, home folder and pose list are
    // left untouched in that case.
    m_subjectKey = subjectKey;
    m_pose = pose;
    CTheDocument* document = GetDocument();
    if (!document || !document->HasItem(subjectKey))
        return;
    m_imageKey = imagePose.isEmpty() ? document->FindMatchedImage(subjectKey)
                                     : document->GetPackItemImages(subjectKey, imagePose);
    m_homeFolderKey = document->FindSubjectHome(subjectKey);
    const CObjectIDList poses = document->GetPackItemList(subjectKey);
    m_poseList.assign(poses.begin(), poses.end());
}

QString CPackPageItem::GetTitle() const
{
    const QString subject = GetDocument() ? GetDocument()->GetItemText(m_subjectKey) : QString();
    QString title = subject + QLatin1Char(':');
    if (!HasPlate())
        return QStringLiteral("%1 %2").arg(title, m_pack.description);
    // One arg call fills in all the texts. With a chain of calls, a "%2" inside a subject's name
    // would be taken for a place to fill.
    return QStringLiteral("%1 %2 / %3").arg(title, m_pack.description, m_plate.description);
}

void CPackPageItem::PrepareForOutput()
{
    CPackPage_::PrepareForOutput();
    // The key also stands in for an empty text, since none_of holds when there are no characters
    // at all; a text such as ", " meets the same test.
    QString subject = GetDocument() ? GetDocument()->GetItemText(m_subjectKey) : QString();
    // A subject without names gives only the pattern's separators: its key names it then.
    if (std::none_of(subject.cbegin(), subject.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
        subject = m_subjectKey;
    const QString entry = QStringLiteral("Subject \"%1\", pack layout \"%2\"").arg(subject, m_pack.name);
    CDesigns& layouts = GetPackLayoutDesigns();
    // The design folder holding it may have come since the last scan (a share mounted late): a
    // look is asked for, and its answer scans the folders again for the next try.
    if (!m_pack.name.isEmpty() && !layouts.HasDesign(m_pack.name))
        DesignCollection::instance().LookAgainIfFoldersChanged();
    if (m_pack.name.isEmpty() || !layouts.HasDesign(m_pack.name)) {
        // A design folder gone or empty is the likely cause: it is named.
        const QString folders = DesignFolderNote();
        throw CMyException(E_INVALIDARG, entry + QStringLiteral(": there is no such pack layout among the design files")
                                             + (folders.isEmpty() ? QString() : QStringLiteral(". ") + folders));
    }
    try {
        const DesignPtr design = layouts.FindDesign(m_pack.name);
        // Called for the reading alone, the result is dropped: cut marks that cannot be read
        // should fail here, inside the try, where the error can still be given the subject's name.
        design->GetCutMarks();
        // A missing image is turned into an exception, so that it is reported along the same path
        // as one that throws.
        if (!design->GetImage(false))
            THROW_MY_EXCEPTION(E_FAIL);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the design, so its file is not blamed for it.
        throw;
    } catch (const DesignFileException&) {
        // Asked about once for the file, whichever subject meets it first.
        throw;
    } catch (...) {
        // The design's own error names its file; one that does not is named after the catalog's.
        const CMyException cause = DesignFileError(m_pack.path, std::current_exception());
        // The cause keeps its error code; the subject and layout are only put in front of its
        // message.
        throw CMyException(cause.Error(), entry + QStringLiteral(": ") + cause.message());
    }
    // A layout of no size made its plates unreadable below, with no words.
    if (const QString fault = PageSizeFault(*this); !fault.isEmpty())
        throw CMyException(E_INVALIDARG, entry + QStringLiteral(": ") + fault);
    // Comes last because it walks through the layout's versions and so needs a layout that has
    // already loaded.
    readPlates(layouts.FindDesign(m_pack.name));
}

void CPackPageItem::readPlates(const DesignPtr& layout)
{
    // The plates are otherwise read first when the page is drawn, where a file that cannot be read
    // could only end the run: the page's own plate, and every plate a hole of the layout, or of a
    // plate it shows, names by its item or label, worked out from this page's fields as the fill
    // works it out.
    CDesigns& plates = GetPackPlateDesigns();
    // Ignores case. A name goes in before its plate is read, so plates that name each other cannot
    // keep the walk going: the layout names A, A names B, B names A again, and that second A is
    // refused.
    std::set<QString, ItemAttributes::NoCaseLess> read;
    std::vector<CompositePtr> pending = designVersions(*layout);
    const auto readPlate = [&](const QString& name) {
        if (!read.insert(name).second)
            return;
        const std::vector<CompositePtr> versions = designVersions(*plates.FindDesign(name));
        pending.insert(pending.end(), versions.begin(), versions.end());
    };
    if (HasPlate() && plates.HasDesign(m_plate.name))
        readPlate(m_plate.name);
    while (!pending.empty()) {
        // Taken out of the list before its holes are looked at, because readPlate appends to
        // `pending`, which may move the elements in memory.
        const CompositePtr design = std::move(pending.back());
        pending.pop_back();
        for (const QString& named : namesAskedForByHoles(design)) {
            // An empty result means that the text names no plate, so names can be collected freely
            // and sorted out here.
            const QString name = PlateNamedBy(named);
            if (!name.isEmpty())
                readPlate(name);
        }
    }
}

std::vector<QString> CPackPageItem::namesAskedForByHoles(const CompositePtr& design)
{
    std::vector<QString> names;
    const LayoutPtr layout = LayoutItemInOwnFrame(design);
    const int count = layout->count();
    for (int i = 0; i < count; ++i) {
        const ImagePtr object = layout->item(i)->object();
        if (const auto labeled = std::dynamic_pointer_cast<ILabeledImage>(object)) {
            // The label as a field token first, then as a pattern of fields.
            const com::Variant value = labeled->label();
            const QString label = value.vt() == com::VT_BSTR ? value.bstrVal() : value.toString();
            // Both readings are offered: "@abc" gives "abc" and also whatever the pattern expands
            // to.
            names.push_back(label.startsWith(QLatin1Char('@')) ? label.mid(1) : label);
            names.push_back(ExpandFieldPattern(*this, label));
        } else if (const auto hole = std::dynamic_pointer_cast<IImageHole>(object)) {
            const ItemAttributes attributes = GetItemAttributes(hole.get());
            const com::Variant* item = attributes.find(QStringLiteral("item"));
            try {
                // Fill 2 is the one for which chooseHolePicture composes the plate named by
                // "item". The two places must stay in step, or a plate would be met for the first
                // time while drawing.
                if (item && fillOf(&attributes) == 2)
                    names.push_back(item->converted(com::VT_BSTR).bstrVal());
            } catch (const ComError&) {
                // A value that does not convert fails where the hole is filled, as it always has.
            }
        }
    }
    return names;
}

bool CPackPageItem::inPoseList(const QString& pose) const
{
    for (const QString& listed : m_poseList) {
        // The comparison is an ordering, so two poses count as the same when neither comes before
        // the other.
        if (!CompareKeysNumbersFirst(listed, pose) && !CompareKeysNumbersFirst(pose, listed))
            return true;
    }
    return false;
}

bool CPackPageItem::GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                            std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (!document)
        return false;

    // The page's own pose and customer come first: the image's source knows "pose" as the
    // image's pose keys, which would hide the import line's pose and give a queue entry's page one.
    if (!scope && mode == TextMode) {
        if (sameText(key, "pose")) {
            *out = com::Variant(m_pose);
            return true;
        }
        if (sameText(key, "customer")) {
            *out = com::Variant(m_customer);
            return true;
        }
    }

    // One source per image key, made at first use. m_imageKey changes while a hole shows another
    // pose, and a single source would go on answering for the image it was made with.
    std::shared_ptr<CItemInfoSource>& own = m_itemSources[m_imageKey];
    if (!own)
        own = std::make_shared<CItemInfoSource>(&document->GetInfoJob(), m_subjectKey, m_imageKey);
    if (own->GetInfo(scope, key, arg, out, mode, pictureArg))
        return true;

    // A related subject: named by the scope, or by the key itself (its picture then).
    const QString name = scope ? *scope : key;
    if (!name.isEmpty()) {
        const CObjectIDList related = m_homeFolderKey.isEmpty() ? document->FindItemsByText(name)
                                                                : document->GetRelatedItems(m_homeFolderKey, name);
        // Only a single match counts; with none or several, the name is not taken for a subject
        // and the search goes on below. With a scope, the key is the field wanted from that
        // subject; without one, the key was the name, so an empty field is passed on.
        if (related.size() == 1)
            return answerRelated(related[0], scope ? key : QString(), arg, out, mode, pictureArg);
    }

    if (!scope) {
        // The image and pack fields are tried last, so a field of the same name in the details or
        // the document hides them.
        if (GetInfoFieldText(document->GetInfoJob(), m_details, key, arg, out, mode, pictureArg))
            return true;
        if (document->GetInfo(nullptr, key, arg, out, mode, pictureArg))
            return true;
        return GetImageField(key, out, mode) || GetPackField(key, out, mode);
    }
    // The document comes first here too; "image" and "pack" are the scopes with fields of the
    // page's own behind them.
    if (document->GetInfo(scope, key, arg, out, mode, pictureArg))
        return true;
    if (sameText(*scope, "image"))
        return GetImageField(key, out, mode);
    if (sameText(*scope, "pack"))
        return GetPackField(key, out, mode);
    return false;
}

ImagePtr CPackPageItem::BuildRelatedPicture(const QString& imageKey, std::int32_t pictureArg)
{
    // Used without a test: GetInfo returns early when there is no document, and it leads here
    // through answerRelated.
    CTheDocument* document = GetDocument();
    const BitmapPtr bitmap = pictureArg ? GetImageBitmapForKey(imageKey) : document->GetImageBitmap(imageKey, 2);
    if (!bitmap)
        return nullptr;
    const JobImageExtras extras = GetJobImageExtras(*document, imageKey, QString(), pictureArg != 0);
    const ImagePtr picture =
        CreateRasterGraphic(bitmap, extras.mask, extras.background, document->GetImageCropScale(imageKey));
    picture->setAttribute(QStringLiteral("_Tolvi_IcmTransform"),
                          com::Variant::fromI4(document->FindImageList(imageKey)));
    return picture;
}

bool CPackPageItem::answerRelated(const QString& subject, const QString& key, std::int32_t arg, com::Variant* out,
                                  std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (mode == ImageMode) {
        // A related subject offers one picture, its matched image, under "image" or under no key
        // at all.
        if (!key.isEmpty() && !sameText(key, "image"))
            return false;
        const QString image = document->FindMatchedImage(subject);
        if (image.isEmpty())
            return false;
        return answerPicture(BuildRelatedPicture(image, pictureArg), out);
    }
    // Made for this one answer and without an image key, since the sources in m_itemSources belong
    // to the page's own subject.
    CItemInfoSource source(&document->GetInfoJob(), subject, QString());
    return source.GetInfo(nullptr, key, arg, out, mode, pictureArg);
}

bool CPackPageItem::GetInfoWithContext(const ItemAttributes* context, const QString* scope, const QString& key,
                                       std::int32_t arg, com::Variant* out, std::int32_t mode, std::int32_t pictureArg)
{
    // Texts need neither the hole's attributes nor a slot, so they are answered even when no slot
    // is current.
    if (mode != ImageMode)
        return GetInfo(scope, key, arg, out, mode, pictureArg);
    CTheDocument* document = GetDocument();
    Slot* slot = CurrentSlot();
    if (!document || !slot)
        return false;

    // An empty key comes from a hole, whose attributes alone decide on the picture.
    if (key.isEmpty())
        return answerPicture(holePicture(context, *slot, pictureArg), out);

    if (!scope && sameText(key, "folder")) {
        const QString image = document->FindMatchedImageCopy(m_homeFolderKey);
        return answerPicture(image.isEmpty() ? nullptr : BuildPicture(image, *slot), out);
    }
    // Asked before the plates, so a field that yields a picture wins over a plate of the same
    // name. With a scope, the key is not tried as a plate name.
    if (GetInfo(scope, key, arg, out, ImageMode, pictureArg))
        return true;
    if (scope)
        return false;
    // A label naming a plate: the plate around the subject picture.
    return answerPicture(ComposePlate(key, *slot, pictureArg), out);
}

ImagePtr CPackPageItem::posePicture(const QString& poses, Slot& slot)
{
    QString rest = poses;
    // The poses are a list of wishes separated by tabs, and the first that the subject has and
    // that yields a picture wins. Given A, B and C, where A is not in the pose list and B has no
    // image, the result is the picture of C.
    while (!rest.isEmpty()) {
        const QString pose = TrimSpaces(TakeCsvField(rest, QLatin1Char('\t')));
        if (pose.isEmpty() || !inPoseList(pose))
            continue;
        ImagePtr picture;
        QString imageKey;
        // An entry counts even when its picture is null, so a picture that failed is not built
        // twice for the slot. Pictures are kept per slot because BuildPicture is given the slot;
        // the image keys are shared by the whole page.
        if (const auto known = slot.posePictures.find(pose); known != slot.posePictures.end()) {
            picture = known->second;
            imageKey = m_poseImageKeys[pose];
        } else {
            imageKey = GetDocument()->GetPackItemImages(m_subjectKey, pose);
            if (!imageKey.isEmpty()) {
                picture = BuildPicture(imageKey, slot);
                slot.posePictures[pose] = picture;
            }
        }
        m_poseImageKeys[pose] = imageKey;
        // Set even when the pose yields no picture. plateStep and GetInfo go by this key until
        // PictureState in chooseHolePicture undoes the change.
        m_imageKey = imageKey;
        if (picture)
            return picture;
    }
    return nullptr;
}

ImagePtr CPackPageItem::chooseHolePicture(const ItemAttributes* context, Slot& slot, std::int32_t pictureArg)
{
    // Has to stand before posePicture is called, as it saves the pictures and the image key as
    // they are at this point.
    PictureState restore(slot.subject, slot.background, m_imageKey);

    const com::Variant* poses = context ? context->find(QStringLiteral("poses")) : nullptr;
    if (poses) {
        const ImagePtr picture = posePicture(poses->converted(com::VT_BSTR).bstrVal(), slot);
        // Compared before the subject changes. While both are the same picture, the background
        // follows to the new pose; a separate background stays. Compared after the assignment
        // below, the two would differ and the old pose would remain as the background.
        if (slot.background == slot.subject)
            slot.background = picture;
        slot.subject = picture;
        // The new pose still needs the page's plate around it. In the background pass, without a
        // plate or without a picture, the fill below decides instead, working with the replaced
        // subject.
        if (picture && !slot.backgroundPass && HasPlate())
            return plateStep(m_plate.name, slot, pictureArg);
    }

    switch (const std::int16_t fill = fillOf(context)) {
    case kNoFill:
        // With no fill given, the background pass gets the subject itself and the other pass the
        // background.
        return slot.backgroundPass ? slot.subject : slot.background;
    case 1:
        return slot.subject;
    case 2: {
        const com::Variant* item = context ? context->find(QStringLiteral("item")) : nullptr;
        if (!item)
            return nullptr;
        return plateStep(item->converted(com::VT_BSTR).bstrVal(), slot, pictureArg);
    }
    default:
        (void)fill;
        // Other fill values show the background in either pass, unlike a missing fill.
        return slot.background;
    }
}

ImagePtr CPackPageItem::holePicture(const ItemAttributes* context, Slot& slot, std::int32_t pictureArg)
{
    const ImagePtr picture = chooseHolePicture(context, slot, pictureArg);
    // A picture whose own holes are being filled is not put into one of them; the hole gets null,
    // which answerPicture reports as no answer.
    return IsBeingFilled(picture.get()) ? nullptr : picture;
}

ImagePtr CPackPageItem::plateStep(const QString& plateName, Slot& slot, std::int32_t pictureArg)
{
    if (!slot.subject)
        return nullptr;
    // The image key is part of it because one plate can be composed around several poses. The tab
    // keeps the parts apart: without it, "A" with "BC" and "AB" with "C" would share an entry.
    const QString cacheKey = plateName + QLatin1Char('\t') + m_imageKey;
    if (const auto known = slot.platePictures.find(cacheKey); known != slot.platePictures.end())
        return known->second;
    const ImagePtr plate = ComposePlate(plateName, slot, pictureArg);
    // Only a plate that came out is kept; after a null, the next hole asks ComposePlate again.
    if (plate)
        slot.platePictures[cacheKey] = plate;
    return plate;
}
