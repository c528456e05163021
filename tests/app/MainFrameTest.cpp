/*
 * Drives the main window, its mode frames and the bitmap device from outside, with keys, commands,
 * close requests and socket messages, and checks window state, recorded commands and the messages
 * of a scripted prompt. The MainFrame fixture sets a factory for recording frames before the
 * application starts, so that routing and focus can be watched without the real modes.
 * PlaceholderFrames sets none and tests the application's own frames. Prompt answers have to be
 * queued before the close that asks for them, and a job's saved content is checked by stopping and
 * starting again.
 */
#include "ShellTesting.h"

#include "app/BitmapDevice.h"
#include "app/MainFrame.h"
#include "colour/IcmCache.h"
#include "designer/DesignFrame.h"
#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "document/DocumentEvents.h"
#include "orders/PrintQueues.h"
#include "orders/QueueEvents.h"
#include "vintrel/ui/VintrelFrame.h"

#include "PrivateMounts.h"


#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QLocalSocket>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

using namespace shelltest;

namespace {

// A mode frame that records the commands it is offered and handles the ones it is given.
class RecordingFrame : public CChildFrame {
public:
    RecordingFrame(int mode, QWidget* parent, std::vector<std::pair<int, int>>* log)
        : CChildFrame(parent), mode(mode), log(log)
    {
        // Three kinds of focus target for the character test: a text control, a widget that takes
        // focus but no text, and a list with type-ahead. The frame owns them all through its
        // central widget.
        auto* body = new QWidget(this);
        auto* layout = new QVBoxLayout(body);
        edit = new QLineEdit(body);
        plain = new QWidget(body);
        plain->setFocusPolicy(Qt::StrongFocus);
        list = new QListWidget(body);
        // Each item starts with a letter of its own, so typing c can only select row 2.
        list->addItems({"apple", "banana", "cherry"});
        layout->addWidget(edit);
        layout->addWidget(plain);
        layout->addWidget(list);
        setCentralWidget(body);
    }
    // Mode 1 names menu 112, the one the trimming test loads directly; the other mode names 512.
    int GetModeMenuId() const override { return mode == 1 ? 112 : 512; }
    // One entry point for two questions: with an update object it is asked for the command's
    // state, with null it is told to run it. False means the id is not handled here, and the
    // routing goes on to the next receiver.
    bool OnCmdMsg(int id, CCmdUI* update) override
    {
        if (!handles.contains(id))
            return false;
        // A state query leaves no entry in the log, so the log holds runs only. A run is logged
        // even for an id in disabled: an empty log therefore proves that the caller asked for the
        // state first and held the command back.
        if (update)
            update->Enable(!disabled.contains(id));
        else
            log->push_back({mode, id});
        return true;
    }
    // Counted so that a test can tell a real change of mode from choosing the current mode again.
    void OnActivateMode() override { ++activations; }

    int mode;
    // Belongs to the fixture and is shared by both frames, so the order of runs is kept across the
    // modes.
    std::vector<std::pair<int, int>>* log;
    QList<int> handles;
    // Counts only for ids that are in handles too, since OnCmdMsg turns the others away first.
    // Both lists are read at each call, so a test can change them while the window is up.
    QList<int> disabled;
    int activations = 0;
    QLineEdit* edit;
    QWidget* plain;
    QListWidget* list;
};

class MainFrame : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The lambda holds the fixture, so TearDown has to take the factory away again. It also
        // notes each frame it makes, which gives the tests their pointers after every start, a
        // second start in the same test included.
        CMainFrame_Vintrel::SetModeFrameFactory([this](int mode, CTheDocument*, QWidget* parent) {
            auto* frame = new RecordingFrame(mode, parent, &log);
            frames[mode] = frame;
            return frame;
        });
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        // The factory and the opener are static and would last into the next test, where they
        // would call into a fixture or local variables that are gone. PlaceholderFrames also
        // depends on no factory being set.
        CMainFrame_Vintrel::SetModeFrameFactory({});
        CMainFrame_Vintrel::SetUrlOpener({});
    }
    // Starts the application and waits until its window is active, which the tests need before
    // they send keys or set the focus. False if either step fails, so callers assert on it.
    bool startActive(const QStringList& arguments = {})
    {
        if (!start(arguments))
            return false;
        CMainFrame_Vintrel* frame = app->GetMainFrame();
        frame->activateWindow();
        // activateWindow only asks the window system, which may not comply; this sets Qt's own
        // idea of the active window, on which the focus widget and shortcuts depend.
        QApplication::setActiveWindow(frame);
        return QTest::qWaitForWindowActive(frame);
    }
    // The texts keep their ampersands, so a comparison covers the mnemonics as well as the words
    // and the order.
    QStringList menuTitles() const
    {
        QStringList titles;
        for (QAction* action : app->GetMainFrame()->menuBar()->actions())
            titles << action->text();
        return titles;
    }
    // Runs the loop (blocking in it when idle) for a while.
    static void runLoop(int ms)
    {
        QEventLoop loop;
        // The time is a lower limit: a busy machine quits the loop later, so a test that needs the
        // real duration keeps its own clock.
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Pairs of mode and command id, in the order the commands ran.
    std::vector<std::pair<int, int>> log;
    // Indexed by the mode number, 1 or 2, so slot 0 goes unused. The pointers are set when the
    // application starts and are not owned here.
    RecordingFrame* frames[3] = {};
};

