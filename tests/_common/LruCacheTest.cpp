#include "_common/include/LruCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Cache = LruCache<std::string, std::shared_ptr<int>>;

std::vector<std::string> keysOf(const Cache& cache)
{
    std::vector<std::string> keys;
    cache.forEach([&](const std::string& key, const std::shared_ptr<int>&) { keys.push_back(key); });
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(LruCache, EvictsTheLeastRecentlyUsedAndAReadProtects)
{
    Cache cache(3);
    auto a = std::make_shared<int>(1);
    std::weak_ptr<int> watchA = a;
    cache.put("a", std::move(a));
    cache.put("b", std::make_shared<int>(2));
    cache.put("c", std::make_shared<int>(3));
    ASSERT_NE(cache.find("a"), nullptr); // "b" is now the oldest
    cache.put("d", std::make_shared<int>(4));
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"a", "c", "d"}));

    // A peek does not protect; eviction releases the object.
    ASSERT_NE(cache.peek("a"), nullptr);
    cache.put("e", std::make_shared<int>(5));
    cache.put("f", std::make_shared<int>(6));
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"d", "e", "f"}));
    EXPECT_TRUE(watchA.expired());
}

TEST(LruCache, ReplacingAKeyNeverPassesTheLimitsAndByteLimitsEvictOldestFirst)
{
    Cache cache(2, 100);
    cache.put("a", std::make_shared<int>(1), 40);
    cache.put("b", std::make_shared<int>(2), 40);
    cache.put("a", std::make_shared<int>(3), 50); // replaces, "b" stays (90 bytes)
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(**cache.find("a"), 3);
    EXPECT_EQ(cache.bytes(), 90u);

    cache.put("c", std::make_shared<int>(4), 30); // over both limits: "b" (oldest) goes, then fits
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(cache.bytes(), 80u);

    EXPECT_FALSE(cache.put("huge", std::make_shared<int>(5), 101));
    EXPECT_FALSE(cache.contains("huge"));
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"a", "c"}));

    cache.setLimits(1);
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"c"}));
    EXPECT_EQ(cache.bytes(), 30u);
}

// An entry counted anew keeps its age: growing, it pushes out the oldest others first, itself
// only when it alone passes the byte limit or is the oldest.
TEST(LruCache, AnEntryCountedAnewKeepsItsAgeAndEvictsTheOldestFirst)
{
    Cache cache(Cache::unlimited, 100);
    for (const char* key : {"a", "b", "c", "d"})
        cache.put(key, std::make_shared<int>(1), 10);
    ASSERT_NE(cache.find("a"), nullptr); // "b" is the oldest
    EXPECT_TRUE(cache.reweigh("c", 75)); // 105: "b" goes
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(cache.bytes(), 95u);
    EXPECT_TRUE(cache.reweigh("c", 5)); // shrinking evicts nothing
    EXPECT_EQ(cache.bytes(), 25u);
    EXPECT_FALSE(cache.reweigh("c", 90)); // "c" is the oldest now: it goes, "d" and "a" stay
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(cache.bytes(), 20u);
    EXPECT_FALSE(cache.reweigh("d", 101));
    EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"a"}));
    EXPECT_EQ(cache.bytes(), 10u);
    EXPECT_FALSE(cache.reweigh("gone", 1));
}

TEST(LruCache, StaysConsistentAcrossRehashesAndRemovals)
{
    LruCache<int, int> cache(64);
    for (int i = 0; i < 1000; ++i) {
        cache.put(i, i);
        if (i % 3 == 0)
            cache.find(i / 2);
        if (i % 7 == 0)
            cache.remove(i - 1);
        ASSERT_LE(cache.size(), 64u);
    }
    const std::size_t before = cache.size();
    EXPECT_EQ(cache.removeIf([](int key, int) { return key % 2 == 0; }) + cache.size(), before);
    cache.forEach([](int key, int value) { EXPECT_EQ(key, value); EXPECT_NE(key % 2, 0); });
    cache.clear();
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(cache.find(999), nullptr);
}

} // namespace
