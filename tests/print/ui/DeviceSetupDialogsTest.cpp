// The setup dialogs of the file outputs, offscreen: their checks on OK, the code menu, the
// format list and the values they hand back.
#include "DialogLetters.h"
#include "print/ui/DeviceSetupDialogs.h"
#include "print/ui/PrintDialogs.h"
#include "imaging/pixels/BitmapCodec.h"
#include "platform/ui/UserPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Each text gets a dialog of its own, as the result and visibility left by one accept() would
// carry over into the next case. Both ends of the range are allowed: 1 and 2400 pass, while 0 and
// 2401 are refused, as is text that is no number or empty.
TEST(BitmapSetupDialog, DpiRangeOnOk)
{
    const std::pair<const char*, bool> cases[] = {{"300", true}, {"1", true},     {"2400", true}, {"0", false},
                                                  {"-5", false}, {"2401", false}, {"abc", false}, {"", false}};
    for (const auto& [text, accepted] : cases) {
        BitmapSetupDialog dialog({}, {});
        dialog.show();
        // Free text is kept only by an editable combo box; in a fixed list an unknown text such as
        // "abc" would leave the old choice standing.
        dialog.dpiCombo()->setCurrentText(QLatin1String(text));
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, accepted) << text;
        // A dialog that was never closed reports Rejected too, so the visibility is what shows
        // that a refused OK leaves it open for correction.
        EXPECT_EQ(dialog.isVisible(), !accepted) << text;
    }
}

// Start values go in through the constructor, are changed through the widgets and read back with
// values().
TEST(BitmapSetupDialog, ValuesFormatsAndLuts)
{
    BitmapSetupValues start;
    start.format = 75;
    start.rotate = 2;
    start.lut = QStringLiteral("Warm");
    BitmapSetupDialog::LutEditor editor = [](QString* current, QStringList* names) {
        *names = {QStringLiteral("Cool"), QStringLiteral("New")};
        *current = QStringLiteral("New");
        return true;
    };
    BitmapSetupDialog dialog(start, {QStringLiteral("Cool"), QStringLiteral("Warm")}, editor);
    // The start format is matched by type number, not by position: 75 is the fourth entry of the
    // list.
    EXPECT_EQ(dialog.formatCombo()->currentText(), QStringLiteral("PNG"));
    EXPECT_EQ(dialog.lutCombo()->currentText(), QStringLiteral("Warm"));
    // Checked before and after the tick, so that a kernel list enabled all along fails the test.
    EXPECT_FALSE(dialog.kernelCombo()->isEnabled());
    dialog.sharpenCheck()->setChecked(true);
    EXPECT_TRUE(dialog.kernelCombo()->isEnabled());
    EXPECT_TRUE(dialog.strengthEdit()->isEnabled());

    // Each format's type number, and the extension that goes with it.
    const std::pair<int, const char*> formats[] = {{10, "jpg"}, {3, "tif"}, {4, "tga"}, {75, "png"}, {6, "bmp"}};
    // The loop reads entries by index, so a list of another length ends the test here.
    ASSERT_EQ(dialog.formatCombo()->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dialog.formatCombo()->itemData(i).toInt(), formats[i].first);
        EXPECT_EQ(vekImage::extensionForTypeNumber(formats[i].first), QLatin1String(formats[i].second));
    }
    // Entry 2 carries type number 4, which values() must return in place of the 75 it started
    // with. Entry 0 of the LUT list is "[none]", which comes back as an empty name and not as its
    // label.
    dialog.formatCombo()->setCurrentIndex(2);
    dialog.rotateButton(1)->setChecked(true);
    dialog.lutCombo()->setCurrentIndex(0);
    BitmapSetupValues v = dialog.values();
    EXPECT_EQ(v.format, 4);
    EXPECT_EQ(v.rotate, 1);
    EXPECT_TRUE(v.lut.isEmpty());
    EXPECT_TRUE(v.sharpen);

    // A LUT the list no longer has shows "[none]".
    BitmapSetupDialog stale(start, {QStringLiteral("Cool")});
    EXPECT_EQ(stale.lutCombo()->currentIndex(), 0);
    EXPECT_EQ(stale.lutCombo()->currentText(), QStringLiteral("[none]"));
}

// The limits are inclusive: 1 to 200 for the height, 0 to 500 for the gap. Each refused case
// breaks one field only, so a failure points to that field's check.
TEST(IndexLineSetupDialog, HeightAndGapLimits)
{
    struct Case {
        const char* height;
        const char* gap;
        bool accepted;
    };
    const Case cases[] = {{"12", "50", true},   {"1", "0", true},    {"200", "500", true}, {"0", "50", false},
                          {"201", "50", false}, {"12", "-1", false}, {"12", "501", false}, {"x", "50", false}};
    for (const Case& c : cases) {
        IndexLineSetupDialog dialog(IndexLineSettings{});
        dialog.show();
        dialog.heightEdit()->setText(QLatin1String(c.height));
        dialog.gapEdit()->setText(QLatin1String(c.gap));
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.height << " " << c.gap;
        EXPECT_EQ(dialog.isVisible(), !c.accepted) << c.height << " " << c.gap;
    }
}

