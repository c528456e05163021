// A private X server for the tests that drive real windows: Xvfb on a free display number, xdotool
// against it, and the loose picture comparison the screenshot checks use. Header only, so that
// any test executable can take it without linking anything more.
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <functional>

namespace testx {

// Xvfb of 1280 x 1024 on a free display; stopped when the object goes. The server picks the
// display itself and says which once it takes connections (-displayfd): tests that start servers
// at the same time must not both take the first number that looked free. It never resets
// (-noreset): by default a server starts afresh whenever its last client leaves, and a program
// still starting on a busy machine, whose window a test's xdotool looks for meanwhile, found the
// server resetting and could not connect.
class XServer {
public:
    bool start()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            return false;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.setReadChannel(QProcess::StandardOutput);
        server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
        if (!server.waitForStarted(3000))
            return false;
        QDeadlineTimer ready(20000);
        while (!ready.hasExpired() && server.state() == QProcess::Running) {
            if (server.canReadLine()) {
                bool ok = false;
                const int number = QString::fromLatin1(server.readLine()).trimmed().toInt(&ok);
                if (ok) {
                    display = QStringLiteral(":%1").arg(number);
                    return true;
                }
            }
            server.waitForReadyRead(100);
        }
        server.kill();
        server.waitForFinished(2000);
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

    // Chooses the File menu's item LETTER (Alt+F, then the letter) in the window until `done`
    // holds; `done` waits up to the milliseconds it is given.
    bool throughFileMenu(const QString& window, const char* letter, const std::function<bool(int ms)>& done) const
    {
        return throughMenu(window, "alt+f", letter, done);
    }

    // Chooses an item of the menu that MENUKEY opens (e.g. "alt+e") by its LETTER until `done`
    // holds. On a loaded machine the menu may open after the letter was typed: the keys are sent
    // again, with more time for the menu each round; false when `done` never held.
    bool throughMenu(const QString& window, const char* menuKey, const char* letter,
                     const std::function<bool(int ms)>& done) const
    {
        for (int round = 1; round <= 4; ++round) {
            tool({"windowfocus", "--sync", window});
            tool({"key", menuKey});
            QThread::msleep(300 * round);
            tool({"key", letter});
            if (done(5000 * round))
                return true;
            tool({"key", "Escape"});
        }
        return false;
    }

    // Ends the program through its File menu (Alt+F, X); false when it never ended.
    bool exitThroughFileMenu(const QString& window, QProcess& program) const
    {
        return throughFileMenu(window, "x", [&](int ms) { return program.waitForFinished(ms); });
    }

    QString display;
    QProcess server;
};

// A private profile folder only the user can enter (the bitmap device's channel goes there).
struct Home {
    Home() { QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
};

// The mean difference of two pictures of the same size, over the red, green and blue of every
// pixel (0 to 255); -1 when the sizes differ.
inline double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

} // namespace testx
