// Spreading a pixel operation over idle threads of the shared pool.
#pragma once

#include <functional>

namespace vekImage {

// Runs worker(index, reporting) on this thread (index 0, the one that reports progress) and
// on up to threads - 1 helpers. Helpers come from the shared pool, whose threads (and their
// buffers) outlive one call: starting threads and their heaps anew each time cost more than a
// 24 MP shrink. Only idle pool threads are taken, so a caller that itself runs in the pool
// never waits on work queued behind it; with none idle this thread does it all.
void runWorkers(int threads, const std::function<void(int, bool)>& worker);

} // namespace vekImage
