// Prepared for printing, a process gives a run's buffers pages it already has: writing as much
// memory as a run holds, in the sizes a run allocates, costs next to no page faults.
#include "print/PrintWarmUp.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Writes every page of blocks of `size` bytes that add up to `total`, all held at once; the
// minor page faults it took.
long faultsWriting(std::size_t size, std::size_t total)
{
    const long before = minorFaults();
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t made = 0; made < total; made += size) {
        blocks.emplace_back(new char[size]);
        volatile char* bytes = blocks.back().get();
        for (std::size_t at = 0; at < size; at += 4096)
            bytes[at] = 1;
    }
    return minorFaults() - before;
}

TEST(PrintWarmUp, ARunsBuffersLandOnPagesTheProcessHas)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the heap's behaviour is glibc's";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks apart instead of handing them out again";
#endif
    PrepareForPrinting();
    PrepareForPrinting(); // once is enough; again changes nothing
    WaitUntilPreparedForPrinting();
    const std::size_t total = kPrintRunMemory * 3 / 4;
    // As prepared, and after a job's open has given the heap's free pages back, which takes the
    // run's pages too unless they are mapped again.
    for (const bool givenBack : {false, true}) {
        SCOPED_TRACE(givenBack ? "after the free pages were given back" : "as prepared");
        if (givenBack) {
            GiveBackFreedMemory();
            WaitUntilPreparedForPrinting();
        }
        // A picture file's bytes, a page's layer, a decoded photo: each size once, then again.
        for (const std::size_t size : {std::size_t(200) << 10, std::size_t(1) << 20, std::size_t(4) << 20}) {
            SCOPED_TRACE(size);
            // Given back, the heap this process left (other tests' blocks) has holes the trim
            // emptied, which the first blocks may take: fewer than a third of fresh pages still
            // tells the mapped run's memory from none, which faults in every page.
            const long pages = long(total / 4096);
            for (int run = 0; run < 2; ++run)
                EXPECT_LT(faultsWriting(size, total), givenBack ? pages / 3 : pages / 8) << "run " << run;
        }
    }
}

} // namespace
