#include "pages/Page.h"

#include "colour/IcmTransforms.h"
#include "imaging/model/ClassIds.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PageImageHolder.h"
#include "pages/PageImages.h"

#include <QPainter>

#include <cmath>

bool CPage::s_bUseDrafts = false;
bool (*CPage::s_beforePictureLoad)() = nullptr;

CPage::CPage(CTheDocument* document) : CTheDocumentUser(document), m_holder(std::make_unique<PageImageHolder>(*this)) {}

CPage::~CPage() = default;

QString CPage::GetTitle() const { return {}; }
QString CPage::GetSizeSource() const { return {}; }
PageSizeDesign CPage::GetSizeDesign() const { return {}; }
QString CPage::GetImageNumberText() const { return {}; }
QString CPage::GetImageNameText() const { return {}; }
QString CPage::GetExtraText() const { return {}; }
QString CPage::GetAdjustmentText() const { return {}; }

int CPage::GetVariantCount() const { return 1; }
int CPage::GetVariant() const { return 0; }
int CPage::SetVariant(int) { return -1; }

bool CPage::IsComposite() const { return false; }
void CPage::PrepareImage() {}
bool CPage::HasPendingSteps() { return false; }
bool CPage::CanStartSteps() { return false; }
bool CPage::DoNextStep(int*) { return false; }
void CPage::PrepareForOutput() {}
void CPage::PrepareForUnshownOutput() { PrepareForOutput(); }
bool CPage::PrepareNextPartForOutput()
{
    PrepareForOutput();
    return false;
}
bool CPage::IsPreparingAhead() const { return false; }
bool CPage::NextPartDraftFile(QString*, std::int64_t*) { return false; }
QString CPage::DrawnImageKey() const { return {}; }

namespace {

// Whether the page is wider and taller than nothing, with its size in inches.
bool hasSize(const CPage& page, vekImage::TVekSize* inches)
{
    vekImage::TVekSize size;
    page.GetPageSize(size);
    *inches = size.ConvertUnits(vekImage::VekUnitInch);
    return std::isfinite(inches->width) && std::isfinite(inches->height) && inches->width > 0 && inches->height > 0;
}

} // namespace

QString PageSizeFault(const CPage& page)
{
    vekImage::TVekSize inches;
    if (hasSize(page, &inches))
        return {};
    // A template that was not found gives 0 × 0 as well: that size would hide the cause (a
    // design folder missing, a named pipe in a template's place).
    if (const PageSizeDesign design = page.GetSizeDesign(); design.designs) {
        if (const QString cause = DesignUnusableCause(*design.designs, design.name, page.GetSizeSource()); !cause.isEmpty())
            return cause;
        // Found on the look again (a share mounted since the last scan).
        if (hasSize(page, &inches))
            return {};
    }
    const QString source = page.GetSizeSource();
    return QStringLiteral("The page of %1 is %2 × %3 inches: a page must be wider and taller than 0 inches to be shown or printed")
        .arg(source.isEmpty() ? QLatin1Char('"') + page.GetTitle() + QLatin1Char('"') : source,
             QString::number(inches.width), QString::number(inches.height));
}

CCutMarks& CPage::GetCutMarks(CCutMarks& marks) const
{
    marks = CCutMarks();
    return marks;
}

bool CPage::HasSeparateLayer() const { return false; }

void CPage::Draw(QPainter& painter, int index, const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& frame,
                 const vekImage::TVekRenderRecord& record, std::uint32_t flags, std::uint32_t further)
{
    (void)further;
    const vekImage::ImagePtr image = GetPageImage(index);
    if (!image)
        return;
    // Errors left over from a drawing that did not come through here are not this one's.
    ForgetImageFileErrors();
    do
        DrawImageOnce(painter, *image, mapping, frame, record, flags);
    while (AskAboutImageFileErrors());
}

void CPage::ForgetImageFileErrors() { m_holder->TakeFileErrors(); }

bool CPage::AskAboutImageFileErrors()
{
    // An image file found missing while the engine drew left its hole empty; only now, with the
    // engine done, may the user be asked.
    for (const PageImageHolder::FileError& failure : m_holder->TakeFileErrors()) {
        const ImageFileChoice choice = AskImageFileError(GetDocument(), failure.key, failure.error);
        // The user has seen the failure in the box: it ends the drawing with nothing more to
        // show.
        if (choice == ImageFileChoice::Abort)
            throw CReportedException(failure.error);
        if (choice == ImageFileChoice::Retry)
            return true;
    }
    return false;
}

void CPage::DrawImageOnce(QPainter& painter, vekImage::IImage& image, const vekImage::TVekMapping& mapping,
                          const vekImage::TVekFrame& frame, const vekImage::TVekRenderRecord& record, std::uint32_t flags)
{
    QRect rect = vekImage::ComposeFrameTransform(frame, mapping).ToRect().ToQRect();
    if (flags & vekImage::DrawMirror) {
        // The engine mirrors the page about the device rectangle's centre line: the white goes
        // where the page lands.
        const QRect device = mapping.deviceRect.ToQRect();
        rect.moveLeft(device.left() + device.right() - rect.right());
    }
    painter.fillRect(rect, Qt::white);

    HRESULT hr = S_OK;
    if (flags & vekImage::DrawPrintTransform) {
        colour::IcmPrint transform(painter.device());
        hr = transform.DrawImage(QStringLiteral("_Tolvi_IcmTransform"), image, painter, mapping, frame, record, flags);
    } else {
        colour::IcmDisplay transform(painter.device());
        hr = transform.DrawImage(QStringLiteral("_Tolvi_IcmTransform"), image, painter, mapping, frame, record, flags);
    }
    vekImage::checkEngineResult(hr, vekImage::iid::Image);
}

void CPage::SetImageInterface(storage::StoragePtr storage)
{
    if (storage != m_outputStorage)
        m_outputStorage = std::move(storage);
}

void CPage::SetImageFolder(const QString& folder) { m_imageFolder = folder; }

