/*
 * Keeps engine pictures for reuse under text keys, each cache on an LruCache. The object cache
 * stores a base picture with its settings, builds the plain and keyed copies when a variant is
 * first asked for, and then stores the entry again at its larger size. The print cache works only
 * between Begin and End. Callers look a picture up, Put what they loaded on a miss, and report
 * each finished page. Because pictures may be decoded after they are handed out, each Find and Put
 * first recounts the watched ones, so the byte budget follows what they hold now.
 */
#include "details/ImageCaches.h"

#include "details/ImageProcessing.h"

#include <algorithm>

#include <unistd.h>

ImageObjectCache::ImageObjectCache(std::size_t maxEntries) : m_cache(maxEntries, kByteLimit) {}

std::size_t ImageObjectCache::EstimateBytes(const vekImage::IBitmap* bitmap)
{
    if (!bitmap)
        return 0;
    // For 1000 by 800 pixels this is 2,400,000 bytes. A mask adds its cap of 524,288, and alpha
    // then adds a third of that sum, 974,762, giving 3,899,050. Negative sizes count as 0.
    std::size_t bytes = std::size_t(std::max(0, bitmap->width())) * std::size_t(std::max(0, bitmap->height())) * 3;
    if (bitmap->hasMask())
        bytes += std::min<std::size_t>(bytes, 0x80000);
    if (bitmap->hasAlpha())
        bytes += bytes / 3;
    return bytes;
}

void ImageObjectCache::store(const QString& key, Entry entry)
{
    // A picture above the whole budget is still kept, alone: counted at the budget, it makes
    // every other entry go and goes itself when the next one comes.
    const std::size_t bytes = std::min(entry.baseBytes + entry.variantBytes, kByteLimit);
    m_cache.put(key, std::move(entry), bytes);
}

void ImageObjectCache::Put(const QString& key, vekImage::BitmapPtr object, const ImageAdjustments& adjustments,
                           const ChromaKey& chromaKey, std::int32_t rotation)
{
    Entry entry;
    entry.base = std::move(object);
    entry.adjustments = adjustments;
    entry.chromaKey = chromaKey;
    entry.rotation = rotation;
    entry.baseBytes = EstimateBytes(entry.base.get());
    store(key, std::move(entry));
}

vekImage::BitmapPtr ImageObjectCache::GetObject(const QString& key) const
{
    const Entry* entry = m_cache.peek(key);
    return entry ? entry->base : nullptr;
}

bool ImageObjectCache::buildVariants(Entry& entry) const
{
    // Clearing first means a failed build leaves no plain variant, which is the mark GetVariant
    // takes as not yet built, so a later request tries again.
    entry.plain.reset();
    entry.keyed.reset();
    entry.variantBytes = 0;
    if (!entry.base)
        return false;
    // With nothing to apply, the variant is the base itself, shared and not copied, so
    // variantBytes stays 0.
    if (entry.adjustments.IsZero() && !entry.chromaKey.Keys() && entry.rotation == 0) {
        entry.plain = entry.base;
        return true;
    }
    vekImage::BitmapPtr plain = NewEngineBitmap();
    if (!plain || FAILED(plain->copyFrom(*entry.base)) || !RotateImageBitmap(*plain, entry.rotation))
        return false;
    vekImage::BitmapPtr keyed;
    // The keyed copy is taken after the rotation but before the adjustments, so the key works on
    // unadjusted colours. Both copies are adjusted afterwards; a null keyed one is passed over.
    if (entry.chromaKey.Keys()) {
        keyed = NewEngineBitmap();
        if (!keyed || FAILED(keyed->copyFrom(*plain)) || !KeyImageBitmap(keyed, entry.chromaKey, entry.rotation))
            return false;
    }
    AdjustImageBitmap(plain, entry.adjustments);
    AdjustImageBitmap(keyed, entry.adjustments);
    entry.variantBytes = EstimateBytes(plain.get()) + EstimateBytes(keyed.get());
    entry.plain = std::move(plain);
    entry.keyed = std::move(keyed);
    return true;
}

vekImage::BitmapPtr ImageObjectCache::GetVariant(const QString& key, bool plain)
{
    Entry* found = m_cache.find(key);
    if (!found)
        return nullptr;
    if (!found->plain) {
        // The build works on a copy, so a failure, or an engine error raised by the adjustments,
        // leaves the cached entry as it was put.
        Entry entry = *found;
        if (!buildVariants(entry))
            return nullptr;
        // Storing again counts the variants' bytes, which may push out other entries. It also
        // replaces the entry, so the earlier pointer must not be used and the key is looked up
        // anew.
        store(key, entry);
        found = m_cache.find(key);
        if (!found)
            return plain || !entry.keyed ? entry.plain : entry.keyed;
    }
    if (plain || !found->keyed)
        return found->plain;
    return found->keyed;
}

com::UnknownPtr PageImageCache::Find(const QString& key)
{
    com::UnknownPtr* found = m_cache.find(key);
    return found ? *found : nullptr;
}

