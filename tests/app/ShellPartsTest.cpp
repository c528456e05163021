/*
 * Tests the smaller shell pieces: barcode scans read from key strokes, the busy message, the
 * splash, mode frames, the splitter, and the progress reported while a file is written.
 * Time-dependent logic is given a clock variable that the test moves by hand, or key events with
 * chosen time stamps. Fakes record what the barcode decoder and the busy stack ask for, and
 * further tests run the same features with real widgets. The busy clock, the event filter and the
 * write progress callback are process-wide and refer to locals, so the tests that install them
 * take them off again at the end.
 */
#include "ShellTesting.h"

#include "app/BarcodeWedge.h"
#include "app/BusyMessage.h"
#include "app/Splash.h"
#include "controls/shell/ChildFrame.h"
#include "controls/shell/MySplitterWnd.h"
#include "platform/storage/Storage.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QMainWindow>
#include <QShortcut>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

using namespace shelltest;

namespace {

void runLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The decoder on a fake clock: what it gives back and what it announces.
struct DecoderRig {
    QString replayed;
    QStringList fired;
    bool timerRunning = false;
    // The callbacks give back a key, announce an event, start the timer and stop it. They capture
    // this, so a rig must not be copied or moved. The members they write to are declared above and
    // so exist before the decoder does.
    BarcodeDecoder decoder{{[this](QChar c) { replayed += c; },
                            [this](Event* event) {
                                const char* kind = dynamic_cast<BCSubjectEvent*>(event) ? "S"
                                    : dynamic_cast<BCImageEvent*>(event)                ? "I"
                                    : dynamic_cast<BCTicketEvent*>(event)               ? "T"
                                                                                         : "?";
                                fired << QStringLiteral("%1:%2").arg(QLatin1String(kind), static_cast<BCEvent*>(event)->data);
                            },
                            [this] { timerRunning = true; }, [this] { timerRunning = false; }, {}}};
    qint64 now = 1000;
    QString passed; // what was not swallowed

    // Moves the clock before each key, so the first two keys of a fresh rig arrive at 1020 and
    // 1040. Enter has its own entry point; from both calls true means the key was swallowed.
    void type(const QString& keys, qint64 step = 20)
    {
        for (QChar c : keys) {
            now += step;
            if (c == QLatin1Char('\n')) {
                if (!decoder.EnterKey(now))
                    passed += c;
            } else if (!decoder.KeyFilter(c, now)) {
                passed += c;
            }
        }
    }
};

} // namespace

TEST(BarcodeWedge, SequencesOnAFakeClock)
{
    // In the rows with two codes, four characters of data before the second / end the first scan,
    // whereas after two characters the / and what follows are taken as data. An Enter straight
    // after the letter still announces a scan, with empty data.
    struct Case {
        const char* keys;
        bool pauseAtEnd;     // the timer runs out after the last key
        const char* fired;   // events, ';'-separated
        const char* reach;   // what the focused edit receives, replays first
    } cases[] = {
        {"/", true, "", "/"},
        {"/x", false, "", "/x"},
        {"/%q", false, "", "/%q"},
        {"/%s123\n", false, "S:123", ""},
        {"/%S1234/%I56\n", false, "S:1234;I:56", ""},
        {"/%S12/%I34\n", false, "S:12/%I34", ""},
        {"/%S\n", false, "S:", ""},
        {"\n", false, "", "\n"},
        {"/%t9", true, "", ""}, // the data of an interrupted scan is dropped
    };
    for (const Case& c : cases) {
        DecoderRig rig;
        rig.type(QString::fromUtf8(c.keys));
        // Calls the timer's handler directly, since the rig has no real timer. A lone / is then
        // given back, while the unfinished /%t9 is dropped.
        if (c.pauseAtEnd)
            rig.decoder.Timeout();
        EXPECT_EQ(rig.fired.join(';'), QString::fromUtf8(c.fired)) << c.keys;
        // Given-back keys come first because the decoder holds the start of a sequence: for /x the
        // / is given back when x arrives, and then x passes.
        EXPECT_EQ(rig.replayed + rig.passed, QString::fromUtf8(c.reach)) << c.keys;
        EXPECT_EQ(rig.decoder.state(), 0) << c.keys;
    }
}

