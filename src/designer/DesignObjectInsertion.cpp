/*
 * Turns a rectangle drawn with an insert tool into a new object in the composite. Place rejects an
 * empty band, has create build the object for the tool and run its dialog, and adds the result
 * only when there is one, so a cancelled dialog leaves the composite untouched. Engine failures
 * are thrown as EngineError to the caller. The folder of the last chosen picture is shared by all
 * insertion objects and lasts as long as the program runs.
 */
#include "designer/DesignObjectInsertion.h"

#include "designer/DesignEditTextDlg.h"
#include "designer/DesignerDialogs.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/text/Text.h"
#include "platform/ui/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cmath>

using namespace vekImage;

namespace {

// A static inside a function is created on first use, so the folder is empty until a picture is
// chosen or SetLastGraphicFolder is called.
QString& insertionLastFolder()
{
    static QString folder;
    return folder;
}

template <class Interface>
std::shared_ptr<Interface> insertionCreate(const QUuid& classId, const QUuid& interfaceId)
{
    return createObjectAs<Interface>(classId, interfaceId);
}

// New objects start as fit pictures in their holes.
void insertionFitHole(const ImagePtr& object)
{
    auto hole = std::dynamic_pointer_cast<IImageHole>(object);
    if (!hole)
        throw EngineError(E_NOINTERFACE, iid::ImageHole);
    // The record is a local copy: its other settings are kept, and the new fit mode takes effect
    // only through setHoleRecord.
    HoleRecord record = hole->holeRecord();
    record.setFitMode(FitModeFit);
    hole->setHoleRecord(record);
}

} // namespace

// Gives the size in the composite's own units when the frame is relative and the composite is not;
// a composite that is no IImage counts as relative, so nothing is converted. A band can have
// negative sides, hence the absolute values: -40 by 25 gives 40 by 25.
TVekSize PlacedItemSize(const IComposite& composite, const TVekFrame& frame)
{
    TVekFrame placed = frame;
    const auto* image = dynamic_cast<const IImage*>(&composite);
    const std::int32_t units = image ? image->size().units : std::int32_t(VekUnitRelative);
    if (placed.units == VekUnitRelative && units != VekUnitRelative)
        placed = composite.MapFrameToUnits(placed, units);
    return TVekSize(placed.units, std::abs(placed.width), std::abs(placed.height));
}

CDesignObjectInsertion::CDesignObjectInsertion(IDesignerDialogs& dialogs) : m_dialogs(dialogs) {}

CDesignObjectInsertion::Placed CDesignObjectInsertion::Place(QWidget* parent, IComposite& composite, int tool,
                                                             const TVekFrame& band)
{
    Placed placed;
    // A band without area, such as a plain click, inserts nothing and keeps the tool armed for
    // another try.
    if (band.width == 0.0 || band.height == 0.0) {
        placed.keepTool = true;
        return placed;
    }
    // This is only the starting placement: create may replace it, so it must be passed to Add
    // after create has run.
    ContentPlacement placement = ContentPlacement::at(band);
    const ImagePtr object = create(parent, tool, &placement, PlacedItemSize(composite, band));
    if (!object)
        return placed;
    composite.Add(com::Variant(), QString(), band, placement, object);
    placed.object = object;
    return placed;
}

