/*
 * Drives the Print, Print setup and Printing dialogs without a user, then compares their controls
 * and the shared print settings with what is expected. Print and Print setup take their starting
 * choices from GetPrintSettings() when they are built and write them back in accept(), so a test
 * fills the settings first, builds the dialog next and accepts it last. The Printing dialog is fed
 * page names, file names and percentages as a run would feed it, and its Abort raises a flag that
 * is read through IsPrintAborted(). One test runs OnFilePrint whole, with a recording back-end
 * registered in place of a printer. Settings, abort flag, colour management switch, back-end
 * registration and text interval outlive a test, so what a test changes has to be put back.
 */
#include "PrintTestSupport.h"
#include "DialogLetters.h"
#include "TabCycle.h"

#include "colour/IcmSettings.h"
#include "platform/ui/UserPrompt.h"
#include "print/OutputFolderCalls.h"
#include "print/ui/PrintDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace printtest;

namespace {

// Gives the tests a small job with known contents and puts the shared state back around them.
// GoogleTest builds a new fixture object for each test, so job, vintrel and prompt start fresh,
// while the settings and flags reached through functions do not and need SetUp and TearDown.
class PrintDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Assigns over the one shared object, so a reference taken from GetPrintSettings() stays
        // good and sees later changes. Several tests hold such a reference across accept().
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
        // Subject 1 has an entry with a quantity of 3, a composite and a group folder; subject 2
        // has nothing of its own. That is where the three rows come from that the Print dialog is
        // expected to list when subject 1 is selected alone.
        job->AddSubject(QStringLiteral("1"));
        job->AddSubject(QStringLiteral("2"));
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 3);
        job->composites.push_back({QStringLiteral("C1"), {{false, 0}, {{"1"}, true}, "Class of 2026"}});
        job->groups.push_back({QStringLiteral("G1"), {{{"1", 1}}, 0}});
        // The event goes out after the job is filled, so whatever vintrel takes from the job on
        // opening is already there.
        FileOpenEvent opened;
        vintrel.OnEvent(nullptr, &opened);
    }
    // Runs even when an ASSERT has ended the test body early, so state put back here cannot leak
    // into the next test. The text interval of the Printing dialog is not covered: the test that
    // changes it restores it itself.
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        colour::GetColorManagementSettings().enabled = false;
        SetPrintAborted(false);
    }

    // Must stay declared before vintrel: members are initialised in declaration order, and
    // vintrel's initialiser uses this pointer.
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    CVintrel vintrel{nullptr, job};
    // Stands in for the user: folders queued with queueFolder() answer the folder questions in
    // turn, and messages are kept in messages() to be checked.
    ui::ScriptedPrompt prompt;
};

// The stored choice is taken up when the selection allows it and gives way otherwise. A stored 3
// (Specific) needs exactly one subject: with two selected the dialog falls back to Selected, with
// none to All.
TEST_F(PrintDialogsTest, PrintDialogOffersWhatTheSelectionAllows)
{
    // stored is the number as the settings keep it, 3 for Specific and 0 for All; checked is the
    // radio button the dialog should open with. rows counts the page list, which is filled for a
    // single subject even when All is checked.
    struct Case {
        const char* name;
        std::vector<QString> selected;
        int stored;
        CPrintVintrelDlg::PrintWhat checked;
        bool selectedEnabled, specificEnabled;
        int rows;
    } cases[] = {
        {"nothing selected", {}, 3, CPrintVintrelDlg::All, false, false, 0},
        {"two selected, stored specific", {"1", "2"}, 3, CPrintVintrelDlg::Selected, true, false, 0},
        {"one selected, stored specific", {"1"}, 3, CPrintVintrelDlg::Specific, true, true, 3},
        {"one selected, stored all", {"1"}, 0, CPrintVintrelDlg::All, true, true, 3},
    };
    for (const Case& c : cases) {
        // Selection and stored choice are both in place before the dialog is built, since nothing
        // tells the dialog about them afterwards.
        vintrel.SelectSubjects(c.selected);
        GetPrintSettings().printWhat = c.stored;
        CPrintVintrelDlg dialog(nullptr, vintrel);
        EXPECT_TRUE(dialog.radio(c.checked)->isChecked()) << c.name;
        EXPECT_EQ(dialog.radio(CPrintVintrelDlg::Selected)->isEnabled(), c.selectedEnabled) << c.name;
        EXPECT_EQ(dialog.radio(CPrintVintrelDlg::Specific)->isEnabled(), c.specificEnabled) << c.name;
        EXPECT_EQ(dialog.pages()->rowCount(), c.rows) << c.name;
        // The list may hold rows and still be greyed: with subject 1 selected and All stored there
        // are three rows, but the table is enabled only while Specific is checked.
        EXPECT_EQ(dialog.pages()->isEnabled(), c.checked == CPrintVintrelDlg::Specific) << c.name;
    }
    // Relies on what the last case left behind: subject 1 selected and 0 stored. The rows come as
    // entry, composite, group folder, and the composite shows its title rather than its name C1.
    CPrintVintrelDlg dialog(nullptr, vintrel);
    EXPECT_EQ(dialog.pages()->item(0, 0)->text(), QStringLiteral("Pack E1"));
    EXPECT_EQ(dialog.pages()->item(1, 0)->text(), QStringLiteral("Class of 2026"));
    EXPECT_EQ(dialog.pages()->item(2, 0)->text(), QStringLiteral("Folder of G1"));
    // The copies start at the quantity the entry has in the job, 3 here, not at 1.
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.pages()->cellWidget(0, 1))->value(), 3);
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.pages()->cellWidget(0, 1))->maximum(), 9999);
}

