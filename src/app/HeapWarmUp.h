// Heap memory that the main window's first fill of a large job writes, its pages written on a
// thread of their own while the job loads: in a new process each first write to a page is a
// fault of some microseconds, and the fill of a 50,000-subject job's views writes thousands.
#pragma once

#include <cstddef>
#include <memory>

class HeapWarmUp {
public:
    HeapWarmUp() = default;
    ~HeapWarmUp();
    HeapWarmUp(const HeapWarmUp&) = delete;
    HeapWarmUp& operator=(const HeapWarmUp&) = delete;

    // Takes about `bytes` of this thread's heap, held, and starts a thread that writes a byte of
    // each of its pages. A warm-up already held is released first. Without the memory or the
    // thread nothing is held: the fill faults its own pages in, as it always did.
    void Start(std::size_t bytes);
    // Gives the memory back to the heap for what comes next to take: the pages written, and
    // those the thread has not reached (which it then leaves alone); a piece it is writing goes
    // back when the thread is done with it. Blocks up to the print run's memory come from the
    // heap from now on, as they do once the window shows (PrepareForPrinting): the fill's larger
    // lists find the written pages too. Nothing is held afterwards; a second call does nothing.
    void Release();
    bool IsHeld() const { return m_state != nullptr; }
    // Held, and the thread has written every page.
    bool IsWritten() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
