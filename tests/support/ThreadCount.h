// The threads of this process, as the kernel lists them: a thread that has ended to the last of
// its own clearing-up is gone from the list, where a count the thread kept itself drops sooner.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <unistd.h>

namespace threadcount {

inline int ofThisProcess()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// Every thread of this process but the caller waits in the kernel (a condition, a poll, a read):
// none is half way through a call that holds a lock of the process's own. A fork copies every
// lock as it stands, and a child whose lock another thread held at that moment (the sanitizer's
// allocator's, say, of a thread decoding ahead) waits on it for ever.
inline bool othersAsleep()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return true;
    const long self = long(::gettid());
    bool asleep = true;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || std::atol(entry->d_name) == self)
            continue;
        char path[320]; // room for any name an entry may have
        std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", entry->d_name);
        FILE* stat = std::fopen(path, "r");
        if (!stat)
            continue; // ended meanwhile
        char line[512] = {};
        const size_t length = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        // "tid (name) state ...": the name may hold spaces and parentheses of its own.
        const char* nameEnd = length > 0 ? std::strrchr(line, ')') : nullptr;
        if (nameEnd && nameEnd[1] == ' ' && nameEnd[2] != 'S') {
            asleep = false;
            break;
        }
    }
    closedir(tasks);
    return asleep;
}

// Before a fork: waits, at most `limit`, until the other threads have been found waiting twice
// in a row, a moment apart. (Past the limit the fork goes on; its child's own deadline tells.)
inline bool waitUntilOthersAsleep(std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int inARow = 0;;) {
        inARow = othersAsleep() ? inARow + 1 : 0;
        if (inARow == 2)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace threadcount
