/*
 * Tests the set of field definitions: which additions it refuses, how positions, names, roles and
 * ids stay in step through removal, replacement and merging, and that copies share their data
 * until one changes. The stream test writes a whole Details record, reads it back and then damages
 * it in chosen places, with the helpers of ArchiveTesting.h telling apart the kinds of archive
 * error. The last test covers the generated ids.
 */
#include "details/DetailsDefinitions.h"
#include "details/DetailsFields.h"

#include "ArchiveTesting.h"
#include "TestFields.h"

#include <QRegularExpression>

using namespace testing_archive;

namespace {

// Turns the exception of a refused Add into its HRESULT, so that accepted and refused fields fit
// in one table. An exception of another type passes through and fails the test.
HRESULT addError(DetailsFields& fields, const FieldDefinition& definition)
{
    try {
        fields.Add(definition);
    } catch (const CMyException& error) {
        return error.Error();
    }
    return S_OK;
}

} // namespace

TEST(DetailsFields, AddRefusesRepeatedNamesRolesAndIds)
{
    DetailsFields fields;
    fields.Add(field("1", "LASTNAME", FieldTypeText, SpecialLastName));
    struct Case {
        FieldDefinition definition;
        HRESULT expected;
    } cases[] = {
        {field("2", "Lastname"), E_INVALIDARG},                                 // name, without regard to case
        {field("3", "Surname", FieldTypeText, SpecialLastName), E_INVALIDARG},  // role taken
        {field("1", "Other"), E_INVALIDARG},                                    // id taken
        {field("4", "Note"), S_OK},
        {field("5", "Remark"), S_OK},                                           // two fields without a role
        {field("", "First"), S_OK},
        {field("", "Second"), S_OK},                                            // empty ids may repeat until named
    };
    // The cases build on each other, as each accepted field stays in the set. The first field and
    // the four accepted ones make the count of 5 below.
    for (const Case& c : cases)
        EXPECT_EQ(addError(fields, c.definition), c.expected) << c.definition.name.toStdString();
    EXPECT_EQ(fields.GetCount(), 5);
    EXPECT_EQ(fields.FindByName("lastname").id, "1");
    EXPECT_EQ(fields.FindBySpecial(SpecialLastName).name, "LASTNAME");
    EXPECT_THROW(fields.Lookup("9"), CMyException);
    EXPECT_THROW(fields.FindBySpecial(SpecialOrder), CMyException);
}

TEST(DetailsFields, PositionsAndRemoval)
{
    DetailsFields fields;
    EXPECT_EQ(fields.GetCount(), 0);
    EXPECT_THROW(fields.GetAt(0), std::out_of_range);
    fields.Add(field("a", "A", FieldTypeText, SpecialFirstName));
    fields.Add(field("b", "B"));
    fields.Add(field("c", "C"));
    fields.RemoveById("b");
    // Removing the middle field moves "c" from position 2 to 1; the lookups that follow fail if
    // the index still holds old positions.
    EXPECT_EQ(fields.GetAt(1).id, "c");
    EXPECT_FALSE(fields.ContainsName("b"));
    fields.Remove(fields.Lookup("a"));
    EXPECT_FALSE(fields.ContainsSpecial(SpecialFirstName));
    EXPECT_THROW(fields.RemoveById("zz"), CMyException);
    // One field is left, at position 0, so 1 is just past the end. A bad position throws
    // out_of_range, an unknown id CMyException.
    EXPECT_THROW(fields.RemoveAt(1), std::out_of_range);
    fields.Replace("c", field("d", "D"));
    EXPECT_EQ(fields.GetAt(0).id, "d");
}

TEST(DetailsFields, MergeReplacesByIdThenByName)
{
    DetailsFields target;
    target.Add(field("A", "P"));
    target.Add(field("B", "N"));
    target.Add(field("C", "Kept"));
    DetailsFields other;
    other.Add(field("A", "N"));
    // The incoming field meets one field by its id "A" and another by its name "N". Both give way
    // and it goes to the end: three fields less two plus one leave "Kept" first and the new one
    // second.
    target.MergeFrom(other);
    ASSERT_EQ(target.GetCount(), 2);
    EXPECT_EQ(target.GetAt(0).id, "C");
    EXPECT_EQ(target.GetAt(1), field("A", "N"));
}

