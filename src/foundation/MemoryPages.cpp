#include "foundation/MemoryPages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)

// Linux 5.14's; older headers lack it, and an older kernel answers EINVAL.
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

// A run of mapped pages this short between two that are not costs less mapped over again (a
// fifth of a fault a page) than one more call to the kernel.
constexpr std::size_t kShortestGap = 16;
// mincore's answers asked in batches of this many pages (64 MB of 4 KB pages).
constexpr std::size_t kPagesAsked = 16384;

std::uintptr_t pageSize()
{
    static const std::uintptr_t size = [] {
        const long asked = sysconf(_SC_PAGESIZE);
        return asked > 0 ? std::uintptr_t(asked) : std::uintptr_t(4096);
    }();
    return size;
}

std::atomic<bool> g_populateUnsupported{false};

void populate(std::uintptr_t begin, std::uintptr_t end)
{
    if (end <= begin || g_populateUnsupported.load(std::memory_order_relaxed))
        return;
    if (madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite) != 0 && errno == EINVAL)
        g_populateUnsupported.store(true, std::memory_order_relaxed);
}

#endif

} // namespace

void MapPagesForWriting(void* data, std::size_t bytes)
{
#if defined(__linux__)
    const std::uintptr_t page = pageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    if (!data || end <= begin || g_populateUnsupported.load(std::memory_order_relaxed))
        return;
    // Pages the heap has mapped already cost next to nothing to ask about: only the runs that are
    // not are mapped.
    std::vector<unsigned char> mapped(std::min<std::size_t>((end - begin) / page, kPagesAsked));
    for (std::uintptr_t at = begin; at < end;) {
        const std::size_t pages = std::min<std::size_t>((end - at) / page, kPagesAsked);
        if (mincore(reinterpret_cast<void*>(at), pages * page, mapped.data()) != 0) {
            populate(at, at + pages * page);
            at += pages * page;
            continue;
        }
        for (std::size_t i = 0; i < pages;) {
            while (i < pages && (mapped[i] & 1))
                ++i;
            if (i == pages)
                break;
            const std::size_t first = i;
            std::size_t last = i;
            for (std::size_t gap = 0; i < pages && gap < kShortestGap; ++i) {
                if (mapped[i] & 1) {
                    ++gap;
                } else {
                    gap = 0;
                    last = i + 1;
                }
            }
            populate(at + first * page, at + last * page);
            i = last;
        }
        at += pages * page;
    }
#else
    (void)data;
    (void)bytes;
#endif
}
