#include "joblists/MatchTable.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

using namespace testing_archive;

namespace {

MatchRow row(const char* id, std::int32_t number, std::int32_t kind = 0, const char* subject = "")
{
    MatchRow r;
    r.id = CObjectID(id);
    r.number = number;
    r.entry.kind = kind;
    r.entry.subjectId = CObjectID(subject);
    return r;
}

HRESULT errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CMyException& error) {
        return error.Error();
    }
    return S_OK;
}

} // namespace

TEST(MatchTable, IndexesAndCursors)
{
    CMatchTable table;
    table.AddRow(row("r1", 5, 2, "s"));
    table.AddRow(row("r2", 0, 2, "t"));
    table.AddRow(row("r3", 3, 1, "s"));
    table.AddRow(row("r4", 9, 0));
    table.AddRow(row("r5", 7, 2, "s"));

    QStringList visited;
    for (auto c = table.FindBySubject("s"); c.valid; c = table.GetNext(c))
        visited << c.GetRow().id.text();
    EXPECT_EQ(visited, QStringList({"r1", "r3", "r5", "r2"})) << "in order of adding, then the next subject";
    EXPECT_FALSE(table.FindBySubject("").valid);
    EXPECT_FALSE(table.FindByNumber(0).valid);

    visited.clear();
    for (auto c = table.FindByNumber(5); c.valid; c = table.GetNext(c))
        visited << c.GetRow().id.text();
    EXPECT_EQ(visited, QStringList({"r1", "r5", "r4"}));

    auto invalid = table.FindByNumber(4);
    EXPECT_EQ(errorOf([&] { invalid.GetRow(); }), E_HANDLE);
    auto foreign = table.GetFirst();
    foreign.kind = 7;
    EXPECT_EQ(errorOf([&] { foreign.GetRow(); }), E_UNEXPECTED);
    EXPECT_EQ(errorOf([&] { table.GetNext(foreign); }), E_UNEXPECTED);
    EXPECT_EQ(errorOf([&] { table.Get("none"); }), E_INVALIDARG);
    table.Get("r4").flags = MatchRow::kChosenMatch;
    EXPECT_EQ(table.FindByNumber(9).GetRow().flags, MatchRow::kChosenMatch);
}

TEST(MatchTable, StreamRoundTrip)
{
    CMatchTable table;
    table.SetFlag(true);
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { table.Write(a); }), hex("0001" "01" "00000000"));

    MatchRow full = row("1", 12, 1, "subject");
    full.entry.text = "entry";
    full.flags = 0x8001;
    full.poses = "1\t2\tA";
    table.AddRow(full);
    MatchRow unsubjected = row("2", 13, 3, "dropped");
    table.AddRow(unsubjected);
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { table.Write(a); });
    EXPECT_EQ(bytes.indexOf("dropped"), -1) << "kinds other than 1 and 2 store no subject";

    CMatchTable back;
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    read(bytes, reader);
    EXPECT_TRUE(back.GetFlag());
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.Get("1").poses, full.poses);
    EXPECT_EQ(back.Get("1").entry.subjectId.text(), "subject");
    EXPECT_EQ(back.Get("1").flags, 0x8001u);
    EXPECT_TRUE(back.Get("2").entry.subjectId.isEmpty());
    EXPECT_EQ(back.Get("2").entry.kind, 3);

    expectEveryTruncationFails(bytes, reader);
    expectHugeCountRefused(bytes, 3, reader);
    read(bytes, reader);
    expectBadSchema(hex("0002" "00" "00000000"), reader, "MatchTable.cpp(566)");
    EXPECT_EQ(back.GetCount(), 2) << "a wrong schema leaves the table";
    const QByteArray padding(40, 0);
    expectBadSchema(hex("0001" "00" "01000000" "0002") + padding, reader, "MatchTable.cpp(541)");
    expectBadSchema(hex("0001" "00" "01000000" "0001" "000101" "31" "00000000" "0002") + padding, reader,
                    "MatchTable.cpp(52)");
}

TEST(MatchTable, LowBytesOfVersionWordsAreIgnored)
{
    CMatchTable table;
    read(hex("ff01" "00" "01000000" "ff01" "0001" "01" "31" "05000000" "2001" "00000000" "00" "00000000" "00"),
         [&](vek::Archive& a) { table.Read(a); });
    EXPECT_EQ(table.FindByNumber(5).GetRow().id.text(), "1");
}

