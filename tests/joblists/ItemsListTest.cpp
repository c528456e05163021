#include "joblists/ItemsList.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>
#include <QtEndian>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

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

// An array of texts stores no bytes for its elements: what a list's arrays claim is counted
// over the whole list, one element for each of its bytes at most, and a list that claims more is
// refused before any element is made, whether its records are kept as bytes or decoded.
TEST(ItemsList, ArraysOfTextsAreCountedOverTheWholeList)
{
    const auto listClaiming = [](std::uint32_t elements) {
        QByteArray count(4, '\0');
        qToLittleEndian<quint32>(elements, count.data());
        return hex("0001" "01000000" "0001" "000101" "31" "00" "0001" "01000000" "000101" "61" "0820" "0800" "01000000"
                   "00000000")
            + count + hex("0001" "000100000000" "000100000000");
    };
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept as bytes" : "decoded");
        const auto reader = [keep](const QByteArray& bytes) {
            QByteArray source = bytes;
            vek::ArchiveMemory archive(source.data(), std::uint32_t(source.size()));
            auto list = std::make_shared<CItemsList>();
            if (keep)
                list->Read(archive, source);
            else
                list->Read(archive);
            return list;
        };
        const QByteArray claiming = listClaiming(1u << 20);
        EXPECT_EQ(readFailure(claiming, [&](vek::Archive&) { reader(claiming); }).code, vek::ArchiveBadSchema);
        const QByteArray paid = listClaiming(8);
        ASSERT_GT(paid.size(), 8);
        const auto list = reader(paid);
        const com::Variant& value = list->Get("1").values.GetValue("a");
        ASSERT_TRUE(value.array());
        EXPECT_EQ(value.array()->elementCount(), 8u);
    }
}

// ---- keeping the stored bytes of records ----

namespace {

ItemRecord fullItem(int n)
{
    ItemRecord record = item(QByteArray::number(n).constData(), "Name");
    record.label += QString::number(n);
    record.values.SetValue("f", com::Variant(QStringLiteral("value %1").arg(n)));
    record.details.values.SetValue("g", com::Variant(std::int32_t(n)));
    record.retouch = n % 2 != 0;
    return record;
}

QByteArray written(const CItemsList& items)
{
    return bytesOf([&](vek::Archive& a) { items.Write(a); });
}

// Reads with source from offset in a buffer that starts with prefix.
void readKeeping(CItemsList& items, const QByteArray& prefix, const QByteArray& stored)
{
    QByteArray source = prefix + stored;
    vek::ArchiveMemory archive(source.data(), std::uint32_t(source.size()));
    archive.Seek(std::int32_t(prefix.size()), vek::ArchiveBegin);
    items.Read(archive, source);
    EXPECT_EQ(archive.Remaining(), 0);
}

// Four full records: added to plain, and read into kept from plain's bytes (behind a prefix),
// which are returned.
QByteArray readFourKept(CItemsList& kept, CItemsList& plain)
{
    for (int n = 1; n <= 4; ++n)
        plain.Add(fullItem(n));
    const QByteArray stored = written(plain);
    readKeeping(kept, "xyz", stored);
    return stored;
}

} // namespace

TEST(ItemsList, UntouchedRecordsGoBackAsStored)
{
    CItemsList plain;
    CItemsList items;
    const QByteArray stored = readFourKept(items, plain);
    EXPECT_EQ(written(items), stored);

    // One record handed out and changed: only it is written from its fields.
    items.Edit("3")->label = "Changed";
    plain.Edit("3")->label = "Changed";
    EXPECT_EQ(written(items), written(plain));
    EXPECT_EQ(items.Get("3").label, "Changed");

    // Records added after the reading follow the kept ones.
    items.Add(fullItem(9));
    plain.Add(fullItem(9));
    EXPECT_EQ(written(items), written(plain));

    // Reading without a source forgets the old one; reading from an archive that does not read
    // the source's bytes keeps nothing either, and still reads right.
    CItemsList other;
    readKeeping(other, "", stored);
    const QByteArray copy = stored;
    QByteArray elsewhere = stored;
    vek::ArchiveMemory archive(elsewhere.data(), std::uint32_t(elsewhere.size()));
    other.Read(archive, copy);
    EXPECT_EQ(other.GetCount(), 4);
    EXPECT_EQ(written(other), stored);
    other.Clear();
    other.Add(fullItem(1));
    CItemsList one;
    one.Add(fullItem(1));
    EXPECT_EQ(written(other), written(one));
}