// Returns null when the user cancels or the tool is unknown, and Place then adds nothing.
ImagePtr CDesignObjectInsertion::create(QWidget* parent, int tool, ContentPlacement* placement,
                                        const TVekSize& placedSize)
{
    switch (tool) {
    case InsertGraphic:
        return OpenGraphic(parent);
    case InsertText: {
        auto text = insertionCreate<TextObject>(clsid::Text, iid::Text);
        text->setFont(0, -1, LogFontRecord{});
        text->setSizeRatio(0.85);
        if (!m_dialogs.EditText(parent, text, 0, placedSize))
            return {};
        // Reached only after OK. Text is also the one kind that changes the placement, filling its
        // item instead of keeping the one made from the band.
        text->setInsertionState(0);
        *placement = ContentPlacement::fillsItem();
        return text;
    }
    case InsertCurvedText: {
        auto curved = insertionCreate<CurvedText>(clsid::CurvedText, iid::CurvedText);
        curved->setFont(0, -1, LogFontRecord{});
        if (!m_dialogs.EditCurvedText(parent, curved, 0, placedSize))
            return {};
        if (const auto inner = curved->textObject())
            inner->setInsertionState(0);
        return curved;
    }
    case InsertBarcode: {
        const ImagePtr barcode = createObject(clsid::Barcode);
        return m_dialogs.EditBarcode(parent, barcode) ? barcode : ImagePtr();
    }
    case InsertImageHole: {
        // The only kind inserted without a dialog, so it can't be cancelled.
        const ImagePtr hole = createObject(clsid::ImageHole);
        insertionFitHole(hole);
        hole->setAttribute(QStringLiteral("image"), com::Variant());
        return hole;
    }
    case InsertLabeledImage: {
        const ImagePtr labeled = createObject(clsid::LabeledImage);
        insertionFitHole(labeled);
        return m_dialogs.EditLabeledHolder(parent, labeled) ? labeled : ImagePtr();
    }
    case InsertFill: {
        const ImagePtr fill = createObject(clsid::Fill);
        return m_dialogs.EditFill(parent, fill) ? fill : ImagePtr();
    }
    default:
        return {};
    }
}

ImagePtr CDesignObjectInsertion::OpenGraphic(QWidget* parent)
{
    const QString path = m_dialogs.OpenGraphicFile(parent, insertionLastFolder(), GraphicFilters());
    if (path.isEmpty())
        return {};
    // Remembered as soon as a file is chosen, so the next dialog starts there even if this file
    // fails to load.
    insertionLastFolder() = QFileInfo(path).absolutePath();

    auto file = insertionCreate<IGraphicFile>(clsid::GraphicFile, iid::GraphicFile);
    // Three outcomes: a failure code throws, S_OK means a vector picture was read, and another
    // success code such as S_FALSE passes the file on to the bitmap loader below.
    HRESULT hr = file->loadFile(path);
    if (FAILED(hr))
        throw EngineError(hr, iid::GraphicFile, file->errorText());
    if (hr == S_OK) {
        auto graphic = insertionCreate<IVectorGraphic>(clsid::VectorGraphic, iid::VectorGraphic);
        graphic->setGraphicFile(file);
        return std::dynamic_pointer_cast<IImage>(graphic);
    }

    auto bitmap = insertionCreate<IBitmap>(clsid::Bitmap, iid::Bitmap);
    bitmap->setDraftLimit(0);   // the whole picture, not a draft
    hr = bitmap->loadFile(path);
    if (FAILED(hr))
        throw EngineError(hr, iid::Bitmap, bitmap->errorText());
    if (hr != S_OK) {
        // Neither loader reads it: say so, instead of inserting nothing without a word.
        m_dialogs.ShowError(parent, QCoreApplication::translate("CDesignObjectInsertion",
                                                                "%1\nis not a picture the designer can read.")
                                        .arg(QDir::toNativeSeparators(path)));
        return {};
    }
    // Cancelling the mask dialog drops the loaded bitmap and with it the whole insertion.
    if (!m_dialogs.BitmapMask(parent, bitmap))
        return {};
    auto raster = insertionCreate<IRasterGraphic>(clsid::RasterGraphic, iid::RasterGraphic);
    raster->setBitmap(bitmap);
    return std::dynamic_pointer_cast<IImage>(raster);
}

// Builds Qt's filter string, a name with its patterns in brackets and ;; between entries. The
// first entry is the union of the next two, so an extension added to one of those belongs there as
// well.
QString CDesignObjectInsertion::GraphicFilters()
{
    return QStringList{
        ui::loadString(579) + QStringLiteral(" (*.svg *.wmf *.emf *.bmp *.png *.jpg *.jpeg *.tif *.tiff)"),
        ui::loadString(580) + QStringLiteral(" (*.bmp *.png *.jpg *.jpeg *.tif *.tiff)"),
        ui::loadString(581) + QStringLiteral(" (*.svg *.wmf *.emf)"),
        ui::loadString(576) + QStringLiteral(" (*)"),
    }.join(QStringLiteral(";;"));
}

QString CDesignObjectInsertion::LastGraphicFolder()
{
    return insertionLastFolder();
}

// Affects every insertion object, not just one view's, because the folder is shared.
void CDesignObjectInsertion::SetLastGraphicFolder(const QString& folder)
{
    insertionLastFolder() = folder;
}
