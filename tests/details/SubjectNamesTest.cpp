/*
 * Checks how a subject's name is found among its detail fields, split, put into text patterns and
 * turned into a sort key, and how detail values are compared. The functions under test take field
 * definitions and values separately, so Subject keeps both and links them by field id. Much of the
 * work is in tables, where one row is one input with its expected result. Fields can be found by
 * their role, the special number, or by their name, and many rows turn on which of the two
 * applies.
 */
#include "details/SubjectNames.h"

#include "TestFields.h"

#include <gtest/gtest.h>

using com::Variant;

namespace {

struct Subject {
    DetailsFields fields;
    DetailsValues values;

    // An empty value adds the field but stores nothing for it, which is how a test gets a defined
    // field without a value.
    void add(const char* id, const char* name, const Variant& value, std::int32_t special = SpecialNone,
             std::int32_t type = FieldTypeText)
    {
        const FieldDefinition definition = field(id, name, type, special);
        fields.Add(definition);
        if (!value.isEmpty())
            values.SetValue(definition.id, value);
    }
    QString format(const char* pattern) const { return FormatSubjectName(QString::fromUtf8(pattern), fields, values); }
};

// Both name fields have roles, and their names differ in spacing, "Firstname" against "Last Name".
// Grade and Photo are there for number and graphic fields.
Subject anna()
{
    Subject s;
    s.add("1", "Firstname", Variant("Anna"), SpecialFirstName);
    s.add("2", "Last Name", Variant("Berg"), SpecialLastName);
    s.add("3", "Grade", Variant(std::int32_t(4)), SpecialNone, FieldTypeInteger);
    s.add("4", "Photo", Variant("photo.png"), SpecialNone, FieldTypeGraphic);
    return s;
}

} // namespace

