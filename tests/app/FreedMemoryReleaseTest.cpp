// When the memory a job's open or close freed goes back: after an open once its command has run,
// after a close only when no open has come while the close's memory was kept for one.
#include "app/FreedMemoryRelease.h"

#include "document/DocumentEvents.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The callback only counts, so a test can tell one give-back from two. The order of the members
// matters: context and givenBack come before sink, so they exist when it is made and outlive it.
struct Release {
    explicit Release(std::chrono::milliseconds kept) : sink(&context, nullptr, [this] { ++givenBack; }, kept) {}
    // Takes a temporary event and passes its address, which is good only until OnEvent returns.
    void fire(Event&& event) { sink.OnEvent(nullptr, &event); }

    QObject context;
    int givenBack = 0;
    FreedMemoryRelease sink;
};

// Each block makes its own Release. Ten minutes of keeping in the first two means that a give-back
// seen within the ten-second wait came from the open, not from the time running out; the third
// keeps for 50 ms so that the running out itself is seen.
TEST(FreedMemoryRelease, AnOpenGivesBackOnceItsCommandHasRunAndAClosesMemoryWaitsForTheNextOpen)
{
    {
        SCOPED_TRACE("open");
        Release release(10min);
        release.fire(FileOpenEvent());
        EXPECT_EQ(release.givenBack, 0) << "not while the open's events are still being told";
        EXPECT_TRUE(QTest::qWaitFor([&] { return release.givenBack == 1; }, 10000));
    }
    {
        SCOPED_TRACE("close, then an open while the memory is kept");
        Release release(10min);
        release.fire(FileCloseEvent());
        // One turn of the loop, in which a give-back posted by the close would run and be counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(release.givenBack, 0);
        EXPECT_TRUE(release.sink.IsKeepingForAnOpen());
        release.fire(FileOpenEvent());
        EXPECT_FALSE(release.sink.IsKeepingForAnOpen());
        EXPECT_TRUE(QTest::qWaitFor([&] { return release.givenBack == 1; }, 10000));
    }
    {
        SCOPED_TRACE("close, and no open");
        Release release(50ms);
        release.fire(FileCloseEvent());
        EXPECT_TRUE(release.sink.IsKeepingForAnOpen());
        EXPECT_TRUE(QTest::qWaitFor([&] { return release.givenBack == 1; }, 10000));
        EXPECT_FALSE(release.sink.IsKeepingForAnOpen()) << "nothing left to give back again";
        QCoreApplication::processEvents();
        EXPECT_EQ(release.givenBack, 1);
    }
    {
        SCOPED_TRACE("events that neither open nor close");
        Release release(50ms);
        release.fire(FileSavedEvent());
        release.fire(FileNewEvent());
        QCoreApplication::processEvents();
        EXPECT_FALSE(release.sink.IsKeepingForAnOpen());
        EXPECT_EQ(release.givenBack, 0);
    }
}

} // namespace
