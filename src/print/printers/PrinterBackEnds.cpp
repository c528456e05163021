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

#include "print/printers/PrintServer.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cups/cups.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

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
// The print server did not answer: ERROR_TIMEOUT.
constexpr HRESULT kServerSilent = hresultFromWin32(1460);

// The options of a job, copied for the thread that sends it.
using JobOptions = std::vector<std::pair<QByteArray, QByteArray>>;

// How far a job's request got, shared by the call that sends it and the run that waits for it.
// The job is made held; whichever of the two moves it on from Held decides its fate: the call lets
// it go to print, or the run, giving up on it first, has it cancelled while it is held.
enum SendStage : int {
    kNotSent, // no request taken whole: no job
    kHeld,    // taken whole: the job the server makes waits, held, for the run
    kLetGo,   // the call let the job go to print
    kGivenUp, // the run gave up on it while held: it is never let go
};

// What a send came to, filled on the sending thread.
struct SendResult {
    int job = 0;
    QString reason; // why there is no job, in the library's or the server's words
    std::atomic<int> stage{kNotSent};
};

QString lastCupsReason() { return QString::fromUtf8(cupsLastErrorString()); }

// Why a request on `http` came to nothing: the server's words, else the connection's; never empty.
QString failureReason(http_t* http)
{
    const QString said = cupsLastError() > IPP_STATUS_OK_CONFLICTING ? lastCupsReason() : QString();
    if (!said.isEmpty())
        return said;
    if (const int error = http ? httpError(http) : 0)
        return QString::fromLocal8Bit(std::strerror(error));
    return QStringLiteral("the connection closed without an answer");
}

// Where the user sees a job the run could not follow to its end.
QString QueueHint(const QString& printer, const QString& server)
{
    return QStringLiteral("Its queue: the printer's queue in the system's print settings, or lpstat -h %1 -o %2.")
        .arg(server, printer);
}

// An operation on one job, on the connection that named it; false with the reason in the library.
bool jobOperation(http_t* http, ipp_op_t operation, const char* printerUri, int job)
{
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(http, request, "/jobs/"));
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

// A job the run gave up on (Abort, or the server silent past the bound) that the server made
// when it went on: cancelled at once, on the connection that named it. One still held never
// printed; one the call had let go may have printed in part.
void CancelAbandonedJob(http_t* http, const char* printerUri, int job, bool held, const QString& printer,
                        const QString& server)
{
    if (jobOperation(http, IPP_OP_CANCEL_JOB, printerUri, job))
        qCInfo(lcPrintServer).noquote()
            << QStringLiteral("Job %1 on printer \"%2\" of print server %3, given up on by its run, was cancelled as "
                              "the server answered%4")
                   .arg(job)
                   .arg(printer, server,
                        held ? QStringLiteral(", still held: it never printed.")
                             : QStringLiteral(": it may have printed in part."));
    else
        qCWarning(lcPrintServer).noquote()
            << QStringLiteral("Job %1 on printer \"%2\" of print server %3, given up on by its run, could not be "
                              "cancelled (%4): %5 %6")
                   .arg(job)
                   .arg(printer, server, failureReason(http),
                        held ? QStringLiteral("it stays held and does not print until released.")
                             : QStringLiteral("it may still print."),
                        QueueHint(printer, server));
}

// Whether the call lets the job go to print: false when the run gave up on it first, while it
// was held.
bool LetGo(ServerCallControl& control, SendResult& result)
{
    int stage = kHeld;
    result.stage.compare_exchange_strong(stage, control.giveUp() ? kGivenUp : kLetGo);
    return result.stage.load() == kLetGo;
}

