// The program itself on a virtual X server, driven through X as a user would: keys and clicks
// with xdotool, the window titles read back from the server. The probe (xprobe/XProbe.cpp) is
// the shell under its own main, told what to do on its standard input.
#include "ProbeDriver.h"
#include "ShellTesting.h"
#include "XServer.h"

#include "designer/DesignEffects.h"
#include "designs/Design.h"
#include "imaging/effects/EffectObjects.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <functional>

using namespace shelltest;
using testx::Home;
using testx::meanDifference;
using testx::programEnvironment;
using testx::XServer;

namespace {

// The shell under the probe's main (xprobe/XProbe.cpp).
class Probe : public testx::ProbeDriver {
public:
    bool start(const XServer& x, const QString& home, const QStringList& arguments = {})
    {
        return ProbeDriver::start(QStringLiteral(BRACKMOOR_XPROBE), x, home, arguments);
    }
    // The probe's main window, for giving it the X input focus.
    QString window(const XServer& x) const { return ProbeDriver::window(x, "^Vintrel"); }
};

// The probe's clock: the monotonic clock every process shares.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program itself on the job, past its splash (a click closes it): the main window's id, or
// empty when the program or its window never came.
QString startProgram(const XServer& x, const QString& home, const QString& job, QProcess& program)
{
    program.setProcessEnvironment(programEnvironment(x, home));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(BRACKMOOR_BINARY_DIR "/src/brackmoor"), {job});
    // A start-up while a build loads every processor took over 20 s once: the waits end as soon
    // as the window shows, and give a busy machine a minute.
    constexpr int kStartMs = 60000;
    if (!program.waitForStarted(kStartMs) || !x.waitForTitle("Vintrel", kStartMs))
        return {};
    x.tool({"mousemove", "640", "512", "click", "1"});
    const QString titled = "Vintrel - " + job;
    if (!x.waitForTitle(titled, kStartMs))
        return {};
    const QString window = x.tool({"search", "--name", "^" + QRegularExpression::escape(titled) + "$"}).section('\n', 0, 0);
    x.tool({"windowactivate", "--sync", window});
    return window;
}

// A probe on a private X server with the sample template written (10 x 8 in, two fills): where
// the designer tests start.
struct SampleSession {
    // Fatal failures are the caller's to check; the server must have started.
    void writeSample(const QString& fileName)
    {
        ASSERT_TRUE(files.isValid());
        templatePath = files.filePath(fileName);
        ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
        const int from = probe.mark();
        probe.send("sample " + templatePath);
        ASSERT_EQ(probe.waitFor("sample", 30000, from), QStringLiteral("sample 1"));
    }

    XServer x;
    Home home;
    QTemporaryDir files;
    Probe probe;
    QString templatePath;
};

// The designer in the probe as the Xvfb tests drive it: its state read back, and a template
// opened as a user does (F8, Ctrl+O, the path typed into the file dialog).
class DesignerThroughX {
public:
    struct State {
        bool open = false, dirty = false, undo = false, redo = false;
        double x = 0;
        QPoint centre;
    };

    DesignerThroughX(const XServer& x, Probe& probe) : m_x(x), m_probe(probe) {}

