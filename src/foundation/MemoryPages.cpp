#include "foundation/MemoryPages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <set>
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

std::size_t ResidentBytes()
{
#if defined(__linux__)
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    return read ? std::size_t(resident) * pageSize() : 0;
#else
    return 0;
#endif
}

#if defined(__linux__)
namespace {

// A sanitizer checks the blocks of the heap it stands in for, not the ones mapped here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kHugePage = std::size_t(2) << 20;

bool mappedOnItsOwn(std::size_t bytes) { return !kSanitized && bytes >= kLargeBlockBytes; }

// The length a block of bytes takes in whole pages.
std::size_t wholePages(std::size_t bytes) { return (bytes + pageSize() - 1) & ~(pageSize() - 1); }

} // namespace
#endif

void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment)
{
#if defined(__linux__)
    if (mappedOnItsOwn(bytes)) {
        // A huge page more than the block, so that the block can start on a huge page's
        // boundary: the part before it and the part after it go back at once.
        const std::size_t length = wholePages(bytes);
        if (length > std::numeric_limits<std::size_t>::max() - kHugePage)
            throw std::bad_alloc();
        void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t block = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
        if (block > start)
            munmap(mapped, block - start);
        const std::uintptr_t end = start + length + kHugePage;
        if (end > block + length)
            munmap(reinterpret_cast<void*>(block + length), end - (block + length));
#if defined(MADV_HUGEPAGE)
        madvise(reinterpret_cast<void*>(block), length, MADV_HUGEPAGE);
#endif
        return reinterpret_cast<void*>(block);
    }
#endif
    return ::operator new(bytes, std::align_val_t(alignment));
}

void FreeLargeBlock(void* block, std::size_t bytes, std::size_t alignment) noexcept
{
    if (!block)
        return;
#if defined(__linux__)
    if (mappedOnItsOwn(bytes)) {
        munmap(block, wholePages(bytes));
        return;
    }
#endif
    ::operator delete(block, std::align_val_t(alignment));
}

#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)

namespace {

// glibc gives each thread heap a region of this size, aligned on it, mapped whole (the part not
// in use yet without access) and grown within it: a block's heap starts at the block's address
// rounded down to it. The main thread's heap lies elsewhere (the program break).
constexpr std::uintptr_t kThreadHeapSize = std::uintptr_t(64) << 20;

std::mutex g_heapsLock;
std::set<std::uintptr_t> g_heaps, g_others; // thread heaps found, and regions found not to be one
std::uintptr_t g_mainAdvisedTo = 0;         // the main heap's end when it was last advised, 0: not advised

// Whether huge pages come only where they are asked for (the system's "madvise" setting, the
// usual one): with "always" every heap has them already, and withdrawing the advice would take
// them away; with "never" there are none to ask for.
bool hugePagesOnAdvice()
{
    static const bool onAdvice = [] {
        char setting[128] = {};
        std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
        if (!file)
            return false;
        const bool read = std::fgets(setting, sizeof setting, file) != nullptr;
        std::fclose(file);
        return read && std::strstr(setting, "[madvise]") != nullptr;
    }();
    return onAdvice;
}

// Calls visit(from, to, inode, path) for the process's mappings in order, until it answers
// false; path is the rest of the line (empty for an anonymous mapping, or a name in brackets).
template <class Visit>
void forEachMapping(const Visit& visit)
{
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return;
    char line[4096 + 128]; // a path of PATH_MAX and the fields before it
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0, inode = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %lu %n", &from, &to, &inode, &pathAt) < 3)
            break;
        if (!visit(std::uintptr_t(from), std::uintptr_t(to), inode, line + pathAt))
            break;
    }
    std::fclose(maps);
}

