#include "print/printers/PrinterBackEnds.h"

#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "designs/CutMarks.h"
#include "pages/Page.h"
#include "pages/PageDrawing.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/IndexLine.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"

#include <QFile>
#include <QFileInfo>

#include <cups/cups.h>

namespace {

// A print file of ours is PDF, whatever extension the file names carry.
QString asPdfPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        return path;
    const QString base = info.suffix().isEmpty() ? path : path.left(path.size() - info.suffix().size() - 1);
    return base + QStringLiteral(".pdf");
}

// The spooler refused the job: ERROR_SPL_NO_STARTDOC would be the nearest system text.
constexpr HRESULT kSpoolFailed = hresultFromWin32(3005);

// A job on the queue by its name alone. cupsCreateJob and cupsPrintFile first fetch the queue's
// whole description (every option, the media database) and read it: tens of milliseconds a job,
// more than the document takes to send. Nothing of it is needed to create the job. 0 when the
// scheduler does not know the queue by that name (it may still be one found on the network).
int CreateQueueJob(const char* queue, const char* title, int count, cups_option_t* options)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue);
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (*title)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
    cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    const QByteArray resource = QByteArrayLiteral("/printers/") + queue;
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource.constData());
    int job = 0;
    if (response) {
        if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
            job = ippGetInteger(id, 0);
        ippDelete(response);
    }
    return cupsLastError() > IPP_STATUS_OK_CONFLICTING ? 0 : job;
}

// Sends the finished PDF as the queue's job; the job id, or 0 with no job left behind.
int SubmitDocument(const char* queue, const QString& file, const char* title, int count, cups_option_t* options)
{
    const int job = CreateQueueJob(queue, title, count, options);
    if (job == 0)
        return cupsPrintFile(queue, QFile::encodeName(file).constData(), title, count, options);
    QFile document(file);
    bool sent = document.open(QIODevice::ReadOnly)
                && cupsStartDocument(CUPS_HTTP_DEFAULT, queue, job, title, CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    if (sent) {
        char buffer[65536];
        qint64 read = 0;
        while (sent && (read = document.read(buffer, sizeof(buffer))) > 0)
            sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, std::size_t(read)) == HTTP_STATUS_CONTINUE;
        sent = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue) <= IPP_STATUS_OK_CONFLICTING && sent && read == 0;
    }
    if (!sent) {
        // Nothing half-done: the job without its document goes, history and all.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue, job, 1);
        return 0;
    }
    return job;
}

} // namespace

QString& LastPrintFileName()
{
    static QString name;
    return name;
}

QString MediaForLayout(const QPageLayout& layout, const QPrinterInfo& info)
{
    const QSizeF drawn = layout.fullRect(QPageLayout::Point).size();
    for (const QPageSize& size : info.supportedPageSizes()) {
        const QSizeF points = size.size(QPageSize::Point);
        const bool same = std::abs(points.width() - drawn.width()) < 1 && std::abs(points.height() - drawn.height()) < 1;
        const bool turned = std::abs(points.width() - drawn.height()) < 1 && std::abs(points.height() - drawn.width()) < 1;
        if ((same || turned) && !size.key().startsWith(QLatin1String("Custom")))
            return size.key();
    }
    return QStringLiteral("Custom.%1x%2in").arg(drawn.width() / 72.0, 0, 'g', 6).arg(drawn.height() / 72.0, 0, 'g', 6);
}

CPrintToPrinter::CPrintToPrinter(CTheDocument* document, bool toFile) : CPrintTo(document), m_toFile(toFile) {}

CPrintToPrinter::~CPrintToPrinter()
{
    if (DocumentOpen())
        EndDocument(false, 1);
}

bool CPrintToPrinter::Open()
{
    m_context = CreatePageContext(GetPrintSettings().pickBestSize);
    if (!m_context)
        return SetError(14, false);
    if (!m_context->CreateDC()) {
        m_context.reset();
        return SetError(hresultFromWin32(1801), true); // ERROR_INVALID_PRINTER_NAME, shown already
    }
    return true;
}

