// Printing as the shell carries it: the print and index-line settings kept between runs, the
// bitmap-dump servers loaded at start-up, the File menu's Print setup and Print commands reaching
// the print run, and the idle work held while a run pumps events.
#include "ShellTesting.h"

#include "app/BarcodeWedge.h"

#include "app/MainFrame.h"
#include "platform/com/ComObject.h"
#include "print/BmpDumpServer.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintTo.h"
#include "colour/ui/LutsDialog.h"
#include "print/ui/DeviceSetupDialogs.h"
#include "print/ui/PrintDialogs.h"
#include "vintrel/Vintrel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace shelltest;

namespace {

// These numbers must match the frame's own command table, or the cases would drive other commands.
constexpr int kPrint = 32822;
constexpr int kPrintSetup = 32823;

// The pages of the run: none here, the job is empty; the wiring is what is tested.
class NoPages : public IPrintPageFactory {
public:
    // Null will do for each page because the cases need a factory only to be present: without one,
    // Print stays greyed even with a job open.
    std::unique_ptr<CPage> MakePackItem(const QString&) override { return nullptr; }
    std::shared_ptr<CPage> MakeComposite(const QString&) override { return nullptr; }
    std::shared_ptr<CPage> MakeGroup(const QString&) override { return nullptr; }
    std::unique_ptr<CPage> MakeFolderHeader(const QString&, const QString&) override { return nullptr; }
    std::unique_ptr<CPage> MakeSubjectStrip(const QString&, const QString&) override { return nullptr; }
};

// Drops all progress reports, so a run in these cases opens no progress window.
class SilentProgress : public IPrintProgress {
public:
    void SetProgressText(const QString&) override {}
    void SetFileName(const QString&) override {}
    void SetProgressPos(int) override {}
    void ShowPage(CPage&) override {}
    void UpdateNow() override {}
};

// Reports each page as rendered without producing output, which lets a run go through without a
// printer or a file.
class NullTarget : public CPrintTo {
public:
    explicit NullTarget(CTheDocument* document) : CPrintTo(document) {}
    bool RenderPage(IPrintProgress*, CPage&, int, int) override { return true; }
};

// Records what the run asks of the windows; what it sees while the run is under way is taken
// when the progress dialog is made, inside the run.
class RecordingHost : public IPrintHost {
public:
    // Gives back the state last set, so a run sees its own changes and a case can read the flag
    // during and after the run.
    bool IsMainWindowEnabled() override { return enabled; }
    void SetMainWindowEnabled(bool on) override { enabled = on; }
    bool RunPrintDialog(CTheDocument* document, CVintrel&, PrintSelection&) override
    {
        ++printDialogs;
        dialogDocument = document;
        return acceptPrint;
    }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override
    {
        if (duringRun)
            duringRun();
        return std::make_unique<SilentProgress>();
    }
    void RunPrintSetupDialog() override { ++setupDialogs; }

    bool enabled = true;
    // The print dialog is refused unless a case changes this, so a case that only counts dialogs
    // goes no further than the dialog.
    bool acceptPrint = false;
    int printDialogs = 0;
    int setupDialogs = 0;
    CTheDocument* dialogDocument = nullptr;
    std::function<void()> duringRun;
};

class PrintWiring : public ShellTest {
protected:
    void TearDown() override
    {
        // The factory is set through a static method and isn't tied to one frame, so it is cleared
        // here to keep it from reaching the next case.
        CMainFrame_Vintrel::SetPrintPageFactory(nullptr);
        ShellTest::TearDown();
    }
    // Usable only while app exists, so a case must start the shell before calling it.
    CMainFrame_Vintrel* frame() const { return app->GetMainFrame(); }
};

} // namespace

TEST_F(PrintWiring, PrintIndexLineAndOutputOrderSettingsSurviveARestart)
{
    ASSERT_TRUE(start());
    CPrintSettings& print = GetPrintSettings();
    print.target = CPrintSettings::ToBitmapFiles;
    print.bitmapDPI = 600;
    print.filenamePre = QStringLiteral("lab_");
    print.cutMarksOn = false;
    IndexLineSettings& line = GetIndexLineSettings();
    line.height = 20;
    line.position = 2;
    line.text = QStringLiteral("@f @n");
    CVintrel::SetPackageOrder({2, 0, 1});
    // The print and index-line settings were changed by plain assignment, which writes nothing by
    // itself; ending the session is what gives them the chance to reach the profile.
    stop();

    // Whatever memory holds now, the next start-up reads the profile.
    GetPrintSettings() = CPrintSettings();
    GetIndexLineSettings() = IndexLineSettings();
    CVintrel::SetPackageOrder({0, 1, 2});
    ASSERT_TRUE(start());
    EXPECT_EQ(GetPrintSettings().target, CPrintSettings::ToBitmapFiles);
    EXPECT_EQ(GetPrintSettings().bitmapDPI, 600);
    EXPECT_EQ(GetPrintSettings().filenamePre, "lab_");
    EXPECT_FALSE(GetPrintSettings().cutMarksOn);
    EXPECT_EQ(GetIndexLineSettings().height, 20);
    EXPECT_EQ(GetIndexLineSettings().position, 2);
    EXPECT_EQ(GetIndexLineSettings().text, "@f @n");
    EXPECT_EQ(CVintrel::GetOptions().packageOrder, (std::array<std::int32_t, 3>{2, 0, 1}));
    // The raw key is read as well, which ties the text to its section and name and not just to a
    // matching load and save.
    EXPECT_EQ(settings::getProfileString("Index Line", "Text"), "@f @n");
    // The package order is static state of the class, so it is put back for the cases that follow.
    CVintrel::SetPackageOrder({0, 1, 2});
}