namespace {

// A growing archive over a file's bytes that counts what is written to it: the place a list is
// saved to.
class CountingFile final : public vek::Archive {
public:
    explicit CountingFile(const QByteArray& bytes)
    {
        m_memory.WriteBytes(bytes.constData(), std::uint32_t(bytes.size()));
    }

    std::uint32_t Read(void* buffer, std::uint32_t count) override { return m_memory.Read(buffer, count); }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override
    {
        written += count;
        return m_memory.Write(buffer, count);
    }
    bool CanSeek() const override { return true; }
    std::int32_t Seek(std::int32_t offset, int origin) override { return m_memory.Seek(offset, origin); }
    std::int32_t SetSize(std::int32_t size) override { return m_memory.SetSize(size); }
    QByteArray Bytes() const { return m_memory.ToByteArray(); }

    std::uint32_t written = 0;

private:
    vek::ArchiveMemory m_memory;
};

// Writes items over file (which holds what the list was read from or last kept) behind a
// two-byte prefix, as a save does; returns the file's new bytes.
QByteArray writeOver(const CItemsList& items, const QByteArray& file, std::uint32_t* written = nullptr)
{
    CountingFile target(file);
    target.Seek(2, vek::ArchiveBegin);
    items.WriteOver(target);
    target.Truncate();
    if (written)
        *written = target.written;
    return target.Bytes();
}

} // namespace

// A save writes the list over what the file holds: the file ends up as a whole write would
// leave it, whatever the edits between saves, while a record edited in place costs only itself.
TEST(ItemsList, WritingOverWhatIsStoredLeavesTheWholeWrite)
{
    // An edited record is written from its fields at every save after its edit; the rest of the
    // list is passed over where it lies at the same place as the file holds it.
    struct Step {
        const char* what;
        std::function<void(CItemsList&)> edit;
        bool keep;   // the save is committed (else the file is left as it was)
        int records; // the most records written, besides the list's header; -1: not checked
    };
    auto label = [](const char* id, const char* text) {
        return [id, text](CItemsList& items) { items.Edit(id)->label = text; };
    };
    const std::vector<Step> steps = {
        {"nothing changed", [](CItemsList&) {}, true, 0},
        {"a label of the same length", label("20", "Name99"), true, 1},
        {"the same record again", label("20", "Name98"), true, 1},
        {"a longer label in the middle", label("21", "A much longer name"), true, -1},
        {"the first record", label("1", "Nome1"), true, 3},
        {"the last record, shorter", label("40", "N"), true, 4},
        {"a record added", [](CItemsList& items) { items.Add(fullItem(41)); }, true, 5},
        {"a save that is not kept", label("30", "Lost, then written again"), false, -1},
        {"another edit after it", label("10", "Name1X"), true, -1},
        {"back to the first length", label("21", "Name21"), true, -1},
        {"values of a record",
         [](CItemsList& items) { items.Edit("5")->values.SetValue("f", com::Variant(QStringLiteral("v"))); }, true, -1},
    };
    CItemsList plain;
    CItemsList items;
    for (int n = 1; n <= 40; ++n)
        plain.Add(fullItem(n));
    QByteArray file = "\x01\x02" + written(plain);
    {
        vek::ArchiveMemory archive(file.data(), std::uint32_t(file.size()));
        archive.Seek(2, vek::ArchiveBegin);
        const QByteArray source = file;
        items.Read(archive, source);
    }
    ASSERT_TRUE(items.KnowsWhatIsStored());
    const std::uint32_t recordBytes = 2 * std::uint32_t(file.size()) / 40; // twice the mean
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit(items);
        const QByteArray whole = "\x01\x02" + written(items);
        std::uint32_t count = 0;
        const QByteArray saved = writeOver(items, file, &count);
        EXPECT_EQ(saved, whole);
        if (step.records >= 0) {
            EXPECT_LE(count, 6 + std::uint32_t(step.records) * recordBytes);
        }
        if (step.keep) {
            EXPECT_TRUE(items.KeepWritten(items.GetGeneration()));
            file = saved;
        }
    }
    // A file that does not hold what the list kept (shorter than it) is written whole.
    EXPECT_EQ(writeOver(items, file.left(40)), "\x01\x02" + written(items));
    // Another start in the file than the one kept at: written whole.
    CountingFile moved("\x01\x02\x03" + file.mid(2));
    moved.Seek(3, vek::ArchiveBegin);
    items.WriteOver(moved);
    moved.Truncate();
    EXPECT_EQ(moved.Bytes(), "\x01\x02\x03" + written(items));

    // A write of another generation than the one saved is not taken for it: nothing is known.
    items.Edit("2")->label = "Changed";
    written(items);
    EXPECT_FALSE(items.KeepWritten(items.GetGeneration() + 1));
    EXPECT_FALSE(items.KnowsWhatIsStored());
    EXPECT_EQ(writeOver(items, QByteArray("\x01\x02")), "\x01\x02" + written(items));
    // A list read without its source knows nothing of what it was read from.
    CItemsList unkept;
    read(written(plain), [&](vek::Archive& a) { unkept.Read(a); });
    EXPECT_FALSE(unkept.KnowsWhatIsStored());
}

