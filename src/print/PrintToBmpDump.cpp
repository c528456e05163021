#include "print/PrintToBmpDump.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "foundation/ComSupport.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "joblists/InfoSources.h"
#include "pages/Page.h"
#include "pages/PageDrawing.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/BitmapFiles.h"
#include "print/Cutter.h"
#include "print/IndexLine.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"
#include "print/PrintToBitmap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr HRESULT kNotEnoughMemory = hresultFromWin32(8); // ERROR_NOT_ENOUGH_MEMORY
constexpr HRESULT kWriteFault = hresultFromWin32(29);     // ERROR_WRITE_FAULT
constexpr HRESULT kInvalidName = hresultFromWin32(123);   // ERROR_INVALID_NAME
constexpr int kAppTitleString = 57344;


QString applicationTitle()
{
    const QString title = ui::loadString(kAppTitleString);
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

// A name the server answered is written only where a file can be made: an absolute path in a
// folder that exists, naming no folder. Anything else would write somewhere the server does not
// look, or nowhere.
bool CanCreateFile(const QString& name)
{
    if (name.isEmpty())
        return false;
    const QFileInfo info(name);
    if (!info.isAbsolute() || info.fileName().isEmpty() || info.isDir())
        return false;
    return info.absoluteDir().exists();
}

} // namespace

// One file's worth of output: a whole page or one piece of it.
struct CPrintToBmpDump::Output {
    QString title;
    QString outputName;
    QSizeF inches; // the size drawn, before any turn and without the code strip
    int count = 1; // the copies the server is told to make of the file
    bool withCode = false;
    std::function<void(QImage&, int dpi)> draw;
};

CPrintToBmpDump::CPrintToBmpDump(CTheDocument* document) : CPrintTo(document)
{
}

CPrintToBmpDump::~CPrintToBmpDump() = default;

bool CPrintToBmpDump::SetSubject(CItemInfoSource& source, const QString&)
{
    if (m_cutter && GetPrintSettings().printCutter)
        return m_cutter->BeginSubject(source);
    return true;
}

bool CPrintToBmpDump::ServerFailed(HRESULT hr)
{
    if (!HasFailed())
        ui::messageBox(BmpDumpErrorText(m_object, hr), ui::Buttons::Ok, ui::Icon::Error);
    return SetError(hr, true);
}

bool CPrintToBmpDump::Open()
{
    const CPrintSettings& s = GetPrintSettings();
    // A cut-file folder whose name is not its name on disk stops the run before the server is
    // started or anything is made.
    if (s.printCutter) {
        if (const QString fault = ScrCutFolderFault(LoadScrCutterSettings().path); !fault.isEmpty())
            return SetError(hresultFromWin32(3), fault); // ERROR_PATH_NOT_FOUND, as a folder that cannot be made
    }
    HRESULT hr = com::ClassFactory::instance().create(s.bmpDump.clsid, &m_object);
    if (SUCCEEDED(hr)) {
        m_server = com::queryInterface<IBmpDumpServer>(m_object);
        if (!m_server)
            hr = E_NOINTERFACE;
    }
    if (FAILED(hr) || !m_server) {
        m_object.reset();
        m_server.reset();
        ui::messageBox(ui::loadString(kStringCannotCreatePlugin), ui::Buttons::Ok, ui::Icon::Error);
        return SetError(FAILED(hr) ? hr : E_NOINTERFACE, true);
    }
    LoadObjectFromRegistryBag(BmpDumpSection(), m_object);

    hr = m_server->GetOutputParameters(&m_parameters);
    if (SUCCEEDED(hr)) {
        m_paper = BmpDumpPaper();
        if (auto paper = com::queryInterface<IBmpDumpPaper>(m_object)) {
            if (FAILED(paper->GetPaper(&m_paper)))
                m_paper = BmpDumpPaper();
        }
        m_fitter = com::queryInterface<IBmpDumpFitter>(m_object);
        m_fitter2 = com::queryInterface<IBmpDumpFitter2>(m_object);
        const QString job = GetDocument() ? GetDocument()->GetJobTitle() : QString();
        hr = m_server->BeginJob(applicationTitle(), job);
    }
    if (FAILED(hr))
        return ServerFailed(hr);

    auto format = com::queryInterface<IBmpDumpFormat>(m_object);
    if (!format)
        return ServerFailed(E_NOINTERFACE);
    hr = format->GetFileFormat(&m_format);
    BmpDumpQuality quality;
    if (SUCCEEDED(hr))
        hr = format->GetQuality(&quality);
    if (FAILED(hr))
        return ServerFailed(hr);
    m_quality = BmpDumpQuality();
    if (quality.custom != 0) {
        m_quality.custom = 1;
        m_quality.code = quality.code;
        m_quality.percent = quality.percent;
    }

    if (s.printCutter) {
        m_cutter = std::make_unique<CSCRCutter>();
        if (!m_cutter->OpenCutFile(GetDocument() ? GetDocument()->GetJobTitle() : QString())) {
            const HRESULT error = m_cutter->LastError() ? m_cutter->LastError() : E_FAIL;
            if (!m_cutter->LastErrorText().isEmpty())
                return SetError(error, m_cutter->LastErrorText());
            return SetError(error, false);
        }
    }
    return true;
}

