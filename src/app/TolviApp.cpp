#include "app/TolviApp.h"

#include "app/BarcodeWedge.h"
#include "app/BitmapDevice.h"
#include "app/BusyMessage.h"
#include "app/FreedMemoryRelease.h"
#include "app/HeapWarmUp.h"
#include "app/MainFrame.h"
#include "app/QtUserPrompt.h"
#include "app/Splash.h"
#include "app/WindowState.h"
#include "colour/IcmCache.h"
#include "colour/IcmSettings.h"
#include "colour/ImageLut.h"
#include "colour/Lut.h"
#include "colour/ui/DesktopProfile.h"
#include "designer/DesignFrame.h"
#include "designer/DesignerDialogs.h"
#include "designer/DesignerSettings.h"
#include "designs/DesignCollection.h"
#include "designs/DesignSizes.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Exceptions.h"
#include "foundation/Options.h"
#include "foundation/SearchPaths.h"
#include "platform/settings/Settings.h"
#include "platform/storage/Storage.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/BmpDumpPlugins.h"
#include "print/IndexLine.h"
#include "print/JobPageFactory.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToBmpDump.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"
#include "print/PrintWarmUp.h"
#include "print/PrintTo.h"
#include "print/printers/PrinterBackEnds.h"
#include "print/ui/DeviceSetupDialogs.h"
#include "orders/QueueImport.h"
#include "vintrel/ui/QueueImportDialogs.h"
#include "vintrel/ui/VintrelUiStrings.h"
#include "vintrel/Vintrel.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace {

// The most heap a start with a job warms for its views.
constexpr qint64 kMostHeapWarmUp = qint64(64) << 20;

CTolviEXE* g_instance = nullptr;
const QString kRecentSection = QStringLiteral("Recent File List");
constexpr int kRecentCount = 4;
// How long the work left for after the window's first exposure waits at most.
constexpr int kAfterExposeLimitMs = 1000;

// Names the group of a failure when it is reported.
template <class F>
void runReported(F&& step)
{
    try {
        step();
    } catch (...) {
        ReportCurrentException();
    }
}

} // namespace

// The user-prompt layer of the running application: the recent files are the application's, the
// busy messages the shell's busy dialog.
class CShellPrompt : public QtUserPrompt {
public:
    CShellPrompt(CTolviEXE* app, ui::UserPrompt* boxes) : m_app(app), m_boxes(boxes) {}
    // Boxes and dialogs go to the given prompt when there is one (tests answer them).
    ui::Answer messageBox(const ui::MessageBoxRequest& request) override
    {
        return m_boxes ? m_boxes->messageBox(request) : QtUserPrompt::messageBox(request);
    }
    QString chooseFile(const ui::FileDialogRequest& request) override
    {
        return m_boxes ? m_boxes->chooseFile(request) : QtUserPrompt::chooseFile(request);
    }
    QString browseForFolder(const QString& title, const QString& initialFolder) override
    {
        return m_boxes ? m_boxes->browseForFolder(title, initialFolder) : QtUserPrompt::browseForFolder(title, initialFolder);
    }
    bool editNotes(QString* text, bool editable) override
    {
        return m_boxes ? m_boxes->editNotes(text, editable) : QtUserPrompt::editNotes(text, editable);
    }
    void setMainWindowTitle(const QString& title) override
    {
        QtUserPrompt::setMainWindowTitle(title);
        if (m_boxes)
            m_boxes->setMainWindowTitle(title);
    }
    void addRecentFile(const QString& path) override { m_app->AddRecentFile(path); }
    ui::BusyTicket beginBusyMessage(const QString& text, int delayMs) override
    {
        return BeginBusyMessage(text, delayMs, false);
    }
    void endBusyMessage(ui::BusyTicket ticket) override { UpdateBusyState(ticket); }
    void busyProgress() override { BusyProgress(); }
    bool busyCancelled() const override { return BusyCancelled(); }

private:
    CTolviEXE* m_app;
    ui::UserPrompt* m_boxes;
};

