/*
 * Tests a set of values keyed by identifier: the rules for editing it, the sharing between copies,
 * its byte layout in an archive, and the conversion of single values to text and field types. The
 * stored form is a schema word, a 32-bit count, then for each entry a version word, the id and a
 * typed value, with numbers low byte first. Plain Read is the yardstick: the list reader and the
 * deferred read are held to its results and its failures. A deferred set decodes when it is looked
 * at, so a check that it is still deferred must come before any look other than a peek.
 */
#include "details/DetailsValues.h"

#include "ArchiveTesting.h"

#include <map>

using namespace testing_archive;
using com::Variant;

namespace {

QByteArray writeValues(const DetailsValues& values)
{
    return bytesOf([&](vek::Archive& a) { values.Write(a); });
}

DetailsValues readValues(const QByteArray& bytes)
{
    // Each call reads into a fresh set, so nothing from an earlier read can hide a value that was
    // not restored.
    DetailsValues values;
    read(bytes, [&](vek::Archive& a) { values.Read(a); });
    return values;
}

} // namespace

TEST(DetailsValues, EmptySetIsSchemaAndZeroCount)
{
    DetailsValues values;
    // The schema word 0x0100 is stored low byte first, as 00 01, and the count takes four bytes
    // even when it is zero.
    EXPECT_EQ(writeValues(values), hex("0001" "00000000"));
    EXPECT_TRUE(readValues(hex("0001" "00000000")).IsEmpty());
}

TEST(DetailsValues, SetValueRules)
{
    DetailsValues values;
    EXPECT_TRUE(values.GetValue("x").isEmpty());
    EXPECT_FALSE(values.HasValue("x")) << "a look-up must not insert";

    values.SetValue("a", Variant()); // an empty value on an absent id is stored
    EXPECT_TRUE(values.HasValue("a"));
    // After the count of 1 comes the entry: version word, id length 01, the letter 61 and type
    // word 0000. An empty value has no bytes after its type.
    EXPECT_EQ(writeValues(values), hex("0001" "01000000" "0001" "01" "61" "0000"));

    values.SetValue("a", Variant(std::int32_t(5)));
    EXPECT_EQ(values.GetValue("a"), Variant(std::int32_t(5)));
    values.SetValue("a", Variant()); // ... and on a present id removes it
    EXPECT_FALSE(values.HasValue("a"));

    values.SetValue("b", Variant("x"));
    values.Erase("b");
    // Erasing an id that is not there does nothing, so callers need not ask first.
    values.Erase("missing");
    EXPECT_TRUE(values.IsEmpty());
}

TEST(DetailsValues, CopiesShareUntilOneChanges)
{
    DetailsValues a;
    a.SetValue("1", Variant("one"));
    DetailsValues b = a;
    EXPECT_TRUE(a.SharesWith(b));
    // The use count covers both sets on the one body; it falls back to 1 below, once b has taken a
    // body of its own.
    EXPECT_EQ(a.UseCount(), 2);
    // With detaching left on, a write to a shared body first gives the writer its own copy, so a
    // keeps "one".
    b.SetValue("1", Variant("changed"));
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_EQ(a.GetValue("1").bstrVal(), "one");
    EXPECT_EQ(a.UseCount(), 1);

    DetailsValues c = a;
    c.SetDetach(false); // writes into the shared body: every sharer sees them
    c.SetValue("2", Variant("two"));
    EXPECT_TRUE(a.SharesWith(c));
    EXPECT_EQ(a.GetValue("2").bstrVal(), "two");

    // Clear lets go of the shared body and does not empty it: c still holds both "1" and "2",
    // although c itself has detaching switched off.
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(c.GetCount(), 2);
}

TEST(DetailsValues, EntriesAreStoredInIdentifierOrder)
{
    DetailsValues values;
    // Set in an order that is neither the text order nor the expected one. Sorted as plain text,
    // "10" would come first; identifier order gives 9, 9a, 10.
    for (const char* id : {"10", "9a", "9"})
        values.SetValue(id, Variant(std::int32_t(1)));
    const QByteArray bytes = writeValues(values);
    // Each pattern starts with the version word and the id length, so a digit within another entry
    // does not match. The length 01 also keeps "9" apart from "9a", whose length is 02.
    const qsizetype nine = bytes.indexOf(hex("000101" "39" "0300"));
    const qsizetype nineA = bytes.indexOf(hex("000102" "3961"));
    const qsizetype ten = bytes.indexOf(hex("000102" "3130"));
    EXPECT_LT(nine, nineA);
    EXPECT_LT(nineA, ten);
}

