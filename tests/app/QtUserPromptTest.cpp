#include "app/QtUserPrompt.h"

#include "controls/shell/FileDialogs.h"
#include "controls/shell/NotesDialog.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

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

    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(prompt.editNotes(&text, true));
    EXPECT_EQ(text, "new notes");

    for (int i = 0; i < 6; ++i)
        prompt.addRecentFile(QString("/jobs/%1.qrx").arg(i % 5));
    EXPECT_EQ(prompt.recentFiles(), (QStringList{"/jobs/0.qrx", "/jobs/4.qrx", "/jobs/3.qrx", "/jobs/2.qrx"}));
}

// The import's request carries its set-up action: the dialog offers Setup, which runs it and
// leaves the dialog open; a request without one gets the plain dialog.
TEST(QtUserPrompt, ImportRequestShowsSetupThatRunsItsAction)
{
    QtUserPrompt prompt;
    int setups = 0;
    bool plainHadNoSetup = false;
    ui::FileDialogRequest request;
    request.title = "Text file to import queue";
    request.setup = [&setups] { ++setups; };
    QTimer::singleShot(0, [&setups] {
        auto* dialog = qobject_cast<CFileImportOpenDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->setupButton(), Qt::LeftButton);
        EXPECT_EQ(setups, 1);
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    });
    EXPECT_EQ(prompt.chooseFile(request), QString());
    EXPECT_EQ(setups, 1);

    request.setup = nullptr;
    QTimer::singleShot(0, [&plainHadNoSetup] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        plainHadNoSetup = qobject_cast<CFileImportOpenDlg*>(dialog) == nullptr;
        qobject_cast<QDialog*>(dialog)->reject();
    });
    EXPECT_EQ(prompt.chooseFile(request), QString());
    EXPECT_TRUE(plainHadNoSetup);
}
