/*
 * Keeps an owner and a count under a mutex that is held only while a method reads or changes them,
 * so a holder can call in again. Lock waits on the condition variable until the count is zero, and
 * the Unlock that brings it there wakes the waiters.
 */
#include "foundation/RecursiveLock.h"

#include <cassert>
#include <chrono>

bool RecursiveLock::Lock(int, std::uint32_t timeoutMs)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(m_guard);
    if (m_count > 0 && m_owner != self) {
        const auto isFree = [this] { return m_count == 0; };
        if (timeoutMs == Infinite)
            m_free.wait(guard, isFree);
        else if (!m_free.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFree))
            return false;
    }
    // Here the lock is free or already this thread's: two takes leave a count of 2 and need two
    // Unlocks.
    m_owner = self;
    ++m_count;
    return true;
}

bool RecursiveLock::Unlock()
{
    bool lastRelease = false;
    {
        std::lock_guard guard(m_guard);
        // Counting down a take that was never made would free the lock under its real holder
        // or leave the count negative for the next taker.
        if (m_count <= 0 || m_owner != std::this_thread::get_id()) {
            assert(!"RecursiveLock released by a thread that does not hold it");
            return false;
        }
        if (--m_count == 0) {
            m_owner = std::thread::id();
            lastRelease = true;
        }
    }
    // Notified after the guard is released, so a woken waiter need not block on it; one takes the
    // lock, the others see a count above zero and wait on.
    if (lastRelease)
        m_free.notify_all();
    return true;
}

bool RecursiveLock::IsLocked() const
{
    std::lock_guard guard(m_guard);
    return m_count > 0;
}

bool RecursiveLock::IsHeldByCurrentThread() const
{
    std::lock_guard guard(m_guard);
    return m_count > 0 && m_owner == std::this_thread::get_id();
}

std::int32_t RecursiveLock::LockCount() const
{
    std::lock_guard guard(m_guard);
    return m_count;
}
