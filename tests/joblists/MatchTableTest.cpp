/*
 * Checks CMatchTable in three ways: look-ups and cursor walks on small tables, the exact bytes it
 * writes and accepts, and agreement with a plain model under random rows. Rows are added or read
 * from a stream, then the same questions are put to the table and to ReferenceTable, which
 * expectSameAnswers compares. The random tests use fixed seeds and hand their one generator to
 * expectSameAnswers as well, so an extra draw anywhere changes the data that follows it.
 */
#include "joblists/MatchTable.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>

using namespace testing_archive;

namespace {

// Leaves the fields not passed at their defaults. An empty subject means the row has none, and
// number 0 means it has no number.
MatchRow row(const char* id, std::int32_t number, std::int32_t kind = 0, const char* subject = "")
{
    MatchRow r;
    r.id = CObjectID(id);
    r.number = number;
    r.entry.kind = kind;
    r.entry.subjectId = CObjectID(subject);
    return r;
}

// Turns a CMyException into its code so that it can be compared, and gives S_OK when the call
// returns normally. Other exceptions pass through and fail the test.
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

    // A walk does not stop at the end of the subject: it begins at the first row of s and runs on
    // through the index, so r2 with subject t comes last. r4 has no subject and is not visited.
    QStringList visited;
    for (auto c = table.FindBySubject("s"); c.valid; c = table.GetNext(c))
        visited << c.GetRow().id.text();
    EXPECT_EQ(visited, QStringList({"r1", "r3", "r5", "r2"})) << "in order of adding, then the next subject";
    // r4 has no subject and r2 has number 0, yet neither is found: such rows are left out of the
    // index concerned.
    EXPECT_FALSE(table.FindBySubject("").valid);
    EXPECT_FALSE(table.FindByNumber(0).valid);

    visited.clear();
    for (auto c = table.FindByNumber(5); c.valid; c = table.GetNext(c))
        visited << c.GetRow().id.text();
    // Ordered by number: 5, 7, 9. r3 with number 3 lies before the start, and r2 with number 0 is
    // not in the index.
    EXPECT_EQ(visited, QStringList({"r1", "r5", "r4"}));

    // The look-up is exact: 4 lies between the filed numbers 3 and 5, and the cursor is invalid
    // instead of moving on to 5.
    auto invalid = table.FindByNumber(4);
    EXPECT_EQ(errorOf([&] { invalid.GetRow(); }), E_HANDLE);
    // Still marked valid but with a kind the table does not know, so it is refused with another
    // code than an invalid cursor.
    auto foreign = table.GetFirst();
    foreign.kind = 7;
    EXPECT_EQ(errorOf([&] { foreign.GetRow(); }), E_UNEXPECTED);
    EXPECT_EQ(errorOf([&] { table.GetNext(foreign); }), E_UNEXPECTED);
    EXPECT_EQ(errorOf([&] { table.Get("none"); }), E_INVALIDARG);
    // The change made through the id shows through the number index, so both lead to the same row.
    table.Edit("r4")->flags = MatchRow::kChosenMatch;
    EXPECT_EQ(table.FindByNumber(9).GetRow().flags, MatchRow::kChosenMatch);
}

TEST(MatchTable, StreamRoundTrip)
{
    CMatchTable table;
    table.SetFlag(true);
    // Two bytes of version, one of flag, then a four-byte row count with the low byte first.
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
    // Reads into the one table back, so the failing reads below can leave it partly filled.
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
    // The count starts at byte 3, after the two-byte version and the one-byte flag.
    expectHugeCountRefused(bytes, 3, reader);
    // Restores the two rows after the failed reads, so that the count below shows what the wrong
    // schema did to a filled table.
    read(bytes, reader);
    expectBadSchema(hex("0002" "00" "00000000"), reader, "MatchTable.cpp(566)");
    EXPECT_EQ(back.GetCount(), 2) << "a wrong schema leaves the table";
    // Keeps the data from running out, so that the wrong version is reported and not an end of
    // file.
    const QByteArray padding(40, 0);
    // The table's version is right and its count is 1; the row's own version is the wrong one.
    expectBadSchema(hex("0001" "00" "01000000" "0002") + padding, reader, "MatchTable.cpp(541)");
    // Here the row's version, its id "1" and its number 0 are right, and the version of the entry
    // inside the row is wrong.
    expectBadSchema(hex("0001" "00" "01000000" "0001" "000101" "31" "00000000" "0002") + padding, reader,
                    "MatchTable.cpp(52)");
}