    State state() const
    {
        const int asked = m_probe.mark();
        m_probe.send("design");
        const QStringList f = m_probe.waitFor("design", 20000, asked).split(' ');
        State s;
        if (f.size() == 8) {
            s.open = f[1] == "1";
            s.dirty = f[2] == "1";
            s.undo = f[3] == "1";
            s.redo = f[4] == "1";
            s.x = f[5].toDouble();
            s.centre = QPoint(f[6].toInt(), f[7].toInt());
        }
        return s;
    }
    // Polls the designer until the condition holds; the last state seen.
    State waitState(const std::function<bool(const State&)>& done, int ms = 20000) const
    {
        QElapsedTimer timer;
        timer.start();
        State s = state();
        while (!done(s) && timer.elapsed() < ms)
            s = state();
        return s;
    }
    // Polls the program's focus ("focus <widget> <window title>") until `done` holds; the last seen.
    QString waitFocus(const std::function<bool(const QString&)>& done, int ms = 20000) const
    {
        QElapsedTimer timer;
        timer.start();
        QString seen;
        do {
            const int asked = m_probe.mark();
            m_probe.send("focus");
            seen = m_probe.waitFor("focus", 20000, asked);
        } while (!done(seen) && timer.elapsed() < ms);
        return seen;
    }
    // F8, then Ctrl+O and the path: the state once the template is open (not open on failure).
    State open(const QString& window, const QString& templatePath) const
    {
        m_x.tool({"windowactivate", "--sync", window});
        m_x.tool({"windowfocus", "--sync", window});
        m_x.tool({"key", "F8"});
        // Ctrl+O opens a job in the main mode: it goes only to the designer once F8 has switched.
        QElapsedTimer modeTimer;
        modeTimer.start();
        QString mode;
        do {
            const int asked = m_probe.mark();
            m_probe.send("mode");
            mode = m_probe.waitFor("mode", 20000, asked);
        } while (mode != QLatin1String("mode 2") && modeTimer.elapsed() < 20000);
        EXPECT_EQ(mode, QStringLiteral("mode 2")) << "F8 did not show the designer";
        m_x.tool({"key", "ctrl+o"});
        // The file dialog takes the focus: its name field gets the path.
        QElapsedTimer dialogTimer;
        dialogTimer.start();
        QString dialog;
        while (dialogTimer.elapsed() < 20000) {
            dialog = m_x.tool({"getactivewindow"});
            if (!dialog.isEmpty() && dialog != window)
                break;
            QThread::yieldCurrentThread();
        }
        EXPECT_NE(dialog, window) << "Ctrl+O showed no file dialog";
        if (dialog == window)
            return {};
        // A loaded machine shows the dialog before its name field takes the keys, may drop a typed
        // key, or may let the name's completion take Return: the path is typed again until the
        // field holds it, and Return sent again while the dialog stays.
        const QString wanted = QStringLiteral("focustext ") + templatePath;
        QElapsedTimer openTimer;
        openTimer.start();
        while (openTimer.elapsed() < 60000) {
            waitFocus([](const QString& seen) { return seen.startsWith(QLatin1String("focus fileNameEdit ")); }, 10000);
            m_x.tool({"key", "--window", dialog, "ctrl+a", "BackSpace"});
            m_x.tool({"type", "--window", dialog, "--delay", "10", templatePath});
            if (waitFocusText(wanted) != wanted)
                continue;
            m_x.tool({"key", "--window", dialog, "Return"});
            const State state = waitState([](const State& s) { return s.open; }, 15000);
            if (state.open || m_x.tool({"getactivewindow"}) != dialog)
                return state;
        }
        return {};
    }
    // The focused line edit's text once it is `wanted`, or the last text seen after a few seconds.
    QString waitFocusText(const QString& wanted) const
    {
        QElapsedTimer timer;
        timer.start();
        QString seen;
        do {
            const int asked = m_probe.mark();
            m_probe.send("focustext");
            seen = m_probe.waitFor("focustext", 20000, asked);
        } while (seen != wanted && timer.elapsed() < 5000);
        return seen;
    }

private:
    const XServer& m_x;
    Probe& m_probe;
};

} // namespace

// The screen of each mode, at a quarter of its size, against the pictures
// tools/make-shell-screenshots.sh takes. The comparison is loose: a style or font detail may
// move, a missing menu bar, frame or status bar may not.
TEST_F(ShellTest, EachModeLooksAsItsScreenshot)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    Probe probe;
    ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const int from = probe.mark();
        probe.send(QStringLiteral("mode %1").arg(mode));
        ASSERT_EQ(probe.waitFor("mode", 30000, from), QStringLiteral("mode %1").arg(mode));
        const QString shot = path(QStringLiteral("mode%1.png").arg(mode));
        probe.send("shoot " + shot);
        ASSERT_FALSE(probe.waitFor("shot", 30000, from).isEmpty());
        const QImage taken(shot);
        const QImage reference(QStringLiteral(BRACKMOOR_SCREENSHOTS "/mode%1.png").arg(mode));
        ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-shell-screenshots.sh";
        const double difference = meanDifference(taken, reference);
        EXPECT_GE(difference, 0) << "the screen's size changed";
        EXPECT_LE(difference, 6.0) << "mode " << mode << " looks unlike its screenshot";
        // The modes differ in little (menus and a label): each shot must still be nearer its own
        // mode's picture than the other's, or the mode did not switch.
        const QImage other(QStringLiteral(BRACKMOOR_SCREENSHOTS "/mode%1.png").arg(3 - mode));
        EXPECT_LT(difference, meanDifference(taken, other)) << "mode " << mode << " looks like the other mode";
    }
}