// Walks the OK button through its conditions for specific pages, then checks what accept() writes.
// The second half shows that a target without a folder or number of its own leaves the stored
// folders alone.
TEST_F(PrintDialogsTest, PrintDialogOkWritesTheChoicesAndTheChosenPages)
{
    vintrel.SelectSubjects({QStringLiteral("1")});
    GetPrintSettings().target = CPrintSettings::ToPdf;
    CPrintVintrelDlg dialog(nullptr, vintrel);
    // click() does nothing on a disabled button, unlike setChecked(), so this step also depends on
    // Specific being offered for the one selected subject.
    dialog.radio(CPrintVintrelDlg::Specific)->click();
    EXPECT_FALSE(dialog.okButton()->isEnabled()) << "no row ticked";
    // Arguments are row, ticked, copies. Row 2 with 0 copies keeps OK greyed; row 0 with 2 copies
    // is enough to enable it, although row 2 stays ticked.
    dialog.setRow(2, true, 0);
    EXPECT_FALSE(dialog.okButton()->isEnabled()) << "a ticked row with no copies prints nothing";
    dialog.setRow(0, true, 2);
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(dialog.pathEdit()->isEnabled());
    dialog.pathEdit()->setText(QStringLiteral("/out/pdf"));
    dialog.numberEdit()->setValue(77);
    // Index 1 is the composites box and index 0 the packs box, as the two draft settings checked
    // below show.
    dialog.draftCheck(1)->setChecked(true);
    dialog.accept();
    // Pairs of row and copies. The ticked row with 0 copies is still reported, as {2, 0}, so a
    // reader of the selection has to cope with a count of zero.
    EXPECT_EQ(dialog.selection(), (PrintSelection{{0, 2}, {2, 0}}));
    const CPrintSettings& s = GetPrintSettings();
    EXPECT_EQ(s.printWhat, 3);
    // Folders are kept per target, and index 3 is the PDF one.
    EXPECT_EQ(s.folders[3], QStringLiteral("/out/pdf"));
    EXPECT_EQ(s.filenameNextNo, 77);
    EXPECT_TRUE(s.useDraftsComposites);
    EXPECT_FALSE(s.useDraftsPacks);

    // Four different folder names let the check after accept() show that no entry was overwritten,
    // not just the one in use. printWhat is still 3 from the first dialog, so its change to 0
    // comes from the second.
    GetPrintSettings().target = CPrintSettings::ToBmpDump;
    GetPrintSettings().folders = {"a", "b", "c", "d"};
    CPrintVintrelDlg server(nullptr, vintrel);
    EXPECT_FALSE(server.pathEdit()->isEnabled());
    EXPECT_FALSE(server.numberEdit()->isEnabled());
    server.radio(CPrintVintrelDlg::All)->click();
    server.accept();
    EXPECT_EQ(GetPrintSettings().folders, (std::array<QString, 4>{"a", "b", "c", "d"}));
    EXPECT_EQ(GetPrintSettings().printWhat, 0);
}

// The next number is offered only where the naming uses one (a PDF named after the job title
// does not), its label greyed with it; a long path shows its start and the whole as a tooltip.
TEST_F(PrintDialogsTest, PrintDialogOffersTheNumberOnlyWhereTheNamingUsesIt)
{
    // filenameUse is 2 throughout, so target and PDF naming alone decide. The last two rows give a
    // PDF naming that would lead to the opposite answer if it were wrongly consulted for a target
    // other than PDF.
    const struct {
        const char* name;
        int target;
        int pdfNaming;
        int filenameUse;
        bool number;
    } cases[] = {
        {"PDF by job title", CPrintSettings::ToPdf, CPrintSettings::PdfByJobTitle, 2, false},
        {"PDF by number", CPrintSettings::ToPdf, CPrintSettings::PdfBySequentialNumber, 2, true},
        {"bitmap files numbered", CPrintSettings::ToBitmapFiles, CPrintSettings::PdfByJobTitle, 2, true},
        {"job file", CPrintSettings::ToPrintJobFile, CPrintSettings::PdfBySequentialNumber, 2, false},
    };
    // 12 + 20 x 7 + 3 = 155 characters, meant to be longer than the edit field can show.
    const QString longPath = QStringLiteral("/srv/studio/") + QStringLiteral("season/").repeated(20) + QStringLiteral("pdf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPrintSettings& s = GetPrintSettings();
        s.target = c.target;
        s.pdfNaming = c.pdfNaming;
        s.filenameUse = c.filenameUse;
        // The same path goes into all four entries, so the checks on the path hold whichever entry
        // the target picks.
        s.folders = {longPath, longPath, longPath, longPath};
        CPrintVintrelDlg dialog(nullptr, vintrel);
        EXPECT_EQ(dialog.numberEdit()->isEnabled(), c.number);
        // The label has no accessor, so it is found by its buddy, the control its mnemonic leads
        // to. The ASSERT below stops the test before a null pointer is used.
        const QLabel* numberLabel = nullptr;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->buddy() == dialog.numberEdit())
                numberLabel = label;
        ASSERT_NE(numberLabel, nullptr);
        EXPECT_EQ(numberLabel->isEnabled(), c.number);
        // QLineEdit scrolls to keep its cursor in view and setText() leaves the cursor at the end,
        // so without a move back to 0 the field would show the tail of the path.
        EXPECT_EQ(dialog.pathEdit()->cursorPosition(), 0) << "the path's start is in view";
        EXPECT_EQ(dialog.pathEdit()->toolTip(), longPath);
    }
}

