#include "print/PrintToBitmap.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "pages/Page.h"
#include "pages/PageDrawing.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/BitmapFiles.h"
#include "print/IndexLine.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"

#include <QDir>
#include <QPainter>
#include <QTransform>

#include <new>
#include <vector>

namespace {

constexpr HRESULT kBitmapPathNotFound = hresultFromWin32(3);   // ERROR_PATH_NOT_FOUND
constexpr HRESULT kBitmapNotEnoughMemory = hresultFromWin32(8); // ERROR_NOT_ENOUGH_MEMORY
constexpr HRESULT kBitmapWriteFault = hresultFromWin32(29);     // ERROR_WRITE_FAULT
constexpr HRESULT kCannotCopy = hresultFromWin32(82);     // ERROR_CANNOT_MAKE


QString displayPath(CTheDocument* document) { return document ? document->GetDisplayPathName() : QString(); }

} // namespace

CPrintToBitmap::CPrintToBitmap(CTheDocument* document) : CPrintTo(document) {}

bool CPrintToBitmap::Open()
{
    const QString folder = GetPrintSettings().GetOutputFolder();
    if (folder.isEmpty() || QDir().mkpath(folder))
        return true;
    ui::messageBox(CannotCreateFolderText(folder), ui::Buttons::Ok, ui::Icon::Error);
    return SetError(kBitmapPathNotFound, true);
}

bool CPrintToBitmap::RenderPage(IPrintProgress*, CPage& page, int copies, int sequence)
{
    CCutMarks marks;
    page.GetCutMarks(marks);
    if (!GetPrintSettings().cutMarksOn || marks.IsEmpty())
        return WritePage(page, copies, sequence);
    const QSizeF inches = PageInches(page);
    std::vector<CutRecord> records;
    BuildCutRecords(marks, records, vekImage::VekUnitInch, float(inches.width()), float(inches.height()));
    for (int i = 0; i < int(records.size()); ++i)
        if (!WritePiece(page, copies, sequence, i, records[std::size_t(i)]))
            return false;
    return true;
}

void CPrintToBitmap::PrefetchPage(CPage& page)
{
    const CPrintSettings& s = GetPrintSettings();
    if (s.indexLineOn)
        return;
    CCutMarks marks;
    page.GetCutMarks(marks);
    if (s.cutMarksOn && !marks.IsEmpty())
        return;
    // The bitmap WritePage makes for the page.
    QSize pixels;
    QString message;
    if (!OutputBitmapSize(PageInches(page), s.bitmapDPI, &pixels, &message))
        return;
    PrefetchPageOnDevice(QRect(QPoint(0, 0), pixels), page, SheetInches(pixels, s.bitmapDPI), s.align);
}

bool CPrintToBitmap::EndPage(IPrintProgress*, bool notAborted)
{
    if (notAborted && GetPrintSettings().filenameUse == 2)
        GetPrintSettings().AdvanceNextNumber();
    return true;
}

bool CPrintToBitmap::CreateBitmap(QSizeF inches, CBitmapDC& dc)
{
    const int dpi = GetPrintSettings().bitmapDPI;
    QSize pixels;
    QString message;
    // A resolution or size out of bounds would ask for a bitmap no machine has: the user is told
    // why before anything is allocated.
    if (!OutputBitmapSize(inches, dpi, &pixels, &message)) {
        ui::messageBox(message, ui::Buttons::Ok, ui::Icon::Error);
        return SetError(E_INVALIDARG, true);
    }
    if (!dc.Create(dpi, dpi, pixels.width(), pixels.height()))
        return SetError(kBitmapNotEnoughMemory, false);
    return true;
}

bool CPrintToBitmap::WritePage(CPage& page, int copies, int sequence)
{
    const CPrintSettings& s = GetPrintSettings();
    const QString path = GetFilePath(page, copies, sequence, -1);
    if (GetProgress())
        GetProgress()->SetFileName(path);
    const QSizeF inches = PageInches(page);
    QSizeF output = inches;
    IndexLineRequest line;
    if (s.indexLineOn) {
        line = PageIndexLine(page, displayPath(GetDocument()));
        output = IndexLineOutputSize(inches.width(), inches.height(), line.settings, s.align);
    }
    CBitmapDC dc;
    if (!CreateBitmap(output, dc))
        return false;
    return DrawAndSave(dc, path, copies, [&](QImage& image) {
        if (s.indexLineOn) {
            DrawPageWithIndexLine(image, dc.dpiX(), page, line, s.align);
        } else {
            QPainter painter(&image);
            DrawPageOnDevice(painter, image.rect(), page, SheetInches(image.size(), dc.dpiX()), PageMirror::No,
                             s.align);
        }
    });
}

