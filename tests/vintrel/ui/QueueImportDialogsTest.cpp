/*
 * Drives the queue import dialogs through their own controls and checks what they show and return.
 * The setup tests open CQueueImportSetupDlg on a QueueImportSettings and a list of field names,
 * change its controls and read the outcome through Result(). The progress test writes a small
 * order file and runs ImportQueueFileShowing over it, while AbortingImportJob supplies the lookups
 * and, from its Showing() callback, presses a way out in mid-import. The last test feeds the
 * importing window directly, without an import, to see how it copes with long text.
 */
#include "TestPages.h"

#include "controls/MenuListCtl.h"
#include "controls/shell/ElidedLabel.h"
#include "orders/PrintQueues.h"
#include "orders/QueueList.h"
#include "print/ui/PrintDialogs.h"
#include "vintrel/ui/QueueImportDialogs.h"
#include "vintrel/ui/VintrelUiStrings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

using ImportSetupDlg = CQueueImportSetupDlg;

TEST(QueueImportSetup, ControlsFollowTheFormatTheSeparatorAndTheFourthField)
{
    RegisterVintrelUiStrings();
    // The first three values after the name are what gets clicked, the rest is which controls must
    // then be enabled. Delimited format uses the column numbers and fixed format the from/to
    // pairs. The fourth field follows the same rule, but only while its check box is on.
    struct Case {
        const char* name;
        int format, separator;
        bool field4;
        bool separatorRadios, separatorEdit, fromTo, number, field4FromTo, field4Number;
    } cases[] = {
        {"delimited by a character", ImportSetupDlg::IDC_DELIMITED, ImportSetupDlg::IDC_BY_CHARACTER, true, true, true, false, true, false, true},
        {"delimited by TAB", ImportSetupDlg::IDC_DELIMITED, ImportSetupDlg::IDC_BY_TAB, true, true, false, false, true, false, true},
        {"delimited, no fourth field", ImportSetupDlg::IDC_DELIMITED, ImportSetupDlg::IDC_BY_CHARACTER, false, true, true, false, true, false, false},
        {"fixed", ImportSetupDlg::IDC_FIXED, ImportSetupDlg::IDC_BY_CHARACTER, true, false, false, true, false, true, false},
        {"fixed, no fourth field", ImportSetupDlg::IDC_FIXED, ImportSetupDlg::IDC_BY_TAB, false, false, false, true, false, false, false},
    };
    // One dialog serves all the cases, so each case has to set the check box, the separator and
    // the format itself and can't count on a fresh state.
    ImportSetupDlg dialog(QueueImportSettings{}, {});
    for (const Case& c : cases) {
        // The clicks in the order a user would make them: the check box, the separator, the format.
        auto* check = qobject_cast<QCheckBox*>(dialog.Control(ImportSetupDlg::IDC_FIELD4));
        // click() toggles, so it is sent only when the box differs from what the case wants.
        if (check->isChecked() != c.field4)
            check->click();
        // Delimited comes first because the separator radios are disabled in fixed format, and
        // click() on a disabled button does nothing. Without this step the last case, which
        // follows another fixed one, could not choose TAB.
        qobject_cast<QRadioButton*>(dialog.Control(ImportSetupDlg::IDC_DELIMITED))->click();
        qobject_cast<QRadioButton*>(dialog.Control(c.separator))->click();
        qobject_cast<QRadioButton*>(dialog.Control(c.format))->click();
        EXPECT_EQ(dialog.Control(ImportSetupDlg::IDC_BY_TAB)->isEnabled(), c.separatorRadios) << c.name;
        EXPECT_EQ(dialog.Control(ImportSetupDlg::IDC_BY_CHARACTER)->isEnabled(), c.separatorRadios) << c.name;
        EXPECT_EQ(dialog.Control(ImportSetupDlg::IDC_SEPARATOR)->isEnabled(), c.separatorEdit) << c.name;
        for (int f = 0; f < 6; ++f) {
            // Rows of kFieldIds are the six fields and the columns are from, to and number. Row 3
            // is the field that the check box governs.
            const bool fourth = f == 3;
            EXPECT_EQ(dialog.Control(ImportSetupDlg::kFieldIds[f][0])->isEnabled(), fourth ? c.field4FromTo : c.fromTo) << c.name << f;
            EXPECT_EQ(dialog.Control(ImportSetupDlg::kFieldIds[f][1])->isEnabled(), fourth ? c.field4FromTo : c.fromTo) << c.name << f;
            EXPECT_EQ(dialog.Control(ImportSetupDlg::kFieldIds[f][2])->isEnabled(), fourth ? c.field4Number : c.number) << c.name << f;
        }
    }
}

