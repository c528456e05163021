#include "pages/DraftPrefetch.h"

#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/pixels/PixelWorkers.h"

#include <QSize>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace vekImage;

namespace {

// The size a draft's copy is reduced to: the size its picture is drawn at in a known box, else
// about `bytes`; the draft's own size when it is no larger.
QSize CopySize(int width, int height, std::int64_t bytes, const DraftBox& box)
{
    if (width <= 0 || height <= 0)
        return {width, height};
    if (box.known()) {
        // As the hole lays the picture out: fitted inside its frame.
        const double k = std::min(box.width / width, box.height / height);
        if (k >= 1.0)
            return {width, height};
        return {std::clamp(int(std::lround(width * k)), 1, width), std::clamp(int(std::lround(height * k)), 1, height)};
    }
    const std::int64_t area = std::int64_t(width) * height;
    if (area * 3 <= bytes)
        return {width, height};
    const double f = std::sqrt(double(bytes) / 3.0 / double(area));
    return {std::max(1, int(width * f)), std::max(1, int(height * f))};
}

} // namespace

BitmapPtr ReducedDraftCopy(const BitmapPtr& draft, std::int64_t bytes, const DraftBox& box)
{
    const QSize size = CopySize(draft->width(), draft->height(), bytes, box);
    if (size == QSize(draft->width(), draft->height()))
        return draft;
    const auto small = Bitmap::create();
    if (!small)
        return nullptr;
    checkEngineResult(small->copyFrom(*draft), iid::Bitmap);
    checkEngineResult(small->resample(size.width(), size.height(), ResampleFilter::Fast), iid::Bitmap);
    return small;
}

BitmapPtr DecodeReducedDraft(QByteArray stored, std::int64_t bytes, const DraftBox& box)
{
    try {
        ByteArrayStream stream(std::move(stored));
        const auto draft = Bitmap::create();
        // A JPEG draft comes at the halving scale the copy needs: quicker to decode, and less to
        // reduce after.
        if (!draft || draft->loadFromStream(stream, bytes) != S_OK)
            return nullptr;
        // The decoded draft is this call's own: it is reduced in place, as ReducedDraftCopy
        // reduces its copy.
        const QSize size = CopySize(draft->width(), draft->height(), bytes, box);
        if (size == QSize(draft->width(), draft->height()))
            return draft;
        checkEngineResult(draft->resample(size.width(), size.height(), ResampleFilter::Fast), iid::Bitmap);
        return draft;
    } catch (...) {
        return nullptr;
    }
}

std::vector<BitmapPtr> DecodeDraftsWhileReading(const std::vector<std::int64_t>& budgets, int threads,
                                                const std::function<QByteArray(std::size_t)>& read,
                                                const std::function<void()>& ownWork,
                                                const std::vector<DraftBox>& boxes)
{
    const std::size_t count = budgets.size();
    std::vector<BitmapPtr> copies(count);
    std::vector<QByteArray> stored(count);
    // Records read and not yet taken stay within this many: a class's drafts are not all held
    // as bytes at once. Before this thread does its own work they may be three times as many, so
    // that the decoders have enough to go on while it is away from the reading.
    constexpr std::size_t kAhead = 32;
    constexpr std::size_t kAheadOfOwnWork = 3 * kAhead;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t readCount = 0; // records [0, readCount) are read; under lock
    std::size_t next = 0;      // the next record to decode; under lock
    std::exception_ptr failure;
    // Decodes the next record read, the lock released meanwhile; false when none is waiting.
    const auto decodeNext = [&](std::unique_lock<std::mutex>& hold) {
        if (next >= readCount)
            return false;
        const std::size_t i = next++;
        QByteArray bytes = std::move(stored[i]);
        hold.unlock();
        BitmapPtr copy = bytes.isEmpty() ? nullptr : DecodeReducedDraft(std::move(bytes), budgets[i], i < boxes.size() ? boxes[i] : DraftBox());
        hold.lock();
        // No one waits for a decode to end (the threads wait only for records): waking them here
        // cost every decode a round of futex calls.
        copies[i] = std::move(copy);
        return true;
    };
    runWorkers(int(std::min<std::size_t>(std::size_t(std::max(1, threads)), std::max<std::size_t>(1, count))),
               [&](int index, bool) {
                   std::unique_lock<std::mutex> hold(lock);
                   if (index == 0) {
                       // The caller's own work, once: only a head start, so what it throws is
                       // dropped (the caller meets the same work later).
                       bool ownWorkDone = !ownWork || count < 2;
                       const auto doOwnWork = [&] {
                           ownWorkDone = true;
                           hold.unlock();
                           try {
                               ownWork();
                           } catch (...) {
                           }
                           hold.lock();
                       };
                       for (std::size_t i = 0; i < count; ++i) {
                           // Far ahead of the decoders: this thread does its own work, or decodes
                           // one, rather than wait.
                           while (readCount - next >= (ownWorkDone ? kAhead : kAheadOfOwnWork)) {
                               if (!ownWorkDone)
                                   doOwnWork();
                               else if (!decodeNext(hold))
                                   break;
                           }
                           hold.unlock();
                           QByteArray bytes;
                           try {
                               bytes = read(i);
                           } catch (...) {
                               // The helpers finish what they hold and go; the failure is the
                               // caller's.
                               failure = std::current_exception();
                           }
                           hold.lock();
                           stored[i] = std::move(bytes);
                           readCount = failure ? count : i + 1;
                           // One record wakes one decoder; the last (or a failure) wakes all, so
                           // that those with nothing left go.
                           if (readCount == count)
                               changed.notify_all();
                           else
                               changed.notify_one();
                           if (failure)
                               break;
                       }
                       // The helpers have every record: this thread does its own work, if the
                       // decoders never fell far enough behind for it, before it joins them.
                       if (!ownWorkDone && !failure)
                           doOwnWork();
                   }
                   for (;;) {
                       if (decodeNext(hold))
                           continue;
                       if (readCount == count)
                           return;
                       changed.wait(hold, [&] { return next < readCount || readCount == count; });
                   }
               });
    if (failure)
        std::rethrow_exception(failure);
    return copies;
}

