#include "print/PrintTo.h"

#include "pages/Page.h"
#include "print/Cutter.h"
#include "foundation/Exceptions.h"
#include "foundation/PathHelpers.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"
#include "platform/settings/Settings.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include <time.h>

namespace {

bool g_aborted = false;
bool g_runActive = false;

std::map<PrintTargetKind, PrintTargetMaker>& makers()
{
    static std::map<PrintTargetKind, PrintTargetMaker> table;
    return table;
}

DriverProbe& driverProbe()
{
    static DriverProbe probe;
    return probe;
}

QChar optionCharacter(const QString& key, QChar fallback)
{
    const QString text = settings::getProfileString(QStringLiteral("Settings"), key, QString(fallback));
    return text.isEmpty() ? fallback : text.at(0);
}

// The pictures a page decodes while a back-end outputs it: the windows answer between them, and
// Abort stops the page there (the back-end then drops it as one aborted between pages).
bool turnBeforePictureLoad()
{
    // A window painted meanwhile may load pictures of its own: they wait for no turn.
    static bool turning = false;
    if (!turning) {
        turning = true;
        struct Leave {
            ~Leave() { turning = false; }
        } leave;
        CPrintTo::PumpMessages();
    }
    return !g_aborted;
}

class PageOutputTurns {
public:
    PageOutputTurns() : m_outer(std::exchange(CPage::s_beforePictureLoad, &turnBeforePictureLoad)) {}
    ~PageOutputTurns() { CPage::s_beforePictureLoad = m_outer; }
    PageOutputTurns(const PageOutputTurns&) = delete;
    PageOutputTurns& operator=(const PageOutputTurns&) = delete;

private:
    bool (*m_outer)();
};

} // namespace

bool IsPrintAborted() { return g_aborted; }
void SetPrintAborted(bool aborted) { g_aborted = aborted; }
bool IsPrintRunActive() { return g_runActive; }
void SetPrintRunActive(bool active) { g_runActive = active; }

CPrintTo::CPrintTo(CTheDocument* document) : m_document(document) { RegisterPrintStrings(); }

CPrintTo::~CPrintTo() = default;

bool CPrintTo::SetSubject(CItemInfoSource&, const QString&) { return true; }
bool CPrintTo::Open() { return true; }
bool CPrintTo::StartJob(IPrintProgress*) { return true; }
bool CPrintTo::BeginPage(IPrintProgress*, CPage&, int, int) { return true; }
bool CPrintTo::EndPage(IPrintProgress*, bool) { return true; }
bool CPrintTo::EndJob(IPrintProgress*, bool) { return true; }
bool CPrintTo::Close(bool) { return true; }
float CPrintTo::GetCutterHeaderWidth() { return 0.0f; }
CCutter* CPrintTo::GetCutter() { return nullptr; }

bool CPrintTo::SetError(HRESULT code, bool reported)
{
    if (m_failed)
        return false;
    m_failed = true;
    m_errorCode = code;
    m_reported = reported;
    return false;
}

bool CPrintTo::SetError(HRESULT code, const QString& message)
{
    if (m_failed)
        return false;
    m_errorMessage = message.trimmed();
    return SetError(code, false);
}

bool CPrintTo::CheckOutputFolder(const QString& folder)
{
    QString why;
    if (folder.isEmpty() || FolderNameIsKept(folder, &why))
        return true;
    return SetError(hresultFromWin32(3), why); // ERROR_PATH_NOT_FOUND, as a folder that cannot be made
}

bool CPrintTo::SetFailure(std::exception_ptr failure)
{
    if (m_failed)
        return false;
    bool reported = false;
    try {
        std::rethrow_exception(failure);
    } catch (const CReportedException&) {
        reported = true;
    } catch (const CMyException& error) {
        // As every failure box shows it: without the source place its thrower named.
        m_errorMessage = shownExceptionText(error).trimmed();
    } catch (...) {
    }
    return SetError(ExceptionCode(failure), reported);
}

bool CPrintTo::PrintPage(CPage& page, int copies, int index)
{
    if (!BeginPage(m_progress, page, copies, index))
        return false;
    {
        const PageOutputTurns turns;
        if (!RenderPage(m_progress, page, copies, index))
            return false;
    }
    const bool notAborted = !IsPrintAborted();
    if (notAborted) {
        ++m_pagesDone;
        if (m_progress && m_pageTotal > 0)
            m_progress->SetProgressPos(int(std::int64_t(m_pagesDone) * 100 / m_pageTotal));
    }
    return EndPage(m_progress, notAborted);
}

