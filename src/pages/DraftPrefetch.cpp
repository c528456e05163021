#include "pages/DraftPrefetch.h"

#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/pixels/PixelWorkers.h"

#include <algorithm>
#include <cmath>

using namespace vekImage;

BitmapPtr ReducedDraftCopy(const BitmapPtr& draft, std::int64_t bytes)
{
    const std::int64_t area = std::int64_t(draft->width()) * draft->height();
    if (area * 3 <= bytes)
        return draft;
    const double f = std::sqrt(double(bytes) / 3.0 / double(area));
    const auto small = Bitmap::create();
    if (!small)
        return nullptr;
    checkEngineResult(small->copyFrom(*draft), iid::Bitmap);
    checkEngineResult(small->resample(std::max(1, int(draft->width() * f)), std::max(1, int(draft->height() * f)),
                                      ResampleFilter::Fast),
                      iid::Bitmap);
    return small;
}

BitmapPtr DecodeReducedDraft(QByteArray stored, std::int64_t bytes)
{
    try {
        ByteArrayStream stream(std::move(stored));
        const auto draft = Bitmap::create();
        if (!draft || draft->loadFromStream(stream) != S_OK)
            return nullptr;
        // The decoded draft is this call's own: it is reduced in place, as ReducedDraftCopy
        // reduces its copy.
        const std::int64_t area = std::int64_t(draft->width()) * draft->height();
        if (area * 3 <= bytes)
            return draft;
        const double f = std::sqrt(double(bytes) / 3.0 / double(area));
        checkEngineResult(draft->resample(std::max(1, int(draft->width() * f)), std::max(1, int(draft->height() * f)),
                                          ResampleFilter::Fast),
                          iid::Bitmap);
        return draft;
    } catch (...) {
        return nullptr;
    }
}

DraftPrefetch::DraftPrefetch(std::vector<Item> items, int threads)
{
    m_slots.reserve(items.size());
    for (Item& item : items)
        m_slots.push_back({std::move(item), {}});
    const int count = int(std::min<std::size_t>(std::size_t(std::max(1, threads)), m_slots.size()));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { work(); });
}

DraftPrefetch::~DraftPrefetch()
{
    m_stop = true;
    for (std::thread& thread : m_threads)
        thread.join();
}

bool DraftPrefetch::decodeNext()
{
    if (m_stop)
        return false;
    const std::size_t i = m_next++;
    if (i >= m_slots.size())
        return false;
    Slot& slot = m_slots[i];
    slot.copy.bytes = slot.item.bytes;
    slot.copy.reduced = DecodeReducedDraft(std::move(slot.item.stored), slot.item.bytes);
    slot.item.stored = QByteArray();
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        ++m_finished;
    }
    m_done.notify_all();
    return true;
}

void DraftPrefetch::work()
{
    // These threads together decode the class: each picture's own steps stay on its thread.
    const SerialPixelWork serial;
    while (decodeNext()) {
    }
}

bool DraftPrefetch::isDone() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_finished == m_slots.size();
}

std::map<QString, DraftPrefetch::Copy> DraftPrefetch::finish()
{
    while (decodeNext())
        ++m_byFinish;
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // Every slot was taken; a stopped prefetch only waits for the ones in hand.
        const std::size_t taken = std::min(m_next.load(), m_slots.size());
        m_done.wait(hold, [&] { return m_finished >= taken; });
    }
    std::map<QString, Copy> copies;
    const std::size_t taken = std::min(m_next.load(), m_slots.size());
    for (std::size_t i = 0; i < taken; ++i)
        copies[m_slots[i].item.imageKey] = std::move(m_slots[i].copy);
    return copies;
}
