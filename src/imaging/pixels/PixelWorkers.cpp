/*
 * Splits one call's work between the calling thread and idle pool threads. A thread-local flag,
 * set around each share once a helper has started, makes nested calls run serially. The caller
 * returns only after its helpers finish.
 */
#include "imaging/pixels/PixelWorkers.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vekImage {

namespace {

thread_local bool t_serial = false;

} // namespace

SerialPixelWork::SerialPixelWork() : m_was(t_serial)
{
    t_serial = true;
}

SerialPixelWork::~SerialPixelWork()
{
    // Restoring the earlier value, not false, keeps an outer guard in force when guards nest.
    t_serial = m_was;
}

void runWorkers(int threads, const std::function<void(int, bool)>& worker)
{
    if (t_serial || threads <= 1) {
        worker(0, true);
        return;
    }
    QSemaphore helpersDone;
    int helpers = 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int i = 1; i < threads; ++i) {
        if (!pool->tryStart([&, i] {
                {
                    const SerialPixelWork serial;
                    worker(i, false);
                }
                helpersDone.release();
            }))
            break;
        ++helpers;
    }
    if (helpers == 0) {
        worker(0, true);
        return;
    }
    {
        const SerialPixelWork serial;
        worker(0, true);
    }
    // Helpers use worker and helpersDone by reference, so this frame must outlive each one's
    // release.
    helpersDone.acquire(helpers);
}

// An unknown core count is reported as 0 and becomes 1; 16 becomes 8.
int PixelWorkerLimit() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

void KeepPixelWorkers()
{
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // Each waits for the others, so that none takes two parts and every thread is started.
    const int threads = PixelWorkerLimit();
    std::atomic<int> started{0};
    runWorkers(threads, [&](int, bool) {
        started.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        // If fewer helpers started, the count never reaches threads; the deadline ends the wait.
        while (started.load() < threads && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    });
}

} // namespace vekImage