TEST(DetailsValues, RoundTripOfEveryStoredType)
{
    // A bound is a lower bound followed by an element count, so this is 2 × 3 with indexes
    // starting at 0 and 1. The loop fills its six elements by flat position.
    auto array = std::make_shared<com::SafeArray>(com::VT_I4, std::vector<com::SafeArrayBound>{{0, 2}, {1, 3}});
    for (std::size_t i = 0; i < 6; ++i)
        array->setAt(i, Variant(std::int32_t(i * 10)));
    // The first dimension has no elements, so the whole array has none, yet the second still
    // carries its lower bound 5 and its count 4.
    auto emptyArray = std::make_shared<com::SafeArray>(com::VT_R8, std::vector<com::SafeArrayBound>{{0, 0}, {5, 4}});

    DetailsValues values;
    values.SetValue("i2", Variant::fromI2(-7));
    values.SetValue("i4", Variant(std::int32_t(-123456)));
    values.SetValue("r4", Variant::fromR4(1.5f));
    values.SetValue("r8", Variant(-2.25));
    values.SetValue("cy", Variant(com::Currency{123456789}));
    values.SetValue("date", Variant::fromDate(45000.5));
    values.SetValue("text", Variant(QStringLiteral("Zoë Ångström")));
    values.SetValue("error", Variant::fromError(E_INVALIDARG));
    values.SetValue("bool", Variant(true));
    values.SetValue("ui1", Variant(std::uint8_t(200)));
    values.SetValue("null", Variant::null());
    values.SetValue("array", Variant::fromArray(array));
    values.SetValue("zero-length dimension", Variant::fromArray(emptyArray));

    const DetailsValues back = readValues(writeValues(values));
    EXPECT_EQ(back, values);
    // With no elements to compare, the bounds are all that such an array has to bring back, so one
    // is checked by itself.
    EXPECT_EQ(back.GetValue("zero-length dimension").array()->bounds()[1].lowerBound, 5);
}

TEST(DetailsValues, ArrayLayout)
{
    // 2 × 3 VT_I4 with lower bounds 0 and 1: element type, 2 dimensions, bounds, 3 runs of 8 bytes.
    auto array = std::make_shared<com::SafeArray>(com::VT_I4, std::vector<com::SafeArrayBound>{{0, 2}, {1, 3}});
    for (std::size_t i = 0; i < 6; ++i)
        array->setAt(i, Variant(std::int32_t(i)));
    DetailsValues values;
    values.SetValue("a", Variant::fromArray(array));
    // The type word 0x2003 is the array flag 0x2000 together with VT_I4, which is 3; the element
    // type then follows again as a word of its own. The bounds are written as lower bound and
    // count, 0 and 2, then 1 and 3, and the six elements follow in flat order.
    EXPECT_EQ(writeValues(values), hex("0001" "01000000" "0001" "01" "61" "0320"
                                       "0300" "02000000" "00000000" "02000000" "01000000" "03000000"
                                       "00000000" "01000000" "02000000" "03000000" "04000000" "05000000"));
}

TEST(DetailsValues, TextsAndTheirStoredLengths)
{
    DetailsValues values;
    const QString longId(300, QLatin1Char('k'));
    values.SetValue(longId, Variant(QString()));
    values.SetValue("e", Variant(QStringLiteral("")));
    const QByteArray bytes = writeValues(values);
    // 300 is 0x012C, stored as 2c 01. The pattern runs from the version word through the marker
    // and the length into the first two letters of the id.
    EXPECT_NE(bytes.indexOf(hex("0001" "ff" "2c01" "6b6b")), -1) << "300 characters: 0xFF and a 16-bit length";

    const DetailsValues back = readValues(bytes);
    EXPECT_TRUE(back.GetValue("e").isNullBstr()) << "an empty text comes back as a null string";
    EXPECT_TRUE(back.HasValue(longId));
}