TEST(MatchTable, LowBytesOfVersionWordsAreIgnored)
{
    CMatchTable table;
    // The version words ff01, ff01 and 2001 each have 01 as their high byte, which is what counts.
    // Between them stand the flag, a count of 1, the id "1" and the number 5; after them come kind
    // 0, which has no subject bytes, an empty text, zero flags and another empty text.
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
    // Kind 1 is needed for the rows with a subject, since writing drops the subject of a kind
    // other than 1 and 2.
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
    // Subjects order by numeric value, then by text: a, s10 and s9 all have the value 0, and "10"
    // comes last with 10. That gives row 4, then 2 and 5, then 1, 3 and 7, then 8.
    EXPECT_EQ(walkFrom(back, back.FindBySubject("a")), QStringList({"4", "2", "5", "1", "3", "7", "8"}));
    // A repeated number stays with the first row that had it: 10 leads to row 2 and not 4, 20 to
    // row 3 and not 7. Unlike subjects, later rows of the same number are missing from the walk.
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
    // A prefix of the filed M10 must not match.
    EXPECT_FALSE(back.Contains("M1"));

    auto walk = [](const CMatchTable& table, CMatchTable::Cursor cursor) {
        QStringList seen;
        for (; cursor.valid; cursor = table.GetNext(cursor))
            seen << QString::number(cursor.GetRow().number);
        return seen;
    };
    EXPECT_EQ(walk(back, back.FindBySubject("subject-0001")), walk(added, added.FindBySubject("subject-0001")));
    // All the subjects have the value 0, so text decides: subject-0001 as the prefix (4),
    // subject-00011 (2, 5), subject-00012 (1, 3, 8), then x (7). Row 6 has no subject.
    EXPECT_EQ(walk(back, back.FindBySubject("subject-0001")), QStringList({"4", "2", "5", "1", "3", "8", "7"}));

    // A damaged stream files the rows read before the damage by id too.
    CMatchTable partial;
    QByteArray damaged = stored;
    // Three bytes fall within the last row's closing fields, so the seven rows before it are still
    // whole.
    damaged.chop(3);
    EXPECT_THROW(read(damaged, [&](vek::Archive& a) { partial.Read(a); }), vek::ArchiveException);
    EXPECT_EQ(partial.GetCount(), int(std::size(rows)) - 1);
    EXPECT_EQ(partial.Get("M2").number, 2);
    EXPECT_EQ(partial.Get("identifier-b").number, 7);
}

namespace {

// What the table must answer, kept the plain way: every index a tree over the rows in the order
// of adding.
struct ReferenceTable {
    std::vector<MatchRow> rows;
    std::map<QString, int> byId;
    std::multimap<CObjectID, int> bySubject;
    std::map<std::int32_t, int> byNumber;

