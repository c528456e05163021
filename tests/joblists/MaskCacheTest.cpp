/*
 * Runs short scripts of cache calls against CMaskCache and checks which keys remain and which
 * pictures were let go. Each script is a row of data, and one parameterised body carries out its
 * steps in order, then compares the end state with two expected sets. The body hands every new
 * picture to the cache and keeps only a weak reference, so an expired reference shows that the
 * cache dropped it. A separate test covers a null picture and an absent key.
 */
#include "joblists/MaskCache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One step of a scenario: "put" (a new picture), "again" (put the picture it already holds),
// "has", "get", "remove" (by name), "clear".
struct Step {
    // Compared by text in the test body, so it must be spelled exactly as listed; another word
    // matches no branch and the step then only checks the count.
    const char* op;
    const char* name = "";
    // Ignored by "remove", which passes the name alone.
    std::int32_t number = 0;
};

struct Scenario {
    const char* what;
    std::size_t capacity;
    std::vector<Step> steps;
    std::set<std::string> kept;     // "name/number" entries present at the end
    // Written "name/number#n", where n counts the "put" steps from 0, so two pictures put under
    // one key stay apart. An "again" step uses up no n.
    std::set<std::string> released; // pictures whose last holder was the cache
};

std::string label(const char* name, std::int32_t number) { return std::string(name) + "/" + std::to_string(number); }

class MaskCacheScenario : public testing::TestWithParam<Scenario> {};

} // namespace

TEST_P(MaskCacheScenario, KeepsAndReleasesAsTheLeastRecentlyUsedCore)
{
    const Scenario& s = GetParam();
    CMaskCache cache(s.capacity);
    // The test holds only weak references: a picture expires exactly when the cache lets go.
    std::map<std::string, std::weak_ptr<vekImage::IBitmap>> pictures;
    std::vector<std::string> labels;
    for (const Step& step : s.steps) {
        const std::string op = step.op;
        const std::string key = label(step.name, step.number);
        if (op == "put") {
            // This local pointer dies with the branch, after which the cache is the only holder
            // left.
            auto picture = vekImage::Bitmap::create();
            // A picture put again under its key holds the same engine object once.
            pictures[key + "#" + std::to_string(labels.size())] = picture;
            labels.push_back(key);
            cache.Put(step.name, step.number, picture);
        } else if (op == "again") {
            auto picture = cache.GetImage(step.name, step.number);
            ASSERT_TRUE(picture) << key;
            // Counts this local copy along with the cache's own, so a second reference kept by Put
            // would show as a higher number.
            const long before = picture.use_count();
            cache.Put(step.name, step.number, picture);
            EXPECT_EQ(picture.use_count(), before) << "putting the same picture takes no second reference";
        } else if (op == "has") {
            EXPECT_TRUE(cache.Has(step.name, step.number)) << key;
        } else if (op == "get") {
            EXPECT_TRUE(cache.GetImage(step.name, step.number)) << key;
        } else if (op == "remove") {
            cache.Remove(step.name);
        } else if (op == "clear") {
            cache.Clear();
        }
        EXPECT_LE(cache.GetCount(), s.capacity) << "the capacity is never passed";
    }

    std::set<std::string> kept;
    for (const std::string& key : labels) {
        // "m/7" splits at index 1 into the name m and the number 7, which works as long as no name
        // holds a slash.
        const auto slash = key.find('/');
        if (cache.Has(QString::fromStdString(key.substr(0, slash)), std::stoi(key.substr(slash + 1))))
            kept.insert(key);
    }
    EXPECT_EQ(kept, s.kept);
    // Must run while the cache is alive: its destruction would make the kept pictures expire too.
    std::set<std::string> released;
    for (const auto& [name, picture] : pictures)
        if (picture.expired())
            released.insert(name);
    EXPECT_EQ(released, s.released);
}

// The first row traced: a and b fill the two places, the get makes a the newer, and c pushes out
// b. As b was the second put, its label is b/0#1. In the third row the new picture of a is #2 and
// stays, while #0 expires.
INSTANTIATE_TEST_SUITE_P(
    Table, MaskCacheScenario,
    testing::Values(
        Scenario{"a read protects: b, the least recently used, goes for c",
                 2,
                 {{"put", "a"}, {"put", "b"}, {"get", "a"}, {"put", "c"}},
                 {"a/0", "c/0"},
                 {"b/0#1"}},
        Scenario{"Has is not a use: a goes although it was just asked",
                 2,
                 {{"put", "a"}, {"put", "b"}, {"has", "a"}, {"put", "c"}},
                 {"b/0", "c/0"},
                 {"a/0#0"}},
        Scenario{"a replaced picture is released once; the key stays and nothing is evicted",
                 2,
                 {{"put", "a"}, {"put", "b"}, {"put", "a"}},
                 {"a/0", "b/0"},
                 {"a/0#0"}},
        Scenario{"the same picture put again keeps its one reference and renews the entry",
                 2,
                 {{"put", "a"}, {"put", "b"}, {"again", "a"}, {"put", "c"}},
                 {"a/0", "c/0"},
                 {"b/0#1"}},
        Scenario{"Remove erases number 0 only",
                 4,
                 {{"put", "m", 0}, {"put", "m", 7}, {"remove", "m"}, {"remove", "absent"}},
                 {"m/7"},
                 {"m/0#0"}},
        Scenario{"names differing in letter case are different keys",
                 4,
                 {{"put", "Mask"}, {"put", "mask"}, {"remove", "MASK"}},
                 {"Mask/0", "mask/0"},
                 {}},
        Scenario{"seventeen masks in a cache of sixteen: the first goes, and Clear releases the rest",
                 16,
                 {{"put", "m01"}, {"put", "m02"}, {"put", "m03"}, {"put", "m04"}, {"put", "m05"}, {"put", "m06"},
                  {"put", "m07"}, {"put", "m08"}, {"put", "m09"}, {"put", "m10"}, {"put", "m11"}, {"put", "m12"},
                  {"put", "m13"}, {"put", "m14"}, {"put", "m15"}, {"put", "m16"}, {"put", "m17"}},
                 {"m02/0", "m03/0", "m04/0", "m05/0", "m06/0", "m07/0", "m08/0", "m09/0", "m10/0", "m11/0",
                  "m12/0", "m13/0", "m14/0", "m15/0", "m16/0", "m17/0"},
                 {"m01/0#0"}},
        Scenario{"Clear releases every picture",
                 4,
                 {{"put", "a"}, {"put", "b", 2}, {"clear"}},
                 {},
                 {"a/0#0", "b/2#1"}}),
    [](const testing::TestParamInfo<Scenario>& info) { return "Case" + std::to_string(info.index); });

// GetImage answers null both for an absent key and for a stored null, so Has is what tells the two
// apart.
TEST(MaskCache, ANullPictureIsKeptAndAnAbsentKeyAnswersNull)
{
    CMaskCache cache;
    EXPECT_EQ(cache.GetCapacity(), CMaskCache::kDocumentCapacity);
    EXPECT_EQ(cache.GetImage(QStringLiteral("absent"), 0), nullptr);
    EXPECT_FALSE(cache.Has(QStringLiteral("absent"), 0));
    cache.Put(QStringLiteral("unloadable"), 0, nullptr);
    EXPECT_TRUE(cache.Has(QStringLiteral("unloadable"), 0));
    EXPECT_EQ(cache.GetImage(QStringLiteral("unloadable"), 0), nullptr);
}
