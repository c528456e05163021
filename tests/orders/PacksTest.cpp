// The pack catalog, pack sets and their profile value.
#include "JobFileBytes.h"

#include "orders/Packs.h"
#include "platform/settings/Settings.h"

#include <gtest/gtest.h>

using namespace jobbytes;

namespace {

// Writes by hand the stream one set should have: schema word, id, description, record count, then
// the name, description and key of each record. The description is derived from the id, so a test
// can expect "set S2" for the set S2.
QByteArray packSetBytes(const QString& id, const std::vector<PackSetRecord>& records)
{
    Bytes b;
    b.word(0x0100).id(id).str(QStringLiteral("set ") + id).dword(std::uint32_t(records.size()));
    for (const PackSetRecord& r : records)
        b.id(r.name).str(r.description).str(r.key);
    return b;
}

// The sets follow one another with no length of their own, so a reader finds the next set only by
// reading the one before it to its exact end.
QByteArray profileValue(std::uint16_t schema, const std::vector<QByteArray>& sets)
{
    Bytes b;
    b.word(schema).dword(std::uint32_t(sets.size()));
    for (const QByteArray& set : sets)
        b.append(set);
    return b;
}

const QString kSection = QStringLiteral("General");
const QString kEntry = QStringLiteral("Packs");

} // namespace

TEST(Packs, CatalogLookUpsReplaceAndRemoveByFile)
{
    // Names match whatever their case: "8X10" takes over the slot of "8x10", which leaves three
    // packs in the order 8X10, 5x7, WAL. Asking by an unknown name or by an index past the end
    // throws.
    CPacks packs;
    packs.AddPack(PackRecord("a.sst", "8x10", "first", "K1", "PC", "SC"));
    packs.AddPack(PackRecord("b.sst", "5x7", "second", "K2", "", ""));
    packs.AddPack(PackRecord("a.sst", "WAL", "third", "K3", 1));
    packs.AddPack(PackRecord("c.sst", "8X10", "replaced", "K9", "", ""));
    ASSERT_EQ(packs.GetPackCount(), 3);
    EXPECT_EQ(packs.GetPack(PackKey("8x10")).path, QStringLiteral("c.sst")); // every field replaced
    EXPECT_EQ(packs.GetPack(PackKey("8x10")).description, QStringLiteral("replaced"));
    EXPECT_EQ(packs.GetPack(PackKey("wal")).flag, 1);
    EXPECT_EQ(packs.GetPack(PackKey(1)).name, QStringLiteral("5x7"));
    EXPECT_THROW(packs.GetPack(PackKey("none")), std::out_of_range);
    EXPECT_THROW(packs.GetPack(PackKey(7)), std::out_of_range);

    // The empty plate: an empty name with index -1.
    EXPECT_TRUE(packs.HasPlate(PackKey()));
    EXPECT_FALSE(packs.HasPack(PackKey()));
    EXPECT_EQ(packs.GetPlate(PackKey()), PlateRecord());
    packs.AddPlate({"a.sst", "Blue", "", "", "", ""});
    packs.AddPlate({"b.sst", "Red", "", "", "", ""});
    EXPECT_TRUE(packs.HasPlate(PackKey("BLUE")));

    CPacks copy = packs; // shares the body until one of them changes
    EXPECT_TRUE(copy.SharesBodyWith(packs));
    // File names match without case too. Of the packs only WAL still comes from a.sst, since 8x10
    // moved to c.sst when it was replaced, so one pack goes and the plate Blue with it. The
    // original keeps its three packs and two plates, because the copy gets a body of its own when
    // it changes.
    copy.RemoveByFile(QStringLiteral("A.SST"));
    EXPECT_EQ(copy.GetPackCount(), 2);
    EXPECT_EQ(copy.GetPack(PackKey(0)).name, QStringLiteral("8X10")); // the name was replaced too
    EXPECT_EQ(copy.GetPack(PackKey(1)).name, QStringLiteral("5x7"));
    EXPECT_FALSE(copy.HasPlate(PackKey("Blue")));
    EXPECT_EQ(packs.GetPackCount(), 3);
    EXPECT_EQ(packs.GetPlateCount(), 2);
}

