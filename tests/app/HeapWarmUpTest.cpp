#include "app/HeapWarmUp.h"

#include "PageFaultCount.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace {

// Waits up to ten seconds for the condition.
template <class Condition>
bool waitFor(const Condition& condition)
{
    QElapsedTimer deadline;
    deadline.start();
    while (!condition()) {
        if (deadline.elapsed() > 10000)
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace

#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
// Released at once (most pieces not yet written, one maybe being written), or once written:
// every piece goes back to the heap exactly once, and the blocks made next, of the sizes the
// views' fill makes (grid cells, lists of megabytes), take the warmed memory instead of
// growing the heap.
TEST(HeapWarmUp, TheWarmedMemoryGoesBackOnceAndTheNextBlocksTakeIt)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator stands in for the heap, whose memory this follows";
    constexpr std::size_t kWarmed = std::size_t(8) << 20;
    struct Case {
        const char* what;
        bool waitForTheWrites;
    };
    for (const Case& c : {Case{"released at once", false}, Case{"released once written", true}}) {
        SCOPED_TRACE(c.what);
        const std::size_t inUseBefore = mallinfo2().uordblks;
        HeapWarmUp warmUp;
        warmUp.Start(kWarmed);
        ASSERT_TRUE(warmUp.IsHeld());
        EXPECT_GE(mallinfo2().uordblks, inUseBefore + kWarmed * 9 / 10);
        if (c.waitForTheWrites) {
            ASSERT_TRUE(waitFor([&] { return warmUp.IsWritten(); }));
        }
        warmUp.Release();
        EXPECT_FALSE(warmUp.IsHeld());
        EXPECT_FALSE(warmUp.IsWritten());
        warmUp.Release(); // nothing held: nothing given back twice

        // A piece the thread was writing goes back once it is written.
        ASSERT_TRUE(waitFor([&] { return mallinfo2().uordblks < inUseBefore + (std::size_t(32) << 10); }));
        // The end of this thread's heap: the warming thread's own heap, made as it gives a piece
        // back, is apart from it.
        const void* heapEnd = sbrk(0);
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 128; ++i)
            blocks.emplace_back(new char[12 << 10]);
        for (int i = 0; i < 4; ++i)
            blocks.emplace_back(new char[1 << 20]);
        EXPECT_EQ(sbrk(0), heapEnd);
        for (const std::unique_ptr<char[]>& block : blocks)
            EXPECT_LT(static_cast<const void*>(block.get()), heapEnd) << "a mapping of its own, not the heap";
    }
}
#endif

TEST(HeapWarmUp, TooLittleToWarmHoldsNothingAndAStartReleasesTheLast)
{
    HeapWarmUp warmUp;
    warmUp.Start(0);
    EXPECT_FALSE(warmUp.IsHeld());
    warmUp.Start(1000);
    EXPECT_FALSE(warmUp.IsHeld());
    warmUp.Start(std::size_t(2) << 20);
    EXPECT_TRUE(warmUp.IsHeld());
    warmUp.Start(std::size_t(1) << 20);
    EXPECT_TRUE(warmUp.IsHeld());
    EXPECT_TRUE(waitFor([&] { return warmUp.IsWritten(); }));
}