bool CPrintToPrinter::Close(bool)
{
    if (DocumentOpen())
        EndDocument(false, 1);
    m_context.reset();
    return true;
}

bool CPrintToPrinter::PreparePaper(CPage& page, int copies)
{
    const QSizeF inches = PageInches(page);
    if (!(inches.width() > 0 && inches.height() > 0))
        return SetError(E_INVALIDARG, false);
    const float w = float(inches.width()), h = float(inches.height());
    if (!m_context->ChoosePaper(w, h, 0) || !m_context->ResetDC(w, h, copies, GetPrintSettings().indexLineOn, 0))
        return SetError(E_FAIL, false);
    return true;
}

bool CPrintToPrinter::PreparePiecePaper(const CutRecord& record, int copies, int direction)
{
    const float w = float(ConvertLengthUnits(record.width, record.units, vekImage::VekUnitInch));
    const float h = float(ConvertLengthUnits(record.height, record.units, vekImage::VekUnitInch));
    if (!(w > 0 && h > 0) || !m_context->ResetDC(w, h, copies, false, direction))
        return SetError(E_FAIL, false);
    return true;
}

bool CPrintToPrinter::CutPieces(CPage& page, std::vector<CutRecord>& records, int& direction)
{
    CCutMarks marks;
    page.GetCutMarks(marks);
    records.clear();
    if (!GetPrintSettings().cutMarksOn || marks.IsEmpty())
        return false;
    const QSizeF inches = PageInches(page);
    BuildCutRecords(marks, records, vekImage::VekUnitInch, float(inches.width()), float(inches.height()));
    if (records.empty())
        return false;
    direction = records.size() == 1 ? 0 : marks.alongX() ? 1 : 2;
    return true;
}

bool CPrintToPrinter::DrawPage(CPage& page, const CutRecord* piece)
{
    QPrinter& printer = m_context->printer();
    const QRect paper = printer.pageLayout().fullRectPixels(printer.resolution());
    try {
        const CPrintSettings& settings = GetPrintSettings();
        const vekImage::TVekSize sheet = SheetInches(paper.size(), printer.resolution());
        const PageMirror mirror = settings.mirror ? PageMirror::Yes : PageMirror::No;
        if (piece) {
            DrawPageInFrame(m_painter, paper, page, sheet, CutRecordFrame(*piece), mirror, settings.align);
        } else if (settings.indexLineOn) {
            const IndexLineRequest line =
                PageIndexLine(page, GetDocument() ? GetDocument()->GetDisplayPathName() : QString());
            DrawPageOnDevice(m_painter, paper, page, sheet, mirror, settings.align, &line);
        } else {
            DrawPageOnDevice(m_painter, paper, page, sheet, mirror, settings.align);
        }
        return true;
    } catch (...) {
        SetFailure(std::current_exception());
        return false;
    }
}

bool CPrintToPrinter::PageResult(bool drawn)
{
    PumpMessages();
    return drawn && m_context->printer().printerState() != QPrinter::Error && !IsPrintAborted();
}

bool CPrintToPrinter::BeginDocument(const QString& name, const QString& file)
{
    QPrinter& printer = m_context->printer();
    m_documentFile = file;
    if (m_documentFile.isEmpty()) {
        if (!m_spool.isValid())
            return SetError(hresultFromWin32(3), false); // ERROR_PATH_NOT_FOUND
        m_documentFile = m_spool.filePath(QStringLiteral("document-%1.pdf").arg(++m_documents));
    }
    m_documentTitle = name;
    m_documentLayout = printer.pageLayout();
    printer.setDocName(name);
    // The queue's resolution ("PrintDPI" or its own) stays when the printer draws into our PDF.
    const int dpi = printer.resolution();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_documentFile);
    printer.setResolution(dpi);
    if (!m_painter.begin(&printer))
        return SetError(file.isEmpty() ? kSpoolFailed : hresultFromWin32(5), false); // ERROR_ACCESS_DENIED
    return true;
}

