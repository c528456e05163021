// Whether a thread that reads or looks at a share still gets on, told apart from one that waits
// on a share that does not answer, by progress rather than by time.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <sys/types.h>

// A read or look under way this long, its thread getting on, is said to be slow.
inline constexpr std::chrono::seconds kShareSlowAfter{1};
// A thread that has not got on for this long waits on a share that does not answer. Longer than
// a slow server's single call (seconds each on a busy one), which its thread waits out as one.
inline constexpr std::chrono::seconds kShareStoppedAfter{5};

// The kernel's count of the thread's runs and of its time on a CPU (/proc schedstat): a thread
// waiting in a file system call that never returns is never run, one whose calls return, however
// slowly, is run after each, and one that decodes is on a CPU. The thread watched says who it is;
// the watcher looks, on its own thread, without waiting on any share.
class ThreadProgress {
public:
    using Clock = std::chrono::steady_clock;
    ThreadProgress() : m_begun(Clock::now()), m_lastProgress(m_begun) {}
    ThreadProgress(const ThreadProgress&) = delete;
    ThreadProgress& operator=(const ThreadProgress&) = delete;

    // On the thread watched, as it starts.
    void begin();

    // On the watcher's thread: takes a look, and says when the thread last got on (its start
    // when it has not yet been seen to). A thread whose counts cannot be read is never seen to.
    Clock::time_point look(Clock::time_point now = Clock::now());
    // A sign of progress the watcher has of its own (a step the thread reports).
    void gotOn(Clock::time_point now)
    {
        m_lastProgress = now;
        m_seenGettingOn = true;
    }
    // Whether it was seen to get on since it started (from the watcher's looks).
    bool seenGettingOn() const { return m_seenGettingOn; }
    Clock::time_point begun() const { return m_begun; }

private:
    std::atomic<pid_t> m_tid{0};
    // The watcher's own.
    Clock::time_point m_begun;
    Clock::time_point m_lastProgress;
    std::string m_lastCounts;
    bool m_seenGettingOn = false;
};

// How a read or look under way is going, from its progress as last looked at.
enum class ShareAnswer { Answering, Slowly, NotAnswering };
ShareAnswer shareAnswerOf(ThreadProgress& progress, ThreadProgress::Clock::time_point now = ThreadProgress::Clock::now());
