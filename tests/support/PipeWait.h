// The word a forked process of a test writes into a pipe, waited for with an end.
#pragma once

#include <QDeadlineTimer>

#include <cerrno>
#include <poll.h>

// Waits, at most `ms`, until fd has something to read or its writer is gone.
inline bool waitToRead(int fd, int ms = 60000)
{
    pollfd p{fd, POLLIN, 0};
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}
