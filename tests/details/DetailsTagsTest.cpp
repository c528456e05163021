/*
 * Tests the four tag slots and the definitions that hold them together with the field sets. Exact
 * bytes fix the stored form, and streams with altered version words show which part of a version
 * is checked. The definitions write a newer schema only when image tags are in use, and reading
 * the older one must leave existing image tags alone. The defaults test stores values in the
 * profile and then loads them, so its steps depend on their order.
 */
#include "details/DetailsDefinitions.h"
#include "details/DetailsTags.h"
#include "platform/settings/Settings.h"

#include "ArchiveTesting.h"

using namespace testing_archive;

// SetSlot takes the slot, its kind and a text. The text takes part in the comparison only while
// the kind is 0.
TEST(DetailsTags, EqualityIgnoresTextsOfSetSlots)
{
    DetailsTags a, b;
    EXPECT_EQ(a, b);
    a.SetSlot(2, 1, "one");
    b.SetSlot(2, 1, "two");
    EXPECT_EQ(a, b) << "a slot whose kind is set does not compare its text";
    a.SetSlot(1, 0, "@firstname");
    EXPECT_NE(a, b);
    b.SetSlot(1, 0, "@firstname");
    // The text is empty as in an untouched slot, so the kind alone makes the two differ.
    b.SetSlot(3, 2, "");
    EXPECT_NE(a, b);
}

TEST(DetailsTags, StreamForm)
{
    DetailsTags tags;
    tags.SetSlot(1, 0, "@lastname");
    tags.SetSlot(3, 7, "x");
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { tags.Write(a); });
    // After the version word come four slots, each a version word, a kind byte, a length byte and
    // the text. Slot 1 is kind 0 with the 9 characters of "@lastname"; slot 3 is kind 7 with the
    // single "x".
    EXPECT_EQ(bytes, hex("0001" "0001" "00" "00" "0001" "00" "09" "406c6173746e616d65" "0001" "00" "00"
                         "0001" "07" "01" "78"));
    DetailsTags back;
    auto reader = [&](vek::Archive& a) { back.Read(a); };
    read(bytes, reader);
    EXPECT_EQ(back.GetSlot(3).text, "x");
    // The "x" of slot 3 is not part of the pattern.
    EXPECT_EQ(back.GetPattern(), "@lastname");
    // The first wrong word is the version of the whole set, the second that of its first slot;
    // each is reported from its own place.
    expectBadSchema(hex("0002"), reader, "DetailsTags.cpp(60)");
    expectBadSchema(hex("0001" "0002"), reader, "DetailsTags.cpp(43)");
    expectEveryTruncationFails(bytes, reader);
}

TEST(DetailsDefinitions, ImageTagsDecideTheSchema)
{
    DetailsDefinitions definitions;
    FieldDefinition name;
    name.id = "7";
    name.name = "Lastname";
    name.special = SpecialLastName;
    definitions.Items.Add(name);
    definitions.FolderTags.SetSlot(1, 0, "@name");

    const QByteArray plain = bytesOf([&](vek::Archive& a) { definitions.Write(a); });
    EXPECT_EQ(plain.left(2), hex("0001"));

    DetailsDefinitions back;
    // Filled before reading, so that a reader which cleared the image tags for the older schema
    // would be caught.
    back.ImageTags.SetSlot(0, 0, "kept");
    read(plain, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.Items, definitions.Items);
    EXPECT_EQ(back.FolderTags, definitions.FolderTags);
    EXPECT_EQ(back.ImageTags.GetSlot(0).text, "kept") << "a 0x01xx stream leaves the image tags";

    definitions.ImageTags.SetSlot(2, 0, "image");
    const QByteArray withImageTags = bytesOf([&](vek::Archive& a) { definitions.Write(a); });
    EXPECT_EQ(withImageTags.left(2), hex("0002"));
    EXPECT_GT(withImageTags.size(), plain.size());
    // Reads into the object used before: the newer schema has to replace the "kept" text with the
    // stored tags.
    read(withImageTags, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.ImageTags, definitions.ImageTags);

    QByteArray wrong = plain;
    // Byte 1 is the high byte of the version word, so 0x0100 becomes 0x0300, a schema the reader
    // does not know.
    wrong[1] = 0x03;
    expectBadSchema(wrong, [&](vek::Archive& a) { back.Read(a); }, "DocumentDetails.cpp(88)");
}

