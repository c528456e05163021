/*
 * Drives vek::thread and vek::SyncEvent with real threads and checks how starting, passes, waking,
 * stopping and joining fit together. CountingWorker counts its hooks in atomics, which the test
 * thread may read while the worker runs, and its gate can hold the worker ahead of its first pass.
 * The tests wait on these counters or on a bounded Join, and look at exit codes and exceptions
 * only after the join.
 */
#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or five seconds pass (generous for ASan on a busy machine).
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is tested before the clock, so it gets one more look after the last sleep,
    // even past the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class CountingWorker : public vek::thread {
public:
    // The join belongs here and not in a base destructor: once this body ends the counters and the
    // gate are destroyed and virtual calls no longer reach these overrides, while a running worker
    // still uses both.
    ~CountingWorker() override { StopAndJoin(); }

    std::atomic<int> starts{0};
    std::atomic<int> passes{0};
    std::atomic<int> stops{0};
    std::atomic<bool> ranOnOtherThread{false};
    std::uint32_t result = 7;
    // Holds OnStart until opened, so that the owner can act before the first pass.
    vek::SyncEvent startGate{vek::SyncEvent::ResetMode::Manual, true};
    // Not atomic, and read by the worker in each pass, so it is set before Start().
    bool throwInBody = false;

protected:
    void OnStart() override
    {
        ranOnOtherThread = std::this_thread::get_id() != m_ownerThread;
        // Counted before the gate is waited on: a test that sees 1 here knows the worker can begin
        // no pass until the gate opens.
        ++starts;
        startGate.Wait();
    }
    std::uint32_t Body() override
    {
        // Counted before the throw, so a pass that fails is counted too. The result differs from
        // pass to pass: 7 + 1 = 8 after the first, 7 + 2 = 9 after the second.
        ++passes;
        if (throwInBody)
            throw std::runtime_error("body failed");
        return result + std::uint32_t(passes.load());
    }
    void OnStop() override { ++stops; }

private:
    std::thread::id m_ownerThread = std::this_thread::get_id();
};

TEST(ThreadTest, InfiniteWaitRunsTheBodyOncePerStart)
{
    CountingWorker worker;
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.GetExitEvent().IsSet());

    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.Join(5000));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.starts, 1);
    EXPECT_EQ(worker.passes, 1);
    EXPECT_EQ(worker.stops, 1);
    EXPECT_TRUE(worker.ranOnOtherThread);
    EXPECT_EQ(worker.GetExitCode(), 8u);
    EXPECT_TRUE(worker.GetDoneEvent().Wait(0));
    EXPECT_FALSE(worker.GetDoneEvent().IsSet()) << "the done event resets as it is seen";

    // The owner may start the same object again once it has ended.
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.Join(5000));
    // The counters run on across starts of the same object, hence 2 passes and exit code 9.
    EXPECT_EQ(worker.passes, 2);
    EXPECT_EQ(worker.GetExitCode(), 9u);
}

TEST(ThreadTest, StopBeforeTheFirstPassRunsNoBody)
{
    CountingWorker worker;
    worker.startGate.Reset();
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(eventually([&] { return worker.starts == 1; }));
    EXPECT_FALSE(worker.Start()) << "a running worker cannot be started twice";
    // The stop is asked for while the gate is still closed. Opening the gate first would let the
    // worker reach Body before the stop.
    worker.Stop();
    worker.startGate.Set();
    ASSERT_TRUE(worker.Join(5000));
    EXPECT_EQ(worker.passes, 0);
    EXPECT_EQ(worker.stops, 1);
    EXPECT_EQ(worker.GetExitCode(), 0u);
}

TEST(ThreadTest, FiniteWaitRunsOnEveryTimeOutUntilStopped)
{
    CountingWorker worker;
    worker.SetWaitTime(5);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(eventually([&] { return worker.passes >= 4; }));
    EXPECT_TRUE(worker.IsRunning());
    worker.Stop();
    ASSERT_TRUE(worker.Join(5000));
    const int passes = worker.passes;
    // Four times the 5 ms wait time, enough for a worker still running to add passes.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(worker.passes, passes);
    EXPECT_EQ(worker.stops, 1);
}

