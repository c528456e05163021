#include "details/GraphicCache.h"

#include <gtest/gtest.h>


#include <memory>

namespace {

// Stands in for the graphic image with its two texts: an engine object held by counted
// reference, so that a test sees when the cache lets go of it.
struct Graphic {
    std::shared_ptr<int> object;
    QString fileText;
    QString foundPath;
};

using Cache = BasicGraphicCache<Graphic>;

Graphic graphic(int id, const QString& fileText = QString())
{
    return Graphic{std::make_shared<int>(id), fileText, QStringLiteral("/jobs/%1.png").arg(id)};
}

QString graphicKey(int i) { return QStringLiteral("G%1").arg(i); }

} // namespace

TEST(GraphicCache, SixteenEntriesNeverPassedAndTheLeastRecentlyReadGoes)
{
    Cache cache;
    ASSERT_EQ(cache.GetCapacity(), 16u);
    std::weak_ptr<int> seen[16];
    for (int i = 0; i < 16; ++i) {
        Graphic g = graphic(i);
        seen[i] = g.object;
        cache.Put(graphicKey(i), std::move(g));
    }
    // A read protects: 0 was read, so 1 is the oldest when the 17th comes; Has is no use.
    EXPECT_EQ(*cache.Get(graphicKey(0)).object, 0);
    EXPECT_TRUE(cache.Has(graphicKey(1)));
    cache.Put(graphicKey(16), graphic(16));
    EXPECT_EQ(cache.GetCount(), 16u);
    EXPECT_TRUE(cache.Has(graphicKey(0)));
    EXPECT_FALSE(cache.Has(graphicKey(1)));
    EXPECT_TRUE(seen[1].expired()) << "eviction releases the graphic";
    EXPECT_FALSE(seen[0].expired());

    // Even many puts in a row (the old tick stamps gave them one time, and the cache passed its
    // capacity) keep it at sixteen.
    for (int i = 100; i < 140; ++i) {
        cache.Put(graphicKey(i), graphic(i));
        ASSERT_LE(cache.GetCount(), 16u);
    }
    EXPECT_TRUE(seen[0].expired());
    std::weak_ptr<int> newest = cache.Get(graphicKey(139)).object;
    EXPECT_FALSE(newest.expired());

    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_TRUE(newest.expired()) << "clearing releases every graphic";
}

TEST(GraphicCache, ReplacingKeepsTheKeyTakesTheNewTimeAndEvictsNothing)
{
    Cache cache(2);
    const QDateTime t1 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    const QDateTime t2 = t1.addMSecs(1);
    Graphic first = graphic(1, QStringLiteral("logo.png"));
    std::weak_ptr<int> firstSeen = first.object;
    cache.Put(QStringLiteral("logo"), std::move(first), t1);
    cache.Put(QStringLiteral("other"), graphic(2));
    EXPECT_EQ(cache.GetFileTime(QStringLiteral("logo")), t1);
    EXPECT_FALSE(cache.GetFileTime(QStringLiteral("other")).isValid()) << "put without a time";

    cache.Put(QStringLiteral("logo"), graphic(3, QStringLiteral("new.png")), t2);
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_TRUE(cache.Has(QStringLiteral("other")));
    EXPECT_TRUE(firstSeen.expired()) << "the replaced graphic is released";
    EXPECT_EQ(cache.GetFileTime(QStringLiteral("logo")), t2) << "times are compared to the millisecond";
    const Graphic answer = cache.Get(QStringLiteral("logo"));
    EXPECT_EQ(*answer.object, 3);
    EXPECT_EQ(answer.fileText, QStringLiteral("new.png"));

    // An absent key answers the empty entry and changes nothing; keys keep their letter case.
    const Graphic none = cache.Get(QStringLiteral("LOGO"));
    EXPECT_FALSE(none.object);
    EXPECT_TRUE(none.fileText.isEmpty() && none.foundPath.isEmpty());
    EXPECT_EQ(cache.GetCount(), 2u);
    cache.Remove(QStringLiteral("LOGO"));
    EXPECT_TRUE(cache.Has(QStringLiteral("logo")));
    cache.Remove(QStringLiteral("logo"));
    EXPECT_FALSE(cache.Has(QStringLiteral("logo")));
}

TEST(GraphicCache, AnAnswerIsACopyThatOutlivesItsEntry)
{
    Cache cache(1);
    cache.Put(graphicKey(1), graphic(1));
    Graphic answer = cache.Get(graphicKey(1));
    cache.Put(graphicKey(2), graphic(2)); // evicts key 1
    EXPECT_FALSE(cache.Has(graphicKey(1)));
    ASSERT_TRUE(answer.object);
    EXPECT_EQ(*answer.object, 1);
    EXPECT_EQ(answer.object.use_count(), 1);
}
