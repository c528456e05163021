/*
 * Checks the list of composites three ways: by direct calls, through its byte stream, and against
 * simpler models that do the same work step by step. Records are built in memory, put into a list
 * or written to an archive, read back, and compared by ids, names and links. Each composite
 * carries four member lists, and the link queries pick one: index 0 and 2 hold folders in and out,
 * 1 and 3 subjects in and out. Streams are little-endian, so a version word 0x0100 shows up in hex
 * as 0001, which the tests that damage single bytes rely on.
 */
#include "joblists/CompositesList.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

#include <algorithm>
#include <map>

using namespace testing_archive;

namespace {

// Keeps order and repeats as they come, so comparing the result with a QStringList checks the
// order of the ids as well as their presence.
QStringList idTexts(const CObjectIDList& ids)
{
    QStringList texts;
    for (const QString& id : ids)
        texts << id;
    return texts;
}

// The subjects go to list 1, the one GetLinkedIDs2 answers from when asked for included members;
// the other three lists stay empty until a test fills them.
CComposite composite(const char* name, std::initializer_list<QString> includedSubjects)
{
    CComposite record;
    record.name = QString::fromUtf8(name);
    for (const QString& id : includedSubjects)
        record.items.lists[1].push_back(id);
    return record;
}

} // namespace

TEST(CompositesList, DefaultsOfANewRecord)
{
    const CComposite record;
    EXPECT_EQ(record.flags, 1);
    EXPECT_EQ(record.settings.settingValue, 1u);
    EXPECT_EQ(record.settings.keys[0].kind, CItemsSort::SubjectKey);
    EXPECT_EQ(record.settings.keys[1].kind, CItemsSort::SubjectKey);
    const CItemsSort sort;
    EXPECT_EQ(sort.keys[0].kind, CItemsSort::FolderKey);
    EXPECT_EQ(sort.keys[2].kind, CItemsSort::NoKey);
    // A default sort: 2 + 1 + 4 + 4, two keys of 2 + 4 + 1 + 1, two of 2 + 4.
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { sort.Write(a); }).size(), 11 + 2 * 8 + 2 * 6);
}

TEST(CompositesList, PutKeepsLinksInStep)
{
    // The first record fills lists 0, 1 and 2 with different ids, so a query that looked in the
    // wrong list would show.
    CCompositesList composites;
    CComposite first = composite("Class", {"s1", "s2"});
    first.items.lists[0].push_back("folder");
    first.items.lists[2].push_back("excluded folder");
    composites.Put("c", first);
    EXPECT_EQ(idTexts(composites.GetLinkedIDs2("c", true)), QStringList({"s1", "s2"}));
    EXPECT_EQ(idTexts(composites.GetLinkedIDs("c", true)), QStringList({"folder"}));
    EXPECT_EQ(idTexts(composites.GetLinkedIDs("c", false)), QStringList({"excluded folder"}));

    // Putting an id that is already there replaces its record: s1 goes, s2 stays, s3 joins. The
    // new record has no folders, so the old folder link must go too, and the old name must no
    // longer find the composite.
    CComposite second = composite("Renamed", {"s2", "s3"});
    second.values.SetValue("f", com::Variant("v"));
    composites.Put("c", second);
    EXPECT_EQ(composites.GetCount(), 1);
    EXPECT_EQ(idTexts(composites.GetLinkedIDs2("c", true)), QStringList({"s2", "s3"}));
    EXPECT_TRUE(composites.GetLinkedIDs("c", true).empty());
    EXPECT_EQ(composites.Get("c").name, "Renamed");
    EXPECT_EQ(idTexts(composites.FindByName("Renamed")), QStringList({"c"}));
    EXPECT_TRUE(composites.FindByName("Class").empty());
    // The stored record shares its values with the one passed in instead of holding a separate
    // copy of them.
    EXPECT_TRUE(composites.Get("c").values.SharesWith(second.values));
    EXPECT_THROW(composites.GetConst("x"), CMyException);
    EXPECT_THROW(composites.GetExtraIds("x"), CMyException);
}