void AddShellStrings()
{
    ui::addStrings({
        {101, "Vintrel"},
        {578, "Application Files"},
        {849, "Image Editing Application"},
        {899, "Compacting file ... please wait."},
        {900, "Saving file ... please wait."},
        {1281, "Screen area must be at least 800x600 pixels for this application to run. You can adjust this under "
               "display properties in Control Panel."},
        {1394, "Options"},
        {1396, "Image Files"},
        {1397, "Template Files"},
        {1398, "Use @+ to substitute Yar job (.qrx) file name"},
        {1403, "Graphic Files"},
        {1792, "Cannot find the user manual file. Please download it from our web site and copy it to:\n\n%1!s!"},
    });
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine line;
    for (const QString& argument : arguments) {
        bool isSwitch = argument.startsWith(QLatin1Char('-'));
        if (!isSwitch && argument.startsWith(QLatin1Char('/'))) {
            // "/x" is a switch unless it is a path: more slashes, or a file that is there.
            const QString rest = argument.mid(1);
            isSwitch = !rest.isEmpty() && !rest.contains(QLatin1Char('/')) && !QFileInfo::exists(argument);
        }
        if (isSwitch) {
            const QString name = argument.mid(1);
            line.switches << name;
            if (name.compare(QStringLiteral("Embedding"), Qt::CaseInsensitive) == 0
                || name.compare(QStringLiteral("Automation"), Qt::CaseInsensitive) == 0)
                line.showSplash = false;
        } else if (line.job.isEmpty() && !argument.isEmpty()) {
            line.job = argument;
        }
    }
    return line;
}

CTolviEXE::CTolviEXE() : m_heapWarmUp(std::make_unique<HeapWarmUp>())
{
    buildSettingsSteps();
}

CTolviEXE::~CTolviEXE()
{
    if (m_started)
        ExitInstance();
}

CTolviEXE* CTolviEXE::instance()
{
    return g_instance;
}

void CTolviEXE::buildSettingsSteps()
{
    m_loadSteps = {
        {"window state", [] { GetWindowState().Load(); }},
        {"options", [] { GetOptions().Load(); }},
        {"colour management", [] { colour::LoadColorManagementSettings(); }},
        {"print", [] { LoadPrintSettings(); }},
        {"index line", [] { LoadIndexLineSettings(); }},
        {"search paths", [] { GetSearchPaths().Load(); }},
        {"design sizes", [] { LoadDesignSizes(); }},
        {"designer", [] { designer::LoadDesignerSettings(); }},
        {"design catalog", [] { LoadDesignCatalog(); }},
        // On a thread of its own: a design share that does not answer kept the window from
        // showing for as long as it did not. The window hears of the designs it finds.
        {"design rescan", [this] {
             if (!m_designScanAtOpen)
                 DesignCollection::instance().RescanWhenAnswering(false);
         }},
        {"vintrel", [] { CVintrel::LoadSettings(); }},
    };
    m_saveSteps = {
        {"options", [] { GetOptions().Save(); }},
        {"colour management", [] { colour::SaveColorManagementSettings(); }},
        {"window state", [] { GetWindowState().Save(); }},
        {"print", [] { SavePrintSettings(); }},
        {"index line", [] { SaveIndexLineSettings(); }},
        {"search paths", [] { GetSearchPaths().Save(); }},
        {"design sizes", [] { SaveDesignSizes(); }},
        {"designer", [] { designer::SaveDesignerSettings(); }},
        {"design catalog", [] { CloseDesignCatalog(); }},
        {"vintrel", [] { CVintrel::SaveSettings(); }},
        {"luts", [] { colour::ReleaseAllLuts(); }},
    };
}

void CTolviEXE::LoadAllSettings()
{
    for (const SettingsStep& step : m_loadSteps)
        runReported(step.run);
}

void CTolviEXE::SaveAllSettings()
{
    // Every group is saved even when another fails; each failure is reported once.
    for (const SettingsStep& step : m_saveSteps)
        runReported(step.run);
}