    // On the two maps emplace leaves an existing key alone, so the first row keeps its id and its
    // number. The multimap takes every row that has a subject.
    void add(const MatchRow& row)
    {
        const int index = int(rows.size());
        rows.push_back(row);
        byId.emplace(row.id.text(), index);
        if (!row.entry.subjectId.isEmpty())
            bySubject.emplace(row.entry.subjectId, index); // after the equal ones
        if (row.number != 0)
            byNumber.emplace(row.number, index);
    }
    // A stored kind other than 1 and 2 drops the subject.
    void readBack()
    {
        // Built anew because a row that loses its subject must also leave bySubject, and ids are
        // filed again from the rows as they now stand.
        ReferenceTable back;
        for (MatchRow row : rows) {
            if (!MatchEntry::KindHasSubject(row.entry.kind))
                row.entry.subjectId = CObjectID();
            back.add(row);
        }
        *this = std::move(back);
    }
};

// Every answer of the table against the reference: look-ups by id, and the walks from every
// subject, from some numbers and from the first row on to the end.
void expectSameAnswers(const CMatchTable& table, const ReferenceTable& reference, std::mt19937& random)
{
    // The ASSERT macros leave only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(table.GetCount(), int(reference.rows.size()));
    // Rows are told apart by address, because ids repeat and a wrong row with the right id would
    // otherwise pass. The table must not change while these addresses are in use.
    std::map<const MatchRow*, int> indexOf;
    for (int i = 0; i < table.GetCount(); ++i) {
        indexOf[&table.GetAt(i)] = i;
        ASSERT_EQ(table.GetAt(i).id.text(), reference.rows[std::size_t(i)].id.text());
    }
    for (const auto& [id, index] : reference.byId) {
        ASSERT_TRUE(table.Contains(id)) << id.toStdString();
        ASSERT_EQ(indexOf[&table.Get(id)], index) << id.toStdString();
    }
    for (const char* absent : {"", "absent", "M", "0"}) {
        // Random ids can be plain numbers, "0" among them, so a probe counts as absent only if the
        // reference lacks it.
        if (!reference.byId.count(absent)) {
            EXPECT_FALSE(table.Contains(absent)) << absent;
        }
    }

    auto walk = [&](CMatchTable::Cursor cursor) {
        std::vector<int> seen;
        // A cursor leading to a row outside the table makes at() throw, which fails the test.
        for (; cursor.valid; cursor = table.GetNext(cursor))
            seen.push_back(indexOf.at(&cursor.GetRow()));
        return seen;
    };
    // Empty when the subject is not filed, even if later subjects exist; otherwise everything from
    // it to the end of the index.
    auto subjectsFrom = [&](const QString& subject) {
        std::vector<int> expected;
        const auto first = reference.bySubject.find(CObjectID(subject));
        if (first != reference.bySubject.end())
            for (auto it = first; it != reference.bySubject.end(); ++it)
                expected.push_back(it->second);
        return expected;
    };
    // Probes beside the filed subjects; "S", for one, is a prefix of S1 and must not lead to it.
    std::set<QString> subjects = {"", "absent", "S"};
    for (const auto& entry : reference.bySubject)
        subjects.insert(entry.first.text());
    for (const QString& subject : subjects)
        ASSERT_EQ(walk(table.FindBySubject(subject)), subjectsFrom(subject)) << subject.toStdString();

    // 0 is not filed in the reference, so its walk must be empty. Of the filed numbers about one
    // in eight is tried, as each walk runs to the end of the index.
    std::vector<std::int32_t> numbers = {0, -1, std::int32_t(random() % 200)};
    for (const auto& entry : reference.byNumber)
        if (random() % 8 == 0)
            numbers.push_back(entry.first);
    for (std::int32_t number : numbers) {
        std::vector<int> expected;
        const auto first = reference.byNumber.find(number);
        if (first != reference.byNumber.end())
            for (auto it = first; it != reference.byNumber.end(); ++it)
                expected.push_back(it->second);
        ASSERT_EQ(walk(table.FindByNumber(number)), expected) << number;
    }

    // From GetFirst the walk gives every row in the order of adding, including those without
    // subject or number.
    std::vector<int> all(reference.rows.size());
    std::iota(all.begin(), all.end(), 0);
    ASSERT_EQ(walk(table.GetFirst()), all);
}

} // namespace

