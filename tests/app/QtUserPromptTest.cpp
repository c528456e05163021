/*
 * Plays the user in front of the real dialogs that QtUserPrompt opens. A dialog call blocks in its
 * own event loop until the dialog closes, so each test first queues a single-shot timer and then
 * makes the call. The timer fires inside that loop, finds the dialog as the active modal widget
 * and presses or closes it, and the blocked call returns an answer to check. The timers' lambdas
 * capture test locals by reference, which relies on the call outlasting them.
 */
#include "app/QtUserPrompt.h"

#include "controls/shell/FileDialogs.h"
#include "controls/shell/NotesDialog.h"

#include "designs/Design.h"
#include "foundation/Exceptions.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PageImages.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

TEST(QtUserPrompt, NotesDialogReturnsTheEditedTextOnOk)
{
    QtUserPrompt prompt;
    QString text = "old";
    // This has to be queued before editNotes, which does not return until the dialog closes.
    // ASSERT_NE leaves only the lambda, so a null dialog is reported without being dereferenced.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CNotesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->editor()->setPlainText("new notes");
        dialog->accept();
    });
    EXPECT_TRUE(prompt.editNotes(&text, true));
    EXPECT_EQ(text, "new notes");

    // Closing the window counts as cancelling: the call returns false and the text keeps the value
    // from the accepted edit.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(prompt.editNotes(&text, true));
    EXPECT_EQ(text, "new notes");

    // Adds 0, 1, 2, 3, 4 and then 0 again. The list is newest first and four long, so 0 stands at
    // the front once and 1 has dropped off the end.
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
        // mouseClick delivers its events directly, so the action has already run here, while the
        // dialog is still open.
        EXPECT_EQ(setups, 1);
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    });
    EXPECT_EQ(prompt.chooseFile(request), QString());
    EXPECT_EQ(setups, 1);

    // The request is otherwise unchanged, so the missing action alone decides which dialog opens.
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

// The print's questions about a picture file and a template file (Abort, Retry, Ignore) answer
// each button's letter with Alt, and Enter with Abort, the default; so does a Retry and Cancel
// box's Retry.
TEST(QtUserPrompt, EveryAbortRetryIgnoreButtonAnswersItsLetter)
{
    QtUserPrompt prompt;
    // The questions below are asked without naming a prompt, so this one is installed for the
    // whole process. The guard is declared after the prompt and therefore runs first, putting the
    // previous prompt back before this one is destroyed.
    ui::UserPrompt* const previous = ui::setUserPrompt(&prompt);
    const auto restore = qScopeGuard([previous] { ui::setUserPrompt(previous); });
    const CMyException missing(E_FAIL, QStringLiteral("Cannot find bitmap image file \"/photos/Lee_Ann.jpg\""));
    // Turns the picture question's own choice type into ui::Answer, so that one table can hold the
    // expected answers of all three boxes.
    const auto askPicture = [&] {
        switch (AskImageFileError(nullptr, QStringLiteral("IMG-1"), missing)) {
        case ImageFileChoice::Abort: return ui::Answer::Abort;
        case ImageFileChoice::Retry: return ui::Answer::Retry;
        case ImageFileChoice::Ignore: return ui::Answer::Ignore;
        }
        return ui::Answer::None;
    };
    const auto askTemplate = [&] {
        const DesignFileException error(CMyException(E_FAIL, QStringLiteral("The design file \"/designs/A.pkl\" cannot be read")),
                                        QStringLiteral("/designs/A.pkl"));
        switch (AskDesignFileError(error)) {
        case DesignFileChoice::Abort: return ui::Answer::Abort;
        case DesignFileChoice::Retry: return ui::Answer::Retry;
        case DesignFileChoice::Ignore: return ui::Answer::Ignore;
        }
        return ui::Answer::None;
    };
    const auto askRetryCancel = [&] {
        return ui::messageBox(QStringLiteral("Try again?"), ui::Buttons::RetryCancel, ui::Icon::Warning);
    };
    const struct {
        const char* name;
        std::function<ui::Answer()> ask;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        ui::Answer answer;
    } cases[] = {
        {"picture, Alt+A", askPicture, Qt::Key_A, Qt::AltModifier, ui::Answer::Abort},
        {"picture, Alt+R", askPicture, Qt::Key_R, Qt::AltModifier, ui::Answer::Retry},
        {"picture, Alt+I", askPicture, Qt::Key_I, Qt::AltModifier, ui::Answer::Ignore},
        {"picture, Enter", askPicture, Qt::Key_Return, Qt::NoModifier, ui::Answer::Abort},
        {"template, Alt+A", askTemplate, Qt::Key_A, Qt::AltModifier, ui::Answer::Abort},
        {"template, Alt+R", askTemplate, Qt::Key_R, Qt::AltModifier, ui::Answer::Retry},
        {"template, Alt+I", askTemplate, Qt::Key_I, Qt::AltModifier, ui::Answer::Ignore},
        {"template, Enter", askTemplate, Qt::Key_Return, Qt::NoModifier, ui::Answer::Abort},
        {"retry or cancel, Alt+R", askRetryCancel, Qt::Key_R, Qt::AltModifier, ui::Answer::Retry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool pressed = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // Alt plus a letter works as a shortcut, and shortcuts are matched only in the active
            // window, so the key waits for activation.
            ASSERT_TRUE(QTest::qWaitForWindowActive(box));
            QTest::keyClick(box, c.key, c.modifiers);
            // An assertion that fails above returns early and leaves this false, so the row cannot
            // pass on an answer no key produced.
            pressed = true;
            // A letter presses its button as an animated click, a moment later. One that pressed
            // nothing leaves the box open: it is closed at a deadline so the test goes on.
            QTimer::singleShot(10000, box, [box] { box->done(0); });
        });
        EXPECT_EQ(c.ask(), c.answer);
        EXPECT_TRUE(pressed);
    }
}

// A box with details (every line an import skipped) shows its text and offers the details to
// scroll and copy from, and stays within the screen's height however long they are.
TEST(QtUserPrompt, DetailsShowInTheBoxWithinTheScreen)
{
    QtUserPrompt prompt;
    ui::MessageBoxRequest request;
    request.text = QStringLiteral("Lines skipped: 100000 (lines 1, 3, 5 and 99997 more)");
    QStringList lines;
    // Each pass adds a row of ten odd numbers: the first holds 1 to 19, the last 199981 to 199999.
    // That makes 10000 rows and 100000 numbers, as the text says. Qt takes %10 as marker ten, not
    // as %1 and a zero.
    for (int line = 1; line < 200000; line += 20)
        lines << QStringLiteral("  %1, %2, %3, %4, %5, %6, %7, %8, %9, %10")
                     .arg(line).arg(line + 2).arg(line + 4).arg(line + 6).arg(line + 8)
                     .arg(line + 10).arg(line + 12).arg(line + 14).arg(line + 16).arg(line + 18);
    request.detailedText = lines.join(QLatin1Char('\n'));
    QString shownDetails;
    // With -1 in both, the upper limit alone would hold even if the timer never ran; the check for
    // a height above 0 catches that.
    int height = -1, screenHeight = -1;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shownDetails = box->detailedText();
        height = box->height();
        screenHeight = box->screen()->availableGeometry().height();
        box->accept();
    });
    prompt.messageBox(request);
    EXPECT_EQ(shownDetails, request.detailedText);
    EXPECT_GT(height, 0);
    EXPECT_LE(height, screenHeight);
}