TEST_F(PrintWiring, StartUpRegistersTheBitmapDumpServersOfThePluginFolder)
{
    const QString plugins = path("plugins");
    // QFile::copy doesn't create folders, so the target has to exist before the plugin is copied
    // into it.
    ASSERT_TRUE(QDir().mkpath(plugins));
    const QString library = QFileInfo(QStringLiteral(BRACKMOOR_TEST_BMPDUMP_PLUGIN)).fileName();
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRACKMOOR_TEST_BMPDUMP_PLUGIN), plugins + "/" + library));
    // The shell is built by hand here because the plugin folder and the other test settings have
    // to be in place before InitInstance, which loads the plugins.
    app = std::make_unique<CTolviEXE>();
    app->SetBoxesForTest(&prompt);
    app->SetSplashAllowed(false);
    app->SetScreenSizeForTest(QSize(1280, 1024));
    app->SetBitmapChannelForTest(path("HalvernBitmap"));
    app->SetPluginFoldersForTest({plugins});
    ASSERT_TRUE(app->InitInstance({}));
    const QUuid server(QStringLiteral("{6B1E4C52-93A0-4F1D-8C2E-5D7A0B3E9F11}"));
    EXPECT_TRUE(com::ClassFactory::instance().isRegistered(server));
    stop();
    // A second start-up in the process finds it registered and keeps it.
    ASSERT_TRUE(start());
    EXPECT_TRUE(com::ClassFactory::instance().isRegistered(server));
}

TEST_F(PrintWiring, StartUpInstallsTheJobsPagesSoPrintIsNotGreyed)
{
    // No factory is set by hand in this case, so an enabled Print shows that start-up installed
    // one.
    ASSERT_TRUE(start({makeJob("job.qrx")}));
    ASSERT_TRUE(app->GetDocument()->IsJobOpen());
    frame()->UpdateAllCommands();
    EXPECT_TRUE(frame()->UpdateCommand(kPrint).isEnabled());
    stop();
}

TEST_F(PrintWiring, PrintSetupAndPrintAreEnabledAndRoutedToThePrintRun)
{
    const QString job = makeJob("job.qrx");
    ASSERT_TRUE(start());
    RecordingHost host;
    frame()->SetPrintHostForTest(&host);

    // The table: job open or not, a page factory or not → Print setup, Print.
    struct Row {
        bool job;
        bool pages;
        bool setup;
        bool print;
    };
    for (const Row& row : {Row{false, false, true, false}, Row{false, true, true, false},
                           Row{true, false, true, false}, Row{true, true, true, true}}) {
        // The job is opened or closed only when the row differs from the present state. The rows
        // run from closed to open, so the job is opened once, for the third row.
        if (row.job != app->GetDocument()->IsJobOpen()) {
            if (row.job)
                ASSERT_TRUE(app->GetDocument()->OpenDocumentFile(job));
            else
                app->GetDocument()->CloseJob();
        }
        CMainFrame_Vintrel::SetPrintPageFactory(row.pages ? std::make_shared<NoPages>() : nullptr);
        // The menu actions are brought up to date after the job and factory change, because their
        // enabled state is read below.
        frame()->UpdateAllCommands();
        SCOPED_TRACE(testing::Message() << "job " << row.job << ", pages " << row.pages);
        EXPECT_EQ(frame()->UpdateCommand(kPrintSetup).isEnabled(), row.setup);
        EXPECT_EQ(frame()->UpdateCommand(kPrint).isEnabled(), row.print);
        ASSERT_FALSE(frame()->ActionsOf(kPrint).isEmpty()) << "Print is on the File menu";
        EXPECT_EQ(frame()->ActionsOf(kPrint).first()->isEnabled(), row.print);
        // The host keeps its total over all rows, so each row compares the difference: 1 for the
        // last row and 0 for the others.
        const int before = host.printDialogs;
        EXPECT_EQ(frame()->RunCommand(kPrint), row.print);
        EXPECT_EQ(host.printDialogs - before, row.print ? 1 : 0) << "a greyed Print never runs";
    }
    EXPECT_EQ(host.dialogDocument, app->GetDocument());

    EXPECT_TRUE(frame()->RunCommand(kPrintSetup));
    EXPECT_EQ(host.setupDialogs, 1);

    // While a run is under way neither command runs again.
    SetPrintRunActive(true);
    EXPECT_FALSE(frame()->UpdateCommand(kPrint).isEnabled());
    EXPECT_FALSE(frame()->UpdateCommand(kPrintSetup).isEnabled());
    SetPrintRunActive(false);
    // The frame was given a pointer to a local object, so it has to let go of it before the case
    // ends.
    frame()->SetPrintHostForTest(nullptr);
}