TEST(MatchTable, AddingAndReadingAnswerAsTreesWould)
{
    // Repeated ids and numbers, ids and numbers out of order, many rows to a subject, subjects
    // that need the code page or the wide form or are long, and enough rows one by one that the
    // indexes merge what was added into their main parts several times, before and after reads.
    std::mt19937 random(20261210);
    // 300 characters do not fit a one-byte length.
    const QString longSubject = QString(300, QLatin1Char('L'));
    const QStringList subjects = {"S1", "S2", "S10", "s1", "7", "007", " 12", "-3", "abc", QStringLiteral("Zo\u00eb"),
                                  QStringLiteral("\u03a31"), longSubject, longSubject + "x", "S1\t"};
    auto randomRow = [&](int serial) {
        MatchRow row;
        // Drawn once per row: about one id in ten is a plain number, one in ten an M id from a
        // small range, and the rest are unique through the serial.
        const int shape = int(random() % 10);
        row.id = CObjectID(shape == 0   ? QString::number(random() % 500)     // repeats, values
                           : shape == 1 ? QStringLiteral("M%1").arg(random() % 300) // repeats
                                        : QStringLiteral("R%1").arg(serial));
        // About a fifth of the rows have no number; the others lie from -50 to 1949, so negative
        // and repeated numbers occur.
        row.number = random() % 5 == 0 ? 0 : std::int32_t(random() % 2000) - 50;
        // Kinds 0 to 3, whatever the subject: a row of kind 0 or 3 is filed under its subject
        // until the table is written and read back.
        row.entry.kind = std::int32_t(random() % 4);
        if (random() % 6 != 0)
            row.entry.subjectId = CObjectID(subjects[qsizetype(random() % std::uint32_t(subjects.size()))]);
        row.flags = random();
        row.poses = QStringLiteral("1\t2");
        return row;
    };

    auto table = std::make_unique<CMatchTable>();
    ReferenceTable reference;
    int serial = 0;
    for (int round = 0; round < 6; ++round) {
        const int adds = round == 2 ? 1500 : int(random() % 400);
        for (int i = 0; i < adds; ++i) {
            const MatchRow row = randomRow(serial++);
            table->AddRow(row);
            reference.add(row);
            // Checks in the middle of adding too, to catch the indexes in states that the end of a
            // round would not show.
            if (i % 97 == 0) {
                ASSERT_NO_FATAL_FAILURE(expectSameAnswers(*table, reference, random)) << "round " << round;
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSameAnswers(*table, reference, random)) << "round " << round;

        const QByteArray stored = bytesOf([&](vek::Archive& a) { table->Write(a); });
        auto back = std::make_unique<CMatchTable>();
        read(stored, [&](vek::Archive& a) { back->Read(a); });
        // Must come before the comparison, since the table read back has lost the subjects of
        // kinds 0 and 3.
        reference.readBack();
        ASSERT_NO_FATAL_FAILURE(expectSameAnswers(*back, reference, random)) << "read back, round " << round;
        EXPECT_EQ(bytesOf([&](vek::Archive& a) { back->Write(a); }), stored);
        // The next round adds to the table that was read, so rows from a stream and rows added
        // singly mix in one index.
        table = std::move(back);
    }
}

// A subject's rows mostly follow one another in a stored table: runs of one subject, broken by
// rows without a subject, by subjects of other bytes or forms, and coming back later, read as
// adding the rows one by one makes them.
TEST(MatchTable, SubjectsInRunsAnswerAsTreesWould)
{
    std::mt19937 random(20261212);
    const QString longSubject = QString(300, QLatin1Char('L'));
    const QStringList subjects = {"S1", "S10", "S1 ", "s1", QStringLiteral("Zo\u00eb"), QStringLiteral("\u03a31"), longSubject,
                                  "7", "007"};
    CMatchTable added;
    ReferenceTable reference;
    int serial = 0;
    for (int run = 0; run < 200; ++run) {
        const QString subject = subjects[qsizetype(random() % std::uint32_t(subjects.size()))];
        const int length = 1 + int(random() % 4);
        for (int i = 0; i < length; ++i) {
            ++serial;
            // About one row in eight gets kind 0 and no subject, which breaks a run; the others
            // get kind 1 or 2, so their subject is written.
            MatchRow r = row(QByteArray("R" + QByteArray::number(serial)).constData(), serial,
                             random() % 8 == 0 ? 0 : 1 + std::int32_t(random() % 2));
            if (r.entry.kind != 0)
                r.entry.subjectId = CObjectID(subject);
            added.AddRow(r);
            reference.add(r);
        }
    }
    const QByteArray stored = bytesOf([&](vek::Archive& a) { added.Write(a); });
    CMatchTable back;
    read(stored, [&](vek::Archive& a) { back.Read(a); });
    reference.readBack();
    ASSERT_NO_FATAL_FAILURE(expectSameAnswers(back, reference, random));
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { back.Write(a); }), stored);
    // The rows of a subject share its one text.
    for (int i = 1; i < back.GetCount(); ++i)
        if (back.GetAt(i).entry.subjectId == back.GetAt(i - 1).entry.subjectId) {
            // Compares the addresses of the characters, not the texts: neighbouring rows with
            // equal subjects must use one buffer.
            EXPECT_EQ(back.GetAt(i).entry.subjectId.text().constData(), back.GetAt(i - 1).entry.subjectId.text().constData());
        }
}