TEST(MatchTable, ReadFilesRowsAsAddingDoes)
{
    // Subjects and numbers in no order, repeated, and absent.
    CMatchTable added;
    const struct {
        const char* id;
        std::int32_t number;
        const char* subject;
    } rows[] = {{"1", 30, "s9"}, {"2", 10, "s10"}, {"3", 20, "s9"}, {"4", 10, "a"}, {"5", 0, "s10"},
                {"6", 40, ""},   {"7", 20, "s9"},  {"8", 5, "10"},  {"9", 0, ""}};
    for (const auto& r : rows)
        added.AddRow(row(r.id, r.number, *r.subject ? 1 : 0, r.subject));
    const QByteArray stored = bytesOf([&](vek::Archive& a) { added.Write(a); });
    CMatchTable back;
    read(stored, [&](vek::Archive& a) { back.Read(a); });

    auto walkFrom = [](const CMatchTable& table, CMatchTable::Cursor cursor) {
        QStringList ids;
        for (; cursor.valid; cursor = table.GetNext(cursor))
            ids << cursor.GetRow().id.text();
        return ids;
    };
    for (const char* subject : {"10", "a", "s10", "s9"})
        EXPECT_EQ(walkFrom(back, back.FindBySubject(subject)), walkFrom(added, added.FindBySubject(subject)))
            << subject;
    EXPECT_EQ(walkFrom(back, back.FindBySubject("a")), QStringList({"4", "2", "5", "1", "3", "7", "8"}));
    EXPECT_EQ(walkFrom(back, back.FindByNumber(5)), QStringList({"8", "2", "3", "1", "6"}));
    EXPECT_EQ(walkFrom(back, back.FindByNumber(20)), walkFrom(added, added.FindByNumber(20)));
}

TEST(MatchTable, ReadFilesIdsAsAddingDoesInAnyOrder)
{
    // Ids out of order and repeated (the first row keeps the id), and long ids and subjects that
    // share their first eight units.
    const struct {
        const char* id;
        std::int32_t number;
        const char* subject;
    } rows[] = {{"M10", 1, "subject-00012"}, {"M2", 2, "subject-00011"}, {"7", 3, "subject-00012"},
                {"M2", 4, "subject-0001"},   {"-1", 5, "subject-00011"}, {"M10", 6, ""},
                {"identifier-b", 7, "x"},    {"identifier-a", 8, "subject-00012"}};
    CMatchTable added;
    for (const auto& r : rows)
        added.AddRow(row(r.id, r.number, *r.subject ? 2 : 0, r.subject));
    const QByteArray stored = bytesOf([&](vek::Archive& a) { added.Write(a); });
    CMatchTable back;
    read(stored, [&](vek::Archive& a) { back.Read(a); });

    ASSERT_EQ(back.GetCount(), added.GetCount());
    for (const auto& r : rows) {
        EXPECT_EQ(back.Get(r.id).number, added.Get(r.id).number) << r.id;
        EXPECT_TRUE(back.Contains(r.id));
    }
    EXPECT_EQ(back.Get("M2").number, 2);
    EXPECT_EQ(back.Get("M10").number, 1);
    EXPECT_FALSE(back.Contains("M1"));

    auto walk = [](const CMatchTable& table, CMatchTable::Cursor cursor) {
        QStringList seen;
        for (; cursor.valid; cursor = table.GetNext(cursor))
            seen << QString::number(cursor.GetRow().number);
        return seen;
    };
    EXPECT_EQ(walk(back, back.FindBySubject("subject-0001")), walk(added, added.FindBySubject("subject-0001")));
    EXPECT_EQ(walk(back, back.FindBySubject("subject-0001")), QStringList({"4", "2", "5", "1", "3", "8", "7"}));

    // A damaged stream files the rows read before the damage by id too.
    CMatchTable partial;
    QByteArray damaged = stored;
    damaged.chop(3);
    EXPECT_THROW(read(damaged, [&](vek::Archive& a) { partial.Read(a); }), vek::ArchiveException);
    EXPECT_EQ(partial.GetCount(), int(std::size(rows)) - 1);
    EXPECT_EQ(partial.Get("M2").number, 2);
    EXPECT_EQ(partial.Get("identifier-b").number, 7);
}