TEST(BarcodeWedge, GapsAreJudgedByTimeStamps)
{
    // The keys of /%S1 end at 1080. A 2 at 1229 still belongs to the scan; at 1231 it comes too
    // late, so both it and the Enter pass through. The rig's timer callbacks only set a flag, so
    // the stamps alone decide.
    for (const auto& [gap, fires] : {std::pair{149, true}, std::pair{151, false}}) {
        DecoderRig rig;
        rig.type("/%S1");
        rig.type("2", gap);
        rig.type("\n");
        EXPECT_EQ(rig.fired.join(';'), fires ? "S:12" : "") << gap;
        EXPECT_EQ(rig.passed, fires ? "" : "2\n") << gap;
    }
}

TEST(BarcodeWedge, ScansFinishedWhileHeldComeInOrderOnceTheHoldEnds)
{
    DecoderRig rig;
    bool held = true;
    // The decoder asks again when it delivers, so changing the variable ends the hold; the waiting
    // scans still need a DeliverHeld call.
    rig.decoder.SetHeld([&held] { return held; });
    rig.type("/%S12\n/%I34\nx");
    EXPECT_TRUE(rig.fired.isEmpty());
    EXPECT_EQ(rig.passed, "x") << "keys that are no scan still pass";
    rig.decoder.DeliverHeld();
    EXPECT_TRUE(rig.fired.isEmpty()) << "nothing while the hold lasts";
    held = false;
    rig.decoder.DeliverHeld();
    EXPECT_EQ(rig.fired.join(';'), "S:12;I:34");
    rig.decoder.DeliverHeld();
    rig.type("/%T5\n");
    EXPECT_EQ(rig.fired.join(';'), "S:12;I:34;T:5") << "each once, and a scan after the hold at once";
}

TEST(BarcodeWedge, SyntheticKeysOffscreen)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    layout->addWidget(edit);
    int shortcutRuns = 0;
    // A shortcut on a plain letter is matched before the edit gets the key, so it would run in the
    // middle of a scan if the filter let that key through.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_S), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutRuns; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();

    struct Filter : QObject {
        CBarcodeWedge wedge;
        bool eventFilter(QObject* watched, QEvent* event) override { return wedge.filter(watched, event); }
    } filter;
    qApp->installEventFilter(&filter);
    QStringList fired;
    Recorder sink;
    sink.onEvent = [&](Event* event) {
        if (auto* scan = dynamic_cast<BCEvent*>(event))
            fired << scan->data;
    };

    // A whole scan with a shortcut key inside: the edit stays empty, the shortcut never runs.
    QTest::keyClicks(edit, "/%S1s2");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(fired, QStringList{"1s2"});
    EXPECT_EQ(shortcutRuns, 0);

    // "/" and then "x": the edit gets both, in order.
    QTest::keyClicks(edit, "/x");
    EXPECT_EQ(edit->text(), "/x");
    edit->clear();

    // A lone "/" arrives after the pause.
    QTest::keyClicks(edit, "/");
    EXPECT_EQ(edit->text(), "");
    // 300 ms is well past the gap that ends a sequence, so the real timer fires and the / is given
    // back.
    runLoop(300);
    EXPECT_EQ(edit->text(), "/");
    edit->clear();

    // A key the loop delivers 300 ms late but stamped 20 ms after the one before continues the scan.
    const auto stamped = [&](const QString& text, Qt::Key key, ulong stamp) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        event.setTimestamp(stamp);
        QApplication::sendEvent(edit, &event);
    };
    stamped("/", Qt::Key_Slash, 5000);
    stamped("%", Qt::Key_Percent, 5020);
    stamped("I", Qt::Key_I, 5040);
    stamped("7", Qt::Key_7, 5060);
    // Sleeping blocks the event loop, so the pause timer cannot fire here. The stamps 5060 and
    // 5080 are still 20 ms apart.
    QThread::msleep(300);
    stamped("8", Qt::Key_8, 5080);
    stamped(QString(QLatin1Char('\r')), Qt::Key_Return, 5100);
    runLoop(50);
    EXPECT_EQ(fired, QStringList({"1s2", "78"}));
    EXPECT_EQ(edit->text(), "");
    qApp->removeEventFilter(&filter);
}

namespace {

// Records what the stack asks of a display and shows nothing. The test sets cancelled itself, in
// place of a user's click.
struct FakeDisplay : BusyDisplay {
    struct Shown {
        QString text;
        std::int64_t delay;
        bool cancellable;
    };
    void present(const BusyEntry* entry, std::int64_t delayMs) override
    {
        if (!entry) {
            shown.push_back({QString(), -1, false});
            visible = false;
            return;
        }
        shown.push_back({entry->text, delayMs, entry->cancellable && !entry->cancelled});
        visible = delayMs == 0;
    }
    bool isShown() const override { return visible; }
    bool isCancelled() const override { return cancelled; }
    void stop() override
    {
        stopped++;
        visible = false;
    }
    // The argument is true to disable the frame, contrary to what the name suggests.
    void enableFrame(bool disable) override { frameDisabled = disable; }