// Tab goes through Print and Print setup as they read, group by group, each row left to right,
// and each "&" letter of them goes to one control.
TEST_F(PrintDialogsTest, PrintAndPrintSetupTabAsTheyReadAndClaimEachLetterOnce)
{
    // Both dialogs are expected to end their tab order with OK, then Cancel.
    const auto buttonsOf = [](QDialog& dialog) {
        QDialogButtonBox* box = dialog.findChild<QDialogButtonBox*>();
        return std::vector<QWidget*>{box->button(QDialogButtonBox::Ok), box->button(QDialogButtonBox::Cancel)};
    };
    // The text is compared with its "&" included, because QPushButton::text() returns the mnemonic
    // marker too. Returns null when no button matches.
    const auto buttonNamed = [](QDialog& dialog, const char* text) -> QWidget* {
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == QLatin1String(text))
                return button;
        return nullptr;
    };
    {
        // One subject, Specific stored and the PDF target are chosen so that the page list, the
        // copies, the path and the number are enabled and take part in the tab order.
        vintrel.SelectSubjects({QStringLiteral("1")});
        GetPrintSettings().target = CPrintSettings::ToPdf;
        GetPrintSettings().printWhat = 3;
        CPrintVintrelDlg dialog(nullptr, vintrel);
        EXPECT_EQ(dialogletters::mnemonicsTakenTwice(dialog).join(" | ").toStdString(), "");
        EXPECT_EQ(dialogletters::labelsWithoutBuddy(dialog).join(" | ").toStdString(), "");
        dialog.show();
        dialog.activateWindow();
        // Keyboard focus moves only within an active window, so the cycle cannot be followed
        // before this holds.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The list of pages, then each page's copies.
        std::vector<QWidget*> expected = {buttonNamed(dialog, "&Setup"), dialog.radio(CPrintVintrelDlg::Specific), dialog.pages()};
        // With a single row the order from one page's copies to the next would not be tested.
        ASSERT_GT(dialog.pages()->rowCount(), 1);
        for (int row = 0; row < dialog.pages()->rowCount(); ++row)
            expected.push_back(dialog.pages()->cellWidget(row, 1));
        for (QWidget* widget : std::initializer_list<QWidget*>{dialog.pathEdit(), dialog.browseButton(), dialog.numberEdit(),
                                                               dialog.draftCheck(0), dialog.draftCheck(1), dialog.draftCheck(2)})
            expected.push_back(widget);
        for (QWidget* button : buttonsOf(dialog))
            expected.push_back(button);
        // The tab order is a ring, so the walk starts at the first expected control to make both
        // lists begin at the same place. Comparing descriptions instead of pointers lets a failure
        // tell which control is out of order.
        EXPECT_EQ(tabcycle::describe(tabcycle::tabCycle(dialog, expected.front())),
                  tabcycle::describe(tabcycle::reachable(expected)));
    }
    {
        // With the printer as target some controls in the list below, such as those for PDF, are
        // not usable; passing the list through reachable() lets it name the whole dialog in
        // reading order.
        GetPrintSettings().target = CPrintSettings::ToPrinter;
        CPrintSetupDlg dialog;
        EXPECT_EQ(dialogletters::mnemonicsTakenTwice(dialog).join(" | ").toStdString(), "");
        EXPECT_EQ(dialogletters::labelsWithoutBuddy(dialog).join(" | ").toStdString(), "");
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // Tab stops at the checked button of a radio group, so one target radio and one paper
        // radio stand for their groups. The paper radio is chosen from pickBestSize clamped to
        // 0..2: a stored 5 would mean button 2.
        std::vector<QWidget*> expected = {
            dialog.radio(CPrintSetupDlg::PrinterRadio), dialog.nameCombo(), dialog.propertiesButton(),
            dialog.bitmapSetupButton(), dialog.printToFile(), dialog.individualFiles(), dialog.separatePages(),
            dialog.paperRadio(std::clamp(GetPrintSettings().pickBestSize, 0, 2)), dialog.customOnly(),
            dialog.alignCombo(), dialog.mirror(), dialog.cutMarks(), dialog.cutter(), dialog.cutterSetupButton(),
            dialog.indexLine(), dialog.indexLineSetup(), dialog.fileCopies(), dialog.prefix(), dialog.extension(),
            dialog.filenameUse(), dialog.pdfFolder(), dialog.pdfBrowse(), dialog.pdfNaming(), dialog.pdfPrefix(),
            dialog.profileEdit(), dialog.profileButton()};
        for (QWidget* button : buttonsOf(dialog))
            expected.push_back(button);
        EXPECT_EQ(tabcycle::describe(tabcycle::tabCycle(dialog, expected.front())),
                  tabcycle::describe(tabcycle::reachable(expected)));
    }
}