TEST(MatchTable, ASubjectStoredNarrowAndWideIsOneSubject)
{
    // Row ids 1 to 3; subjects S1 narrow, S1 in the wide form, S2 narrow.
    auto rowBytes = [](const char* id, const char* subject) {
        // In order: row version, id version and id, number 0, entry version, kind 1, subject
        // version and subject, an empty text, zero flags and another empty text.
        return hex("0001" "0001") + hex(id) + hex("00000000" "0001" "01000000" "0001") + hex(subject)
               + hex("00" "00000000" "00");
    };
    // The narrow S1 is the length 02 and the bytes 53 31. The wide one is the mark ff fe ff, the
    // length 02 and two-byte units with the low byte first. Both must be filed as one subject.
    const QByteArray stored = hex("0001" "00" "03000000") + rowBytes("0131", "025331")
                              + rowBytes("0132", "fffeff02" "53003100") + rowBytes("0133", "025332");
    CMatchTable table;
    read(stored, [&](vek::Archive& a) { table.Read(a); });
    QStringList seen;
    for (auto c = table.FindBySubject("S1"); c.valid; c = table.GetNext(c))
        seen << c.GetRow().id.text() + ":" + c.GetRow().entry.subjectId.text();
    EXPECT_EQ(seen, QStringList({"1:S1", "2:S1", "3:S2"}));
}

TEST(MatchTable, KeysStayFiledAsAdded)
{
    // A caller that changes a row's keys through Edit does not move the row in the indexes,
    // neither at once nor when the rows added later are merged in.
    CMatchTable table;
    table.AddRow(row("r1", 5, 1, "s"));
    const RecordEditor<MatchRow> changed = table.Edit("r1");
    changed->id = CObjectID("x");
    changed->number = 9;
    changed->entry.subjectId = CObjectID("t");
    // Numbers 100 to 399 and subject u stay clear of the old keys 5 and s and of the new keys 9
    // and t.
    for (int i = 0; i < 300; ++i)
        table.AddRow(row(QByteArray("a" + QByteArray::number(i)).constData(), 100 + i, 1, "u"));
    // Found under r1 although the row's id now reads x; addresses are compared because the fields
    // no longer show the filed keys.
    EXPECT_EQ(&table.Get("r1"), &table.GetAt(0));
    EXPECT_FALSE(table.Contains("x"));
    EXPECT_EQ(&table.FindByNumber(5).GetRow(), &table.GetAt(0));
    EXPECT_FALSE(table.FindByNumber(9).valid);
    EXPECT_EQ(&table.FindBySubject("s").GetRow(), &table.GetAt(0));
    EXPECT_FALSE(table.FindBySubject("t").valid);
}