// Sets no factory, so the application makes its own frames; the first test of this fixture checks
// their classes.
class PlaceholderFrames : public ShellTest {};

} // namespace

// Goes from mode 1 to 1, to 2 and back to 1, with keys sent to the window so that the shortcuts
// are tested along with the switch.
TEST_F(MainFrame, F8AndF4SwapMenusKeysFramesAndChecks)
{
    ASSERT_TRUE(startActive());
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    EXPECT_EQ(menuTitles(), QStringList({"&File", "&Edit", "&Mode", "&Help"}));
    EXPECT_TRUE(frames[1]->isVisible());
    EXPECT_FALSE(frames[2]->isVisible());
    EXPECT_TRUE(frame->UpdateCommand(shellcmd::ID_MODE_VINTREL).isChecked());
    // The mode shown at the start is activated like any other, so the count begins at one and not
    // at zero.
    EXPECT_EQ(frames[1]->activations, 1);

    QTest::keyClick(frame, Qt::Key_F4);
    EXPECT_EQ(frame->CurrentMode(), 1);
    EXPECT_EQ(frames[1]->activations, 1) << "the same mode again changes nothing";

    QTest::keyClick(frame, Qt::Key_F8);
    EXPECT_EQ(frame->CurrentMode(), 2);
    EXPECT_EQ(menuTitles(), QStringList({"&File", "&Edit", "&Insert object", "&Layout", "Im&age", "&Orientation",
                                         "&Mode", "&Help"}));
    EXPECT_FALSE(frames[1]->isVisible());
    EXPECT_TRUE(frames[2]->isVisible());
    EXPECT_TRUE(frame->UpdateCommand(shellcmd::ID_MODE_DESIGNER).isChecked());
    EXPECT_FALSE(frame->UpdateCommand(shellcmd::ID_MODE_VINTREL).isChecked());
    // The shortcuts have to change with the mode as the menus do, so a key of the designer is
    // looked for once mode 2 is current.
    bool designerKey = false;
    for (QAction* action : frame->AcceleratorActions())
        designerKey = designerKey || action->shortcut() == QKeySequence("Ctrl+Shift+PgUp");
    EXPECT_TRUE(designerKey);

    QTest::keyClick(frame, Qt::Key_F4);
    EXPECT_EQ(frame->CurrentMode(), 1);
    EXPECT_TRUE(frames[1]->isVisible());
    EXPECT_EQ(frames[1]->activations, 2);
}

// TrimFilePopup changes the popup in place and tells whether it removed something. From 1, 0,
// 32828, 0, 2 it takes out 32828, which leaves two separators side by side, and joins them to give
// 1, 0, 2. The same doubled pair stays in 1, 0, 0, 2, where nothing was removed. A popup of 32830
// alone ends up with no items.
TEST_F(MainFrame, FilePopupTrimmingTable)
{
    using M = MenuItemDef;
    // Reads a popup back in the notation of the table, where a separator is 0.
    const auto ids = [](const MenuItemDef& popup) {
        QList<int> list;
        for (const MenuItemDef& item : popup.items)
            list << item.id;
        return list;
    };
    struct Case {
        QList<int> items; // 0: separator
        QList<int> expected;
        bool trimmed;
    } cases[] = {
        {{1, 0, 0, 2}, {1, 0, 0, 2}, false},                       // nothing to remove: doubled separators stay
        {{1, 0, 32828, 0, 2}, {1, 0, 2}, true},
        {{1, 0, 0, 32829, 0, 0, 0, 2, 32826}, {1, 0, 2, 32826}, true}, // colour management stays
        {{32830}, {}, true},
    };
    for (const Case& c : cases) {
        MenuItemDef popup = M::submenu("&File", {});
        for (int id : c.items)
            popup.items.push_back(id ? M::command(id, "x") : M::separator());
        EXPECT_EQ(TrimFilePopup(popup), c.trimmed);
        EXPECT_EQ(ids(popup), c.expected);
    }
    // The modes' own menus keep colour management.
    MenuDef main = LoadMenuResource(112);
    TrimFilePopup(main.front());
    EXPECT_TRUE(ids(main.front()).contains(shellcmd::ID_COLOR_MANAGEMENT));
}

TEST_F(MainFrame, RoutingGoesMainFrameApplicationActiveFrameThenTheOthers)
{
    ASSERT_TRUE(startActive());
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    // Frame 1 claims the mode command as well, but the main frame takes it first, so it never
    // shows in the log. 900 is handled by both frames and goes to the active one: frame 1 at
    // first, frame 2 after the switch. 901 is handled by frame 2 alone and reaches it while frame
    // 1 is active.
    frames[1]->handles = {900, shellcmd::ID_MODE_DESIGNER, shellcmd::ID_APP_EXIT};
    frames[2]->handles = {900, 901};
    EXPECT_TRUE(frame->RunCommand(900));
    EXPECT_TRUE(frame->RunCommand(901));
    EXPECT_TRUE(frame->RunCommand(shellcmd::ID_MODE_DESIGNER));
    EXPECT_EQ(frame->CurrentMode(), 2) << "the main frame's own command comes first";
    EXPECT_TRUE(frame->RunCommand(900));
    EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, 900}, {2, 901}, {2, 900}}));
}

