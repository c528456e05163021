#include "imaging/pixels/PixelWorkers.h"

#include <QSemaphore>
#include <QThreadPool>

namespace vekImage {

void runWorkers(int threads, const std::function<void(int, bool)>& worker)
{
    QSemaphore helpersDone;
    int helpers = 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int i = 1; i < threads; ++i) {
        if (!pool->tryStart([&, i] {
                worker(i, false);
                helpersDone.release();
            }))
            break;
        ++helpers;
    }
    worker(0, true);
    helpersDone.acquire(helpers);
}

} // namespace vekImage
