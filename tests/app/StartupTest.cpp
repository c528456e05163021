/*
 * Takes the shell application through whole start-ups and exits and checks what a user would meet:
 * the window's title and place, the job opened, the boxes shown and the settings kept. Most tests
 * go through the fixture's start() and stop(), with the boxes caught in prompt; a test that needs
 * its own job opener builds the CTolviEXE by hand, since the opener must be in place before
 * InitInstance runs. Options, search paths and window state sit behind process-wide accessors and
 * outlive the app object, so tests that must see values come from the profile reset them between
 * runs. Work that start-up leaves to the event loop shows only once a test turns that loop.
 */
#include "ShellTesting.h"

#include "app/BitmapDevice.h"
#include "app/MainFrame.h"
#include "designer/DesignerSettings.h"
#include "designs/DesignCollection.h"
#include "orders/Packs.h"
#include "orders/QueueImport.h"
#include "vintrel/ui/QueueImportDialogs.h"

#include "PrivateMounts.h"
#include "SampleJob.h"
#include "ShareMount.h"
#include "ShareWaitWatch.h"

#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace shelltest;

namespace {

// Adds nothing to the fixture; the tests get a suite name of their own from it.
class Startup : public ShellTest {};

} // namespace

TEST_F(Startup, JobAndSwitchesGiveTheTitleThenOneEventPerSwitchInOrder)
{
    const QString job = makeJob("class photos.qrx");
    QStringList params;
    Recorder sink;
    // The sink is handed events of several kinds, so the cast picks out the switch events and
    // passes over the rest.
    sink.onEvent = [&](Event* event) {
        if (auto* param = dynamic_cast<CmdLineParamEvent*>(event))
            params << param->param;
    };
    // The last argument has no dash or slash and comes after the job: it must turn up neither
    // among the switches nor in the recent files.
    ASSERT_TRUE(start({job, "-Print", "/Queue", "second plain"}));
    EXPECT_EQ(app->GetMainFrame()->windowTitle(), "Vintrel - " + job);
    EXPECT_TRUE(app->GetMainFrame()->isVisible());
    EXPECT_TRUE(params.isEmpty()) << "switches are announced after the window is shown";
    // One pass of the loop delivers both switches, so the check that none has come yet has to
    // stand before it.
    QCoreApplication::processEvents();
    EXPECT_EQ(params, QStringList({"Print", "Queue"}));
    EXPECT_EQ(app->RecentFiles(), QStringList{job});
}

// The bitmap device's channel opens once the main window is on the screen, behind its first paint,
// and then answers; a start-up that ends before the window was exposed leaves no channel behind.
TEST_F(Startup, TheBitmapDeviceListensOnceTheWindowIsExposed)
{
    // Notes the names carried by bitmap device events on their way to the main window.
    struct Probe : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The type is compared first, which is what makes the static_cast to BitmapDeviceEvent
            // valid.
            if (event->type() == BitmapDeviceEvent::eventType())
                seen << static_cast<BitmapDeviceEvent*>(event)->name;
            // False lets the event go on to the window, so watching does not change what the
            // window does.
            return false;
        }
        QStringList seen;
    } probe;
    const QString channel = path("HalvernBitmap");

    ASSERT_TRUE(start());
    EXPECT_TRUE(app->IsAfterExposeWorkPending());
    // No event has been processed since start(), so the work waiting for the exposure is still
    // pending when the program ends.
    stop();
    EXPECT_FALSE(QFile::exists(channel)) << "no channel without an exposed window";

    ASSERT_TRUE(start());
    app->GetMainFrame()->installEventFilter(&probe);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->GetMainFrame()));
    // An exposed window does not mean that the work queued behind it has run, so that is waited
    // for separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->IsAfterExposeWorkPending(); }, 2000));
    ASSERT_NE(app->BitmapDeviceForTest(), nullptr);
    EXPECT_TRUE(app->BitmapDeviceForTest()->isListening());
    QLocalSocket client;
    client.connectToServer(channel);
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write("HalvernBitmap 5 6\n");
    QByteArray answer;
    // Both ends of the socket live in this thread: processEvents() lets the device take the
    // request and answer, then the client waits up to 20 ms for bytes. The answer may come in
    // pieces, so it is gathered until its two characters are there, for 50 rounds at most.
    for (int i = 0; i < 50 && answer.size() < 2; ++i) {
        QCoreApplication::processEvents();
        client.waitForReadyRead(20);
        answer += client.readAll();
    }
    EXPECT_EQ(answer, "0\n");
    EXPECT_EQ(probe.seen, QStringList{"HalvernBitmap"});
    app->GetMainFrame()->removeEventFilter(&probe);
    stop();
}

