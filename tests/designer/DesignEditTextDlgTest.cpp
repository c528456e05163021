// The "Text" dialog on real engine objects: the toolbar follows the selection and writes it, the
// size spin over runs, the size rule per unit, the font list, the feature flags, curved text, and
// what OK and Cancel leave in the object.
#include "designer/DesignEditTextDlg.h"

#include "controls/ColourPicker.h"
#include "designer/DesignerDialogs.h"
#include "designer/VekTextImageCtl.h"

#include "PalettePictureExpect.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QStatusTipEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "../controls/ControlWaits.h"

#include <functional>

using namespace vekImage;
using State = CTriStateToolButton::State;

namespace {

// The default frame is 4 by 1 inch, so with a character size counted as a share of the frame's
// height, a size of 1.0 reads as one inch and 0.4 as 0.4". The cases below rely on this for their
// numbers. Each call makes a new object, so no case sees another's edits.
std::shared_ptr<TextObject> dlgTestText(const QString& content, TVekSize frame = TVekSize(VekUnitInch, 4.0, 1.0))
{
    auto text = std::make_shared<TextObject>();
    LogFontRecord font;
    font.faceName = QStringLiteral("Liberation Sans");
    text->setFont(0, -1, font);
    text->setText(content);
    text->setSize(frame);
    return text;
}

// The mask names the attributes the caller means to set, while size and effects are filled in
// either way. Making text bold therefore takes both the CfmBold bit in the mask and the CfeBold
// bit in the effects.
CharFormat dlgTestFormat(std::uint32_t mask, double size = 1.0, std::uint32_t effects = 0)
{
    CharFormat format;
    format.mask = mask;
    format.size = size;
    format.effects = effects;
    return format;
}

// A visible action is not enough: the bar must also hold a widget for it, and that widget must be
// on screen. widgetForAction gives null for an action that is not on the bar, so the order of the
// conditions matters. A child widget counts as visible only once its window is shown, so call this
// after show().
bool dlgTestVisible(QToolBar* bar, QAction* action)
{
    return action->isVisible() && bar->widgetForAction(action) && bar->widgetForAction(action)->isVisible();
}

// Holds the dialog by reference: it is good only while the dialog in the test's loop lives, so a
// body must not keep it. The text is the same object the dialog edits, which lets a body read the
// result directly.
struct DlgFixture {
    std::shared_ptr<TextObject> text;
    CDesignEditTextDlg& dialog;
    CVekTextImageCtl& control() { return *dialog.textControl(); }
};

// One row of the table: the flags go to SetTextObject together with the text, and the body runs
// between show() and accept().
struct DlgCase {
    const char* name;
    std::shared_ptr<TextObject> text;
    std::uint32_t flags;
    std::function<void(DlgFixture&)> body;
};

} // namespace

