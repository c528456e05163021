// The threads of this process, as the kernel lists them: a thread that has ended to the last of
// its own clearing-up is gone from the list, where a count the thread kept itself drops sooner.
#pragma once

#include <dirent.h>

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

} // namespace threadcount