// Checks the parser alone, with no application started. The first argument that is no switch
// becomes the job and later ones are dropped; a switch loses its leading dash or slash. So
// "-Embedding", "job.qrx" gives the job "job.qrx", the switch "Embedding" and no splash, while "/"
// alone has no name after the slash and is taken as the job.
TEST_F(Startup, CommandLineTable)
{
    QTemporaryDir root;
    const QString existing = root.filePath("x");
    // The temporary QFile closes at the end of the statement and leaves an empty file behind, so
    // that an argument starting with a slash names something that exists.
    QFile(existing).open(QIODevice::WriteOnly);
    struct Case {
        QStringList arguments;
        QString job;
        QStringList switches;
        bool splash;
    } cases[] = {
        {{"job.qrx", "-a", "/b"}, "job.qrx", {"a", "b"}, true},
        {{"/tmp/jobs/job.qrx"}, "/tmp/jobs/job.qrx", {}, true},          // an absolute path is no switch
        {{existing}, existing, {}, true},
        {{"first.qrx", "second.qrx"}, "first.qrx", {}, true},
        {{"-Embedding", "job.qrx"}, "job.qrx", {"Embedding"}, false},
        {{"/Automation"}, "", {"Automation"}, false},
        {{"/"}, "/", {}, true},
    };
    for (const Case& c : cases) {
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.job, c.job) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.switches, c.switches) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.showSplash, c.splash) << c.arguments.join(' ').toStdString();
    }
}

// A job named at the start that does not open is named in the box, and the window opens without
// it rather than the program ending after OK.
TEST_F(Startup, AJobThatCannotBeOpenedIsNamedAndTheWindowOpensWithoutIt)
{
    const QString notAJob = path("notes.qrx");
    QFile text(notAJob);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Plain text under a job's extension: the file is there and can be read, so only its content
    // can make the opening fail.
    text.write("name,class\n");
    text.close();
    // Two ways to fail, a path with nothing there and a file that is no job, must lead to the same
    // box and the same window.
    for (const QString& job : {path("missing.qrx"), notAJob}) {
        SCOPED_TRACE(job.toStdString());
        // The records build up over the rounds; without this the second round would count two
        // messages.
        prompt.clearRecords();
        ASSERT_TRUE(start({job}));
        // An ASSERT rather than an EXPECT, because front() below needs a message to be there.
        ASSERT_EQ(prompt.messages().size(), 1u);
        EXPECT_TRUE(prompt.messages().front().text.startsWith("Cannot open file")) << prompt.messages().front().text.toStdString();
        EXPECT_TRUE(prompt.messages().front().text.contains(job)) << prompt.messages().front().text.toStdString();
        EXPECT_TRUE(app->GetMainFrame()->isVisible());
        EXPECT_FALSE(app->GetDocument()->IsJobOpen());
        stop();
    }
}

// An exception while the job opens is shown with the error boxes, and start-up goes on without
// the job (it used to be swallowed without a word).
TEST_F(Startup, AnExceptionOpeningTheJobIsShownAndStartUpGoesOnWithoutIt)
{
    // A real job, so that the opener's exception is the one reason for it not to open.
    const QString job = makeJob("thrown.qrx");
    app = std::make_unique<CTolviEXE>();
    app->SetBoxesForTest(&prompt);
    app->SetSplashAllowed(false);
    app->SetScreenSizeForTest(QSize(1280, 1024));
    app->SetBitmapChannelForTest(path("HalvernBitmap"));
    // Takes the place of the document's own opening. It has to be set before InitInstance, which
    // is where the job named is opened.
    app->SetJobOpenerForTest([](CTheDocument&, const QString&) -> bool { throw std::runtime_error("the job's disk went away"); });
    ASSERT_TRUE(app->InitInstance({job}));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages().front().text.contains("the job's disk went away")) << prompt.messages().front().text.toStdString();
    EXPECT_TRUE(app->GetMainFrame()->isVisible());
    // The bare title shows that the job's name was not put in before the opening failed.
    EXPECT_EQ(app->GetMainFrame()->windowTitle(), "Vintrel");
    EXPECT_FALSE(app->GetDocument()->IsJobOpen());
}

