// CMaskCache: the job's loaded mask pictures, kept by name and number so that pages drawn again
// and again do not read the same mask from the job file each time. The document keeps one for
// draft and one for final masks; both sit on the program's one least-recently-used core.
#pragma once

#include "_common/include/LruCache.h"
#include "imaging/pixels/Bitmap.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>

class CMaskCache {
public:
    static constexpr std::size_t kDocumentCapacity = 16;

    explicit CMaskCache(std::size_t capacity = kDocumentCapacity) : m_cache(capacity) {}

    // Whether (name, number) has an entry; not a use. Names are compared exactly, letter case
    // included.
    bool Has(const QString& name, std::int32_t number) const { return m_cache.contains(Key{name, number}); }
    // The picture of (name, number) (null when the entry holds none, or when there is no entry),
    // counted as a use.
    vekImage::BitmapPtr GetImage(const QString& name, std::int32_t number)
    {
        const vekImage::BitmapPtr* image = m_cache.find(Key{name, number});
        return image ? *image : nullptr;
    }
    // Stores or replaces the picture of (name, number); a null picture is kept too (a mask that
    // could not be loaded is not tried again on every draw). At the capacity the least recently
    // used other entry goes first and its picture is released.
    void Put(const QString& name, std::int32_t number, vekImage::BitmapPtr image)
    {
        m_cache.put(Key{name, number}, std::move(image));
    }
    // Erases the entry (name, 0), the one the document's masks use; entries of other numbers stay.
    void Remove(const QString& name) { m_cache.remove(Key{name, 0}); }
    void Clear() { m_cache.clear(); }

    std::size_t GetCount() const { return m_cache.size(); }
    std::size_t GetCapacity() const { return m_cache.maxCount(); }

private:
    struct Key {
        QString name;
        std::int32_t number = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept { return qHash(key.name, std::size_t(key.number)); }
    };

    LruCache<Key, vekImage::BitmapPtr, KeyHash> m_cache;
};