TEST(QueueImportSetup, TheIdentifiedByLabelHasItsBuddy)
{
    ImportSetupDlg dialog(QueueImportSettings{}, {"Student ID"});
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().contains(QLatin1Char('&'))) {
            // An ampersand in a QLabel marks a shortcut key only when the label has a buddy to
            // pass the focus to.
            EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
        }
}

TEST(QueueImportSetup, OkKeepsWhatTheControlsSay)
{
    RegisterVintrelUiStrings();
    QueueImportSettings start;
    start.uniqueField = QStringLiteral("student id"); // another case than the job's field
    const QStringList fields = {"First Name", "Student ID", "Grade"};
    {
        ImportSetupDlg dialog(start, fields);
        // Entry 0 is not a field, so the job's fields count from 1: "Student ID" is second in the
        // list and has id 2. Result() then gives the job's spelling, not the one in the settings.
        EXPECT_EQ(dialog.UniqueField()->GetCurSelId(), 2) << "found without regard to case";
        EXPECT_EQ(dialog.Result().uniqueField, QStringLiteral("Student ID"));
        EXPECT_EQ(dialog.Edit(2022)->text(), QStringLiteral("0"));
    }

    ImportSetupDlg dialog(start, fields);
    qobject_cast<QRadioButton*>(dialog.Control(ImportSetupDlg::IDC_FIXED))->click();
    dialog.Edit(ImportSetupDlg::IDC_SEPARATOR)->setText(QString());
    // Each row is from, to and number for one field. The odd texts pin down how numbers are read:
    // "10x" gives 10, " 17" gives 17, "-5" stays negative, and an empty text, "x" or a number too
    // large for an int gives 0.
    const char* texts[6][3] = {{"1", "4", "9"},     {"6", "10x", ""},   {"12", "15", "3"},
                               {" 17", "18", "4"}, {"20", "22", "-5"}, {"x", "40", "99999999999"}};
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 3; ++c)
            dialog.Edit(ImportSetupDlg::kFieldIds[f][c])->setText(QString::fromLatin1(texts[f][c]));
    // The box starts checked, so this one click turns the fourth field off. Its places, 17, 18 and
    // 4, are still expected in the result.
    qobject_cast<QCheckBox*>(dialog.Control(ImportSetupDlg::IDC_FIELD4))->click();
    dialog.MultipleLayouts()->setChecked(true);
    dialog.MultipleLayoutsDelimiter()->setText(QStringLiteral(";|"));
    // Index 3 is "Grade", the third field after entry 0.
    dialog.UniqueField()->SetCurSel(3);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const QueueImportSettings r = dialog.Result();
    EXPECT_FALSE(r.delimited);
    EXPECT_FALSE(r.tabDelimiter);
    EXPECT_EQ(r.delimiter, QChar(0)) << "an empty separator is the character 0";
    const QueueImportSettings::FieldPlace expected[6] = {{1, 4, 9}, {6, 10, 0}, {12, 15, 3},
                                                        {17, 18, 4}, {20, 22, -5}, {0, 40, 0}};
    // The order must match the rows of kFieldIds, with copies at index 3 as the fourth field.
    const QueueImportSettings::FieldPlace* got[6] = {&r.item, &r.layout, &r.plate, &r.copies, &r.pose, &r.customer};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(got[f]->from, expected[f].from) << f;
        EXPECT_EQ(got[f]->to, expected[f].to) << f;
        EXPECT_EQ(got[f]->number, expected[f].number) << f;
    }
    EXPECT_FALSE(r.copiesOn);
    EXPECT_TRUE(r.multipleLayoutsOn);
    EXPECT_EQ(r.multipleLayoutsDelimiter, QStringLiteral(";|"));
    EXPECT_EQ(r.uniqueField, QStringLiteral("Grade"));
}

