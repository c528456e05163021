#include "joblists/FoldersList.h"

#include "../details/ArchiveTesting.h"

using namespace testing_archive;

namespace {

FolderRecord folder(const char* id, const QString& name)
{
    FolderRecord record;
    record.id = CObjectID(id);
    record.name = name;
    return record;
}

} // namespace

TEST(FoldersList, AddGetAndRepeatedIds)
{
    CFoldersList folders;
    folders.Add(folder("1", "first"));
    folders.Add(folder("1", "second"));
    EXPECT_EQ(folders.GetCount(), 2);
    EXPECT_EQ(folders.Get("1").name, "first");
    folders.Edit("1")->name = "renamed";
    EXPECT_EQ(folders.GetAt(0).name, "renamed");
    EXPECT_THROW(folders.Get("2"), CMyException);
    EXPECT_FALSE(folders.Contains("2"));
}

TEST(FoldersList, StreamRoundTrip)
{
    CFoldersList folders;
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { folders.Write(a); }), hex("000100000000"));

    FolderRecord a = folder("20", QString(300, QLatin1Char('n')));
    a.values.SetValue("f1", com::Variant("Grade 4"));
    FieldDefinition own;
    own.id = "o";
    own.name = "Room";
    a.details.fields.Add(own);
    a.details.values.SetValue("o", com::Variant(std::int32_t(12)));
    folders.Add(a);
    folders.Add(folder("3", "later"));
    folders.Add(folder("3", "repeated"));

    const QByteArray bytes = bytesOf([&](vek::Archive& a) { folders.Write(a); });
    EXPECT_NE(bytes.indexOf(hex("ff2c01")), -1);
    CFoldersList back;
    auto reader = [&](vek::Archive& ar) { back.Read(ar); };
    read(bytes, reader);
    ASSERT_EQ(back.GetCount(), 3);
    EXPECT_EQ(back.GetAt(0).id.text(), "20") << "records keep the order of adding";
    EXPECT_EQ(back.Get("20").values, a.values);
    EXPECT_EQ(back.Get("20").details, a.details);
    EXPECT_EQ(back.Get("3").name, "later");

    expectEveryTruncationFails(bytes, reader);
    expectHugeCountRefused(bytes, 2, reader);
    read(hex("ff01" "00000000"), reader);
    back.Add(folder("x", "kept"));
    expectBadSchema(hex("0002" "00000000"), reader, "FoldersList.cpp(280)");
    EXPECT_TRUE(back.Contains("x")) << "a wrong list schema leaves the list";
    expectBadSchema(hex("0001" "01000000" "0002") + QByteArray(30, 0), reader, "FoldersList.cpp(258)");
}

// A read that fails part way keeps the folders read before the failure, each found by its id,
// and none of the one that failed; the next read starts afresh.
TEST(FoldersList, DamagedReadKeepsTheFoldersBeforeTheDamage)
{
    CFoldersList folders;
    for (int i = 0; i < 40; ++i)
        folders.Add(folder(QByteArray::number(i % 30).constData(), QString::number(i)));
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { folders.Write(a); });
    QByteArray damaged = bytes;
    const qsizetype at = bytes.indexOf(QByteArray("\x01" "5" "\x02" "35", 5)) - 4; // the 36th record
    ASSERT_GT(at, 0);
    damaged[at + 1] = 0x02;
    CFoldersList back;
    const std::uint64_t before = back.GetGeneration();
    expectBadSchema(damaged, [&](vek::Archive& a) { back.Read(a); }, "FoldersList.cpp(258)");
    EXPECT_NE(back.GetGeneration(), before);
    ASSERT_EQ(back.GetCount(), 35);
    EXPECT_EQ(back.Get("4").name, "4") << "a repeated id finds its first folder";
    EXPECT_TRUE(back.Contains("29"));
    EXPECT_FALSE(back.Contains("30"));
    read(bytes, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.GetCount(), 40);
}
