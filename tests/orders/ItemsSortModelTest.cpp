// The sort dialog's rules and the queue sort's extra keys.
#include "JobFileBytes.h"

#include "orders/ItemsSortModel.h"
#include "orders/QueueSort.h"

#include <gtest/gtest.h>

namespace {

// Checks how a sort order becomes the dialog's rows and how edited rows become keys again. A model
// is built from a sort and two lists of field names, its rows are read or changed by index, and
// Apply or SaveAsDefault writes the result out. The queue sort's extra keys are first checked
// without a model. Field names are matched without regard to case and written back in capitals.
const QStringList kSubjectFields = {"Grade", "Teacher"};
const QStringList kFolderFields = {"School"};

} // namespace

TEST(QueueSort, ExtraKeys)
{
    const CQueueSort sort;
    EXPECT_EQ(sort.GetExtraGroupCount(), 1);
    EXPECT_EQ(sort.GetExtraGroupName(0), QStringLiteral("Pack"));
    EXPECT_EQ(sort.GetExtraFieldCount(0), 5);
    const char* const keys[] = {"{description}", "{size-code}", "{price-code}", "{time}", "{printed}"};
    const char* const labels[] = {"[description]", "[size code]", "[price code]", "[added order]", "[printed]"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sort.GetExtraFieldKey(0, i), QString::fromLatin1(keys[i]));
        EXPECT_EQ(sort.GetExtraFieldLabel(0, i), QString::fromLatin1(labels[i]));
        // The way back from key to index must give the number that GetExtraFieldKey was asked
        // with.
        EXPECT_EQ(CQueueSort::FindFieldKey(QString::fromLatin1(keys[i])), i);
    }
    // One step past either end of 0 to 4 gives an empty key.
    for (int i : {5, -1})
        EXPECT_EQ(CQueueSort::GetFieldKey(i), QString());
    // Group 0 is the only extra group, so group 1 has no keys.
    EXPECT_EQ(sort.GetExtraFieldKey(1, 0), QString());
    EXPECT_EQ(CItemsSort().GetExtraGroupCount(), 0);
}

TEST(ItemsSortModel, LoadsRowsWithTheirEnablingRules)
{
    CQueueSort sort;
    // The last number of a key is its direction: 0 is shown as not ascending.
    sort.keys[0] = {CItemsSort::SubjectKey, 0, QStringLiteral("teacher"), 0};
    sort.keys[1] = {CItemsSort::ExtraKeyBase, 0, QStringLiteral("{time}"), 1};
    sort.keys[2] = {CItemsSort::NoKey, 0, QString(), 1};
    sort.keys[3] = {CItemsSort::FolderKey, 0, QStringLiteral("SCHOOL"), 1};
    const ItemsSortModel model(sort, kSubjectFields, kFolderFields);
    EXPECT_EQ(model.TypeChoices().back().text, QStringLiteral("Pack"));
    EXPECT_EQ(model.TypeChoices().back().id, 256);
    // Index 0 is "[name]", so the given fields count from 1: Grade is 1 and Teacher is 2.
    EXPECT_EQ(model.GetRow(0).field, 2); // found without regard to case
    EXPECT_FALSE(model.GetRow(0).ascending);
    // Extra fields have no "[name]" in front, so the fourth key has index 3.
    EXPECT_EQ(model.GetRow(1).field, 3); // "{time}"
    // A row's type can be chosen once the row before it has a type, its field only once the row
    // has a type itself.
    EXPECT_TRUE(model.GetRow(2).typeEnabled);
    EXPECT_FALSE(model.GetRow(2).fieldEnabled);
    EXPECT_EQ(model.FieldChoices(CItemsSort::SubjectKey).front().text, QStringLiteral("[name]"));

    CItemsSort unknownField;
    unknownField.keys[0] = {CItemsSort::SubjectKey, 0, QStringLiteral("NOSUCH"), 1};
    unknownField.keys[1] = {CItemsSort::NoKey, 0, QString(), 1};
    const ItemsSortModel second(unknownField, kSubjectFields, kFolderFields);
    EXPECT_EQ(second.GetRow(0).field, 0); // "[name]"
    EXPECT_FALSE(second.GetRow(2).typeEnabled); // the row before it has no type
}

TEST(ItemsSortModel, NoneClearsLaterRowsAndOkWritesTheKeys)
{
    CItemsSort sort;
    sort.flag = 9;
    sort.grouping = 4;
    // Gives the third row a key at the start, so that its clearing can be seen in the result.
    sort.keys[2] = {CItemsSort::SubjectKey, 0, QStringLiteral("GRADE"), 1};
    sort.keys[3] = {CItemsSort::FolderKey, 0, QStringLiteral("SCHOOL"), 0};
    ItemsSortModel model(sort, kSubjectFields, kFolderFields);

    model.SetType(0, CItemsSort::NoKey);
    for (int row : {1, 2}) {
        EXPECT_EQ(model.GetRow(row).type, CItemsSort::NoKey);
        EXPECT_FALSE(model.GetRow(row).typeEnabled);
        EXPECT_FALSE(model.GetRow(row).fieldEnabled);
    }
    // Opens the next row again, but the cleared GRADE key of the third row does not come back.
    model.SetType(0, CItemsSort::SubjectKey);
    EXPECT_TRUE(model.GetRow(1).typeEnabled);
    EXPECT_TRUE(model.GetRow(0).ascending);
    model.SetField(0, 1);
    model.SetAscending(0, false);
    // No field is chosen for this row, so it stays at "[name]", which is written as an empty field
    // name.
    model.SetType(1, CItemsSort::FolderKey);

    // A fresh object, so the 9 and the 4 below can only come from the sort the model was built
    // with.
    CItemsSort result;
    model.Apply(result);
    EXPECT_EQ(result.flag, 9);
    EXPECT_EQ(result.grouping, 4);
    EXPECT_EQ(result.keys[0], (CItemsSort::SortKey{CItemsSort::SubjectKey, 0, QStringLiteral("GRADE"), 0}));
    EXPECT_EQ(result.keys[1], (CItemsSort::SortKey{CItemsSort::FolderKey, 0, QString(), 1}));
    EXPECT_EQ(result.keys[2], (CItemsSort::SortKey{CItemsSort::NoKey, 0, QString(), 1}));
    EXPECT_EQ(result.keys[3], sort.keys[3]); // never changed by the dialog
}

TEST(ItemsSortModel, SaveAsDefaultSavesTheEditedOrder)
{
    CItemsSort sort;
    ItemsSortModel model(sort, kSubjectFields, kFolderFields);
    model.SetType(0, CItemsSort::SubjectKey);
    // Index 2 is Teacher, after "[name]" and Grade.
    model.SetField(0, 2);
    ASSERT_TRUE(model.SaveAsDefault());
    CItemsSort loaded;
    ASSERT_TRUE(LoadDefaultItemsSort(loaded));
    EXPECT_EQ(loaded.keys[0].field, QStringLiteral("TEACHER"));
    EXPECT_EQ(loaded.keys[0].kind, CItemsSort::SubjectKey);
}
