// What the memory tests count: the process's page faults, whether this kernel maps pages ahead
// when asked, and whether a sanitizer's allocator stands in for the heap.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>

namespace pagefaults {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Linux 5.14 on; elsewhere pages come as they are written, which the tests would then see.
inline bool kernelMapsAhead()
{
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return false;
    const bool mapped = madvise(page, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap(page, 4096);
    return mapped;
}

} // namespace pagefaults
