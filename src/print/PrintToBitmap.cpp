#include "print/PrintToBitmap.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "pages/Page.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/BitmapFiles.h"
#include "print/IndexLine.h"
#include "print/PageDrawing.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <vector>

namespace {

constexpr HRESULT kPathNotFound = hresultFromWin32(3);   // ERROR_PATH_NOT_FOUND
constexpr HRESULT kNotEnoughMemory = hresultFromWin32(8); // ERROR_NOT_ENOUGH_MEMORY
constexpr HRESULT kWriteFault = hresultFromWin32(29);     // ERROR_WRITE_FAULT
constexpr HRESULT kCannotCopy = hresultFromWin32(82);     // ERROR_CANNOT_MAKE


QString displayPath(CTheDocument* document) { return document ? document->GetDisplayPathName() : QString(); }

} // namespace

CPrintToBitmap::CPrintToBitmap(CTheDocument* document) : CPrintTo(document) {}

bool CPrintToBitmap::Open()
{
    const QString folder = GetPrintSettings().GetOutputFolder();
    if (folder.isEmpty() || QDir().mkpath(folder))
        return true;
    ui::messageBox(ui::loadString(kStringCannotCreateFolder).replace(QStringLiteral("%1!s!"), folder), ui::Buttons::Ok,
                   ui::Icon::Error);
    return SetError(kPathNotFound, true);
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
        return SetError(kNotEnoughMemory, false);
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
    QString indexText;
    if (s.indexLineOn) {
        const IndexLineSettings& line = GetIndexLineSettings();
        const IndexLinePage texts{page.GetImageNumberText(), page.GetImageNameText(), page.GetAdjustmentText(),
                                  page.GetTitle()};
        indexText = FormatIndexLine(line, displayPath(GetDocument()), texts);
        output = IndexLineOutputSize(inches.width(), inches.height(), line, s.align);
    }
    CBitmapDC dc;
    if (!CreateBitmap(output, dc))
        return false;
    return DrawAndSave(dc, path, copies, [&](QImage& image) {
        if (s.indexLineOn) {
            DrawPageWithIndexLine(image, dc.dpiX(), page, indexText, s.align);
        } else {
            QPainter painter(&image);
            DrawPageAligned(painter, image.rect(), dc.dpiX(), dc.dpiY(), page, false, s.align);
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
    const double x = ConvertLengthUnits(record.centreX, record.units, vekImage::VekUnitInch) - w / 2;
    const double y = ConvertLengthUnits(record.centreY, record.units, vekImage::VekUnitInch) - h / 2;
    CBitmapDC dc;
    if (!CreateBitmap(QSizeF(w, h), dc))
        return false;
    return DrawAndSave(dc, path, copies, [&](QImage& image) {
        QPainter painter(&image);
        DrawPageRegion(painter, image.rect(), dc.dpiX(), page, QRectF(x, y, w, h));
    });
}

bool CPrintToBitmap::DrawAndSave(CBitmapDC& dc, const QString& path, int copies,
                                 const std::function<void(QImage&)>& draw)
{
    try {
        draw(dc.image());
    } catch (...) {
        return SetError(ExceptionCode(std::current_exception()), false);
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
    if (!written.ok())
        return SetError(kWriteFault, false);
    if (s.toFileCopies && copies > 1) {
        QString message;
        if (!MakeNumberedCopies(path, copies, &message))
            return SetError(kCannotCopy, false);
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

void DrawPageWithIndexLine(QImage& bitmap, int dpi, CPage& page, const QString& text, int align)
{
    const IndexLineSettings& line = GetIndexLineSettings();
    const QSizeF inches = PageInches(page);
    QImage upright(int(std::lround(inches.width() * dpi)), int(std::lround(inches.height() * dpi)),
                   QImage::Format_RGB888);
    upright.fill(Qt::white);
    {
        QPainter painter(&upright);
        DrawPageAligned(painter, upright.rect(), dpi, dpi, page, false, 1);
    }
    const bool turned = IndexLineTurnsPage(inches.width(), inches.height(), line.position, align);
    const QImage placed = turned ? upright.transformed(QTransform().rotate(90)) : upright;
    // The strip comes first (left in the bitmap, below the page once the file is turned upright):
    // the line reads along the page's edge.
    const int strip = int(std::lround(IndexLineStripInches(line) * dpi));
    QPainter painter(&bitmap);
    painter.drawImage(strip, 0, placed);
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(line.height * dpi / 72.0))));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.translate(0, bitmap.height());
    painter.rotate(-90);
    const int flags = line.align == 1 ? Qt::AlignRight : line.align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    painter.drawText(QRect(0, 0, bitmap.height(), strip), flags | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void RegisterBitmapBackEnd()
{
    RegisterPrintTarget(PrintTargetKind::BitmapFiles,
                        [](CTheDocument* document) { return std::make_unique<CPrintToBitmap>(document); });
}
