/*
 * Checks the list of groups and the parts of a group record: names, images and copy counts.
 * Records are built by two small helpers, then counted, or written to bytes and read back. The
 * stream tests damage single bytes at computed offsets and expect the refusal to name a source
 * location, so a change to the stored layout or to the place a refusal is raised must be followed
 * here. Numbers are stored low byte first: the hex bytes 0001 are the version word 0x0100.
 */
#include "joblists/GroupsList.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

using namespace testing_archive;

namespace {

GroupRecord group(const char* name)
{
    GroupRecord record;
    record.name = QString::fromUtf8(name);
    return record;
}

// The tests use kind 1 with a typed text, kind 2 with a subject id and kind 3 with neither.
CGroupNames::Entry entry(std::uint32_t kind, const char* text = "", const char* subject = "")
{
    CGroupNames::Entry e;
    e.kind = kind;
    e.text = QString::fromUtf8(text);
    e.subjectId = CObjectID(subject);
    return e;
}

} // namespace

TEST(GroupsList, RecordParts)
{
    GroupRecord record = group("Group");
    EXPECT_FALSE(record.images.HasImages());
    // With no rows, GetFirst gives an empty image row instead of throwing, unlike GetRow and
    // GetEntry on the names below.
    EXPECT_TRUE(record.images.GetFirst().imageId.isEmpty());
    record.images.rows.push_back({CObjectID("img"), "t", CObjectID("second")});
    EXPECT_EQ(record.images.GetFirst().imageId.text(), "img");

    record.names.rows.push_back({"Front row", 0, {entry(1, "Typed"), entry(2, "", "s1")}});
    EXPECT_EQ(record.names.GetRowCount(0), 2);
    EXPECT_EQ(record.names.GetEntry(0, 1).subjectId.text(), "s1");
    EXPECT_THROW(record.names.GetRow(1), CMyException);
    EXPECT_THROW(record.names.GetEntry(0, 2), CMyException);

    CGroupsList groups;
    groups.Add("10", record);
    // The reference is held across the next Add on purpose: adding under an id already present
    // must overwrite the record where it is, not move it.
    const GroupRecord& stored = groups.Get("10");
    groups.Add("10", group("Replaced"));
    EXPECT_EQ(groups.GetCount(), 1);
    EXPECT_EQ(stored.name, "Replaced") << "replaced in place";
    EXPECT_THROW(groups.Get("2"), CMyException);
}

TEST(GroupsList, CopyCounts)
{
    GroupRecord record = group("g");
    // Four entries: subject "a" twice, one typed name and one of kind 3. Mode 0 counts all four,
    // and two of them have no subject.
    record.names.rows.push_back({"", 0, {entry(2, "", "a"), entry(2, "", "a"), entry(1, "Name"), entry(3)}});
    const CObjectIDList folder{QStringLiteral("x"), QStringLiteral("y")};
    // Mode 2 adds these up over the folder: 3 for x and 0 for y, so with one extra copy the total
    // is 4, of which 1 has no subject.
    auto quantity = [](const QString& subject) { return subject == "x" ? 3 : 0; };

    // Extras are added to the total and to the part without a subject, and neither goes below
    // zero. With -3 the total is 4 - 3 = 1, while the part without a subject would be 2 - 3 = -1
    // and becomes 0. Mode 1 counts the two folder ids, and mode 5 takes the fixed count.
    const struct {
        std::uint32_t mode;
        std::int16_t fixed;
        std::int16_t extra;
        std::int32_t total;
        std::int32_t withoutSubject;
    } cases[] = {
        {0, 0, 0, 4, 2},
        {0, 0, 2, 6, 4},
        {0, 0, -3, 1, 0},   // negative extras lower the total below the named members
        {0, 0, -9, 0, 0},   // but a total below none prints none
        {1, 0, 0, 2, 0},
        {2, 0, 1, 4, 1},
        {5, 7, 0, 7, 7},
        {5, -2, 0, 0, 0},
    };
    for (const auto& c : cases) {
        record.copies.mode = c.mode;
        record.copies.fixedCount = c.fixed;
        record.copies.extraCopies = c.extra;
        const GroupCopyCount count = CountGroupCopies(record, folder, quantity);
        EXPECT_EQ(count.total, c.total) << c.mode << " " << c.extra;
        EXPECT_EQ(count.withoutSubject, c.withoutSubject) << c.mode << " " << c.extra;
    }
    record.copies = {};
    EXPECT_EQ(CountGroupCopies(record, folder, quantity).subjects.at(CObjectID("a")), 2);
    EXPECT_EQ(record.copies.extraCopies, 0) << "the stored values are kept";
}

