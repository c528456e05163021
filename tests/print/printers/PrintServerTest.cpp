#include "print/printers/PrintServer.h"

#include <QCoreApplication>
#include <QObject>
#include <QPrinterInfo>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <cups/cups.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A window's call to a server that answers when the test lets it: the window hears through its
// event loop, once, and hears nothing once it is gone; a call that listens is told to give up
// when the window goes, and a call left behind past the bound when it looks.
TEST(PrintServerTest, AWindowHearsTheAnswerLaterOnceAndNotAtAllWhenGone)
{
    enum class Then { Answers, WindowGoes, Silent };
    const struct {
        const char* name;
        Then then;
    } cases[] = {
        {"the server answers", Then::Answers},
        {"the window goes first", Then::WindowGoes},
        {"the server silent past the bound", Then::Silent},
    };
    const auto bound = PrintServerBound();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetPrintServerBound(std::chrono::milliseconds(c.then == Then::Silent ? 50 : 120000));
        struct Server {
            std::atomic<bool> answers{false};
            std::atomic<bool> toldToGiveUp{false};
        };
        auto server = std::make_shared<Server>();
        auto window = std::make_unique<QObject>();
        std::vector<ServerAnswer> heard;
        CallPrintServerLater(
            window.get(),
            [server, listens = c.then == Then::WindowGoes](ServerCallControl& control) {
                while (!server->answers.load() && !(listens && control.giveUp()))
                    std::this_thread::yield();
                server->toldToGiveUp.store(control.giveUp());
            },
            [&heard](ServerAnswer answer) { heard.push_back(answer); });
        EXPECT_TRUE(heard.empty()) << "the answer came inside the call";
        const auto callsEnded = [] { return QTest::qWaitFor([] { return PrintServerCallsRunning() == 0; }, 30000); };
        switch (c.then) {
        case Then::Answers:
            server->answers.store(true);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 30000));
            EXPECT_EQ(heard, std::vector<ServerAnswer>{ServerAnswer::Answered});
            break;
        case Then::WindowGoes:
            window.reset();
            EXPECT_TRUE(callsEnded()) << "the call was not told to give up";
            break;
        case Then::Silent:
            EXPECT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 30000));
            EXPECT_EQ(heard, std::vector<ServerAnswer>{ServerAnswer::Silent});
            break;
        }
        // A call that stayed frees itself; what it hands back finds no one to tell twice.
        server->answers.store(true);
        EXPECT_TRUE(callsEnded());
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(server->toldToGiveUp.load(), c.then != Then::Answers);
        EXPECT_EQ(heard.size(), c.then == Then::WindowGoes ? 0u : 1u);
    }
    SetPrintServerBound(bound);
}

// The server is named in texts as it was set: an IPv6 address in one pair of brackets.
TEST(PrintServerTest, TheServerIsNamedAsItWasSet)
{
    const struct {
        const char* set;
        const char* named;
    } cases[] = {
        {"[::1]:6416", "[::1]:6416"},
        {"[fe80::1]:631", "[fe80::1]:631"},
        {"printhost:6416", "printhost:6416"},
        {"127.0.0.1:631", "127.0.0.1:631"},
        {"/run/brackmoor-test/cups.sock", "/run/brackmoor-test/cups.sock"},
    };
    for (const auto& c : cases) {
        cupsSetServer(c.set);
        EXPECT_EQ(PrintServerName(), QLatin1String(c.named)) << c.set;
    }
    cupsSetServer(nullptr);
}

// Calls that start together, in a process that has not yet used the printer support, load it once
// between them: Qt loads it without a guard, and two threads loading it at once lose a copy. Each
// round is a process of its own (the support stays loaded for a process), its calls asking a
// server that is not there; the leak checker counts what was lost.
TEST(PrintServerTest, CallsStartingTogetherLoadThePrinterSupportOnce)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the copy lost is counted by the leak checker of the sanitizer build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EXIT(
            {
                qputenv("CUPS_SERVER", "/nonexistent/brackmoor-print-server-test");
                auto window = std::make_unique<QObject>();
                for (int i = 0; i < 8; ++i)
                    CallPrintServerLater(
                        window.get(), [](ServerCallControl&) { (void)QPrinterInfo::availablePrinterNames(); },
                        [](ServerAnswer) {});
                const bool ended = QTest::qWaitFor([] { return PrintServerCallsRunning() == 0; }, 30000);
                window.reset();
                std::_Exit(!ended ? 2 : __lsan_do_recoverable_leak_check() != 0 ? 3 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
#endif
}

} // namespace