QString CPrintTo::ErrorText(HRESULT code)
{
    RegisterPrintStrings();
    std::uint32_t value = std::uint32_t(code);
    if (code == STG_E_PATHNOTFOUND)
        value = 3; // ERROR_PATH_NOT_FOUND
    else if (hresultFacility(code) == 4 && (value & 0xFFFFu) >= 512)
        value = 0; // the program's own interface codes have no system text
    QString text = ui::loadString(kStringPrintError);
    if (value == 0)
        return text;
    const HRESULT asHResult = (value & 0x80000000u) ? HRESULT(value) : hresultFromWin32(value);
    const QString system = hresultText(asHResult);
    if (!system.isEmpty())
        text += QStringLiteral(": ") + system;
    return text;
}

void CPrintTo::ReportError()
{
    if (m_reported)
        return;
    RegisterPrintStrings();
    const QString text = m_errorMessage.isEmpty() ? ErrorText(m_errorCode)
                                                  : ui::loadString(kStringPrintError) + QStringLiteral(": ") + m_errorMessage;
    ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Error);
    m_reported = true;
}

QString CPrintTo::GetPageName(CPage& page, int, int, int section) const
{
    QString name = page.GetTitle();
    if (section >= 0)
        name += QLatin1Char(' ') + optionCharacter(QStringLiteral("PrintSectionChar"), QLatin1Char('^'))
                + QString::number(section + 1);
    return name;
}

QString CPrintTo::GetFileName(CPage& page, int copies, int index, int section) const
{
    const CPrintSettings& s = GetPrintSettings();
    QString name = s.filenamePre;
    QString body;
    switch (s.filenameUse) {
    case 0: body = page.GetImageNumberText(); break;
    case 1: body = page.GetImageNameText(); break;
    case 3: body = page.GetTitle(); break;
    case 4: body = page.GetExtraText(); break;
    default: body = QString::number(s.filenameNextNo); break;
    }
    name += CleanFileNameText(body);
    if (index != -1 && s.filenameUse != 2)
        name += optionCharacter(QStringLiteral("PrintIndexChar"), QLatin1Char('#')) + QString::number(index + 1);
    if (section != -1)
        name += optionCharacter(QStringLiteral("PrintSectionChar"), QLatin1Char('^')) + QString::number(section + 1);
    name += s.filenamePost;
    if (copies > 0)
        name += QStringLiteral("(%1)").arg(copies);
    if (!s.filenameExt.isEmpty())
        name += QLatin1Char('.') + s.filenameExt;
    // The prefix, suffix and extension are typed in Print setup and the index and section
    // characters come from the options: none of them may lead the file out of its folder.
    return CleanFileNameText(name);
}

QString CPrintTo::GetFilePath(CPage& page, int copies, int index, int section) const
{
    QString folder = GetPrintSettings().GetOutputFolder();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return folder + GetFileName(page, copies, index, section);
}

void CPrintTo::PumpMessages()
{
    // Pumping costs a poll of the window system each time: a run of thousands of small pages
    // would spend more on it than on the pages. Every 10 ms keeps the windows painted and Abort
    // answered well within what a user notices.
    // The coarse clock (a few ms steps) is plenty for that and costs a fraction of the precise
    // one, which the run would otherwise read once for every page.
    static std::int64_t lastMs = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const std::int64_t nowMs = std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (!QCoreApplication::instance() || (lastMs != 0 && nowMs - lastMs < 10))
        return;
    lastMs = nowMs;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

// The PumpUntil turning the interface thread's event loop, for WakePump: its check, touched on
// that thread only, and whether there is one, read from any thread.
std::function<void()>* g_pumpCheck = nullptr;
std::atomic<bool> g_pumpWaiting{false};
// A wake posted and not yet delivered: a burst of wakes costs the interface thread one.
std::atomic<bool> g_pumpWakePosted{false};

void pumpUntil(const std::function<bool()>& ready, bool abortEnds);

} // namespace

bool CPrintTo::PumpUntil(const std::function<bool()>& ready)
{
    pumpUntil(ready, true);
    return !IsPrintAborted();
}

bool CPrintTo::PumpUntilEvenIfAborted(const std::function<bool()>& ready)
{
    pumpUntil(ready, false);
    return ready();
}

namespace {

void pumpUntil(const std::function<bool()>& ready, bool abortEnds)
{
    const auto ended = [&] { return (abortEnds && IsPrintAborted()) || ready(); };
    if (ready())
        return;
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app) {
        while (!ended())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    // The run's own event loop meanwhile: the Printing dialog paints, and Abort is heard at once.
    QEventLoop loop;
    std::function<void()> check = [&] {
        if (ended())
            loop.quit();
    };
    // WakePump's call reaches the interface thread's pump only: elsewhere the poll alone asks.
    const bool wakeable = QThread::currentThread() == app->thread();
    std::function<void()>* const outer = g_pumpCheck;
    if (wakeable) {
        g_pumpCheck = &check;
        g_pumpWaiting.store(true);
    }
    const auto unpublish = qScopeGuard([&] {
        if (!wakeable)
            return;
        g_pumpCheck = outer;
        g_pumpWaiting.store(outer != nullptr);
    });
    // What became ready before a waker could see this pump waiting is seen here.
    if (wakeable && ready())
        return;
    // The poll stays: a condition no one wakes for (a time out, Abort) is asked every 2 ms.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(2);
    loop.exec();
}

} // namespace