    std::vector<Shown> shown;
    bool visible = false;
    bool cancelled = false;
    bool frameDisabled = false;
    int stopped = 0;
};

} // namespace

TEST(BusyMessage, StackOnAFakeClock)
{
    FakeDisplay display;
    std::int64_t now = 0;
    BusyStack stack(display, [&] { return now; });

    // A save that ends within a second never shows, but the frame was disabled meanwhile.
    const int quick = stack.Begin("Saving", 1000, false);
    EXPECT_TRUE(display.frameDisabled);
    EXPECT_EQ(display.shown.back().delay, 1000);
    now = 400;
    stack.End(quick);
    EXPECT_FALSE(display.frameDisabled);
    EXPECT_EQ(display.stopped, 1);

    // Nested: the earlier show time wins.
    now = 10000;
    const int first = stack.Begin("first", 1000, false);
    now = 10500;
    const int second = stack.Begin("second", 5000, false);
    EXPECT_EQ(display.shown.back().text, "second");
    // The first is due at 11000 and the second at 15500, so at 10500 the dialog has 500 ms left
    // even though its text is the second's.
    EXPECT_EQ(display.shown.back().delay, 500);
    // Ending the older first keeps the newer; ending the newer then removes both.
    stack.End(first);
    // The ended entry stays in the stack while a newer one lies on top, and the frame stays
    // disabled with it.
    EXPECT_EQ(stack.entries().size(), 2u);
    EXPECT_TRUE(display.frameDisabled);
    stack.End(second);
    EXPECT_TRUE(stack.entries().empty());
    EXPECT_FALSE(display.frameDisabled);

    // Cancel is kept in the older entry while a newer one has the dialog.
    const int outer = stack.Begin("outer", 0, true);
    // The flag has to be set before the next Begin, so that the cancel is noted in the outer entry
    // as the inner one takes the dialog. Clearing it afterwards shows that the entry, not the
    // display, remembers it.
    display.cancelled = true;
    const int inner = stack.Begin("inner", 0, true);
    display.cancelled = false;
    stack.End(inner);
    EXPECT_EQ(display.shown.back().text, "outer");
    EXPECT_FALSE(display.shown.back().cancellable) << "the re-shown entry comes back with Cancel disabled";
    // A ticket ended twice ends nothing else.
    const int other = stack.Begin("other", 0, false);
    stack.End(inner);
    EXPECT_EQ(stack.entries().size(), 2u);
    EXPECT_EQ(stack.nesting(), 2);
    stack.End(other);
    stack.End(outer);
    EXPECT_FALSE(display.frameDisabled);

    // No text on an empty stack: nothing pushed, ticket 0, the frame disabled until it ends.
    EXPECT_EQ(stack.Begin(QString(), 1000, false), 0);
    EXPECT_TRUE(display.frameDisabled);
    stack.End(0);
    EXPECT_FALSE(display.frameDisabled);
}

TEST(BusyMessage, TheDialogShowsOnceItsTimeHasComeWithoutAnEventLoop)
{
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    std::int64_t now = 0;
    SetBusyClock([&] { return now; });
    const int ticket = BeginBusyMessage("Saving file ... please wait.", 1000, true);
    CBusyDlg* dialog = CurrentBusyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    now = 500;
    // No event loop runs here, so BusyProgress has to compare the clock with the due time. At 500
    // nothing shows; at exactly 1000 the dialog appears, so the limit is inclusive.
    BusyProgress();
    EXPECT_FALSE(dialog->isVisible());
    now = 1000;
    BusyProgress();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->label()->text(), "Saving file ... please wait.");
    EXPECT_FALSE(BusyCancelled());
    dialog->cancelButton()->click();
    EXPECT_TRUE(BusyCancelled());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    // Given the ticket, this ends the message and the dialog goes away.
    UpdateBusyState(ticket);
    EXPECT_EQ(CurrentBusyDialog(), nullptr);
    SetBusyClock({});
}