TEST(CompositesList, StreamRoundTrip)
{
    CCompositesList composites;
    // An empty list is still six bytes: the version word 0x0100 and a four-byte count of zero.
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { composites.Write(a); }), hex("000100000000"));

    CComposite full = composite("Class 4", {"s1"});
    full.items.set2.GetForWrite().insert("featured");
    // The third key is NoKey in a default sort, so giving it a kind, a field and settings beside
    // it shows that a key's contents survive the stream.
    full.settings.keys[2] = {CItemsSort::FolderKey, 0, "GRADE", 0};
    full.settings.settingValue = 0;
    full.settings.settingFlag = 5;
    full.designs.designKey = CObjectID("page");
    full.designs.key3 = CObjectID("block");
    full.designs.key5 = CObjectID("board");
    full.designs.designFlags = 2;
    full.value = 77;
    full.flags = 0x1001;
    full.values.SetValue("v", com::Variant(std::int32_t(3)));
    // Put before "9" on purpose: insertion order and plain text order would both place "10" first,
    // so only ordering the ids by number gives the 9, 10 expected below.
    composites.Put("10", full);
    CComposite withSecondKey = composite("Other", {"s1", "s9"});
    // A second key makes this record's design block use the later version, so one stream carries
    // both block versions.
    withSecondKey.designs.secondKey = "second";
    composites.Put("9", withSecondKey);

    const QByteArray bytes = bytesOf([&](vek::Archive& a) { composites.Write(a); });
    EXPECT_LT(bytes.indexOf("Other"), bytes.indexOf("Class 4")) << "9 before 10";

    CCompositesList back;
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    read(bytes, reader);
    EXPECT_EQ(idTexts(back.GetIDs()), QStringList({"9", "10"}));
    const CComposite& got = back.GetConst("10");
    EXPECT_EQ(got.items, full.items);
    EXPECT_EQ(got.settings, full.settings);
    EXPECT_EQ(got.designs, full.designs);
    EXPECT_EQ(got.value, 77u);
    EXPECT_EQ(got.flags, 0x1001);
    EXPECT_EQ(got.values, full.values);
    EXPECT_EQ(back.GetConst("9").designs.secondKey, "second");
    EXPECT_EQ(idTexts(back.GetLinkedIDs2("9", true)), QStringList({"s1", "s9"})) << "links rebuilt on reading";
    EXPECT_EQ(back.GetExtraIds("10").GetConst().count("featured"), 1u);

    // These reads go into the same list that got refers into, so they have to follow the last
    // check made through it.
    expectEveryTruncationFails(bytes, reader);
    // Offset 2 is where the count of composites starts, right after the version word.
    expectHugeCountRefused(bytes, 2, reader);
    // The bytes 00 02 are the version word 0x0200, which the list refuses before any composite is
    // read.
    expectBadSchema(hex("0002" "00000000"), reader, "CompositesList.cpp(405)");
}

TEST(CompositesList, DesignBlockVersions)
{
    CCompositeDesigns designs;
    designs.designKey = CObjectID("k");
    // Taken before the second key is set, so these bytes are a 0x0100 block with no such key; the
    // changes to its version below start from them.
    QByteArray bytes = bytesOf([&](vek::Archive& a) { designs.Write(a); });
    EXPECT_EQ(bytes.left(2), hex("0001"));
    designs.secondKey = "s";
    const QByteArray withKey = bytesOf([&](vek::Archive& a) { designs.Write(a); });
    EXPECT_EQ(withKey.left(2), hex("0002"));
    // The second key closes the block as a length byte and its text: 01, then 73 for "s".
    EXPECT_EQ(withKey.right(2), hex("0173"));

    CCompositeDesigns back;
    // Filled beforehand so that the read has to clear it; a reader that merely skipped the missing
    // key would leave "stale" here.
    back.secondKey = "stale";
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    bytes[0] = 0x05; // 0x0105 reads as 0x0100
    read(bytes, reader);
    EXPECT_EQ(back.secondKey, "") << "a 0x01xx block leaves the second key empty";
    // The low byte is still 05, so the word is now 0x0305. The low byte was accepted above; it is
    // the high byte that gets the block refused.
    bytes[1] = 0x03;
    expectBadSchema(bytes, reader, "CompositeDesigns.cpp(45)");

    CComposite record;
    const QByteArray recordBytes = bytesOf([&](vek::Archive& a) { record.Write(a); });
    auto recordReader = [&](vek::Archive& a) { record.Read(a); };
    // Offsets of the version words nested in an empty record. The items block starts after 3 bytes
    // and takes 2 + 44, so the settings block starts at 49. These sums hold just for a record with
    // empty lists and name.
    const struct {
        qsizetype offset;
        const char* location;
    } blocks[] = {{0, "Composite.cpp(28)"}, {3, "CompositeItems.cpp(40)"}, {3 + 2 + 44, "CompositeSettings.cpp(42)"}};
    for (const auto& b : blocks) {
        QByteArray bad = recordBytes;
        // The second byte of a little-endian word is its high byte, the part that decides whether
        // a version is accepted.
        bad[b.offset + 1] = 0x02;
        expectBadSchema(bad, recordReader, b.location);
    }
    QByteArray badSort = recordBytes;
    // The sort follows the settings block's own version word: it starts at 49 + 2 = 51, and its
    // high byte is at 52.
    badSort[3 + 2 + 44 + 2 + 1] = 0x02;
    expectBadSchema(badSort, recordReader, "ItemsSort.cpp(84)");
    QByteArray badKey = recordBytes;
    // The first key comes after the sort's 11 leading bytes, at 51 + 11 = 62, which puts its high
    // byte at 63.
    badKey[3 + 2 + 44 + 2 + 11 + 1] = 0x02;
    expectBadSchema(badKey, recordReader, "ItemsSort.cpp(33)");
}

