/*
 * Looks a printer up on its print server, readies a QPrinter for it and sets the page layout
 * before pages are drawn. LookUpPrinter runs the server questions inside CallPrintServer and
 * leaves the result in a one-entry slot shared under a mutex; TakePrinterLookup empties that slot
 * or asks anew. CreateDC takes the lookup, moves its printer into the context and applies the
 * recorded device settings, so it must succeed before ResetDC, which dereferences that printer.
 * The ResetDC variants differ in how they arrive at a paper and orientation, then share SetLayout.
 */
#include "print/printers/PageContexts.h"

#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"
#include "print/PrintTo.h"

#include <QScopeGuard>

#include <cups/cups.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// Guards the pointer below and is held just long enough to swap it, not during a server call, so a
// slow server can't block another thread here.
std::mutex g_keptMutex;
std::shared_ptr<PrinterLookup> g_kept;

} // namespace

// Fills either the printer or the list of queues, not both; callers tell the cases apart by
// whether info is null.
void FindPrinter(const QString& name, FoundPrinter& found)
{
    // Both ask the server: the queue's description, its PPD.
    found.info = QPrinterInfo::printerInfo(name);
    if (!found.info.isNull())
        found.printer = std::make_unique<QPrinter>(found.info, QPrinter::HighResolution);
    else
        found.queues = QPrinterInfo::availablePrinterNames();
}

namespace {

// Null, empty and "no-hold" all mean the job prints at once; other values, such as "indefinite",
// hold it.
bool holdsJobs(const char* until) { return until && *until && std::strcmp(until, "no-hold") != 0; }

} // namespace

// The early returns hand back the default, holder Run with an empty `until`, so a failure here
// doesn't fail the lookup itself.
QueueHold AskQueueHold(ServerCallControl& control, const QString& printer)
{
    QueueHold hold;
    // Qt names a printer's instance after a slash; the queue is what comes before it.
    const QByteArray name = printer.section(QLatin1Char('/'), 0, 0).toUtf8();
    // Takes everything after the first slash: "office/draft" gives queue "office" and instance
    // "draft", and a name without a slash gives an empty instance.
    const QByteArray instance = printer.section(QLatin1Char('/'), 1).toUtf8();
    if (name.isEmpty() || control.giveUp())
        return hold;
    // The timeout parameter is an int of milliseconds, so the bound is cut to INT_MAX before it is
    // narrowed.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                int(std::min<std::int64_t>(PrintServerBound().count(), INT_MAX)), nullptr);
    if (!http)
        return hold;
    const auto closeConnection = qScopeGuard([http] { httpClose(http); });
    control.listen(http);

    char uri[HTTP_MAX_URI];
    // The URI only names the queue, while the connection decides which server is asked, hence
    // "localhost". Encoding matters for queue names with reserved characters: a space becomes %20.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-hold-until-default");
    // cupsDoRequest frees the request itself, so only the response needs a guard; ippDelete
    // accepts the null of a failed call.
    ipp_t* response = cupsDoRequest(http, request, "/");
    const auto freeResponse = qScopeGuard([response] { ippDelete(response); });
    // Not answered, the run holds and lets go as before: a job given up on stays off a fast
    // printer, though a queue that holds its jobs would print this one at once.
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING)
        return hold;
    control.heard();
    // IPP_TAG_ZERO matches whatever value type the server used. A missing attribute ends as an
    // empty string, which holdsJobs reads as no hold.
    ipp_attribute_t* byQueue = ippFindAttribute(response, "job-hold-until-default", IPP_TAG_ZERO);
    const QByteArray queueUntil(byQueue ? ippGetString(byQueue, 0, nullptr) : nullptr);

    // The library's view of the queue: its defaults, then the lpoptions files over them. What
    // differs from the queue's default is the user's.
    cups_dest_t* dest = cupsGetNamedDest(http, name.constData(), instance.isEmpty() ? nullptr : instance.constData());
    // The QByteArray copies the option's text, which is needed because cupsFreeDests releases the
    // original on the next line.
    const QByteArray userUntil(dest ? cupsGetOption("job-hold-until", dest->num_options, dest->options) : nullptr);
    cupsFreeDests(dest ? 1 : 0, dest);
    if (dest)
        control.heard();
    // The merged options also carry the queue's own default, so an equal value proves nothing
    // about the user. Queue "indefinite" with user "night" gives User; both "indefinite" gives
    // Queue; queue "no-hold" with user "indefinite" gives User.
    if (holdsJobs(userUntil.constData()) && userUntil != queueUntil) {
        hold.holder = QueueHold::User;
        hold.until = userUntil;
    } else if (holdsJobs(queueUntil.constData())) {
        // Kept even where the user's lpoptions say "no-hold": a job left waiting for its operator
        // wastes nothing, one printed unasked wastes paper.
        hold.holder = QueueHold::Queue;
    }
    return hold;
}