TEST_F(MainFrame, ACommandWithoutAHandlerIsGreyedAndAGreyedCommandNeverRuns)
{
    ASSERT_TRUE(startActive());
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    EXPECT_FALSE(frame->UpdateCommand(57642).isEnabled()); // Ctrl+A: nothing handles it yet
    // Handled but disabled, unlike the command before it, which has no handler: the two ways a
    // command can come to be greyed.
    frames[1]->handles = {35243};
    frames[1]->disabled = {35243};
    QTest::keyClick(frame, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    // A greyed command is reported as not run, just as its shortcut above has no effect.
    EXPECT_FALSE(frame->RunCommand(35243));
    EXPECT_TRUE(log.empty());
    frames[1]->disabled.clear();
    QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, 35243}}));
    // The menu shows the state the routing gives.
    QAction* output = frame->ActionsOf(35243).value(0);
    // value(0) gives null for an empty list, so a missing menu item fails here instead of crashing
    // below.
    ASSERT_NE(output, nullptr);
    frames[1]->disabled = {35243};
    // Asks the routing for the states again, so that the change to disabled reaches the menu's
    // action.
    frame->UpdateAllCommands();
    EXPECT_FALSE(output->isEnabled());
}

TEST_F(MainFrame, EnableFrameBlocksMenusShortcutsFramesAndClose)
{
    ASSERT_TRUE(startActive());
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    // True blocks the window and false frees it, the reverse of what the name suggests.
    frame->EnableFrame(true);
    for (QAction* action : frame->menuBar()->actions())
        EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(frames[1]->isEnabled());
    // Without the block this key would switch to mode 2, as it does at the end of the test once
    // the frame is freed.
    QTest::keyClick(frame, Qt::Key_F8);
    EXPECT_EQ(frame->CurrentMode(), 1);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    frame->EnableFrame(false);
    EXPECT_TRUE(frames[1]->isEnabled());
    QTest::keyClick(frame, Qt::Key_F8);
    EXPECT_EQ(frame->CurrentMode(), 2);
    EXPECT_TRUE(frame->menuBar()->actions().front()->isEnabled());
}

TEST_F(MainFrame, CloseAsksTheDocumentTheSinksAndTheSaveQuestion)
{
    const QString job = makeJob("close.qrx", "old notes");
    ASSERT_TRUE(startActive({job}));
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    CTheDocument* doc = app->GetDocument();

    // The first of three things that can stop a close: the document refuses, a sink vetoes, or the
    // user cancels. A refusal by the document also greys the Exit command.
    doc->SetCloseRefused(true);
    EXPECT_FALSE(frame->UpdateCommand(shellcmd::ID_APP_EXIT).isEnabled());
    EXPECT_FALSE(frame->close());
    doc->SetCloseRefused(false);

    {
        // Lives only in this block, so its veto is gone before the closes that follow.
        Recorder veto;
        veto.onEvent = [](Event* event) {
            // The veto is a field of the event that the sink writes.
            if (auto* exiting = dynamic_cast<ExitingEvent*>(event))
                exiting->veto = true;
        };
        EXPECT_FALSE(frame->close());
        EXPECT_TRUE(doc->IsJobOpen());
    }

    // The changed notes make the job dirty, and that brings the save question at the next close.
    doc->SetNotes("new notes");
    ASSERT_TRUE(doc->IsDirty());
    // Cancel keeps window and job open with the change still unsaved, so the next close asks again
    // and takes the Yes.
    prompt.queueAnswer(ui::Answer::Cancel);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(doc->IsJobOpen());
    prompt.queueAnswer(ui::Answer::Yes);
    EXPECT_TRUE(frame->close());
    EXPECT_FALSE(doc->IsJobOpen());
    stop();

    // A new start reads the job from its file, so the notes found now are the ones the Yes saved.
    ASSERT_TRUE(startActive({job}));
    EXPECT_EQ(app->GetDocument()->GetNotes(), "new notes");
    app->GetDocument()->SetNotes("thrown away");
    // No closes without saving. The start after it still finds the notes saved before, not the
    // text thrown away.
    prompt.queueAnswer(ui::Answer::No);
    EXPECT_TRUE(app->GetMainFrame()->close());
    stop();
    ASSERT_TRUE(startActive({job}));
    EXPECT_EQ(app->GetDocument()->GetNotes(), "new notes");
}