TEST(DetailsFields, CopiesShareUntilChanged)
{
    DetailsFields a;
    a.Add(field("1", "One"));
    DetailsFields b = a;
    EXPECT_TRUE(a.SharesWith(b));
    // The first change separates the copy from the original, which must keep its single field.
    b.Add(field("2", "Two"));
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_EQ(a.GetCount(), 1);
    EXPECT_EQ(b.FindByName("one").id, "1") << "the copied set is indexed anew";
}

TEST(DetailsFields, StreamRoundTripAndErrors)
{
    DetailsFields fields;
    FieldDefinition full = field("10", "Birthdate", FieldTypeDate, SpecialBirthdate);
    full.text1 = "t1";
    // 300 characters do not fit a length of one byte, so the longer form of a stored string is
    // covered as well.
    full.text2 = QString(300, QLatin1Char('x'));
    fields.Add(full);
    fields.Add(field("9", "Name"));

    Details details;
    details.fields = fields;
    details.values.SetValue("10", com::Variant::fromDate(40000));
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { details.Write(a); });
    Details back;
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    read(bytes, reader);
    EXPECT_EQ(back, details);
    EXPECT_EQ(back.fields.GetAt(0), full) << "definitions keep their set order";

    expectEveryTruncationFails(bytes, reader);
    // Offset 4 skips the version words of Details and of its field set, two bytes each, and lands
    // on the field count.
    expectHugeCountRefused(bytes, 4, reader);
    // Words are stored low byte first, so these bytes are version 0x0200 where 0x0100 is written.
    expectBadSchema(hex("0002"), reader, "Details.cpp(57)");
    expectBadSchema(hex("0001" "0002"), reader, "DetailsFields.cpp(336)");
    // Leaves enough bytes after the count, so that the wrong version word is what fails and not
    // the length of the stream.
    const QByteArray padding(20, '\0');
    expectBadSchema(hex("0001" "0001" "01000000" "0002") + padding, reader, "DetailsFields.cpp(315)");
    expectBadSchema(hex("0001" "0001" "01000000" "0001" "0000") + padding, reader, "ObjectID.cpp(74)");

    // A stream with two fields of one name is a bad record: an archive error, as every other
    // damage of the stream, after the first was added.
    DetailsFields twice;
    // Written by hand, since Add would refuse the second field and Write could never produce such
    // a stream.
    const QByteArray one = bytesOf([&](vek::Archive& a) {
        a.WriteWord(0x0100);
        a.WriteDword(2);
        for (const char* id : {"1", "2"}) {
            a.WriteWord(0x0100);
            WriteObjectID(a, QString::fromLatin1(id));
            WriteArchiveString(a, "Same");
            a.WriteDword(0);
            WriteArchiveString(a, "");
            WriteArchiveString(a, "");
            a.WriteDword(0);
        }
    });
    // readFailure catches archive exceptions only, so the refusal of Add must arrive as one. The
    // set lives outside the reader and can still be looked at afterwards.
    const Failure failure = readFailure(one, [&](vek::Archive& a) { twice.Read(a); });
    EXPECT_EQ(failure.code, vek::ArchiveGeneric) << failure.message;
    EXPECT_EQ(twice.GetCount(), 1);
}

TEST(NewGuidString, TwentyFiveCharactersOfDigitsAndCapitals)
{
    const QRegularExpression pattern(QStringLiteral("^[0-9A-Z]{25}$"));
    const QString a = NewGuidString();
    EXPECT_TRUE(pattern.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, NewGuidString());

    // The 25 characters are base 36 digits. 37 is 1 * 36 + 1 and so gives the two digits "11"; the
    // other 23 stay '0' because the rest of the id is zero.
    const std::uint8_t data4[8] = {0x25, 0x00, 0, 0, 0, 0, 0, 0}; // w0 = 37: first character '1'
    const QString fixed = GuidToIdString(0, 0, 0, data4);
    EXPECT_EQ(fixed.left(2), "11");
    EXPECT_EQ(fixed.mid(2), QString(23, QLatin1Char('0')));
}