TEST(IndexLineSetupDialog, CodeMenuInsertsAtTheCursor)
{
    IndexLineSettings s;
    s.text = QStringLiteral("ab cd");
    IndexLineSetupDialog dialog(s);
    EXPECT_EQ(IndexLineSetupDialog::codes(),
              (QStringList{QStringLiteral("@F"), QStringLiteral("@f"), QStringLiteral("@D"), QStringLiteral("@T"),
                           QStringLiteral("@n"), QStringLiteral("@t"), QStringLiteral("@c"), QStringLiteral("@p"),
                           QStringLiteral("@q")}));
    QMenu* menu = dialog.codeButton()->menu();
    ASSERT_TRUE(menu);
    // The steps below pick actions by position, in the order of codes(): action 4 inserts "@n" and
    // action 7 "@p".
    ASSERT_EQ(menu->actions().size(), 9);
    EXPECT_EQ(menu->actions()[4]->text(), QStringLiteral("Image &number\t@n"));

    // Position 2 lies between "ab" and the space, so the code lands inside the text and not at its
    // end.
    dialog.textEdit()->setCursorPosition(2);
    menu->actions()[4]->trigger();
    EXPECT_EQ(dialog.textEdit()->text(), QStringLiteral("ab@n cd"));
    // The two characters just inserted moved "cd" from position 3 to 5. A code chosen over a
    // selection replaces it.
    dialog.textEdit()->setSelection(5, 2); // "cd"
    menu->actions()[7]->trigger();
    EXPECT_EQ(dialog.textEdit()->text(), QStringLiteral("ab@n @p"));
    // A single undo must bring "cd" back, so the code has to go in as an edit of the field:
    // setText() would clear the undo history.
    dialog.textEdit()->undo();
    EXPECT_EQ(dialog.textEdit()->text(), QStringLiteral("ab@n cd"));

    IndexLineSettings back = dialog.settings();
    EXPECT_EQ(back.height, 12);
    EXPECT_EQ(back.text, QStringLiteral("ab@n cd"));
}

// The prompt isn't passed to the dialogs, so it is set up first and outlives them all to record
// their messages.
TEST(ScrCutterSetupDialog, ChecksInOrderWithTheirMessages)
{
    ui::ScriptedPrompt prompt;
    struct Case {
        const char *from, *to, *next;
        const char* message; // null: accepted
    };
    // A range of one number (40000 to 40000) passes. In the fifth case 45000 is also outside 50000
    // to 40000, yet only the message about 'from' and 'to' may appear, which fixes the order of
    // the checks.
    const Case cases[] = {
        {"32767", "65530", "32767", nullptr},
        {"40000", "40000", "40000", nullptr},
        {"100", "65530", "40000", "Batch number 'from' must be >= 32767"},
        {"40000", "70000", "40000", "Batch number 'to' must be <= 65530"},
        {"50000", "40000", "45000", "Batch number 'from' must be < 'to'"},
        {"40000", "50000", "60000", "'next' batch number be between 'from' - 'to' range"},
    };
    for (const Case& c : cases) {
        // The prompt is shared by all cases, so messages of the case before would spoil the count.
        prompt.clearRecords();
        ScrCutterSetupDialog dialog(ScrCutterSettings{});
        dialog.show();
        dialog.fromEdit()->setText(QLatin1String(c.from));
        dialog.toEdit()->setText(QLatin1String(c.to));
        dialog.nextEdit()->setText(QLatin1String(c.next));
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.message == nullptr) << c.from;
        if (c.message) {
            ASSERT_EQ(prompt.messages().size(), 1u);
            EXPECT_EQ(prompt.messages()[0].text, QLatin1String(c.message));
        } else {
            EXPECT_TRUE(prompt.messages().empty());
            EXPECT_EQ(dialog.settings().batchNext, QString::fromLatin1(c.next).toUInt());
        }
    }

    // The answer is queued before the click, because the click asks for the folder and the path is
    // checked right after it.
    prompt.queueFolder(QStringLiteral("/srv/cuts"));
    ScrCutterSetupDialog dialog(ScrCutterSettings{});
    dialog.browseButton()->click();
    EXPECT_EQ(dialog.pathEdit()->text(), QStringLiteral("/srv/cuts"));
}

} // namespace

namespace {

using dialogletters::labelsWithoutBuddy;
using dialogletters::mnemonicsTakenTwice;

TEST(DialogLabels, EveryMnemonicLabelHasItsBuddy)
{
    ui::ScriptedPrompt prompt;
    // Factories, so that each dialog is built in its own pass of the loop and destroyed before the
    // next.
    const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> dialogs[] = {
        {"bitmap setup", [] { return std::make_unique<BitmapSetupDialog>(BitmapSetupValues{}, QStringList{}); }},
        {"index line setup", [] { return std::make_unique<IndexLineSetupDialog>(IndexLineSettings{}); }},
        {"cutter setup", [] { return std::make_unique<ScrCutterSetupDialog>(ScrCutterSettings{}); }},
        {"print setup", [] { return std::make_unique<CPrintSetupDlg>(); }},
    };
    for (const auto& [name, make] : dialogs) {
        const std::unique_ptr<QWidget> dialog = make();
        // Joined into one string, so that a failure prints the offending labels. A label's
        // mnemonic does nothing without a buddy to take the focus.
        EXPECT_EQ(labelsWithoutBuddy(*dialog).join(" | ").toStdString(), "") << name;
        EXPECT_EQ(mnemonicsTakenTwice(*dialog).join(" | ").toStdString(), "") << name;
    }
}

} // namespace