void CTolviEXE::loadRecentFiles()
{
    m_recent.clear();
    for (int i = 1; i <= kRecentCount; ++i) {
        const QString path = settings::getProfileString(kRecentSection, QStringLiteral("File%1").arg(i));
        if (!path.isEmpty())
            m_recent << path;
    }
}

void CTolviEXE::saveRecentFiles() const
{
    settings::RegistryKey key;
    if (settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(kRecentSection), false, &key)
        == settings::ERROR_SUCCESS) {
        for (int i = 1; i <= kRecentCount; ++i)
            key.deleteValue(QStringLiteral("File%1").arg(i));
    }
    for (int i = 0; i < m_recent.size() && i < kRecentCount; ++i)
        settings::writeProfileString(kRecentSection, QStringLiteral("File%1").arg(i + 1), m_recent[i]);
}

void CTolviEXE::AddRecentFile(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString full = QFileInfo(path).absoluteFilePath();
    m_recent.removeAll(full);
    m_recent.prepend(full);
    while (m_recent.size() > kRecentCount)
        m_recent.removeLast();
}

void CTolviEXE::OpenRecentFile(int index)
{
    if (index < 0 || index >= m_recent.size() || !m_document)
        return;
    const QString path = m_recent[index];
    if (m_document->OpenDocumentFile(path))
        return;
    // Cancelled at the save question, the old job is still open; a file that failed to open
    // left no job, and its entry goes.
    if (!m_document->IsJobOpen())
        m_recent.removeAll(path);
}

void CTolviEXE::FireEvent(Event* event)
{
    GetApplicationEventSource().Fire(event);
}

