#include "imaging/pixels/PixelFrames.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vekImage {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Idle frames kept: two pictures of a print run in flight (one drawn while the next loads),
// and never more than this many bytes.
constexpr std::size_t kIdleFrames = 2;
constexpr std::size_t kIdleBytes = std::size_t(512) << 20;

struct Mapping {
    void* base = nullptr;  // what munmap gets
    std::size_t bytes = 0; // a multiple of the huge page
};

class FramePool {
public:
    static FramePool& instance()
    {
        static FramePool* pool = new FramePool; // frames may be freed during exit
        return *pool;
    }

    // A frame of at least `bytes`, idle or new. A frame much larger than asked stays for a
    // picture that needs it.
    Mapping take(std::size_t bytes)
    {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        {
            std::lock_guard lock(mutex_);
            auto best = idle_.end();
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if (it->bytes >= rounded && it->bytes <= rounded + rounded / 2 && (best == idle_.end() || it->bytes < best->bytes))
                    best = it;
            if (best != idle_.end()) {
                const Mapping m = *best;
                idleBytes_ -= m.bytes;
                idle_.erase(best);
                return m;
            }
        }
        return map(rounded);
    }

    void give(Mapping m)
    {
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kIdleFrames && idleBytes_ + m.bytes <= kIdleBytes) {
                idle_.push_back(m);
                idleBytes_ += m.bytes;
                return;
            }
        }
        munmap(m.base, m.bytes);
    }

    void releaseAll()
    {
        std::vector<Mapping> idle;
        {
            std::lock_guard lock(mutex_);
            idle.swap(idle_);
            idleBytes_ = 0;
        }
        for (const Mapping& m : idle)
            munmap(m.base, m.bytes);
    }

    std::size_t idleBytes()
    {
        std::lock_guard lock(mutex_);
        return idleBytes_;
    }

private:
    // Aligned to the huge page, so that the kernel can back all of it with huge pages: a
    // fault then brings two megabytes, not four kilobytes.
    static Mapping map(std::size_t bytes)
    {
        const std::size_t span = bytes + kHugePage;
        void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return {};
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned > start)
            munmap(raw, aligned - start);
        const std::uintptr_t end = start + span, alignedEnd = aligned + bytes;
        if (end > alignedEnd)
            munmap(reinterpret_cast<void*>(alignedEnd), end - alignedEnd);
        void* base = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        madvise(base, bytes, MADV_HUGEPAGE);
#endif
        return {base, bytes};
    }

    std::mutex mutex_;
    std::vector<Mapping> idle_;
    std::size_t idleBytes_ = 0;
};

} // namespace

QImage allocateFrame(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return {};
    const qsizetype stride = qsizetype(width) * 4;
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    // Pooled frames are laid out for four bytes a pixel; other formats are plain QImages.
    if (bytes < kPooledFrameBytes || QImage::toPixelFormat(format).bitsPerPixel() != 32)
        return QImage(width, height, format);
    const Mapping m = FramePool::instance().take(bytes);
    if (!m.base)
        return QImage(width, height, format);
    auto* held = new Mapping(m);
    return QImage(static_cast<uchar*>(m.base), width, height, stride, format,
                  [](void* info) {
                      auto* mapping = static_cast<Mapping*>(info);
                      FramePool::instance().give(*mapping);
                      delete mapping;
                  },
                  held);
}

void releaseIdleFrames() { FramePool::instance().releaseAll(); }

std::size_t idleFrameBytes() { return FramePool::instance().idleBytes(); }

} // namespace vekImage
