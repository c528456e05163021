/*
 * Drives the options dialog through its grid page and compares the result with the shared settings
 * object, DesignerSettings::current(). The dialog fills its fields from those settings when it is
 * built, so each test writes known values first and creates the dialog afterwards. Edits stay in
 * the fields until OK checks and stores them; Cancel drops them. A scripted prompt collects the
 * messages a refused field raises.
 */
#include "designer/DesignOptionsDlg.h"

#include "designer/DesignerSettings.h"
#include "platform/ui/UserPrompt.h"

#include "../controls/ControlWaits.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using designer::DesignerSettings;

namespace {

// One group is manual and the other automatic, so a single set of values covers both an enabled
// and a greyed group.
DesignerSettings someGridSettings()
{
    DesignerSettings s;
    s.gridAbsoluteAuto = false;
    s.gridAbsoluteSpacing = 0.25f;
    s.gridAbsoluteUnits = DesignerSettings::AbsoluteUnitsCm;
    s.gridAbsoluteSubdivisions = 5;
    s.gridAbstractAuto = true;
    s.gridAbstractSpacing = 2.5f;
    s.gridAbstractUnits = DesignerSettings::AbstractUnitsPercent;
    s.gridAbstractSubdivisions = 3;
    return s;
}

bool sameGrid(const DesignerSettings& a, const DesignerSettings& b)
{
    return a.gridAbsoluteAuto == b.gridAbsoluteAuto && a.gridAbsoluteSpacing == b.gridAbsoluteSpacing &&
           a.gridAbsoluteUnits == b.gridAbsoluteUnits && a.gridAbsoluteSubdivisions == b.gridAbsoluteSubdivisions &&
           a.gridAbstractAuto == b.gridAbstractAuto && a.gridAbstractSpacing == b.gridAbstractSpacing &&
           a.gridAbstractUnits == b.gridAbstractUnits && a.gridAbstractSubdivisions == b.gridAbstractSubdivisions;
}

// Relies on the dialog having a button box that contains the requested button; button() returns
// null for one that was not added.
QPushButton* optionsButton(CDesignOptionsDlg& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>()->button(which);
}

} // namespace

TEST(DesignOptionsDlg, ShowsTheSettingsAndAutomaticSpacingGreysItsGroup)
{
    ui::ScriptedPrompt prompt;
    // Has to come before the dialog is constructed, as nothing later in the test asks it to
    // reload.
    DesignerSettings::current() = someGridSettings();
    CDesignOptionsDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(dialog.pages()->tabText(0), QStringLiteral("Grid"));
    const auto& absolute = dialog.gridPage()->absoluteGroup();
    const auto& abstract = dialog.gridPage()->abstractGroup();
    EXPECT_EQ(absolute.box->title(), QStringLiteral("Layouts"));
    EXPECT_EQ(abstract.box->title(), QStringLiteral("Designs/Items"));
    EXPECT_EQ(absolute.units->itemText(0), QStringLiteral("Inch(es)"));
    EXPECT_EQ(absolute.units->currentText(), QStringLiteral("Cm"));
    EXPECT_EQ(abstract.units->currentText(), QStringLiteral("Percent"));
    EXPECT_EQ(absolute.spacing->text(), QStringLiteral("0.25"));
    EXPECT_EQ(absolute.subdivisions->text(), QStringLiteral("5"));

    // Gives 3 when the whole group is enabled and 0 when it is greyed. A group that is only partly
    // greyed gives 1 or 2 and fails either check.
    const auto enabledFields = [](const CDesignOptionsGridPpg::Group& g) {
        return int(g.spacing->isEnabled()) + int(g.units->isEnabled()) + int(g.subdivisions->isEnabled());
    };
    EXPECT_EQ(enabledFields(absolute), 3);
    EXPECT_EQ(enabledFields(abstract), 0);
    // click() toggles the box and sends its signals as a user's click would, so the page reacts
    // without OK being pressed.
    absolute.automatic->click();
    EXPECT_EQ(enabledFields(absolute), 0) << "greyed at once";
    // Each group follows its own box; the change above must not reach this one.
    EXPECT_EQ(enabledFields(abstract), 0);
    // Turning automatic off enables the fields again, and 2.5 was kept while they were greyed.
    abstract.automatic->click();
    EXPECT_EQ(enabledFields(abstract), 3);
    EXPECT_EQ(abstract.spacing->text(), QStringLiteral("2.5")) << "the last values come back";
}

