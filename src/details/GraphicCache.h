// GraphicCache: loaded job graphics under a text key (a graphic id, or a file name as asked), each
// with the modification time of the file it came from, so that a graphic drawn again is neither
// read from the job file nor loaded from disk a second time. The document keeps one for draft and
// one for final graphics; both sit on the program's one least-recently-used core.
//
// The cache is written over its entry type (the graphic image with its two texts, which lives
// with the job lists above this library); `GraphicCache` names the instance over that entry.
#pragma once

#include "_common/include/LruCache.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <cstddef>
#include <utility>

template <class Entry>
class BasicGraphicCache {
public:
    static constexpr std::size_t kDocumentCapacity = 16;

    explicit BasicGraphicCache(std::size_t capacity = kDocumentCapacity) : m_cache(capacity) {}

    // Not a use. Keys are compared exactly, letter case included.
    bool Has(const QString& key) const { return m_cache.contains(key); }
    // A copy of the entry of key, counted as a use; the empty entry when the key has none.
    Entry Get(const QString& key)
    {
        const Node* node = m_cache.find(key);
        return node ? node->entry : Entry();
    }
    // The modification time stored with key's entry; invalid when it was put without one or the
    // key has no entry.
    QDateTime GetFileTime(const QString& key) const
    {
        const Node* node = m_cache.peek(key);
        return node ? node->fileTime : QDateTime();
    }
    // Stores or replaces the entry of key. At the capacity the least recently used other entry
    // goes first and its graphic is released: the capacity is never passed.
    void Put(const QString& key, Entry entry, QDateTime fileTime = QDateTime())
    {
        m_cache.put(key, Node{std::move(entry), std::move(fileTime)});
    }
    void Remove(const QString& key) { m_cache.remove(key); }
    void Clear() { m_cache.clear(); }

    std::size_t GetCount() const { return m_cache.size(); }
    std::size_t GetCapacity() const { return m_cache.maxCount(); }

private:
    struct Node {
        Entry entry;
        QDateTime fileTime;
    };
    struct KeyHash {
        std::size_t operator()(const QString& key) const noexcept { return qHash(key); }
    };

    LruCache<QString, Node, KeyHash> m_cache;
};
