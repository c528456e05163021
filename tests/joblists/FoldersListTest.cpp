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

// A folder's own field "Room" with its value 12.
Details roomDetails()
{
    Details details;
    FieldDefinition own;
    own.id = "o";
    own.name = "Room";
    details.fields.Add(own);
    details.values.SetValue("o", com::Variant(std::int32_t(12)));
    return details;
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
    a.details = roomDetails();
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

// Read over its own bytes, a list leaves each folder's values stored until they are looked at:
// they are the values a plain read gives, they outlive the buffer they were read from, and the
// list writes the bytes it was read from. A damaged stream fails at the same place and keeps the
// same folders either way.
TEST(FoldersList, AListReadOverItsOwnBytesDecodesAFoldersValuesWhenAskedForThem)
{
    CFoldersList folders;
    for (int i = 0; i < 12; ++i) {
        FolderRecord record = folder(QByteArray::number(i).constData(), QStringLiteral("Class %1").arg(i));
        if (i % 3 != 0) {
            record.values.SetValue("grade", com::Variant(std::int32_t(i % 4)));
            record.values.SetValue("teacher", com::Variant(QStringLiteral("Teacher %1").arg(i % 2)));
        }
        if (i == 5)
            record.details = roomDetails();
        folders.Add(record);
    }
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { folders.Write(a); });

    CFoldersList plain, stored;
    read(bytes, [&](vek::Archive& a) { plain.Read(a); });
    {
        QByteArray source = bytes;
        vek::ArchiveMemory archive(source.data(), std::uint32_t(source.size()));
        stored.Read(archive, source);
        EXPECT_EQ(archive.Remaining(), 0);
    }
    ASSERT_EQ(stored.GetCount(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(plain.GetAt(i).values.IsDeferred());
        EXPECT_EQ(stored.GetAt(i).values.IsDeferred(), i % 3 != 0) << "a folder without values has nothing stored";
        EXPECT_EQ(stored.GetAt(i).name, plain.GetAt(i).name);
        EXPECT_EQ(stored.GetAt(i).values, plain.GetAt(i).values);
        EXPECT_EQ(stored.GetAt(i).details, plain.GetAt(i).details);
    }
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { stored.Write(a); }), bytes);
    // An edit decodes the folder's values first: the others stay as they were.
    stored.Edit("4")->values.SetValue("grade", com::Variant(std::int32_t(9)));
    EXPECT_EQ(stored.Get("4").values.GetValue("grade"), com::Variant(std::int32_t(9)));
    EXPECT_EQ(stored.Get("4").values.GetValue("teacher"), com::Variant(QStringLiteral("Teacher 0")));

    // The 9th record's schema damaged: both reads stop there, keeping the 8 before it.
    QByteArray damaged = bytes;
    const qsizetype at = bytes.indexOf(QByteArray("\x01" "8" "\x07" "Class 8", 9)) - 4;
    ASSERT_GT(at, 0);
    damaged[at + 1] = 0x02;
    CFoldersList plainDamaged, storedDamaged;
    expectBadSchema(damaged, [&](vek::Archive& a) { plainDamaged.Read(a); }, "FoldersList.cpp(258)");
    {
        QByteArray source = damaged;
        vek::ArchiveMemory archive(source.data(), std::uint32_t(source.size()));
        try {
            storedDamaged.Read(archive, source);
            ADD_FAILURE() << "a damaged list was read";
        } catch (const vek::ArchiveException& error) {
            EXPECT_EQ(error.code(), vek::ArchiveBadSchema);
            EXPECT_NE(std::string(error.what()).find("FoldersList.cpp(258)"), std::string::npos) << error.what();
        }
    }
    ASSERT_EQ(plainDamaged.GetCount(), 8);
    ASSERT_EQ(storedDamaged.GetCount(), 8);
    EXPECT_EQ(storedDamaged.Get("7").name, "Class 7");
    EXPECT_TRUE(storedDamaged.Get("7").values.IsDeferred());
    EXPECT_EQ(storedDamaged.Get("7").values, plainDamaged.Get("7").values);
}