// A stream whose composites come out of id order, or with an id again, reads as putting its
// composites one by one makes the list: ids in order, names and link tables of the records that
// stay, the later record of an id in its place.
TEST(CompositesList, ReadingKeepsAsPuttingOneByOne)
{
    struct Stored {
        const char* id;
        const char* name;
        std::vector<QString> subjects;
    };
    // The first case is in order, with one name on two ids. In the second, id 5 comes again and
    // its later record wins, so "e" finds nothing. In the third, C1 comes three times and ends as
    // "x" with s8, after having been "y" in between.
    const std::vector<std::vector<Stored>> cases = {
        {{"1", "a", {"s1"}}, {"2", "b", {"s2", "s1"}}, {"10", "a", {}}},
        {{"5", "e", {"s1"}}, {"1", "a", {"s2"}}, {"5", "e again", {"s3"}}, {"3", "c", {"s1", "s3"}}},
        {{"C2", "x", {"s9"}}, {"C1", "x", {"s9"}}, {"C1", "y", {}}, {"C1", "x", {"s8"}}},
    };
    for (const auto& stored : cases) {
        CCompositesList put;
        const QByteArray bytes = bytesOf([&](vek::Archive& a) {
            a.WriteWord(0x0100);
            // The count is of stored records, repeats included: the second case writes 4 although
            // 3 ids remain.
            a.WriteDword(std::uint32_t(stored.size()));
            for (const Stored& s : stored) {
                CComposite record = composite(s.name, {});
                for (const QString& subject : s.subjects)
                    record.items.lists[1].push_back(subject);
                WriteObjectID(a, QString::fromUtf8(s.id));
                record.Write(a);
                // The model list is filled in the same pass as the stream, so both see the same
                // records in the same order.
                put.Put(QString::fromUtf8(s.id), record);
            }
        });
        CCompositesList back;
        read(bytes, [&](vek::Archive& a) { back.Read(a); });
        EXPECT_EQ(idTexts(back.GetIDs()), idTexts(put.GetIDs()));
        for (const char* name : {"a", "b", "c", "e", "e again", "x", "y"})
            EXPECT_EQ(idTexts(back.FindByName(QString::fromUtf8(name))), idTexts(put.FindByName(QString::fromUtf8(name)))) << name;
        for (const Stored& s : stored)
            EXPECT_EQ(idTexts(back.GetLinkedIDs2(QString::fromUtf8(s.id), true)),
                      idTexts(put.GetLinkedIDs2(QString::fromUtf8(s.id), true)))
                << s.id;
        // Comparing the written bytes also covers the record fields that the queries above don't
        // reach.
        EXPECT_EQ(bytesOf([&](vek::Archive& a) { back.Write(a); }).toHex(), bytesOf([&](vek::Archive& a) { put.Write(a); }).toHex());
    }
}

