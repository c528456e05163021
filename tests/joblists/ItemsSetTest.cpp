/*
 * Exercises the item set's name lookup and its archive format. The stream test builds the empty
 * encoding by hand, round-trips a filled set, then patches single bytes of the empty encoding to
 * reach the reader's version branches and schema errors.
 */
#include "joblists/ItemsSet.h"

#include "../details/ArchiveTesting.h"

using namespace testing_archive;

TEST(ItemsSet, Names)
{
    CItemsSet set;
    set.SetName("1", "Class 4B");
    // Repeating the same pair must not add a second id under that name; lookup ignores case.
    set.SetName("1", "Class 4B");
    EXPECT_EQ(set.FindByName("class 4b").GetConst().size(), 1u);
    set.SetName("1", "Class 5");
    EXPECT_FALSE(set.FindByName("Class 4B").HasBody());
    EXPECT_EQ(set.GetName("1"), "Class 5");
    EXPECT_EQ(set.GetName("2"), "");
}

TEST(ItemsSet, StreamBlock)
{
    CItemsSet empty;
    QByteArray expected = hex("0001");
    // Seven empty blocks, each a two-byte schema and a four-byte zero count.
    for (int i = 0; i < 7; ++i)
        expected += hex("0001" "00000000");
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { empty.Write(a); }), expected);
    EXPECT_EQ(CItemsSet(true).lists[0].size(), 1u);

    CItemsSet set;
    set.lists[0].push_back("10");
    set.lists[0].push_back("10");
    set.lists[3].push_back("x");
    set.set1.GetForWrite().insert("10");
    set.set1.GetForWrite().insert("9");
    set.set2.GetForWrite().insert("f");
    set.SetName("9", "Nine");
    set.flag = true;
    set.value = 3;
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { set.Write(a); });
    EXPECT_EQ(bytes.left(2), hex("1002"));
    EXPECT_EQ(bytes.right(2), hex("0300"));
    // Plain text order would put "10" first. lastIndexOf skips the earlier copies in lists[0].
    EXPECT_LT(bytes.indexOf(hex("00010139")), bytes.lastIndexOf(hex("0001023130"))) << "set order: 9 before 10";

    CItemsSet back;
    // Read must replace old contents, or the comparison below fails.
    back.lists[1].push_back("stale");
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    read(bytes, reader);
    EXPECT_EQ(back, set);
    expectEveryTruncationFails(bytes, reader);

    // 0x0110: the flag, and the value as it was.
    QByteArray flagged = expected;
    flagged[0] = 0x10;
    back.value = 9;
    read(flagged, reader);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.value, 9);

    expectBadSchema(hex("0003"), reader, "ItemsSet.cpp(197)");
    expectBadSchema(hex("0001" "0002"), reader, "ItemsSet.cpp(29)");
    QByteArray badSet = expected;
    // Low byte comes first, so block 4 starts at 2 + 24 = 26 and byte 27 turns its schema into
    // 0x0200.
    badSet[2 + 4 * 6 + 1] = 0x02;
    expectBadSchema(badSet, reader, "ItemsSet.cpp(58)");
    QByteArray badNames = expected;
    badNames[2 + 6 * 6 + 1] = 0x02;
    expectBadSchema(badNames, reader, "ItemsSet.cpp(139)");
}
