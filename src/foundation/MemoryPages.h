// Fresh memory mapped in batches. The first write to a page the process has never used, or that
// the heap gave back, costs a page fault of its own (ten microseconds on a virtual machine, more
// when the write is the kernel's copy of a read): pages asked for together cost the kernel a
// fraction of that.
#pragma once

#include <cstddef>

// Maps the whole pages of [data, data + bytes) for writing now: the ones not mapped yet, in as
// few calls to the kernel as there are runs of them. For a block about to be written whole (a
// stream read into it); a block written only in part would hold pages it never uses. Where the
// kernel cannot (before Linux 5.14), the pages come one by one as they are written.
void MapPagesForWriting(void* data, std::size_t bytes);