bool CPrintToBmpDump::RenderPage(IPrintProgress*, CPage& page, int copies, int sequence)
{
    const CPrintSettings& s = GetPrintSettings();
    if (!m_server)
        return false;
    const QString title = page.GetTitle();
    // The output name without folder and extension; `number` is the copies count, or which
    // print of the copies this file is when each print is a file of its own.
    const auto outputName = [&](int section, int number) {
        return QFileInfo(GetFileName(page, number, sequence, section)).completeBaseName();
    };
    CCutMarks marks;
    page.GetCutMarks(marks);
    const QSizeF inches = PageInches(page);

    if (!s.cutMarksOn || (marks.IsEmpty() && !s.printCutter)) {
        HRESULT hr = m_server->BeginPage(title, 1);
        if (FAILED(hr))
            return ServerFailed(hr);
        Output output;
        output.title = title;
        output.outputName = outputName(-1, copies);
        output.count = copies;
        output.inches = inches;
        IndexLineRequest line;
        if (s.indexLineOn) {
            line = PageIndexLine(page, GetDocument() ? GetDocument()->GetDisplayPathName() : QString());
            output.inches = IndexLineOutputSize(inches.width(), inches.height(), line.settings, s.align);
        }
        output.draw = [&](QImage& image, int dpi) {
            if (s.indexLineOn) {
                DrawPageWithIndexLine(image, dpi, page, line, s.align);
            } else {
                QPainter painter(&image);
                DrawPageOnDevice(painter, image.rect(), page, SheetInches(image.size(), dpi), PageMirror::No,
                                 s.align);
            }
        };
        const bool ok = Transfer(page, output);
        hr = m_server->EndPage(ok);
        if (FAILED(hr))
            return ServerFailed(hr);
        return ok;
    }

    std::vector<CutRecord> records;
    if (!marks.IsEmpty())
        BuildCutRecords(marks, records, vekImage::VekUnitInch, float(inches.width()), float(inches.height()));
    if (records.empty()) {
        CutRecord whole;
        whole.units = vekImage::VekUnitInch;
        whole.centreX = inches.width() / 2;
        whole.centreY = inches.height() / 2;
        whole.width = inches.width();
        whole.height = inches.height();
        records.push_back(whole);
    }
    const int pieces = int(records.size());
    HRESULT hr = m_server->BeginPage(title, pieces);
    if (FAILED(hr))
        return ServerFailed(hr);
    CCutter* cutter = s.printCutter ? m_cutter.get() : nullptr;
    if (cutter && !cutter->BeginPage(title, pieces))
        SetError(cutter->LastError() ? cutter->LastError() : E_FAIL, false);
    // With the cutter each print is its own file with its own code and line, so copies go out
    // one by one; without it the server makes the copies of each piece.
    const int rounds = cutter ? copies : 1;
    bool ok = !HasFailed();
    for (int round = 0; ok && round < rounds; ++round) {
        for (int i = 0; ok && i < pieces; ++i) {
            const CutRecord& record = records[std::size_t(i)];
            const double w = ConvertLengthUnits(record.width, record.units, vekImage::VekUnitInch);
            const double h = ConvertLengthUnits(record.height, record.units, vekImage::VekUnitInch);
            const vekImage::TVekFrame cut = CutRecordFrame(record);
            Output output;
            output.title = title;
            output.outputName = outputName(pieces == 1 ? -1 : i, cutter ? round + 1 : copies);
            output.inches = QSizeF(w, h);
            output.count = cutter ? 1 : copies;
            output.withCode = cutter != nullptr;
            output.draw = [&page, cut, align = s.align](QImage& image, int dpi) {
                QPainter painter(&image);
                DrawPageInFrame(painter, image.rect(), page, SheetInches(image.size(), dpi), cut, PageMirror::No,
                                align);
            };
            ok = Transfer(page, output);
        }
    }
    if (cutter)
        cutter->EndPage(ok);
    hr = m_server->EndPage(ok);
    if (FAILED(hr))
        return ServerFailed(hr);
    return ok;
}

