// Memory mapped in batches: pages asked for ahead are written without a page fault each and keep
// what they held.
#include "foundation/MemoryPages.h"

#include "PageFaultCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using pagefaults::kernelMapsAhead;
using pagefaults::hugePagesAsked;
using pagefaults::minorFaults;

constexpr std::size_t kPage = 4096;

// The page faults of writing one byte in each page of [data, data + bytes).
long faultsWriting(char* data, std::size_t bytes)
{
    const long before = minorFaults();
    volatile char* at = data;
    for (std::size_t offset = 0; offset < bytes; offset += kPage)
        at[offset] = 1;
    return minorFaults() - before;
}

struct Mapping {
    explicit Mapping(std::size_t size) : bytes(size)
    {
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
        // Small pages, so that each fault is one page's and the counts below mean pages.
        if (data)
            madvise(data, size, MADV_NOHUGEPAGE);
    }
    ~Mapping()
    {
        if (data)
            munmap(data, bytes);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    char* data = nullptr;
    std::size_t bytes;
};

TEST(MemoryPages, PagesAskedForAheadAreWrittenWithoutAFaultEachAndKeepTheirBytes)
{
    if (!kernelMapsAhead())
        GTEST_SKIP() << "this kernel maps no pages ahead";
    constexpr std::size_t kPages = 1024;
    struct Case {
        const char* what;
        std::size_t from, to; // the range asked, in bytes from the mapping's start
        std::size_t period, run; // runs of `run` pages written before it is asked, one every `period` (none for 0)
    };
    const Case cases[] = {
        {"fresh, whole pages", 0, kPages * kPage, 0, 0},
        {"fresh, from and to the middle of a page", 100, kPages * kPage - 100, 0, 0},
        {"every other page written before", 0, kPages * kPage, 2, 1},
        {"single pages written before, far apart", 0, kPages * kPage, 37, 1},
        {"long runs of pages written before", 0, kPages * kPage, 50, 30},
    };
    const auto written = [](const Case& c, std::size_t page) { return c.period && page % c.period < c.run; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mapping mapping(kPages * kPage);
        ASSERT_NE(mapping.data, nullptr);
        for (std::size_t page = 0; page < kPages; ++page)
            if (written(c, page))
                std::memset(mapping.data + page * kPage, int(page % 251) + 1, kPage);
        MapPagesForWriting(mapping.data + c.from, c.to - c.from);
        // The whole pages of the range: the ones it only touches need not be.
        const std::size_t first = (c.from + kPage - 1) / kPage, last = c.to / kPage;
        const long faults = faultsWriting(mapping.data + first * kPage + 1, (last - first) * kPage - 1);
        // A sanitizer's shadow memory takes faults of its own as the pages are written.
        if (!pagefaults::kSanitized) {
            EXPECT_LE(faults, long(kPages / 64));
        }
        // That wrote the second byte of each page: the others hold what they held.
        for (std::size_t page = 0; page < kPages; ++page) {
            const char held = written(c, page) ? char(int(page % 251) + 1) : char(0);
            ASSERT_EQ(mapping.data[page * kPage], held) << "page " << page;
            ASSERT_EQ(mapping.data[page * kPage + kPage - 1], held) << "page " << page;
        }
    }
    // Nothing, or less than a page, is nothing to do.
    MapPagesForWriting(nullptr, 1 << 20);
    char small[100] = {};
    MapPagesForWriting(small, sizeof small);
    EXPECT_EQ(small[0], 0);
}

TEST(AdviseHugePagesForThreadHeap, AWorkerThreadsHeapIsAdvisedUntilWithdrawnAndTheMainThreadsNever)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator has no thread heaps";
    if (!pagefaults::hugePagesOnAdvice())
        GTEST_SKIP() << "this system gives no huge pages on advice only";

    // The main thread's heap, the program break, is left as it is.
    void* mainBlock = std::malloc(1000);
    ASSERT_NE(mainBlock, nullptr);
    AdviseHugePagesForThreadHeap();
    EXPECT_FALSE(hugePagesAsked(mainBlock));

    // A worker's heap is asked for huge pages, from the block it has on to what it takes later,
    // and the blocks hold what is written in them. A second call on it changes nothing.
    std::thread worker([&] {
        void* before = std::malloc(1000);
        ASSERT_NE(before, nullptr);
        std::memset(before, 7, 1000);
        AdviseHugePagesForThreadHeap();
        AdviseHugePagesForThreadHeap();
        EXPECT_TRUE(hugePagesAsked(before));
        // Beyond what the heap had in use: the part it grows into was asked for too. Blocks of
        // 64 KB, below the size glibc maps on its own, 4 MB in all.
        std::vector<void*> later;
        for (int i = 0; i < 64; ++i) {
            later.push_back(std::malloc(64 * 1024));
            ASSERT_NE(later.back(), nullptr);
            std::memset(later.back(), 9, 64 * 1024);
        }
        EXPECT_TRUE(hugePagesAsked(later.back()));
        // Withdrawn: the heap is as any other again, and holds what it held.
        WithdrawHugePagesAdvice();
        EXPECT_FALSE(hugePagesAsked(before));
        EXPECT_FALSE(hugePagesAsked(later.back()));
        EXPECT_EQ(static_cast<unsigned char*>(later.back())[64 * 1024 - 1], 9);
        EXPECT_EQ(static_cast<unsigned char*>(before)[999], 7);
        for (void* block : later)
            std::free(block);
        std::free(before);
    });
    worker.join();
    std::free(mainBlock);
}