// Samples single pixels of the preview, so the coordinates below depend on its size being fixed at
// 150 x 150.
TEST_F(PrintDialogsTest, PrintingDialogDrawsThePreviewInsetAndAborts)
{
    // QRect built from two points includes both corners: 10 pixels are left free on each side, the
    // last one inside is 150 - 10 - 1 = 139, and the rectangle is 130 x 130.
    EXPECT_EQ(CPrintingDlg::PreviewInset(QSize(150, 150)), QRect(QPoint(10, 10), QPoint(139, 139)));
    CPrintingDlg dialog;
    dialog.preview()->setFixedSize(150, 150);
    dialog.show();
    testpages::TestPage page(nullptr, QStringLiteral("p"), 4, 4, QColor(20, 30, 200));
    dialog.ShowPage(page);
    const QImage& shot = dialog.preview()->snapshot();
    ASSERT_EQ(shot.size(), QSize(150, 150));
    EXPECT_EQ(shot.pixelColor(5, 75), dialog.palette().color(QPalette::Button)) << "outside the inset";
    // The page is a small sheet of paper filling the inset: its grey border 10 pixels in, the
    // page inside its margin, the folded corner showing the background.
    EXPECT_EQ(shot.pixelColor(10, 75), QColor(128, 128, 128)) << "the paper starts 10 pixels in";
    // The centre of the preview has to carry the colour the test page was given, which shows that
    // the page itself was drawn and not just the paper.
    EXPECT_EQ(shot.pixelColor(75, 75), QColor(20, 30, 200));
    // x = 139, y = 10 is the top right corner of the inset computed above, so it lies inside the
    // rectangle and still shows the background.
    EXPECT_EQ(shot.pixelColor(139, 10), dialog.palette().color(QPalette::Button)) << "the folded corner";
    // The label gets the last part of the path, not the folder.
    dialog.SetFileName(QStringLiteral("/out/job/page.pdf"));
    EXPECT_EQ(dialog.fileLabel()->text(), QStringLiteral("page.pdf"));

    // Makes sure the flag was down before the click; otherwise the check after it would prove
    // nothing.
    EXPECT_FALSE(IsPrintAborted());
    dialog.abortButton()->click();
    EXPECT_TRUE(IsPrintAborted());
    EXPECT_FALSE(dialog.abortButton()->isEnabled()) << "Abort cannot be pressed twice";
}

// Escape and the window's close button during a run press Abort: the Printing dialog stays up
// (with the main window disabled, it is the user's only sight of the run), the page being output
// is the last, and a second key changes nothing. A dialog that hid on Escape left the run going
// to its end with no way to stop it.
TEST_F(PrintDialogsTest, EscapeAndCloseDuringARunAbortItAndKeepThePrintingDialog)
{
    // Two ways of leaving the dialog go through the same run and must end alike. press is called
    // from inside the run, while the dialog is up; the close row needs that, as windowHandle() is
    // null until a widget has a native window.
    struct Row {
        const char* name;
        std::function<void(QDialog&)> press;
    };
    const Row rows[] = {
        {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"the window's close button", [](QDialog& d) { d.windowHandle()->close(); }},
    };
    // Answers the Print dialog with OK without showing it and leaves the selection as passed in.
    // The rest of the host is inherited, so the Printing dialog in this test is the real one.
    class DialogHost : public QtPrintHost {
    public:
        using QtPrintHost::QtPrintHost;
        bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection&) override { return true; }
    };
    // The run deletes its back-end: what it was asked is kept as it goes.
    class KeptTarget : public RecordingTarget {
    public:
        // kept is held by reference and written in the destructor, so the list has to outlive the
        // back-end.
        KeptTarget(CTheDocument* doc, QStringList& kept) : RecordingTarget(doc), m_kept(kept) {}
        // The body of a derived destructor runs before the base class is destroyed, so calls can
        // still be copied here.
        ~KeptTarget() override { m_kept = calls; }

    private:
        QStringList& m_kept;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget main;
        main.show();
        DialogHost host(&main);
        PageFactory pages;
        // This list and the flags below are captured by reference in the registered factory. They
        // have to live until the run is over, and each pass registers a new factory over the one
        // that refers to the previous pass's variables.
        QStringList calls;
        bool visibleAfter = false, visibleAfterAgain = false, abortedAfter = false;
        RegisterPrintTarget(PrintTargetKind::PrinterOne, [&](CTheDocument* doc) {
            auto made = std::make_unique<KeptTarget>(doc, calls);
            made->onRender = [&](int index) {
                // Acts on the first page alone, so the dialog is pressed while the run still has
                // that page in hand.
                if (index != 0)
                    return;
                // The active window may be missing or may be the main window, in which case the
                // cast gives null. The search by title then finds the visible Printing dialog.
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeWindow());
                if (!dialog)
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (w->windowTitle() == QStringLiteral("Printing") && w->isVisible())
                            dialog = qobject_cast<QDialog*>(w);
                // ASSERT returns from this lambda, not from the test. The run goes on, the flags
                // keep their false values, and the checks after OnFilePrint fail as well.
                ASSERT_NE(dialog, nullptr);
                row.press(*dialog);
                visibleAfter = dialog->isVisible();
                abortedAfter = IsPrintAborted();
                row.press(*dialog);
                visibleAfterAgain = dialog->isVisible();
            };
            return made;
        });
        vintrel.SelectAllFolders();
        // Returns once the run has ended, and false for an aborted one. By then the back-end has
        // been destroyed and its calls copied out, so they can be read below.
        EXPECT_FALSE(OnFilePrint(nullptr, vintrel, host, pages));
        EXPECT_TRUE(visibleAfter) << "the dialog stays while the run goes on";
        EXPECT_TRUE(visibleAfterAgain);
        EXPECT_TRUE(abortedAfter) << "the run hears Abort";
        // filter() matches part of a string, so this counts the jobs begun whatever follows the
        // colon, while contains() below needs the exact entry.
        EXPECT_EQ(calls.filter(QStringLiteral("Begin:")).size(), 1) << calls.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(calls.contains(QStringLiteral("End:aborted")));
        EXPECT_TRUE(prompt.messages().empty()) << "a user's Abort is no failure to report";
        EXPECT_TRUE(main.isEnabled());
        // Lowers the flag so that the next row starts without the abort of this one.
        SetPrintAborted(false);
    }
    // Takes the factory away before other tests run: it captured locals of the loop body that no
    // longer exist.
    RegisterPrintTarget(PrintTargetKind::PrinterOne, nullptr);
}

