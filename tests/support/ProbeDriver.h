// The test's side of a probe: a program on the private X server (XServer.h) that takes one command
// a line on its standard input and answers, or reports on its own, one line at a time on its
// standard output (its side is ProbeCommands.h). Header only, like XServer.h.
#pragma once

#include "XServer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace testx {

// The environment of a program shown on the private server: its settings and runtime files in
// `home`, and no leak report at exit (Qt's and the X libraries' caches would fill it).
inline QProcessEnvironment programEnvironment(const XServer& x, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", home);
    env.insert("XDG_RUNTIME_DIR", home);
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

// Commands in, report lines out; every line read stays in `lines`, so that a test can look for a
// report from a point on (mark) without losing one that came early. Times are generous: the tests
// share the machine with others.
class ProbeDriver {
public:
    ProbeDriver() = default;
    ProbeDriver(const ProbeDriver&) = delete;
    ProbeDriver& operator=(const ProbeDriver&) = delete;

    // Starts the program and waits for its "ready". `errors` is where its standard error goes:
    // kept apart (and unread) or forwarded to the test's.
    bool start(const QString& program, const XServer& x, const QString& home, const QStringList& arguments = {},
               QProcess::ProcessChannelMode errors = QProcess::SeparateChannels)
    {
        process.setProcessEnvironment(programEnvironment(x, home));
        process.setProcessChannelMode(errors);
        process.setReadChannel(QProcess::StandardOutput);
        process.start(program, arguments);
        return process.waitForStarted(5000) && !waitFor("ready", 60000).isEmpty();
    }
    ~ProbeDriver()
    {
        if (process.state() != QProcess::NotRunning) {
            send("quit");
            if (!process.waitForFinished(20000))
                process.kill();
            process.waitForFinished(3000);
        }
    }
    void send(const QString& line)
    {
        process.write((line + '\n').toUtf8());
        process.waitForBytesWritten(3000);
    }
    // The first line from `from` on that is the word or starts with it; empty when none came in time.
    QString waitFor(const QString& word, int ms, int from = 0)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            readLines();
            for (int i = from; i < lines.size(); ++i)
                if (lines[i] == word || lines[i].startsWith(word + ' '))
                    return lines[i];
            if (deadline.hasExpired() || process.state() != QProcess::Running)
                return {};
            process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 200)));
        }
    }
    // Where the lines still to come will begin: a waitFor from here sees none that came before.
    int mark()
    {
        readLines();
        return int(lines.size());
    }
    // The first visible window of the program whose name matches the pattern, for giving it the X
    // input focus; empty when there is none.
    QString window(const XServer& x, const QString& namePattern) const
    {
        return x.tool({"search", "--all", "--onlyvisible", "--pid", QString::number(process.processId()), "--name", namePattern})
            .section('\n', 0, 0);
    }

    QProcess process;
    QStringList lines;

private:
    void readLines()
    {
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).trimmed();
    }
};

} // namespace testx