TEST(ItemsList, ValuesReadFromTheSourceDecodeWhenLookedAt)
{
    CItemsList plain;
    CItemsList items;
    const QByteArray stored = readFourKept(items, plain);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(items.Get(QString::number(n)).values, plain.Get(QString::number(n)).values);

    // A value changed through the editor, before or after a look, is written from the record.
    items.Edit("2")->values.SetValue("f", com::Variant(QStringLiteral("edited")));
    plain.Edit("2")->values.SetValue("f", com::Variant(QStringLiteral("edited")));
    items.Edit("4")->values.SetValue("h", com::Variant(std::int32_t(4)));
    plain.Edit("4")->values.SetValue("h", com::Variant(std::int32_t(4)));
    EXPECT_EQ(written(items), written(plain));

    // A record copied out keeps its values after the list forgets its source.
    CItemsList again;
    readKeeping(again, "", stored);
    const ItemRecord copy = again.Get("3");
    again.Clear();
    EXPECT_EQ(copy.values.GetValue("f").bstrVal(), QStringLiteral("value 3"));
}

TEST(ItemsList, StoredBitsUnknownToTheReaderSurviveUntilTouched)
{
    // Record "1": schema 0x0105 (retouch and two more bits); record "2": schema 0x0200 with
    // flag dword 6 (not the extra flag, which is bit 0). Written from their fields they would
    // become 0x0101 and 0x0100.
    const QByteArray empty = hex("0001" "00000000");                          // values block
    const QByteArray details = hex("0001" "0001" "00000000" "0001" "00000000"); // details block
    const QByteArray one = hex("0501" "000101" "31" "01" "61") + empty + details;
    const QByteArray two = hex("0002" "000101" "32" "01" "62") + empty + details + hex("00" "06000000");
    const QByteArray stored = hex("0001" "02000000") + one + two;

    CItemsList items;
    readKeeping(items, "", stored);
    ASSERT_EQ(items.GetCount(), 2);
    EXPECT_TRUE(items.GetAt(0).retouch);
    EXPECT_FALSE(items.GetAt(1).extraFlag);
    EXPECT_EQ(written(items), stored);

    EXPECT_EQ(written(items), stored) << "a look is no touch";
    items.Edit("1")->label = "a";
    const QByteArray out = written(items);
    EXPECT_EQ(std::uint8_t(out[6]), 0x01) << "the touched record is written from its fields";
    EXPECT_TRUE(out.endsWith(two)) << "the untouched one keeps its bits";

    CItemsList back;
    read(out, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.GetCount(), 2);
}