QString FindingPrinterText(const QString& name)
{
    // The two-argument arg() fills both places in one pass, so a server name that contains "%2" is
    // shown as it is.
    return QStringLiteral("Waiting for the print server %1 to find printer \"%2\"").arg(PrintServerName(), name);
}

std::shared_ptr<PrinterLookup> LookUpPrinter(const QString& name, IPrintProgress* progress)
{
    auto lookup = std::make_shared<PrinterLookup>();
    lookup->name = name;
    // Returns before the slot is touched, so a lookup kept earlier stays there.
    if (IsPrintAborted()) {
        lookup->answer = ServerAnswer::Aborted;
        return lookup;
    }
    // The printer made on the call's thread is handed over whole, or dropped there with the call
    // when the run stopped waiting.
    auto found = std::make_shared<FoundPrinter>();
    auto hold = std::make_shared<QueueHold>();
    // The call owns its results through shared pointers and its own copy of the name, so it can
    // outlive this function. For an unknown queue it stops before the hold question and the hold
    // stays Run.
    lookup->answer =
        CallPrintServer(progress, FindingPrinterText(name), [found, hold, name](ServerCallControl& control) {
            FindPrinter(name, *found);
            if (found->info.isNull())
                return;
            control.heard();
            *hold = AskQueueHold(control, name);
        });
    // On any other answer the call may still be writing to found and hold, so they are left unread
    // and the lookup keeps its null info and printer.
    if (lookup->answer == ServerAnswer::Answered) {
        lookup->info = std::move(found->info);
        lookup->printer = std::move(found->printer);
        lookup->queues = std::move(found->queues);
        lookup->hold = std::move(*hold);
    }
    {
        // A silent answer is kept too, so the next TakePrinterLookup of that name reports it
        // without a second wait.
        const std::lock_guard lock(g_keptMutex);
        g_kept = lookup;
    }
    return lookup;
}

// Empties the slot even when the kept name doesn't match, so a lookup is handed out at most once.
std::shared_ptr<PrinterLookup> TakePrinterLookup(const QString& name, IPrintProgress* progress)
{
    std::shared_ptr<PrinterLookup> kept;
    {
        const std::lock_guard lock(g_keptMutex);
        kept = std::exchange(g_kept, nullptr);
    }
    if (kept && kept->name == name && kept->answer != ServerAnswer::Aborted)
        return kept;
    std::shared_ptr<PrinterLookup> lookup = LookUpPrinter(name, progress);
    // LookUpPrinter has just put this result in the slot. It is removed because the caller moves
    // the printer out of it, and a later taker would find a null one. The comparison spares a
    // lookup stored by another thread meanwhile.
    const std::lock_guard lock(g_keptMutex);
    if (g_kept == lookup)
        g_kept.reset();
    return lookup;
}

QString ServerSilentText(const QString& printer)
{
    return PrintServerFailureText(printer, PrintServerSilence());
}

CPgContext::~CPgContext() = default;

// An aborted wait leaves lookupFailure() empty, which is how a caller tells it from a silent
// server.
bool CPgContext::CreateDC()
{
    m_record = GetPrintSettings().printer;
    m_lookupFailure.clear();
    const std::shared_ptr<PrinterLookup> lookup = TakePrinterLookup(m_record.name, m_progress);
    if (lookup->answer == ServerAnswer::Aborted)
        return false;
    if (lookup->answer == ServerAnswer::Silent) {
        m_lookupFailure = ServerSilentText(m_record.name);
        return false;
    }
    m_info = lookup->info;
    m_queueHold = lookup->hold;
    if (m_info.isNull()) {
        ui::messageBox(CannotOpenPrinterText(m_record.name, lookup->queues, PrintServerSetElsewhere()), ui::Buttons::Ok,
                       ui::Icon::Error);
        return false;
    }
    m_printer = std::move(lookup->printer);
    // Puts the origin at the corner of the paper instead of the printable area, in line with the
    // zero margins in SetLayout.
    m_printer->setFullPage(true);
    if (m_record.devMode)
        ApplyDeviceMode(*m_printer, m_info, *m_record.devMode);
    // Comes after the device settings so that it wins: a record of 600 with printDPI 300 prints at
    // 300, and zero or less keeps the 600.
    const int dpi = GetPrintSettings().printDPI;
    if (dpi > 0)
        m_printer->setResolution(dpi);
    m_rotation = 0.0f;
    return true;
}