TEST(DetailsValues, UnstorableValueIsRefused)
{
    DetailsValues values;
    // The set takes a value of any type tag given here without complaint; the refusal comes when
    // the set is written.
    values.SetValue("x", Variant::withRawType(com::VT_DISPATCH));
    vek::ArchiveMemory archive;
    try {
        values.Write(archive);
        // Reached only when Write returns normally, since the expected exception leaves the block
        // before it.
        FAIL() << "written";
    } catch (const vek::ArchiveException& error) {
        EXPECT_EQ(error.code(), vek::ArchiveBadSchema);
    }
}

TEST(DetailsValues, SchemaAndDamage)
{
    DetailsValues values;
    auto reader = [&](vek::Archive& a) { values.Read(a); };
    // The word is 0x01FF here and 0x0200 in the next case: a different low byte under the high
    // byte 01 is accepted, a high byte of 02 is not.
    read(hex("ff01" "00000000"), reader);
    expectBadSchema(hex("0002" "00000000"), reader, "DetailsValues.cpp(108)");
    // The set's own schema word is good and the version word of its first id is 0x0200, so the
    // failure has to come from reading the id.
    expectBadSchema(hex("0001" "01000000" "0002" "00" "0000" "00"), reader, "ObjectID.cpp(74)");
    expectBadSchema(hex("0001" "01000000" "0001" "00" "0900"), reader, "BadSchema"); // VT_DISPATCH

    DetailsValues full;
    full.SetValue("a", Variant("text"));
    full.SetValue("b", Variant(2.5));
    const QByteArray bytes = writeValues(full);
    expectEveryTruncationFails(bytes, reader);
    // The count begins at offset 2, right behind the schema word.
    expectHugeCountRefused(bytes, 2, reader);
    // A negative count reads as an empty set.
    read(hex("0001" "ffffffff"), reader);
    EXPECT_TRUE(values.IsEmpty());
}

TEST(DetailsValues, ValueToTextAndFieldTypes)
{
    EXPECT_EQ(ValueToText(Variant()), "");
    EXPECT_EQ(ValueToText(Variant(std::int32_t(-42))), "-42");
    // Floating values are written with two decimals, padded with a zero where needed, while
    // integers get none.
    EXPECT_EQ(ValueToText(Variant(-2.5)), "-2.50");
    EXPECT_EQ(ValueToText(Variant(0.5)), "0.50");
    EXPECT_EQ(ValueToText(Variant("abc")), "abc");

    EXPECT_EQ(ConvertToFieldType(Variant("12"), FieldTypeInteger), Variant(std::int32_t(12)));
    // A value that cannot be converted gives an empty value and no exception, so callers have to
    // check for empty.
    EXPECT_TRUE(ConvertToFieldType(Variant("twelve"), FieldTypeInteger).isEmpty());
    EXPECT_EQ(ConvertToFieldType(Variant(std::int32_t(3)), FieldTypeText), Variant("3"));
    EXPECT_TRUE(ConvertToFieldType(Variant("x"), FieldTypeGraphic).isEmpty());
    EXPECT_TRUE(ConvertToFieldType(Variant(), FieldTypeDate).isEmpty());
    EXPECT_TRUE(ConvertToFieldType(Variant("not a date"), FieldTypeDate).isEmpty());
    // A leap day, which a calendar with wrong month lengths would refuse or move to 1 March.
    const Variant date = ConvertToFieldType(Variant("2020-02-29"), FieldTypeDate);
    ASSERT_EQ(date.vt(), com::VT_DATE);
    EXPECT_EQ(com::dateTimeFromOleDate(date.date()).date(), QDate(2020, 2, 29));
    // A date typed as text reads back through the same short-date form.
    const Variant text = ConvertToFieldType(date, FieldTypeText);
    // The whole value can be equal again because the date came from a text without a time of day,
    // so the short form drops nothing.
    EXPECT_EQ(ConvertToFieldType(text, FieldTypeDate), date);
}

