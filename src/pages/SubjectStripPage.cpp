/*
 * Builds a page from a subject strip design and serves as the info source that fills it:
 * BuildImage hands the page itself to BuildDesignImage, whose field requests GetInfo answers. A
 * request goes to the subject's own items, then to a uniquely named other subject, then to wider
 * sources, with the matched image's keys last. The first to answer ends the search, so this order
 * decides which one wins when names collide. The home and matched image are looked up once, in the
 * constructor.
 */
#include "pages/SubjectStripPage.h"

#include "_common/include/ObjectID.h"
#include "designs/DesignCollection.h"
#include "details/ImagesList.h"
#include "imaging/model/ImageHole.h"
#include "joblists/InfoSources.h"
#include "pages/PageKinds.h"
#include "pages/RenderItems.h"

using namespace vekImage;

namespace {

constexpr const char* kSubjectStripPageUnit = "SubjectStripPage";

bool IsOneOf(const QString& key, const char* a, const char* b)
{
    return key.compare(QLatin1String(a), Qt::CaseInsensitive) == 0
        || key.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

CSubjectStripPage::CSubjectStripPage(CTheDocument* document, const QString& subjectId, const QString& designName)
    : CDesignImagePage(document, kSubjectStripPageUnit, 122), m_subjectId(subjectId)
{
    m_designName = designName;
    if (document) {
        m_home = document->FindSubjectHome(subjectId);
        m_imageKey = document->FindMatchedImage(subjectId);
    }
    // Made even for a null document, so GetInfo can use the pointer without checking it.
    m_itemSource =
        std::make_unique<CItemInfoSource>(document ? &document->GetInfoJob() : nullptr, subjectId, QString());
}

// Defined here because the header only forward-declares CItemInfoSource, and unique_ptr needs the
// complete type to delete it.
CSubjectStripPage::~CSubjectStripPage() = default;

QString CSubjectStripPage::GetTitle() const
{
    CTheDocument* document = GetDocument();
    return document ? document->GetItemText(m_subjectId) : QString();
}

QString CSubjectStripPage::GetSizeSource() const
{
    return QStringLiteral("subject strip template \"%1\"").arg(GetDesignName());
}

CDesigns& CSubjectStripPage::Designs() const
{
    return GetSubjectStripDesigns();
}

ImagePtr CSubjectStripPage::BuildImage(int index)
{
    return BuildDesignImage(index, *this, true, nullptr);
}

// Relies on GetInfo having turned away a null document. A known key counts as answered even when
// its text is empty; on false, out is untouched.
bool CSubjectStripPage::AnswerImageKey(const QString& key, com::Variant* out, std::int32_t mode) const
{
    if (mode != CInfoSource::TextMode)
        return false;
    CTheDocument* document = GetDocument();
    QString text;
    if (IsOneOf(key, "no", "imageno"))
        text = GetImageNumberText();
    else if (IsOneOf(key, "tag", "imagetag"))
        text = document->GetImageName(m_imageKey, false);
    else if (IsOneOf(key, "filename", "imagefilename"))
        text = FileNamePart(document->GetImageName(m_imageKey, true));
    else if (IsOneOf(key, "corrections", "imagecorrections"))
        text = GetAdjustmentText();
    else
        return false;
    *out = com::Variant(text);
    return true;
}

bool CSubjectStripPage::AnswerRelated(const QString& subject, const QString& key, std::int32_t arg, com::Variant* out,
                                      std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument& document = *GetDocument();
    if (mode != CInfoSource::ImageMode) {
        // The key is asked without a scope, so it reads as the related subject's own field.
        CItemInfoSource source(&document.GetInfoJob(), subject, QString());
        return source.GetInfo(nullptr, key, arg, out, mode, pictureArg);
    }
    if (!key.isEmpty() && key.compare(QLatin1String("image"), Qt::CaseInsensitive) != 0)
        return false;
    const QString image = document.FindMatchedImage(subject);
    if (image.isEmpty())
        return false;
    // Only a nonzero pictureArg takes the page's own bitmap of the image.
    const BitmapPtr bitmap = pictureArg ? GetImageBitmapForKey(image) : document.GetImageBitmap(image, 2);
    if (!bitmap)
        return false;
    *out = com::Variant::fromUnknown(ComposeJobPicture(document, image, bitmap, pictureArg != 0));
    return true;
}

bool CSubjectStripPage::GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                                std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (!document)
        return false;
    if (m_itemSource->GetInfo(scope, key, arg, out, mode, pictureArg))
        return true;

    // "Coach" alone gives the name "Coach" and an empty key, which in image mode means the
    // picture; "Coach:Phone" gives "Coach" and "Phone".
    const QString name = scope ? *scope : key;
    const QString fieldKey = scope ? key : QString();
    const CObjectIDList candidates =
        !m_home.isEmpty() ? document->GetRelatedItems(m_home, name) : document->FindItemsByText(name);
    // A single match is final, even when it answers false. None or several leave the name to the
    // sources below.
    if (candidates.size() == 1)
        return AnswerRelated(candidates[0], fieldKey, arg, out, mode, pictureArg);

    if (!scope) {
        if (GetInfoFieldText(document->GetInfoJob(), m_ownDetails, key, arg, out, mode, pictureArg))
            return true;
        if (document->GetInfo(nullptr, key, arg, out, mode, pictureArg))
            return true;
        return AnswerImageKey(key, out, mode);
    }
    if (document->GetInfo(scope, key, arg, out, mode, pictureArg))
        return true;
    // Asked after the document, so "image:no" gets the number text only if the document has no
    // answer.
    if (scope->compare(QLatin1String("image"), Qt::CaseInsensitive) == 0)
        return AnswerImageKey(key, out, mode);
    return false;
}