// The designer through X as a user works it: F8, Ctrl+O and the template's path typed into the
// file dialog, a drag of an object, Ctrl+Z, Ctrl+Y, Ctrl+S, quit; the saved template, read back,
// holds the moved frame. The designer with the template open looks as its screenshot
// (tools/make-shell-screenshots.sh).
TEST_F(ShellTest, TheDesignerEditsUndoesRedoesAndSavesATemplate)
{
    SampleSession session;
    if (!session.x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    session.writeSample(QStringLiteral("sample.vdt"));
    if (HasFatalFailure())
        return;
    const XServer& x = session.x;
    Probe& probe = session.probe;
    const QString& templatePath = session.templatePath;
    int from = 0;

    const QString window = probe.window(x);
    ASSERT_FALSE(window.isEmpty()) << "no main window on the screen";
    const DesignerThroughX designer(x, probe);
    using DesignState = DesignerThroughX::State;
    const auto waitState = [&](const std::function<bool(const DesignState&)>& done) {
        return designer.waitState(done);
    };
    const DesignState opened = designer.open(window, templatePath);
    ASSERT_TRUE(opened.open) << "the template did not open";
    EXPECT_DOUBLE_EQ(opened.x, 3.5);
    EXPECT_FALSE(opened.dirty);
    EXPECT_FALSE(opened.undo);

    from = probe.mark();
    const QString shot = path(QStringLiteral("designer.png"));
    probe.send("shoot " + shot);
    ASSERT_FALSE(probe.waitFor("shot", 30000, from).isEmpty());
    const QImage reference(QStringLiteral(BRACKMOOR_SCREENSHOTS "/designer.png"));
    ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-shell-screenshots.sh";
    const double difference = meanDifference(QImage(shot), reference);
    EXPECT_GE(difference, 0) << "the screen's size changed";
    EXPECT_LE(difference, 6.0) << "the designer with the template looks unlike its screenshot";

    // A drag to the right, in steps as a hand moves.
    const QPoint start = opened.centre;
    x.tool({"mousemove", QString::number(start.x()), QString::number(start.y())});
    x.tool({"mousedown", "1"});
    for (int step = 1; step <= 8; ++step)
        x.tool({"mousemove", QString::number(start.x() + step * 12), QString::number(start.y())});
    x.tool({"mouseup", "1"});
    const DesignState moved = waitState([](const DesignState& s) { return s.undo && s.x > 3.5; });
    ASSERT_GT(moved.x, 3.5) << "the drag moved nothing";
    EXPECT_TRUE(moved.dirty);

    x.tool({"key", "ctrl+z"});
    const DesignState undone = waitState([](const DesignState& s) { return s.redo; });
    EXPECT_DOUBLE_EQ(undone.x, 3.5) << "Ctrl+Z puts the object back";
    EXPECT_FALSE(undone.undo);
    x.tool({"key", "ctrl+y"});
    const DesignState redone = waitState([](const DesignState& s) { return !s.redo; });
    EXPECT_DOUBLE_EQ(redone.x, moved.x) << "Ctrl+Y moves it again";
    x.tool({"key", "ctrl+s"});
    const DesignState saved = waitState([](const DesignState& s) { return !s.dirty; });
    EXPECT_FALSE(saved.dirty) << "Ctrl+S saved the template";

    from = probe.mark();
    probe.send("quit");
    ASSERT_TRUE(probe.process.waitForFinished(30000));
    EXPECT_EQ(probe.process.exitCode(), 0);

    const DesignTemplatePtr reopened = LoadDesignFileReadOnly(templatePath);
    ASSERT_TRUE(reopened);
    const CompositePtr page = reopened->GetImage(false);
    ASSERT_EQ(page->Count(), 2);
    EXPECT_DOUBLE_EQ(page->GetItemFrame(com::Variant(0)).x, moved.x) << "the saved object holds the moved frame";
}

// The effects through X as a user reaches them: the object clicked, Edit > Set effects (Alt+E, E),
// the drop shadow's On (Alt+O) and OK (Return) in the dialog, Ctrl+S. The saved template, read
// back, gives that object a drop shadow and leaves the other without one.
TEST_F(ShellTest, TheEffectsDialogFromTheEditMenuGivesADropShadow)
{
    SampleSession session;
    if (!session.x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    session.writeSample(QStringLiteral("effects.vdt"));
    if (HasFatalFailure())
        return;
    const XServer& x = session.x;
    Probe& probe = session.probe;
    const QString& templatePath = session.templatePath;
    const QString window = probe.window(x);
    ASSERT_FALSE(window.isEmpty()) << "no main window on the screen";
    const DesignerThroughX designer(x, probe);
    using DesignState = DesignerThroughX::State;
    const DesignState opened = designer.open(window, templatePath);
    ASSERT_TRUE(opened.open) << "the template did not open";

    x.tool({"mousemove", QString::number(opened.centre.x()), QString::number(opened.centre.y()), "click", "1"});
    ASSERT_TRUE(x.throughMenu(window, "alt+e", "e", [&](int ms) { return x.waitForTitle("Effects", ms); }))
        << "Edit > Set effects showed no dialog";
    // The focus as the program sees it: keys go only once the dialog has it.
    const QString dialog = x.tool({"search", "--name", "^Effects$"}).section('\n', 0, 0);
    x.tool({"windowfocus", "--sync", dialog});
    const auto inDialog = [](const QString& seen) { return seen.endsWith(QLatin1String(" Effects")); };
    ASSERT_TRUE(inDialog(designer.waitFocus(inDialog))) << "the dialog never had the focus";
    x.tool({"key", "--window", dialog, "alt+o"});
    // The mnemonic clicks its box a moment after it took the focus: OK waits for the tick.
    const auto onBox = [](const QString& seen) { return seen == QLatin1String("focus on:1 Effects"); };
    ASSERT_TRUE(onBox(designer.waitFocus(onBox))) << "Alt+O did not tick the drop shadow's On";
    x.tool({"key", "--window", dialog, "Return"});
    const DesignState applied = designer.waitState([](const DesignState& s) { return s.dirty && s.undo; });
    ASSERT_TRUE(applied.dirty) << "OK changed nothing";
    EXPECT_DOUBLE_EQ(applied.x, 3.5) << "the effects move nothing";
    x.tool({"windowfocus", "--sync", window});
    x.tool({"key", "ctrl+s"});
    EXPECT_FALSE(designer.waitState([](const DesignState& s) { return !s.dirty; }).dirty) << "Ctrl+S saved";
    probe.send("quit");
    ASSERT_TRUE(probe.process.waitForFinished(30000));

    const DesignTemplatePtr reopened = LoadDesignFileReadOnly(templatePath);
    ASSERT_TRUE(reopened);
    const CompositePtr page = reopened->GetImage(false);
    ASSERT_EQ(page->Count(), 2);
    for (int item : {0, 1}) {
        SCOPED_TRACE(item);
        CDesignEffects effects(page->GetItemFrame(com::Variant(item)).GetSize());
        effects.Load(com::queryInterface<vekImage::ILayerEffects>(page->GetItem(com::Variant(item))));
        EXPECT_EQ(effects.dropShadow.on, item == 0) << "the clicked object, and only it, casts a shadow";
    }
}

// A scanner types "/%I1234" and Enter at 20 ms a key through X: the scan is announced and the
// focused edit gets nothing. A machine under load may hold a key back past the scanner's gap,
// which ends the scan as it should: such a round is typed again, a few times at most.
TEST_F(ShellTest, AScanTypedThroughXIsAnnouncedAndTheEditStaysEmpty)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    Probe probe;
    ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
    bool scanned = false;
    QStringList rounds;
    for (int round = 0; round < 4 && !scanned; ++round) {
        int from = probe.mark();
        probe.send("edit");
        ASSERT_FALSE(probe.waitFor("edit", 30000, from).isEmpty());
        const QString window = probe.window(x);
        ASSERT_FALSE(window.isEmpty()) << "no main window on the screen";
        x.tool({"windowfocus", "--sync", window});
        from = probe.mark();
        x.tool({"type", "--delay", "20", "/%I1234\r"}); // a carriage return is typed as Return
        const QString scan = probe.waitFor("scan", 5000, from);
        QThread::msleep(400); // a key the scan did not take would be replayed within 150 ms
        const int asked = probe.mark();
        probe.send("text");
        const QString text = probe.waitFor("text", 20000, asked);
        rounds << scan + " | " + text;
        scanned = scan == QLatin1String("scan BCImageEvent 1234") && text == QLatin1String("text");
    }
    EXPECT_TRUE(scanned) << rounds.join("; ").toStdString();
}

// A lone "/" may begin a scan: it is held, and reaches the edit once the scanner's 150 ms gap has
// passed with no further key.
TEST_F(ShellTest, ALoneSlashTypedThroughXReachesTheEditAfterTheGap)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    Probe probe;
    ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
    QString slash;
    for (int round = 0; round < 4 && slash.isEmpty(); ++round) { // a key may be lost under load
        int from = probe.mark();
        probe.send("edit");
        ASSERT_FALSE(probe.waitFor("edit", 30000, from).isEmpty());
        x.tool({"windowfocus", "--sync", probe.window(x)});
        from = probe.mark();
        x.tool({"key", "slash"});
        slash = probe.waitFor("slash", 5000, from);
    }
    ASSERT_FALSE(slash.isEmpty()) << "the \"/\" never reached the edit";
    EXPECT_GE(slash.section(' ', 1).toInt(), 150) << "the \"/\" was given back before the gap had passed";
    const int asked = probe.mark();
    probe.send("text");
    EXPECT_EQ(probe.waitFor("text", 20000, asked), QStringLiteral("text /"));
}