// Start-up scans the design folders once, whether a job is named or not: a job named on the
// command line scans them as it opens, and one that does not get that far leaves the scan to
// start-up; either way the window hears of the designs found.
TEST_F(Startup, TheDesignFoldersAreReadOnceWhateverBecomesOfTheJobNamed)
{
    const QString designs = path("designs");
    ASSERT_TRUE(QDir().mkpath(designs));
    QString error;
    ASSERT_TRUE(samplejob::writeFramedPackDesigns(designs, &error)) << error.toStdString();
    // The number of files is the measure for the header reads below, so the folder holds nothing
    // but the designs just written.
    const int files = int(QDir(designs).entryList(QDir::Files).size());
    ASSERT_GT(files, 0);
    const QString job = makeJob("with designs.qrx");
    struct Case {
        const char* name;
        QStringList arguments;
        std::function<bool(CTheDocument&, const QString&)> open; // null: the document's
        bool opened;
    };
    // An empty function leaves the document's own opener in use. The cases cover no job, a scan
    // made by the opening job, and two openings that fail before any scan.
    const Case cases[] = {
        {"no job", {}, {}, false},
        {"a job that opens", {job}, {}, true},
        {"a job that is not there", {path("missing.qrx")}, {}, false},
        {"an open that throws", {job}, [](CTheDocument&, const QString&) -> bool { throw std::runtime_error("gone"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile names the folder, as the user's names theirs; each start-up reads it.
        settings::writeProfileInt(QStringLiteral("Paths\\Designs"), QStringLiteral("Count"), 1);
        settings::writeProfileString(QStringLiteral("Paths\\Designs"), QStringLiteral("Path1"), designs);
        int changes = 0;
        Recorder sink;
        sink.onEvent = [&changes](Event* event) { changes += dynamic_cast<DesignsChange*>(event) ? 1 : 0; };
        // HeaderReads() is a running total for the process, so each round compares differences. It
        // is taken before InitInstance, since a job that opens may scan in there.
        const long reads = CDesignTemplate::HeaderReads();
        app = std::make_unique<CTolviEXE>();
        app->SetBoxesForTest(&prompt);
        app->SetSplashAllowed(false);
        app->SetScreenSizeForTest(QSize(1280, 1024));
        app->SetBitmapChannelForTest(path("HalvernBitmap"));
        if (c.open)
            app->SetJobOpenerForTest(c.open);
        ASSERT_TRUE(app->InitInstance(c.arguments));
        EXPECT_EQ(app->GetDocument()->IsJobOpen(), c.opened);
        // The job's scan, or the one start-up left to it, once a look found the folders answering.
        EXPECT_TRUE(QTest::qWaitFor([] { return !DesignCollection::instance().IsScanWaitingForLook(); }, 30000));
        // A second scan would double the difference: with 4 files, 8 reads instead of 4.
        EXPECT_EQ(CDesignTemplate::HeaderReads() - reads, files) << "each design file's header read once";
        EXPECT_TRUE(GetPackLayoutDesigns().HasDesign(QString::fromLatin1(samplejob::kLayoutFramedByItem)));
        EXPECT_TRUE(GetPackCatalog().HasPlate(QString::fromLatin1(samplejob::kPlateOfItem)));
        // Without a job the scan is start-up's, on a thread of its own: the window hears of it.
        EXPECT_EQ(changes, 1);
        stop();
        // The cases that fail to open leave a box in the records; the next round starts without
        // it.
        prompt.clearRecords();
    }
}

// Started without a job while the design share does not answer (its server asleep; here the tests'
// own FUSE share stopped with SIGSTOP): the window shows at once, the start-up scan waits on a
// thread of its own, and once the share answers again the designs are found and the window told.
TEST_F(Startup, TheWindowShowsAtOnceWhileTheDesignShareDoesNotAnswer)
{
    // Comes before anything is mounted, so that the share is seen in the test's own namespace and
    // not by the rest of the machine.
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString server = path("server");
    const QString share = path("share");
    const QString designs = share + QStringLiteral("/designs");
    QString error;
    ASSERT_TRUE(QDir().mkpath(server + QStringLiteral("/designs")));
    // Written on the server's side before the mount, so that the files are reached through the
    // share later without the test writing to it.
    ASSERT_TRUE(samplejob::writeFramedPackDesigns(server + QStringLiteral("/designs"), &error)) << error.toStdString();
    ShareMount fuse;
    // A machine that cannot mount the share skips the test, as that says nothing about start-up.
    if (!fuse.mount(server, share, ShareMount::designServer(), &error))
        GTEST_SKIP() << error.toStdString();
    // The profile names the folder as seen through the share, not the server's own, so that the
    // scan has to go by way of the mount. It is written before start(), which reads it.
    settings::writeProfileInt(QStringLiteral("Paths\\Designs"), QStringLiteral("Count"), 1);
    settings::writeProfileString(QStringLiteral("Paths\\Designs"), QStringLiteral("Path1"), designs);
    int changes = 0;
    Recorder sink;
    sink.onEvent = [&changes](Event* event) { changes += dynamic_cast<DesignsChange*>(event) ? 1 : 0; };
    DesignCollection& collection = DesignCollection::instance();

    // Long enough for a start-up that waits to be seen waiting; the watch ends it should it wait.
    fuse.pause(20000);
    // Made once the share has stopped and before start-up, so that the watch on the loop covers
    // the whole stop.
    LoopTurns turns;
    ASSERT_TRUE(start());
    EXPECT_TRUE(app->GetMainFrame()->isVisible());
    // The window goes on answering until the look at the folders has waited long enough to say so.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !collection.FolderNotAnswering().isEmpty(); }, 60000));
    EXPECT_EQ(collection.FolderNotAnswering(), designs);
    // Confirms that the scan has not got through yet; otherwise the checks on waiting would prove
    // nothing.
    EXPECT_FALSE(GetPackLayoutDesigns().HasDesign(QString::fromLatin1(samplejob::kLayoutFramedByItem)));
    fuse.resume();
    // The share is let go by the watch after 20 seconds. A start-up that blocked on it would come
    // back only then, and so would a notice that took longer, though the wait above allows 60
    // seconds.
    EXPECT_FALSE(fuse.resumedByWatch()) << "start-up waited for the share";
    // Seen as the kernel shows it: start-up's own work is no turn of the loop either, and on a busy
    // machine it may take most of the stop.
    turns.waitsOnShare(fuse.pausedMs());
    // No wait seen counts for something only if the watch did look at least once.
    EXPECT_GT(turns.looks(), 0);
    EXPECT_EQ(turns.seen(), 0) << "the window's thread waited on the share: " << turns.said();
    std::printf("[ share    ] start-up: stopped %lld ms, the event loop's longest wait %lld ms\n",
                static_cast<long long>(fuse.pausedMs()), static_cast<long long>(turns.longestMs()));

    // Both have to be over: the scan still waiting for its look, and the repeated look at a folder
    // that had not answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !collection.IsScanWaitingForLook() && !collection.IsLookingAgain(); }, 60000));
    EXPECT_TRUE(GetPackLayoutDesigns().HasDesign(QString::fromLatin1(samplejob::kLayoutFramedByItem)));
    // At least one rather than exactly one, since the share's return may give more than one
    // notice.
    EXPECT_GE(changes, 1) << "the window hears of the designs found";
    EXPECT_TRUE(collection.FolderNotAnswering().isEmpty());
    stop();
}

TEST_F(Startup, TheScreenMustBeAtLeast800By600)
{
    // One pixel short in height is enough to refuse; the same call with 600 at the end of the test
    // goes through.
    EXPECT_FALSE(start({}, QSize(800, 599)));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith("Screen area must be at least 800x600"));
    EXPECT_EQ(app->GetMainFrame(), nullptr);
    stop();
    // Nothing was loaded, so nothing is saved over the profile.
    QByteArray none;
    EXPECT_FALSE(settings::getProfileBinary("Window State", "MainPlacement", &none));
    EXPECT_TRUE(start({}, QSize(800, 600)));
}

// Each case stores a placement, starts, compares the window, ends the program and reads back what
// was saved, so loading and saving are checked against the same expected rectangle.
TEST_F(Startup, WindowStateTable)
{
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    // Builds the stored bytes through WindowPlacement itself. In the cases a showCmd of 3 stands
    // with a maximised window and 1 with a normal one.
    const auto placement = [](std::uint32_t show, QRect rect) {
        WindowPlacement p;
        p.length = WindowPlacement::kBytes;
        p.showCmd = show;
        p.setNormalRect(rect);
        return p.toBytes();
    };
    // A whole record is 44 bytes, as the check on the saved one shows, so the 40 byte case must
    // act as if nothing were stored. A rectangle off every screen keeps its size of 640 by 480 and
    // moves to the primary screen's top left corner.
    struct Case {
        const char* name;
        QByteArray stored;
        int lastMode;              // -2: none stored
        bool maximised;
        QRect expected;            // empty: three quarters, centred
    } cases[] = {
        {"none", {}, -2, false, {}},
        {"40 bytes", QByteArray(40, '\1'), -2, false, {}},
        {"maximised", placement(3, QRect(30, 40, 640, 480)), -2, true, QRect(30, 40, 640, 480)},
        {"normal", placement(1, QRect(30, 40, 640, 480)), 2, false, QRect(30, 40, 640, 480)},
        {"off every screen", placement(1, QRect(-9000, -9000, 640, 480)), -2, false,
         QRect(primary.topLeft(), QSize(640, 480))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's exit wrote a placement; left there, it would be taken for this
        // case's stored one.
        clearProfile();
        if (!c.stored.isEmpty())
            settings::writeProfileBinary("Window State", "MainPlacement", c.stored);
        if (c.lastMode != -2)
            settings::writeProfileInt("Window State", "LastMode", c.lastMode);
        ASSERT_TRUE(start());
        CMainFrame_Vintrel* frame = app->GetMainFrame();
        EXPECT_EQ(frame->isMaximized(), c.maximised);
        // Holds for the case that stores a LastMode of 2 as well: the stored mode is kept but not
        // gone back to.
        EXPECT_EQ(frame->CurrentMode(), 1) << "the program always starts in the main mode";
        QRect expected = c.expected;
        if (expected.isEmpty()) {
            // On an available area of 1920 by 1040 this gives 1440 by 780, then centred.
            // Multiplying before dividing loses less to whole numbers.
            expected = QRect(0, 0, primary.width() * 3 / 4, primary.height() * 3 / 4);
            expected.moveCenter(primary.center());
        }
        // The window system may keep a frame's width from the screen's edge.
        const auto near = [](QRect a, QRect b) {
            // The size has to match exactly, the corner only to 8 pixels across and down together:
            // a shift of 4 and 4 passes, one of 5 and 4 does not.
            return a.size() == b.size() && (a.topLeft() - b.topLeft()).manhattanLength() <= 8;
        };
        // A maximised window's geometry is the screen's rather than the stored rectangle; for that
        // case the rectangle is checked in the saved placement below.
        if (!c.maximised) {
            EXPECT_TRUE(near(frame->geometry(), expected)) << frame->geometry().x() << "," << frame->geometry().y();
        }
        stop();
        QByteArray saved;
        ASSERT_TRUE(settings::getProfileBinary("Window State", "MainPlacement", &saved));
        const WindowPlacement back = WindowPlacement::fromBytes(saved);
        EXPECT_EQ(back.length, 44u);
        EXPECT_EQ(back.isMaximized(), c.maximised);
        EXPECT_TRUE(near(back.normalRect(), expected));
        // The default of -7 is a value no case stores, so getting it back means that the key is
        // absent.
        EXPECT_EQ(settings::getProfileInt("Window State", "LastMode", -7), c.lastMode == -2 ? -7 : c.lastMode)
            << "LastMode is written back only when it was there";
        // The window state outlives the app, and the next case must not find this one's values in
        // it.
        GetWindowState() = WindowState();
    }
}

TEST_F(Startup, SettingsLoadAndSaveInTheirOrdersAndEveryGroupSavesWhenOneFails)
{
    QStringList loaded, saved;
    // Not started: it only serves to list the names of its steps.
    CTolviEXE probe;
    for (SettingsStep& step : probe.LoadSteps())
        loaded << step.name;
    // The two orders differ: window state is loaded first but saved third, "design rescan" is a
    // load step only and "luts" a save step only.
    EXPECT_EQ(loaded, QStringList({"window state", "options", "colour management", "print", "index line",
                                   "search paths", "design sizes", "designer", "design catalog", "design rescan",
                                   "vintrel"}));
    for (SettingsStep& step : probe.SaveSteps())
        saved << step.name;
    EXPECT_EQ(saved, QStringList({"options", "colour management", "window state", "print", "index line",
                                  "search paths", "design sizes", "designer", "design catalog", "vintrel", "luts"}));

    settings::writeProfileString("Designer Settings", "NudgeAbstractX", "0.3");
    ASSERT_TRUE(start());
    EXPECT_DOUBLE_EQ(designer::DesignerSettings::current().nudgeAbstractX, 0.3) << "the designer step loads";
    QStringList ran;
    // The steps are taken by reference and changed in place, so the wrapped ones are those that
    // stop() runs.
    for (SettingsStep& step : app->SaveSteps()) {
        // The original function is copied out before step.run is replaced; calling step.run from
        // the wrapper would call the wrapper again. The name is copied too, because the loop's
        // variables are gone when the exit runs the steps.
        auto inner = step.run;
        const QString name = step.name;
        step.run = [&ran, name, inner] {
            // Noted before the throw, so that the failing step is in the list as well and it can
            // be compared with the whole save order.
            ran << name;
            if (name == "colour management")
                throw std::runtime_error("the colour settings cannot be written");
            inner();
        };
    }
    // The changed groups lie on both sides of the failing step: options are saved before colour
    // management, search paths and the designer's settings after it.
    GetOptions().EditImageEXE = "/usr/bin/editor";
    GetSearchPaths().images.folders = {"/photos"};
    designer::DesignerSettings::current().nudgeAbsoluteX = 0.04;
    prompt.clearRecords();
    stop();
    EXPECT_EQ(ran, saved);
    ASSERT_EQ(prompt.messages().size(), 1u) << "the failure is reported once";
    EXPECT_EQ(prompt.messages()[0].text, "the colour settings cannot be written");
    EXPECT_EQ(settings::getProfileString("Settings", "EditImageEXE"), "/usr/bin/editor");
    EXPECT_EQ(settings::getProfileString("Paths\\Images", "Path1"), "/photos");
    EXPECT_EQ(settings::getProfileString("Designer Settings", "NudgeAbsoluteX"), "0.04");
    QByteArray placement;
    EXPECT_TRUE(settings::getProfileBinary("Window State", "MainPlacement", &placement));
}

TEST_F(Startup, TwoStartUpsInOneProcessKeepOptionsPathsRecentFilesAndPlacement)
{
    ASSERT_TRUE(start());
    GetOptions().ViewSizeWidth = 8.27f; // 210 mm
    GetOptions().UseMetricUnits = true;
    // Deliberately not in alphabetical order, so that a list sorted on the way would be noticed.
    GetSearchPaths().designs.folders = {"/b", "/a", "/c"};
    for (const char* name : {"1.qrx", "2.qrx", "3.qrx", "4.qrx", "5.qrx"})
        app->AddRecentFile(path(name));
    app->GetMainFrame()->setGeometry(50, 60, 700, 500);
    stop();
    // Puts the process-wide groups back to their defaults, so that the values found after the next
    // start can come only from the profile.
    GetOptions() = COptions();
    GetSearchPaths() = SearchPaths();
    GetWindowState() = WindowState();

    ASSERT_TRUE(start());
    EXPECT_EQ(GetOptions().ViewSizeWidth, 8.27f);
    EXPECT_TRUE(GetOptions().UseMetricUnits);
    EXPECT_EQ(GetSearchPaths().designs.folders, QStringList({"/b", "/a", "/c"}));
    // Newest first and four at most: of the five added, "1.qrx" has dropped off the end.
    EXPECT_EQ(app->RecentFiles(), QStringList({path("5.qrx"), path("4.qrx"), path("3.qrx"), path("2.qrx")}));
    EXPECT_EQ(app->GetMainFrame()->geometry(), QRect(50, 60, 700, 500));
    stop();
    // A further save and load must give the very same float, so a width in inches does not drift
    // from run to run.
    ASSERT_TRUE(start());
    EXPECT_EQ(GetOptions().ViewSizeWidth, 8.27f);
}

TEST_F(Startup, ARecentFileThatFailsToOpenIsDropped)
{
    const QString good = makeJob("good.qrx");
    ASSERT_TRUE(start());
    // The name is taken without a look at the disk. Added before the good one, it stands at index
    // 1, as the newest is at 0.
    app->AddRecentFile(path("gone.qrx"));
    app->AddRecentFile(good);
    app->OpenRecentFile(0);
    EXPECT_TRUE(app->GetDocument()->IsOpenJobFile(good));
    // Opening the entry at the top leaves the order as it was, so index 1 still means the missing
    // file below.
    EXPECT_EQ(app->RecentFiles(), QStringList({good, path("gone.qrx")}));
    app->GetDocument()->CloseJob();
    app->OpenRecentFile(1);
    EXPECT_EQ(app->RecentFiles(), QStringList({good}));
}

// The queue import's set-up, as the user leaves it in the program's own Setup dialog, is what the
// dialog shows after the program has ended and started again.
TEST_F(Startup, TheQueueImportSetUpOutlivesARestart)
{
    // The Setup dialog run as the import's file dialog runs it, with `use` done to it.
    const auto runSetup = [](const std::function<void(CQueueImportSetupDlg&)>& use) {
        // Stays false if no such dialog came up, which makes the caller's ASSERT fail instead of
        // passing with nothing done.
        bool shown = false;
        // RunSetup() does not return while the dialog is open, so the work is queued first and
        // runs inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CQueueImportSetupDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = true;
            use(*dialog);
            // Clicking OK accepts what was entered and closes the dialog, which lets RunSetup()
            // return.
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        GetQueueImportWindows()->RunSetup();
        return shown;
    };
    ASSERT_TRUE(start());
    ASSERT_NE(GetQueueImportWindows(), nullptr);
    ASSERT_TRUE(runSetup([](CQueueImportSetupDlg& dialog) {
        qobject_cast<QRadioButton*>(dialog.Control(CQueueImportSetupDlg::IDC_FIXED))->click();
        // Gives each of the six fields a range of its own, from 1-8 for the first to 51-58 for the
        // last, so that swapped or shared fields would show.
        for (int f = 0; f < 6; ++f) {
            dialog.Edit(CQueueImportSetupDlg::kFieldIds[f][0])->setText(QString::number(10 * f + 1));
            dialog.Edit(CQueueImportSetupDlg::kFieldIds[f][1])->setText(QString::number(10 * f + 8));
        }
        dialog.MultipleLayoutsDelimiter()->setText(QStringLiteral(";"));
    }));
    stop();
    // Closes the settings files between the runs, so that the second start opens them anew.
    settings::closeStores();

    ASSERT_TRUE(start());
    QString shown;
    ASSERT_TRUE(runSetup([&](CQueueImportSetupDlg& dialog) {
        // The button's state becomes the leading "1" of the text compared at the end; the six
        // ranges and the delimiter follow it.
        shown = QString::number(qobject_cast<QRadioButton*>(dialog.Control(CQueueImportSetupDlg::IDC_FIXED))->isChecked());
        for (int f = 0; f < 6; ++f)
            shown += QLatin1Char(' ') + dialog.Edit(CQueueImportSetupDlg::kFieldIds[f][0])->text() + QLatin1Char('-') +
                     dialog.Edit(CQueueImportSetupDlg::kFieldIds[f][1])->text();
        shown += QLatin1Char(' ') + dialog.MultipleLayoutsDelimiter()->text();
    }));
    EXPECT_EQ(shown, QStringLiteral("1 1-8 11-18 21-28 31-38 41-48 51-58 ;"));
}

// The options, the recent files and the window's place are saved as the program ends. Where the
// settings file cannot be written, that exit tells it once, naming the file and why, and that the
// run's changes are lost; the file keeps the settings it had (a share over its quota says so only
// as the data goes out, and an empty file had taken the old one's place). Once the cause has
// gone an exit writes them for the next start.
TEST_F(Startup, SettingsThatCannotBeSavedAtExitAreToldLostAndTheFileIsKept)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    enum class Cause { ReadOnlyMount, DiskFull, ShareOverQuota, FolderInPlace };
    const struct Case {
        const char* name;
        Cause cause;
        // The reason the box must give, looked for without regard to upper and lower case.
        const char* said;
    } cases[] = {
        {"read-only folder", Cause::ReadOnlyMount, "Read-only file system"},
        {"disk full", Cause::DiskFull, "No space left on device"},
        {"a share over its quota", Cause::ShareOverQuota, "Disk quota exceeded"},
        {"settings file replaced by a folder", Cause::FolderInPlace, "it is a folder, not a file"},
    };
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    // A guard, because a failed ASSERT leaves the test early and later tests would otherwise run
    // with this one's folder. The stores are closed before the variable changes back.
    const auto restore = qScopeGuard([&] {
        settings::closeStores();
        qputenv("XDG_CONFIG_HOME", home);
    });
    const auto forgetGroups = [] {
        GetOptions() = COptions();
        GetWindowState() = WindowState();
    };
    // A file that cannot be opened gives empty bytes, which the check after the first run would
    // catch.
    const auto bytesOf = [](const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    privatemounts::Mounts mounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        ASSERT_TRUE(config.isValid());
        const QString folder = config.filePath(QStringLiteral("Brackmoor"));
        const QString file = folder + QStringLiteral("/Brackmoor.ini");
        const QString filler = folder + QStringLiteral("/filler");
        // Lies beside the mounted folder, not in it, so the flag can be made and removed whatever
        // state the share is in.
        const QString overQuota = config.filePath(QStringLiteral("over quota"));
        settings::closeStores();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        ASSERT_TRUE(QDir().mkpath(folder));
        QString why;
        if (c.cause == Cause::DiskFull) {
            // A file system of 1 MB of its own fills up at once and leaves the machine's disk
            // alone.
            ASSERT_TRUE(mounts.tmpfs(folder, &why, "1m")) << why.toStdString();
        }
        ShareMount share;
        if (c.cause == Cause::ShareOverQuota) {
            ShareMount::Options quota;
            quota.overQuotaWhile = overQuota;
            ASSERT_TRUE(share.mount(config.filePath(QStringLiteral("served")), folder, quota, &why)) << why.toStdString();
        }
        // Makes sure that the program writes to the file this case spoils; otherwise the checks
        // would look at the wrong one.
        ASSERT_EQ(settings::storeFile(settings::Root::CurrentUser), file);
        clearProfile();
        ASSERT_TRUE(start());
        // The first run leaves a good file behind, and its bytes are what the failed save must not
        // touch.
        GetOptions().ViewSizeWidth = 5.5f;
        stop();
        const QByteArray saved = bytesOf(file);
        ASSERT_TRUE(saved.contains("ViewSizeWidth")) << "the first run saved its settings";

        // Called only once the program is running, so that start-up reads an intact file and just
        // the exit meets the trouble.
        const auto makeCause = [&] {
            switch (c.cause) {
            case Cause::ReadOnlyMount:
                // The folder is first bound onto itself: that makes it a mount of its own, which
                // can be turned read-only without its surroundings.
                ASSERT_TRUE(mounts.bind(folder, folder, &why) && mounts.makeReadOnly(folder, &why)) << why.toStdString();
                break;
            case Cause::DiskFull: {
                QFile fill(filler);
                ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
                const QByteArray block(4096, 'x');
                // Writes 4096 bytes at a time until a write or flush fails. The flush matters, as
                // QFile buffers and would otherwise report a full disk late.
                while (fill.write(block) == block.size() && fill.flush()) {
                }
                break;
            }
            case Cause::ShareOverQuota: {
                QFile flag(overQuota);
                ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
                break;
            }
            case Cause::FolderInPlace:
                // An empty folder under the file's name, so that rmdir() can take it away again.
                ASSERT_TRUE(QFile::remove(file) && QDir().mkdir(file));
                break;
            }
        };
        const auto removeCause = [&] {
            switch (c.cause) {
            case Cause::ReadOnlyMount: ASSERT_TRUE(mounts.unmount(folder)); break;
            case Cause::DiskFull: ASSERT_TRUE(QFile::remove(filler)); break;
            case Cause::ShareOverQuota: ASSERT_TRUE(QFile::remove(overQuota)); break;
            case Cause::FolderInPlace: ASSERT_TRUE(QDir().rmdir(file)); break;
            }
        };
        const auto changeSettings = [&] {
            GetOptions().UseMetricUnits = true;
            GetOptions().ViewSizeWidth = 8.27f;
            app->AddRecentFile(path("spring.qrx"));
            app->GetMainFrame()->setGeometry(50, 60, 700, 500);
        };

        ASSERT_TRUE(start());
        changeSettings();
        makeCause();
        prompt.clearRecords();
        stop();
        EXPECT_EQ(prompt.messages().size(), 1u) << "the failed save is told once at exit";
        // The count above is an EXPECT and the test goes on after it, so an empty list has to be
        // allowed for here.
        const QString told = prompt.messages().empty() ? QString() : prompt.messages()[0].text;
        EXPECT_TRUE(told.contains(file) && told.contains(QLatin1String(c.said), Qt::CaseInsensitive))
            << "the box names the file and \"" << c.said << "\": " << told.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String("lost")) && !told.contains(QLatin1String("goes on")))
            << "the box says the changes are lost, not that the program goes on: " << told.toStdString();
        // In the folder case the file itself was removed to make room, so there are no old bytes
        // to compare.
        if (c.cause != Cause::FolderInPlace) {
            EXPECT_EQ(bytesOf(file), saved) << "the file is no longer the one saved before";
        }

        // The next exit that can write the file does, and the next start reads it.
        removeCause();
        if (c.cause != Cause::FolderInPlace) {
            EXPECT_EQ(bytesOf(file), saved) << "the file is no longer the one saved before";
        }
        ASSERT_TRUE(start());
        // The earlier changes were lost with the failed save, so they are made again for this exit
        // to write.
        changeSettings();
        stop();
        // The records were not cleared since the failed exit, so a count still at 1 means that
        // this one added nothing.
        EXPECT_EQ(prompt.messages().size(), 1u) << "the save that went through is not told";
        settings::closeStores();
        // With the stores closed and the groups back at their defaults, the values below have to
        // come from the file.
        forgetGroups();
        ASSERT_TRUE(start());
        EXPECT_TRUE(GetOptions().UseMetricUnits) << "the next start reads the values from the file";
        EXPECT_EQ(GetOptions().ViewSizeWidth, 8.27f);
        EXPECT_EQ(app->RecentFiles().value(0), path("spring.qrx"));
        EXPECT_EQ(app->GetMainFrame()->geometry(), QRect(50, 60, 700, 500));
        stop();
        // The settings file is closed before the file system it lies on is taken away.
        settings::closeStores();
        share.unmount();
        // The full disk's file system was kept, with only its filler removed, so it is unmounted
        // here; the read-only mount went with its cause.
        if (c.cause == Cause::DiskFull) {
            EXPECT_TRUE(mounts.unmount(folder));
        }
    }
}