bool CPgContext::ChoosePaper(float, float, int) { return true; }

void CPgContext::SetLayout(const QPageSize& size, QPageLayout::Orientation orientation, int copies)
{
    m_printer->setPageLayout(QPageLayout(size, orientation, QMarginsF()));
    // The copy count belongs to the whole job and can't change once printing has begun, so the
    // layout set before the first page decides it. A count of 0 becomes 1.
    if (m_printer->printerState() != QPrinter::Active)
        m_printer->setCopyCount(std::max(1, copies));
}

// Entries are appended to both lists in step, so an index into the papers also finds its
// QPageSize, provided the caller passes `sizes` in empty.
std::vector<PaperRecord> CPgContext::QueuePapers(const QPrinterInfo& info, std::vector<QPageSize>* sizes)
{
    std::vector<PaperRecord> papers;
    // Starts above Qt's own page size ids so the two ranges can't collide; two custom sizes get
    // 256 and 257.
    int custom = 256;
    for (const QPageSize& size : info.supportedPageSizes()) {
        const QSizeF inches = size.size(QPageSize::Inch);
        const int number = size.id() == QPageSize::Custom ? custom++ : int(size.id());
        papers.push_back({float(inches.width()), float(inches.height()), number});
        if (sizes)
            sizes->push_back(size);
    }
    return papers;
}

bool CDefaultPgContext::ResetDC(float width, float height, int copies, bool, int)
{
    // The queue's paper stays; only its orientation follows the page.
    const QPageSize paper = m_printer->pageLayout().pageSize();
    const QSizeF size = paper.size(QPageSize::Inch);
    const bool paperLandscape = size.width() > size.height();
    const bool pageLandscape = width > height;
    // Landscape here means turned from the paper's own shape. An 8.5 x 11 sheet with an 11 x 8.5
    // page turns; a 17 x 11 sheet with a 10 x 8 page is already wide and stays Portrait. Square
    // paper is not turned.
    const bool turn = size.width() != size.height() && paperLandscape != pageLandscape;
    SetLayout(paper, turn ? QPageLayout::Landscape : QPageLayout::Portrait, copies);
    return true;
}

bool CPaperPickerPgContext::CreateDC()
{
    if (!CPgContext::CreateDC())
        return false;
    // QueuePapers appends to m_sizes but returns a fresh m_papers; without the clear, a second
    // CreateDC would put their indexes out of step.
    m_sizes.clear();
    m_papers = QueuePapers(m_info, &m_sizes);
    return true;
}

bool CPaperPickerPgContext::ResetDC(float width, float height, int copies, bool indexLine, int)
{
    const CPrintSettings& settings = GetPrintSettings();
    const PaperPick pick = PickPaper(m_papers, width, height, settings.customSizesOnly,
                                     CurrentIndexLineStrip(indexLine), settings.align);
    if (pick.paper < 0) {
        // Nothing to choose: the queue's own paper and orientation.
        SetLayout(m_printer->pageLayout().pageSize(), m_printer->pageLayout().orientation(), copies);
        return true;
    }
    // The pick is an index into m_papers, and the same index in m_sizes gives the exact QPageSize
    // to set.
    SetLayout(m_sizes[std::size_t(pick.paper)], pick.turned ? QPageLayout::Landscape : QPageLayout::Portrait, copies);
    return true;
}

