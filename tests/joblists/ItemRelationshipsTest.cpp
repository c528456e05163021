/*
 * Checks named relations between pairs of ids: adding and looking them up, the refusal of unknown
 * ids, and the stored form with its damaged variants.
 */
#include "joblists/ItemRelationships.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

using namespace testing_archive;

TEST(ItemRelationships, AddHasGet)
{
    CItemRelationships relations;
    const QString n1 = "sister", n2 = "twin";
    relations.Add("a", "b", &n1);
    // A null name leaves the stored "sister" as it is; a given name replaces it. For a new pair,
    // null stores an empty name.
    relations.Add("a", "b", nullptr);
    EXPECT_EQ(relations.Get("a", "b"), "sister");
    relations.Add("a", "b", &n2);
    EXPECT_EQ(relations.Get("a", "b"), "twin");
    relations.Add("c", "b", nullptr);
    EXPECT_EQ(relations.Get("c", "b"), "");
    // A relation has a direction: a to b says nothing of b to a.
    EXPECT_FALSE(relations.Has("b", "a"));
    EXPECT_TRUE(relations.GetRelatedIDs("z").empty());

    try {
        relations.Get("a", "z");
        FAIL();
    } catch (const CMyException& error) {
        EXPECT_NE(std::string(error.what()).find("ItemRelationships.cpp(69)"), std::string::npos);
    }
    try {
        relations.Get("z", "b");
        FAIL();
    } catch (const CMyException& error) {
        EXPECT_NE(std::string(error.what()).find("ItemRelationships.cpp(74)"), std::string::npos);
    }
}

TEST(ItemRelationships, StreamRoundTrip)
{
    CItemRelationships relations;
    // An empty list is the version word 0x0100 and a zero count.
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { relations.Write(a); }), hex("000100000000"));
    const QString brother = "brother";
    relations.Add("10", "s", &brother);
    relations.Add("2", "s", nullptr);
    relations.Add("s", "10", &brother);
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { relations.Write(a); });

    CItemRelationships back;
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    read(bytes, reader);
    QStringList related;
    for (const QString& id : back.GetRelatedIDs("s"))
        related << id;
    // The id "2" was only added with "s" in second place, so the look-up covers relations that
    // name the id second.
    EXPECT_EQ(related, QStringList({"2", "10"}));
    EXPECT_EQ(back.Get("s", "10"), "brother");

    expectEveryTruncationFails(bytes, reader);
    expectHugeCountRefused(bytes, 2, reader);
    expectBadSchema(hex("0002" "00000000"), reader, "ItemRelationships.cpp(184)");
    // The list header is accepted here; the first id's version word, 0x0200, is what gets refused.
    expectBadSchema(hex("0001" "01000000" "0002" "0173" "00000000"), reader, "ObjectID.cpp(74)");
}