bool CTolviEXE::InitInstance(const QStringList& arguments)
{
    g_instance = this;
    m_started = true;
    AddShellStrings();
    RegisterVintrelUiStrings();
    ui::setApplicationName(ui::loadString(101));
    m_prompt = std::make_unique<CShellPrompt>(this, m_boxesForTest);
    m_previousPrompt = ui::setUserPrompt(m_prompt.get());

    // 1. The screen.
    QSize screen = m_screenForTest;
    if (!screen.isValid() && QGuiApplication::primaryScreen())
        screen = QGuiApplication::primaryScreen()->size();
    if (screen.width() < 800 || screen.height() < 600) {
        ui::messageBox(1281, ui::Buttons::Ok, ui::Icon::Error);
        return false;
    }

    // 2, 3. The command line and the splash.
    const CommandLine commandLine = CommandLine::parse(arguments);
    if (commandLine.showSplash && m_splashAllowed)
        ShowSplash(true, nullptr);

    // The bitmap-dump servers register before the print settings name the current one, and the
    // cutter gets its setup dialog, so that Print setup can list and set up both.
    LoadBmpDumpPlugins(m_pluginFolders.isEmpty() ? DefaultBmpDumpPluginFolders() : m_pluginFolders);
    InstallScrCutterSetupDialog();
    RegisterPrintStrings();
    RegisterPrinterBackEnds();
    RegisterBitmapBackEnd();
    RegisterScriptBackEnd();
    RegisterBmpDumpBackEnd();
    RegisterPdfBackEnd();

    // 7, 8. The recent files and every settings group. The open of a job named on the command
    // line scans the design folders from scratch (with the job's template folder first): the
    // scan of the settings would read every design file's header a second time.
    m_designScanAtOpen = !commandLine.job.isEmpty();
    loadRecentFiles();
    LoadAllSettings();
    m_settingsLoaded = true;
    // Where no profile is chosen, the display is what the desktop (X, colord) says it is.
    colour::installDesktopProfile();
    // A display profile chosen earlier whose file has gone or been cut short leaves the display
    // sRGB instead of blank: the user hears of it in the main window, once for each reason. The
    // cache finds it on whichever thread draws first.
    colour::IcmCache::instance().SetDisplayFallbackNotice([](const QString& text) {
        QMetaObject::invokeMethod(
            qApp,
            [text] {
                if (CTolviEXE* app = instance())
                    app->tellDisplayFallback(text);
            },
            Qt::QueuedConnection);
    });

    // 9. The document, the images' LUTs through colour management, and the design rescan the
    // document asks for when a job names its template folder.
    colour::RegisterImageLutHook();
    m_document = std::make_unique<CTheDocument>();
    m_document->RemoveLeftoverWorkingFiles();
    m_memoryRelease = std::make_unique<FreedMemoryRelease>(this, m_heapWarmUp.get(), [] { GiveBackFreedMemory(); });
    m_document->Subscribe(m_memoryRelease.get());
    CMainFrame_Vintrel::SetPrintPageFactory(std::make_shared<JobPageFactory>(m_document.get()));
    // The scan of an open is the first of the shell's own work after the job's load: the heap
    // warmed for it goes to it and the views that follow.
    SetDesignRescanFunction([this](const QString& folder) {
        m_heapWarmUp->Release();
        DesignCollection::instance().RescanAndNotify(folder);
    });
    // No model code runs re-entrantly: while a print run pumps events, or the window is busy,
    // the watcher's rescans wait.
    DesignCollection::instance().SetRescanHold([this] { return IsIdleHeld(); });

    // 12. The main window, with the template designer as its second mode.
    // A factory installed before (a test's) still makes the frames it makes.
    m_previousFrameFactory = CMainFrame_Vintrel::GetModeFrameFactory();
    CMainFrame_Vintrel::SetModeFrameFactory([previous = m_previousFrameFactory](int mode, CTheDocument* document,
                                                                               QWidget* parent) -> CChildFrame* {
        if (previous)
            if (CChildFrame* frame = previous(mode, document, parent))
                return frame;
        static CDesignerDialogs dialogs;
        return mode == 2 ? new CDesignFrame(document, -1, dialogs, parent) : nullptr;
    });
    m_frame = new CMainFrame_Vintrel(m_document.get(), this);
    if (!m_frame->CreateMainWindow()) {
        delete m_frame;
        return false;
    }
    m_prompt->setMainWindow(m_frame);
    SetBusyMainFrame(m_frame);
    // The queue import's set-up and progress windows, over this window.
    QPointer<CMainFrame_Vintrel> frame = m_frame.data();
    m_importWindows = std::make_unique<CVintrelQueueImportWindows>(
        *m_document, m_frame.data(),
        [frame](bool disable) {
            if (frame)
                frame->EnableFrame(disable);
        },
        [frame] { return frame && frame->IsFrameDisabled(); });
    SetQueueImportWindows(m_importWindows.get());
    // The file's commit writes the most: its busy message is painted every few megabytes.
    storage::setWriteProgress([] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ui::busyProgress();
    });
    m_wedge = std::make_unique<CBarcodeWedge>();
    m_wedge->SetHeld([this] { return IsIdleHeld(); });
    qApp->installEventFilter(this);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        m_blockConnection = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CTolviEXE::aboutToBlock);
    m_passTimer.setSingleShot(true);
    m_passTimer.setInterval(0);
    connect(&m_passTimer, &QTimer::timeout, this, [this] {
        m_passScheduled = false;
        RunIdlePass();
    });

    // 13. The splash stays 3 more seconds, and start-up waits for it.
    SplashStartupComplete();
    RunSplashLoop();

    // 14. The job named on the command line.
    if (!commandLine.job.isEmpty()) {
        DesignCollection& designs = DesignCollection::instance();
        const std::uint64_t scansBefore = designs.ScanCount();
        // The pages the shell's own work after the job's load writes (the design scan, the
        // views' first fill) are written on a thread of their own while it loads, about as many
        // as the file's size: a studio's job of 50,000 subjects, 26 MB, takes 22 MB of them.
        m_heapWarmUp->Start(std::size_t(std::clamp<qint64>(QFileInfo(commandLine.job).size(), 0, kMostHeapWarmUp)));
        // The design files' headers are read on threads of their own while the job loads, for
        // its scan to take: started now, they leave the start-up before it the processors.
        designs.ReadAheadForNextScan();
        try {
            const bool opened = m_openJobForTest ? m_openJobForTest(*m_document, commandLine.job)
                                                 : m_document->OpenDocumentFile(commandLine.job) != nullptr;
            // A job that did not open has been reported: the window opens without it.
            if (opened)
                m_frame->setWindowTitle(m_document->GetWindowTitle());
        } catch (...) {
            // Start-up goes on without the job, and the user is told why.
            ReportCurrentException();
        }
        // A job that did not open leaves its warmed pages to the heap all the same.
        m_heapWarmUp->Release();
        // A job that did not get as far as its scan leaves the one start-up left to it; the
        // window, made meanwhile, hears of the designs it finds.
        m_designScanAtOpen = false;
        if (designs.ScanCount() == scansBefore && !designs.IsScanWaitingForLook())
            runReported([&designs] { designs.RescanWhenAnswering(false); });
    }

    // 15 to 17. Show the window; the switches are announced after it, in order.
    // What the window does not need in order to be seen waits until it is on the screen: the
    // user sees it sooner. Should it never be exposed (started minimised), the wait ends anyway.
    m_afterExposePending = true;
    m_afterExposeTimer.setSingleShot(true);
    m_afterExposeTimer.setInterval(kAfterExposeLimitMs);
    connect(&m_afterExposeTimer, &QTimer::timeout, this, &CTolviEXE::runAfterExpose, Qt::UniqueConnection);
    m_afterExposeTimer.start();
    if (GetWindowState().placement.isKnown() && GetWindowState().placement.isMaximized())
        m_frame->showMaximized();
    else
        m_frame->show();
    for (const QString& name : commandLine.switches) {
        QMetaObject::invokeMethod(this, [this, name] {
            CmdLineParamEvent event(name);
            FireEvent(&event);
        }, Qt::QueuedConnection);
    }
    return true;
}