TEST(AdviseHugePagesForThreadHeap, AWorkerThatFreedAnotherThreadsBlocksStillFindsItsOwnHeap)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator has no thread heaps";
    if (!pagefaults::hugePagesOnAdvice())
        GTEST_SKIP() << "this system gives no huge pages on advice only";
    // Small blocks of the main thread's heap, freed by the worker: they wait in the worker's
    // cache of freed blocks, from which its next small requests are served, as a close leaves
    // the blocks of the last open's workers with the opening thread.
    std::vector<void*> others;
    for (std::size_t size : {1, 8, 24, 40, 64, 100, 200, 500, 1000})
        for (int i = 0; i < 8; ++i)
            others.push_back(std::malloc(size));
    std::thread worker([&] {
        void* own = std::malloc(100 * 1024); // below what glibc maps on its own
        ASSERT_NE(own, nullptr);
        std::memset(own, 4, 100 * 1024);
        for (void* block : others)
            std::free(block);
        AdviseHugePagesForThreadHeap();
        EXPECT_TRUE(hugePagesAsked(own));
        WithdrawHugePagesAdvice();
        EXPECT_FALSE(hugePagesAsked(own));
        std::free(own);
    });
    worker.join();
}

TEST(AdviseHugePagesForMainHeap, TheProgramBreaksHeapIsAdvisedUntilWithdrawn)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator keeps no blocks in the program break's heap";
    if (!pagefaults::hugePagesOnAdvice())
        GTEST_SKIP() << "this system gives no huge pages on advice only";
    auto* block = static_cast<unsigned char*>(std::malloc(1000));
    ASSERT_NE(block, nullptr);
    if (static_cast<void*>(block) >= sbrk(0))
        GTEST_SKIP() << "this process's main heap is not the program break's";
    std::memset(block, 5, 1000);
    AdviseHugePagesForMainHeap();
    EXPECT_TRUE(hugePagesAsked(block));
    // A thread's advice and its withdrawal go together with it.
    std::thread([] { AdviseHugePagesForThreadHeap(); }).join();
    WithdrawHugePagesAdvice();
    EXPECT_FALSE(hugePagesAsked(block));
    EXPECT_EQ(block[0], 5);
    EXPECT_EQ(block[999], 5);
    // Withdrawn twice, or without advice, it is nothing.
    WithdrawHugePagesAdvice();
    std::free(block);
}

TEST(LargeBlocks, ALargeBlockIsMappedOnItsOwnWithHugePagesAndGoesBackWholeWhenFreed)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    struct Case {
        const char* what;
        std::size_t bytes, alignment;
    };
    const Case cases[] = {
        {"a table's chunk of exactly the size", kLargeBlockBytes, 64},
        {"an odd size beyond it", kLargeBlockBytes + 12345, 8},
        {"below the size, from the heap", kLargeBlockBytes / 4, 256},
        {"a small one", 100, 16},
    };
    // A kernel without huge pages takes no advice about them.
    const bool hugePagesKnown = std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* block = static_cast<unsigned char*>(AllocateLargeBlock(c.bytes, c.alignment));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.alignment, 0u);
        for (std::size_t at = 0; at < c.bytes; at += 997)
            block[at] = static_cast<unsigned char>(at % 251);
        block[c.bytes - 1] = 0x5A;
        const bool large = c.bytes >= kLargeBlockBytes && !pagefaults::kSanitized;
        if (large) {
            // On a huge page's boundary, with huge pages asked for, and in nothing else's mapping.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
            if (hugePagesKnown) {
                EXPECT_TRUE(hugePagesAsked(block));
                EXPECT_TRUE(hugePagesAsked(block + c.bytes - 1));
            }
        }
        for (std::size_t at = 0; at < c.bytes; at += 997)
            ASSERT_EQ(block[at], static_cast<unsigned char>(at % 251)) << at;
        EXPECT_EQ(block[c.bytes - 1], 0x5A);
        FreeLargeBlock(block, c.bytes, c.alignment);
        if (large) {
            // Gone from the process at once, the huge page that held its end included.
            unsigned char resident = 0;
            EXPECT_NE(mincore(block, kPage, &resident), 0);
            EXPECT_NE(mincore(block + ((c.bytes - 1) & ~(kPage - 1)), kPage, &resident), 0);
        }
    }
    FreeLargeBlock(nullptr, kLargeBlockBytes);

    // As a container's allocator: its storage grows past the size and keeps what it holds.
    std::vector<std::uint64_t, LargeBlockAllocator<std::uint64_t>> values;
    for (std::uint64_t i = 0; i < kLargeBlockBytes / sizeof(std::uint64_t) + 1000; ++i)
        values.push_back(i * 3);
    EXPECT_EQ(values[12345], 12345u * 3);
    EXPECT_EQ(values.back(), (values.size() - 1) * 3);
    if (!pagefaults::kSanitized && hugePagesKnown) {
        EXPECT_TRUE(hugePagesAsked(values.data()));
    }
}

} // namespace
