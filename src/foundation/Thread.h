// vek::thread, the base of the program's worker threads: a body run once per start (infinite
// wait) or once per wake-up or period until stopped, with start and stop steps on the worker;
// and vek::SyncEvent, the manual- or auto-reset event through which owner and worker meet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vek {

// Milliseconds that never run out.
constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// An event object: set or not set. Waiting on a set auto-reset event consumes the set state, so
// one waiter is released per Set; a manual-reset event stays set until Reset.
class SyncEvent {
public:
    enum class ResetMode { Manual, Automatic };

    SyncEvent(ResetMode mode, bool initiallySet);
    SyncEvent(const SyncEvent&) = delete;
    SyncEvent& operator=(const SyncEvent&) = delete;

    void Set();
    void Reset();
    // Waits at most timeoutMs (INFINITE: without limit); true when the event was set.
    bool Wait(std::uint32_t timeoutMs = INFINITE);
    // Tests without waiting and without consuming an automatic event's set state.
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    const ResetMode m_mode;
    bool m_set;
};

// The base of a worker thread. The owner holds the object, starts it and, before destroying it,
// stops and joins it. A class derived from it must call StopAndJoin() in its own destructor when
// its OnStart, Body or OnStop use its own members: by the time the base's destructor runs (which
// stops and joins too) the derived part is gone. The worker must not destroy its own object.
class thread {
public:
    // The exit code of a worker whose OnStart, Body or OnStop threw.
    static constexpr std::uint32_t ExitCodeException = 0x8000FFFFu;

    thread();
    virtual ~thread();

    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Milliseconds between passes; INFINITE (the default) runs the body once per start.
    void SetWaitTime(std::uint32_t milliseconds) { m_waitTime.store(milliseconds); }
    std::uint32_t GetWaitTime() const { return m_waitTime.load(); }

    // Starts the worker: sets the wake event, resets the stop and exit events and creates the
    // thread. False, with the exit event set again, when the thread cannot be created or the
    // worker is still running; a worker that has ended is joined before it starts again.
    bool Start();

    // Wakes the worker for its next pass.
    void Wake();
    // Asks the worker to leave after its current pass (a body already running is not
    // interrupted: a long body polls StopRequested()).
    void Stop();
    // Waits for the worker to end and releases the thread; true when it ended within the time,
    // false at once when called by the worker itself.
    bool Join(std::uint32_t timeoutMs = INFINITE);
    void StopAndJoin();

    // True from Start until the worker has ended (the exit event is not set).
    bool IsRunning() const;
    bool StopRequested() const { return m_stopEvent.IsSet(); }

    // The last result of Body (0 when it never ran), valid once the worker has ended.
    std::uint32_t GetExitCode() const;
    // What OnStart, Body or OnStop threw, if anything, in the last run.
    std::exception_ptr GetException() const;

    // Set when the worker is not running (manual reset).
    SyncEvent& GetExitEvent() { return m_exitEvent; }
    // Set once each time a worker ends (automatic reset): one waiter learns of each end.
    SyncEvent& GetDoneEvent() { return m_doneEvent; }

protected:
    // Called once on the worker before the first pass.
    virtual void OnStart();
    // One pass of work; its result becomes the exit code of the last pass.
    virtual std::uint32_t Body() = 0;
    // Called once on the worker after the last pass.
    virtual void OnStop();

    // Creates the system thread that runs entry; may throw std::system_error.
    virtual std::thread CreateThread(std::function<void()> entry);

private:
    void Run();

    SyncEvent m_wakeEvent{SyncEvent::ResetMode::Automatic, false};
    SyncEvent m_exitEvent{SyncEvent::ResetMode::Manual, true};
    SyncEvent m_doneEvent{SyncEvent::ResetMode::Automatic, false};
    SyncEvent m_runningEvent{SyncEvent::ResetMode::Manual, false};
    SyncEvent m_stopEvent{SyncEvent::ResetMode::Manual, false};
    std::atomic<std::uint32_t> m_waitTime{INFINITE};

    // m_thread belongs to the owner's thread; what the worker shares is under m_stateMutex.
    std::thread m_thread;
    mutable std::mutex m_stateMutex;
    std::thread::id m_workerId;
    std::uint32_t m_exitCode = 0;
    std::exception_ptr m_exception;
};

} // namespace vek