// Sends the finished PDF as the queue's job, on a connection of its own that gives up when told
// to. One Print-Job request carries the job and its document: a request the server has not read
// whole makes no job, so a send cut short by Abort or silence leaves nothing queued. A request
// taken whole makes a job once the server goes on, even after the run gave up on it, and a fast
// queue (a raw queue, a printer or RIP on the network) prints it before its answer is back: so
// the job is made held, and let go only once the run still waits for it; given up on, it is
// cancelled while held, and if the program ends first it stays held. A job that a hold of the
// user's or of the queue's keeps waits for them, and is let go by nothing here. The request is
// never sent again: only a server that says it does not know the queue by that name (a printer
// found on the network) has it go through the library's own way. Asking for the queue's whole
// description first, as cupsCreateJob and cupsPrintFile do, costs tens of milliseconds a job,
// more than the document takes to send.
void SubmitDocument(ServerCallControl& control, const QByteArray& queue, const QString& file, const QByteArray& title,
                    const JobOptions& jobOptions, const QueueHold& queueHold, const QString& server, SendResult& result)
{
    QFile document(file);
    if (control.giveUp())
        return;
    if (!document.open(QIODevice::ReadOnly)) {
        result.reason = document.errorString();
        return;
    }
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                int(std::min<std::int64_t>(PrintServerBound().count(), INT_MAX)), nullptr);
    if (!http) {
        result.reason = QStringLiteral("Scheduler is not running.");
        return;
    }
    const auto closeConnection = qScopeGuard([http] { httpClose(http); });
    control.listen(http);

    // A hold of the user's own (printing at night) stays theirs: such a job waits anyway. So does
    // a queue's own (a release station): a hold sent would replace it, so none is.
    QByteArray hold = "indefinite";
    bool ownHold = true;
    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [key, value] : jobOptions) {
        if (key != "job-hold-until")
            count = cupsAddOption(key.constData(), value.constData(), count, &options);
        else if (value != "no-hold")
            hold = value, ownHold = false;
    }
    if (ownHold && queueHold.holder != QueueHold::Run) {
        hold = queueHold.holder == QueueHold::User ? queueHold.until : QByteArray();
        ownHold = false;
    }
    if (!hold.isEmpty())
        count = cupsAddOption("job-hold-until", hold.constData(), count, &options);
    const auto freeOptions = qScopeGuard([&] { cupsFreeOptions(count, options); });

    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.constData());
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (!title.isEmpty())
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_PDF);
    cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    const QByteArray resource = QByteArrayLiteral("/printers/") + queue;
    http_status_t status =
        cupsSendRequest(http, request, resource.constData(), ippLength(request) + std::size_t(document.size()));
    ippDelete(request);
    char buffer[65536];
    // Given up half-way, the request stays short of its length: the server makes no job of it.
    // Whole is what was written whole, whatever the run decided after the last write. Before the
    // last piece the library looks whether the server answered early (a refusal); after it, the
    // server's answer is read below, so the last piece is only written out: looking then would
    // take a server that answered at once and closed the connection for a request cut short,
    // where it had the request whole.
    qint64 left = document.size();
    while (status == HTTP_STATUS_CONTINUE && left > 0 && !control.giveUp()) {
        const qint64 read = document.read(buffer, std::min<qint64>(sizeof(buffer), left));
        if (read <= 0)
            break;
        control.heard();
        if (read < left) {
            status = cupsWriteRequestData(http, buffer, std::size_t(read));
        } else if (httpWrite2(http, buffer, std::size_t(read)) < 0 || httpFlushWrite(http) < 0) {
            status = HTTP_STATUS_ERROR;
            result.reason = failureReason(http);
        }
        if (status == HTTP_STATUS_CONTINUE)
            left -= read;
    }
    const bool whole = left == 0 && status == HTTP_STATUS_CONTINUE;
    if (whole) {
        result.stage.store(kHeld);
        control.waitForAnswer(http);
    }
    ipp_t* response = whole ? cupsGetResponse(http, resource.constData()) : nullptr;
    const QString printer = QString::fromUtf8(queue);
    if (!response && whole) {
        // The server read the request and said nothing: it may have made the job, whose number
        // only its answer would have given. Made held, it waits there for someone to let it go.
        const QString why = failureReason(http);
        const QString where = ownHold ? QStringLiteral("held: it does not print unless released there.")
                                      : QStringLiteral("and may print.");
        // Written before the claim: the claim lets the run read it at once. A run that gave up
        // first reads it never.
        result.reason = QStringLiteral("the print server took the job whole but gave no answer for it (%1): the job "
                                       "may have been queued there, %2 %3")
                            .arg(why, where, QueueHint(printer, server));
        if (!control.claim()) {
            qCWarning(lcPrintServer).noquote()
                << QStringLiteral("A job for printer \"%1\" reached print server %2, which did not answer for it (%3), "
                                  "after its run had given up: it may be queued there, %4 %5")
                       .arg(printer, server, why, where, QueueHint(printer, server));
        }
        return;
    }
    int job = 0;
    bool held = false;
    if (response) {
        const ipp_status_t answer = ippGetStatusCode(response);
        if (answer <= IPP_STATUS_OK_CONFLICTING) {
            if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
                job = ippGetInteger(id, 0);
            // A server that ignores the hold says so in the job's state: that job is printing.
            ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
            held = state && ippGetInteger(state, 0) == IPP_JSTATE_HELD;
        }
        ippDelete(response);
        if (job == 0)
            result.reason = lastCupsReason();
        if (answer == IPP_STATUS_ERROR_NOT_FOUND && !control.giveUp()) {
            // Not found that way either, the server's own words say why. (The library's way
            // makes the job held too.)
            control.listen(http);
            job = cupsPrintFile2(http, queue.constData(), QFile::encodeName(file).constData(), title.constData(), count,
                                 options);
            held = job != 0;
            control.waitForAnswer(http);
        }
    }
    if (job == 0) {
        // Refused: no job was made. (A run that gave up first has said what it knew then.)
        int stage = kHeld;
        result.stage.compare_exchange_strong(stage, kNotSent);
        if (result.reason.isEmpty())
            result.reason = lastCupsReason();
        return;
    }
    // Answered: the server is heard, and the silence counts from now.
    control.heard();
    if (!LetGo(control, result))
        return CancelAbandonedJob(http, uri, job, held, printer, server);
    if (held && ownHold && !jobOperation(http, IPP_OP_RELEASE_JOB, uri, job)) {
        result.reason = QStringLiteral("the print server would not let the job print (%1).").arg(failureReason(http));
        // Left held, it would wait in the queue unseen: the run says it failed.
        jobOperation(http, IPP_OP_CANCEL_JOB, uri, job);
        return;
    }
    result.job = job;
    if (!control.claim())
        CancelAbandonedJob(http, uri, job, false, printer, server);
}

