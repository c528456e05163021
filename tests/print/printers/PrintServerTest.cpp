#include "print/printers/PrintServer.h"

#include <QCoreApplication>
#include <QObject>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