TEST_F(MainFrame, CharactersGoToTextControlsAndListsElseBecomeQueueKeys)
{
    ASSERT_TRUE(startActive());
    // Listens at the document and collects the characters that arrive as queue keys, so that a
    // test can see which keystrokes a control kept for itself.
    struct QueueKeys : CTheDocumentUser {
        using CTheDocumentUser::CTheDocumentUser;
        int OnEvent(EventSource*, Event* event) override
        {
            if (auto* key = dynamic_cast<QueueKeyEvent*>(event))
                keys += QChar(key->character);
            return 0;
        }
        QString keys;
    } queue(app->GetDocument());

    RecordingFrame* frame = frames[1];
    frame->edit->setFocus();
    // Qt stops passing an unhandled key upwards at a window. The mode frame must be an ordinary
    // child for the main frame to get the keys its widgets leave.
    EXPECT_EQ(frame->window(), app->GetMainFrame()) << "a mode frame is no window of its own";
    QTest::keyClicks(frame->edit, "ab");
    EXPECT_EQ(frame->edit->text(), "ab");

    frame->plain->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), frame->plain);
    // The key code is unknown and only the text carries the character, so the queue key has to
    // come from the text. A click is a press and a release, yet one character arrives: the release
    // adds none.
    QTest::sendKeyEvent(QTest::Click, frame->plain, Qt::Key_unknown, QStringLiteral("\u00E9"), Qt::NoModifier);
    EXPECT_EQ(queue.keys, QStringLiteral("\u00E9"));

    frame->list->setFocus();
    frame->list->setCurrentRow(0);
    QTest::keyClick(frame->list, Qt::Key_C);
    EXPECT_EQ(frame->list->currentRow(), 2) << "type-ahead of a list survives";
    // Still only the one character from the plain widget: neither the letters typed into the edit
    // nor the list's c became queue keys.
    EXPECT_EQ(queue.keys.size(), 1);
}

TEST_F(MainFrame, TheManualOrItsMessage)
{
    ASSERT_TRUE(startActive());
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    QStringList opened;
    // Stands in for opening the file in another program: it records the path and reports success.
    CMainFrame_Vintrel::SetUrlOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    // Drops whatever was said during the start, so that the count below is of this command's
    // messages.
    prompt.clearRecords();
    EXPECT_TRUE(frame->RunCommand(shellcmd::ID_HELP_MANUAL));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.startsWith("Cannot find the user manual file."));
    EXPECT_TRUE(prompt.messages()[0].text.endsWith(frame->ManualPath())) << "the file it looks for, named";
    EXPECT_TRUE(frame->ManualPath().startsWith(QCoreApplication::applicationDirPath() + "/"));
    EXPECT_TRUE(opened.isEmpty());

    // An empty file is enough, since only its presence is looked for. It lies beside the test
    // program and is removed right after the command, before the check: left there, it would spoil
    // the missing-file part of the next run.
    QFile manual(frame->ManualPath());
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.close();
    frame->RunCommand(shellcmd::ID_HELP_MANUAL);
    manual.remove();
    EXPECT_EQ(opened, QStringList{frame->ManualPath()});
    // No quick-start page ships: its command is gone.
    EXPECT_TRUE(frame->ActionsOf(shellcmd::ID_HELP_QUICKSTART).isEmpty());
}

// A display profile chosen earlier whose file has since gone leaves the display sRGB rather than
// the preview blank: the main window says so once, naming the file, however often and from
// whichever drawing thread the profile is looked for; the setting stays for the file's return.
TEST_F(MainFrame, ADisplayProfileGoneSinceItWasChosenIsToldOnceByItsFile)
{
    const QString gone = path("calibrated.icc");
    // Written before the start, as a choice from an earlier session would be. Nothing in this test
    // creates the file.
    settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), gone);
    ASSERT_TRUE(startActive());
    prompt.clearRecords();
    colour::IcmCache& cache = colour::IcmCache::instance();
    // Three lookups fail to find the file, each on a new thread, and still a single message is
    // expected.
    for (int i = 0; i < 3; ++i) {
        // Each settings change looks for the profile again.
        cache.ForgetDisplayProfile();
        std::thread drawer([&] {
            colour::IcmSpace display;
            // A missing file is no error for the caller: the lookup succeeds and gives a usable
            // colour space.
            EXPECT_EQ(cache.GetDisplayProfile(display), S_OK);
            EXPECT_TRUE(display);
        });
        drawer.join();
    }
    // This thread was blocked in join while the others looked, so the message is waited for with
    // the event loop running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt.messages().empty(); }, 5000));
    // Gives a second message still in the queue the chance to appear before they are counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.contains(QStringLiteral("\"%1\"").arg(gone))) << prompt.messages()[0].text.toStdString();
    EXPECT_EQ(settings::getProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile")), gone);
    // Clears the setting and the cached profile, so that later tests in this process do not meet
    // the missing file.
    settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), QString());
    cache.ForgetDisplayProfile();
}