bool CPrintToBmpDump::Transfer(CPage&, const Output& output)
{
    const CPrintSettings& s = GetPrintSettings();
    BmpDumpPaper paper = m_paper;
    const float w = float(output.inches.width());
    const float h = float(output.inches.height());
    if (m_fitter2 || m_fitter) {
        const HRESULT hr = m_fitter2 ? m_fitter2->Fit(w, h, &paper) : m_fitter->Fit(w, h, &paper);
        if (FAILED(hr))
            return ServerFailed(hr);
    }
    const int turn = BmpDumpTurnCode(w, h, paper);
    const bool turned = turn % 2 != 0;
    const float cell = output.withCode ? m_cutter->GetCodeCellSize() : 0.0f;
    const int position = output.withCode ? BmpDumpCodePosition(turn, m_cutter->IsOtherSide()) : 0;
    const bool codeAcross = position == 8 || position == 9; // the strip runs along the top or bottom
    QSizeF fitted = turned ? QSizeF(h, w) : QSizeF(w, h);
    if (output.withCode)
        fitted = codeAcross ? QSizeF(fitted.width(), fitted.height() + cell)
                            : QSizeF(fitted.width() + cell, fitted.height());

    // The resolution is the server's answer: out of range or too large a bitmap fails the page
    // with the reason before anything is allocated.
    const int dpi = m_parameters.dpi;
    QSize pixels;
    QSize content;
    QString message;
    if (!OutputBitmapSize(fitted, dpi, &pixels, &message, OutputDpiSetting::BmpDumpServer)
        || !OutputBitmapSize(output.inches, dpi, &content, &message, OutputDpiSetting::BmpDumpServer)) {
        if (!HasFailed())
            ui::messageBox(message, ui::Buttons::Ok, ui::Icon::Error);
        return SetError(E_INVALIDARG, true);
    }

    QImage bitmap;
    try {
        QImage drawn(content, QImage::Format_RGB888);
        if (drawn.isNull())
            return SetError(kNotEnoughMemory, false);
        drawn.fill(Qt::white);
        // The index line's font is sized by the bitmap's own resolution.
        drawn.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        drawn.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
        output.draw(drawn, dpi);
        // The turn and the mirror apply to the picture; the code stays readable beside it.
        drawn = OrientOutputBitmap(drawn, s.mirror, turn);
        if (!output.withCode) {
            bitmap = drawn;
        } else {
            bitmap = QImage(pixels, QImage::Format_RGB888);
            if (bitmap.isNull())
                return SetError(kNotEnoughMemory, false);
            bitmap.fill(Qt::white);
            const int strip = codeAcross ? pixels.height() - drawn.height() : pixels.width() - drawn.width();
            const QPoint origin(position == 6 ? strip : 0, position == 8 ? strip : 0);
            QPainter painter(&bitmap);
            painter.drawImage(origin, drawn);
            const QRect image(origin, drawn.size());
            // The code's cells are sized by the picture's own resolution.
            m_cutter->DrawNextCode(painter, image, turned ? QSizeF(h, w) : QSizeF(w, h), position);
        }
    } catch (...) {
        return SetFailure(std::current_exception());
    }
    if (IsPrintAborted())
        return false;

    const QSizeF announced = BmpDumpAnnouncedSize(float(fitted.width()), float(fitted.height()), 0, paper);
    QString fileName;
    HRESULT hr = m_server->NewFile(output.title, output.outputName, output.title, float(announced.width()),
                                   float(announced.height()), output.count, &fileName);
    if (FAILED(hr))
        return ServerFailed(hr);
    if (GetProgress())
        GetProgress()->SetFileName(fileName);

    bool written = false;
    HRESULT writeError = kInvalidName;
    QString correctionsProblem;
    if (CanCreateFile(fileName)) {
        writeError = kWriteFault;
        vekImage::EncodeOptions options;
        if (m_format.isEmpty() || !vekImage::fileFormatFromTypeNumber(m_format.toInt(), &options.format))
            options.format = vekImage::FileFormat::ByExtension;
        options.quality = std::clamp(int(m_quality.percent), 1, 100);
        options.dpiX = dpi;
        options.dpiY = dpi;
        com::Variant lut;
        if (!s.lut.isEmpty())
            s.lutList.FindByName(s.lut).GetSettings(lut);
        HRESULT result = S_OK;
        correctionsProblem = OutputCorrectionsProblem(s.lut, lut, s.sharpen);
        if (!correctionsProblem.isEmpty()) {
            result = E_INVALIDARG;
        } else if (!lut.isEmpty() || s.sharpen.On) {
            // The print LUT and sharpening are the engine's, as on every other output.
            const auto engine = vekImage::Bitmap::create();
            result = engine->setPixels(bitmap);
            if (SUCCEEDED(result) && !lut.isEmpty())
                result = engine->ApplyLutSettings(lut);
            if (SUCCEEDED(result) && s.sharpen.On)
                result = engine->sharpen(s.sharpen.Kernel, s.sharpen.Strength);
            if (SUCCEEDED(result))
                bitmap = engine->image();
            else
                writeError = result;
        }
        // The engine writes through a save file: a failed write leaves no partial file.
        written = SUCCEEDED(result) && vekImage::encodeImageFile(bitmap, fileName, options).ok();
    }
    hr = m_server->FileDone(fileName, written);
    if (!correctionsProblem.isEmpty())
        return SetError(E_INVALIDARG, correctionsProblem);
    if (!written)
        return SetError(writeError, false);
    if (FAILED(hr))
        return ServerFailed(hr);
    PumpMessages();

    if (output.withCode) {
        const float length = BmpDumpCutLength(fitted, turned, paper, cell);
        if (!m_cutter->WriteCutLine(output.title, length, output.count))
            return SetError(m_cutter->LastError() ? m_cutter->LastError() : kWriteFault, false);
    }
    return !IsPrintAborted();
}

bool CPrintToBmpDump::Close(bool ok)
{
    bool result = true;
    if (m_cutter && GetPrintSettings().printCutter) {
        // The cutter deletes only a cut file it opened itself, so a failed open spares the
        // previous batch's file.
        result = m_cutter->CloseCutFile(ok);
        if (!result)
            SetError(m_cutter->LastError() ? m_cutter->LastError() : kWriteFault, false);
    }
    if (m_server) {
        // The server hears the end of the job once, with the run's final result.
        const HRESULT hr = m_server->EndJob(ok && result && !HasFailed());
        if (FAILED(hr)) {
            ServerFailed(hr);
            result = false;
        }
        m_server.reset();
        m_fitter.reset();
        m_fitter2.reset();
        m_object.reset();
    }
    return result;
}

float CPrintToBmpDump::GetCutterHeaderWidth()
{
    return m_paper.usableWidth;
}

CCutter* CPrintToBmpDump::GetCutter() { return GetPrintSettings().printCutter ? m_cutter.get() : nullptr; }

void RegisterBmpDumpBackEnd()
{
    RegisterPrintTarget(PrintTargetKind::BmpDump,
                        [](CTheDocument* document) { return std::make_unique<CPrintToBmpDump>(document); });
}