void CPrintTo::WakePump()
{
    // Waiting implies the application lives: its pump is on the stack.
    if (!g_pumpWaiting.load() || g_pumpWakePosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            g_pumpWakePosted.store(false);
            if (g_pumpCheck)
                (*g_pumpCheck)();
        },
        Qt::QueuedConnection);
}

bool CBitmapDC::Create(int dpiX, int dpiY, int width, int height)
{
    if (dpiX <= 0 || dpiY <= 0 || width <= 0 || height <= 0)
        return false;
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return false;
    image.fill(Qt::white);
    image.setDotsPerMeterX(int(dpiX * 39.37007874015748));
    image.setDotsPerMeterY(int(dpiY * 39.37007874015748));
    m_image = std::move(image);
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    return true;
}

QImage CBitmapDC::Release() { return std::exchange(m_image, QImage()); }

bool RunPrintJob(CPrintTo& target, IPrintProgress* job, int total)
{
    // A cutter setting its header page cannot be made with stops the run before anything is made.
    if (GetPrintSettings().printCutter) {
        if (const QString fault = ScrCutterSettingsFault(LoadScrCutterSettings()); !fault.isEmpty())
            return target.SetError(E_INVALIDARG, fault);
    }
    // Opening a printer waits for its print server: the progress says so.
    target.SetProgress(job);
    if (!target.Open())
        return false;
    if (!target.StartJob(job)) {
        target.Close(false);
        return false;
    }
    // The batch header page goes first, so that the first print of the batch is the cutter's
    // first line. It is not a page of the run: index -1, not counted.
    if (GetPrintSettings().printCutter) {
        // Every target prints it, not only one that drives a cut file with a cutter of its own.
        // The cutter made here lives for this page alone: one kept beside a back-end's would
        // write its older batch numbers back over the ones that back-end took.
        std::unique_ptr<CCutter> ownCutter;
        CCutter* cutter = target.GetCutter();
        if (!cutter) {
            ownCutter = std::make_unique<CSCRCutter>();
            cutter = ownCutter.get();
        }
        {
            const std::unique_ptr<CPage> header = cutter->CreateHeaderPage(target.GetCutterHeaderWidth());
            if (header) {
                if (!target.BeginPage(job, *header, 1, -1) || !target.RenderPage(job, *header, 1, -1))
                    return false;
                // Aborted while it was drawn, the header page ends as any aborted page does and
                // nothing of the run follows it.
                const bool notAborted = !IsPrintAborted();
                if (!target.EndPage(job, notAborted) || !notAborted)
                    return false;
            }
        }
    }
    target.ResetPageCount(total);
    return true;
}

bool FinishPrintJob(CPrintTo& target, bool ok)
{
    const bool ended = target.EndJob(target.GetProgress(), ok);
    if (!target.Close(ok && ended))
        return false;
    return ended;
}

void RegisterPrintTarget(PrintTargetKind kind, PrintTargetMaker maker) { makers()[kind] = std::move(maker); }

void SetDriverProbe(DriverProbe probe) { driverProbe() = std::move(probe); }

bool ChoosingPrintTargetAsksServer()
{
    switch (GetPrintSettings().target) {
    case CPrintSettings::ToPrintJobFile:
    case CPrintSettings::ToBitmapFiles:
    case CPrintSettings::ToBmpDump:
    case CPrintSettings::ToPdf: return false;
    default: return bool(driverProbe());
    }
}

PrintTargetKind ChoosePrintTarget(IPrintProgress* progress)
{
    const CPrintSettings& s = GetPrintSettings();
    switch (s.target) {
    case CPrintSettings::ToPrintJobFile: return PrintTargetKind::PrintJobFile;
    case CPrintSettings::ToBitmapFiles: return PrintTargetKind::BitmapFiles;
    case CPrintSettings::ToBmpDump: return PrintTargetKind::BmpDump;
    case CPrintSettings::ToPdf: return PrintTargetKind::Pdf;
    default: break;
    }
    const bool systemDriver = driverProbe() && driverProbe()(s.printer.name, progress);
    if (s.toFile == 2 || systemDriver)
        return PrintTargetKind::PrinterIndividualToFile;
    if (s.toFile == 1)
        return PrintTargetKind::PrinterOneToFile;
    return s.separatePages ? PrintTargetKind::PrinterIndividual : PrintTargetKind::PrinterOne;
}

std::unique_ptr<CPrintTo> CreatePrintTarget(CTheDocument* document, IPrintProgress* progress)
{
    const auto found = makers().find(ChoosePrintTarget(progress));
    if (found == makers().end() || !found->second)
        return nullptr;
    try {
        return found->second(document);
    } catch (const std::exception&) {
        return nullptr;
    }
}