// Values stored out of identifier order, or an id stored twice, read as if set one by one: the
// later value wins and an empty value removes the field.
TEST(DetailsValuesOrder, OutOfOrderAndRepeatedIdsReadAsSetOneByOne)
{
    vek::ArchiveMemory out;
    out.WriteWord(0x0100);
    // The count is that of the stored entries, not of the fields that remain: three are read and
    // one is left.
    out.WriteDword(3);
    auto put = [&](const char* id, const com::Variant& value) {
        out.WriteWord(0x0100);
        WriteArchiveString(out, id);
        WriteVariant(out, value);
    };
    // Traced: b becomes 1, a becomes 2, and the empty value then finds b present and removes it.
    // Had the empty value come first, it would have been stored and then replaced by 1.
    put("b", com::Variant::fromI4(1));
    put("a", com::Variant::fromI4(2));
    put("b", com::Variant());
    QByteArray bytes = out.ToByteArray();
    vek::ArchiveMemory in(bytes.data(), std::uint32_t(bytes.size()));
    DetailsValues values;
    values.Read(in);
    EXPECT_EQ(values.GetValue("a"), com::Variant::fromI4(2));
    EXPECT_TRUE(values.GetValue("b").isEmpty());
}

// Inserting, replacing and removing in any order keep the set as an ordered map would: entries
// in identifier order, each id once, look-ups finding exactly what is there, and the stored form
// reading back to an equal set.
TEST(DetailsValuesOrder, ChangesInAnyOrderKeepAnOrderedSet)
{
    // The model is keyed by the same identifier type, so it sorts and matches ids by the same
    // comparison as the set under test.
    std::map<CObjectID, Variant> model;
    DetailsValues values;
    // Ids that are easily confused: numbers equal in value but spelled differently (7, 007 and 7
    // behind a space), a negative one, the empty text, and 2147483648, one above the largest
    // signed 32-bit number.
    const char* ids[] = {"7", "10", "x", "", "007", "-3", "7a", " 7", "b", "2147483648", "a"};
    constexpr int kIds = int(sizeof ids / sizeof ids[0]);
    // The fixed seed makes each run take the same steps, so the step number in a failure message
    // can be reproduced.
    std::uint32_t seed = 12345;
    // A linear congruential generator modulo 2^32. Its low bits repeat after short periods, so the
    // upper 16 are used, which matters for the small remainders taken below.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int step = 0; step < 400; ++step) {
        const QString id = QString::fromLatin1(ids[next() % kIds]);
        switch (next() % 4) {
        case 0:
            values.Erase(id);
            model.erase(CObjectID(id));
            break;
        case 1: { // an empty value: stored when absent, removes when present
            values.SetValue(id, Variant());
            auto it = model.find(CObjectID(id));
            if (it == model.end())
                model.emplace(CObjectID(id), Variant());
            else
                model.erase(it);
            break;
        }
        // Covers the remainders 2 and 3, so about half of the steps set a real value and the set
        // does not stay near empty.
        default: {
            const Variant value(std::int32_t(next() % 100));
            values.SetValue(id, value);
            model[CObjectID(id)] = value;
        }
        }
        // Has to hold before the walk below: that loop advances the model's iterator without
        // testing for its end, and equal counts keep it in range.
        ASSERT_EQ(values.GetCount(), int(model.size())) << step;
        auto it = model.begin();
        for (const auto& [key, value] : values.GetMap()) {
            ASSERT_EQ(key.text(), it->first.text()) << step;
            ASSERT_EQ(value, it->second) << step;
            ++it;
        }
        // Asks for all the ids, including those absent at this step, so a look-up that lands on a
        // neighbouring entry shows up.
        for (const char* probe : ids) {
            const auto found = model.find(CObjectID(probe));
            ASSERT_EQ(values.HasValue(probe), found != model.end()) << step << probe;
            ASSERT_EQ(values.GetValue(probe), found == model.end() ? Variant() : found->second) << step << probe;
        }
    }
    const DetailsValues back = readValues(writeValues(values));
    EXPECT_EQ(back, values);
    // Comparing the bytes as well shows that a set read back writes the same form again, entry
    // order included.
    EXPECT_EQ(writeValues(back), writeValues(values));

    DetailsValues other;
    other.SetValue("b", Variant(std::int32_t(1)));
    other.SetValue("7", Variant(std::int32_t(2)));
    // The merge goes into a copy, so values still tells below which ids were there beforehand.
    DetailsValues merged = values;
    merged.MergeFrom(other);
    EXPECT_EQ(merged.GetValue("b"), Variant(std::int32_t(1)));
    EXPECT_EQ(merged.GetValue("7"), Variant(std::int32_t(2)));
    // An id already present is overwritten and adds nothing; each absent one adds one. An id
    // stored with an empty value counts as present.
    EXPECT_EQ(merged.GetCount(), values.GetCount() + int(!values.HasValue("b")) + int(!values.HasValue("7")));
}

