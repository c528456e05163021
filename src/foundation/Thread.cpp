/*
 * Runs a worker's passes on its own thread and lets its owner start, wake, stop and join it
 * through events built on a mutex and a condition variable. Start clears the stop and exit events
 * and creates the thread; Run then waits on the wake event before each pass, checks for a stop,
 * and finally stores its outcome and sets the exit event. Join waits on that event before it
 * touches the std::thread.
 */
#include "foundation/Thread.h"

#include <chrono>

namespace vek {

SyncEvent::SyncEvent(ResetMode mode, bool initiallySet) : m_mode(mode), m_set(initiallySet) {}

void SyncEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    if (m_mode == ResetMode::Manual)
        m_changed.notify_all();
    else
        m_changed.notify_one();
}

void SyncEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool SyncEvent::Wait(std::uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto isSet = [this] { return m_set; };
    if (timeoutMs == INFINITE)
        m_changed.wait(lock, isSet);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return false;
    // Cleared under the lock the wait returned with, so no second waiter sees the same Set. Sets
    // made before a wait merge into one.
    if (m_mode == ResetMode::Automatic)
        m_set = false;
    return true;
}

bool SyncEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

thread::thread() = default;

thread::~thread()
{
    StopAndJoin();
}

bool thread::Start()
{
    if (m_thread.joinable()) {
        if (!m_exitEvent.IsSet())
            return false;
        // An ended worker's std::thread stays joinable, and assigning over a joinable one would
        // terminate the program.
        m_thread.join();
    }
    // Already set, so the first pass starts at once; with an INFINITE wait time it would otherwise
    // never start.
    m_wakeEvent.Set();
    m_stopEvent.Reset();
    // Reset before the thread exists: a short worker may end before Start returns, and a later
    // reset would erase its end and leave Join waiting.
    m_exitEvent.Reset();
    {
        std::lock_guard lock(m_stateMutex);
        m_exitCode = 0;
        m_exception = nullptr;
    }
    try {
        m_thread = CreateThread([this] { Run(); });
    } catch (...) {
        m_thread = std::thread();
    }
    if (!m_thread.joinable()) {
        m_exitEvent.Set();
        return false;
    }
    return true;
}

void thread::Wake()
{
    m_wakeEvent.Set();
}

void thread::Stop()
{
    // Stop goes before wake: in the other order the worker could use up the wake, run another pass
    // and wait again.
    m_stopEvent.Set();
    // A worker waiting for its next pass must see the request now, not after its wait time.
    m_wakeEvent.Set();
}

bool thread::Join(std::uint32_t timeoutMs)
{
    {
        // The worker waiting for its own end would wait for ever. (Its id is kept apart from
        // m_thread, which only the owner may touch.)
        std::lock_guard lock(m_stateMutex);
        if (m_workerId == std::this_thread::get_id())
            return false;
    }
    if (!m_thread.joinable())
        return true;
    // The event supplies the time limit that std::thread::join lacks.
    if (!m_exitEvent.Wait(timeoutMs))
        return false;
    m_thread.join();
    return true;
}

void thread::StopAndJoin()
{
    Stop();
    Join(INFINITE);
}

bool thread::IsRunning() const
{
    return !m_exitEvent.IsSet();
}

std::uint32_t thread::GetExitCode() const
{
    std::lock_guard lock(m_stateMutex);
    return m_exitCode;
}

std::exception_ptr thread::GetException() const
{
    std::lock_guard lock(m_stateMutex);
    return m_exception;
}

void thread::OnStart() {}

void thread::OnStop() {}

std::thread thread::CreateThread(std::function<void()> entry)
{
    return std::thread(std::move(entry));
}

void thread::Run()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_workerId = std::this_thread::get_id();
    }
    m_runningEvent.Set();
    std::uint32_t result = 0;
    std::exception_ptr failure;
    // An exception leaving a std::thread would end the program; the worker ends instead and the
    // owner finds the failure in GetException().
    try {
        OnStart();
        for (;;) {
            // The result is ignored, as a timeout starts a pass just as a wake does.
            m_wakeEvent.Wait(m_waitTime.load());
            if (!m_stopEvent.IsSet())
                result = Body();
            if (m_stopEvent.IsSet() || m_waitTime.load() == INFINITE)
                break;
        }
    } catch (...) {
        failure = std::current_exception();
        result = ExitCodeException;
    }
    try {
        OnStop();
    } catch (...) {
        // OnStop runs even after OnStart or Body threw, and the earlier failure is the one kept.
        if (!failure) {
            failure = std::current_exception();
            result = ExitCodeException;
        }
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_exitCode = result;
        m_exception = failure;
        m_workerId = std::thread::id();
    }
    m_runningEvent.Reset();
    m_doneEvent.Set();
    // Set after the results are stored, so an owner released by it reads this run's exit code and
    // exception.
    m_exitEvent.Set();
}

} // namespace vek
