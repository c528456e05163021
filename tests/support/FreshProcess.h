// Runs the current test again, alone, in a new process of this test program, and reads its
// verdict. A test that forks a child to run our code (to kill it at a write, or to be another
// station) does so there: a fork copies a lock that another thread held at that moment (the
// sanitizer's allocator, as a pool's thread ending frees its memory) and the child waits on it
// for ever. In a new process no thread of an earlier test is left to hold one.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace freshprocess {

// Set in every process that runs a test again.
constexpr const char* kChild = "BRACKMOOR_FRESH_PROCESS";

// How long a test may run before the test program takes it for hung, names it and aborts:
// BRACKMOOR_TEST_STUCK_SECONDS, 420 s by default (no test takes half that beside a busy
// machine's loops, and CTest gives a whole shard 900 s).
inline std::chrono::seconds stuckTestLimit()
{
    const char* text = std::getenv("BRACKMOOR_TEST_STUCK_SECONDS");
    const long seconds = text ? std::atol(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 420);
}

struct ChildRun {
    bool skipped = false;
    QString why;     // why the test cannot run here (skipped), or why the child failed
    bool passed = false;
    QString output;
};

// Runs `wrapper` (a program and its arguments; none: nothing) with this test program's path and a
// filter that runs the current test alone, `variable` set to `value` in its environment, and
// waits for its end, at most `deadlineMs`. A test the child skipped is skipped, with its reason.
inline ChildRun runThisTestAgain(QStringList wrapper, const char* variable, const QString& value, int deadlineMs)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), value);
    environment.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
    // A hung child is named before this process is (and its stacks reach the report below).
    const long limit = stuckTestLimit().count();
    environment.insert(QStringLiteral("BRACKMOOR_TEST_STUCK_SECONDS"), QString::number(std::max(limit - 30, limit / 2)));
    // The child runs this one test whole, and its results are not the run's own file.
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "GTEST_FILTER"})
        environment.remove(QString::fromLatin1(name));
    QProcess child;
    child.setProcessEnvironment(environment);
    // A job opened by an earlier test makes its folder the current one, and that folder may be
    // gone: GoogleTest cannot start where there is no current folder.
    char current[PATH_MAX];
    if (!::getcwd(current, sizeof current))
        child.setWorkingDirectory(QDir::tempPath());
    child.setProcessChannelMode(QProcess::MergedChannels);
    wrapper << QCoreApplication::applicationFilePath()
            << QStringLiteral("--gtest_filter=%1.%2")
                   .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()));
    const QString program = wrapper.takeFirst();
    child.start(program, wrapper);
    ChildRun run;
    if (!child.waitForFinished(deadlineMs)) {
        child.kill();
        child.waitForFinished(-1);
        run.output = QString::fromLocal8Bit(child.readAll());
        run.why = QStringLiteral("the child did not end within %1 s").arg(deadlineMs / 1000);
        return run;
    }
    run.output = QString::fromLocal8Bit(child.readAll());
    const bool ended = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (ended && run.output.contains(QStringLiteral("[  SKIPPED ] 1 test"))) {
        run.skipped = true;
        const qsizetype from = run.output.indexOf(QStringLiteral(": Skipped\n"));
        const qsizetype to = run.output.indexOf(QStringLiteral("\n[  SKIPPED ]"), from);
        run.why = from >= 0 && to > from ? run.output.mid(from + 10, to - from - 10).trimmed()
                                         : QStringLiteral("skipped in the child");
        return run;
    }
    // It ran the one test, and that test passed (not filtered away).
    run.passed = ended && run.output.contains(QStringLiteral("[  PASSED  ] 1 test."));
    if (!run.passed)
        run.why = QStringLiteral("the child ended with %1").arg(child.exitCode());
    return run;
}

// What the child printed of its own (measurements, counts), without GoogleTest's lines.
inline std::string ownLinesOf(const QString& output)
{
    std::string lines;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('[')) || line.startsWith(QLatin1String("Note: Google Test filter"))
            || line.startsWith(QLatin1String("Running main()")))
            continue;
        lines += line.toStdString() + '\n';
    }
    return lines;
}

inline bool isChild()
{
    return std::getenv(kChild) != nullptr;
}

} // namespace freshprocess

// The first line of a test that forks: the rest of it runs in a new process of this program.
#define RUN_IN_A_FRESH_PROCESS()                                                                                   \
    do {                                                                                                           \
        if (!freshprocess::isChild()) {                                                                            \
            const freshprocess::ChildRun childRun = freshprocess::runThisTestAgain(                                \
                {}, freshprocess::kChild, QStringLiteral("1"), 600000);                                           \
            if (childRun.skipped)                                                                                  \
                GTEST_SKIP() << childRun.why.toStdString();                                                        \
            if (childRun.passed)                                                                                   \
                std::fputs(freshprocess::ownLinesOf(childRun.output).c_str(), stdout);                             \
            EXPECT_TRUE(childRun.passed) << childRun.why.toStdString() << "\n" << childRun.output.toStdString();   \
            return;                                                                                                \
        }                                                                                                          \
    } while (false)
