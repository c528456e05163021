/*
 * Checks a lock that its holding thread may take again: how takes are counted, how other threads
 * wait or time out, what a release by a non-holder does, and how Holder pairs takes with releases.
 * Ownership belongs to a thread, so whatever concerns an outsider runs on a second thread through
 * std::async or std::thread.
 */
#include "foundation/RecursiveLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Whether another thread could take the lock right now (it gives the take back at once).
bool takeableElsewhere(RecursiveLock& lock)
{
    // The async policy matters: a deferred call would run inside get() on the calling thread, and
    // a holder would simply take its own lock again.
    return std::async(std::launch::async, [&] {
               if (!lock.Lock(0, 0))
                   return false;
               lock.Unlock();
               return true;
           }).get();
}

TEST(RecursiveLockTest, NestedTakesFreeTheLockOnlyAtTheLastRelease)
{
    RecursiveLock lock;
    EXPECT_FALSE(lock.IsLocked());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(lock.Lock(0, 0)) << "a holder's own take never waits";
        EXPECT_EQ(lock.LockCount(), i);
    }
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    // The count falls through 2 and 1 to 0, and the lock is tried from outside before each
    // release, so even the last remaining take must keep others out.
    for (int i = 2; i >= 0; --i) {
        EXPECT_FALSE(takeableElsewhere(lock));
        EXPECT_TRUE(lock.Unlock());
        EXPECT_EQ(lock.LockCount(), i);
    }
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(takeableElsewhere(lock));
}

TEST(RecursiveLockTest, AnotherThreadTimesOutWhileHeldAndGetsInAtTheLastRelease)
{
    RecursiveLock lock;
    ASSERT_TRUE(lock.Lock());
    ASSERT_TRUE(lock.Lock());

    // Read before the thread starts, so the measured time covers the whole 30 ms wait.
    const auto before = std::chrono::steady_clock::now();
    auto timedOut = std::async(std::launch::async, [&] { return lock.Lock(0, 30); });
    EXPECT_FALSE(timedOut.get());
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    EXPECT_EQ(lock.LockCount(), 2) << "a failed take leaves the lock as it was";

    std::atomic<bool> released{false};
    std::atomic<bool> tookAfterRelease{false};
    auto waiter = std::async(std::launch::async, [&] {
        const bool took = lock.Lock(0, RecursiveLock::Infinite);
        // Read while holding the lock: had the first of the two releases let this thread in, it
        // would still see false.
        tookAfterRelease = released.load();
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
        lock.Unlock();
        return took;
    });
    std::this_thread::sleep_for(20ms);
    lock.Unlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout) << "one release of two must not free it";
    // Must be set before the last release, or the waiter could get in rightly and still read
    // false.
    released = true;
    lock.Unlock();
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(tookAfterRelease);
    EXPECT_FALSE(lock.IsLocked());
}

#ifdef NDEBUG
// With NDEBUG a wrong release returns false and changes nothing; in other builds it asserts, which
// the death test in the other branch expects.
TEST(RecursiveLockTest, ReleasesThatWereNotTakenAreRefused)
{
    RecursiveLock lock;
    EXPECT_FALSE(lock.Unlock());
    EXPECT_EQ(lock.LockCount(), 0);
    EXPECT_FALSE(lock.IsLocked());

    // One release more than takes leaves the count at zero, so the next take is a real one.
    ASSERT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.Unlock());
    ASSERT_TRUE(lock.Lock());
    EXPECT_EQ(lock.LockCount(), 1);
    EXPECT_FALSE(takeableElsewhere(lock));

    // A thread that does not hold the lock cannot free it under its holder.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.Unlock(); }).get());
    EXPECT_EQ(lock.LockCount(), 1);
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
}
#else
TEST(RecursiveLockDeathTest, ReleasesThatWereNotTakenAssert)
{
    RecursiveLock lock;
    EXPECT_DEATH(lock.Unlock(), "does not hold");
}
#endif

TEST(RecursiveLockTest, HolderReleasesOnlyWhatItTook)
{
    RecursiveLock lock;
    {
        RecursiveLock::Holder outer(lock, 0, 0);
        ASSERT_TRUE(outer);
        {
            // The inner scope ends first, so its release must bring the count back to 1 and leave
            // the outer take in force.
            RecursiveLock::Holder inner(lock);
            EXPECT_TRUE(inner.IsLocked());
            EXPECT_EQ(lock.LockCount(), 2);
        }
        EXPECT_EQ(lock.LockCount(), 1);
        auto failed = std::async(std::launch::async, [&] {
            RecursiveLock::Holder elsewhere(lock, 0, 5);
            return elsewhere.IsLocked();
        });
        EXPECT_FALSE(failed.get());
        EXPECT_EQ(lock.LockCount(), 1) << "a holder whose take failed must not release";
    }
    EXPECT_FALSE(lock.IsLocked());
}

TEST(RecursiveLockTest, KeepsThreadsOutOfEachOthersWay)
{
    RecursiveLock lock;
    // Deliberately not atomic: only the lock protects it.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                RecursiveLock::Holder outer(lock);
                RecursiveLock::Holder inner(lock);
                const long seen = counter;
                // Yielding between the read and the write invites other threads in, so a lock that
                // failed to exclude them would lose updates and the sum would miss 4 x 500 = 2000.
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 2000);
    EXPECT_FALSE(lock.IsLocked());
}

} // namespace