bool CPrintToBitmap::WritePiece(CPage& page, int copies, int sequence, int piece, const CutRecord& record)
{
    const QString path = GetFilePath(page, copies, sequence, piece);
    if (GetProgress())
        GetProgress()->SetFileName(path);
    const double w = ConvertLengthUnits(record.width, record.units, vekImage::VekUnitInch);
    const double h = ConvertLengthUnits(record.height, record.units, vekImage::VekUnitInch);
    CBitmapDC dc;
    if (!CreateBitmap(QSizeF(w, h), dc))
        return false;
    return DrawAndSave(dc, path, copies, [&](QImage& image) {
        QPainter painter(&image);
        DrawPageInFrame(painter, image.rect(), page, SheetInches(image.size(), dc.dpiX()), CutRecordFrame(record),
                        PageMirror::No, GetPrintSettings().align);
    });
}

bool CPrintToBitmap::DrawAndSave(CBitmapDC& dc, const QString& path, int copies,
                                 const std::function<void(QImage&)>& draw)
{
    try {
        draw(dc.image());
    } catch (...) {
        return SetFailure(std::current_exception());
    }
    if (IsPrintAborted())
        return false;
    if (!SaveBitmap(dc, path, copies))
        return false;
    PumpMessages();
    return !IsPrintAborted();
}

bool CPrintToBitmap::SaveBitmap(CBitmapDC& dc, const QString& path, int copies)
{
    const CPrintSettings& s = GetPrintSettings();
    vekImage::EncodeOptions options;
    if (!vekImage::fileFormatFromTypeNumber(s.bitmapFormat, &options.format))
        options.format = vekImage::FileFormat::Jpeg;
    options.quality = vekImage::jpegQualityFromCode(s.bitmapQuality);
    options.dpiX = dc.dpiX();
    options.dpiY = dc.dpiY();
    QImage pixels = dc.Release();
    com::Variant lut;
    if (!s.lut.isEmpty())
        s.lutList.FindByName(s.lut).GetSettings(lut);
    if (!lut.isEmpty() || s.sharpen.On) {
        if (const QString problem = OutputCorrectionsProblem(s.lut, lut, s.sharpen); !problem.isEmpty())
            return SetError(E_INVALIDARG, problem);
        // The print LUT and sharpening are the engine's, as on every other output.
        const auto bitmap = vekImage::Bitmap::create();
        HRESULT result = bitmap->setPixels(pixels);
        if (SUCCEEDED(result) && !lut.isEmpty())
            result = bitmap->ApplyLutSettings(lut);
        if (SUCCEEDED(result) && s.sharpen.On)
            result = bitmap->sharpen(s.sharpen.Kernel, s.sharpen.Strength);
        if (FAILED(result))
            return SetError(result, false);
        pixels = bitmap->image();
    }
    const QImage oriented = OrientOutputBitmap(pixels, s.mirror, s.bitmapRotate);
    // The engine writes through a save file: a failed write leaves no partial file behind.
    const auto written = vekImage::encodeImageFile(oriented, path, options);
    // The box names the file and why it could not be written (a full disk, a name too long for
    // the folder), as the other outputs do.
    if (!written.ok())
        return SetError(kBitmapWriteFault, written.error);
    if (s.toFileCopies && copies > 1) {
        QString message;
        if (!MakeNumberedCopies(path, copies, &message))
            return SetError(kCannotCopy, message);
    }
    return true;
}

QImage OrientOutputBitmap(const QImage& image, bool mirror, int quarterTurns)
{
    QImage result = mirror ? image.mirrored(true, false) : image;
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns != 0)
        result = result.transformed(QTransform().rotate(90.0 * turns));
    return result;
}

bool IndexLineTurnsPage(double w, double h, int position, int align)
{
    switch (position) {
    case 1: return false;
    case 2: return true;
    default:
        if (align == 6 || align == 7)
            return false;
        if (align == 8 || align == 9)
            return true;
        return w > h;
    }
}

void DrawPageWithIndexLine(QImage& bitmap, int dpi, CPage& page, const IndexLineRequest& line, int align)
{
    const QSizeF inches = PageInches(page);
    if (!IndexLineTurnsPage(inches.width(), inches.height(), line.settings.position, align)) {
        QPainter painter(&bitmap);
        DrawPageOnDevice(painter, bitmap.rect(), page, SheetInches(bitmap.size(), dpi), PageMirror::No, align, &line);
        return;
    }
    // The room comes from the page's height: the sheet is drawn upright and turned a quarter
    // clockwise into the bitmap, so that the line lies below the page once the file is turned
    // back upright.
    QImage upright(bitmap.height(), bitmap.width(), QImage::Format_RGB888);
    if (upright.isNull())
        throw std::bad_alloc();
    upright.setDotsPerMeterX(bitmap.dotsPerMeterY());
    upright.setDotsPerMeterY(bitmap.dotsPerMeterX());
    upright.fill(Qt::white);
    {
        QPainter painter(&upright);
        DrawPageOnDevice(painter, upright.rect(), page, SheetInches(upright.size(), dpi), PageMirror::No, align,
                         &line);
    }
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, upright.transformed(QTransform().rotate(90)));
}

void RegisterBitmapBackEnd()
{
    RegisterPrintTarget(PrintTargetKind::BitmapFiles,
                        [](CTheDocument* document) { return std::make_unique<CPrintToBitmap>(document); });
}