// A list's sets read one after another through the reader come out as DetailsValues::Read makes
// them, whether an id repeats the bytes of the set before, differs from them in a single unit or
// in its version word, or is too long to be remembered.
TEST(DetailsValuesReader, SetsInARowReadAsOneByOne)
{
    const QString longId = QString(60, QLatin1Char('L'));
    vek::ArchiveMemory out;
    // The version word is a parameter here so that one id can be stored under different accepted
    // words.
    auto put = [&](std::uint16_t version, const QString& id, const Variant& value) {
        out.WriteWord(version);
        WriteArchiveString(out, id);
        WriteVariant(out, value);
    };
    auto set = [&](std::uint32_t count) {
        out.WriteWord(0x0100);
        out.WriteDword(count);
    };
    set(3);
    put(0x0100, "first", Variant("Ann"));
    put(0x0100, "last", Variant("Lee"));
    put(0x0100, longId, Variant(std::int32_t(1)));
    set(3);
    put(0x0100, "first", Variant("Bob"));
    put(0x0100, "lass", Variant("Ray")); // as long as "last", one unit apart
    put(0x0100, longId, Variant(std::int32_t(2)));
    set(0);
    set(2);
    put(0x0105, "first", Variant(""));  // another accepted version word
    put(0x0100, "lass", Variant(std::int32_t(3)));
    set(1);
    put(0x0100, "last", Variant(std::int32_t(4))); // at the place where "first" was
    const QByteArray bytes = out.ToByteArray();
    // Must match the number of sets written above, with counts 3, 3, 0, 2 and 1; otherwise bytes
    // remain or the reads run past the end.
    constexpr int kSets = 5;

    auto readAll = [&](auto&& readOne) {
        std::vector<DetailsValues> sets(kSets);
        // Each way of reading starts from its own copy of the bytes, at position 0.
        QByteArray copy = bytes;
        vek::ArchiveMemory in(copy.data(), std::uint32_t(copy.size()));
        readOne(in, sets);
        // Equal sets alone would not show that a way of reading stopped at the right byte; nothing
        // may be left over.
        EXPECT_EQ(in.Remaining(), 0);
        return sets;
    };
    const auto expected = readAll([](vek::Archive& in, std::vector<DetailsValues>& sets) {
        for (DetailsValues& values : sets)
            values.Read(in);
    });
    const auto throughReader = readAll([](vek::Archive& in, std::vector<DetailsValues>& sets) {
        // One reader serves all five sets, since what it remembers of one set's ids is used in the
        // next. A reader per set would leave that path untested.
        DetailsValuesReader reader(in);
        for (DetailsValues& values : sets)
            reader.Read(values);
    });
    ASSERT_EQ(expected[1].GetMap().size(), 3u);
    EXPECT_EQ(expected[1].GetValue("lass"), Variant("Ray"));
    // An empty text is still a text: the value keeps its string type and is not taken for an empty
    // value, which would have no type.
    EXPECT_EQ(expected[3].GetValue("first").vt(), com::VT_BSTR);
    EXPECT_EQ(expected[4].GetValue("last"), Variant(std::int32_t(4)));
    for (int i = 0; i < kSets; ++i) {
        EXPECT_TRUE(throughReader[i] == expected[i]) << "set " << i;
        EXPECT_EQ(throughReader[i].IsEmpty(), expected[i].IsEmpty());
        // An id taken over from the set before has to carry the same derived value as one built
        // afresh from its text.
        for (const auto& [id, value] : throughReader[i].GetMap())
            EXPECT_EQ(id.value(), CObjectID(id.text()).value());
    }

    // Damage anywhere fails as the plain reader fails, the remembered ids notwithstanding.
    expectEveryTruncationFails(bytes, [](vek::Archive& in) {
        DetailsValuesReader reader(in);
        DetailsValues values;
        for (int i = 0; i < kSets; ++i)
            reader.Read(values);
    });
    QByteArray badVersion = bytes;
    // The first set's "first" begins at offset 9, after 6 bytes of header, 2 of version and 1 of
    // length, so a search from 10 finds the next one. Stepping back 3 passes over the length byte
    // and the version word.
    const qsizetype second = bytes.indexOf("first", 10) - 3; // the second set's first id
    // Changes the high byte, turning 0x0100 into 0x0200. The id's text still equals the remembered
    // one, so a reader that compared only the text would let this pass.
    badVersion[second + 1] = 0x02;
    expectBadSchema(badVersion, [](vek::Archive& in) {
        DetailsValuesReader reader(in);
        DetailsValues values;
        for (int i = 0; i < kSets; ++i)
            reader.Read(values);
    }, "ObjectID.cpp(74)");
}