// What became of the job of a run that gave up on the server, for its box.
QString JobLeftBehindText(int stage, const QString& printer)
{
    switch (stage) {
    case kGivenUp:
        return QStringLiteral(" The job had reached the server held, so it does not print: it is cancelled once the "
                              "server names it. If the server never does, or this program ends first, it stays held. ")
               + QueueHint(printer, PrintServerName());
    case kLetGo:
        return QStringLiteral(" The job had reached the server and was let go to print: it is cancelled as soon as the "
                              "server answers, and may print in part before. ")
               + QueueHint(printer, PrintServerName());
    default: return {};
    }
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
    m_context->SetProgress(GetProgress());
    if (!m_context->CreateDC()) {
        const QString silent = m_context->lookupFailure();
        m_context.reset();
        if (IsPrintAborted())
            return SetError(hresultFromWin32(1223), true); // ERROR_CANCELLED, nothing to tell
        if (!silent.isEmpty())
            return SetError(kServerSilent, silent);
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

    const QString printer = m_context->info().printerName();
    JobOptions options;
    options.emplace_back("media", MediaForLayout(m_documentLayout, m_context->info()).toUtf8());
    if (copies > 1)
        options.emplace_back("copies", QByteArray::number(copies));
    if (const auto& mode = GetPrintSettings().printer.devMode) {
        if (mode->duplex == int(QPrinter::DuplexLongSide))
            options.emplace_back("sides", "two-sided-long-edge");
        else if (mode->duplex == int(QPrinter::DuplexShortSide))
            options.emplace_back("sides", "two-sided-short-edge");
        if (mode->colourMode == PrinterDeviceMode::GrayScale)
            options.emplace_back("print-color-mode", "monochrome");
        for (const auto& [key, value] : mode->cupsOptions)
            options.emplace_back(key.toUtf8(), value.toUtf8());
    }
    // The call's thread owns what it sends: a call left behind by Abort reads no member of ours.
    auto result = std::make_shared<SendResult>();
    const ServerAnswer answer = CallPrintServer(
        GetProgress(),
        QStringLiteral("Waiting for the print server %1 to take the job for \"%2\"").arg(PrintServerName(), printer),
        [result, queue = printer.toUtf8(), file = m_documentFile, title = m_documentTitle.toUtf8(),
         options = std::move(options), hold = m_context->queueHold(),
         server = PrintServerName()](ServerCallControl& control) {
            SubmitDocument(control, queue, file, title, options, hold, server, *result);
        });
    // A call left behind has its file open already, or finds it gone and sends nothing.
    QFile::remove(m_documentFile);
    if (answer != ServerAnswer::Answered) {
        // Given up on: a job still held is never let go (the call cancels it once it can).
        int held = kHeld;
        result->stage.compare_exchange_strong(held, kGivenUp);
    }
    switch (answer) {
    case ServerAnswer::Aborted: return SetError(hresultFromWin32(1223), true); // ERROR_CANCELLED, nothing to tell
    case ServerAnswer::Silent:
        return SetError(kServerSilent, ServerSilentText(printer) + JobLeftBehindText(result->stage.load(), printer));
    case ServerAnswer::Answered: break;
    }
    if (result->job == 0) {
        return SetError(kSpoolFailed, PrintServerFailureText(printer, result->reason.isEmpty()
                                                                          ? QStringLiteral("the print server took no job.")
                                                                          : result->reason));
    }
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
    SetDriverProbe([](const QString& name, IPrintProgress* progress) {
        // The lookup is kept for the printer's opening, which then does not ask again.
        const std::shared_ptr<PrinterLookup> lookup = LookUpPrinter(name, progress);
        return !lookup->info.isNull() && lookup->info.makeAndModel().contains(QLatin1String("(Z)"));
    });
}
