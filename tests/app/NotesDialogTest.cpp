/*
 * Checks the notes dialog on its own and then through the prompt that runs it modally. The modal
 * cases queue a zero-delay timer before calling editNotes, because that call blocks in its own
 * event loop and the timer is what reaches the open dialog.
 */
#include "app/NotesDialog.h"
#include "app/QtUserPrompt.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

TEST(NotesDialog, EditableAndReadOnly)
{
    CNotesDlg editable("first line\nsecond", true);
    EXPECT_EQ(editable.text(), "first line\nsecond");
    EXPECT_FALSE(editable.editor()->isReadOnly());
    editable.show();
    EXPECT_EQ(editable.editor()->textCursor().position(), editable.text().size());
    EXPECT_TRUE(editable.okButton()->isVisible());

    CNotesDlg readOnly("kept", false);
    readOnly.show();
    EXPECT_TRUE(readOnly.editor()->isReadOnly());
    EXPECT_FALSE(readOnly.okButton()->isVisible());
}

TEST(QtUserPrompt, NotesDialogReturnsTheEditedTextOnOk)
{
    QtUserPrompt prompt;
    QString text = "old";
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CNotesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->editor()->setPlainText("new notes");
        dialog->accept();
    });
    EXPECT_TRUE(prompt.editNotes(&text, true));
    EXPECT_EQ(text, "new notes");

    // Closing the window counts as a refusal, so the text of the first call stays.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(prompt.editNotes(&text, true));
    EXPECT_EQ(text, "new notes");

    // The sixth add repeats job 0; four entries remain, newest first, without job 1.
    for (int i = 0; i < 6; ++i)
        prompt.addRecentFile(QString("/jobs/%1.qrx").arg(i % 5));
    EXPECT_EQ(prompt.recentFiles(), (QStringList{"/jobs/0.qrx", "/jobs/4.qrx", "/jobs/3.qrx", "/jobs/2.qrx"}));
}
