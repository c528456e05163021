#include "imaging/pixels/PixelWorkers.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace vekImage;

namespace {

// The threads a call of runWorkers ran its workers on, and whether every piece was done once.
struct Spread {
    std::set<std::thread::id> threads;
    std::vector<int> done;
};

Spread spread(int threads, int pieces)
{
    Spread result;
    result.done.assign(std::size_t(pieces), 0);
    std::mutex lock;
    std::atomic<int> next{0};
    runWorkers(threads, [&](int, bool) {
        for (int i = next++; i < pieces; i = next++) {
            // Long enough that idle helpers join in.
            volatile double x = 0;
            for (int k = 0; k < 20000; ++k)
                x = x + k;
            const std::lock_guard<std::mutex> hold(lock);
            result.threads.insert(std::this_thread::get_id());
            ++result.done[std::size_t(i)];
        }
    });
    return result;
}

} // namespace

// A thread that is one of several sharing a larger piece of work splits no picture of its own
// over the pool; the work is still done whole, once.
TEST(PixelWorkers, SerialWorkStaysOnItsThread)
{
    if (QThreadPool::globalInstance()->maxThreadCount() < 2)
        GTEST_SKIP() << "one pool thread: nothing to spread";
    const std::vector<int> once(200, 1);

    bool spreadAtAll = false;
    for (int attempt = 0; attempt < 20 && !spreadAtAll; ++attempt)
        spreadAtAll = spread(4, 200).threads.size() > 1;
    EXPECT_TRUE(spreadAtAll) << "idle pool threads never helped";

    {
        const SerialPixelWork serial;
        const Spread inside = spread(4, 200);
        EXPECT_EQ(inside.threads, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_EQ(inside.done, once);
        {
            const SerialPixelWork nested;
        }
        // The inner guard leaves the outer one in force.
        EXPECT_EQ(spread(4, 200).threads.size(), 1u);
    }

    // The workers of a call that took helpers run their own calls on their own threads.
    std::mutex lock;
    bool nestedStayed = true;
    std::set<std::thread::id> outer;
    for (int attempt = 0; attempt < 20 && outer.size() < 2; ++attempt) {
        outer.clear();
        nestedStayed = true;
        std::atomic<int> next{0};
        runWorkers(4, [&](int, bool) {
            for (int i = next++; i < 8; i = next++) {
                const Spread inner = spread(4, 50);
                const std::lock_guard<std::mutex> hold(lock);
                outer.insert(std::this_thread::get_id());
                nestedStayed = nestedStayed && inner.threads == std::set<std::thread::id>{std::this_thread::get_id()}
                               && inner.done == std::vector<int>(50, 1);
            }
        });
    }
    EXPECT_GE(outer.size(), 2u);
    EXPECT_TRUE(nestedStayed);
}

// Kept workers: the pool keeps its threads, and a call as wide as the limit finds every one of
// them idle, each part on a thread of its own.
TEST(PixelWorkers, KeptWorkersAreAllThereForACallAsWideAsTheLimit)
{
    const int limit = PixelWorkerLimit();
    EXPECT_GE(limit, 1);
    EXPECT_LE(limit, 8);
    if (QThreadPool::globalInstance()->maxThreadCount() < limit)
        GTEST_SKIP() << "the pool is smaller than the limit";
    KeepPixelWorkers();
    EXPECT_EQ(QThreadPool::globalInstance()->expiryTimeout(), -1);
    // A pool thread still busy with an earlier test's work (a decode ahead ending on its own)
    // leaves the call fewer helpers: that is the pool's state, not the workers'. The call is
    // made once the pool is idle, as a print's first page finds it.
    const auto idleBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QThreadPool::globalInstance()->activeThreadCount() > 0 && std::chrono::steady_clock::now() < idleBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (QThreadPool::globalInstance()->activeThreadCount() > 0)
        GTEST_SKIP() << "a pool thread stayed busy with other work";
    // Each part waits until all have begun: a part run after another on the same thread would
    // leave the count short. The deadline is only there so that a fault fails instead of
    // hanging; a loaded machine is slower to start them, not short of them.
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<int> begun{0}, parts{0};
    runWorkers(limit, [&](int, bool) {
        parts.fetch_add(1);
        begun.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (begun.load() < limit && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        const std::lock_guard<std::mutex> hold(lock);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(parts.load(), limit) << "helpers refused by an idle pool";
    EXPECT_EQ(int(threads.size()), limit);
}