TEST(Splash, TitleLineAndLayoutTables)
{
    VersionInfo release;
    release.productName = "Vintrel";
    release.productVersion = "0.1.0";
    EXPECT_EQ(SplashTitleLine(release), "Vintrel Version 0.1.0");
    VersionInfo named = release;
    named.isPrivateBuild = true;
    named.privateBuild = "test build";
    EXPECT_EQ(SplashTitleLine(named), QStringLiteral("Private build \u00B7 test build"));
    // With computer, user and date filled in, these take the place of the build text, which is
    // still set.
    named.buildComputer = "studio";
    named.buildUser = "ann";
    named.buildDate = "2026-12-11";
    EXPECT_EQ(SplashTitleLine(named), QStringLiteral("Private build \u00B7 \\\\studio\\ann \u00B7 2026-12-11"));

    // Base units 6 x 13 on a 480 x 300 picture: fonts 14 and 12, margin 9, gap 1, bottom 9.
    const SplashLayout layout = ComputeSplashLayout(QSize(480, 300), QSize(6, 13));
    EXPECT_EQ(layout.titleFontHeight, 14);
    EXPECT_EQ(layout.textFontHeight, 12);
    EXPECT_EQ(layout.titleFont.pixelSize(), 14);
    EXPECT_EQ(layout.textFont.pixelSize(), 12);
    EXPECT_EQ(layout.legalRect.bottom(), 277);
    // QRect edges are inclusive: margins of 9 on a width of 480 leave columns 9 to 470, which is
    // 462 pixels.
    EXPECT_EQ(layout.legalRect.left(), 9);
    EXPECT_EQ(layout.legalRect.right(), 470);
    EXPECT_EQ(layout.titleRect.left(), 9);
    EXPECT_EQ(layout.titleRect.right(), 470);
    // Each line's rectangle holds its font's whole line, the title's too: the version line
    // lost the top of its capitals. The title stands above the legal line, one gap between.
    EXPECT_GE(layout.titleRect.height(), QFontMetrics(layout.titleFont).height());
    EXPECT_GE(layout.legalRect.height(), QFontMetrics(layout.textFont).height());
    // bottom() is the last row inside the title, so the first + 1 steps past it and the second is
    // the gap.
    EXPECT_EQ(layout.titleRect.bottom() + 1 + 1, layout.legalRect.top());
    EXPECT_GE(layout.titleRect.top(), 0);
}

TEST(Splash, AKeyClosesItAndIsSwallowedAndTheTimerMayComeFirst)
{
    QLineEdit edit;
    edit.show();
    edit.setFocus();
    ShowSplash(true, nullptr);
    ASSERT_NE(CurrentSplash(), nullptr);
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(CurrentSplash(), nullptr);
    EXPECT_EQ(edit.text(), "") << "the key that closed the splash goes nowhere";

    // The time is up before anybody waits: the wait ends at once.
    ShowSplash(true, nullptr);
    SplashStartupComplete();
    // Shortens the real timer to 10 ms, so it runs out inside the 60 ms loop. The splash is still
    // there afterwards, since closing it is left to RunSplashLoop.
    CurrentSplash()->closeTimer().setInterval(10);
    CurrentSplash()->closeTimer().start();
    runLoop(60);
    ASSERT_NE(CurrentSplash(), nullptr);
    RunSplashLoop();
    EXPECT_EQ(CurrentSplash(), nullptr);

    // About twice: the second opens only once the first is closed.
    QWidget owner;
    ShowSplash(false, &owner);
    CSplashWnd* first = CurrentSplash();
    ShowSplash(false, &owner);
    EXPECT_EQ(CurrentSplash(), first);
    // Queued first because RunSplashLoop blocks until the splash closes. One click leaves no
    // splash at all, so the second request is not waiting to open.
    QTimer::singleShot(20, [] { QTest::mouseClick(CurrentSplash(), Qt::LeftButton); });
    RunSplashLoop();
    EXPECT_EQ(CurrentSplash(), nullptr);
}

TEST_F(ShellTest, EmbeddingShowsNoSplash)
{
    // Built here rather than with start(), which turns the splash off and would make the check
    // hold whatever the argument did. TearDown still ends the application.
    app = std::make_unique<CTolviEXE>();
    app->SetBoxesForTest(&prompt);
    app->SetScreenSizeForTest(QSize(1024, 768));
    app->SetBitmapChannelForTest(path("HalvernBitmap"));
    ASSERT_TRUE(app->InitInstance({"-Embedding"}));
    EXPECT_EQ(CurrentSplash(), nullptr);
}

