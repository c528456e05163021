#include "print/PrintWarmUp.h"

#include <atomic>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void PrepareForPrinting()
{
    static std::atomic<bool> prepared{false};
    if (prepared.exchange(true))
        return;
#if defined(__GLIBC__)
    // glibc maps every block over 128 KB on its own and unmaps it when freed until freed blocks
    // teach it otherwise, and gives back the top of its heap beyond 128 KB: the first run's
    // pictures, layers and buffers each came as fresh pages, thousands of page faults the later
    // runs no longer paid. Blocks below the run's memory come from the heap, which keeps twice
    // as much free before giving any back.
    mallopt(M_MMAP_THRESHOLD, int(kPrintRunMemory));
    mallopt(M_TRIM_THRESHOLD, int(2 * kPrintRunMemory));
#endif
    // The heap grown to the run's size once, its pages written so that they are mapped, and
    // freed to be the run's. Pieces of a megabyte: below the threshold, so from the heap.
    constexpr std::size_t kPiece = std::size_t(1) << 20, kPage = 4096;
    std::vector<std::unique_ptr<char[]>> pieces;
    pieces.reserve(kPrintRunMemory / kPiece);
    for (std::size_t made = 0; made < kPrintRunMemory; made += kPiece) {
        pieces.emplace_back(new char[kPiece]);
        volatile char* bytes = pieces.back().get();
        for (std::size_t at = 0; at < kPiece; at += kPage)
            bytes[at] = 0;
    }
}