TEST(QueueImportSetup, AVanishedUniqueFieldShowsUnknownAndOkClearsIt)
{
    RegisterVintrelUiStrings();
    QueueImportSettings start;
    start.uniqueField = QStringLiteral("Locker");
    ImportSetupDlg dialog(start, {"First Name", "Student ID"});
    EXPECT_EQ(dialog.UniqueField()->GetCurSelId(), 0);
    EXPECT_EQ(dialog.UniqueField()->GetItemText(0), QStringLiteral("[unknown]"));
    // The three entries are "[unknown]" and the two fields. "Locker" is in neither field, so entry
    // 0 is selected and the result holds an empty name.
    EXPECT_EQ(dialog.UniqueField()->GetCount(), 3);
    EXPECT_EQ(dialog.Result().uniqueField, QString());
}

// The job of the import: subjects by "Student ID", two layouts.
class AbortingImportJob : public QueueImportContext {
public:
    // The first of each pair is the subject's key, the second its value in the unique field. The
    // file's first column holds the second, so 1001 is reported as S1.
    std::vector<std::pair<QString, QString>> SubjectKeys(const QString&) override
    {
        return {{"S1", "1001"}, {"S2", "1002"}, {"S3", "1003"}};
    }
    QStringList FindImagesByName(const QString&) override { return {}; }
    std::vector<NamedKey> LayoutNames() override { return {{"8x10", "L810"}, {"5x7", "L57"}}; }
    std::vector<NamedKey> PlateNames() override { return {}; }
    void Showing(const QueueImportShowing& showing) override
    {
        // The line is recorded before the hook runs, so the hook sees a size of 1 while the first
        // line is being shown.
        shown.push_back(showing.subjectId + QLatin1Char('/') + showing.layoutKey);
        if (onShowing)
            onShowing();
    }
    std::vector<QString> shown;
    std::function<void()> onShowing;
};

TEST(QueueImportProgress, AbortStopsBeforeTheNextLineAndTheNextImportStartsAfresh)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("orders.csv");
    {
        // The inner block closes the file, which writes out its buffer before the import opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1001,8x10,,1\r\n1002,5x7,,2\r\n1003,8x10,,3\r\n");
    }
    QueueImportSettings settings;
    settings.uniqueField = QStringLiteral("Student ID");
    // Column numbers count from 1: in "1001,8x10,,1" the item is 1001, the layout 8x10, the plate
    // empty and the copies 1.
    settings.item.number = 1;
    settings.layout.number = 2;
    settings.plate.number = 3;
    settings.copies.number = 4;

    EventSource events;
    CPrintQueues queues(events);
    queues.SetCurrentQueueId(QStringLiteral("Q"));
    AbortingImportJob job;
    std::vector<QSize> previews;
    const auto pages = [&](const QueueImportShowing& line) -> std::shared_ptr<CPage> {
        return std::make_shared<testpages::TestPage>(nullptr, line.subjectId, 10.0, 4.0);
    };

    // Escape and the window's close button are Abort too: the window stays until the import ends.
    using Press = std::function<void(CQueueImportingDlg&)>;
    const Press abort = [](CQueueImportingDlg& w) { QTest::mouseClick(w.AbortButton(), Qt::LeftButton); };
    const Press escape = [](CQueueImportingDlg& w) { QTest::keyClick(&w, Qt::Key_Escape); };
    // windowHandle() is null until the native window exists, so this works only after show().
    const Press close = [](CQueueImportingDlg& w) { w.windowHandle()->close(); };
    // A line being shown when Abort comes is still finished, hence one line read and one entry for
    // the aborted runs. The run with no press follows an aborted one and must read all three
    // lines.
    struct Run {
        const char* name;
        Press onFirstLine;
        bool abortOnFirstLine;
        int linesRead, entries;
        std::vector<QString> shown;
    } runs[] = {
        {"Abort on the first line", abort, true, 1, 1, {"S1/L810"}},
        {"the next import", nullptr, false, 3, 3, {"S1/L810", "S2/L57", "S3/L810"}},
        {"Escape on the first line", escape, true, 1, 1, {"S1/L810"}},
        {"the close button on the first line", close, true, 1, 1, {"S1/L810"}},
    };
    for (const Run& run : runs) {
        CQueueImportingDlg window(pages);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The hook acts when the size is 1, so entries left from the run before would keep it from
        // ever pressing.
        job.shown.clear();
        bool shownAfterPress = true;
        // The hook refers to this run's window and locals, so it has to be set anew before each
        // import.
        job.onShowing = [&] {
            if (run.onFirstLine && job.shown.size() == 1) {
                run.onFirstLine(window);
                // Visibility is taken inside the callback, while the import is still running;
                // after it returns, it would not show whether the press had hidden the window.
                shownAfterPress = window.isVisible();
            }
        };
        queues.GetQueueList(QStringLiteral("Q")); // the queue exists before the import adds to it
        const QueueImportReport report = ImportQueueFileShowing(path, settings, queues, job, window);
        EXPECT_EQ(report.aborted, run.abortOnFirstLine) << run.name;
        EXPECT_EQ(report.linesRead, run.linesRead) << run.name;
        // The queue is kept from run to run, so the same line may be added once and updated later.
        // The sum holds either way.
        EXPECT_EQ(report.entriesAdded + report.entriesUpdated, run.entries) << run.name;
        EXPECT_EQ(job.shown, run.shown) << run.name;
        EXPECT_EQ(window.AbortButton()->isEnabled(), !run.abortOnFirstLine) << run.name;
        EXPECT_TRUE(shownAfterPress) << run.name << ": the window stays while the import goes on";
        // The path as the line holds it: cut to the window's width where the temporary folder is long.
        EXPECT_EQ(static_cast<CElidedLabel*>(window.Text(CQueueImportingDlg::IDC_FILE))->heldText(), path);
        EXPECT_EQ(window.Text(CQueueImportingDlg::IDC_IMAGE)->text(), run.abortOnFirstLine ? "1001" : "1003");
        EXPECT_EQ(window.Text(CQueueImportingDlg::IDC_PACK)->text(), "8x10");

        // The wide page keeps a fifteenth of the control free on the left and the right.
        const QImage preview = window.Preview()->snapshot().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(preview.isNull());
        const QRect inset = CPrintingDlg::PreviewInset(preview.size());
        const QRgb face = window.palette().color(QPalette::Button).rgb();
        // The middle row crosses the page. The first pixel that differs from the button colour is
        // its left edge and the last one its right edge; both stay -1 if nothing was drawn.
        const int y = preview.height() / 2;
        int left = -1, right = -1;
        for (int x = 1; x < preview.width() - 1; ++x)
            if (preview.pixel(x, y) != face) {
                left = left < 0 ? x : left;
                right = x;
            }
        // One pixel of tolerance allows for rounding when the page is scaled.
        EXPECT_NEAR(left, inset.left(), 1) << run.name;
        EXPECT_NEAR(right, inset.right(), 1) << run.name;
    }
}

} // namespace

