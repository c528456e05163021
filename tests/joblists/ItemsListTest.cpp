#include "joblists/ItemsList.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

using namespace testing_archive;

namespace {

ItemRecord item(const char* id, const char* label)
{
    ItemRecord record;
    record.id = CObjectID(id);
    record.label = QString::fromUtf8(label);
    return record;
}

QStringList walk(const CItemsList& items, std::int32_t kind)
{
    QStringList ids;
    for (auto c = items.GetFirst(kind); c.valid; c = items.GetNext(c))
        ids << c.GetItem().id.text();
    return ids;
}

} // namespace

TEST(ItemsList, CursorsAndLabels)
{
    CItemsList items;
    EXPECT_FALSE(items.IsChanged());
    items.Add(item("1", "b"));
    items.Add(item("2", "A"));
    items.Add(item("3", ""));
    items.Add(item("4", "B"));
    items.Add(item("1", "zz"));
    EXPECT_TRUE(items.IsChanged());
    EXPECT_EQ(walk(items, CItemsList::InsertionOrder), QStringList({"1", "2", "3", "4", "1"}));
    EXPECT_EQ(walk(items, CItemsList::LabelOrder), QStringList({"2", "1", "4", "1"}));
    EXPECT_EQ(items.Get("1").label, "b") << "a repeated id finds the first record";

    QStringList found;
    for (const QString& id : items.FindByName("B"))
        found << id;
    EXPECT_EQ(found, QStringList({"1", "4"}));
    EXPECT_TRUE(items.FindByName("").empty()) << "unlabelled items are never found";

    EXPECT_THROW(items.GetFirst(2), CMyException);
    EXPECT_THROW(items.Get("9"), CMyException);
    auto end = items.GetNext(items.GetNext(items.GetFirst(1)));
    end = items.GetNext(items.GetNext(end));
    EXPECT_FALSE(end.valid);
    try {
        end.GetItem();
        FAIL();
    } catch (const CMyException& error) {
        EXPECT_EQ(error.Error(), E_HANDLE);
    }
    items.Clear();
    EXPECT_FALSE(items.IsChanged());
    EXPECT_EQ(items.GetCount(), 0);
}

TEST(ItemsList, RecordSchemas)
{
    const struct {
        bool retouch;
        const char* extraText;
        bool extraFlag;
        std::uint16_t schema;
    } cases[] = {
        {false, "", false, 0x0100},
        {true, "", false, 0x0101},
        {true, "extra", false, 0x0201},
        {false, "", true, 0x0200},
    };
    for (const auto& c : cases) {
        CItemsList items;
        ItemRecord record = item("7", "label");
        record.retouch = c.retouch;
        record.extraText = QString::fromUtf8(c.extraText);
        record.extraFlag = c.extraFlag;
        record.values.SetValue("f", com::Variant("v"));
        record.details.values.SetValue("g", com::Variant(1.5));
        items.Add(record);
        const QByteArray bytes = bytesOf([&](vek::Archive& a) { items.Write(a); });
        EXPECT_EQ(std::uint8_t(bytes[6]) | (std::uint8_t(bytes[7]) << 8), c.schema);

        CItemsList back;
        auto reader = [&](vek::Archive& a) { back.Read(a); };
        read(bytes, reader);
        const ItemRecord& got = back.Get("7");
        EXPECT_EQ(got.retouch, c.retouch);
        EXPECT_EQ(got.extraText, record.extraText);
        EXPECT_EQ(got.extraFlag, c.extraFlag);
        EXPECT_EQ(got.values, record.values);
        EXPECT_EQ(got.details, record.details);
        expectEveryTruncationFails(bytes, reader);
        expectHugeCountRefused(bytes, 2, reader);
    }
}

TEST(ItemsList, AcceptedAndRefusedSchemas)
{
    CItemsList items;
    auto reader = [&](vek::Archive& a) { items.Read(a); };
    read(hex("0501" "00000000"), reader);
    expectBadSchema(hex("0002" "00000000"), reader, "ItemsList.cpp(387)");
    const QByteArray body = hex("000101" "31" "00" "000100000000" "0001" "000100000000" "000100000000");
    read(hex("0001" "01000000" "ff02") + body + hex("00" "01000000"), reader);
    EXPECT_TRUE(items.Get("1").retouch) << "0x02FF: schema 0x0200 with retouch";
    EXPECT_TRUE(items.Get("1").extraFlag);
    expectBadSchema(hex("0001" "01000000" "0003") + body, reader, "ItemsList.cpp(354)");
}
