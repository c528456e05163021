// Fresh memory mapped in batches. The first write to a page the process has never used, or that
// the heap gave back, costs a page fault of its own (ten microseconds on a virtual machine, more
// when the write is the kernel's copy of a read): pages asked for together cost the kernel a
// fraction of that.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

// Maps the whole pages of [data, data + bytes) for writing now: the ones not mapped yet, in as
// few calls to the kernel as there are runs of them. For a block about to be written whole (a
// stream read into it); a block written only in part would hold pages it never uses. Where the
// kernel cannot (before Linux 5.14), the pages come one by one as they are written.
void MapPagesForWriting(void* data, std::size_t bytes);

// The bytes of the process's memory that are in memory now (its resident set); 0 where unknown.
std::size_t ResidentBytes();

// From this size on, a large table's block (rows, entries) is mapped on its own: where the heap
// already maps every block this large on its own (its thresholds in the program), and a block
// that goes back whole when freed.
inline constexpr std::size_t kLargeBlockBytes = std::size_t(16) << 20;

// A block for a large table that is filled as it is read. From kLargeBlockBytes on it is mapped
// on its own, on huge-page boundaries, with huge pages asked for: filling it then takes a page
// fault every 2 MB instead of every 4 KB (ten microseconds each on a virtual machine, a hundred
// milliseconds for a job of 100,000 subjects' queue); the heap would map it with small pages. A
// smaller one comes from the heap with the alignment asked (at most a huge page's). Throws
// std::bad_alloc. Freed with FreeLargeBlock, with the same size and alignment.
void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment = alignof(std::max_align_t));
void FreeLargeBlock(void* block, std::size_t bytes, std::size_t alignment = alignof(std::max_align_t)) noexcept;

// AllocateLargeBlock for a container: std::vector<Entry, LargeBlockAllocator<Entry>>.
template <class T>
struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLargeBlock(count * sizeof(T), alignof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept { FreeLargeBlock(block, count * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Asks the system for huge pages (2 MB at a fault instead of 4 KB) in the heap of the calling
// thread, when it is one of glibc's thread heaps: a thread that fills tens of megabytes there
// (an open's worker) then takes a page fault for every 512 pages it writes, where each fault
// costs ten microseconds on a virtual machine. The memory held is the same: the pages the heap
// gives back still go, whole huge pages at once. Elsewhere (the main thread's heap, another
// allocator) it does nothing; nor where the system gives huge pages to every heap, or to none.
// Cheap after the first call on a heap. Withdraw the advice once the heavy filling is over
// (WithdrawHugePagesAdvice).
void AdviseHugePagesForThreadHeap();

// Asks the system for huge pages in the main thread's heap (the program break's), from its start
// to where it reaches now, when it is the calling thread's: the opening thread of a large job
// fills its subjects there, largely in the place the last job's close freed or the heap gave
// back (a fault for each of its pages otherwise). It is the heap that every part of the program
// shares, so the advice is for the time of an open only: withdraw it with the rest. Nothing
// elsewhere (another thread, another allocator), nor where the system decides alone.
void AdviseHugePagesForMainHeap();

// Withdraws the advice from every heap it was given to: their huge pages stay as they are, but
// the system no longer gathers a heap's scattered pages into new huge ones in the background,
// which would hold a whole huge page again for a few small blocks left where the heap had given
// its freed memory back.
void WithdrawHugePagesAdvice();