// A save that takes long (the probe's prompt slows it down) shows the busy message on the screen,
// as the X server sees it, within 1.5 s of the message's beginning. The time is taken from the
// hook's own start, so that a slow start of the save on a loaded machine does not count.
TEST_F(ShellTest, ASlowSaveShowsTheBusyMessageOnTheScreen)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    const QString job = makeJob("slow save.qrx");
    Probe probe;
    ASSERT_TRUE(probe.start(x, home.path(), {job})) << "the probe did not start";
    const int from = probe.mark();
    probe.send("save");
    const QString begun = probe.waitFor("busy", 30000, from);
    ASSERT_FALSE(begun.isEmpty()) << "the save began no busy message";
    const qint64 start = begun.section(' ', 1).toLongLong();
    // A query sees the screen at some moment between its start and its end: only a query begun
    // after 1.5 s that still finds no message shows it late. (Its end would count the query's own
    // time, long on a busy machine.)
    qint64 seen = -1;
    qint64 lastMissBegun = -1;
    while (seen < 0 && steadyMs() - start < 3800) {
        const qint64 asked = steadyMs() - start;
        if (!x.tool({"search", "--onlyvisible", "--name", "^Saving file"}).isEmpty()) {
            seen = steadyMs() - start;
        } else {
            lastMissBegun = asked;
            QThread::msleep(20);
        }
    }
    ASSERT_GE(seen, 0) << "the busy message never showed while the save ran";
    EXPECT_LE(lastMissBegun, 1500) << "no busy message on the screen " << lastMissBegun
                                   << " ms after the save began (seen at " << seen << " ms)";
    EXPECT_EQ(probe.waitFor("saved", 30000, from), QStringLiteral("saved 1"));
}

