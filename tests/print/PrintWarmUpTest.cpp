// Prepared for printing, a process gives a run's buffers pages it already has: writing as much
// memory as a run holds, in the sizes a run allocates, costs next to no page faults. The freed
// memory of a small job's open stays for the next one; a large job's goes back.
#include "print/PrintWarmUp.h"

#include "foundation/MemoryPages.h"

#include "PageFaultCount.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Writes every page of blocks of `size` bytes that add up to `total`, all held at once; the
// minor page faults it took.
long faultsWriting(std::size_t size, std::size_t total)
{
    const long before = pagefaults::minorFaults();
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t made = 0; made < total; made += size) {
        blocks.emplace_back(new char[size]);
        volatile char* bytes = blocks.back().get();
        for (std::size_t at = 0; at < size; at += 4096)
            bytes[at] = 1;
    }
    return pagefaults::minorFaults() - before;
}

// Prepares the process and writes a run's memory as prepared and after the free pages were given
// back; each count over its limit is written out. The number of them.
int faultsOverTheirLimits()
{
    PrepareForPrinting();
    PrepareForPrinting(); // once is enough; again changes nothing
    WaitUntilPreparedForPrinting();
    const std::size_t total = kPrintRunMemory * 3 / 4;
    const long pages = long(total / 4096);
    int over = 0;
    // As prepared, and after a job's open has given the heap's free pages back, which takes the
    // run's pages too unless they are mapped again.
    for (const bool givenBack : {false, true}) {
        if (givenBack) {
            GiveBackFreedMemory();
            WaitUntilPreparedForPrinting();
        }
        // A picture file's bytes, a page's layer, a decoded photo: each size once, then again.
        // Without the mapped memory every page faults.
        const long limit = pages / 8;
        for (const std::size_t size : {std::size_t(200) << 10, std::size_t(1) << 20, std::size_t(4) << 20})
            for (int run = 0; run < 2; ++run) {
                const long faults = faultsWriting(size, total);
                if (faults >= limit) {
                    std::fprintf(stderr, "%s, blocks of %zu bytes, run %d: %ld page faults, the limit %ld\n",
                                 givenBack ? "given back" : "as prepared", size, run, faults, limit);
                    ++over;
                }
            }
    }
    return over;
}

// Frees a small open's worth of memory, then a large one's, each followed by the give-back an
// open or close ends with; each figure over its limit is written out. The number of them.
int keptAndGivenBackOverLimits()
{
    UseRunHeapThresholds();
#if defined(__GLIBC__)
    // The heap gives nothing back on its own as its top is freed: only a give-back does.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
    GiveBackFreedMemory(); // the first one trims, and learns what the process holds besides the heap
    int over = 0;
    // Small: written again after the give-back, on the pages it left.
    const std::size_t small = kFreedMemoryKept / 2;
    faultsWriting(std::size_t(256) << 10, small);
    GiveBackFreedMemory();
    const long pages = long(small / 4096);
    if (const long faults = faultsWriting(std::size_t(256) << 10, small); faults >= pages / 8) {
        std::fprintf(stderr, "small: %ld page faults writing again what was freed, the limit %ld\n", faults, pages / 8);
        ++over;
    }
    // Large: given back.
    const std::size_t large = 4 * kFreedMemoryKept;
    const std::size_t before = ResidentBytes();
    faultsWriting(std::size_t(1) << 20, large);
    GiveBackFreedMemory();
    if (const std::size_t after = ResidentBytes(); after > before + large / 4) {
        std::fprintf(stderr, "large: %zu MB resident after the give-back, %zu MB before the %zu MB were written\n",
                     after >> 20, before >> 20, large >> 20);
        ++over;
    }
    return over;
}

// Runs count in a process of its own and expects nothing over its limit. A process of its own,
// as the program's is: in this one the heap is what the tests run before left, full of holes
// that a trim empties and the first blocks take before the mapped memory, as many or as few as
// those tests' timing made, and the count said more about them than about the process's own.
void expectNoneOverInAProcessOfItsOwn(int (*count)())
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the heap's behaviour is glibc's";
#endif
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator holds freed blocks apart instead of handing them out again";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(count() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(PrintWarmUp, ARunsBuffersLandOnPagesTheProcessHas)
{
    expectNoneOverInAProcessOfItsOwn(faultsOverTheirLimits);
}

TEST(PrintWarmUp, ASmallJobsFreedMemoryStaysAndALargeOnesGoesBack)
{
    expectNoneOverInAProcessOfItsOwn(keptAndGivenBackOverLimits);
}

} // namespace