TEST(GroupsList, StreamRoundTrip)
{
    CGroupsList groups;
    GroupRecord plain = group("Plain");
    // The kind 3 entry is given a text and a subject that must not reach the stream; the search
    // for "dropped" in the bytes proves it.
    plain.names.rows.push_back({"Row", 9, {entry(1, "Typed"), entry(2, "", "s1"), entry(3, "dropped", "dropped")}});
    plain.images.rows.push_back({CObjectID("i"), "text", CObjectID("2nd")});
    plain.designKey = CObjectID("design");
    plain.value = 4;
    plain.values.SetValue("f", com::Variant("v"));
    groups.Add("10", plain);
    GroupRecord counted = group("Counted");
    counted.copies = {5, 2, -1, 99};
    groups.Add("2", counted);

    const QByteArray bytes = bytesOf([&](vek::Archive& a) { groups.Write(a); });
    EXPECT_EQ(bytes.indexOf("dropped"), -1);
    CGroupsList back;
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    read(bytes, reader);
    QStringList ids;
    for (const QString& id : back.GetIDs())
        ids << id;
    // Ids that are numbers sort by value, so "2" comes before "10", although "10" was added first
    // and would come first as text.
    EXPECT_EQ(ids, QStringList({"2", "10"}));
    const GroupRecord& got = back.Get("10");
    EXPECT_TRUE(got.copies.IsEmpty());
    ASSERT_EQ(got.names.GetCount(), 1);
    const CGroupNames::Row& row = got.names.GetRow(0);
    EXPECT_EQ(row.label, "Row");
    EXPECT_EQ(row.value, 9u);
    ASSERT_EQ(row.entries.size(), 3u);
    EXPECT_EQ(row.entries[0], entry(1, "Typed"));
    EXPECT_EQ(row.entries[1], entry(2, "", "s1"));
    EXPECT_EQ(row.entries[2], entry(3)) << "kinds without a name store nothing after the kind";
    EXPECT_EQ(got.images.rows, plain.images.rows);
    EXPECT_EQ(got.designKey, plain.designKey);
    EXPECT_EQ(got.value, 4u);
    EXPECT_EQ(got.values, plain.values);
    EXPECT_EQ(back.Get("2").copies, counted.copies);

    expectEveryTruncationFails(bytes, reader);
    // The group count lies at offset 2, right after the list's version word.
    expectHugeCountRefused(bytes, 2, reader);
    expectBadSchema(hex("0002" "00000000"), reader, "GroupsList.cpp(330)");
    // The bytes after the version word 0x0101 keep the stream from simply ending there, so the
    // refusal is for the version.
    const QByteArray padding(40, 0);
    expectBadSchema(hex("0001" "01000000" "000101" "31" "0101") + padding, reader, "Group.cpp(42)");

    GroupRecord record;
    auto recordReader = [&](vek::Archive& a) { record.Read(a); };
    const QByteArray one = bytesOf([&](vek::Archive& a) { plain.Write(a); });
    const QByteArray withCopies = bytesOf([&](vek::Archive& a) { counted.Write(a); });
    // A record with copy counts is written as version 0x0200.
    EXPECT_EQ(withCopies.left(2), hex("0002"));
    QByteArray badCopies = withCopies;
    // The copy counts are the last 14 bytes of the record, and the 1 added reaches the high byte
    // of their version word.
    badCopies[withCopies.size() - 14 + 1] = 0x02;
    expectBadSchema(badCopies, recordReader, "GroupCopies.cpp(44)");
    // The images block follows the record's version word (2 bytes), the name's length byte (1) and
    // the letters of "Plain" (5), so it starts at 8.
    const qsizetype imagesAt = 2 + 1 + 5;
    QByteArray badImages = one;
    badImages[imagesAt + 1] = 0x02;
    expectBadSchema(badImages, recordReader, "GroupImages.cpp(82)");
    QByteArray badImageRow = one;
    // The block's own version word and row count take 6 bytes; the first row's version word comes
    // next.
    badImageRow[imagesAt + 6 + 1] = 0x02;
    expectBadSchema(badImageRow, recordReader, "GroupImages.cpp(58)");
}