DraftPrefetch::DraftPrefetch(std::size_t capacity, int threads) : m_threadCount(std::max(1, threads))
{
    m_slots.reserve(capacity);
}

DraftPrefetch::~DraftPrefetch()
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void DraftPrefetch::add(Item item)
{
    if (m_slots.size() == m_slots.capacity())
        return;
    {
        // The threads read only slots below m_added, published under the lock.
        const std::lock_guard<std::mutex> hold(m_lock);
        m_slots.push_back({std::move(item), {}});
        m_added = m_slots.size();
    }
    m_changed.notify_one();
    if (int(m_threads.size()) < m_threadCount && m_threads.size() < m_slots.capacity())
        m_threads.emplace_back([this] { work(); });
}

void DraftPrefetch::close()
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
    }
    m_changed.notify_all();
}

std::size_t DraftPrefetch::size() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_added;
}

bool DraftPrefetch::decodeNext(bool wait)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (wait)
        m_changed.wait(hold, [&] { return m_stop || m_next < m_added || m_closed; });
    if (m_stop || m_next >= m_added)
        return false;
    Slot& slot = m_slots[m_next++];
    hold.unlock();
    slot.copy.bytes = slot.item.bytes;
    slot.copy.box = slot.item.box;
    slot.copy.reduced = DecodeReducedDraft(std::move(slot.item.stored), slot.item.bytes, slot.item.box);
    slot.item.stored = QByteArray();
    hold.lock();
    ++m_finished;
    // Only finish() waits for decodes to end, and only once the items are closed and all taken:
    // waking every thread at each decode cost the others a round of futex calls for nothing.
    if (m_closed && m_finished == m_next)
        m_changed.notify_all();
    return true;
}

void DraftPrefetch::work()
{
    // These threads together decode the class: each picture's own steps stay on its thread.
    const SerialPixelWork serial;
    while (decodeNext(true)) {
    }
}

bool DraftPrefetch::isDone() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_closed && m_finished == m_added;
}

std::map<QString, DraftPrefetch::Copy> DraftPrefetch::finish()
{
    close();
    while (decodeNext(false))
        ++m_byFinish;
    std::size_t taken = 0;
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // Every item was taken; a stopped prefetch only waits for the ones in hand.
        taken = m_next;
        m_changed.wait(hold, [&] { return m_finished >= taken; });
    }
    std::map<QString, Copy> copies;
    for (std::size_t i = 0; i < taken; ++i)
        copies[m_slots[i].item.imageKey] = std::move(m_slots[i].copy);
    return copies;
}