TEST_F(PrintWiring, IdleWorkWaitsWhileARunIsUnderWayAndResumesAfterIt)
{
    ASSERT_TRUE(start({makeJob("job.qrx")}));
    RecordingHost host;
    host.acceptPrint = true;
    frame()->SetPrintHostForTest(&host);
    CMainFrame_Vintrel::SetPrintPageFactory(std::make_shared<NoPages>());
    // The chosen target and the registered kind must agree: with ToPdf the run asks for the Pdf
    // maker registered on the next line and gets the target that renders nothing.
    GetPrintSettings().target = CPrintSettings::ToPdf;
    RegisterPrintTarget(PrintTargetKind::Pdf, [](CTheDocument* document) { return std::make_unique<NullTarget>(document); });

    int idleEvents = 0;
    QStringList scans;
    Recorder recorder;
    recorder.onEvent = [&](Event* event) {
        idleEvents += dynamic_cast<IdleTimeEvent*>(event) != nullptr;
        if (auto* scan = dynamic_cast<BCSubjectEvent*>(event))
            scans << scan->data;
    };
    // Without this flag, a run that never made its progress dialog would skip all the checks in
    // the hook and the case would still pass.
    bool sawRun = false;
    host.duringRun = [&] {
        sawRun = true;
        EXPECT_TRUE(IsPrintRunActive());
        EXPECT_TRUE(app->IsIdleHeld());
        EXPECT_FALSE(host.enabled) << "the main window is disabled during the run";
        // Both counters are noted first, then tried in two ways: by a direct call to RunIdlePass
        // and by 250 ms of event processing, where idle work could start by itself.
        const int passes = app->IdlePassCount();
        const int events = idleEvents;
        app->RunIdlePass();
        QTest::qWait(250); // the run pumps events between pages
        EXPECT_EQ(app->IdlePassCount(), passes);
        EXPECT_EQ(idleEvents, events) << "no idle event while the run pumps";
        // A scan during the run is kept for after it.
        BarcodeDecoder& decoder = app->WedgeForTest()->decoder();
        // The time is made up, so the speed of the test machine doesn't matter: five characters in
        // steps of 20 reach 1100, and Enter comes at 1120. The decoder has to take each key. The
        // scan announced later is "12", so the leading "/%S" is not part of its data.
        qint64 now = 1000;
        for (QChar c : QStringLiteral("/%S12"))
            EXPECT_TRUE(decoder.KeyFilter(c, now += 20));
        EXPECT_TRUE(decoder.EnterKey(now += 20));
        // An idle pass after the run delivers the scan, so one is tried here to show that it is
        // held back for now.
        app->RunIdlePass();
        EXPECT_TRUE(scans.isEmpty()) << "no scan is announced while the run pumps";
    };
    EXPECT_TRUE(frame()->RunCommand(kPrint));
    EXPECT_TRUE(sawRun);
    EXPECT_FALSE(IsPrintRunActive());
    EXPECT_TRUE(host.enabled);
    EXPECT_FALSE(app->IsIdleHeld());
    // The count is taken after the run, so exactly one more pass shows that the hold was fully
    // released.
    const int passes = app->IdlePassCount();
    app->RunIdlePass();
    EXPECT_EQ(app->IdlePassCount(), passes + 1) << "idle work resumes after the run";
    EXPECT_EQ(scans, QStringList{QStringLiteral("12")}) << "the scan kept during the run comes after it";
    RegisterPrintTarget(PrintTargetKind::Pdf, nullptr);
    frame()->SetPrintHostForTest(nullptr);
}

