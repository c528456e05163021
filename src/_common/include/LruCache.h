// The one least-recently-used cache core behind the program's object caches (image objects,
// page images, masks, graphics). Every read and write stamps its entry from a 64-bit use counter,
// so two uses never share a stamp and the counter never wraps; eviction takes the lowest stamp
// first and the cache never holds more than its limits, not even for a moment between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class LruCache {
public:
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    explicit LruCache(std::size_t maxCount, std::size_t maxBytes = unlimited)
        : m_maxCount(maxCount), m_maxBytes(maxBytes)
    {
    }

    // The entry for key, stamped as just used; null when absent.
    Value* find(const Key& key)
    {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return nullptr;
        touch(it);
        return &it->second.value;
    }

    // The entry for key without stamping it (reports, tests).
    const Value* peek(const Key& key) const
    {
        auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->second.value;
    }

    bool contains(const Key& key) const { return m_entries.find(key) != m_entries.end(); }

    // Stores value under key (replacing an entry of that key), then evicts the least recently used
    // others until the limits hold. An entry that alone passes the byte limit is not kept: the
    // result says whether the cache holds it.
    bool put(const Key& key, Value value, std::size_t bytes = 0)
    {
        remove(key);
        if (m_maxCount == 0 || bytes > m_maxBytes)
            return false;
        while (!m_byAge.empty() && (m_entries.size() + 1 > m_maxCount || m_bytes + bytes > m_maxBytes))
            evictOldest();
        auto [it, inserted] = m_entries.emplace(key, Entry{std::move(value), bytes, 0});
        (void)inserted;
        m_bytes += bytes;
        touch(it);
        return true;
    }

    // Counts key's entry at `bytes` from now on, its stamp unchanged, then evicts the least
    // recently used until the limits hold (the entry itself too when it alone passes the byte
    // limit). False when key is absent or went.
    bool reweigh(const Key& key, std::size_t bytes)
    {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return false;
        if (bytes > m_maxBytes) {
            erase(it);
            return false;
        }
        m_bytes = m_bytes - it->second.bytes + bytes;
        it->second.bytes = bytes;
        while (!m_byAge.empty() && (m_entries.size() > m_maxCount || m_bytes > m_maxBytes))
            evictOldest();
        return contains(key);
    }

    bool remove(const Key& key)
    {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return false;
        erase(it);
        return true;
    }

    // Removes every entry whose key and value satisfy pred; returns how many went.
    template <class Pred>
    std::size_t removeIf(Pred pred)
    {
        std::size_t removed = 0;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            auto next = std::next(it);
            if (pred(it->first, it->second.value)) {
                erase(it);
                ++removed;
            }
            it = next;
        }
        return removed;
    }

    void clear()
    {
        m_byAge.clear();
        m_entries.clear();
        m_bytes = 0;
    }

    // New limits apply at once: entries past them are evicted, oldest first.
    void setLimits(std::size_t maxCount, std::size_t maxBytes = unlimited)
    {
        m_maxCount = maxCount;
        m_maxBytes = maxBytes;
        while (!m_byAge.empty() && (m_entries.size() > m_maxCount || m_bytes > m_maxBytes))
            evictOldest();
    }

    template <class F>
    void forEach(F f) const
    {
        for (const auto& [key, entry] : m_entries)
            f(key, entry.value);
    }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    std::size_t bytes() const { return m_bytes; }
    std::size_t maxCount() const { return m_maxCount; }
    std::size_t maxBytes() const { return m_maxBytes; }

private:
    struct Entry {
        Value value;
        std::size_t bytes;
        std::uint64_t stamp;
    };
    using Entries = std::unordered_map<Key, Entry, Hash, Equal>;

    // A new stamp is always the largest, so its age entry goes at the end; a re-stamp moves the
    // entry's own node there instead of allocating another.
    void touch(typename Entries::iterator it)
    {
        if (it->second.stamp == m_uses && it->second.stamp != 0)
            return;
        const std::uint64_t stamp = ++m_uses;
        if (it->second.stamp != 0) {
            auto node = m_byAge.extract(it->second.stamp);
            node.key() = stamp;
            m_byAge.insert(m_byAge.end(), std::move(node));
        } else {
            m_byAge.emplace_hint(m_byAge.end(), stamp, &it->first);
        }
        it->second.stamp = stamp;
    }

    void erase(typename Entries::iterator it)
    {
        m_byAge.erase(it->second.stamp);
        m_bytes -= it->second.bytes;
        // The value goes last, so an object whose release calls back into the cache finds it
        // consistent.
        [[maybe_unused]] Value released = std::move(it->second.value);
        m_entries.erase(it);
    }

    void evictOldest() { erase(m_entries.find(*m_byAge.begin()->second)); }

    std::size_t m_maxCount;
    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::uint64_t m_uses = 0;
    Entries m_entries;
    // Stamp → the entry's key. Keys live in the map's nodes, which stay put when it rehashes
    // (its iterators do not).
    std::map<std::uint64_t, const Key*> m_byAge;
};