TEST(ThreadTest, WakeRunsAPassBeforeTheWaitTimeRunsOut)
{
    CountingWorker worker;
    // A minute is far beyond the five seconds eventually() allows, so the second pass can only
    // come from Wake().
    worker.SetWaitTime(60'000);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(eventually([&] { return worker.passes == 1; }));
    worker.Wake();
    ASSERT_TRUE(eventually([&] { return worker.passes == 2; }));
    // Stopping does not wait out the minute either.
    const auto before = std::chrono::steady_clock::now();
    worker.StopAndJoin();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(worker.passes, 2);
    EXPECT_TRUE(worker.Join(0));
}

TEST(ThreadTest, JoinTimesOutWhileTheWorkerRunsAndIsRefusedToTheWorker)
{
    CountingWorker worker;
    worker.startGate.Reset();
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Join(10));
    EXPECT_TRUE(worker.IsRunning());
    worker.startGate.Set();
    EXPECT_TRUE(worker.Join(5000));

    // The worker waiting for its own end would wait for ever.
    struct SelfJoining : vek::thread {
        ~SelfJoining() override { StopAndJoin(); }
        // -1 until Body has run, then 0 if Join refused and 1 if it reported an end.
        std::atomic<int> joined{-1};
        std::uint32_t Body() override
        {
            joined = Join(vek::INFINITE) ? 1 : 0;
            return 0;
        }
    } selfJoining;
    ASSERT_TRUE(selfJoining.Start());
    ASSERT_TRUE(selfJoining.Join(5000));
    EXPECT_EQ(selfJoining.joined, 0);
}

TEST(ThreadTest, FailedCreationReadsAsNotRunning)
{
    struct Unstartable : CountingWorker {
        // Throws what std::thread itself throws when the system has no thread to give; Start() has
        // to turn that into false and leave the exit event set.
        std::thread CreateThread(std::function<void()>) override
        {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    } worker;
    EXPECT_FALSE(worker.Start());
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.GetExitEvent().IsSet());
    EXPECT_TRUE(worker.Join(0));
    EXPECT_EQ(worker.starts, 0);
}

TEST(ThreadTest, ThrowingBodyEndsTheWorkerWithAFailure)
{
    CountingWorker worker;
    worker.throwInBody = true;
    // With a finite wait a worker that outlived the exception would pass again, so a count of 1
    // shows that the throw ended it.
    worker.SetWaitTime(1);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.Join(5000));
    EXPECT_EQ(worker.passes, 1);
    EXPECT_EQ(worker.stops, 1);
    EXPECT_EQ(worker.GetExitCode(), vek::thread::ExitCodeException);
    ASSERT_TRUE(worker.GetException());
    EXPECT_THROW(std::rethrow_exception(worker.GetException()), std::runtime_error);
}

TEST(ThreadTest, DestroyingARunningWorkerStopsAndJoinsIt)
{
    // ASan reports a worker that would still touch the object after it is gone.
    auto worker = std::make_unique<CountingWorker>();
    worker->SetWaitTime(1);
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(eventually([&] { return worker->passes >= 2; }));
    EXPECT_EQ(worker->stops, 0);
    worker.reset();
}

TEST(ThreadTest, SyncEventResetModes)
{
    vek::SyncEvent manual(vek::SyncEvent::ResetMode::Manual, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(1));

    vek::SyncEvent automatic(vek::SyncEvent::ResetMode::Automatic, true);
    // IsSet() only looks: the Wait(0) after it still finds the event set and uses it up, so the
    // next one fails.
    EXPECT_TRUE(automatic.IsSet());
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));

    // One Set releases exactly one of two waiters.
    std::atomic<int> released{0};
    std::thread first([&] { released += automatic.Wait(100) ? 1 : 0; });
    std::thread second([&] { released += automatic.Wait(100) ? 1 : 0; });
    // Gives both threads time to be waiting when the event is set. A late one changes nothing, as
    // the event stays set until one wait takes it; the other times out and adds 0.
    std::this_thread::sleep_for(20ms);
    automatic.Set();
    first.join();
    second.join();
    EXPECT_EQ(released, 1);
}

} // namespace