TEST(DesignEditTextDlg, ToolbarFollowsAndWritesTheSelection)
{
    const DlgCase cases[] = {
        {"mixed bold shows indeterminate, a press makes it all bold", dlgTestText(QStringLiteral("Hello world")), 0,
         [](DlgFixture& f) {
             // Only characters 0 to 3 become bold, so the selection 0 to 8 holds three bold and
             // five plain ones and the button has to show Mixed. The format is set on the object
             // directly, past the control, so SetProperty2(1) and a new selection come before the
             // toolbar is read.
             f.text->setCharFormat(0, 3, dlgTestFormat(CfmBold, 1.0, CfeBold));
             f.control().SetProperty2(1);
             f.control().setSelection(0, 8);
             auto* bold = f.dialog.effectButton(CfeBold);
             EXPECT_EQ(bold->state(), State::Mixed);
             EXPECT_EQ(f.dialog.effectButton(CfeItalic)->state(), State::Off);
             // A press on a Mixed button goes to On, not Off: the whole selection turns bold
             // first, and only the next press clears it.
             QTest::mouseClick(bold, Qt::LeftButton);
             EXPECT_EQ(bold->state(), State::On);
             const CharFormat now = f.text->charFormat(0, 8, CfmBold);
             EXPECT_TRUE((now.mask & CfmBold) && now.bold());
             // Characters 8 to 11 lie outside the selection and must keep their plain format.
             EXPECT_FALSE(f.text->charFormat(8, 11, CfmBold).bold());
             // Pressed again: not bold.
             QTest::mouseClick(bold, Qt::LeftButton);
             EXPECT_FALSE(f.text->charFormat(0, 8, CfmBold).bold());
         }},
        {"a 0.15 spin stops at 0.1; runs step in one pass", dlgTestText(QStringLiteral("aaabbbccc")), 0,
         [](DlgFixture& f) {
             // Three runs of three characters with different sizes. The selection ends at 7,
             // inside the last run, so stepping has to split that run and leave characters 7 to 9
             // alone.
             f.text->setCharFormat(0, 3, dlgTestFormat(CfmSize, 0.15));
             f.text->setCharFormat(3, 6, dlgTestFormat(CfmSize, 0.3));
             f.text->setCharFormat(6, 9, dlgTestFormat(CfmSize, 0.5));
             f.control().SetProperty2(1);
             f.control().setSelection(0, 7);
             EXPECT_EQ(f.dialog.sizeField()->text(), QString()) << "mixed sizes show nothing";
             // Each run steps by 0.1 from its own size, not from one common value: 0.15 would fall
             // to 0.05 and stops at 0.1, 0.3 becomes 0.2 and 0.5 becomes 0.4.
             f.dialog.sizeField()->stepBy(-1);
             EXPECT_DOUBLE_EQ(f.text->charFormat(0, 3, CfmSize).size, 0.1);
             EXPECT_DOUBLE_EQ(f.text->charFormat(3, 6, CfmSize).size, 0.2);
             EXPECT_DOUBLE_EQ(f.text->charFormat(6, 7, CfmSize).size, 0.4);
             EXPECT_DOUBLE_EQ(f.text->charFormat(7, 9, CfmSize).size, 0.5) << "outside the selection";
             // The first run stays at the limit while the second comes down to it, from 0.2 to
             // 0.1; the third goes from 0.4 to 0.3.
             f.dialog.sizeField()->stepBy(-1);
             EXPECT_DOUBLE_EQ(f.text->charFormat(0, 3, CfmSize).size, 0.1);
             EXPECT_DOUBLE_EQ(f.text->charFormat(3, 6, CfmSize).size, 0.1);
             // The limit has wiped out the difference between the first two runs: both now rise
             // from 0.1 to 0.4 together. The third reaches 0.6, which is why the field still shows
             // nothing for the whole selection.
             f.dialog.sizeField()->stepBy(3);
             EXPECT_DOUBLE_EQ(f.text->charFormat(0, 6, CfmSize).size, 0.4);
             // Writing sizes run by run must not disturb the user's selection, or a second step
             // would act on other characters.
             EXPECT_EQ(f.control().selectionStart(), 0);
             EXPECT_EQ(f.control().selectionEnd(), 7);
             EXPECT_EQ(f.dialog.sizeField()->text(), QString()) << "still mixed";
             f.control().setSelection(0, 6);
             EXPECT_EQ(f.dialog.sizeField()->text(), QStringLiteral("0.4\""));
             f.dialog.sizeField()->stepBy(1);
             EXPECT_EQ(f.dialog.sizeField()->text(), QStringLiteral("0.5\""));
             // With nothing selected there is no run to change: the field steps from 0.5 to 0.3
             // for the next typed character, and the existing text stays at 0.5.
             f.control().setSelection(5, 5);
             f.dialog.sizeField()->stepBy(-2);
             EXPECT_EQ(f.dialog.sizeField()->text(), QStringLiteral("0.3\"")) << "a caret: the size typed next";
             EXPECT_DOUBLE_EQ(f.text->charFormat(0, 6, CfmSize).size, 0.5);
         }},
        {"an emptied text gets the size 1.0", dlgTestText(QStringLiteral("ab")), 0,
         [](DlgFixture& f) {
             // An end of -1 reaches to the end of the text. The size 0.4 differs from 1.0, so the
             // reset after deleting can be told from a size that was merely kept.
             f.text->setCharFormat(0, -1, dlgTestFormat(CfmSize, 0.4));
             f.control().SetProperty2(1);
             f.control().selectAll();
             QTest::keyClick(&f.control(), Qt::Key_Delete);
             // Polled rather than checked at once, so the reset may also arrive through the event
             // loop. The empty range 0 to 0 reads the format the emptied text will give to new
             // characters.
             EXPECT_TRUE(ctlwait::waitUntil([&] { return f.text->charFormat(0, 0, CfmSize).size == 1.0; }));
             EXPECT_EQ(f.dialog.sizeField()->text(), QStringLiteral("1\""));
             // The next typed character must take the reset size, not the 0.4 of the deleted ones.
             QTest::keyClicks(&f.control(), QStringLiteral("n"));
             EXPECT_DOUBLE_EQ(f.text->charFormat(0, 1, CfmSize).size, 1.0);
         }},
        {"bit 1 swallows Enter and hides wrap", dlgTestText(QStringLiteral("one")), CDesignEditTextDlg::SingleLine,
         [](DlgFixture& f) {
             f.control().setSelection(3, 3);
             // A Return the control let through would reach the dialog, where Qt presses the
             // default button. Both effects are checked: no break in the text and a dialog that is
             // still open.
             QTest::keyClick(&f.control(), Qt::Key_Return);
             EXPECT_EQ(f.text->text(), QStringLiteral("one"));
             EXPECT_TRUE(f.dialog.isVisible()) << "Enter in the text does not close the dialog";
             EXPECT_FALSE(dlgTestVisible(f.dialog.toolBar(), f.dialog.wrapAction()));
             EXPECT_TRUE(dlgTestVisible(f.dialog.toolBar(), f.dialog.fitAction()));
         }},
        {"without bit 1 Enter breaks the paragraph", dlgTestText(QStringLiteral("one")), 0,
         [](DlgFixture& f) {
             f.control().setSelection(3, 3);
             QTest::keyClick(&f.control(), Qt::Key_Return);
             // A paragraph break is stored as a single \r and takes up one position, which the
             // character positions in the other cases count on.
             EXPECT_EQ(f.text->text(), QStringLiteral("one\r"));
             EXPECT_TRUE(dlgTestVisible(f.dialog.toolBar(), f.dialog.wrapAction()));
             EXPECT_TRUE(dlgTestVisible(f.dialog.toolBar(), f.dialog.verticalAction(VerticalAlignment::Top)));
             EXPECT_FALSE(f.dialog.kerningField()->isVisible()) << "kerning is for curved text";
         }},
        {"the size field writes typed sizes in the frame's unit", dlgTestText(QStringLiteral("abc")), 0,
         [](DlgFixture& f) {
             f.control().setSelection(0, 2);
             EXPECT_EQ(f.dialog.sizeField()->text(), QStringLiteral("1\""));
             // The keys go to the inner line edit, where a user types. No Enter follows, so an
             // entry has to take effect while it is being typed.
             QLineEdit* edit = f.dialog.sizeField()->findChild<QLineEdit*>();
             edit->clear();
             QTest::keyClicks(edit, QStringLiteral("0.5\""));
             EXPECT_DOUBLE_EQ(f.text->charFormat(0, 2, CfmSize).size, 0.5);
             EXPECT_DOUBLE_EQ(f.text->charFormat(2, 3, CfmSize).size, 1.0);
             // Below 0.1 an entry is ignored.
             edit->clear();
             // On the way to 0.05 the field passes through 0, 0. and 0.0, all below the limit as
             // well, so none of these steps may change the size of 0.5.
             QTest::keyClicks(edit, QStringLiteral("0.05"));
             EXPECT_DOUBLE_EQ(f.text->charFormat(0, 2, CfmSize).size, 0.5);
         }},
        {"fit over the whole text disables the size", dlgTestText(QStringLiteral("abc")), 0,
         [](DlgFixture& f) {
             // The size is locked only when the selection covers the whole fitted text; with one
             // of the three characters selected the field is enabled again.
             f.dialog.fitAction()->trigger();
             EXPECT_TRUE(f.text->fitToFrame());
             f.control().selectAll();
             EXPECT_FALSE(f.dialog.sizeField()->isEnabled());
             EXPECT_EQ(f.dialog.sizeField()->text(), QStringLiteral("1.0")) << "a bare size while fitted";
             f.control().setSelection(0, 1);
             EXPECT_TRUE(f.dialog.sizeField()->isEnabled());
         }},
        {"font, colour and alignment follow and write the selection", dlgTestText(QStringLiteral("ab\rcd")), 0,
         [](DlgFixture& f) {
             // In "ab\rcd" the break is position 2, so 3 to 5 is exactly the second paragraph. Its
             // face is one that no system should have, to test a font list without a match.
             f.text->setCharFormat(3, 5, [] {
                 CharFormat face = dlgTestFormat(CfmFace | CfmColour);
                 face.face = QStringLiteral("No Such Face Anywhere");
                 face.colour = 0x0000FF;
                 return face;
             }());
             ParagraphFormat right;
             right.mask = 1;
             right.alignment = ParagraphAlignment::Right;
             // The range 3 to 4 covers just part of the second paragraph, but alignment belongs to
             // paragraphs: the first one keeps Left.
             f.text->setParagraphFormat(3, 4, right);
             f.control().SetProperty2(1);
             f.control().setSelection(0, 1);
             EXPECT_EQ(f.dialog.fontList()->currentText(), QStringLiteral("Liberation Sans"));
             EXPECT_EQ(f.dialog.alignmentButton(ParagraphAlignment::Left)->state(), State::On);
             EXPECT_EQ(f.dialog.colourButton()->GetColour(), 0u);
             f.control().setSelection(3, 4);
             EXPECT_EQ(f.dialog.fontList()->currentIndex(), -1) << "a face the system lacks selects nothing";
             EXPECT_EQ(f.dialog.colourButton()->GetColour(), 0x0000FFu);
             EXPECT_EQ(f.dialog.alignmentButton(ParagraphAlignment::Right)->state(), State::On);
             // The selection now spans both paragraphs, one aligned left and one right. All three
             // buttons show Mixed, even Centre, which neither paragraph has.
             f.control().setSelection(0, 5);
             EXPECT_EQ(f.dialog.fontList()->currentIndex(), -1) << "mixed faces";
             for (auto a : {ParagraphAlignment::Left, ParagraphAlignment::Centre, ParagraphAlignment::Right})
                 EXPECT_EQ(f.dialog.alignmentButton(a)->state(), State::Mixed);
             // From Mixed, a press sets both paragraphs; the list read back holds one entry for
             // each paragraph.
             QTest::mouseClick(f.dialog.alignmentButton(ParagraphAlignment::Centre), Qt::LeftButton);
             EXPECT_EQ(f.text->paragraphAlignments(),
                       (std::vector<ParagraphAlignment>{ParagraphAlignment::Centre, ParagraphAlignment::Centre}));
             const int dejaVu = f.dialog.fontList()->findText(QStringLiteral("DejaVu Sans"));
             // A failed ASSERT inside a lambda leaves the lambda only, so the loop below still
             // closes the dialog and goes on with the next case.
             ASSERT_GE(dejaVu, 0);
             f.dialog.fontList()->setCurrentIndex(dejaVu);
             // Qt sends activated only when a user picks an entry, not when code sets the index,
             // so the test sends the signal itself.
             Q_EMIT f.dialog.fontList()->activated(dejaVu);
             const CharFormat face = f.text->charFormat(0, 5, CfmFace);
             EXPECT_TRUE(face.mask & CfmFace);
             EXPECT_EQ(face.face, QStringLiteral("DejaVu Sans"));
             // Sent by hand in place of picking a colour, so that no popup has to be opened.
             Q_EMIT f.dialog.colourButton()->selectionChanged(0x00FF00);
             EXPECT_EQ(f.text->charFormat(0, 5, CfmColour).colour, 0x00FF00u);
         }},
        {"vertical alignment, wrap and fit reach the object", dlgTestText(QStringLiteral("abc")), 0,
         [](DlgFixture& f) {
             // The vertical alignments exclude each other: choosing Bottom must also leave Top
             // unchecked.
             f.dialog.verticalAction(VerticalAlignment::Bottom)->trigger();
             EXPECT_EQ(f.text->verticalAlignment(), VerticalAlignment::Bottom);
             EXPECT_TRUE(f.dialog.verticalAction(VerticalAlignment::Bottom)->isChecked());
             EXPECT_FALSE(f.dialog.verticalAction(VerticalAlignment::Top)->isChecked());
             f.dialog.wrapAction()->trigger();
             EXPECT_TRUE(f.text->wrap());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, so no toolbar state or selection carries over. It gets its
        // object before show(), and is shown before the body because the visibility checks and the
        // simulated keys and clicks need it on screen.
        CDesignEditTextDlg dialog;
        dialog.SetTextObject(c.text, c.flags);
        dialog.show();
        DlgFixture fixture{c.text, dialog};
        c.body(fixture);
        dialog.accept();
    }
}

// The size as shown for each frame unit, read back from what it shows, and the bare number when
// the text is fitted (unless feature bit 0 keeps the frame's unit).
TEST(DesignEditTextDlg, SizeRulePerUnit)
{
    // The size is a share of the frame's height and the shown text is their product in the frame's
    // unit: 0.5 of 1.5 inch is 0.75", 0.25 of 20 mm is 5mm, 0.5 of 1440 twips is 720tw, and 0.5 of
    // a relative height of 0.2 is 10%. A frame of height 0 would turn every size into 0 and could
    // not be read back, so the bare number is shown.
    const struct Case {
        const char* name;
        TVekSize frame;
        bool fit;
        std::uint32_t flags;
        double size;
        QString shown;
        TVekSize placed;   // the item's frame the dialog is given (none when empty)
    } cases[] = {
        {"relative", TVekSize(VekUnitRelative, 0.5, 0.2), false, 0, 0.5, QStringLiteral("10%"), {}},
        {"inches", TVekSize(VekUnitInch, 4.0, 1.5), false, 0, 0.5, QStringLiteral("0.75\""), {}},
        {"millimetres", TVekSize(VekUnitMillimetre, 80.0, 20.0), false, 0, 0.25, QStringLiteral("5mm"), {}},
        {"twips", TVekSize(VekUnitTwips, 2880.0, 1440.0), false, 0, 0.5, QStringLiteral("720tw"), {}},
        {"another unit", TVekSize(VekUnitPixel, 200.0, 50.0), false, 0, 0.5, QStringLiteral("25"), {}},
        {"fitted: bare", TVekSize(VekUnitInch, 4.0, 1.0), true, 0, 12.0, QStringLiteral("12.0"), {}},
        {"fitted: seven digits", TVekSize(VekUnitInch, 4.0, 1.0), true, 0, 0.123456789, QStringLiteral("0.1234568"),
         {}},
        {"fitted with bit 0: the frame's unit", TVekSize(VekUnitInch, 4.0, 2.0), true, CDesignEditTextDlg::NoFit, 0.5,
         QStringLiteral("1\""), {}},
        {"no frame: bare", TVekSize(VekUnitInch, 4.0, 0.0), false, 0, 0.5, QStringLiteral("0.5"), {}},
        // A text placed in the designer is 1 x 1 of its item: its sizes read in the item's unit.
        {"designer-placed text in inches", TVekSize(VekUnitRelative, 1.0, 1.0), false, 0, 0.85,
         QStringLiteral("0.425\""), TVekSize(VekUnitInch, 4.0, 0.5)},
        {"designer-placed text in millimetres", TVekSize(VekUnitRelative, 1.0, 1.0), false, 0, 0.5,
         QStringLiteral("6mm"), TVekSize(VekUnitMillimetre, 60.0, 12.0)},
        {"an inch text keeps its own frame", TVekSize(VekUnitInch, 4.0, 1.5), false, 0, 0.5,
         QStringLiteral("0.75\""), TVekSize(VekUnitMillimetre, 60.0, 12.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = dlgTestText(QStringLiteral("x"), c.frame);
        text->setFitToFrame(c.fit);
        CDesignEditTextDlg dialog;
        dialog.SetTextObject(text, c.flags);
        // Counts only for a text whose own frame is relative: 0.85 of the placed height of 0.5
        // inch gives 0.425", while the text with its own inch frame ignores the placed
        // millimetres.
        dialog.SetPlacedFrame(c.placed);
        EXPECT_EQ(dialog.FormatSize(c.size), c.shown);
        const std::optional<double> back = dialog.ParseSize(c.shown);
        ASSERT_TRUE(back.has_value());
        // The shown text is rounded, so the way back is not exact: 0.123456789 returns as
        // 0.1234568, about 1e-8 off and well within the tolerance.
        EXPECT_NEAR(*back, c.size, 1e-6);
        // Refused in each row, even in the placed frame 0.5 inch high, where 0.09 read as inches
        // would be 0.18 of the height and so above the limit.
        EXPECT_FALSE(dialog.ParseSize(QStringLiteral("0.09")).has_value());
        EXPECT_FALSE(dialog.ParseSize(QStringLiteral("big")).has_value());
    }
}

TEST(DesignEditTextDlg, FontListHoldsScalableTextFacesOnce)
{
    // These checks need the Liberation and DejaVu fonts installed on the machine that runs the
    // tests.
    const QStringList families = CDesignEditTextDlg::FontFamilies();
    EXPECT_TRUE(families.contains(QStringLiteral("Liberation Sans")));
    EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Serif")));
    QStringList sorted = families;
    // Duplicates are removed before comparing; with sorting alone, a family listed twice would
    // stand twice in both lists and go unnoticed.
    sorted.removeDuplicates();
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(families, sorted);
    for (const QString& family : families) {
        EXPECT_TRUE(QFontDatabase::isScalable(family)) << family.toStdString();
        EXPECT_FALSE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol)) << family.toStdString();
    }
}

// OK writes the saved scale back (and for curved text the edited text and the kerning); Cancel
// leaves the object as it was given.
TEST(DesignEditTextDlg, OkAgainstCancel)
{
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        {
            auto text = dlgTestText(QStringLiteral("Hello"));
            text->setScale(0.6);
            // A copy taken before the dialog sees the object, so that after Cancel the formats are
            // compared too, not just the letters.
            const RichText before = text->richText();
            CDesignEditTextDlg dialog;
            dialog.SetTextObject(text, 0);
            EXPECT_DOUBLE_EQ(text->scale(), 1.0) << "edited unscaled";
            dialog.show();
            dialog.textControl()->setSelection(5, 5);
            QTest::keyClicks(dialog.textControl(), QStringLiteral(" there"));
            // Wrap reaches the object at once, not on OK, so Cancel has to take it back actively.
            dialog.wrapAction()->trigger();
            ok ? dialog.accept() : dialog.reject();
            EXPECT_EQ(dialog.result(), ok ? QDialog::Accepted : QDialog::Rejected);
            EXPECT_DOUBLE_EQ(text->scale(), 0.6);
            EXPECT_EQ(text->text(), ok ? QStringLiteral("Hello there") : QStringLiteral("Hello"));
            EXPECT_EQ(text->wrap(), ok);
            if (!ok) {
                EXPECT_TRUE(text->richText() == before);
            }
        }
        {
            auto curved = std::make_shared<CurvedText>();
            curved->textObject()->setText(QStringLiteral("Arc"));
            curved->setScale(0.8);
            // The kerning field counts in steps of 5 percent: 10% and two steps give 20%, five
            // steps down stop at 0%, and three up give 15%, which OK writes as 0.15.
            curved->setKerning(0.1);
            CDesignEditTextDlg dialog;
            dialog.SetCurvedTextObject(curved, 0);
            EXPECT_DOUBLE_EQ(curved->scale(), 1.0);
            dialog.show();
            for (QAction* hidden : {dialog.fitAction(), dialog.wrapAction(), dialog.verticalAction(VerticalAlignment::Top),
                                    dialog.verticalAction(VerticalAlignment::Middle),
                                    dialog.verticalAction(VerticalAlignment::Bottom)})
                EXPECT_FALSE(hidden->isVisible());
            EXPECT_TRUE(dialog.kerningField()->isVisible());
            EXPECT_EQ(dialog.kerningField()->text(), QStringLiteral("10%"));
            dialog.kerningField()->stepBy(2);
            EXPECT_EQ(dialog.kerningField()->text(), QStringLiteral("20%"));
            dialog.kerningField()->stepBy(-5);
            EXPECT_EQ(dialog.kerningField()->text(), QStringLiteral("0%")) << "never below 0";
            dialog.kerningField()->stepBy(3);
            dialog.textControl()->setSelection(3, 3);
            QTest::keyClicks(dialog.textControl(), QStringLiteral("s"));
            // The flags are 0, yet Return adds no break to a curved text: after OK the text is
            // "Arcs" without a \r.
            QTest::keyClick(dialog.textControl(), Qt::Key_Return);
            EXPECT_EQ(curved->textObject()->text(), QStringLiteral("Arc")) << "the curved text changes on OK only";
            ok ? dialog.accept() : dialog.reject();
            EXPECT_DOUBLE_EQ(curved->scale(), 0.8);
            EXPECT_NEAR(curved->kerning(), ok ? 0.15 : 0.1, 1e-12);
            EXPECT_EQ(curved->textObject()->text(), ok ? QStringLiteral("Arcs") : QStringLiteral("Arc"));
        }
    }
}

// The designer's dialogs show a text and a curved text alike in the proportions and unit of the
// item they are placed in: both keep their characters in a relative 1 x 1 frame of their own.
TEST(DesignEditTextDlg, TextsAndCurvedTextsShowInTheirItemsFrame)
{
    const TVekSize placed(VekUnitInch, 6.0, 1.5);
    auto text = dlgTestText(QStringLiteral("Class of 2026"), TVekSize(VekUnitRelative, 1.0, 1.0));
    text->setFitToFrame(false);
    auto curved = std::make_shared<CurvedText>();
    curved->textObject()->setText(QStringLiteral("Class of 2026"));
    const struct Row {
        const char* what;
        std::function<bool(CDesignerDialogs&)> run;
    } rows[] = {
        {"text", [&](CDesignerDialogs& dialogs) { return dialogs.EditText(nullptr, text, 0, placed); }},
        {"curved text", [&](CDesignerDialogs& dialogs) { return dialogs.EditCurvedText(nullptr, curved, 0, placed); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool seen = false;
        // Queued before the dialog is opened, because the Edit calls below return only after it
        // closes. The timer fires inside the dialog's own event loop and finds it there as the
        // active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CDesignEditTextDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            const CVekTextImageCtl& control = *dialog->textControl();
            EXPECT_EQ(control.frame(), placed);
            // 6 by 1.5 inch is 4 to 1; the tolerance allows for rounding to whole pixels.
            EXPECT_NEAR(double(control.textRect().width()) / control.textRect().height(), 4.0, 0.05)
                << "the item's proportions, not a square";
            EXPECT_TRUE(dialog->FormatSize(0.5).endsWith(QLatin1Char('"'))) << dialog->FormatSize(0.5).toStdString();
            // Ends the modal loop, so the waiting call returns false.
            dialog->reject();
        });
        CDesignerDialogs dialogs;
        EXPECT_FALSE(row.run(dialogs));
        // Proves that the checks in the timer really ran; without it, a dialog that never opened
        // could pass.
        EXPECT_TRUE(seen);
    }
}

// A kerning field left as shown writes the stored value back, not its rounded text.
TEST(DesignEditTextDlg, UntouchedKerningKeepsItsExactValue)
{
    auto curved = std::make_shared<CurvedText>();
    curved->textObject()->setText(QStringLiteral("Arc"));
    // As a percentage this is 12.3456789, more digits than the field shows. The comparison after
    // OK has no tolerance, so a value read back from the field's text would fail.
    curved->setKerning(0.123456789);
    CDesignEditTextDlg dialog;
    dialog.SetCurvedTextObject(curved, 0);
    dialog.show();
    dialog.accept();
    EXPECT_EQ(curved->kerning(), 0.123456789);
}

// Every button of the toolbar shows a drawn picture of the designer's table, never a letter (B,
// I and U included), with its prompt as tooltip, in the toolbar's size and the palette's colours.
TEST(DesignEditTextDlg, ToolbarButtonsShowPictures)
{
    auto text = dlgTestText(QStringLiteral("x"));
    CDesignEditTextDlg dialog;
    dialog.SetTextObject(text, 0);
    dialog.show();
    QToolBar* bar = dialog.toolBar();
    int buttons = 0;
    for (QAction* action : bar->actions()) {
        QWidget* widget = bar->widgetForAction(action);
        auto* tri = qobject_cast<CTriStateToolButton*>(widget);
        auto* plain = qobject_cast<QToolButton*>(widget);
        // A button the toolbar makes for an action has that action as its default action, whereas
        // a widget put on the bar does not. The tri-state buttons are such widgets and are let in
        // by their type.
        if (action->isSeparator() || !plain || (!tri && plain->defaultAction() != action))
            continue;   // the font list, the fields and the colour button
        ++buttons;
        // A tri-state button carries its own picture and tooltip; for the others both come from
        // the action.
        const QIcon icon = tri ? tri->icon() : action->icon();
        const QString tip = tri ? tri->toolTip() : action->toolTip();
        SCOPED_TRACE(tip.toStdString());
        EXPECT_EQ(plain->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_GT(tip.size(), 1) << "a prompt, not a letter";
        designer::test::expectPalettePicture(icon, bar->iconSize());
    }
    EXPECT_EQ(buttons, 11) << "fit, wrap, bold, italic, underline, three horizontal and three vertical alignments";
}

TEST(DesignEditTextDlg, StatusBarShowsThePrompts)
{
    auto text = dlgTestText(QStringLiteral("x"));
    CDesignEditTextDlg dialog;
    dialog.SetTextObject(text, 0);
    dialog.show();
    QStatusTipEvent tip(dialog.fitAction()->statusTip());
    // Sent to a child widget on purpose: Qt passes a status tip event up through the parents, so
    // it must arrive at the dialog and its status bar.
    QApplication::sendEvent(dialog.sizeField(), &tip);
    EXPECT_EQ(dialog.statusBar()->currentMessage(), dialog.fitAction()->statusTip());
    // Without this check, an action that has no prompt would pass the comparison above with two
    // empty strings.
    EXPECT_FALSE(dialog.statusBar()->currentMessage().isEmpty());
}