TEST(DesignOptionsDlg, OkStoresCancelKeepsAndABadFieldKeepsThePageOpen)
{
    // One run of the dialog: edit the fields, press a button, then compare visibility, settings,
    // message and focus.
    struct Case {
        const char* what;
        std::function<void(CDesignOptionsDlg&)> edit;
        QDialogButtonBox::StandardButton press;
        bool closes;
        const char* promptNames;            // null: no prompt
        // Called only when a prompt is expected. The other cases leave it empty, and calling an
        // empty std::function would throw.
        std::function<QWidget*(CDesignOptionsDlg&)> focused;
        std::function<void(DesignerSettings&)> expected; // applied to the settings before the run
    };
    // The field is looked up when the check runs, because every case builds its own dialog.
    const auto abstractSpacing = [](CDesignOptionsDlg& d) -> QWidget* { return d.gridPage()->abstractGroup().spacing; };
    const auto absoluteSubdivisions = [](CDesignOptionsDlg& d) -> QWidget* { return d.gridPage()->absoluteGroup().subdivisions; };
    const Case cases[] = {
        {"OK stores every field",
         [](CDesignOptionsDlg& d) {
             const auto& g = d.gridPage()->absoluteGroup();
             // The blanks around the number must be accepted and dropped.
             g.spacing->setText(QStringLiteral(" 0.04 "));
             // Index 2 of the unit list is percent, as the expected settings for this case state.
             g.units->setCurrentIndex(2);
             // Zero is the lowest count accepted; the case with -1 below is refused.
             g.subdivisions->setText(QStringLiteral("0"));
             // Switches the second group from automatic to manual. Its spacing, unit and
             // subdivisions stay as they were, so the expected settings change only the flag.
             d.gridPage()->abstractGroup().automatic->click();
         },
         QDialogButtonBox::Ok, true, nullptr, nullptr,
         [](DesignerSettings& s) {
             s.gridAbsoluteSpacing = 0.04f;
             s.gridAbsoluteUnits = DesignerSettings::AbsoluteUnitsPercent;
             s.gridAbsoluteSubdivisions = 0;
             s.gridAbstractAuto = false;
         }},
        {"Cancel after edits changes nothing",
         [](CDesignOptionsDlg& d) {
             // Both edits would be valid under OK, so unchanged settings can only come from
             // Cancel.
             d.gridPage()->absoluteGroup().spacing->setText(QStringLiteral("9"));
             d.gridPage()->absoluteGroup().automatic->click();
         },
         QDialogButtonBox::Cancel, true, nullptr, nullptr, [](DesignerSettings&) {}},
        {"a spacing that is not a number",
         [](CDesignOptionsDlg& d) {
             // The group starts automatic, so it must be switched to manual first. Otherwise the
             // bad text would sit in a greyed field and be ignored, as in the last case.
             d.gridPage()->abstractGroup().automatic->click();
             // The text begins with a valid number, which shows that the whole field has to parse
             // and not just its start.
             d.gridPage()->abstractGroup().spacing->setText(QStringLiteral("1.5cm"));
         },
         QDialogButtonBox::Ok, false, "Gridline every", abstractSpacing, [](DesignerSettings&) {}},
        {"a negative subdivision count",
         [](CDesignOptionsDlg& d) { d.gridPage()->absoluteGroup().subdivisions->setText(QStringLiteral("-1")); },
         QDialogButtonBox::Ok, false, "Subdivisions", absoluteSubdivisions, [](DesignerSettings&) {}},
        {"a bad text in a greyed field is not used",
         [](CDesignOptionsDlg& d) { d.gridPage()->abstractGroup().spacing->setText(QStringLiteral("x")); },
         QDialogButtonBox::Ok, true, nullptr, nullptr, [](DesignerSettings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::ScriptedPrompt prompt;
        // Set again in every pass, because a case that pressed OK leaves its values in the shared
        // settings.
        DesignerSettings::current() = someGridSettings();
        // The expected result is built on a separate copy of the same start values, so a case
        // names only what should differ.
        DesignerSettings expected = someGridSettings();
        c.expected(expected);
        CDesignOptionsDlg dialog;
        dialog.show();
        dialog.activateWindow();
        // Qt reports no focus widget while none of the program's windows is active, so the focus
        // check below depends on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        c.edit(dialog);
        optionsButton(dialog, c.press)->click();
        EXPECT_EQ(dialog.isVisible(), !c.closes);
        // Also checked after a refusal: one bad field means that none of the page is stored.
        EXPECT_TRUE(sameGrid(DesignerSettings::current(), expected));
        if (!c.promptNames) {
            EXPECT_TRUE(prompt.messages().empty());
            continue;
        }
        // Stops the test if the count is wrong, since the next line reads the first message.
        ASSERT_EQ(prompt.messages().size(), 1u);
        EXPECT_TRUE(prompt.messages()[0].text.contains(QLatin1String(c.promptNames)))
            << prompt.messages()[0].text.toStdString();
        // Polls instead of checking once, because focus may reach the field only after further
        // events are handled.
        EXPECT_TRUE(ctlwait::waitUntil([&] { return QApplication::focusWidget() == c.focused(dialog); }));
    }
    // The settings are shared by the whole program, so defaults are put back for the tests that
    // run later.
    DesignerSettings::current() = DesignerSettings{};
}
