#include "imaging/pixels/PixelWorkers.h"

#include <QSemaphore>
#include <QThreadPool>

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
    helpersDone.acquire(helpers);
}

} // namespace vekImage
