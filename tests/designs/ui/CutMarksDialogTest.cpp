#include "designs/ui/CutMarksDialog.h"

#include "foundation/VekFrame.h"
#include "platform/ui/UserPrompt.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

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
    dialog.unitsList()->setCurrentIndex(dialog.unitsList()->findData(vekImage::VekUnitInch));
    EXPECT_EQ(dialog.grid()->item(0, 0)->text().toDouble(), 1.0);
    dialog.unitsList()->setCurrentIndex(dialog.unitsList()->findData(vekImage::VekUnitMillimetre));
    dialog.verticalButton()->setChecked(true);
    dialog.accept();
    EXPECT_EQ(dialog.result(), [&] {
        CCutMarks expected = marks;
        expected.setAlongX(false);
        return expected;
    }()) << "rows keep their order and offsets come back";
    for (std::size_t i = 0; i < marks.marks().size(); ++i)
        EXPECT_NEAR(dialog.result().marks()[i].offset, marks.marks()[i].offset, 1e-9);
    EXPECT_EQ(dialog.result().units(), vekImage::VekUnitMillimetre);
    EXPECT_EQ(dialog.result().alongX(), false);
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
        dialog.setResult(QDialog::Rejected);
        dialog.accept();
        EXPECT_EQ(dialog.result(), marks) << "nothing is taken";
        ASSERT_EQ(prompt.messages().size(), 1u);
        EXPECT_TRUE(prompt.messages()[0].text.contains("row 4")) << prompt.messages()[0].text.toStdString();
        EXPECT_EQ(dialog.grid()->currentRow(), 3);
        EXPECT_EQ(dialog.QDialog::result(), QDialog::Rejected);
    }
}
