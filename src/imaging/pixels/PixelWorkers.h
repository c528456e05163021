// Spreading a pixel operation over idle threads of the shared pool.
#pragma once

#include <functional>

namespace vekImage {

// Runs worker(index, reporting) on this thread (index 0, the one that reports progress) and
// on up to threads - 1 helpers. Helpers come from the shared pool, whose threads (and their
// buffers) outlive one call: starting threads and their heaps anew each time cost more than a
// 24 MP shrink. Only idle pool threads are taken, so a caller that itself runs in the pool
// never waits on work queued behind it; with none idle this thread does it all.
// Every worker shares out its work, so worker(0, true) alone does all of it: a call made
// while this thread is one of several doing work side by side (a worker of a call that took
// helpers, or under SerialPixelWork) runs that way, without handing pieces to other threads.
void runWorkers(int threads, const std::function<void(int, bool)>& worker);

// The most threads a pixel operation is spread over: the cores, and at most eight.
int PixelWorkerLimit();

// Starts the pool threads runWorkers takes, as many as PixelWorkerLimit allows, and keeps them
// for as long as the program runs: a program's first picture would start them (a tenth of a
// millisecond each on a virtual machine), and an idle pool lets its threads go after half a
// minute. Called once the program is up, before its first work with pictures.
void KeepPixelWorkers();

// While one lives on a thread, runWorkers called on that thread takes no helpers: the thread is
// one of several that share a larger piece of work (decoders of a class's drafts), and splitting
// each small picture again over the same cores only adds hand-overs.
class SerialPixelWork {
public:
    SerialPixelWork();
    ~SerialPixelWork();
    SerialPixelWork(const SerialPixelWork&) = delete;
    SerialPixelWork& operator=(const SerialPixelWork&) = delete;

private:
    bool m_was;
};

} // namespace vekImage