// A desktop that publishes its monitor's profile on the root window, as colour daemons do: the
// program takes it for the display without being told.
TEST_F(ShellTest, TheDisplayProfileComesFromTheRootWindow)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    QFile adobe(QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"));
    if (!adobe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no icc-profiles-free";
    const QByteArray bytes = adobe.readAll();
    // Held open until the end: the server forgets root properties when its last client goes.
    xcb_connection_t* connection = xcb_connect(x.display.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 12, "_ICC_PROFILE"), nullptr);
    ASSERT_NE(atom, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8,
                                                std::uint32_t(bytes.size()), bytes.constData()));
    std::free(atom);
    ASSERT_EQ(error, nullptr);

    Home home;
    Probe probe;
    ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
    const int from = probe.mark();
    probe.send(QStringLiteral("displayprofile"));
    const QString answer = probe.waitFor("displayprofile", 30000, from);
    // 2: the desktop's profile, by its description.
    EXPECT_TRUE(answer.startsWith(QLatin1String("displayprofile 2 ")) && answer.contains(QLatin1String("Adobe")))
        << answer.toStdString();
    xcb_disconnect(connection);
}

TEST_F(ShellTest, TheProgramUnderAVirtualXServer)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    const QString job = makeJob("xvfb job.qrx");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The splash comes first; a click closes it.
    QProcess program;
    const QString window = startProgram(x, home.path(), job, program);
    ASSERT_FALSE(window.isEmpty()) << "no splash or no main window";
    const QString titled = "Vintrel - " + job;
    x.tool({"windowfocus", "--sync", window});
    x.tool({"key", "--window", window, "F8"});
    EXPECT_TRUE(x.waitForTitle("Vintrel", 10000)) << "F8 shows the designer's title";
    x.tool({"key", "--window", window, "F4"});
    EXPECT_TRUE(x.waitForTitle(titled, 10000)) << "F4 shows the job again";

    ASSERT_TRUE(x.exitThroughFileMenu(window, program)) << "Alt+F, X did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    QSettings profile(home.filePath("Brackmoor/") + QFileInfo(settings::storeFile(settings::Root::CurrentUser)).fileName(),
                      QSettings::IniFormat);
    bool placement = false;
    for (const QString& key : profile.allKeys())
        placement = placement || key.contains("MainPlacement");
    EXPECT_TRUE(placement) << "the placement is saved at exit";
}