namespace {

// Reads bytes deferred, from within a larger buffer (a record's values lie amid its list).
struct Deferred {
    DetailsValues values;
    // Counted from the start of the set's own bytes, without the padding in front, so it can be
    // compared with their size.
    std::uint32_t endPosition = 0;
};

Deferred readDeferred(const QByteArray& bytes)
{
    // The four bytes in front make the set start at a position other than zero, which exposes
    // offsets taken from the wrong origin; the four behind let a read beyond the set show in the
    // end position.
    const QByteArray padded = QByteArray("head") + bytes + QByteArray("tail");
    // The source and the padded bytes are locals that end with this function, so the returned set
    // has to keep what it needs for decoding later.
    const DetailsSource source(padded);
    // The archive runs over the source's own data, so a position in the one is the same offset in
    // the other. The cast is needed because the archive takes a pointer to mutable bytes; here it
    // is only read from.
    vek::ArchiveMemory archive(const_cast<char*>(source.Data()), source.Size());
    archive.Seek(4, vek::ArchiveBegin);
    Deferred deferred;
    deferred.values.ReadDeferred(archive, source);
    deferred.endPosition = archive.Position() - 4;
    return deferred;
}

DetailsValues everyKindOfValue()
{
    auto array = std::make_shared<com::SafeArray>(com::VT_I4, std::vector<com::SafeArrayBound>{{0, 2}, {1, 3}});
    for (std::size_t i = 0; i < 6; ++i)
        array->setAt(i, Variant(std::int32_t(i * 10)));
    DetailsValues values;
    values.SetValue("i4", Variant(std::int32_t(-123456)));
    values.SetValue("r8", Variant(-2.25));
    values.SetValue("cy", Variant(com::Currency{123456789}));
    values.SetValue("date", Variant::fromDate(45000.5));
    values.SetValue("narrow", Variant(QStringLiteral("Zoë Ångström")));
    // Neither text fits in Latin-1, so both need the wide form. The emoji takes two UTF-16 units,
    // which makes the value five units long for four characters.
    values.SetValue(QStringLiteral("wide id 名前"), Variant(QStringLiteral("山田 🙂")));
    values.SetValue(QString(300, QLatin1Char('k')), Variant(QStringLiteral("long id")));
    values.SetValue("empty", Variant(QStringLiteral("")));
    values.SetValue("bool", Variant(true));
    values.SetValue("null", Variant::null());
    values.SetValue("array", Variant::fromArray(array));
    return values;
}

// Values of every fixed size and texts under short narrow ids: the forms that a deferred read
// passes over straight from the bytes.
DetailsValues plainValues()
{
    DetailsValues values;
    values.SetValue("i4", Variant(std::int32_t(-123456)));
    values.SetValue("i2", Variant::fromI2(-7));
    values.SetValue("ui1", Variant::fromUI1(200));
    values.SetValue("r4", Variant::fromR4(1.5f));
    values.SetValue("r8", Variant(-2.25));
    values.SetValue("error", Variant::fromError(5));
    values.SetValue("cy", Variant(com::Currency{123456789}));
    values.SetValue("date", Variant::fromDate(45000.5));
    values.SetValue("narrow", Variant(QStringLiteral("Zoë Ångström")));
    values.SetValue("empty", Variant(QStringLiteral("")));
    values.SetValue("bool", Variant(true));
    values.SetValue("null", Variant::null());
    values.SetValue(QString(), Variant(QStringLiteral("under an empty id")));
    return values;
}

} // namespace

