// What the first print run in a process would otherwise pay for itself, made ready beforehand:
// the program asks for it once its window is on the screen, long before the user's first Print.
#pragma once

#include <cstddef>

// The memory a print run works in, mapped once: the run's pictures, page layers and file buffers
// then land on pages the process already has, as every later run's do. And the fonts of the
// engine's texts, found and shaped for this thread, the JPEG codec and the PDF's colour space.
// Keeps what a run keeps anyway; a second call does nothing. Call it on the thread that prints;
// the memory is mapped on a thread of its own and may still be when it returns.
void PrepareForPrinting();

// Blocks below the print run's memory come from the heap, which keeps twice as much free before
// giving any back (see PrepareForPrinting, which asks for it too). Once for the process: later
// calls change nothing.
void UseRunHeapThresholds();

// Returns once the memory PrepareForPrinting maps is mapped (at once when it was not asked to).
void WaitUntilPreparedForPrinting();

// Gives the heap's free pages back to the system (a job's open or close frees much of what it
// built on the way), then maps the print run's memory again when PrepareForPrinting had mapped
// it: the trim takes back those pages too, and the first Print after the open would pay for them.
// Freed memory of up to kFreedMemoryKept beyond the run's is kept instead (see there).
void GiveBackFreedMemory();

// The freed memory the heap keeps in memory besides the print run's: the open and close of a
// job of some thousands of subjects free less than this, and the next open, or the same job's
// again, fills those pages instead of taking a page fault for each of them (ten microseconds on
// a virtual machine, half such an open's time). The bytes a large job's open read free far more,
// and go back; so does a large job's close, when the program gives back what it freed (it keeps
// that for an open that follows soon).
inline constexpr std::size_t kFreedMemoryKept = std::size_t(16) << 20;

// How much heap PrepareForPrinting maps: more than a class's run holds at once.
inline constexpr std::size_t kPrintRunMemory = std::size_t(16) << 20;