TEST_F(PrintWiring, ARunDisablesTheShellsFrameAndLeavesTheProgressDialogsAbortUsable)
{
    ASSERT_TRUE(start());
    // This is the shell's own host, not the recording one, so the calls below act on the real
    // frame.
    IPrintHost& host = frame()->PrintHost();
    ASSERT_TRUE(host.IsMainWindowEnabled());
    host.SetMainWindowEnabled(false);
    EXPECT_TRUE(frame()->IsFrameDisabled()) << "menus, shortcuts and the window's close are blocked";
    EXPECT_FALSE(frame()->isEnabled());
    EXPECT_FALSE(host.IsMainWindowEnabled());
    EXPECT_TRUE(app->IsIdleHeld());
    {
        // The block destroys the dialog before the window is enabled again, in the order a
        // finished run would use.
        std::unique_ptr<IPrintProgress> progress = host.CreateProgressDialog();
        auto* dialog = dynamic_cast<CPrintingDlg*>(progress.get());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->abortButton()->isEnabled()) << "Abort must stay usable during the run";
    }
    host.SetMainWindowEnabled(true);
    EXPECT_FALSE(frame()->IsFrameDisabled());
    EXPECT_TRUE(frame()->isEnabled());
    EXPECT_TRUE(host.IsMainWindowEnabled());
}

namespace {

// Runs act on the next modal dialog of type D once it is shown (the caller then opens it).
template <class D>
void whenShown(std::function<void(D*)> act)
{
    // The timer has no parent because it must outlive this call: the caller opens the dialog
    // afterwards, with a call that blocks until the dialog closes. It polls since the dialog may
    // not be visible at the first tick.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // Another modal dialog on top fails the cast and polling goes on, so a nested wait passes
        // over the dialog already open.
        auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopping comes before act, because act may open another modal dialog whose event loop
        // would let a live timer fire again. The timer is deleted later, since its own signal is
        // still being handled.
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start();
}

} // namespace

TEST_F(PrintWiring, PrintSetupReachesTheBitmapSetupItsLutEditorTheIndexLineAndTheCutterSetup)
{
    ASSERT_TRUE(start());
    GetPrintSettings().target = CPrintSettings::ToBitmapFiles;
    // The start value differs from the 75 chosen below, so the later checks see a real change.
    GetPrintSettings().bitmapFormat = 10;
    CPrintSetupDlg setup(frame());
    // The setup dialog is never run modally; its buttons are clicked directly, and selecting the
    // bitmap target is what enables the bitmap setup button.
    setup.radio(CPrintSetupDlg::BitmapRadio)->click();
    ASSERT_TRUE(setup.bitmapSetupButton()->isEnabled());

    bool lutEditorShown = false;
    whenShown<BitmapSetupDialog>([&](BitmapSetupDialog* bitmap) {
        auto* lutButton = bitmap->findChild<QToolButton*>();
        ASSERT_NE(lutButton, nullptr);
        EXPECT_TRUE(lutButton->isEnabled()) << "the LUT editor is wired";
        // The wait for the LUT editor is armed inside the first handler and before the click,
        // because that click doesn't return until the editor is closed. Rejecting it leads back
        // here, and the bitmap dialog can be filled in.
        whenShown<colour::CLUTsDlg>([&](colour::CLUTsDlg* luts) {
            lutEditorShown = true;
            luts->reject();
        });
        lutButton->click();
        bitmap->dpiCombo()->setEditText(QStringLiteral("600"));
        // The entry is found by its stored format number, so the test doesn't depend on the order
        // of the list.
        bitmap->formatCombo()->setCurrentIndex(bitmap->formatCombo()->findData(75));
        bitmap->accept();
    });
    // This click returns only after the handler above has accepted the dialog, so the results can
    // be checked straight away.
    setup.bitmapSetupButton()->click();
    EXPECT_TRUE(lutEditorShown);
    EXPECT_EQ(GetPrintSettings().bitmapDPI, 600);
    EXPECT_EQ(GetPrintSettings().bitmapFormat, 75);
    EXPECT_EQ(setup.extension()->text(), "png") << "a new format brings its extension";

    // The index line's setup button is available only while the box is checked, so checking comes
    // first.
    setup.indexLine()->setChecked(true);
    ASSERT_TRUE(setup.indexLineSetup()->isEnabled());
    whenShown<IndexLineSetupDialog>([](IndexLineSetupDialog* line) {
        line->heightEdit()->setText(QStringLiteral("30"));
        line->accept();
    });
    setup.indexLineSetup()->click();
    EXPECT_EQ(GetIndexLineSettings().height, 30);

    // The cutter's setup dialog was installed at start-up; its OK reaches the profile.
    whenShown<ScrCutterSetupDialog>([](ScrCutterSetupDialog* cutter) {
        cutter->nextEdit()->setText(QStringLiteral("40000"));
        cutter->accept();
    });
    setup.cutterSetupButton()->click();
    EXPECT_EQ(LoadScrCutterSettings().batchNext, 40000u);
}