void PageImageCache::Insert(const QString& key, com::UnknownPtr object) { m_cache.put(key, std::move(object)); }

PageImageCache& GetPageImageCache()
{
    static PageImageCache cache(8);
    return cache;
}

void PrintPictureCache::Begin(std::size_t budget)
{
    m_cache.clear();
    m_watched.clear();
    m_budget = budget ? budget : DefaultBudget();
    m_cache.setLimits(LruCache<QString, Held, QStringHasher>::unlimited, m_budget);
    m_active = true;
    m_peak = 0;
    m_loads = 0;
    m_page = 0;
}

void PrintPictureCache::End()
{
    m_cache.clear();
    m_watched.clear();
    m_cache.setLimits(0, 0);
    m_active = false;
}

vekImage::BitmapPtr PrintPictureCache::Find(const QString& key)
{
    if (!m_active)
        return nullptr;
    recountDecoded();
    Held* found = m_cache.find(key);
    // Decoded by a holder that let it go before it was recounted.
    if (!found || !recount(key, *found))
        return nullptr;
    // Stamping the current page restarts the idle count that PageDone checks.
    found->page = m_page;
    vekImage::BitmapPtr picture = found->picture;
    watch(key, *found);
    return picture;
}

void PrintPictureCache::Put(const QString& key, vekImage::BitmapPtr picture)
{
    if (!m_active || !picture)
        return;
    ++m_loads;
    recountDecoded();
    // A watch on an earlier picture of this key must not carry over to its replacement.
    m_watched.remove(key);
    Held held{std::move(picture), false, m_page};
    held.waits = held.picture->pixelsPending();
    const std::size_t bytes = BytesOf(*held.picture);
    // The entry is copied in, not moved, because watch still reads it; a picture the cache did not
    // keep is not watched.
    if (m_cache.put(key, held, bytes))
        watch(key, held);
    notePeak();
}

void PrintPictureCache::PageDone()
{
    if (!m_active)
        return;
    ++m_page;
    // The page numbers are unsigned, so without this return the subtraction below would wrap early
    // in a run and drop every picture. At page 65 the oldest kept page is 1, and pictures last
    // used on page 0 go.
    if (m_page <= kIdlePages)
        return;
    const std::uint64_t oldest = m_page - kIdlePages;
    m_cache.removeIf([&](const QString&, const Held& held) { return held.page < oldest; });
}

void PrintPictureCache::watch(const QString& key, const Held& held)
{
    if (held.waits)
        m_watched.insert(key);
}

bool PrintPictureCache::recount(const QString& key, const Held& held)
{
    if (!held.waits || held.picture->pixelsPending())
        return true;
    // Cleared before the reweigh, since that may remove the very entry held refers to; held is not
    // read afterwards.
    held.waits = false;
    // What it holds now may push the oldest out (itself too, when it alone is above the budget;
    // whoever decoded it still has it).
    const bool kept = m_cache.reweigh(key, BytesOf(*held.picture));
    notePeak();
    return kept;
}

void PrintPictureCache::recountDecoded()
{
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        // Peeking keeps this walk from counting as a use, which would upset the eviction order. A
        // key whose entry has gone, perhaps pushed out by a recount earlier in the walk, gives
        // null here and is dropped from the set.
        const Held* held = m_cache.peek(*it);
        const bool watched = held && held->waits && held->picture->pixelsPending() && held->picture.use_count() > 1;
        if (held && !watched)
            recount(*it, *held);
        it = watched ? std::next(it) : m_watched.erase(it);
    }
}

void PrintPictureCache::notePeak() { m_peak = std::max(m_peak, m_cache.bytes()); }

std::size_t PrintPictureCache::BytesOf(const vekImage::IBitmap& picture)
{
    if (picture.pixelsPending())
        return std::max<std::size_t>(1, picture.pendingBytes());
    // The picture as drawn, counted from its size; a masked one keeps its plain pixels beside
    // the composed ones.
    const std::size_t pixel = picture.bitsPerChannel() > 8 ? 8 : 4;
    // A 4000 by 3000 picture at 8 bits a channel counts 48,000,000 bytes, or 96,000,000 with a
    // mask.
    const std::size_t composed = std::size_t(std::max(0, picture.width())) * std::size_t(std::max(0, picture.height())) * pixel;
    return picture.hasMask() ? 2 * composed : composed;
}

std::size_t PrintPictureCache::DefaultBudget()
{
    constexpr std::size_t kLeast = std::size_t(128) << 20, kMost = std::size_t(2) << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return kLeast;
    const double memory = double(pages) * double(pageSize);
    // 8 GiB of memory gives 1 GiB; 512 MiB would give 64 MiB and is raised to 128 MiB; 32 GiB is
    // cut from 4 GiB to 2 GiB.
    return std::size_t(std::clamp(memory / 8, double(kLeast), double(kMost)));
}

PrintPictureCache& GetPrintPictureCache()
{
    static PrintPictureCache cache;
    return cache;
}