// The page's name and the progress bar, set for every page, show the first at once and the
// latest within the interval after it; a full bar and a repaint show what is pending at once.
TEST_F(PrintDialogsTest, PrintingDialogTextsFollowTheRunAFewTimesASecond)
{
    // Restored at the end of the test, since TearDown does not do it. The checks here are EXPECTs,
    // which carry on after a failure; an ASSERT that failed would skip the restoring line.
    const int interval = CPrintingDlg::s_textIntervalMs;
    // A minute is far longer than a case takes, so pending text cannot arrive through the timer
    // and has to come from finish.
    CPrintingDlg::s_textIntervalMs = 60000;
    // percent is the latest value handed to the bar. Where shownAtOnce is false the bar must not
    // show it yet, so the check is turned round.
    struct Case {
        const char* name;
        std::function<void(CPrintingDlg&)> finish; // after pages 1..3 were set in quick turn
        bool shownAtOnce;
        int percent;
    };
    const std::vector<Case> cases = {
        {"the last page waits for the interval", [](CPrintingDlg&) {}, false, 30},
        {"a repaint shows it", [](CPrintingDlg& d) { d.UpdateNow(); }, true, 30},
        {"the full bar shows it", [](CPrintingDlg& d) { d.SetProgressPos(100); }, true, 100},
    };
    for (const Case& c : cases) {
        // A new dialog per case, so that "page 1" is again the first text and shows at once.
        CPrintingDlg dialog;
        dialog.show();
        dialog.SetProgressText(QStringLiteral("page 1"));
        dialog.SetProgressPos(10);
        EXPECT_EQ(dialog.pageLabel()->text(), QStringLiteral("page 1")) << c.name << ": the first shows at once";
        // Leaves "page 3" and 30 pending. Setting the bar to 100 in the last case must bring out
        // the pending name too, not just the bar.
        for (int page = 2; page <= 3; ++page) {
            dialog.SetProgressText(QStringLiteral("page %1").arg(page));
            dialog.SetProgressPos(page * 10);
        }
        c.finish(dialog);
        EXPECT_EQ(dialog.pageLabel()->text(), c.shownAtOnce ? QStringLiteral("page 3") : QStringLiteral("page 1")) << c.name;
        if (c.shownAtOnce)
            EXPECT_EQ(dialog.progressBar()->value(), c.percent) << c.name;
        else
            EXPECT_NE(dialog.progressBar()->value(), c.percent) << c.name;
    }
    // With a short interval the latest texts arrive without anything more asked of the dialog.
    CPrintingDlg::s_textIntervalMs = 50;
    CPrintingDlg dialog;
    dialog.show();
    dialog.SetProgressText(QStringLiteral("page 1"));
    dialog.SetProgressText(QStringLiteral("page 2"));
    dialog.SetProgressPos(50);
    // qWaitFor() runs the event loop, which lets the dialog's timer fire, and returns as soon as
    // the text is there; 5000 ms is the upper limit. The bar is read straight after without a
    // further wait, so name and position have to arrive together.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.pageLabel()->text() == QStringLiteral("page 2"); }, 5000));
    EXPECT_EQ(dialog.progressBar()->value(), 50);
    CPrintingDlg::s_textIntervalMs = interval;
}