TEST(ItemsList, ReadFilesLabelsAsAddingDoes)
{
    // Labels in no order, equal without regard to case, with letters that fold, and with
    // surrogate pairs (compared the slow way).
    const char* labels[] = {"b", "A", "B", "a", "\xc3\xa4", "\xc3\x84", "stra\xc3\x9f" "e", "STRASSE", "x\xf0\x9f\x98\x80",
                            "X\xf0\x9f\x98\x80", "x", "", "\xce\xa3", "\xcf\x82", "\xcf\x83", "b"};
    CItemsList added;
    int n = 0;
    for (const char* label : labels)
        added.Add(item(QByteArray::number(++n).constData(), label));
    const QByteArray stored = written(added);

    CItemsList back;
    read(stored, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(walk(back, CItemsList::LabelOrder), walk(added, CItemsList::LabelOrder));
    for (const char* label : labels) {
        QStringList a, b;
        for (const QString& id : added.FindByName(QString::fromUtf8(label)))
            a << id;
        for (const QString& id : back.FindByName(QString::fromUtf8(label)))
            b << id;
        EXPECT_EQ(a, b) << label;
    }

    // A damaged stream: the records read before the damage are filed, labels included.
    CItemsList two;
    two.Add(item("1", "b"));
    two.Add(item("2", "A"));
    const qsizetype cut = written(two).size();
    CItemsList partial;
    QByteArray damaged = stored;
    damaged[cut + 1] = 0x03; // the third record's schema
    EXPECT_EQ(readFailure(damaged, [&](vek::Archive& a) { partial.Read(a); }).code, vek::ArchiveBadSchema);
    EXPECT_EQ(walk(partial, CItemsList::LabelOrder), QStringList({"2", "1"}));
    EXPECT_EQ(partial.Get("1").label, "b");
}

TEST(ItemsList, LongLabelsFileAsAddingDoes)
{
    // Labels longer than the blocks their folds are gathered in, and labels that fill a block
    // part way, differing only near their ends or in case.
    CItemsList added;
    const int lengths[] = {20000, 40000, 20000, 5, 33000, 20000, 40000};
    int n = 0;
    for (int length : lengths) {
        ++n;
        QString label(length, QLatin1Char(n % 2 ? 'a' : 'A'));
        label[length - 1] = QLatin1Char(char('a' + n % 3));
        added.Add(item(QByteArray::number(n).constData(), label.toUtf8().constData()));
    }
    CItemsList back;
    read(written(added), [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(walk(back, CItemsList::LabelOrder), walk(added, CItemsList::LabelOrder));
    EXPECT_EQ(back.FindByName(added.Get("2").label).size(), added.FindByName(added.Get("2").label).size());
}

// Label order checked against Qt's own comparison, for the lists that the read's sort handles
// apart: labels that share a long beginning and differ past it or only in length, labels with
// null units, Latin-1 only (eight units to a sort key) and with a wider letter (four), and
// letters outside ASCII early and late in otherwise equal labels.
TEST(ItemsList, LabelOrderIsQtsCaseInsensitiveOrder)
{
    const QChar nul(0);
    const QStringList sets[] = {
        {"Lastname1, F", "lastname10", "LASTNAME1", "Lastname12345, x", "Lastname12345", "lastname12345,",
         "Lastname", "Lastname12344, Firstname", "lastname12345, X", "Lastname2", "Lastname12345, Fb",
         "Lastname12345, Fa", "Lastname12345, FA", "Lastname12345, Fab"},
        {"Lastname1, F", "lastname10", "LASTNAME1", QString::fromUtf8("Lastname1\xcf\x83"), "Lastname12345",
         QString::fromUtf8("lastname1\xce\xa3"), "Lastname", "Lastname1234b", "Lastname1234a"},
        {"y", QString::fromUtf8("x\xc4\x81"), "x", "Y", QString::fromUtf8("\xc4\x80")},
        {QString("ab") + nul, "ab", QString("ab") + nul + nul + "c", QString("ab") + nul + "c", "AB",
         QString("ab") + nul + nul + nul + nul + nul + nul + nul + nul + "d", QString("ab") + nul + nul + nul + nul + nul + nul + nul + nul},
        {QString::fromUtf8("\xc3\x89" "a"), QString::fromUtf8("\xc3\xa9" "B"), QString::fromUtf8("a\xc3\x89"), "Ab",
         QString::fromUtf8("a\xc3\xa9z"), "aZ", "a", QString::fromUtf8("\xc3\x9f"), "_", "["},
        {"Same", "same", "SAME"},
    };
    for (const QStringList& labels : sets) {
        CItemsList added;
        std::vector<std::pair<QString, QString>> expected; // label, id
        for (int i = 0; i < labels.size(); ++i) {
            ItemRecord record;
            record.id = CObjectID(QString::number(i + 1));
            record.label = labels[i];
            added.Add(record);
            expected.emplace_back(labels[i], record.id.text());
        }
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
        });
        QStringList order;
        for (const auto& [label, id] : expected)
            order << id;
        CItemsList back;
        read(written(added), [&](vek::Archive& a) { back.Read(a); });
        EXPECT_EQ(walk(added, CItemsList::LabelOrder), order) << labels.join('|').toStdString();
        EXPECT_EQ(walk(back, CItemsList::LabelOrder), order) << labels.join('|').toStdString();
        for (const QString& label : labels)
            EXPECT_EQ(back.FindByName(label).size(), added.FindByName(label).size());
    }
}

// A list read over its source's bytes takes the plain start of a record and an empty details
// block straight from them: it reads as a plain read does, records of every stored form among
// them, and fails where that one fails, keeping the same records, at every cut and at every
// byte set to a value that breaks a schema word or a length.
TEST(ItemsList, ReadOverTheSourceReadsAsAPlainRead)
{
    CItemsList stored;
    auto add = [&](const QString& id, const QString& label) {
        ItemRecord record;
        record.id = CObjectID(id);
        record.label = label;
        record.values.SetValue("f", com::Variant(QStringLiteral("value")));
        stored.Add(record);
        return stored.Edit(id);
    };
    add("1", "Plain");
    add("2", "");
    add("", "empty id");
    add("3", QString(254, QLatin1Char('L')));
    add("4", QString(300, QLatin1Char('M')));
    add(QString(254, QLatin1Char('9')), "long id");
    add(QString(255, QLatin1Char('8')), "longer id");
    add("5", QString::fromUtf8("caf\xc3\xa9"));
    add("6", QString::fromUtf8("\xce\xa3\xcf\x83"));
    add(QString::fromUtf8("\xce\xa3"), "wide id");
    add("7", "retouched")->retouch = true;
    add("8", "extra")->extraText = QStringLiteral("carried");
    add("9", "own values")->details.values.SetValue("g", com::Variant(std::int32_t(4)));
    add("10", "Plain again");
    const QByteArray bytes = written(stored);

    struct Outcome {
        std::string failure;
        QStringList records; // every record's fields, as text
        bool operator==(const Outcome&) const = default;
    };
    auto readBack = [](const QByteArray& data, bool overSource) {
        Outcome outcome;
        QByteArray source = data;
        vek::ArchiveMemory archive(source.data(), std::uint32_t(source.size()));
        CItemsList items;
        try {
            if (overSource)
                items.Read(archive, source);
            else
                items.Read(archive);
        } catch (const std::exception& error) {
            outcome.failure = error.what();
        }
        for (int i = 0; i < items.GetCount(); ++i) {
            const ItemRecord& record = items.GetAt(i);
            outcome.records << QStringList{record.id.text(), record.label, QString::number(record.retouch),
                                           record.extraText, QString::number(record.extraFlag),
                                           QString::fromLatin1(bytesOf([&](vek::Archive& a) { record.values.Write(a); }).toHex()),
                                           QString::fromLatin1(bytesOf([&](vek::Archive& a) { record.details.Write(a); }).toHex())}
                                   .join('|');
        }
        return outcome;
    };
    const Outcome whole = readBack(bytes, false);
    ASSERT_EQ(whole.failure, "");
    ASSERT_EQ(whole.records.size(), stored.GetCount());
    EXPECT_EQ(readBack(bytes, true), whole);
    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        ASSERT_EQ(readBack(bytes.left(cut), true), readBack(bytes.left(cut), false)) << "cut at " << cut;
    for (qsizetype at = 6; at < bytes.size(); ++at) {
        for (char value : {'\x00', '\x03', '\xff'}) {
            QByteArray damaged = bytes;
            damaged[at] = value;
            ASSERT_EQ(readBack(damaged, true), readBack(damaged, false)) << "byte " << at << " set to " << int(value);
        }
    }
}

// Label order over batches large enough that the read sorts their keys digit by digit, held to
// the order a sort by the list's own comparison gives (equal labels in record order), read and
// added: labels that share a long beginning, equal labels and labels equal but for case, labels
// that end within the keys or run past them, null units, letters past ASCII within Latin-1
// (eight units a key) and past it (four), and surrogate pairs (the whole batch compared in full).
TEST(ItemsList, LargeBatchesFileInTheListsOwnOrder)
{
    const QString greek = QString::fromUtf8("\xce\xa3\xcf\x82\xcf\x83");
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");
    const QString latin = QString::fromUtf8("\xc3\xa9\xc3\x89\xc3\x9f\xc3\xbf");
    struct Batch {
        const char* name;
        QString prefix;
        QString letters;
    };
    const Batch batches[] = {
        {"ASCII", QString(), QStringLiteral("abAB_z")},
        {"shared beginning", QStringLiteral("Lastname"), QStringLiteral("aAbB, ")},
        {"null units", QStringLiteral("ab"), QStringLiteral("aA") + QChar(0)},
        {"Latin-1", QString(), QStringLiteral("aE") + latin},
        {"wider letters", QStringLiteral("Smith, "), QStringLiteral("sS") + greek},
        {"surrogates", QString(), QStringLiteral("aB") + smile},
    };
    for (const Batch& batch : batches) {
        SCOPED_TRACE(batch.name);
        std::uint32_t state = 7;
        auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 8) & 0xFFFF; };
        QStringList labels;
        for (int i = 0; i < 3000; ++i) {
            QString label = next() % 5 ? batch.prefix : QString();
            const int length = int(next() % 14);
            for (int k = 0; k < length; ++k)
                label += batch.letters[qsizetype(next()) % batch.letters.size()];
            // Some labels again as they were or in the other case.
            if (i > 0 && next() % 6 == 0)
                label = next() % 2 ? labels[qsizetype(next()) % labels.size()] : labels[qsizetype(next()) % labels.size()].toUpper();
            labels << label;
        }
        CItemsList added;
        std::vector<std::pair<QString, QString>> expected; // label, id
        for (qsizetype i = 0; i < labels.size(); ++i) {
            ItemRecord record;
            record.id = CObjectID(QString::number(i + 1));
            record.label = labels[i];
            added.Add(record);
            if (!labels[i].isEmpty())
                expected.emplace_back(labels[i], QString::number(i + 1));
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return CaseInsensitiveLess()(a.first, b.first); });
        QStringList order;
        for (const auto& [label, id] : expected)
            order << id;
        CItemsList back;
        read(written(added), [&](vek::Archive& a) { back.Read(a); });
        EXPECT_EQ(walk(added, CItemsList::LabelOrder), order);
        EXPECT_EQ(walk(back, CItemsList::LabelOrder), order);
        for (qsizetype i = 0; i < labels.size(); i += 97) {
            QStringList named;
            for (const auto& [label, id] : expected)
                if (!CaseInsensitiveLess()(label, labels[i]) && !CaseInsensitiveLess()(labels[i], label))
                    named << id;
            QStringList found;
            for (const QString& id : back.FindByName(labels[i]))
                found << id;
            EXPECT_EQ(found, named) << labels[i].toStdString();
        }
    }
}

