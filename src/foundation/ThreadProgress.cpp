#include "foundation/ThreadProgress.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

void ThreadProgress::begin()
{
    m_tid.store(::gettid(), std::memory_order_release);
}

ThreadProgress::Clock::time_point ThreadProgress::look(Clock::time_point now)
{
    const pid_t tid = m_tid.load(std::memory_order_acquire);
    if (tid == 0)
        return m_lastProgress;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(tid));
    // Local to the kernel: reading it never waits on a share.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return m_lastProgress;
    char text[128];
    ssize_t length;
    do
        length = ::read(fd, text, sizeof text);
    while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0)
        return m_lastProgress;
    std::string counts(text, std::size_t(length));
    // The first look only sets the mark: the thread ran to begin.
    if (!m_lastCounts.empty() && counts != m_lastCounts) {
        m_lastProgress = now;
        m_seenGettingOn = true;
    }
    m_lastCounts = std::move(counts);
    return m_lastProgress;
}

ShareAnswer shareAnswerOf(ThreadProgress& progress, ThreadProgress::Clock::time_point now)
{
    const auto last = progress.look(now);
    if (now - last >= kShareStoppedAfter)
        return ShareAnswer::NotAnswering;
    // Seen to get on since it began: a share that answers, if slowly.
    if (now - progress.begun() >= kShareSlowAfter && progress.seenGettingOn())
        return ShareAnswer::Slowly;
    return ShareAnswer::Answering;
}