// A subject's name or a file's, however long, is cut to the line the Printing dialog has for it,
// with an ellipsis, and the dialog keeps its width: a 200-character name made it 2,861 pixels wide,
// its Abort button off the screen, and a million-character one kept the window from answering
// while the label laid the whole name out.
TEST_F(PrintDialogsTest, PrintingDialogKeepsItsWidthWhateverTheName)
{
    // -1 means not measured yet. The shortest name comes first and sets the width that the longer
    // ones are held to.
    int width = -1;
    for (const int length : {10, 200, 1000000}) {
        const QString name(length, QLatin1Char('M'));
        CPrintingDlg dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.SetProgressText(name);
        dialog.SetFileName(QStringLiteral("/out/") + name + QStringLiteral(".pdf"));
        // Brings out text still held back by the interval; processEvents() then lets the layout
        // react. Measured earlier, the width could pass before a long name had any effect.
        dialog.UpdateNow();
        QApplication::processEvents();
        if (width < 0)
            width = dialog.width();
        EXPECT_EQ(dialog.width(), width) << length << " characters";
        // The current width is not enough on its own: a larger minimum size would widen the dialog
        // at a later layout.
        EXPECT_LE(dialog.minimumSizeHint().width(), width) << length << " characters";
        for (QLabel* label : {dialog.pageLabel(), dialog.fileLabel()}) {
            // The bound bites for the million-character name; the two shorter names are below 2000
            // even when whole. The next check covers the drawn width for the three lengths.
            EXPECT_LT(label->text().size(), 2000) << length << " characters: the label holds the whole name";
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << length;
        }
        if (length == 10) {
            EXPECT_EQ(dialog.pageLabel()->text(), name);
        } else {
            // The two labels are cut differently: a page name loses its end, while a file name
            // keeps its end, so the extension stays readable.
            EXPECT_TRUE(dialog.pageLabel()->text().endsWith(QChar(0x2026))) << length << " characters";
            EXPECT_TRUE(dialog.fileLabel()->text().endsWith(QStringLiteral(".pdf"))) << length << " characters";
        }
    }
    // The printer's name in the Printing and the Print dialogs, too.
    int printWidth = -1;
    // Measured afresh, as this part compares dialogs that differ in the printer's name instead of
    // the page's.
    width = -1;
    for (const int length : {10, 1000000}) {
        GetPrintSettings().target = CPrintSettings::ToPrinter;
        // Set before the dialogs are built, since nothing hands them the name: they take it from
        // the settings.
        GetPrintSettings().printer.name = QString(length, QLatin1Char('P'));
        CPrintingDlg printing;
        CPrintVintrelDlg print(nullptr, vintrel);
        for (QDialog* dialog : std::initializer_list<QDialog*>{&printing, &print}) {
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        }
        QApplication::processEvents();
        if (width < 0) {
            width = printing.width();
            printWidth = print.width();
        }
        EXPECT_EQ(printing.width(), width) << length << " characters";
        EXPECT_EQ(print.width(), printWidth) << length << " characters";
        for (QLabel* label : {printing.targetLabel(), print.targetLabel()})
            EXPECT_LT(label->text().size(), 2000) << length << " characters";
    }
}

// What a run waits for is named whole, however long the folder's name: cut at the line's end, the
// Printing dialog said 'Waiting for the output folder "…/stA/s…', and the server that was away
// was the part cut off. The dialog keeps its width and grows down; the next page's title ends it,
// and the dialog shrinks back to its height before, where it kept an empty band for the rest of
// the run.
TEST_F(PrintDialogsTest, PrintingDialogNamesTheFolderItWaitsForWhole)
{
    const QString folder = QStringLiteral("/mnt/studio-server-stA/share/school-photography-2026/Northfield Primary "
                                          "School/autumn portraits/output for the lab");
    // The third text has a folder name of 120 letters without a space or slash, so wrapping at
    // word boundaries is not enough to fit it.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"an output folder", WaitingForOutputFolderText(folder)},
        {"a design folder and its file",
         WaitingForDesignFolderText(folder, folder + QStringLiteral("/Portrait 4x6 with the school's crest.des"))},
        {"a folder of one long name", WaitingForOutputFolderText(QStringLiteral("/mnt/") + QString(120, QLatin1Char('s')))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPrintingDlg dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const int width = dialog.width();
        // The calls go through the interface a run uses for progress rather than through the
        // dialog's own type.
        IPrintProgress& progress = dialog;
        progress.SetProgressText(QStringLiteral("Ada Lovelace"));
        progress.UpdateNow();
        QApplication::processEvents();
        // Taken with an ordinary page name showing, so it is the height the dialog has to return
        // to after the wait.
        const int height = dialog.height();
        progress.SetWaitingText(c.text);
        progress.UpdateNow();
        QApplication::processEvents();
        // Looks for the words in whichever visible label carries them, so the test does not depend
        // on a separate label being used for the wait.
        QLabel* shown = nullptr;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QStringLiteral("Waiting for")))
                shown = label;
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text().toStdString(), c.text.toStdString()) << "held whole";
        // Every line it takes lies within the label, and the label within the dialog, above the
        // preview.
        const bool fits = shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->contentsRect().width()
                          || (shown->hasHeightForWidth() && shown->heightForWidth(shown->width()) <= shown->height());
        EXPECT_TRUE(fits) << shown->width() << " x " << shown->height();
        // A label's position is relative to its parent widget; mapTo() turns it into the dialog's
        // coordinates, in which dialog.rect() is given.
        const QRect place(shown->mapTo(&dialog, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(dialog.rect().contains(place)) << place.bottom() << " below " << dialog.height();
        EXPECT_LE(place.bottom(), dialog.preview()->geometry().top());
        EXPECT_EQ(dialog.width(), width);
        EXPECT_GT(dialog.height(), height) << "grown for the words";
        // The next page's title replaces the wait.
        progress.SetProgressText(QStringLiteral("Grace Hopper"));
        progress.UpdateNow();
        QApplication::processEvents();
        // A label that still holds the words is accepted as long as it is hidden.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisible() && label->text().contains(QStringLiteral("Waiting for")))
                << label->text().toStdString();
        EXPECT_EQ(dialog.pageLabel()->text(), QStringLiteral("Grace Hopper"));
        EXPECT_EQ(dialog.height(), height) << "shrunk back once the words went";
        EXPECT_EQ(dialog.width(), width);
    }
}