TEST(DetailsDefinitions, EmptyIdsGetNewOnesInPlace)
{
    DetailsDefinitions definitions;
    FieldDefinition a;
    a.name = "A";
    FieldDefinition b;
    b.id = "keep";
    b.name = "B";
    FieldDefinition c;
    c.name = "C";
    c.special = SpecialOrder;
    for (const auto& d : {a, b, c})
        definitions.Folders.Add(d);
    // The set holds two fields with empty ids at this point, which Add allows. Both must get ids
    // of their own while order, roles and the existing id stay.
    definitions.AssignMissingIds();
    ASSERT_EQ(definitions.Folders.GetCount(), 3);
    EXPECT_EQ(definitions.Folders.GetAt(0).id.size(), 25);
    EXPECT_EQ(definitions.Folders.GetAt(1).id, "keep");
    EXPECT_EQ(definitions.Folders.GetAt(2).special, SpecialOrder);
    EXPECT_NE(definitions.Folders.GetAt(0).id, definitions.Folders.GetAt(2).id);
}

TEST(DetailsDefinitions, DefaultsFromTheProfile)
{
    // Without an "Items" value a new job gets four subject fields.
    DetailsDefinitions definitions;
    // Has to run before the profile is written below, as it needs a profile without an Items
    // value.
    LoadDefaultDetails(definitions);
    ASSERT_EQ(definitions.Items.GetCount(), 4);
    const char* names[] = {"Lastname", "Firstname", "ID", "Birthdate"};
    const std::int32_t specials[] = {SpecialLastName, SpecialFirstName, SpecialUnique, SpecialBirthdate};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(definitions.Items.GetAt(i).name, names[i]);
        EXPECT_EQ(definitions.Items.GetAt(i).special, specials[i]);
        // The defaults carry no fixed ids: 25 characters is the length of a generated one.
        EXPECT_EQ(definitions.Items.GetAt(i).id.size(), 25);
    }
    EXPECT_EQ(definitions.Items.GetAt(3).type, FieldTypeDate);

    // Values present in the profile replace their sets; a damaged one keeps what it read.
    DetailsFields folders;
    FieldDefinition grade;
    grade.id = "g";
    grade.name = "Grade";
    folders.Add(grade);
    DetailsTags tags;
    tags.SetSlot(1, 0, "@Grade");
    settings::writeProfileBinary("General\\Details", "Folders", bytesOf([&](vek::Archive& a) { folders.Write(a); }));
    settings::writeProfileBinary("General\\Details", "FolderTags", bytesOf([&](vek::Archive& a) { tags.Write(a); }));
    // A valid version word and a count of 5 with no field behind it, so reading fails after the
    // header.
    settings::writeProfileBinary("General\\Details", "Items", hex("0001" "05000000"));
    DetailsDefinitions loaded;
    LoadDefaultDetails(loaded);
    EXPECT_EQ(loaded.Folders, folders);
    EXPECT_EQ(loaded.FolderTags, tags);
    EXPECT_EQ(loaded.Items.GetCount(), 4) << "a failed Items value gives the four defaults";

    // After the reset the shared defaults have to show what the profile holds now.
    ResetDefaultDetails();
    EXPECT_EQ(GetDefaultDetails().Folders, folders);
}

TEST(DetailsTags, LowBytesOfVersionWordsAreIgnored)
{
    DetailsTags tags;
    // Bytes ff 01 are the word 0x01FF and 02 01 is 0x0102: the high byte is 1 in each, and only
    // that decides. The second slot has kind 0 and the text 0x41, which is the pattern "A".
    read(hex("ff01" "0101" "00" "00" "0201" "00" "01" "41" "0301" "00" "00" "0401" "00" "00"),
         [&](vek::Archive& a) { tags.Read(a); });
    EXPECT_EQ(tags.GetPattern(), "A");

    DetailsFields fields;
    // One field with version 0x0109, its id with version 0x0108 and the text "a", then the name
    // "N", a number, two empty strings and a number. Looking up "n" finds it, as names ignore
    // case.
    read(hex("ff01" "01000000" "0901" "0801" "01" "61" "01" "4e" "00000000" "00" "00" "00000000"),
         [&](vek::Archive& a) { fields.Read(a); });
    EXPECT_EQ(fields.FindByName("n").id, "a");
}
