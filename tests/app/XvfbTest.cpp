// The program itself on a virtual X server, driven through X as a user would: keys and clicks
// with xdotool, the window titles read back from the server.
#include "ShellTesting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <functional>

using namespace shelltest;

namespace {

class XServer {
public:
    bool start()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            return false;
        for (int number = 93; number < 120; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
                || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            display = QStringLiteral(":%1").arg(number);
            server.start("Xvfb", {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
            if (!server.waitForStarted(3000))
                return false;
            QDeadlineTimer ready(5000);
            while (!ready.hasExpired()) {
                if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                    return true;
                if (server.state() != QProcess::Running)
                    break;
                QThread::msleep(20);
            }
            server.kill();
            server.waitForFinished(2000);
        }
        return false;
    }
    ~XServer()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(3000))
                server.kill();
            server.waitForFinished(2000);
        }
    }

    // Runs xdotool; its standard output.
    QString tool(const QStringList& arguments) const
    {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        run.setProcessEnvironment(env);
        run.start("xdotool", arguments);
        run.waitForFinished(5000);
        return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    }
    // Waits until a window with exactly this name is there.
    bool waitForTitle(const QString& title, int ms = 20000) const
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (!tool({"search", "--name", "^" + QRegularExpression::escape(title) + "$"}).isEmpty())
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    QString display;
    QProcess server;
};

} // namespace

TEST_F(ShellTest, TheProgramUnderAVirtualXServer)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    const QString job = makeJob("xvfb job.qrx");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(BRACKMOOR_BINARY_DIR "/src/brackmoor"), {job});
    ASSERT_TRUE(program.waitForStarted(5000));

    // The splash comes first; a click closes it.
    ASSERT_TRUE(x.waitForTitle("Vintrel")) << "no splash";
    x.tool({"mousemove", "640", "512", "click", "1"});
    const QString titled = "Vintrel - " + job;
    ASSERT_TRUE(x.waitForTitle(titled)) << "no main window";

    const QString window = x.tool({"search", "--name", "^" + QRegularExpression::escape(titled) + "$"}).section('\n', 0, 0);
    x.tool({"windowactivate", "--sync", window});
    x.tool({"windowfocus", "--sync", window});
    x.tool({"key", "--window", window, "F8"});
    EXPECT_TRUE(x.waitForTitle("Vintrel", 10000)) << "F8 shows the designer's title";
    x.tool({"key", "--window", window, "F4"});
    EXPECT_TRUE(x.waitForTitle(titled, 10000)) << "F4 shows the job again";

    // On a loaded machine the menu may open after the "x" was typed: the keys are sent again,
    // with more time for the menu each round, until the program ends.
    bool ended = false;
    for (int round = 1; round <= 4 && !ended; ++round) {
        x.tool({"windowfocus", "--sync", window});
        x.tool({"key", "alt+f"});
        QThread::msleep(300 * round);
        x.tool({"key", "x"});
        ended = program.waitForFinished(5000 * round);
        if (!ended)
            x.tool({"key", "Escape"});
    }
    ASSERT_TRUE(ended) << "Alt+F, X did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    QSettings profile(home.filePath("Brackmoor/") + QFileInfo(settings::storeFile(settings::Root::CurrentUser)).fileName(),
                      QSettings::IniFormat);
    bool placement = false;
    for (const QString& key : profile.allKeys())
        placement = placement || key.contains("MainPlacement");
    EXPECT_TRUE(placement) << "the placement is saved at exit";
}