TEST(GroupsList, NameBlockVersions)
{
    CGroupNames names;
    names.rows.push_back({"R", 0, {entry(1, "T")}});
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { names.Write(a); });
    CGroupNames back;
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    // Version words of the block, the row and the entry. The row starts at 6, after a word and a
    // dword. Its version (2), label "R" with length byte (2), value (4) and entry count (4) put
    // the entry at 18.
    const struct {
        qsizetype versionAt;
        const char* location;
    } cases[] = {{0, "GroupNames.cpp(206)"}, {6, "GroupNames.cpp(143)"}, {18, "GroupNames.cpp(170)"}};
    for (const auto& c : cases) {
        QByteArray accepted = bytes;
        // Only the high byte decides: 0x01FF is still read, while 0x0200 is refused below.
        accepted[c.versionAt] = char(0xFF);
        read(accepted, reader);
        EXPECT_EQ(back.GetEntry(0, 0).text, "T");
        QByteArray refused = bytes;
        refused[c.versionAt + 1] = 0x02;
        expectBadSchema(refused, reader, c.location);
    }
}

// A stream whose groups come out of id order, or with an id again, reads as adding its groups
// one by one makes the list: in id order, the later group of an id in its place.
TEST(GroupsList, ReadingFilesAsAddingOneByOne)
{
    const std::vector<std::vector<std::pair<const char*, const char*>>> cases = {
        {{"1", "one"}, {"2", "two"}, {"10", "ten"}},
        {{"5", "five"}, {"1", "one"}, {"5", "five again"}, {"3", "three"}},
        {{"G2", "b"}, {"G1", "a"}, {"G1", "a again"}, {"G1", "a last"}},
    };
    for (const auto& groups : cases) {
        CGroupsList added;
        const QByteArray bytes = bytesOf([&](vek::Archive& a) {
            // The header is written by hand because the list's own Write could not give ids out of
            // order or repeated. The count is that of the stored groups, repeats included: 4 in
            // the second case, where the list ends with 3.
            a.WriteWord(0x0100);
            a.WriteDword(std::uint32_t(groups.size()));
            for (const auto& [id, name] : groups) {
                GroupRecord record = group(name);
                record.names.rows.push_back({"Row", 0, {entry(2, "", name)}});
                WriteObjectID(a, QString::fromUtf8(id));
                record.Write(a);
                added.Add(QString::fromUtf8(id), record);
            }
        });
        CGroupsList back;
        read(bytes, [&](vek::Archive& a) { back.Read(a); });
        const CObjectIDList ids = back.GetIDs();
        const CObjectIDList expected = added.GetIDs();
        EXPECT_EQ(std::vector<QString>(ids.begin(), ids.end()), std::vector<QString>(expected.begin(), expected.end()));
        for (const QString& id : expected) {
            EXPECT_EQ(back.Get(id).name, added.Get(id).name);
            EXPECT_EQ(back.Get(id).names.GetRow(0).entries, added.Get(id).names.GetRow(0).entries);
        }
        EXPECT_EQ(bytesOf([&](vek::Archive& a) { back.Write(a); }).toHex(),
                  bytesOf([&](vek::Archive& a) { added.Write(a); }).toHex());
    }
}
