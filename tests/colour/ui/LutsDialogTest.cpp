/*
 * Exercises the LUT list dialog by calling its button handlers directly and comparing the table,
 * the curve editor and the caller's list. The dialog works on its own copy of the rows: edits and
 * moves stay there until accept() writes them back to the list and saves it under "Print". The
 * second test covers the exception, where a list that could not be read must not be replaced in
 * the settings.
 */
#include "colour/ui/LutsDialog.h"

#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>

using namespace colour;

namespace {

LutList sampleList()
{
    LutList list;
    for (const char* name : {"first", "second", "third"}) {
        LutEntry entry;
        entry.setName(QString::fromLatin1(name));
        entry.setDescription(QStringLiteral("LUT ") + QString::fromLatin1(name));
        // Only "second" begins with 's', so its curve 0 is raised to 0.7 in the middle while the
        // others stay straight; that tells which row the editor shows.
        entry.GetObject()->curve(0).setPoints({{0, 0}, {0.5, name[0] == 's' ? 0.7 : 0.5}, {1, 1}});
        list.Append(entry);
    }
    return list;
}

QStringList descriptions(const CLUTsDlg& dialog)
{
    QStringList out;
    for (int row = 0; row < dialog.table()->rowCount(); ++row)
        out << dialog.table()->item(row, 0)->text();
    return out;
}

QStringList names(const LutList& list)
{
    QStringList out;
    for (int i = 0; i < list.GetCount(); ++i)
        out << list.at(i).name();
    return out;
}

} // namespace

TEST(LutsDialog, EditorStaysInStepWithTheRows)
{
    ui::ScriptedPrompt prompt;
    LutList list = sampleList();
    CLUTsDlg dialog(list, 1, QStringLiteral("second"));
    EXPECT_EQ(dialog.editorRow(), 1);
    ASSERT_NE(dialog.editor()->lut(), nullptr);
    EXPECT_NEAR(dialog.editor()->lut()->curve(0).evaluate(0.5), 0.7, 1e-9);

    // Edits in the editor belong to the row they were made on, across moves.
    dialog.editor()->lut()->curve(1).setPoints({{0, 1}, {1, 0}});
    dialog.onMoveUp();
    EXPECT_EQ(descriptions(dialog), (QStringList{"LUT second", "LUT first", "LUT third"}));
    EXPECT_EQ(dialog.editorRow(), 0);
    // The edited curve falls from 1 to 0, so at 0.25 it gives 0.75; an untouched one gives 0.25.
    EXPECT_NEAR(dialog.editor()->lut()->curve(1).evaluate(0.25), 0.75, 1e-9);
    dialog.onMoveDown();
    dialog.onMoveDown();
    EXPECT_EQ(descriptions(dialog), (QStringList{"LUT first", "LUT third", "LUT second"}));
    EXPECT_EQ(dialog.editorRow(), 2);
    EXPECT_FALSE(dialog.findChildren<QPushButton*>().isEmpty());

    dialog.onNew();
    EXPECT_EQ(dialog.table()->rowCount(), 4);
    EXPECT_EQ(dialog.editorRow(), 3);
    ASSERT_NE(dialog.editor()->lut(), nullptr);
    EXPECT_EQ(dialog.editor()->lut()->Mode(), 2); // mode byte 1 is the object's mode 2
    dialog.table()->item(3, 0)->setText(QStringLiteral("Brand new"));

    dialog.table()->selectRow(0);
    EXPECT_EQ(dialog.editorRow(), 0);
    dialog.onRemove();
    // After a removal no row is in the editor until one is selected again, so its LUT is null.
    EXPECT_EQ(dialog.editorRow(), -1);
    EXPECT_EQ(dialog.editor()->lut(), nullptr);
    EXPECT_EQ(descriptions(dialog), (QStringList{"LUT third", "LUT second", "Brand new"}));

    // Cancel leaves the list as it was, curves included.
    dialog.reject();
    EXPECT_EQ(names(list), (QStringList{"first", "second", "third"}));
    // Still the straight line's 0.25, so the edit had not reached the caller's list.
    EXPECT_NEAR(list.at(1).object()->curve(1).evaluate(0.25), 0.25, 1e-9);

    // OK writes the rows back in their order, with the one in the editor chosen, and saves.
    dialog.table()->selectRow(1);
    // The same dialog can be accepted after the cancel because it still holds its edited rows.
    dialog.accept();
    EXPECT_EQ(dialog.chosenName(), "second");
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.at(0).name(), "third");
    EXPECT_EQ(list.at(1).name(), "second");
    EXPECT_EQ(list.at(2).description(), "Brand new");
    // Text typed in the table is the description; the new entry's name is made separately and has
    // 25 characters.
    EXPECT_EQ(list.at(2).name().size(), 25);
    EXPECT_NEAR(list.at(1).object()->curve(1).evaluate(0.25), 0.75, 1e-9);

    // A fresh list read back from the settings proves that the save took place.
    LutList stored;
    ASSERT_TRUE(LoadLutList(QStringLiteral("Print"), stored));
    EXPECT_EQ(names(stored), names(list));
    EXPECT_EQ(stored.at(1).object()->toneTables(), list.at(1).object()->toneTables());
}

TEST(LutsDialog, AListThatFailedToLoadIsNotSavedOver)
{
    ui::ScriptedPrompt prompt;
    const QByteArray damaged = QByteArray::fromHex("0001020000");
    // Stored beforehand so that the load below fails.
    settings::writeProfileBinary(QStringLiteral("LUTs"), QStringLiteral("Print"), damaged);
    LutList list;
    EXPECT_FALSE(LoadLutList(QStringLiteral("Print"), list));
    CLUTsDlg dialog(list, 0, QString());
    dialog.onNew();
    dialog.accept();
    // The new row does reach the list in memory; only the stored bytes are kept.
    EXPECT_EQ(list.GetCount(), 1);
    ASSERT_EQ(prompt.messages().size(), 1u);
    QByteArray after;
    settings::getProfileBinary(QStringLiteral("LUTs"), QStringLiteral("Print"), &after);
    EXPECT_EQ(after, damaged);
}