bool CPrintToPrinter::EndDocument(bool ok, int copies)
{
    if (!DocumentOpen())
        return ok;
    m_painter.end();
    const bool toFile = !m_documentFile.startsWith(m_spool.path());
    if (!ok) {
        // Nothing half-done: an aborted or failed document leaves neither a job nor a file.
        QFile::remove(m_documentFile);
        return false;
    }
    if (toFile)
        return true;

    const QByteArray queue = m_context->info().printerName().toUtf8();
    const QByteArray title = m_documentTitle.toUtf8();
    const QByteArray media = MediaForLayout(m_documentLayout, m_context->info()).toUtf8();
    cups_option_t* options = nullptr;
    int count = cupsAddOption("media", media.constData(), 0, &options);
    if (copies > 1)
        count = cupsAddOption("copies", QByteArray::number(copies).constData(), count, &options);
    if (const auto& mode = GetPrintSettings().printer.devMode) {
        if (mode->duplex == int(QPrinter::DuplexLongSide))
            count = cupsAddOption("sides", "two-sided-long-edge", count, &options);
        else if (mode->duplex == int(QPrinter::DuplexShortSide))
            count = cupsAddOption("sides", "two-sided-short-edge", count, &options);
        if (mode->colourMode == PrinterDeviceMode::GrayScale)
            count = cupsAddOption("print-color-mode", "monochrome", count, &options);
        for (const auto& [key, value] : mode->cupsOptions)
            count = cupsAddOption(key.toUtf8().constData(), value.toUtf8().constData(), count, &options);
    }
    const int job = SubmitDocument(queue.constData(), m_documentFile, title.constData(), count, options);
    cupsFreeOptions(count, options);
    QFile::remove(m_documentFile);
    if (job == 0)
        return SetError(kSpoolFailed, false);
    ++m_jobsSubmitted;
    return true;
}

// ---- a job per page ----

bool CPrintToPrinterIndividual::RenderPage(IPrintProgress* job, CPage& page, int copies, int index)
{
    if (!m_context)
        return SetError(E_FAIL, false);
    std::vector<CutRecord> records;
    int direction = 0;
    if (CutPieces(page, records, direction)) {
        const QSizeF inches = PageInches(page);
        if (!m_context->ChoosePaper(float(inches.width()), float(inches.height()), direction))
            return SetError(E_FAIL, false);
        for (int i = 0; i < int(records.size()); ++i) {
            const CutRecord& record = records[std::size_t(i)];
            if (!PreparePiecePaper(record, copies, direction) || !PrintDocument(job, page, copies, index, i, &record))
                return false;
        }
        return true;
    }
    if (!PreparePaper(page, copies))
        return false;
    return PrintDocument(job, page, copies, index, -1, nullptr);
}

bool CPrintToPrinterIndividual::PrintDocument(IPrintProgress* job, CPage& page, int copies, int index, int piece,
                                              const CutRecord* record)
{
    QString file;
    if (m_toFile) {
        m_fileName = asPdfPath(GetFilePath(page, copies, index, piece));
        file = m_fileName;
        if (job)
            job->SetFileName(m_fileName);
    }
    if (!BeginDocument(GetPageName(page, copies, index, piece), file))
        return false;
    const bool ok = PageResult(DrawPage(page, record));
    const bool ended = EndDocument(ok, copies);
    return ok && ended;
}

bool CPrintToPrinterIndividual::EndPage(IPrintProgress*, bool notAborted)
{
    CPrintSettings& settings = GetPrintSettings();
    if (m_toFile && settings.filenameUse == 2 && notAborted)
        settings.AdvanceNextNumber();
    return true;
}

bool CPrintToPrinterIndividual::EndJob(IPrintProgress*, bool) { return true; }

// ---- one job ----

