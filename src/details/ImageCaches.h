// The caches of engine pictures: the image object cache (a picture by key with the rotated,
// adjusted and keyed copies that drawing asks for; the document keeps one for its images and two
// for its backgrounds) and the one page-image cache that page rendering reuses from page to page.
// Both sit on the program's one least-recently-used core.
#pragma once

#include "_common/include/LruCache.h"
#include "details/ImagesList.h"
#include "imaging/pixels/Bitmap.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

struct QStringHasher {
    std::size_t operator()(const QString& text) const noexcept { return qHash(text); }
};

class ImageObjectCache {
public:
    static constexpr std::size_t kByteLimit = 32u * 1024u * 1024u;

    explicit ImageObjectCache(std::size_t maxEntries);

    // Stores or replaces the picture of key (the caller keeps its own reference); the variants of
    // an earlier picture of key go.
    void Put(const QString& key, vekImage::BitmapPtr object, const ImageAdjustments& adjustments, const ChromaKey& chromaKey,
             std::int32_t rotation);
    // The picture as put, or null; does not count as a use.
    vekImage::BitmapPtr GetObject(const QString& key) const;
    // The plain variant (rotated and adjusted) or, with plain false, the keyed one where the key
    // keys (else the plain one); built on the first request. Null when absent or building failed.
    vekImage::BitmapPtr GetVariant(const QString& key, bool plain);
    bool Contains(const QString& key) const { return m_cache.contains(key); }
    void Erase(const QString& key) { m_cache.remove(key); }
    void Clear() { m_cache.clear(); }

    std::size_t GetCount() const { return m_cache.size(); }
    // The estimated bytes held (a picture alone above the limit counts as the limit).
    std::size_t GetTotalBytes() const { return m_cache.bytes(); }

    // The byte budget of a picture: 3 bytes a pixel, plus up to 512 KiB for a mask, plus a third
    // for an alpha channel.
    static std::size_t EstimateBytes(const vekImage::IBitmap* bitmap);

private:
    struct Entry {
        vekImage::BitmapPtr base;
        vekImage::BitmapPtr plain;
        vekImage::BitmapPtr keyed;
        ImageAdjustments adjustments;
        ChromaKey chromaKey;
        std::int32_t rotation = 0;
        std::size_t baseBytes = 0;
        std::size_t variantBytes = 0;
    };
    bool buildVariants(Entry& entry) const;
    void store(const QString& key, Entry entry);

    LruCache<QString, Entry, QStringHasher> m_cache;
};

class PageImageCache {
public:
    explicit PageImageCache(std::size_t maxEntries = 8) : m_cache(maxEntries) {}

    // Does not count as a use.
    bool Contains(const QString& key) const { return m_cache.contains(key); }
    // The object of key (counted as a use), or null.
    com::UnknownPtr Find(const QString& key);
    // Stores or replaces; at the limit the least recently used other entry goes first.
    void Insert(const QString& key, com::UnknownPtr object);
    void Clear() { m_cache.clear(); }
    std::size_t GetCount() const { return m_cache.size(); }

private:
    LruCache<QString, com::UnknownPtr, QStringHasher> m_cache;
};

// The one page-image cache of the process: emptied after every print run and whenever a job is
// cleared.
PageImageCache& GetPageImageCache();

// The full-quality pictures of one print run, corrected as they print, kept from page to page so
// that a picture on a pack page, its class composite and its group page is read and decoded once.
// Bounded by a byte budget (the least recently used go first); a picture larger than the whole
// budget is used and let go. A picture counts what it holds: the file's bytes while its decoding
// waits (output that takes a JPEG as it is never decodes it), its pixels once decoded, so that a
// class composite of many camera-size photos keeps them all from cell to cell. Holds nothing
// outside a run: a picture changed between runs is read anew.
class PrintPictureCache {
public:
    // Starts a run with a budget in bytes; 0 takes the default for this machine.
    void Begin(std::size_t budget);
    // Ends the run: every picture goes.
    void End();
    bool IsActive() const { return m_active; }

    // The picture of key, counted as a use; null when absent or outside a run.
    vekImage::BitmapPtr Find(const QString& key);
    // Keeps a picture just loaded for key (a load, whether it stays or not); nothing outside a run.
    void Put(const QString& key, vekImage::BitmapPtr picture);
    // A page of the run is out: the pictures none of the last kIdlePages pages used go, however
    // much of the budget is left. A run's pages come a class at a time (its packs, composites
    // and group pages), and a school's thousands of photos would otherwise stay until the end.
    void PageDone();
    static constexpr std::uint64_t kIdlePages = 64;

    // The budget of the run under way or of the last one.
    std::size_t GetBudget() const { return m_budget; }
    std::size_t GetCount() const { return m_cache.size(); }
    std::size_t GetTotalBytes() const { return m_cache.bytes(); }
    // The most bytes held at once since Begin, and the pictures loaded since Begin.
    std::size_t GetPeakBytes() const { return m_peak; }
    std::size_t GetLoads() const { return m_loads; }
    // The pictures handed out undecoded that are watched for their decoding: at most those a
    // page still holds besides this cache.
    std::size_t GetWatchedCount() const { return m_watched.size(); }

    // The memory a picture holds: while its decoding waits, what it keeps meanwhile; once
    // decoded, its pixels, twice when a mask is composed over them.
    static std::size_t BytesOf(const vekImage::IBitmap& picture);
    // An eighth of the machine's memory, within 128 MiB and 2 GiB: a class's pictures fit on a
    // studio machine, and a small one keeps room for the pages themselves.
    static std::size_t DefaultBudget();

private:
    struct Held {
        vekImage::BitmapPtr picture;
        // Counted at what it holds while its decoding waits (the count's own record, changed
        // where the cache is only looked at).
        mutable bool waits = false;
        // The page under way when it was last used.
        std::uint64_t page = 0;
    };
    // Counts anew the watched pictures that were decoded since: the pages decode a picture after
    // taking it from here.
    void recountDecoded();
    // Counts key's picture at its pixels when it was counted waiting and has been decoded; false
    // when that made it go.
    bool recount(const QString& key, const Held& held);
    void watch(const QString& key, const Held& held);
    void notePeak();

    LruCache<QString, Held, QStringHasher> m_cache{0, 0};
    // The pictures counted while they waited that were handed out since: only a holder besides
    // this cache can decode one. One that only this cache holds is no longer watched (a whole
    // run's photos would be walked on every look-up of a run that never decodes them); it is
    // watched again when handed out again.
    QSet<QString> m_watched;
    bool m_active = false;
    std::size_t m_budget = 0;
    std::size_t m_peak = 0;
    std::size_t m_loads = 0;
    std::uint64_t m_page = 0;
};

PrintPictureCache& GetPrintPictureCache();
