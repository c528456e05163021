/*
 * Prints one folder's header by filling a named folder header design, with the page itself as the
 * source of the field values. GetPageImage keeps what BuildImage makes, and BuildImage hands the
 * page to RenderPageItems, whose fields GetInfo answers. Size and cut marks are read from the
 * collection at each call instead. Without the design the size is zero, the image null and the cut
 * marks default.
 */
#include "pages/FolderHeaderPage.h"

#include "_common/include/ObjectID.h"
#include "designs/DesignCollection.h"
#include "joblists/InfoSources.h"
#include "pages/PageKinds.h"
#include "pages/RenderItems.h"

using namespace vekImage;

namespace {
constexpr const char* kFolderHeaderPageUnit = "FolderHeaderPage";
}

// A null document is accepted: the folder source then gets a null job, and GetInfo returns before
// using it.
CFolderHeaderPage::CFolderHeaderPage(CTheDocument* document, const QString& folderKey, const QString& designName)
    : CPage(document),
      m_designName(designName),
      m_folderKey(folderKey),
      m_folderSource(std::make_unique<CFolderInfoSource>(document ? &document->GetInfoJob() : nullptr, folderKey))
{
}

// Defined here because the header only forward-declares CFolderInfoSource, and unique_ptr needs
// the whole type to delete it.
CFolderHeaderPage::~CFolderHeaderPage() = default;

QString CFolderHeaderPage::GetTitle() const
{
    CTheDocument* document = GetDocument();
    return document && document->HasFolder(m_folderKey) ? document->GetFolderText(m_folderKey) : QString();
}

TVekSize& CFolderHeaderPage::GetPageSize(TVekSize& size) const
{
    CDesigns& designs = GetFolderHeaderDesigns();
    if (!designs.HasDesign(m_designName))
        return size = TVekSize(VekUnitInch, 0.0, 0.0, 0.0);
    return size = DesignPageSize(designs.GetDesign(m_designName)->size());
}

QString CFolderHeaderPage::GetSizeSource() const
{
    return QStringLiteral("folder header template \"%1\"").arg(m_designName);
}

PageSizeDesign CFolderHeaderPage::GetSizeDesign() const
{
    return {&GetFolderHeaderDesigns(), m_designName};
}

ImagePtr CFolderHeaderPage::GetPageImage(int index)
{
    if (index < 0 || index > 2)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kFolderHeaderPageUnit, 96);
    ImagePtr& image = m_images[std::size_t(index)];
    // Indexes 0 and 1 are both final but fill separate slots. A null result is not remembered, so
    // the next request tries the build again.
    if (!image)
        image = BuildImage(index == 2);
    return image;
}

ImagePtr CFolderHeaderPage::BuildImage(bool draft)
{
    CDesigns& designs = GetFolderHeaderDesigns();
    if (!designs.HasDesign(m_designName))
        return nullptr;
    const CompositePtr design = designs.GetDesign(m_designName);
    RenderPageItems(design, *this, draft, false);
    return design;
}

CCutMarks& CFolderHeaderPage::GetCutMarks(CCutMarks& marks) const
{
    CDesigns& designs = GetFolderHeaderDesigns();
    marks = designs.HasDesign(m_designName) ? designs.FindDesign(m_designName)->GetCutMarks() : CCutMarks();
    return marks;
}

bool CFolderHeaderPage::GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                                std::int32_t mode, std::int32_t pictureArg)
{
    CTheDocument* document = GetDocument();
    if (!document)
        return false;
    if (m_folderSource->GetInfo(scope, key, arg, out, mode, pictureArg))
        return true;
    // A relationship of the folder that names exactly one object answers from that object.
    const QString relation = scope ? *scope : key;
    // Scope "Teacher" with key "name" asks the related teacher for "name"; key "Teacher" alone
    // asks it with an empty key.
    const QString relatedKey = scope ? key : QString();
    const CObjectIDList related = document->GetRelatedItems(m_folderKey, relation);
    // With exactly one related object its answer is final, even false; none or several go on to
    // the document.
    if (related.size() == 1) {
        CFolderInfoSource source(&document->GetInfoJob(), related[0]);
        return source.GetInfo(nullptr, relatedKey, arg, out, mode, pictureArg);
    }
    return document->GetInfo(scope, key, arg, out, mode, pictureArg);
}
