// RecursiveLock: a lock that one thread may take several times (each take counted) while other
// threads wait for it, each wait bounded by a time-out. The images list guards its data with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class RecursiveLock {
public:
    // Milliseconds that never run out.
    static constexpr std::uint32_t Infinite = 0xFFFFFFFFu;

    RecursiveLock() = default;
    ~RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    // Takes the lock, waiting at most timeoutMs while another thread holds it; a thread that
    // already holds it takes it again at once. False after the time-out, with nothing changed.
    // The mode is not used; it is kept for the callers that pass one.
    bool Lock(int mode = 0, std::uint32_t timeoutMs = Infinite);

    // Gives back one take of the calling thread; the last one frees the lock. A release by a
    // thread that does not hold the lock (or one more release than takes) is refused: it asserts
    // in a debug build and otherwise changes nothing and returns false.
    bool Unlock();

    // True while some thread holds the lock.
    bool IsLocked() const;
    // True while the calling thread holds the lock.
    bool IsHeldByCurrentThread() const;
    // The takes of the holder not yet released (0 when free).
    std::int32_t LockCount() const;

    // Takes the lock for a scope and releases it at the end when the take succeeded.
    class Holder {
    public:
        Holder(RecursiveLock& lock, int mode = 0, std::uint32_t timeoutMs = Infinite)
            : m_lock(lock), m_locked(lock.Lock(mode, timeoutMs))
        {
        }
        ~Holder()
        {
            if (m_locked)
                m_lock.Unlock();
        }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

        bool IsLocked() const { return m_locked; }
        explicit operator bool() const { return m_locked; }

    private:
        RecursiveLock& m_lock;
        bool m_locked;
    };

private:
    // The guard serialises every change of owner and count; waiters sleep on m_free until the
    // holder's last release.
    mutable std::mutex m_guard;
    std::condition_variable m_free;
    std::thread::id m_owner;
    std::int32_t m_count = 0;
};