TEST(Packs, PackSetsStreamAndProfileValue)
{
    const QString longName(255, QLatin1Char('n'));
    CPacksSet set;
    set.id = QStringLiteral("SET1");
    set.description = QStringLiteral("Spring");
    set.Add({longName, QStringLiteral("long"), QStringLiteral("K")});
    set.Add({QStringLiteral("8x10"), QStringLiteral("d"), QStringLiteral("K2")});
    // The written form is the documented one (a 255-character name takes the three-byte length).
    vek::ArchiveMemory written;
    set.Write(written);
    // The helper writes "set SET1" with the length 8. The first replacement swaps only the text;
    // the second corrects the length byte in front of it from 8 to 6.
    EXPECT_EQ(written.ToByteArray(), packSetBytes("SET1", {{longName, "long", "K"}, {"8x10", "d", "K2"}})
                                         .replace(QByteArray("set SET1"), QByteArray("Spring"))
                                         .replace(QByteArray("\x08" "Spring"), QByteArray("\x06" "Spring")));
    CPacksSet back;
    readAll(written.ToByteArray(), [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back, set);
    // The set read into still holds two records here, so this also shows that Read replaces the
    // old contents instead of adding to them.
    CPacksSet empty;
    empty.id = QStringLiteral("E");
    vek::ArchiveMemory emptyWritten;
    empty.Write(emptyWritten);
    readAll(emptyWritten.ToByteArray(), [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back, empty);
    EXPECT_THROW(back.GetAt(0), std::out_of_range);

    expectEveryTruncationFails(written.ToByteArray(), [](vek::Archive& a) { CPacksSet().Read(a); });
    QByteArray bad = written.ToByteArray();
    // Turns the schema 0x0100 into 0x0200, the word being stored low byte first.
    bad[1] = 0x02;
    EXPECT_ARCHIVE_FAILURE(readFailure(bad, [](vek::Archive& a) { CPacksSet().Read(a); }), vek::ArchiveBadSchema,
                           "PacksSet.cpp(64)");
}

TEST(Packs, LoadingReplacesTheCatalogAndAFailedLoadIsNeverSavedOver)
{
    // A schema of 0x01FF still loads, but saving writes 0x0100, so the comparison below leaves out
    // the first two bytes.
    const QByteArray good = profileValue(0x01FF, {packSetBytes("S1", {{"8x10", "d", "K"}}), packSetBytes("S2", {})});
    ASSERT_TRUE(settings::writeProfileBinary(kSection, kEntry, good));
    CPacks packs;
    packs.AddPack(PackRecord("a.sst", "8x10", "", "", "", ""));
    EXPECT_TRUE(LoadPacks(packs));
    EXPECT_EQ(packs.GetPackCount(), 0); // loading drops registered packs and plates
    ASSERT_EQ(packs.GetPackSetCount(), 2);
    EXPECT_EQ(packs.GetPackSet(PackKey("s2")).description, QStringLiteral("set S2"));
    EXPECT_TRUE(SavePacks(packs));
    QByteArray saved;
    ASSERT_TRUE(settings::getProfileBinary(kSection, kEntry, &saved));
    EXPECT_EQ(saved.mid(2), good.mid(2)); // written back as 0x0100

    // Three kinds of damage: a schema with another high byte, a value cut off inside its only set,
    // and a count of 0x7FFFFFFF with no set behind it.
    struct Case {
        QByteArray value;
    } const damaged[] = {
        {profileValue(0x0200, {})},
        {profileValue(0x0100, {packSetBytes("S1", {{"8x10", "d", "K"}})}).left(20)},
        {Bytes().word(0x0100).dword(0x7FFFFFFF)},
    };
    for (const Case& c : damaged) {
        ASSERT_TRUE(settings::writeProfileBinary(kSection, kEntry, c.value));
        CPacks failed;
        EXPECT_FALSE(LoadPacks(failed));
        EXPECT_TRUE(failed.PackSetsDamaged());
        // Exit must not replace the stored value with what little was read.
        EXPECT_FALSE(SavePacks(failed));
        QByteArray still;
        settings::getProfileBinary(kSection, kEntry, &still);
        EXPECT_EQ(still, c.value);
    }
    // An empty value is not damage: it loads as zero sets and returns true.
    settings::writeProfileBinary(kSection, kEntry, QByteArray());
    CPacks none;
    EXPECT_TRUE(LoadPacks(none));
    EXPECT_EQ(none.GetPackSetCount(), 0);
}
