/*
 * Drives the cut marks dialog through its widgets without showing it, and compares what result()
 * gives after accept() with the marks passed to the constructor. Edits go into the grid as text,
 * so units and offsets are checked through the same conversion a user meets. A scripted prompt
 * stands in for message boxes in each test; the refusal test reads its messages. The last test
 * looks at the pixels of the two axis pictures instead.
 */
#include "designs/ui/CutMarksDialog.h"

#include "foundation/VekFrame.h"
#include "platform/ui/UserPrompt.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// The offsets are 1, 4 and 0.5 inches in millimetres, so a change of unit gives short decimals.
// They are not in rising order, so a dialog that sorted its rows would be noticed.
CCutMarks someMarks()
{
    CCutMarks marks;
    marks.setUnits(vekImage::VekUnitMillimetre);
    marks.setMarks({{25.4, true, false}, {101.6, false, false}, {12.7, true, false}});
    return marks;
}

} // namespace

TEST(CutMarksDialog, NewMarkIsHardAndRemoveFollowsTheCurrentRow)
{
    ui::ScriptedPrompt prompt;
    CDesignCutMarksDlg dialog(CCutMarks{});
    EXPECT_FALSE(dialog.removeButton()->isEnabled()) << "no row is current";
    dialog.newButton()->click();
    ASSERT_EQ(dialog.grid()->rowCount(), 1);
    EXPECT_EQ(dialog.grid()->item(0, 1)->checkState(), Qt::Checked);
    EXPECT_TRUE(dialog.grid()->item(0, 0)->text().isEmpty());
    EXPECT_TRUE(dialog.removeButton()->isEnabled());
    // click() does nothing on a disabled button, so the row goes away only because the new row
    // became current and enabled it.
    dialog.removeButton()->click();
    EXPECT_EQ(dialog.grid()->rowCount(), 0);
    EXPECT_FALSE(dialog.removeButton()->isEnabled());
}

TEST(CutMarksDialog, UnitsRoundTripAndVerticalAxis)
{
    ui::ScriptedPrompt prompt;
    const CCutMarks marks = someMarks();
    CDesignCutMarksDlg dialog(marks);
    EXPECT_TRUE(dialog.horizontalButton()->isChecked());
    // The entry is looked up by the unit stored with it, so the test does not depend on the order
    // or the wording of the list.
    dialog.unitsList()->setCurrentIndex(dialog.unitsList()->findData(vekImage::VekUnitInch));
    EXPECT_EQ(dialog.grid()->item(0, 0)->text().toDouble(), 1.0);
    dialog.unitsList()->setCurrentIndex(dialog.unitsList()->findData(vekImage::VekUnitMillimetre));
    dialog.verticalButton()->setChecked(true);
    dialog.accept();
    // The expected value is the input with only the axis changed: the two unit changes must cancel
    // out.
    EXPECT_EQ(dialog.result(), [&] {
        CCutMarks expected = marks;
        expected.setAlongX(false);
        return expected;
    }()) << "rows keep their order and offsets come back";
    // Each offset went from millimetres to inches and back through cell text, hence a tolerance
    // instead of equality.
    for (std::size_t i = 0; i < marks.marks().size(); ++i)
        EXPECT_NEAR(dialog.result().marks()[i].offset, marks.marks()[i].offset, 1e-9);
    EXPECT_EQ(dialog.result().units(), vekImage::VekUnitMillimetre);
    EXPECT_EQ(dialog.result().alongX(), false);
}

// The piece flags have no column: OK keeps each mark's own, across a change of unit, and a new
// mark has none.
TEST(CutMarksDialog, OkKeepsThePieceFlagsOfTheMarks)
{
    ui::ScriptedPrompt prompt;
    CCutMarks marks;
    marks.setUnits(vekImage::VekUnitMillimetre);
    // Flags of true, false, true would show both a shift by one row and a reset to one value.
    marks.setMarks({{25.4, true, true}, {101.6, false, false}, {12.7, true, true}});
    CDesignCutMarksDlg dialog(marks);
    dialog.unitsList()->setCurrentIndex(dialog.unitsList()->findData(vekImage::VekUnitInch));
    dialog.newButton()->click();
    // The new row comes after the three given ones, at index 3. It needs a number, as OK refuses
    // an empty offset.
    dialog.grid()->item(3, 0)->setText(QStringLiteral("5"));
    dialog.accept();
    const std::vector<CutMark>& result = dialog.result().marks();
    ASSERT_EQ(result.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(result[i].pieceFlag, marks.marks()[i].pieceFlag) << i;
    EXPECT_FALSE(result[3].pieceFlag);
}

TEST(CutMarksDialog, EmptyOrNonNumericOffsetIsRefusedNamingTheRow)
{
    for (const char* text : {"", "  ", "abc", "1.5x"}) {
        SCOPED_TRACE(text);
        ui::ScriptedPrompt prompt;
        const CCutMarks marks = someMarks();
        CDesignCutMarksDlg dialog(marks);
        dialog.newButton()->click();
        dialog.grid()->item(3, 0)->setText(QString::fromLatin1(text));
        // Sets a known result first: an accept() that went through would change it to Accepted,
        // which the last check would see.
        dialog.setResult(QDialog::Rejected);
        dialog.accept();
        EXPECT_EQ(dialog.result(), marks) << "nothing is taken";
        ASSERT_EQ(prompt.messages().size(), 1u);
        // The message counts rows from one, so grid row 3 is named as row 4.
        EXPECT_TRUE(prompt.messages()[0].text.contains("row 4")) << prompt.messages()[0].text.toStdString();
        EXPECT_EQ(dialog.grid()->currentRow(), 3);
        // The dialog's own result() returns the marks and hides the one of QDialog, so the base
        // class has to be named here.
        EXPECT_EQ(dialog.QDialog::result(), QDialog::Rejected);
    }
}

TEST(CutMarksDialog, EachAxisShowsItsOwnPicture)
{
    ui::ScriptedPrompt prompt;
    CDesignCutMarksDlg dialog(CCutMarks{});
    const QImage horizontal = dialog.horizontalIcon()->pixmap().toImage();
    const QImage vertical = dialog.verticalIcon()->pixmap().toImage();
    ASSERT_FALSE(horizontal.isNull()) << "the resource is built in";
    ASSERT_FALSE(vertical.isNull());
    EXPECT_GT(horizontal.width(), horizontal.height()) << "a sheet cut from left to right lies wide";
    EXPECT_GT(vertical.height(), vertical.width());
    // The cuts cross the sheet: red dashes run upright in the first picture and flat in the second.
    const auto redIn = [](const QImage& image, bool column, int at) {
        int red = 0;
        const int length = column ? image.height() : image.width();
        for (int i = 0; i < length; ++i) {
            const QColor c = image.pixelColor(column ? at : i, column ? i : at);
            // Adds 1 for a mostly opaque pixel with strong red and little green and blue;
            // transparent background is left out whatever its colour.
            red += c.alpha() > 128 && c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
        return red;
    };
    EXPECT_GT(redIn(horizontal, true, 16), horizontal.height() / 3);
    EXPECT_LT(redIn(horizontal, false, 16), 8) << "a row meets the cuts only where it crosses them";
    EXPECT_GT(redIn(vertical, false, 16), vertical.width() / 3);
    EXPECT_LT(redIn(vertical, true, 16), 8);
}