// A read list files its labels at the first look-up by label, which threads may make at once:
// every one of them sees the whole index.
TEST(ItemsList, FirstLookUpsByLabelFromSeveralThreads)
{
    CItemsList added;
    for (int i = 0; i < 5000; ++i)
        added.Add(item(QByteArray::number(i).constData(), QByteArray::number(i % 1000).constData()));
    const QByteArray stored = written(added);
    for (int round = 0; round < 4; ++round) {
        CItemsList back;
        read(stored, [&](vek::Archive& a) { back.Read(a); });
        std::vector<std::size_t> found(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < found.size(); ++t)
            threads.emplace_back([&, t] { found[t] = back.FindByName(QString::number(int(t) * 7)).size(); });
        for (std::thread& thread : threads)
            thread.join();
        for (std::size_t t = 0; t < found.size(); ++t)
            EXPECT_EQ(found[t], 5u) << t;
        EXPECT_EQ(walk(back, CItemsList::LabelOrder), walk(added, CItemsList::LabelOrder));
    }
}

// The id index over many records, read and added: ids that differ in case or only in leading
// zeros are different ids, a repeated id finds its first record, an absent one is refused.
TEST(ItemsList, IdsFindTheirFirstRecord)
{
    CItemsList added;
    constexpr int kItems = 3000;
    for (int i = 0; i < kItems; ++i)
        added.Add(item(QByteArray::number(i).constData(), "x"));
    added.Add(item("7", "repeat"));
    added.Add(item("007", "zeros"));
    added.Add(item("a", "small"));
    added.Add(item("A", "capital"));
    added.Add(item("", "empty"));
    CItemsList back;
    read(written(added), [&](vek::Archive& a) { back.Read(a); });
    for (const CItemsList* items : {&added, &back}) {
        EXPECT_EQ(items->GetCount(), kItems + 5);
        for (int i = 0; i < kItems; i += 7)
            EXPECT_EQ(&items->Get(QString::number(i)), &items->GetAt(i));
        EXPECT_EQ(items->Get("7").label, "x");
        EXPECT_EQ(items->Get("007").label, "zeros");
        EXPECT_EQ(items->Get("a").label, "small");
        EXPECT_EQ(items->Get("A").label, "capital");
        EXPECT_EQ(items->Get("").label, "empty");
        EXPECT_FALSE(items->Contains("0007"));
        EXPECT_FALSE(items->Contains(QString::number(kItems)));
        EXPECT_THROW(items->Get("b"), CMyException);
    }
    back.Clear();
    EXPECT_FALSE(back.Contains("1"));
    back.Add(item("1", "again"));
    EXPECT_EQ(back.Get("1").label, "again");
}