TEST_F(MainFrame, IdleGivesAboutTenEventsASecondAndNoneWhileDisabled)
{
    ASSERT_TRUE(startActive());
    int idle = 0;
    bool more = false;
    Recorder sink;
    // Counts the passes and answers each with more, which tells the application whether the sink
    // wants another pass at once.
    sink.onEvent = [&](Event* event) {
        if (auto* e = dynamic_cast<IdleTimeEvent*>(event)) {
            ++idle;
            e->moreIdleTime = more;
        }
    };
    // Every event of the loop gives a pass, and a loaded machine delivers a few more: about ten a
    // second, where a tight loop would give thousands. A machine so busy that the timer comes late
    // gives fewer in a second: the test waits for them rather than count one second's.
    QElapsedTimer clock;
    clock.start();
    runLoop(1000);
    // Ends at seven passes or after thirty seconds, whichever comes first.
    while (idle < 7 && clock.elapsed() < 30000)
        runLoop(100);
    EXPECT_GE(idle, 7);
    // The limit grows with the whole seconds that passed: 1.4 seconds allow 30 passes, 3.4 seconds
    // allow 90. The max keeps it at 30 should the clock read just under a second.
    EXPECT_LE(idle, 30 * std::max<qint64>(1, clock.elapsed() / 1000)) << "no tight loop";

    // A sink that always wants more still lets a posted key through.
    more = true;
    frames[1]->edit->setFocus();
    // Posted and not sent, so it waits in the queue and arrives only if the idle passes let the
    // loop get to it. Qt deletes the event after delivery.
    QCoreApplication::postEvent(frames[1]->edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z"));
    runLoop(200);
    EXPECT_EQ(frames[1]->edit->text(), "z");
    more = false;

    app->GetMainFrame()->EnableFrame(true);
    // Lets what was already under way finish before the count starts from zero. At ten a second,
    // the 400 ms that follow would otherwise bring about four passes.
    runLoop(50);
    idle = 0;
    runLoop(400);
    EXPECT_EQ(idle, 0);
    app->GetMainFrame()->EnableFrame(false);
}

// Other programs change the mount table many times a second (containers, an automounter, a
// phone): each change wakes the window once, for the design collection to read the table, and a
// change beside the design folders brings no idle pass and no look at them. The idle timer is put
// far off and the caret stops blinking; the test mounts and unmounts from a thread of its own, in
// a mount namespace of its own, while the window's loop waits. What else wakes the window on a
// busy machine (a timer of its own, a call posted to it) may bring a pass: a pass counts against
// the mount table only where the wakes before it were the table's alone.
TEST_F(MainFrame, AChangeOfTheMountTableBesideTheDesignFoldersBringsNoIdlePass)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    ASSERT_TRUE(startActive());
    DesignCollection& designs = DesignCollection::instance();
    ASSERT_TRUE(designs.IsWatching());
    const QString point = path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(point));
    QTimer& idleTimer = app->GetMainFrame()->IdleTimer();
    // With an hour between its ticks, the idle timer cannot be the cause of a pass seen during the
    // test.
    idleTimer.setInterval(std::chrono::hours(1));
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    // Losing and regaining the focus makes the focused widget start its caret again with the
    // blinking switched off.
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
        focus->setFocus();
    }
    // Lets the events of the start and of the focus change run out before the counting begins.
    runLoop(300);

    // Every event the window's loop delivers, told apart: the mount table's wakes, paints, and
    // anything else. The idle passes made since the last event are put down to what came before.
    struct Wakes : QObject {
        CTolviEXE* app = nullptr;
        DesignCollection* designs = nullptr;
        int passesSeen = 0;
        bool otherSince = true; // what came before the filter is not known to be the table's
        int passesAfterTableAlone = 0;
        QStringList others;
        // Charges the passes made since the last call. With 5 seen and 6 now, the new one counts
        // against the mount table if otherSince is false; if it is true, something else may have
        // caused it and it is not counted. Either way that pass uses up what came before, so the
        // flag is cleared and the next pass is judged afresh.
        void takePasses()
        {
            const int passes = app->IdlePassCount();
            if (passes != passesSeen && !otherSince)
                passesAfterTableAlone += passes - passesSeen;
            if (passes != passesSeen)
                otherSince = false;
            passesSeen = passes;
        }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Has to come before the event is classified: the passes made up to now belong to
            // earlier events, not to this one.
            takePasses();
            const QEvent::Type type = event->type();
            // Paints and the mount table's own wakes leave the flag as it is, so a pass that
            // follows them alone is counted.
            if (type == QEvent::Paint || type == QEvent::UpdateRequest || type == QEvent::UpdateLater
                || (type == QEvent::SockAct && designs->IsMountTableWatch(watched)))
                return false;
            otherSince = true;
            // Kept only for the failure message, and limited to twenty so that it stays readable.
            if (others.size() < 20)
                others << QStringLiteral("%1 to %2").arg(int(type)).arg(QString::fromLatin1(watched->metaObject()->className()));
            // False lets the event go on to its receiver; the filter only watches.
            return false;
        }
    } wakes;
    wakes.app = app.get();
    wakes.designs = &designs;
    // Starts from the current count, so that passes made before the filter was installed are not
    // charged.
    wakes.passesSeen = app->IdlePassCount();
    // A filter on the application object sees the events of all objects in the main thread,
    // whichever widget or notifier they are for.
    qApp->installEventFilter(&wakes);

    // Both counters have been running since before the test, so differences are compared and not
    // totals.
    const std::uint64_t taken = designs.MountChangesTaken();
    const std::uint64_t looks = designs.MountChangesLookedAt();
    QEventLoop loop;
    QString why;
    // The thread shares why with the test without a lock. That holds because the test reads it
    // only after the join.
    std::thread churn([&] {
        privatemounts::Mounts mounts;
        // Spaced as other programs' changes come, each on its own turn of the window's loop.
        for (int i = 0; i < 10 && why.isEmpty(); ++i) {
            if (!mounts.tmpfs(point, &why, "1m"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            mounts.unmount(point);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Reached after a failed mount too, so the loop below always ends. Being queued, the quit
        // runs in the loop's own thread, and it is not lost if it is posted before exec has begun.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    churn.join();
    // Takes in the passes made after the last event, which no further call of the filter would
    // have charged.
    wakes.takePasses();
    qApp->removeEventFilter(&wakes);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const std::uint64_t changes = designs.MountChangesTaken() - taken;
    // Ten rounds make twenty changes. Only four are asked for, so the test does not depend on a
    // wake for each one.
    EXPECT_GE(changes, 4u) << "the changes woke the window";
    EXPECT_EQ(designs.MountChangesLookedAt(), looks) << "no look at the design folders";
    EXPECT_EQ(wakes.passesAfterTableAlone, 0)
        << changes << " changes taken; the other wakes: " << wakes.others.join(QStringLiteral(", ")).toStdString();
    // Back to a tick every 100 ms, the ten a second that the idle test counts on.
    idleTimer.setInterval(100);
    QApplication::setCursorFlashTime(flashTime);
}

// The channel is the user's alone, in a private folder (the runtime folder) and in one others may
// enter (the temporary folder the platform falls back on).
TEST(BitmapDevice, TheChannelIsTheUsersAloneInAPrivateOrASharedFolder)
{
    // Every permission bit that is not the owner's. The socket's permissions masked with these
    // must come out empty.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    for (const bool shared : {false, true}) {
        QTemporaryDir dir;
        QFile::Permissions folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // Others may list and enter the folder, so here the folder does not keep them out and the
        // socket's own permissions have to.
        if (shared)
            folder |= QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(dir.path(), folder));
        QWidget window;
        CBitmapDevice device(&window);
        ASSERT_TRUE(device.Listen(dir.filePath("HalvernBitmap"))) << shared;
        const QFileInfo socket(dir.filePath("HalvernBitmap"));
        ASSERT_TRUE(socket.exists()) << shared;
        EXPECT_EQ(socket.permissions() & others, QFile::Permissions()) << shared;
        // The tight permissions must not shut out the user: a client of the same user still gets
        // through.
        QLocalSocket client;
        client.connectToServer(dir.filePath("HalvernBitmap"));
        EXPECT_TRUE(client.waitForConnected(2000)) << shared;
    }
}

TEST(BitmapDevice, MessagesReachADeepWidgetInOrderAndBadLinesForwardNothing)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("HalvernBitmap");
    QWidget window;
    auto* middle = new QWidget(&window);
    struct Probe : QWidget {
        using QWidget::QWidget;
        // Notes each device event as name and two numbers, and accepts it. Other events go to
        // QWidget, or the probe would no longer work as a widget.
        bool event(QEvent* event) override
        {
            if (event->type() == BitmapDeviceEvent::eventType()) {
                auto* device = static_cast<BitmapDeviceEvent*>(event);
                seen << QStringLiteral("%1 %2 %3").arg(device->name).arg(device->wParam).arg(device->lParam);
                return true;
            }
            return QWidget::event(event);
        }
        QStringList seen;
    };
    // Three levels below the window, so a forward that stopped at the window's direct children
    // would miss it.
    auto* probe = new Probe(new QWidget(middle));
    {
        // An ordinary file under the socket's name, closed at the end of the block but left on
        // disk.
        QFile stale(name); // left behind by a program that is gone
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    CBitmapDevice device(&window);
    ASSERT_TRUE(device.Listen(name)) << "a stale socket file is replaced";
    CBitmapDevice second(&window);
    // The name is now held by a live listener, which must be told apart from the stale file and
    // left in place.
    EXPECT_FALSE(second.Listen(name)) << "a second instance keeps out";

    QLocalSocket client;
    client.connectToServer(name);
    ASSERT_TRUE(client.waitForConnected(2000));
    // Two messages in one write, so the device has to split them at the line ends. The negative
    // number shows that the sign survives.
    client.write("HalvernBitmap 1 2\nHalvernBitmapNo 3 -4\n");
    QByteArray answers;
    // Client and device share this thread, so the device's events have to be run by hand between
    // the waits. The loop stops at four bytes, two answers of two bytes each, and gives up after
    // fifty rounds.
    for (int i = 0; i < 50 && answers.size() < 4; ++i) {
        QCoreApplication::processEvents();
        client.waitForReadyRead(20);
        answers += client.readAll();
    }
    EXPECT_EQ(answers, "0\n0\n");
    EXPECT_EQ(probe->seen, QStringList({"HalvernBitmap 1 2", "HalvernBitmapNo 3 -4"}));

    // A missing number, an unknown name and a line of 317 bytes: 16 of prefix, 300 digits and the
    // line end.
    for (const QByteArray& bad : {QByteArray("HalvernBitmap 1\n"), QByteArray("Other 1 2\n"),
                                  QByteArray("HalvernBitmap 1 ") + QByteArray(300, '7') + "\n"}) {
        // Each bad line gets a new connection, because the device answers it by closing the
        // connection without a reply.
        QLocalSocket other;
        other.connectToServer(name);
        ASSERT_TRUE(other.waitForConnected(2000));
        other.write(bad);
        other.flush();
        for (int i = 0; i < 50 && other.state() == QLocalSocket::ConnectedState; ++i) {
            QCoreApplication::processEvents();
            other.waitForDisconnected(20);
        }
        EXPECT_EQ(other.state(), QLocalSocket::UnconnectedState);
        EXPECT_TRUE(other.readAll().isEmpty());
    }
    // Still the two good messages from before, so no part of a bad line was forwarded.
    EXPECT_EQ(probe->seen.size(), 2);

    // While held (a print run) messages are answered at once and sent on after the hold.
    bool held = true;
    // The lambda refers to the local variable, so setting held to false below ends the hold
    // without another call to the device.
    device.SetHeld([&held] { return held; });
    // Sent on the first connection, which the other clients' bad lines have not closed.
    client.write("HalvernBitmap 5 6\nHalvernBitmapNo 7 8\n");
    answers.clear();
    for (int i = 0; i < 50 && answers.size() < 4; ++i) {
        QCoreApplication::processEvents();
        client.waitForReadyRead(20);
        answers += client.readAll();
    }
    EXPECT_EQ(answers, "0\n0\n");
    device.DeliverHeld();
    EXPECT_EQ(probe->seen.size(), 2) << "nothing reaches the widgets while held";
    held = false;
    // The first call hands on the kept messages in their order. The second finds none left, so
    // each arrives once.
    device.DeliverHeld();
    device.DeliverHeld();
    EXPECT_EQ(probe->seen, QStringList({"HalvernBitmap 1 2", "HalvernBitmapNo 3 -4", "HalvernBitmap 5 6", "HalvernBitmapNo 7 8"}));
}

TEST_F(PlaceholderFrames, TheRealWindowHostsBothModesWithTitles)
{
    const QString job = makeJob("title.qrx");
    ASSERT_TRUE(start({job}));
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    // Both modes are their own frames.
    ASSERT_NE(qobject_cast<CVintrelFrame*>(frame->ModeFrame(1)), nullptr);
    ASSERT_NE(qobject_cast<CDesignFrame*>(frame->ModeFrame(2)), nullptr);
    // The title names the job in mode 1 only. Mode 2 shows the bare program name although the same
    // job is open, and switching back brings the job's name again.
    EXPECT_EQ(frame->windowTitle(), "Vintrel - " + job);
    frame->SwitchMode(2);
    EXPECT_EQ(frame->windowTitle(), "Vintrel");
    frame->SwitchMode(1);
    EXPECT_EQ(frame->windowTitle(), "Vintrel - " + job);
    // The queue import and statistics are reachable from the File menu; the queue view runs the
    // statistics while a job is open.
    QStringList queueItems;
    // The File popup is the first in the menu. Text and prompt are joined so that one comparison
    // covers both, and the list also fixes the order of the two items.
    for (const MenuItemDef& item : frame->CurrentMenu().front().items)
        if (item.id == ID_QUEUE_IMPORT || item.id == ID_QUEUE_STATISTICS)
            queueItems << item.text + " | " + item.prompt;
    EXPECT_EQ(queueItems, QStringList({"Impo&rt Queue File... | Form queue from imported text file\nImport Queue File",
                                       "&Queue Statistics... | View queue statistics\nQueue Statistics"}));
    // Both are enabled because a job is open.
    EXPECT_TRUE(frame->UpdateCommand(ID_QUEUE_IMPORT).isEnabled());
    EXPECT_TRUE(frame->UpdateCommand(ID_QUEUE_STATISTICS).isEnabled());
    // The File commands reach the document through the frame.
    EXPECT_TRUE(frame->UpdateCommand(ID_FILE_CLOSE).isEnabled());
    EXPECT_TRUE(frame->RunCommand(ID_FILE_CLOSE));
    EXPECT_FALSE(app->GetDocument()->IsJobOpen());
    // Closing the job takes its name out of the title at once and greys the Close command.
    EXPECT_EQ(frame->windowTitle(), "Vintrel");
    EXPECT_FALSE(frame->UpdateCommand(ID_FILE_CLOSE).isEnabled());
}

TEST_F(PlaceholderFrames, EveryJobCommandIsInAMenuWithItsShortcutShownAndItsState)
{
    const QString job = makeJob("menus.qrx");
    ASSERT_TRUE(start({job}));
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    // The menu item that runs each command, and the key its text shows ("" for none).
    struct Case {
        int id;
        const char* key;
        bool enabledWithJob;
        bool enabledWithout;
    } cases[] = {
        {ID_FILE_NEW, "Ctrl+N", true, true},
        {ID_FILE_NEW_FROM_FILE, "Ctrl+Shift+N", true, true},
        {ID_FILE_OPEN, "Ctrl+O", true, true},
        {ID_FILE_SAVE, "Ctrl+S", true, false},
        {ID_FILE_SAVE_AS, "Ctrl+Shift+S", true, false},
        {ID_FILE_CLOSE, "", true, false},
        {ID_FILE_CLOSE_COMPACT, "", true, false},
        {ID_FILE_NOTES, "", true, false},
        {ID_QUEUE_IMPORT, "", true, false},
        {ID_QUEUE_STATISTICS, "", true, false},
        {ID_FILE_PRINT_SETUP, "", true, true},
        {ID_FILE_PRINT, "Ctrl+P", true, false},
        {shellcmd::ID_OPTIONS, "", true, true},
        {shellcmd::ID_COLOR_MANAGEMENT, "", true, true},
        {shellcmd::ID_APP_EXIT, "", true, true},
        {shellcmd::ID_HELP_MANUAL, "", true, true},
        {shellcmd::ID_APP_ABOUT, "", true, true},
        {shellcmd::ID_MODE_VINTREL, "F4", true, true},
        {shellcmd::ID_MODE_DESIGNER, "F8", true, true},
        {35243, "Ctrl+Shift+O", true, true},
        {35244, "", true, true},
    };
    // A menu text carries its key after a tab. That part goes through QKeySequence and back, so
    // that two spellings of one key compare equal; without a tab the item shows no key.
    const auto shownKey = [](QAction* action) {
        const QString text = action->text();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        return tab < 0 ? QString() : QKeySequence(text.mid(tab + 1)).toString();
    };
    // Runs the whole table in either state of the job, choosing the matching column of expected
    // states.
    const auto check = [&](bool jobOpen) {
        for (const Case& c : cases) {
            const QList<QAction*> actions = frame->ActionsOf(c.id);
            // One menu item for each command, no more and no fewer. A failed ASSERT leaves only
            // this lambda, not the test around it.
            ASSERT_EQ(actions.size(), 1) << c.id;
            EXPECT_EQ(shownKey(actions.front()), QKeySequence(QString::fromLatin1(c.key)).toString()) << c.id;
            // Emits the signal Qt sends before a menu opens, so that the item's state is the one a
            // user would see on opening it.
            qobject_cast<QMenu*>(actions.front()->parent())->aboutToShow();
            if (c.id != ID_FILE_PRINT) { // enabled only with the shell's page factory
                EXPECT_EQ(actions.front()->isEnabled(), jobOpen ? c.enabledWithJob : c.enabledWithout) << c.id;
            }
        }
    };
    check(true);
    // Each shortcut of the mode that runs a command is the one its menu item shows.
    for (QAction* accelerator : frame->AcceleratorActions()) {
        const int id = accelerator->data().toInt();
        // Shortcuts whose command is greyed at the moment are passed over. Print is kept although
        // it may be greyed here, because its item must show its key all the same.
        if (!frame->UpdateCommand(id).isEnabled() && id != ID_FILE_PRINT)
            continue;
        const QList<QAction*> items = frame->ActionsOf(id);
        ASSERT_FALSE(items.isEmpty()) << accelerator->shortcut().toString().toStdString();
        EXPECT_EQ(shownKey(items.front()), accelerator->shortcut().toString()) << id;
    }
    // The job has to go before the second pass, which expects commands such as Save and Notes to
    // be greyed.
    ASSERT_TRUE(frame->RunCommand(ID_FILE_CLOSE));
    check(false);
}

TEST_F(PlaceholderFrames, ExitAsksOneQuestionAtATimeAndWarnsOfQueueChangesBeforeTheJobCloses)
{
    const QString job = makeJob("exit.qrx");
    ASSERT_TRUE(start({job}));
    CMainFrame_Vintrel* frame = app->GetMainFrame();
    CTheDocument* doc = app->GetDocument();
    auto* designer = qobject_cast<CDesignFrame*>(frame->ModeFrame(2));
    ASSERT_NE(designer, nullptr);
    // Three things are left unsaved, one for each question at exit: a changed template, changed
    // notes and a queue entry. The saver is replaced by one that only reports success.
    designer->ReplaceDesign(CreateNewDesign(0));
    designer->Design()->SetDirty(true);
    designer->SetDesignSaver([](CDesignTemplate&, bool) { return true; });
    doc->SetNotes("changed");
    doc->GetPrintQueues().AddQueueEntry(doc->GetPrintQueues().GetCurrentQueueId(), "S1", "", "", "L1", "", 1, QueueCopies::Add);

    // Cancel on the job's question ends the exit: the template's is not asked.
    prompt.clearRecords();
    prompt.queueAnswer(ui::Answer::Cancel);
    EXPECT_FALSE(frame->close());
    // One message and not three: a cancelled question ends the exit before the next is asked.
    EXPECT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(doc->IsJobOpen());

    // The queue warning comes while the job is still open, and its Cancel keeps it open.
    prompt.clearRecords();
    // No to the first two throws nothing away yet. The job is closed only after the last question,
    // so the Cancel there still finds it open.
    prompt.queueAnswer(ui::Answer::No);  // the job
    prompt.queueAnswer(ui::Answer::No);  // the template
    prompt.queueAnswer(ui::Answer::Cancel); // the queue changes
    EXPECT_FALSE(frame->close());
    ASSERT_EQ(prompt.messages().size(), 3u);
    EXPECT_TRUE(prompt.messages()[2].text.contains("not saved with the job"));
    EXPECT_TRUE(doc->IsJobOpen());
    EXPECT_TRUE(frame->isVisible());

    // Notes how many messages had been shown when the job began to close; -1 means that it never
    // did.
    struct Closing : CTheDocumentUser {
        using CTheDocumentUser::CTheDocumentUser;
        int OnEvent(EventSource*, Event* event) override
        {
            if (dynamic_cast<FileClosingEvent*>(event))
                closingAfterMessages = int(prompt->messages().size());
            return 0;
        }
        ui::ScriptedPrompt* prompt = nullptr;
        int closingAfterMessages = -1;
    } closing(doc);
    closing.prompt = &prompt;
    prompt.clearRecords();
    prompt.queueAnswer(ui::Answer::No);
    prompt.queueAnswer(ui::Answer::No);
    // Ok accepts the loss of the queue changes and lets the exit go on.
    prompt.queueAnswer(ui::Answer::Ok);
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(prompt.messages().size(), 3u);
    // All three questions had been shown by then. A smaller number would mean that the job started
    // closing while one was still to come.
    EXPECT_EQ(closing.closingAfterMessages, 3) << "the warning comes before the job starts closing";
}
