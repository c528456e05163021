/*
 * Checks the three picture lists, which share a stream form but report errors from their own
 * places. The tests change records in memory, compare the written bytes and their order, and read
 * damaged streams to see what stays in the list.
 */
#include "joblists/PictureLists.h"

#include "../details/ArchiveTesting.h"

using namespace testing_archive;

TEST(PictureLists, SetRemoveGet)
{
    CGraphics graphics;
    graphics.Set("10", {"a.png", "second", 3});
    // Setting an identifier again replaces its record, so the count stays 1.
    graphics.Set("10", {"b.png", "", 0});
    EXPECT_EQ(graphics.GetCount(), 1);
    EXPECT_EQ(graphics.Get("10").text, "b.png");
    // Get returns a reference into the list, so assigning through it changes the stored record.
    graphics.Get("10").text = "c.png";
    EXPECT_EQ(graphics.Get("10").text, "c.png");
    try {
        graphics.Get("x");
        FAIL();
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_INVALIDARG);
        EXPECT_NE(std::string(error.what()).find("Graphics.cpp(171)"), std::string::npos) << error.what();
    }
    CMasks masks;
    try {
        masks.Remove("x");
        FAIL();
    } catch (const CMyException& error) {
        EXPECT_NE(std::string(error.what()).find("Masks.cpp(104)"), std::string::npos) << error.what();
    }
    graphics.Remove("10");
    EXPECT_FALSE(graphics.Contains("10"));
}

TEST(PictureLists, StreamForm)
{
    CBackgrounds backgrounds;
    backgrounds.Set("10", {"ten", "", 1});
    backgrounds.Set("9", {"nine", "", 2});
    // A length of 255 does not fit the one-byte form, where ff is the escape. It is written as ff
    // and then the 16-bit length ff00.
    backgrounds.Set("2", {QString(255, QLatin1Char('t')), "x", -1});
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { backgrounds.Write(a); });
    EXPECT_EQ(bytes.mid(6, 9), hex("000101" "32" "0001" "ff" "ff00")) << "id 2 first; 255 bytes use the escape";
    // Numeric identifiers sort by value, so 9 comes before 10 although it was set later and is
    // greater as text.
    EXPECT_LT(bytes.indexOf("nine"), bytes.indexOf("ten"));

    // A reserved word that is not 0 is read and written back as 0.
    QByteArray reserved = hex("0001" "01000000" "000101" "31" "0001" "00" "00" "05000000" "07000000");
    CBackgrounds back;
    read(reserved, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.GetRecords().begin()->second.value, 5);
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { back.Write(a); }).right(4), hex("00000000"));

    // The list still holds the record read above, so equality also shows that a read replaces the
    // content.
    read(bytes, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.GetRecords(), backgrounds.GetRecords());
}

TEST(PictureLists, SchemasAndDamage)
{
    CBackgrounds backgrounds;
    CMasks masks;
    CGraphics graphics;
    const struct {
        CPictureList* list;
        const char* listLocation;
        const char* recordLocation;
    } cases[] = {
        {&backgrounds, "Backgrounds.cpp(161)", "Backgrounds.cpp(133)"},
        {&masks, "Masks.cpp(161)", "Masks.cpp(133)"},
        {&graphics, "Graphics.cpp(236)", "Graphics.cpp(208)"},
    };
    graphics.Set("1", {"a", "b", 1});
    // Written by one list and read by all three, which works because they share the stream form.
    const QByteArray good = bytesOf([&](vek::Archive& a) { graphics.Write(a); });
    for (const auto& c : cases) {
        auto reader = [&](vek::Archive& a) { c.list->Read(a); };
        expectBadSchema(hex("0002" "00000000"), reader, c.listLocation);
        // The second record's schema is wrong: the first stays in the list.
        const QByteArray second = hex("0001" "02000000" "000101" "31" "0001" "00" "00" "00000000" "00000000"
                                      "000101" "32" "0002" "00" "00" "00000000" "00000000");
        // The error must name the record's place in the code, not the list's. Record 1 was
        // complete and stays, while record 2 is not added.
        expectBadSchema(second, reader, c.recordLocation);
        EXPECT_TRUE(c.list->Contains("1"));
        EXPECT_FALSE(c.list->Contains("2"));
        expectEveryTruncationFails(good, reader);
        expectHugeCountRefused(good, 2, reader);
    }
}

TEST(PictureLists, LowBytesOfVersionWordsAreIgnored)
{
    CMasks masks;
    // The version words of the list, the identifier and the record have low bytes 77, 05 and ff,
    // but each has 1 as its high byte, so all are accepted.
    read(hex("7701" "01000000" "0501" "01" "31" "ff01" "01" "61" "00" "02000000" "00000000"),
         [&](vek::Archive& a) { masks.Read(a); });
    EXPECT_EQ(masks.GetRecords().at(CObjectID("1")), (MaskRecord{"a", "", 2}));
}