bool CPrintToPrinterOne::StartJob(IPrintProgress* job)
{
    if (!m_context)
        return false; // the failed Open is the run's failure
    if (m_toFile) {
        ui::FileDialogRequest request;
        request.save = true;
        request.title = ui::loadString(kStringPrintToFile);
        request.folder = GetPrintSettings().folders[0];
        request.filter = QStringLiteral("PDF (*.pdf);;All Files (*)");
        request.defaultSuffix = QStringLiteral("pdf");
        request.overwritePrompt = true;
        request.mustExist = false;
        const QString path = ui::userPrompt().chooseFile(request);
        if (path.isEmpty())
            return SetError(0, true); // cancelled: nothing printed, nothing to tell
        LastPrintFileName() = asPdfPath(path);
        m_file = LastPrintFileName();
        if (job)
            job->SetFileName(m_file);
    }
    const QString title = GetDocument() ? GetDocument()->GetJobTitle() : QString();
    m_documentName = title + QStringLiteral(" - ") + ui::applicationName();
    return true;
}

bool CPrintToPrinterOne::RenderPage(IPrintProgress*, CPage& page, int copies, int)
{
    if (!m_context)
        return SetError(E_FAIL, false);
    std::vector<CutRecord> records;
    int direction = 0;
    if (CutPieces(page, records, direction)) {
        const QSizeF inches = PageInches(page);
        if (!m_context->ChoosePaper(float(inches.width()), float(inches.height()), direction))
            return SetError(E_FAIL, false);
        for (const CutRecord& record : records)
            if (!PreparePiecePaper(record, 1, direction) || !PrintCopies(page, copies, &record))
                return false;
        return true;
    }
    // Copies come as repeated pages: the job's copy count would repeat the whole run.
    if (!PreparePaper(page, 1))
        return false;
    return PrintCopies(page, copies, nullptr);
}

bool CPrintToPrinterOne::PrintCopies(CPage& page, int copies, const CutRecord* record)
{
    QPrinter& printer = m_context->printer();
    const QPageLayout layout = printer.pageLayout();
    for (int copy = 0; copy < std::max(1, copies); ++copy) {
        if (DocumentOpen() && !layout.pageSize().isEquivalentTo(m_documentLayout.pageSize())) {
            // CUPS prints a job on one paper: another paper is another job (or file). A page
            // turned on the same paper stays in the document, in its own orientation, so that a
            // run is one job and nothing of a run that fails later reaches the printer.
            if (!EndDocument(true, 1))
                return false;
        }
        if (!DocumentOpen()) {
            QString file = m_file;
            if (m_toFile && m_documents > 0) {
                const QFileInfo info(m_file);
                file = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-%1.pdf").arg(m_documents + 1);
            }
            if (m_toFile)
                ++m_documents;
            if (!BeginDocument(m_documentName, file))
                return false;
        } else if (!printer.newPage()) {
            return SetError(kSpoolFailed, false);
        }
        if (!PageResult(DrawPage(page, record)))
            return false;
    }
    return true;
}

bool CPrintToPrinterOne::EndJob(IPrintProgress*, bool ok)
{
    if (!m_context || !DocumentOpen())
        return true;
    return EndDocument(ok, 1) || !ok;
}

void RegisterPrinterBackEnds()
{
    RegisterPrintTarget(PrintTargetKind::PrinterOne,
                        [](CTheDocument* document) { return std::make_unique<CPrintToPrinterOne>(document, false); });
    RegisterPrintTarget(PrintTargetKind::PrinterOneToFile,
                        [](CTheDocument* document) { return std::make_unique<CPrintToPrinterOne>(document, true); });
    RegisterPrintTarget(PrintTargetKind::PrinterIndividual,
                        [](CTheDocument* document) { return std::make_unique<CPrintToPrinterIndividual>(document, false); });
    RegisterPrintTarget(PrintTargetKind::PrinterIndividualToFile,
                        [](CTheDocument* document) { return std::make_unique<CPrintToPrinterIndividual>(document, true); });
    SetDriverProbe([](const QString& name) {
        const QPrinterInfo info = QPrinterInfo::printerInfo(name);
        return !info.isNull() && info.makeAndModel().contains(QLatin1String("(Z)"));
    });
}
