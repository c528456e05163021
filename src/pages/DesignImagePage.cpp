#include "pages/DesignImagePage.h"

#include "designs/DesignCollection.h"
#include "foundation/Exceptions.h"
#include "details/ImagesList.h"
#include "imaging/model/ImageHole.h"
#include "pages/PageImages.h"
#include "pages/PageKinds.h"
#include "pages/RenderItems.h"

using namespace vekImage;

CDesignImagePage::CDesignImagePage(CTheDocument* document, const char* unit, int badIndexLine)
    : CPage(document), m_unit(unit), m_badIndexLine(badIndexLine)
{
}

QString CDesignImagePage::GetImageNumberText() const
{
    CTheDocument* document = GetDocument();
    return QString::number(document ? document->GetImageNumber(m_imageKey) : 0);
}

QString CDesignImagePage::GetImageNameText() const
{
    CTheDocument* document = GetDocument();
    return document ? document->GetImageName(m_imageKey, false) : QString();
}

QString CDesignImagePage::GetAdjustmentText() const
{
    CTheDocument* document = GetDocument();
    if (!document)
        return {};
    std::array<std::int32_t, 6> values{};
    if (document->ImageExists(m_imageKey))
        values = document->GetImageExtraSettings(m_imageKey).values;
    return FormatCorrectionsText(values);
}

bool CDesignImagePage::IsHorizontal() const
{
    if (!m_horizontal) {
        CTheDocument* document = GetDocument();
        if (!(document && document->ImageExists(m_imageKey)))
            return *(m_horizontal = true);
        try {
            m_horizontal = document->IsImageWide(m_imageKey);
        } catch (const CMyException& error) {
            // A picture whose file is missing or unreadable is asked about when the page image is
            // built, as every picture is; until then the page takes the shape of a page without
            // one, and learns its own from the picture a Retry finds.
            if (!IsImageFileError(error))
                throw;
            return true;
        }
    }
    return *m_horizontal;
}

TVekSize& CDesignImagePage::GetPageSize(TVekSize& size) const
{
    CDesigns& designs = Designs();
    if (!designs.HasDesign(m_designName))
        return size = TVekSize(VekUnitInch, 0.0, 0.0, 0.0);
    return size = DesignPageSize(designs.GetDesignFor(m_designName, IsHorizontal())->size());
}

PageSizeDesign CDesignImagePage::GetSizeDesign() const
{
    return {&Designs(), m_designName};
}

ImagePtr CDesignImagePage::GetPageImage(int index)
{
    if (index < 0 || index > 2)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", m_unit, m_badIndexLine);
    ImagePtr& image = m_pageImages[std::size_t(index)];
    if (!image)
        image = BuildImage(index);
    return image;
}

CCutMarks& CDesignImagePage::GetCutMarks(CCutMarks& marks) const
{
    CDesigns& designs = Designs();
    marks = designs.HasDesign(m_designName) ? designs.FindDesign(m_designName)->GetCutMarks() : CCutMarks();
    return marks;
}

ImagePtr CDesignImagePage::BuildDesignImage(int index, CInfoSource& source, bool rotateHoles,
                                            const std::function<void(INamesTable&)>& fillNamesTable)
{
    CDesigns& designs = Designs();
    if (!designs.HasDesign(m_designName))
        return nullptr;
    const PagePicture picture = MakePagePicture(*this, m_imageKey, index);
    if (picture.exists && !picture.bitmap && !picture.ignored)
        return nullptr;
    if (picture.bitmap && !m_horizontal)
        m_horizontal = picture.bitmap->width() > picture.bitmap->height();
    const CompositePtr design = designs.GetDesignFor(m_designName, IsHorizontal());
    RenderPageItems(design, source, index == 2, rotateHoles);
    DesignHoleVisitor visitor;
    visitor.hole = [&](const ImagePtr& hole) {
        if (const auto target = std::dynamic_pointer_cast<IImageHole>(hole))
            target->setImage(picture.object);
    };
    visitor.namesTable = fillNamesTable;
    VisitDesignHoles(design, visitor);
    return design;
}