// The PDF choice must be there with pdfOn false as well as true, and must survive being saved and
// read back.
TEST_F(PrintDialogsTest, PrintSetupOffersPdfWhateverTheProfileSaid)
{
    for (const bool pdfOn : {false, true}) {
        // The first pass stores PDF as the target, so the settings are reset before the second;
        // starting from bitmap files makes the click below a real change.
        GetPrintSettings() = CPrintSettings();
        GetPrintSettings().pdfOn = pdfOn;
        GetPrintSettings().target = CPrintSettings::ToBitmapFiles;
        CPrintSetupDlg dialog;
        // isHidden() is used because the dialog is not shown: isVisible() would be false for any
        // of its controls.
        EXPECT_FALSE(dialog.radio(CPrintSetupDlg::PdfRadio)->isHidden()) << pdfOn;
        dialog.radio(CPrintSetupDlg::PdfRadio)->click();
        dialog.accept();
        EXPECT_EQ(GetPrintSettings().target, CPrintSettings::ToPdf) << pdfOn;
        // A second dialog reads the settings the first one wrote, which checks both directions.
        CPrintSetupDlg again;
        EXPECT_TRUE(again.radio(CPrintSetupDlg::PdfRadio)->isChecked()) << pdfOn;
    }
}

// The PDF target's folder and naming are chosen in Print setup: usable only for PDF (the text
// before the number only when naming by number), shown from the settings and written on OK.
TEST_F(PrintDialogsTest, PrintSetupChoosesThePdfFolderAndNaming)
{
    CPrintSettings& s = GetPrintSettings();
    s.target = CPrintSettings::ToBitmapFiles;
    s.folders[3] = QStringLiteral("/was/pdf");
    s.pdfPrefix = QStringLiteral("Job ");
    CPrintSetupDlg dialog;
    EXPECT_EQ(dialog.pdfFolder()->text(), QStringLiteral("/was/pdf"));
    EXPECT_EQ(dialog.pdfFolder()->toolTip(), QStringLiteral("/was/pdf"));
    EXPECT_EQ(dialog.pdfFolder()->cursorPosition(), 0);
    EXPECT_EQ(dialog.pdfPrefix()->text(), QStringLiteral("Job "));
    // The first two rows ask for numbering under another target, and the prefix must stay greyed:
    // the target decides before the naming does. Browse and naming share the folder column. The
    // last row has to stay last, as the browsing and accepting below need the PDF target and
    // naming by number it leaves behind.
    struct Case {
        CPrintSetupDlg::Radio radio;
        int naming;
        bool folder, prefix;
    } cases[] = {
        {CPrintSetupDlg::BitmapRadio, CPrintSettings::PdfBySequentialNumber, false, false},
        {CPrintSetupDlg::JobFileRadio, CPrintSettings::PdfBySequentialNumber, false, false},
        {CPrintSetupDlg::PdfRadio, CPrintSettings::PdfByJobTitle, true, false},
        {CPrintSetupDlg::PdfRadio, CPrintSettings::PdfBySequentialNumber, true, true},
    };
    for (const Case& c : cases) {
        dialog.radio(c.radio)->click();
        // The entry is found by the value stored with it, so the order of the list can change
        // without touching the test.
        dialog.pdfNaming()->setCurrentIndex(dialog.pdfNaming()->findData(c.naming));
        EXPECT_EQ(dialog.pdfFolder()->isEnabled(), c.folder) << c.radio;
        EXPECT_EQ(dialog.pdfBrowse()->isEnabled(), c.folder) << c.radio;
        EXPECT_EQ(dialog.pdfNaming()->isEnabled(), c.folder) << c.radio;
        EXPECT_EQ(dialog.pdfPrefix()->isEnabled(), c.prefix) << c.radio << " " << c.naming;
    }
    // A long folder shows its start, the whole on hover, as the Print dialog's path does.
    const QString longPath = QStringLiteral("/srv/studio/") + QStringLiteral("season/").repeated(20) + QStringLiteral("pdf");
    // Queued before the click, because the click opens the folder question and needs its answer
    // there and then.
    prompt.queueFolder(longPath);
    dialog.pdfBrowse()->click();
    EXPECT_EQ(dialog.pdfFolder()->cursorPosition(), 0) << "the folder's start is in view";
    EXPECT_EQ(dialog.pdfFolder()->toolTip(), longPath);
    // A second choice shows that text and tooltip are replaced together and do not keep the long
    // path.
    prompt.queueFolder(QStringLiteral("/chosen/pdf"));
    dialog.pdfBrowse()->click();
    EXPECT_EQ(dialog.pdfFolder()->text(), QStringLiteral("/chosen/pdf"));
    EXPECT_EQ(dialog.pdfFolder()->toolTip(), QStringLiteral("/chosen/pdf"));
    dialog.pdfPrefix()->setText(QStringLiteral("Class 5A "));
    dialog.accept();
    EXPECT_EQ(s.target, CPrintSettings::ToPdf);
    // GetOutputFolder() goes by the target, so this also needs the target to have been written as
    // PDF.
    EXPECT_EQ(s.GetOutputFolder(), QStringLiteral("/chosen/pdf"));
    EXPECT_EQ(s.pdfNaming, CPrintSettings::PdfBySequentialNumber);
    // The trailing space belongs to the prefix, which is joined to the number, and must not be
    // trimmed.
    EXPECT_EQ(s.pdfPrefix, QStringLiteral("Class 5A "));
    EXPECT_EQ(s.folders[2], QString()) << "the other targets' folders stay";
}

