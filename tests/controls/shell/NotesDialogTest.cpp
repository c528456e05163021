/*
 * Opens the notes dialog in both modes, chosen by the constructor's second argument: true gives a
 * writable editor and a visible OK button, false a locked editor without it.
 */
#include "controls/shell/NotesDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(NotesDialog, EditableAndReadOnly)
{
    CNotesDlg editable("first line\nsecond", true);
    EXPECT_EQ(editable.text(), "first line\nsecond");
    EXPECT_FALSE(editable.editor()->isReadOnly());
    editable.show();
    // The cursor starts behind the last character, here at 17: 10 + 1 for the newline + 6.
    EXPECT_EQ(editable.editor()->textCursor().position(), editable.text().size());
    EXPECT_TRUE(editable.okButton()->isVisible());

    CNotesDlg readOnly("kept", false);
    readOnly.show();
    EXPECT_TRUE(readOnly.editor()->isReadOnly());
    EXPECT_FALSE(readOnly.okButton()->isVisible());
}

// A read-only dialog closes only by Cancel and hands no text back.
TEST(NotesDialog, ReadOnlyEndsWithCancel)
{
    CNotesDlg dialog("kept", false);
    dialog.show();
    QTest::keyClicks(dialog.editor(), "typed");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.text(), "kept");
}