namespace {

class CountingFrame : public CChildFrame {
public:
    using CChildFrame::CChildFrame;
    int activated = 0, deactivated = 0;

protected:
    void OnActivateMode() override { ++activated; }
    void OnDeactivateMode() override { ++deactivated; }
};

} // namespace

TEST(Frames, ActivatingTwiceCallsTheHookOnce)
{
    QMainWindow main;
    auto* frame = new CountingFrame(&main);
    main.setCentralWidget(frame);
    main.show();
    EXPECT_FALSE(frame->isVisible()) << "a mode frame stays hidden until activated";
    frame->ActivateMode();
    frame->ActivateMode();
    EXPECT_EQ(frame->activated, 1);
    EXPECT_TRUE(frame->isVisible());
    frame->DeactivateMode();
    frame->DeactivateMode();
    EXPECT_EQ(frame->deactivated, 1);
    EXPECT_FALSE(frame->isVisible());
}

TEST(Frames, SplitterSizeTableAndLayoutSignal)
{
    // This is a plain TEST without the fixture's SetUp and TearDown, so it clears the profile
    // itself at both ends.
    clearProfile();
    const QString section = QStringLiteral("Main Frame\\Split 1\\");
    CMySplitterWnd splitter(Qt::Vertical);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(200, 400);
    EXPECT_EQ(splitter.rowCount(), 2);
    EXPECT_EQ(splitter.columnCount(), 1);

    // Row 0 has a size but no minimum: nothing loads and row 0 stays.
    splitter.SetRowInfo(0, 50, 5);
    // Only the size is stored, without its minimum, so LoadSizes returns false and leaves the row
    // at 50 instead of 120.
    settings::writeProfileInt(section, "Row0 Size", 120);
    EXPECT_FALSE(splitter.LoadSizes(section));
    int ideal = 0, minimum = 0;
    splitter.GetRowInfo(0, &ideal, &minimum);
    EXPECT_EQ(ideal, 50);

    splitter.SetRowInfo(0, 280, 30);
    splitter.SetRowInfo(1, 0, 30);
    splitter.SetColumnInfo(0, 200, 10);
    splitter.SaveSizes(section);
    struct Key {
        const char* name;
        int value;
    } keys[] = {{"Row0 Size", 280}, {"Row0 Minumum", 30}, {"Row1 Size", 0}, {"Row1 Minumum", 30},
                {"Col0 Size", 200}, {"Col0 Minumum", 10}};
    // Row1 Size is really 0, so the default is -1 to tell a missing key from a stored zero. The
    // names must match the stored keys letter for letter.
    for (const Key& key : keys)
        EXPECT_EQ(settings::getProfileInt(section, key.name, -1), key.value) << key.name;

    CMySplitterWnd loaded(Qt::Vertical);
    loaded.addWidget(new QWidget);
    loaded.addWidget(new QWidget);
    EXPECT_TRUE(loaded.LoadSizes(section));
    loaded.GetRowInfo(0, &ideal, &minimum);
    EXPECT_EQ(ideal, 280);
    EXPECT_EQ(minimum, 30);

    int layouts = 0;
    QObject::connect(&loaded, &CMySplitterWnd::layoutChanged, [&] { ++layouts; });
    loaded.show();
    loaded.resize(300, 500);
    QCoreApplication::processEvents();
    EXPECT_GE(layouts, 1);
    loaded.RecalcLayout();
    EXPECT_EQ(loaded.sizes().value(0), 280);
    clearProfile();
}

TEST(BusyMessage, AFileCommitReportsProgressEveryFewMegabytes)
{
    QTemporaryDir dir;
    int calls = 0;
    // The counter is in place before the first write, so the limits below cover the writes, the
    // commit and the release of the root together.
    storage::setWriteProgress([&] { ++calls; });
    storage::StoragePtr root;
    ASSERT_EQ(storage::createDocfile(dir.filePath("big.qrx"),
                                     storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root),
              S_OK);
    storage::StreamPtr stream;
    ASSERT_EQ(root->createStream("data", storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE,
                                 &stream),
              S_OK);
    const QByteArray block(1 << 20, 'x');
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(stream->write(block.constData(), std::uint32_t(block.size()), nullptr), S_OK);
    stream.reset();
    ASSERT_EQ(root->commit(storage::STGC_DEFAULT), S_OK);
    root.reset();
    storage::setWriteProgress({});
    // Twelve blocks of 1 MiB were written, so 2 to 6 calls mean one call for every 2 to 6 MiB on
    // average.
    EXPECT_GE(calls, 2);
    EXPECT_LE(calls, 6);
}
