/*
 * Checks two file dialogs with added controls by showing them and sending real clicks and keys.
 * The graphic dialog tests follow its reference box and path radio buttons into
 * LastGraphicOpenChoices(), the state that one dialog leaves for the next; the fixture clears it
 * around each test. The import dialog tests count what a click on the Setup button runs: the
 * callback given to the constructor, an overriding Setup(), or nothing.
 */
#include "controls/shell/FileDialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The choices outlive each dialog, so they are reset both before and after a test: no test depends
// on the order of running, and none leaves its clicks behind.
class GraphicOpenDialog : public ::testing::Test {
protected:
    void SetUp() override { LastGraphicOpenChoices() = {}; }
    void TearDown() override { LastGraphicOpenChoices() = {}; }
};

// Returns the state of one control for all three: the expectations fail the calling test if the
// discard button or the path text disagrees with the remember button.
bool choicesEnabled(const CFileGraphicOpenDlg& dialog)
{
    const bool remember = dialog.rememberButton()->isEnabled();
    EXPECT_EQ(dialog.discardButton()->isEnabled(), remember);
    EXPECT_EQ(dialog.searchPathText()->isEnabled(), remember);
    return remember;
}

} // namespace

TEST_F(GraphicOpenDialog, FiltersNameTheGraphicKinds)
{
    EXPECT_EQ(CFileGraphicOpenDlg::filterText(),
              "Graphic Files (*.bmp *.png *.jpg *.tif *.wmf *.emf);;Bitmap Files (*.bmp *.png *.jpg *.tif);;"
              "Vector Files (*.wmf *.emf);;All Files (*)");
    EXPECT_EQ(CFileImportOpenDlg::filterText(), "Text Files (*.txt *.csv);;All Files (*)");
    CFileGraphicOpenDlg dialog("Open Graphic", QDir::tempPath());
    EXPECT_EQ(dialog.windowTitle(), "Open Graphic");
    // One name filter per part of the text above, which ";;" separates into four.
    EXPECT_EQ(dialog.nameFilters().size(), 4);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
}

// The path choice means something only for a reference: it follows the check box at once.
TEST_F(GraphicOpenDialog, PathChoiceEnabledWithTheReferenceBox)
{
    CFileGraphicOpenDlg dialog("Open Graphic", QDir::tempPath());
    dialog.show();
    // Part of the dialog's own layout, shown with it.
    EXPECT_TRUE(dialog.referenceBox()->isVisible());
    EXPECT_TRUE(dialog.searchPathText()->isVisible());
    EXPECT_TRUE(dialog.isAncestorOf(dialog.referenceBox()));
    // Freshly reset choices start with both the box and "remember" on; the clicks in these tests
    // count on that.
    EXPECT_TRUE(dialog.referenceBox()->isChecked());
    EXPECT_TRUE(dialog.rememberButton()->isChecked());
    EXPECT_TRUE(choicesEnabled(dialog));
    QTest::mouseClick(dialog.referenceBox(), Qt::LeftButton);
    EXPECT_FALSE(dialog.referenceBox()->isChecked());
    EXPECT_FALSE(choicesEnabled(dialog));
    QTest::mouseClick(dialog.referenceBox(), Qt::LeftButton);
    EXPECT_TRUE(choicesEnabled(dialog));
}

// Each row: the box and radio the user leaves, and how the dialog ends; the next dialog opens
// with them whether the first ended with OK or Cancel.
TEST_F(GraphicOpenDialog, ChoicesOutliveTheDialogAlsoWhenCancelled)
{
    struct Case {
        bool reference;
        bool discard;
        int result;
    };
    const Case cases[] = {{true, true, QDialog::Rejected}, {false, false, QDialog::Rejected}, {true, false, QDialog::Accepted},
                          {false, true, QDialog::Accepted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reference << c.discard << c.result);
        // The previous row left its own choices here. Without the reset a click on the reference
        // box could tick it instead of clearing it.
        LastGraphicOpenChoices() = {};
        {
            CFileGraphicOpenDlg dialog("Open Graphic", QDir::tempPath());
            dialog.show();
            // The radio button goes first: clearing the reference box disables it, and a disabled
            // button ignores clicks.
            if (c.discard)
                QTest::mouseClick(dialog.discardButton(), Qt::LeftButton);
            if (!c.reference)
                QTest::mouseClick(dialog.referenceBox(), Qt::LeftButton);
            if (c.result == QDialog::Rejected)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.done(QDialog::Accepted);
            EXPECT_FALSE(dialog.isVisible());
        }
        // Read after the first dialog is destroyed. For the row {true, true, Rejected}, discard
        // was clicked and Escape pressed, so openAsReference is true and rememberPath, the
        // opposite of discard, is false.
        EXPECT_EQ(LastGraphicOpenChoices().openAsReference, c.reference);
        EXPECT_EQ(LastGraphicOpenChoices().rememberPath, !c.discard);
        CFileGraphicOpenDlg next("Open Graphic", QDir::tempPath());
        EXPECT_EQ(next.referenceBox()->isChecked(), c.reference);
        EXPECT_EQ(next.discardButton()->isChecked(), c.discard);
        EXPECT_EQ(choicesEnabled(next), c.reference);
    }
}

namespace {

// As the document's queue import dialog does: Setup is its own.
class CountingImportDialog : public CFileImportOpenDlg {
public:
    using CFileImportOpenDlg::CFileImportOpenDlg;
    // Replaces the base behaviour without calling it, so a callback passed to the constructor does
    // not run.
    void Setup() override { ++setups; }
    int setups = 0;
};

} // namespace

TEST(ImportOpenDialog, SetupButtonCallsSetupAndKeepsTheDialogOpen)
{
    // Declared before the dialogs because their callbacks hold it by reference.
    int actions = 0;
    CFileImportOpenDlg withAction("Text file to import queue", QDir::tempPath(), nullptr, [&actions] { ++actions; });
    withAction.show();
    EXPECT_TRUE(withAction.setupButton()->isVisible());
    EXPECT_EQ(withAction.setupButton()->text(), "&Setup");
    QTest::mouseClick(withAction.setupButton(), Qt::LeftButton);
    QTest::mouseClick(withAction.setupButton(), Qt::LeftButton);
    EXPECT_EQ(actions, 2);
    EXPECT_TRUE(withAction.isVisible());
    // The keyboard is back in the file name field, not on Setup.
    ASSERT_NE(withAction.focusWidget(), nullptr);
    EXPECT_EQ(withAction.focusWidget()->objectName(), QStringLiteral("fileNameEdit"));

    CountingImportDialog subclass("Text file to import queue", QDir::tempPath(), nullptr, [&actions] { ++actions; });
    subclass.show();
    QTest::mouseClick(subclass.setupButton(), Qt::LeftButton);
    EXPECT_EQ(subclass.setups, 1);
    // Still 2 from the first dialog: the override took the click, although this dialog was given
    // the callback too.
    EXPECT_EQ(actions, 2);

    CFileImportOpenDlg without("Text file to import queue", QDir::tempPath());
    without.show();
    QTest::mouseClick(without.setupButton(), Qt::LeftButton); // nothing to run, nothing breaks
    EXPECT_TRUE(without.isVisible());
}