// First the controls each target allows, then what accept() writes, then an accept() that is
// refused for want of a colour profile.
TEST_F(PrintDialogsTest, PrintSetupEnablesByTargetAndAsksForAProfile)
{
    GetPrintSettings().pdfOn = true;
    CPrintSetupDlg dialog;
    // The bool columns follow the order of the checks in the loop. Alignment is the one column
    // that is on for the job file and off for the other two.
    struct Case {
        CPrintSetupDlg::Radio radio;
        bool bitmapSetup, paper, cutMarks, align, fileCopies, prefix;
    } cases[] = {
        {CPrintSetupDlg::JobFileRadio, false, false, false, true, false, false},
        {CPrintSetupDlg::BitmapRadio, true, false, true, false, true, true},
        {CPrintSetupDlg::PdfRadio, false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        dialog.radio(c.radio)->click();
        EXPECT_EQ(dialog.bitmapSetupButton()->isEnabled(), c.bitmapSetup) << c.radio;
        EXPECT_EQ(dialog.paperRadio(0)->isEnabled(), c.paper) << c.radio;
        EXPECT_EQ(dialog.cutMarks()->isEnabled(), c.cutMarks) << c.radio;
        EXPECT_EQ(dialog.alignCombo()->isEnabled(), c.align) << c.radio;
        EXPECT_EQ(dialog.fileCopies()->isEnabled(), c.fileCopies) << c.radio;
        EXPECT_EQ(dialog.prefix()->isEnabled(), c.prefix) << c.radio;
        // Each label reads as greyed with the control it names.
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->buddy()) {
                EXPECT_EQ(label->isEnabled(), label->buddy()->isEnabled()) << c.radio << " " << label->text().toStdString();
            }
        }
    }
    dialog.printToFile()->setChecked(true);
    // Ticking the second box has to untick the first. individualFiles is left on, which is the
    // state behind the toFile value of 2 checked after accept().
    dialog.individualFiles()->setChecked(true);
    EXPECT_FALSE(dialog.printToFile()->isChecked()) << "the two never both on";
    dialog.indexLine()->setChecked(true);
    EXPECT_TRUE(dialog.indexLineSetup()->isEnabled());

    dialog.radio(CPrintSetupDlg::BitmapRadio)->click();
    // Index 4 in the list is stored as 5, one more than the index.
    dialog.alignCombo()->setCurrentIndex(4);
    dialog.extension()->setText(QStringLiteral("png"));
    dialog.accept();
    const CPrintSettings& s = GetPrintSettings();
    EXPECT_EQ(s.target, CPrintSettings::ToBitmapFiles);
    EXPECT_EQ(s.align, 5);
    EXPECT_EQ(s.toFile, 2);
    EXPECT_EQ(s.filenameExt, QStringLiteral("png"));
    EXPECT_TRUE(s.indexLineOn);

    // Switched on after the first dialog was accepted, so that accept() needed no profile;
    // TearDown switches it off again.
    colour::GetColorManagementSettings().enabled = true;
    CPrintSetupDlg managed;
    managed.radio(CPrintSetupDlg::BitmapRadio)->click();
    managed.profileEdit()->clear();
    // accept() closes a dialog by hiding it, so it has to be visible beforehand for the last check
    // to tell a refused accept() from a completed one.
    managed.show();
    managed.accept();
    // An ASSERT, because the next check reads the first message. A count of one also shows that
    // the earlier accept() reported nothing.
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text,
              QStringLiteral("Color management is currently enabled, which requires that a color profile be selected."));
    EXPECT_TRUE(managed.isVisible()) << "the dialog stays open";
}

} // namespace