TEST(DetailsValuesDeferred, DecodesAsReadDoes)
{
    // Sets b to 2, a to 1, then b to empty, which removes it: the header says 3 and the set holds
    // one field.
    const QByteArray repeated = hex("0001" "03000000"
                                    "0001" "01" "62" "0300" "02000000"
                                    "0001" "01" "61" "0300" "01000000"
                                    "0001" "01" "62" "0000");
    for (const QByteArray& bytes : {writeValues(everyKindOfValue()), writeValues(plainValues()), repeated,
                                    hex("0001" "00000000"), hex("0001" "ffffffff")}) {
        const DetailsValues expected = readValues(bytes);
        Deferred deferred = readDeferred(bytes);
        // Checked before anything decodes the set: the deferred read itself must leave the archive
        // just behind the set, or the next record would start at the wrong place.
        EXPECT_EQ(deferred.endPosition, std::uint32_t(bytes.size()));
        EXPECT_EQ(deferred.values.GetCount(), expected.GetCount());
        EXPECT_EQ(deferred.values, expected);
        EXPECT_FALSE(deferred.values.IsDeferred()) << "a look decodes the set";
        EXPECT_EQ(writeValues(deferred.values), writeValues(expected));
    }
    // A new deferred set is needed here, as the comparisons in the loop have already decoded
    // theirs.
    Deferred texts = readDeferred(writeValues(everyKindOfValue()));
    EXPECT_TRUE(texts.values.IsDeferred());
    EXPECT_TRUE(texts.values.GetValue("empty").isNullBstr()) << "an empty text comes back as a null string";
    EXPECT_EQ(texts.values.GetValue(QStringLiteral("wide id 名前")).bstrVal(), QStringLiteral("山田 🙂"));
}

// A peek reads what the decoded set answers, the last of repeated ids included, and leaves the
// set in its stored form.
TEST(DetailsValuesDeferred, PeekAnswersAsTheDecodedSetWithoutDecoding)
{
    const QByteArray repeated = hex("0001" "03000000"
                                    "0001" "01" "62" "0300" "02000000"
                                    "0001" "01" "61" "0300" "01000000"
                                    "0001" "01" "62" "0000");
    // Ids of both inputs, so each input is also asked for ids it lacks. The last ones are near
    // misses: an empty id, another letter case and a trailing space.
    const std::vector<QString> ids = {"i4", "r8", "cy", "date", "narrow", QStringLiteral("wide id 名前"),
                                      QString(300, QLatin1Char('k')), "empty", "bool", "null", "array", "a", "b",
                                      "missing", QString(), "I4", QStringLiteral("narrow ")};
    for (const QByteArray& bytes : {writeValues(everyKindOfValue()), repeated}) {
        const DetailsValues expected = readValues(bytes);
        Deferred deferred = readDeferred(bytes);
        ASSERT_TRUE(deferred.values.IsDeferred());
        for (const QString& id : ids) {
            const Variant peeked = deferred.values.PeekValue(id);
            const Variant& value = expected.GetValue(id);
            // Type, null state and text are compared separately, because an empty value, a null
            // string and an empty text could all look alike as text.
            EXPECT_EQ(peeked.vt(), value.vt()) << id.toStdString();
            EXPECT_EQ(peeked.isNullBstr(), value.isNullBstr()) << id.toStdString();
            EXPECT_EQ(ValueToText(peeked), ValueToText(value)) << id.toStdString();
        }
        EXPECT_TRUE(deferred.values.IsDeferred()) << "a peek decodes nothing";
        // A decoded set answers a peek from its values.
        EXPECT_EQ(ValueToText(expected.PeekValue("i4")), ValueToText(expected.GetValue("i4")));
    }
}