// A line's item field runs to 4,096 characters and a file's path as long as the system allows:
// each is cut to the line the Importing Queue window has for it, with an ellipsis, and the
// window keeps its width.
TEST(QueueImportingWindow, KeepsItsWidthWhateverTheLineSays)
{
    int width = -1;
    // The shortest text must come first, since its window sets the width that the two long ones
    // are held to.
    for (const int length : {10, 4096, 1000000}) {
        const QString text(length, QLatin1Char('M'));
        CQueueImportingDlg window(nullptr);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.SetFileName(QStringLiteral("/queues/") + text + QStringLiteral(".txt"));
        QueueImportShowing showing;
        showing.itemText = text;
        showing.layoutName = text;
        window.Showing(showing);
        // Layout changes are posted as events, so a label asking for more room would widen the
        // window only once they are processed.
        QApplication::processEvents();
        if (width < 0)
            width = window.width();
        EXPECT_EQ(window.width(), width) << length << " characters";
        for (const int id : {CQueueImportingDlg::IDC_FILE, CQueueImportingDlg::IDC_IMAGE, CQueueImportingDlg::IDC_PACK}) {
            const QLabel* label = window.Text(id);
            EXPECT_LT(label->text().size(), 2000) << length << " characters";
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << length;
            // The file line is left out because it is cut elsewhere than at its end: the check
            // below wants ".txt" still readable there. Ten characters may fit whole, so no
            // ellipsis is asked of them.
            if (length > 10 && id != CQueueImportingDlg::IDC_FILE) {
                EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << length << " characters";
            }
        }
        if (length > 10) {
            EXPECT_TRUE(window.Text(CQueueImportingDlg::IDC_FILE)->text().endsWith(QStringLiteral(".txt")));
        }
    }
}