TEST(SubjectNames, SplitName)
{
    // A single word cannot be split and answers false. With more words the last name starts early
    // at a particle: "van" in "Anna van der Berg" and "Mac" in "Mary Ann Mac Donald", while "Paul"
    // in "John Paul Smith" becomes the middle name. A particle in first place, as in "Le Roy", is
    // still the first name.
    const struct {
        const char* whole;
        bool ok;
        const char* first;
        const char* middle;
        const char* last;
    } cases[] = {
        {"Anna van der Berg", true, "Anna", "", "van der Berg"},
        {"John Paul Smith", true, "John", "Paul", "Smith"},
        {"  John   Smith ", true, "John", "", "Smith"},
        {"Mary Ann Mac Donald", true, "Mary", "Ann", "Mac Donald"},
        {"Le Roy", true, "Le", "", "Roy"},
        {"Cher", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // Fresh parts for each row, so a failed split cannot show the names of the row before.
        SubjectNameParts parts;
        EXPECT_EQ(SplitName(QString::fromUtf8(c.whole), parts), c.ok) << c.whole;
        EXPECT_EQ(parts.first, c.first) << c.whole;
        EXPECT_EQ(parts.middle, c.middle) << c.whole;
        EXPECT_EQ(parts.last, c.last) << c.whole;
    }
}

namespace {

// No field has a role here, so whatever is found comes from the field names.
Subject plainNames()
{
    Subject s;
    s.add("1", "First Name", Variant("Anna"));
    s.add("2", "Last Name", Variant("Berg"));
    s.add("3", "Order", Variant("7"));
    return s;
}

Subject wholeName()
{
    Subject s;
    s.add("1", "Pupil", Variant("Anna van der Berg"), SpecialName);
    return s;
}

} // namespace

TEST(SubjectNames, FormatPatterns)
{
    const Subject withRoles = anna();
    const Subject byFieldName = plainNames();
    const Subject whole = wholeName();
    // A bare name ends at the first character that cannot belong to it, so "@Grade!" gives "4!". A
    // doubled @ gives one @, hence "@@@<Firstname>" becomes "@Anna". In the quoted row,
    // "firstname" does not match the field "First Name" because of the space, so only the blank
    // between the two names is left.
    const struct {
        const Subject* subject;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {&withRoles, "@firstname @lastname", "Anna Berg"},
        {&byFieldName, "@firstname @lastname", "Anna Berg"},   // roles fall back to "first name", "last name"
        {&whole, "@firstname @lastname", "Anna van der Berg"}, // roles split the whole name
        {&whole, "@name", "Anna van der Berg"},
        {&byFieldName, "@\"firstname\" @<lastname>", " "},    // quoted names look up field names only
        {&withRoles, "@\"firstname\" @<Last Name>, x", "Anna Berg, x"},
        {&withRoles, "@@@<Firstname>", "@Anna"},
        {&withRoles, "@<Last Name>,", "Berg,"},
        {&withRoles, "@firstinitial.", "A."},
        {&byFieldName, "@lastinitial@firstinitial", "BA"},
        {&withRoles, "@Grade!", "4!"},
        {&withRoles, "@order", ""},                             // no such field and no such role
        {&byFieldName, "@order", "7"},                          // no field has the role: the field's name
        {&withRoles, "@Photo", ""},                             // graphic fields give no text
        {&withRoles, "tail @", "tail "},
        {&withRoles, "@<Last Name", "Berg"},                    // an unclosed name runs to the end
        {&withRoles, "@ x", " x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.subject->format(c.pattern), c.expected) << c.pattern;

    // Empty angle brackets join the subject's fields, with the text in square brackets between
    // them. The field without a value adds no text, yet the separator after "Berg" stays.
    Subject joined;
    joined.add("a", "Last", Variant("Berg"));
    joined.add("b", "Empty", Variant());
    EXPECT_EQ(joined.format("@<>[, ]"), "Berg, ");
}

TEST(SubjectNames, DerivedNameParts)
{
    Subject whole;
    whole.add("1", "Full", Variant("Anna van der Berg"), SpecialName);
    EXPECT_EQ(GetSubjectFirstName(whole.fields, whole.values), "Anna");
    EXPECT_EQ(GetSubjectLastName(whole.fields, whole.values), "van der Berg");
    EXPECT_EQ(GetSubjectMiddleName(whole.fields, whole.values), "");

    Subject byName;
    byName.add("1", "Surname", Variant("Smith"));
    byName.add("2", "first name", Variant("John"));
    EXPECT_EQ(GetSubjectLastName(byName.fields, byName.values), "Smith");
    EXPECT_EQ(GetSubjectFirstName(byName.fields, byName.values), "John");

    // "Cher" has the whole-name role but does not split, so the field called "name" is tried next
    // and its "Cher Sarkisian" gives the last name.
    Subject single;
    single.add("1", "Full", Variant("Cher"), SpecialName);
    single.add("2", "name", Variant("Cher Sarkisian"));
    EXPECT_EQ(GetSubjectLastName(single.fields, single.values), "Sarkisian")
        << "a whole name that does not split passes to the next rule";

    // A key leaves out spaces, hyphens and full stops: "Smith-Jones" becomes "SmithJones", "Mary
    // Ann" becomes "MaryAnn" and "J." becomes "J".
    Subject hyphened;
    hyphened.add("1", "Last Name", Variant("Smith-Jones"));
    hyphened.add("2", "First", Variant("Mary Ann"), SpecialFirstName);
    hyphened.add("3", "middlename", Variant("J."));
    // Parts that are nothing but the characters a key leaves out, and tabs, which it keeps.
    Subject marks;
    // This last name shrinks to nothing, but its tab stays in the key, so the first name keeps its
    // place. The apostrophe in "O'Neil" is kept as well.
    marks.add("1", "Last Name", Variant(" -. "));
    marks.add("2", "First", Variant("O'Neil\tJr."), SpecialFirstName);
    marks.add("3", "middlename", Variant("- -"));
    // The sources found once give every subject's parts and the key subjects are ordered by.
    const struct {
        // A key is last, first and middle name with a tab between them; a missing middle name
        // leaves the key ending in a tab.
        const Subject* subject;
        const char* key;
    } keys[] = {
        {&whole, "vanderBerg\tAnna\t"},
        {&byName, "Smith\tJohn\t"},
        {&single, "Sarkisian\tCher\t"},
        {&hyphened, "SmithJones\tMaryAnn\tJ"},
        {&marks, "\tO'Neil\tJr\t"},
    };
    for (const auto& k : keys) {
        // Built from the fields alone, so whether a whole name splits can only be decided once
        // values are passed in.
        const SubjectNameSources sources(k.subject->fields);
        EXPECT_EQ(sources.SortKey(k.subject->values), QString::fromUtf8(k.key));
        EXPECT_EQ(sources.PeekSortKey(k.subject->values), QString::fromUtf8(k.key));
        // The parts must agree with the single-call functions, or sorting and display would use
        // different names for one subject.
        EXPECT_EQ(sources.Part(k.subject->values, SubjectNamePart::Last), GetSubjectLastName(k.subject->fields, k.subject->values));
        EXPECT_EQ(sources.Part(k.subject->values, SubjectNamePart::First), GetSubjectFirstName(k.subject->fields, k.subject->values));
        EXPECT_EQ(sources.Part(k.subject->values, SubjectNamePart::Middle),
                  GetSubjectMiddleName(k.subject->fields, k.subject->values));
    }
}

TEST(SubjectNames, KeysResolveByRoleThenName)
{
    const Subject s = anna();
    // The field is named "Last Name", so "surname" reaches it only through its role. With true as
    // the second argument just field names count, and the same key finds nothing, while "GRADE"
    // still matches "Grade" whatever the case.
    EXPECT_EQ(ResolveDetailKey("surname", false, s.fields).id, "2");
    EXPECT_EQ(ResolveDetailKey("surname", true, s.fields).id, "");
    EXPECT_EQ(ResolveDetailKey("GRADE", true, s.fields).id, "3");
    // An unknown key is reported as an error variant, which differs from an empty one.
    EXPECT_EQ(GetDetailValue("nothing", false, s.fields, s.values).vt(), com::VT_ERROR);
    EXPECT_EQ(GetNameField("unique", false, s.fields, s.values).vt(), com::VT_ERROR);
    EXPECT_EQ(GetNameField("lastname", false, s.fields, s.values), Variant("Berg"));

    Details details{s.fields, s.values};
    // Filled beforehand so that a call that writes can be told from one that leaves the variant
    // alone.
    Variant out = Variant("untouched");
    EXPECT_FALSE(GetDetailInfoField(details, "nothing", false, &out));
    EXPECT_TRUE(GetDetailInfoField(details, "Photo", false, &out));
    EXPECT_EQ(out, Variant("photo.png")) << "the raw value of a graphic field";
    Variant kept = Variant("untouched");
    EXPECT_TRUE(GetNamePartInfoField(details, "Photo", false, &kept));
    EXPECT_EQ(kept, Variant("untouched")) << "an empty answer leaves out as it was";
    // Anna has no middle name, yet the key is known, so the answer is true.
    EXPECT_TRUE(GetInitialInfoField(details, "middleinitial", 0, &kept));
}

TEST(SubjectNames, ValueComparison)
{
    const Variant nine(std::int32_t(9)), ten(std::int32_t(10));
    // The type decides the order: 9 is below 10 as integers, but as texts "9" comes after "10"
    // because '9' is greater than '1'. With type 99 the same two values compare equal.
    const struct {
        Variant a, b;
        std::int32_t type;
        int expected;
    } cases[] = {
        {nine, ten, FieldTypeInteger, -1},
        {nine, ten, FieldTypeText, 1},                       // "10" before "9" as texts
        {Variant(), nine, FieldTypeInteger, -1},
        {Variant(), Variant(), FieldTypeText, 0},
        {Variant(true), Variant(false), FieldTypeYesNo, -1}, // yes sorts before no
        {Variant(1.5), Variant(-1.5), FieldTypeReal, 1},
        {Variant("b"), Variant("B"), FieldTypeText, 1},      // bytes: 'b' after 'B'
        {Variant("x"), nine, FieldTypeInteger, -1},          // no number sorts like no value
        {nine, ten, 99, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareDetailValues(c.a, c.b, c.type), c.expected) << ValueToText(c.a).toStdString() << " " << c.type;
    // Sorting ignores case, unlike the comparison above: "b" equals "B", and "apple" comes before
    // "Banana" although the byte 'a' is greater than 'B'.
    EXPECT_EQ(CompareForSort(Variant("b"), Variant("B"), FieldTypeText), 0);
    EXPECT_LT(CompareForSort(Variant("apple"), Variant("Banana"), FieldTypeText), 0);
}