// Rows edited in any order, one twice, one to the id of another row: each stays filed under the
// id it was read with, for look-ups and for the rows added after, and a table read from what is
// written files the ids as changed.
TEST(MatchTable, EditedIdsStayFiledAsRead)
{
    CMatchTable table;
    for (const char* id : {"r0", "r1", "r2", "r3", "r4", "r5"})
        table.AddRow(row(id, 0));
    const QByteArray stored = bytesOf([&](vek::Archive& a) { table.Write(a); });
    // Hides the function of the same name, hence the qualified calls below.
    CMatchTable read;
    testing_archive::read(stored, [&](vek::Archive& a) { read.Read(a); });
    // The same edits run on a table filled by adding and on one filled by reading, as their id
    // indexes come about in different ways.
    for (CMatchTable* t : {&table, &read}) {
        t->Edit("r5")->id = CObjectID("x5");
        // Row 1 now reads r3, yet the next Edit of r3 must still reach row 3. In the same way the
        // second Edit of r5 finds the row that already reads x5.
        t->Edit("r1")->id = CObjectID("r3");
        t->Edit("r3")->id = CObjectID("x3");
        t->Edit("r5")->id = CObjectID("y5");
        t->AddRow(row("r5", 0)); // filed before: stays with the edited row
        // Becomes row 7 and is found as x3, because row 3 only reads x3 and is still filed as r3.
        t->AddRow(row("x3", 0));
        for (int i = 0; i < 6; ++i) {
            const QString id = QStringLiteral("r%1").arg(i);
            EXPECT_EQ(&t->Get(id), &t->GetAt(i)) << id.toStdString();
        }
        EXPECT_EQ(&t->Get("x3"), &t->GetAt(7));
        EXPECT_FALSE(t->Contains("x5"));
        EXPECT_FALSE(t->Contains("y5"));
        EXPECT_EQ(t->Get("r1").id.text(), "r3");

        CMatchTable again;
        const QByteArray edited = bytesOf([&](vek::Archive& a) { t->Write(a); });
        testing_archive::read(edited, [&](vek::Archive& a) { again.Read(a); });
        // The ids written are r0, r3, r2, x3, r4, y5, r5, x3. Reading files them by these texts,
        // so x3 now leads to row 3 and no longer to row 7.
        EXPECT_EQ(&again.Get("r3"), &again.GetAt(1)); // the first row of the id
        EXPECT_EQ(&again.Get("y5"), &again.GetAt(5));
        EXPECT_EQ(&again.Get("x3"), &again.GetAt(3));
        EXPECT_FALSE(again.Contains("r1"));
    }
}

TEST(MatchTable, DamagedStreamsFileTheRowsRead)
{
    // Bytes changed or cut anywhere: the reader raises the archive exception or reads a table that
    // answers as adding its rows one by one would.
    std::mt19937 random(7);
    CMatchTable source;
    for (int i = 0; i < 120; ++i) {
        // 120 rows share at most 90 ids, so some repeat.
        const QByteArray id = QByteArray::number(int(random() % 90));
        const QByteArray subject = i % 4 == 0 ? QByteArray() : "S" + QByteArray::number(i % 9);
        const auto number = std::int32_t(random() % 60);
        source.AddRow(row(id.constData(), number, std::int32_t(random() % 3), subject.constData()));
    }
    const QByteArray stored = bytesOf([&](vek::Archive& a) { source.Write(a); });
    for (int trial = 0; trial < 300; ++trial) {
        QByteArray damaged = stored;
        // Counts down to 0, so one to three bytes are overwritten; odd trials are then cut short
        // as well.
        for (int n = int(random() % 3); n >= 0; --n)
            damaged[qsizetype(random() % std::uint32_t(damaged.size()))] = char(random());
        if (trial % 2)
            damaged.truncate(qsizetype(random() % std::uint32_t(damaged.size())));
        CMatchTable table;
        // Reads from the buffer of damaged, which must stay unchanged and alive until the read is
        // over.
        vek::ArchiveMemory archive(damaged.data(), std::uint32_t(damaged.size()));
        try {
            table.Read(archive);
        } catch (const vek::ArchiveException&) {
        }
        // The model is built from the rows the table holds, whether or not the read was completed:
        // the test asks that the indexes fit the rows, not that the rows are the stored ones.
        ReferenceTable reference;
        for (int i = 0; i < table.GetCount(); ++i)
            reference.add(table.GetAt(i));
        ASSERT_NO_FATAL_FAILURE(expectSameAnswers(table, reference, random)) << "trial " << trial;
    }
}