TEST(DetailsValuesDeferred, FailsWhereReadFails)
{
    auto compare = [](const QByteArray& bytes) {
        DetailsValues plain;
        // The plain read of the same bytes supplies the expected failure, so no code or message
        // has to be spelled out for each case.
        const Failure expected = readFailure(bytes, [&](vek::Archive& a) { plain.Read(a); });
        const DetailsSource source(bytes);
        vek::ArchiveMemory archive(const_cast<char*>(source.Data()), source.Size());
        DetailsValues deferred;
        // Stays at its default when nothing is thrown, and so matches only a plain read that did
        // not fail either.
        Failure failure;
        try {
            deferred.ReadDeferred(archive, source);
        } catch (const vek::ArchiveException& error) {
            failure = {error.code(), error.what()};
        }
        EXPECT_EQ(failure.code, expected.code) << bytes.toHex().constData();
        // The failure has to come from the deferred read itself, with the same message, and not
        // wait until the set is first looked at.
        EXPECT_EQ(failure.message, expected.message) << bytes.toHex().constData();
    };
    compare(hex("0002" "00000000"));
    compare(hex("0001" "01000000" "0002" "00" "0000" "00"));
    compare(hex("0001" "01000000" "0001" "00" "0900"));
    // Type 8 is a string whose length is given in bytes; 3 bytes cannot hold whole 16-bit units.
    compare(hex("0001" "01000000" "0001" "00" "0800" "03000000" "414243"));     // odd text length
    // The length is 0x7FFFFFFF with only two bytes behind it, so it has to be checked against what
    // remains before it is used.
    compare(hex("0001" "01000000" "0001" "00" "0800" "ffffff7f" "4100"));       // text past the end
    for (const QByteArray& bytes : {writeValues(everyKindOfValue()), writeValues(plainValues())}) {
        for (qsizetype cut = 0; cut < bytes.size(); ++cut)
            compare(bytes.left(cut));
        QByteArray huge = bytes;
        // Overwrites the four count bytes at offset 2 with 2147483647 and leaves the entries as
        // they were.
        huge.replace(2, 4, hex("ffffff7f"));
        compare(huge);
    }
}

TEST(DetailsValuesDeferred, CopiesEditsAndMovesKeepTheirOwnValues)
{
    QByteArray bytes = writeValues(everyKindOfValue());
    Deferred first = readDeferred(bytes);
    bytes.fill('\xff'); // the set keeps its bytes alive on its own

    // A copy decodes the original and shares its body, as copies of a read set do.
    DetailsValues copy = first.values;
    EXPECT_FALSE(first.values.IsDeferred());
    EXPECT_TRUE(copy.SharesWith(first.values));
    EXPECT_EQ(copy.UseCount(), 2);
    copy.SetValue("i4", Variant(std::int32_t(7)));
    // The edit of the copy detached it, so the original keeps its own number although both came
    // from one decoded body.
    EXPECT_EQ(first.values.GetValue("i4"), Variant(std::int32_t(-123456)));
    EXPECT_EQ(copy.GetValue("narrow").bstrVal(), QStringLiteral("Zoë Ångström"));

    // An edit of a set not yet decoded keeps its other values.
    Deferred second = readDeferred(writeValues(everyKindOfValue()));
    second.values.SetValue("narrow", Variant(QStringLiteral("other")));
    // Replacing a present id must leave the count as it was; a set that started empty instead of
    // decoding first would hold just the one field.
    EXPECT_EQ(second.values.GetCount(), everyKindOfValue().GetCount());
    EXPECT_EQ(second.values.GetValue("r8"), Variant(-2.25));
    Deferred third = readDeferred(writeValues(everyKindOfValue()));
    third.values.Erase("r8");
    EXPECT_FALSE(third.values.HasValue("r8"));
    EXPECT_TRUE(third.values.HasValue("cy"));

    // A move takes the stored form along and leaves an empty set.
    Deferred fourth = readDeferred(writeValues(everyKindOfValue()));
    DetailsValues moved = std::move(fourth.values);
    EXPECT_TRUE(moved.IsDeferred());
    EXPECT_TRUE(fourth.values.IsEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is checked
    DetailsValues assigned;
    // Gives the target a value of its own, which the move assignment must drop: the comparison
    // below would fail if "x" remained.
    assigned.SetValue("x", Variant(std::int32_t(1)));
    assigned = std::move(moved);
    // The expected set goes through an archive as well, because its empty text comes back as a
    // null string.
    EXPECT_EQ(assigned, readValues(writeValues(everyKindOfValue())));
    // Assigning over a deferred set replaces it entirely.
    Deferred fifth = readDeferred(writeValues(everyKindOfValue()));
    fifth.values = DetailsValues();
    EXPECT_TRUE(fifth.values.IsEmpty());
    Deferred sixth = readDeferred(writeValues(everyKindOfValue()));
    // Clear must drop the stored form too; otherwise the next look would decode the old values
    // again.
    sixth.values.Clear();
    EXPECT_TRUE(sixth.values.IsEmpty());
}