// The label index files a record again after it is edited: its new label finds it and its old
// one does not, a label edited away leaves the order, and records added between look-ups join
// it in place, read or added.
TEST(ItemsList, LabelIndexFollowsEdits)
{
    auto ids = [](const CObjectIDList& list) {
        QStringList out;
        for (const QString& id : list)
            out << id;
        return out;
    };
    for (bool readBack : {false, true}) {
        SCOPED_TRACE(readBack ? "read" : "added");
        CItemsList added;
        added.Add(item("1", "Berg"));
        added.Add(item("2", "anna"));
        added.Add(item("3", "Carl"));
        CItemsList back;
        if (readBack)
            read(written(added), [&](vek::Archive& a) { back.Read(a); });
        CItemsList& items = readBack ? back : added;
        ASSERT_EQ(walk(items, CItemsList::LabelOrder), QStringList({"2", "1", "3"}));

        items.Edit("1")->label = QStringLiteral("Zander");
        items.Edit("3")->label = QString();
        items.Edit("2")->label = QStringLiteral("ANNA"); // edited twice before a look-up
        items.Edit("2")->values.SetValue("FN", QStringLiteral("x"));
        EXPECT_TRUE(items.FindByName("Berg").empty());
        EXPECT_EQ(ids(items.FindByName("zander")), QStringList({"1"}));
        EXPECT_TRUE(items.FindByName("Carl").empty());
        EXPECT_EQ(walk(items, CItemsList::LabelOrder), QStringList({"2", "1"}));

        items.Add(item("4", "Anna"));
        items.Add(item("5", "berg"));
        EXPECT_EQ(walk(items, CItemsList::LabelOrder), QStringList({"2", "4", "5", "1"}));
        EXPECT_EQ(ids(items.FindByName("anna")), QStringList({"2", "4"}));
        items.Edit("3")->label = QStringLiteral("Anna");
        EXPECT_EQ(ids(items.FindByName("ANNA")), QStringList({"2", "3", "4"})) << "equal labels in record order";
    }
}