int CTolviEXE::ExitInstance()
{
    if (!m_started)
        return 0;
    m_started = false;
    qApp->removeEventFilter(this);
    colour::IcmCache::instance().SetDisplayFallbackNotice({});
    disconnect(m_blockConnection);
    m_passTimer.stop();
    m_afterExposeTimer.stop();
    m_afterExposePending = false;
    DestroySplash();
    m_bitmapDevice.reset();
    m_wedge.reset();
    if (GetQueueImportWindows() == m_importWindows.get())
        SetQueueImportWindows(nullptr);
    m_importWindows.reset();
    if (m_frame) {
        m_frame->StorePlacement();
        SetBusyMainFrame(nullptr);
        delete m_frame;
    }
    StopBusyDialogs();
    storage::setWriteProgress({});
    CMainFrame_Vintrel::SetPrintPageFactory(nullptr);
    CMainFrame_Vintrel::SetModeFrameFactory(std::exchange(m_previousFrameFactory, {}));
    m_memoryRelease.reset();
    m_document.reset();
    SetDesignRescanFunction({});
    DesignCollection::instance().SetRescanHold({});
    if (m_settingsLoaded) {
        // One box at most, which says the changes are lost: the steps' own saves would say the
        // program goes on.
        settings::holdFailuresUntilClosed();
        SaveAllSettings();
        saveRecentFiles();
        settings::closeStores();
        m_settingsLoaded = false;
    }
    ui::setUserPrompt(m_previousPrompt);
    m_previousPrompt = nullptr;
    m_prompt.reset();
    g_instance = nullptr;
    return 0;
}

void CTolviEXE::tellDisplayFallback(const QString& text)
{
    if (!m_started || !m_displayFallbacksTold.insert(text).second)
        return;
    ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Warning);
}

int CTolviEXE::Run(const QStringList& arguments)
{
    // The loop ends when the main window closes, never because a splash or busy note did.
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 1;
    if (InitInstance(arguments))
        status = QApplication::exec();
    const int exitStatus = ExitInstance();
    return status == 0 ? exitStatus : status;
}

void CTolviEXE::runAfterExpose()
{
    if (!m_afterExposePending || !m_frame)
        return;
    m_afterExposePending = false;
    m_afterExposeTimer.stop();
    // The outside bitmap device's channel: opening the socket is some hundreds of microseconds
    // of system calls that the window's first paint does not wait for.
    m_bitmapDevice = std::make_unique<CBitmapDevice>(m_frame);
    m_bitmapDevice->SetHeld([this] { return IsIdleHeld(); });
    m_bitmapDevice->Listen(m_bitmapChannel.isEmpty() ? CBitmapDevice::defaultName() : m_bitmapChannel);
    // The memory a print run works in, mapped now rather than in the user's first Print.
    PrepareForPrinting();
}

