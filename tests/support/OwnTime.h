// The time a thread took itself, for tests that compare one wait with another on a loaded
// machine: the monotonic clock less the time the thread stood ready to run while other work had
// the processors (the scheduler's own count of it). Running, sleeping and waiting for a lock or
// another thread all count; being kept off a processor does not.
#pragma once

#include <cstdio>

#include <time.h>

namespace owntime {

inline double nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    double ms = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    // "run ns, waited-to-run ns, slices" of the calling thread.
    if (std::FILE* stats = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long ran = 0, waited = 0;
        if (std::fscanf(stats, "%llu %llu", &ran, &waited) == 2)
            ms -= double(waited) / 1e6;
        std::fclose(stats);
    }
    return ms;
}

// The processor time the calling thread has used: the work it did itself, without its waits
// (a file written to disk, helper threads a busy machine keeps from running), which a loaded
// machine stretches.
inline double workMs()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

} // namespace owntime