bool CCustomSizerPgContext::ResetDC(float width, float height, int copies, bool indexLine, int)
{
    const QSizeF largest = m_info.maximumPhysicalPageSize().size(QPageSize::Inch);
    const CustomPaper paper = FitCustomPaper(width, height, float(largest.width()), float(largest.height()),
                                             CurrentIndexLineStrip(indexLine), GetPrintSettings().align);
    // An inch is 254 tenths of a millimetre: 2100 tenths give about 8.27 inches.
    const QSizeF inches(paper.widthTenths / 254.0, paper.lengthTenths / 254.0);
    // ExactMatch keeps Qt from replacing the cut size with a standard one that is merely close.
    const QPageSize size(inches, QPageSize::Inch, QString(), QPageSize::ExactMatch);
    SetLayout(size, paper.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, copies);
    return true;
}

std::unique_ptr<CPgContext> CreatePageContext(int pickBestSize)
{
    switch (pickBestSize) {
    case 1: return std::make_unique<CPaperPickerPgContext>();
    case 2: return std::make_unique<CCustomSizerPgContext>();
    default: return std::make_unique<CDefaultPgContext>();
    }
}

IndexLineStrip CurrentIndexLineStrip(bool on)
{
    IndexLineStrip strip;
    strip.on = on;
    if (!on)
        return strip;
    const QString section = QStringLiteral("Index Line");
    // The strip's initial values serve as the fallbacks for missing settings.
    strip.height = settings::getProfileInt(section, QStringLiteral("Height"), strip.height);
    strip.gap = settings::getProfileInt(section, QStringLiteral("Gap"), strip.gap);
    const int position = settings::getProfileInt(section, QStringLiteral("Position"), 0);
    // Positions 0 to 2 are kept; -1 or 3 falls back to 0.
    strip.position = position < 0 || position > 2 ? 0 : position;
    return strip;
}

void ApplyDeviceMode(QPrinter& printer, const QPrinterInfo& info, const PrinterDeviceMode& mode)
{
    // The key takes precedence over the dimensions. If the queue offers no size with that key, the
    // printer keeps its paper and the millimetres are not tried.
    if (!mode.pageSizeKey.isEmpty()) {
        for (const QPageSize& size : info.supportedPageSizes())
            if (size.key() == mode.pageSizeKey)
                printer.setPageSize(size);
    } else if (mode.paperWidthMm > 0 && mode.paperHeightMm > 0) {
        printer.setPageSize(QPageSize(QSizeF(mode.paperWidthMm, mode.paperHeightMm), QPageSize::Millimeter));
    }
    // An orientation, resolution or colour mode that matches no branch leaves the printer's value
    // alone, while copies and duplex are set regardless.
    if (mode.orientation == PrinterDeviceMode::Portrait)
        printer.setPageOrientation(QPageLayout::Portrait);
    else if (mode.orientation == PrinterDeviceMode::Landscape)
        printer.setPageOrientation(QPageLayout::Landscape);
    if (mode.resolution > 0)
        printer.setResolution(mode.resolution);
    printer.setCopyCount(std::max(1, mode.copies));
    printer.setDuplex(QPrinter::DuplexMode(mode.duplex));
    if (mode.colourMode == PrinterDeviceMode::Colour)
        printer.setColorMode(QPrinter::Color);
    else if (mode.colourMode == PrinterDeviceMode::GrayScale)
        printer.setColorMode(QPrinter::GrayScale);
}

PrinterDeviceMode ReadDeviceMode(const QPrinter& printer)
{
    PrinterDeviceMode mode;
    mode.queueName = printer.printerName();
    const QPageLayout layout = printer.pageLayout();
    // Size and orientation are recorded apart: the millimetres are those of the unturned paper, so
    // a landscape 210 x 297 sheet still reads 210 wide.
    mode.pageSizeKey = layout.pageSize().key();
    const QSizeF mm = layout.pageSize().size(QPageSize::Millimeter);
    mode.paperWidthMm = mm.width();
    mode.paperHeightMm = mm.height();
    mode.orientation = layout.orientation() == QPageLayout::Landscape ? PrinterDeviceMode::Landscape
                                                                      : PrinterDeviceMode::Portrait;
    mode.resolution = printer.resolution();
    mode.copies = std::max(1, printer.copyCount());
    mode.duplex = int(printer.duplex());
    mode.colourMode = printer.colorMode() == QPrinter::GrayScale ? PrinterDeviceMode::GrayScale : PrinterDeviceMode::Colour;
    return mode;
}
