#include "pages/PageKinds.h"

#include "details/DetailsFields.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/NamesTable.h"
#include "joblists/InfoSources.h"
#include "pages/Page.h"
#include "pages/PageImages.h"
#include "pages/RenderItems.h"

using namespace vekImage;

TVekSize DesignPageSize(const TVekSize& designSize)
{
    switch (designSize.units) {
    case VekUnitInch:
    case VekUnitMillimetre:
    case VekUnitTwips: {
        const TVekSize inches = designSize.ConvertUnits(VekUnitInch);
        return TVekSize(VekUnitInch, inches.width, inches.height, 0.0);
    }
    default:
        return TVekSize(VekUnitInch, 0.0, 0.0, 0.0);
    }
}

QString FormatCorrectionsText(const std::array<std::int32_t, 6>& values)
{
    auto part = [](const char* letter, std::int32_t value) {
        return QString::fromLatin1(letter) + (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value);
    };
    return QStringList{part("I", values[3]), part("C", values[4]), part("R", values[0]),
                       part("G", values[1]), part("B", values[2]), part("S", values[5])}
        .join(u'/');
}

bool HasFieldValue(const com::Variant& value)
{
    if (value.vt() == com::VT_EMPTY || value.vt() == com::VT_NULL)
        return false;
    return value.vt() != com::VT_BSTR || !value.bstrVal().isEmpty();
}

bool AskFolderChain(CTheDocument& document, QString folder, std::set<QString> seen, const QString& key,
                    std::int32_t arg, com::Variant* out, std::int32_t mode, std::int32_t pictureArg)
{
    for (; !folder.isEmpty() && seen.insert(folder).second; folder = document.FindLinkedParent(folder)) {
        if (!document.HasFolder(folder))
            continue;
        const Details details{document.GetFolderFields(), document.GetFolderValues(folder)};
        com::Variant value;
        if (GetInfoFieldText(document.GetInfoJob(), details, key, arg, &value, mode, pictureArg)
            && HasFieldValue(value)) {
            *out = value;
            return true;
        }
    }
    return false;
}

void VisitDesignHoles(const ImagePtr& design, const DesignHoleVisitor& visitor)
{
    if (!design)
        throw EngineError(E_POINTER, iid::Image);
    const TVekSize size = design->size();
    const TVekFrame own(size.units, size.width * 0.5, size.height * 0.5, size.width, size.height, 0.0);
    const TVekFrame unit(VekUnitPixel, 0.0, 0.0, 1.0, 1.0, 0.0);
    TVekMapping mapping;
    // A design of zero width or height raises IllegalMappingParameter here.
    MakePixelMapping(mapping, own, unit);
    const auto layout = std::make_shared<ImageLayout>();
    layout->layoutImage(design, own, mapping);

    for (int i = 0; i < layout->count(); ++i) {
        const ParseItemPtr item = layout->item(i);
        const ParseItemPtr parent = item ? item->parent() : nullptr;
        const ImagePtr object = item ? item->object() : nullptr;
        if (!parent || !object)
            continue;
        const auto composite = std::dynamic_pointer_cast<IComposite>(parent->object());
        if (!composite || std::dynamic_pointer_cast<ILabeledImage>(object))
            continue;
        if (std::dynamic_pointer_cast<IImageHole>(object)) {
            if (visitor.hole)
                visitor.hole(InsertIntoComposite(composite, object));
        } else if (std::dynamic_pointer_cast<INamesTable>(object)) {
            if (visitor.namesTable)
                visitor.namesTable(*std::dynamic_pointer_cast<INamesTable>(InsertIntoComposite(composite, object)));
        }
    }
}

ImagePtr ComposeJobPicture(CTheDocument& document, const QString& imageKey, const BitmapPtr& bitmap, bool draft)
{
    const JobImageExtras extras = GetJobImageExtras(document, imageKey, QString(), draft);
    ImagePtr picture =
        CreateRasterGraphic(bitmap, extras.mask, extras.background, document.GetImageCropScale(imageKey));
    picture->setAttribute(QStringLiteral("_Tolvi_IcmTransform"), com::Variant(document.FindImageList(imageKey)));
    return picture;
}

PagePicture MakePagePicture(CPage& page, const QString& imageKey, int index)
{
    PagePicture result;
    CTheDocument* document = page.GetDocument();
    if (!document || !document->ImageExists(imageKey))
        return result;
    result.exists = true;
    if (index == 2) {
        result.bitmap = page.GetImageBitmapForKey(imageKey, &result.ignored);
    } else {
        try {
            result.bitmap = document->GetImageBitmap(imageKey, index == 0 ? 4 : 2);
        } catch (const CMyException& error) {
            // The preview shows the page without a picture whose file has gone, and tells of it
            // once; anything else fails the page as before.
            if (!IsImageFileError(error) || !PreviewImageFiles::Keep(document, imageKey, error))
                throw;
            result.ignored = true;
        }
    }
    if (result.bitmap)
        result.object = ComposeJobPicture(*document, imageKey, result.bitmap, index == 2);
    // The printed picture is known by its key, as a hole's picture is: an output that can place
    // the photo's own file (PDF) does so instead of encoding its pixels again, which for a class
    // picture of hundreds of subjects took longer than the rest of its page.
    if (index == 2 && result.object)
        NameJobPicture(*result.object, *document, imageKey);
    // The printed picture goes with a print-job page once, like every job image a page shows.
    // A key that no stream can be named after leaves the picture inside the page.
    if (index == 2 && result.bitmap) {
        try {
            page.StoreBitmapInOutput(imageKey, result.bitmap);
        } catch (const CMyException&) {
        }
    }
    return result;
}