// A composite's links answer as four link tables kept at every add and change would: each id
// once, in the order it was first linked, whether the list has built its tables yet (a job read
// and only looked at) or built them at the first change of a composite that was there.
TEST(CompositesList, LinksAnswerAsTablesKeptAtEveryChange)
{
    // The tables as the list kept them at every add and change.
    struct Kept {
        CObjectLinksManyMany tables[CItemsSet::kListCount]; // by the list's index
        std::map<QString, CComposite> records;

        void put(const QString& id, const CComposite& record)
        {
            // Looked up before the record is replaced at the end, since the old lists are needed
            // to tell which links to drop.
            const auto found = records.find(id);
            for (int list = 0; list < CItemsSet::kListCount; ++list) {
                const CObjectIDList& after = record.items.lists[list];
                if (found != records.end()) {
                    // Only members missing from the new list are unlinked. Unlinking all and
                    // linking again would lose the order in which the kept ones were first linked.
                    const CObjectIDList& before = found->second.items.lists[list];
                    for (const QString& member : before)
                        if (std::find(after.begin(), after.end(), member) == after.end())
                            tables[list].Unlink(member, id);
                }
                for (const QString& member : after)
                    tables[list].Link(member, id);
            }
            records[id] = record;
        }
    };
    // Expects one inner list for each of the kListCount indexes, empty ones included, since it
    // reads them by index without checking.
    auto withLists = [](std::vector<std::vector<QString>> lists) {
        CComposite record;
        for (int list = 0; list < CItemsSet::kListCount; ++list)
            for (const QString& member : lists[std::size_t(list)])
                record.items.lists[list].push_back(member);
        return record;
    };
    // Counting down from 40 modulo 37 gives 3, 2, 1, 0, 36 and so on to 1: 40 entries, 37 of them
    // distinct. The links must keep the first 3, 2, 1 at the front and drop the repeats at the
    // end.
    std::vector<QString> longList;
    for (int i = 40; i > 0; --i)
        longList.push_back(QString::number(i % 37)); // three ids twice, past the short lists' scan
    const std::vector<std::pair<QString, CComposite>> stored = {
        {"1", withLists({{"F1", "F2", "F1"}, {"s1"}, {"F3"}, {"s2", "s2"}})},
        {"2", withLists({{""}, {}, {}, {}})},
        {"3", withLists({{}, longList, {}, {"s9"}})},
    };
    // Includes ids not put yet and one that never is, so that each step also compares the answers
    // for unknown composites.
    const std::vector<QString> ids = {"1", "2", "3", "4", "5", "absent"};

    CCompositesList composites;
    Kept kept;
    auto expectAsKept = [&](const char* step) {
        for (const QString& id : ids) {
            for (const bool included : {true, false}) {
                EXPECT_EQ(idTexts(composites.GetLinkedIDs(id, included)),
                          idTexts(kept.tables[included ? 0 : 2].GetLinked(id)))
                    << step << ": folders of " << id.toStdString() << (included ? " in" : " out");
                EXPECT_EQ(idTexts(composites.GetLinkedIDs2(id, included)),
                          idTexts(kept.tables[included ? 1 : 3].GetLinked(id)))
                    << step << ": subjects of " << id.toStdString() << (included ? " in" : " out");
            }
        }
    };
    const QByteArray bytes = bytesOf([&](vek::Archive& a) {
        a.WriteWord(0x0100);
        a.WriteDword(std::uint32_t(stored.size()));
        for (const auto& [id, record] : stored) {
            WriteObjectID(a, id);
            record.Write(a);
            kept.put(id, record);
        }
    });
    // Nothing is put between this read and the check, so the links are asked for while the list
    // has only been read.
    read(bytes, [&](vek::Archive& a) { composites.Read(a); });
    expectAsKept("read");

    composites.Put("4", withLists({{"F9"}, {"s4", "s4", "s5"}, {}, {}}));
    kept.put("4", withLists({{"F9"}, {"s4", "s4", "s5"}, {}, {}}));
    expectAsKept("a composite added");

    // A change puts the new ids after the ones kept, whatever the list's order.
    const CComposite changed = withLists({{"F2", "F4", "F1"}, {}, {"F3", "F5"}, {"s2"}});
    composites.Put("1", changed);
    kept.put("1", changed);
    expectAsKept("a composite changed");
    // From F1, F2 the change to F2, F4, F1 unlinks nothing and adds F4 at the end, giving F1, F2,
    // F4 and not the order of the new list.
    EXPECT_EQ(idTexts(composites.GetLinkedIDs("1", true)), QStringList({"F1", "F2", "F4"}));

    composites.Put("5", withLists({{"F1", "F1"}, {}, {}, {"s1"}}));
    kept.put("5", withLists({{"F1", "F1"}, {}, {}, {"s1"}}));
    expectAsKept("a composite added after a change");

    // An edit may change a record's lists behind the tables: its links are then the lists as
    // they stand, and a later change starts from them.
    composites.Edit("5")->items.lists[0] = CObjectIDList{"F7", "F8"};
    EXPECT_EQ(idTexts(composites.GetLinkedIDs("5", true)), QStringList({"F7", "F8"}));
    EXPECT_EQ(idTexts(composites.GetLinkedIDs("1", true)), QStringList({"F2", "F4", "F1"})) << "as listed now";
    // Starting from the edited F7, F8, this drops F7, keeps F8 and adds F9. The record's excluded
    // subject s1 goes as well.
    composites.Put("5", withLists({{"F8", "F9"}, {}, {}, {}}));
    EXPECT_EQ(idTexts(composites.GetLinkedIDs("5", true)), QStringList({"F8", "F9"}));
    EXPECT_TRUE(composites.GetLinkedIDs2("5", false).empty());

    // Read again: the tables of before go, and the lists answer for the stored ones.
    read(bytes, [&](vek::Archive& a) { composites.Read(a); });
    // The model starts empty again because the second read replaces the whole list: composites 4
    // and 5 are not in the stream, so their links must be gone.
    kept = Kept();
    for (const auto& [id, record] : stored)
        kept.put(id, record);
    expectAsKept("read again");
}