// The job's File commands through the File menu as a user reaches them: Alt+F, then the item's
// letter. Save As ("a") takes a new name in its file dialog (titled for Save As) and the title
// follows; Close & Compact ("m") leaves no job and the compacted file in its place.
TEST_F(ShellTest, SaveAsAndCloseAndCompactThroughTheFileMenu)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    const QString job = makeJob("menu job.qrx", "notes kept");
    const QString renamed = path("renamed job.qrx");
    Home home;
    QProcess program;
    const QString window = startProgram(x, home.path(), job, program);
    ASSERT_FALSE(window.isEmpty()) << "no splash or no main window";

    const auto fileMenu = [&](const char* letter, const std::function<bool(int ms)>& done) {
        return x.throughFileMenu(window, letter, done);
    };
    QString dialog;
    ASSERT_TRUE(fileMenu("a", [&](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            // No window manager says which window is active: the dialog is found by its title.
            for (const QString& shown : x.tool({"search", "--onlyvisible", "--pid", QString::number(program.processId()),
                                                "--name", "."}).split('\n', Qt::SkipEmptyParts))
                if (shown != window && x.tool({"getwindowname", shown}).trimmed() == QLatin1String("Save job as"))
                    dialog = shown;
            if (!dialog.isEmpty())
                return true;
            QThread::yieldCurrentThread();
        }
        return false;
    })) << "File, Save As showed no file dialog";
    // Keys go to the window that has the focus as the program last heard it: shown is not yet
    // focused on a busy machine, and a name typed then would reach the job's window.
    x.tool({"windowfocus", "--sync", dialog});
    // It offers the job's own name: the new one replaces it.
    x.tool({"key", "--window", dialog, "ctrl+a"});
    x.tool({"type", "--window", dialog, "--delay", "10", renamed});
    x.tool({"key", "--window", dialog, "Return"});
    ASSERT_TRUE(x.waitForTitle("Vintrel - " + renamed)) << "Save As did not take the new name";
    EXPECT_TRUE(QFile::exists(renamed));

    ASSERT_TRUE(fileMenu("m", [&](int ms) { return x.waitForTitle("Vintrel", ms); }))
        << "File, Close & Compact did not close the job";
    // The title changes as the job closes; the compact itself runs after that, under the wait
    // cursor, into a file beside the job ("~name.XXXXXX") that then takes the job's place.
    const auto compactingBeside = [&] {
        const QFileInfo job(renamed);
        return !QDir(job.absolutePath()).entryList({"~" + job.fileName() + ".*"}, QDir::Files | QDir::Hidden).isEmpty();
    };
    QDeadlineTimer compacted(20000);
    while (compactingBeside() && !compacted.hasExpired())
        QThread::msleep(10);
    EXPECT_FALSE(compactingBeside());
    EXPECT_FALSE(QFile::exists(renamed + ".cmp"));
    ASSERT_TRUE(x.exitThroughFileMenu(window, program));
    EXPECT_EQ(program.exitCode(), 0);

    ui::ScriptedPrompt prompt;
    CTheDocument reopened;
    ASSERT_TRUE(reopened.OpenJobFile(renamed, false));
    EXPECT_EQ(reopened.GetNotes(), QStringLiteral("notes kept"));
}