// Whether the process's mappings from begin on are anonymous ones that cover exactly
// [begin, begin + kThreadHeapSize): a thread heap, which nothing else shares.
bool isThreadHeap(std::uintptr_t begin)
{
    const std::uintptr_t end = begin + kThreadHeapSize;
    std::uintptr_t covered = begin;
    forEachMapping([&](std::uintptr_t from, std::uintptr_t to, unsigned long inode, const char* path) {
        if (to <= covered)
            return true;
        // No path, or the name a newer glibc may give its heaps ("[anon:glibc: malloc arena]").
        const bool anonymous = inode == 0 && (*path == '\n' || *path == '\0' || std::strncmp(path, "[anon:", 6) == 0);
        if (from != covered || !anonymous || to > end)
            return false;
        covered = to;
        return covered < end;
    });
    return covered == end;
}

// Where the program break's heap begins (0: the process has none), read once: it never moves.
std::uintptr_t mainHeapStart()
{
    static const std::uintptr_t start = [] {
        std::uintptr_t found = 0;
        forEachMapping([&](std::uintptr_t from, std::uintptr_t, unsigned long, const char* path) {
            if (std::strncmp(path, "[heap]", 6) != 0)
                return true;
            found = from;
            return false;
        });
        return found;
    }();
    return start;
}

// Where the program break's heap ends now, to the page.
std::uintptr_t mainHeapEnd()
{
    void* const brk = sbrk(0);
    return brk == reinterpret_cast<void*>(-1) ? 0 : reinterpret_cast<std::uintptr_t>(brk) & ~(pageSize() - 1);
}

// Where a block from the calling thread's own heap lies. A small block could come from the
// thread's cache of freed ones instead, which keeps whatever the thread freed, other threads'
// blocks among them (a job's close frees its workers' blocks on the opening thread): this size
// is above what the cache keeps and below what the heap maps on its own.
std::uintptr_t callingThreadHeapBlock()
{
    void* probe = std::malloc(64 * 1024);
    // Only the address is kept: read through a volatile, it is a number, not a pointer freed.
    volatile std::uintptr_t at = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    return at;
}

} // namespace

void AdviseHugePagesForThreadHeap()
{
    if (!hugePagesOnAdvice())
        return;
    const std::uintptr_t at = callingThreadHeapBlock();
    if (!at)
        return;
    const std::uintptr_t heap = at & ~(kThreadHeapSize - 1);
    // A heap once found stays a heap while this thread's blocks are in it; what is found not to
    // be one is not read about again. The mappings are read outside the lock: the workers of an
    // open start together, each with a heap of its own.
    std::unique_lock<std::mutex> hold(g_heapsLock);
    if (g_others.count(heap))
        return;
    if (!g_heaps.count(heap)) {
        hold.unlock();
        const bool found = isThreadHeap(heap);
        hold.lock();
        (found ? g_heaps : g_others).insert(heap);
        if (!found)
            return;
    }
    // Again each time: the advice was withdrawn after the last filling, and a heap that shrank
    // may have had its end mapped anew without it.
    madvise(reinterpret_cast<void*>(heap), kThreadHeapSize, MADV_HUGEPAGE);
}

void AdviseHugePagesForMainHeap()
{
    if (!hugePagesOnAdvice())
        return;
    const std::uintptr_t start = mainHeapStart(), end = mainHeapEnd();
    const std::uintptr_t at = callingThreadHeapBlock();
    if (!start || end <= start || at < start || at >= end)
        return; // the calling thread's blocks are elsewhere
    std::lock_guard<std::mutex> hold(g_heapsLock);
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0)
        g_mainAdvisedTo = std::max(g_mainAdvisedTo, end);
}

void WithdrawHugePagesAdvice()
{
    if (!hugePagesOnAdvice())
        return;
    std::lock_guard<std::mutex> hold(g_heapsLock);
    if (g_mainAdvisedTo) {
        // As far as it was advised, or as far as the heap still reaches when it shrank since.
        const std::uintptr_t start = mainHeapStart(), end = std::min(g_mainAdvisedTo, mainHeapEnd());
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_NOHUGEPAGE);
        g_mainAdvisedTo = 0;
    }
    for (std::uintptr_t heap : g_heaps)
        madvise(reinterpret_cast<void*>(heap), kThreadHeapSize, MADV_NOHUGEPAGE);
}

#else

void AdviseHugePagesForThreadHeap() {}
void AdviseHugePagesForMainHeap() {}
void WithdrawHugePagesAdvice() {}

#endif