// ---- the message loop's hooks ----

bool CTolviEXE::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The main window's first exposure: its paint follows at once, and the work that waited for
    // it is queued behind that paint.
    if (type == QEvent::Expose && m_afterExposePending && m_frame && watched == m_frame->windowHandle()
        && m_frame->windowHandle()->isExposed())
        QMetaObject::invokeMethod(this, &CTolviEXE::runAfterExpose, Qt::QueuedConnection);
    // Any event but a paint, the idle pass's own timer and the mount table's wake asks for an idle
    // pass. Other programs change the mount table many times a second (containers, an automounter,
    // a phone): the design collection reads it and goes on, and an idle pass for each would only
    // run the idle work again.
    if (type != QEvent::Paint && type != QEvent::UpdateRequest && type != QEvent::UpdateLater
        && !(type == QEvent::Timer && watched == &m_passTimer)
        && !(type == QEvent::SockAct && DesignCollection::instance().IsMountTableWatch(watched))) {
        m_eventSeen = true;
        if (!(type == QEvent::Timer && m_frame && watched == &m_frame->IdleTimer()))
            m_eventBesideTick = true;
    }
    if (SplashFilter(event))
        return true;
    if (m_wedge && m_wedge->filter(watched, event))
        return true;
    if (type == QEvent::KeyPress && (!m_wedge || !m_wedge->isReplaying()))
        return characterRule(watched, static_cast<QKeyEvent*>(event));
    return false;
}

bool CTolviEXE::characterRule(QObject* watched, QKeyEvent* event)
{
    if (!m_frame || !m_document)
        return false;
    QWidget* focus = QApplication::focusWidget();
    if (!focus || watched != focus)
        return false;
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    if (!m_frame->isAncestorOf(focus))
        return false;
    // Controls that take text, lists with type-ahead and widgets that say they want characters
    // get them; any other widget's character is a queue key of the document.
    if (focus->testAttribute(Qt::WA_InputMethodEnabled) || focus->inputMethodQuery(Qt::ImEnabled).toBool())
        return false;
    if (qobject_cast<QAbstractItemView*>(focus) || focus->property("wantsCharacters").toBool())
        return false;
    m_document->FireQueueKeyEvent(int(text.at(0).unicode()), (event->modifiers() & Qt::ShiftModifier) ? 1 : 0, 1);
    return true;
}

void CTolviEXE::aboutToBlock()
{
    if (!m_eventSeen || m_passScheduled)
        return;
    m_eventSeen = false;
    RunIdlePass();
}

bool CTolviEXE::IsIdleHeld() const
{
    return IsPrintRunActive() || (m_frame && m_frame->IsFrameDisabled());
}

void CTolviEXE::RunIdlePass()
{
    // A print run pumps events between pages; the idle work would change the job under it.
    if (!m_frame || IsIdleHeld())
        return;
    // What waited for the hold to end comes first, in the order it arrived.
    if (m_wedge)
        m_wedge->DeliverHeld();
    if (m_bitmapDevice)
        m_bitmapDevice->DeliverHeld();
    DesignCollection::instance().ResumeHeldRescan();
    ++m_idlePasses;
    // After its own tick the repeating timer is already due 100 ms from now: restarting it
    // would only cost the time of doing so, ten times a second for as long as the program idles.
    if (m_eventBesideTick || !m_frame->IsIdleTimerRunning())
        m_frame->StartIdleTimer();
    m_eventBesideTick = false;
    if (FireIdleTimeEvent() && !m_passScheduled) {
        // Another pass at the next turn of the loop, after what is waiting: never a loop here.
        m_passScheduled = true;
        m_passTimer.start();
    }
}

CMainFrame_Vintrel* CTolviEXE::GetMainFrame() const
{
    return m_frame.data();
}
