/*
 * Checks how the designer's settings travel between the shared record and their profile section in
 * the registry. Each case empties the section and resets the record, then either stores one raw
 * value and loads it, or fills the record, saves it and, for the round trip, resets and loads
 * again. The record behind DesignerSettings::current() and the registry section both outlive a
 * single case, so a case that skipped the reset would read what the one before it left.
 */
#include "designer/DesignerSettings.h"

#include "platform/settings/Settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using designer::DesignerSettings;

namespace {

// Deletes the whole key rather than single values, so a case sees only what it stores itself and
// every other setting takes the path for a missing value.
void clearDesignerSection()
{
    settings::RegistryKey::deleteKey(settings::Root::CurrentUser,
                                     settings::profilePath(designer::designerSettingsSection()));
}

// Every read case starts from the built-in record and an empty section.
void freshSettings()
{
    // Both halves are needed. Flags and counts missing from the section keep what the record
    // already holds, so an empty section alone would still let values from an earlier case
    // through.
    clearDesignerSection();
    DesignerSettings::current() = DesignerSettings{};
}

// The type held by the variant decides the kind of registry value: an int is written as an
// integer, a text as a string. Rows for numbers kept as text must therefore pass a literal such as
// "0.3", not a number.
void storeValue(const char* key, const std::variant<int, const char*>& value)
{
    const QString section = designer::designerSettingsSection();
    if (std::holds_alternative<int>(value))
        settings::writeProfileInt(section, QLatin1String(key), std::get<int>(value));
    else
        settings::writeProfileString(section, QLatin1String(key), QLatin1String(std::get<const char*>(value)));
}

// The fallback text cannot be mistaken for a saved number, so a value that was never written shows
// up as "<missing>" in the failure message instead of as an empty string.
QString storedText(const char* key)
{
    return settings::getProfileString(designer::designerSettingsSection(), QLatin1String(key), QStringLiteral("<missing>"));
}

} // namespace

TEST(DesignerSettings, ReadsStoredValuesAndProfileDefaults)
{
    using Field = std::function<double(const DesignerSettings&)>;
    // All readers return double, so one table can hold units, flags, counts and measures. A flag
    // becomes 1 or 0 and a unit its number.
    const Field abstractUnits = [](const DesignerSettings& s) { return s.gridAbstractUnits; };
    const Field absoluteUnits = [](const DesignerSettings& s) { return s.gridAbsoluteUnits; };
    const Field nudgeUnits = [](const DesignerSettings& s) { return s.nudgeAbsoluteUnits; };
    const Field abstractSpacing = [](const DesignerSettings& s) { return s.gridAbstractSpacing; };
    const Field nudgeAbstractX = [](const DesignerSettings& s) { return s.nudgeAbstractX; };
    const Field nudgeAbsoluteY = [](const DesignerSettings& s) { return s.nudgeAbsoluteY; };
    const Field showGrid = [](const DesignerSettings& s) { return s.showGrid; };
    const Field showRulers = [](const DesignerSettings& s) { return s.showRulers; };
    const Field subdivisions = [](const DesignerSettings& s) { return s.gridAbsoluteSubdivisions; };
    struct Case {
        const char* what;
        const char* key; // null: nothing stored (a fresh profile)
        std::variant<int, const char*> stored;
        Field field;
        double expected;
    };
    // A row stores at most one value, so the field it reads is either that value after loading or
    // the result for a missing one. Out-of-range units do not simply clamp: 3 and 0 both load as
    // percent in the abstract list, while 4 and 0 both load as inches in the absolute list.
    const Case cases[] = {
        // The two unit lists read an out-of-place 0 differently.
        {"abstract units stored 0", "GridAbstractUnits", 0, abstractUnits, DesignerSettings::AbstractUnitsPercent},
        {"abstract units stored 1", "GridAbstractUnits", 1, abstractUnits, DesignerSettings::AbstractUnitsUnits},
        {"abstract units stored 3", "GridAbstractUnits", 3, abstractUnits, DesignerSettings::AbstractUnitsPercent},
        {"absolute units stored 0", "GridAbsoluteUnits", 0, absoluteUnits, DesignerSettings::AbsoluteUnitsInches},
        {"absolute units stored 2", "GridAbsoluteUnits", 2, absoluteUnits, DesignerSettings::AbsoluteUnitsCm},
        {"absolute units stored 3", "GridAbsoluteUnits", 3, absoluteUnits, DesignerSettings::AbsoluteUnitsPercent},
        {"absolute units stored 4", "GridAbsoluteUnits", 4, absoluteUnits, DesignerSettings::AbsoluteUnitsInches},
        {"nudge units stored 7", "NudgeAbsoluteUnits", 7, nudgeUnits, DesignerSettings::NudgeMillimetres},
        {"nudge units stored -1", "NudgeAbsoluteUnits", -1, nudgeUnits, DesignerSettings::NudgeInches},
        {"any non-zero flag is true", "ShowGrid", 5, showGrid, 1},
        // A fresh profile: the profile defaults, not the built-in record, except for flags and counts.
        {"fresh abstract units", nullptr, 0, abstractUnits, DesignerSettings::AbstractUnitsUnits},
        {"fresh absolute units", nullptr, 0, absoluteUnits, DesignerSettings::AbsoluteUnitsInches},
        {"fresh nudge in inches", nullptr, 0, nudgeUnits, DesignerSettings::NudgeInches},
        {"fresh abstract nudge", nullptr, 0, nudgeAbstractX, 0.1},
        {"fresh absolute nudge", nullptr, 0, nudgeAbsoluteY, 0.1},
        {"fresh spacing", nullptr, 0, abstractSpacing, 1.0},
        {"fresh rulers keep the record", nullptr, 0, showRulers, 1},
        {"fresh subdivisions keep the record", nullptr, 0, subdivisions, 4},
        // Texts written by the one-decimal format, and texts that are not numbers.
        {"old one-decimal nudge", "NudgeAbstractX", "0.3", nudgeAbstractX, 0.3},
        {"old one-decimal spacing", "GridAbstractSpacing", "1.3", abstractSpacing, double(1.3f)},
        {"number then other text", "NudgeAbstractX", "  +2.5mm", nudgeAbstractX, 2.5},
        {"not a number", "NudgeAbstractX", "abc", nudgeAbstractX, 0},
        {"empty text", "GridAbstractSpacing", "", abstractSpacing, 0},
        {"infinity reads as 0", "NudgeAbsoluteY", "inf", nudgeAbsoluteY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshSettings();
        if (c.key)
            storeValue(c.key, c.stored);
        designer::LoadDesignerSettings();
        // The comparison allows only a few units in the last place of a double. That is why the
        // spacing row expects double(1.3f), about 1.29999995: a value held in single precision
        // would miss a plain 1.3 by far more than that.
        EXPECT_DOUBLE_EQ(c.field(DesignerSettings::current()), c.expected);
    }
}

TEST(DesignerSettings, SavedValuesComeBackUnchanged)
{
    struct Case {
        const char* what;
        std::function<void(DesignerSettings&)> set;
        const char* key;
        const char* storedText; // null: an integer key
    };
    // A row changes the default record through its function and names the exact text expected in
    // the section. For 0.1f that text is "0.1", not the longer digits the float shows once widened
    // to double, and it must still load as the same float.
    const Case cases[] = {
        // "%.1f" stored 0 here: the nudge arrows did nothing after a restart.
        {"small nudge", [](DesignerSettings& s) { s.nudgeAbsoluteX = 0.04; }, "NudgeAbsoluteX", "0.04"},
        {"two-decimal spacing", [](DesignerSettings& s) { s.gridAbstractSpacing = 1.25f; }, "GridAbstractSpacing", "1.25"},
        {"spacing with no short double form", [](DesignerSettings& s) { s.gridAbsoluteSpacing = 0.1f; }, "GridAbsoluteSpacing", "0.1"},
        {"long nudge", [](DesignerSettings& s) { s.nudgeAbstractY = 0.123456789; }, "NudgeAbstractY", "0.123456789"},
        {"negative nudge", [](DesignerSettings& s) { s.nudgeAbstractX = -0.5; }, "NudgeAbstractX", "-0.5"},
        {"centimetres", [](DesignerSettings& s) { s.gridAbsoluteUnits = DesignerSettings::AbsoluteUnitsCm; }, "GridAbsoluteUnits", nullptr},
        {"percent", [](DesignerSettings& s) { s.gridAbstractUnits = DesignerSettings::AbstractUnitsPercent; }, "GridAbstractUnits", nullptr},
        {"nudge in millimetres", [](DesignerSettings& s) { s.nudgeAbsoluteUnits = DesignerSettings::NudgeMillimetres; }, "NudgeAbsoluteUnits", nullptr},
        {"flags off", [](DesignerSettings& s) { s.showRulers = s.showCutMarks = s.snapToGrid = false; s.showGrid = true; }, "ShowRulers", nullptr},
        {"subdivisions", [](DesignerSettings& s) { s.gridAbstractSubdivisions = 7; s.gridAbsoluteSubdivisions = 0; }, "GridAbstractSubdivisions", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshSettings();
        DesignerSettings expected;
        c.set(expected);
        DesignerSettings::current() = expected;
        designer::SaveDesignerSettings();
        // Checking the text as well as the loaded value pins the stored format itself; a round
        // trip alone would also pass with a longer or different spelling.
        if (c.storedText) {
            EXPECT_EQ(storedText(c.key), QLatin1String(c.storedText));
        }
        // Without this reset the record would still hold the values just saved, and a setting that
        // is never written or never read would pass unnoticed.
        DesignerSettings::current() = DesignerSettings{};
        designer::LoadDesignerSettings();
        const DesignerSettings& s = DesignerSettings::current();
        // The whole record is compared, not just the field the row changed, so a value saved under
        // another setting's key is caught too. Spacings and nudges must match exactly, with no
        // tolerance.
        EXPECT_EQ(s.showRulers, expected.showRulers);
        EXPECT_EQ(s.showCutMarks, expected.showCutMarks);
        EXPECT_EQ(s.showGrid, expected.showGrid);
        EXPECT_EQ(s.snapToGrid, expected.snapToGrid);
        EXPECT_EQ(s.gridAbstractAuto, expected.gridAbstractAuto);
        EXPECT_EQ(s.gridAbstractUnits, expected.gridAbstractUnits);
        EXPECT_EQ(s.gridAbstractSpacing, expected.gridAbstractSpacing);
        EXPECT_EQ(s.gridAbstractSubdivisions, expected.gridAbstractSubdivisions);
        EXPECT_EQ(s.gridAbsoluteAuto, expected.gridAbsoluteAuto);
        EXPECT_EQ(s.gridAbsoluteUnits, expected.gridAbsoluteUnits);
        EXPECT_EQ(s.gridAbsoluteSpacing, expected.gridAbsoluteSpacing);
        EXPECT_EQ(s.gridAbsoluteSubdivisions, expected.gridAbsoluteSubdivisions);
        EXPECT_EQ(s.nudgeAbstractX, expected.nudgeAbstractX);
        EXPECT_EQ(s.nudgeAbstractY, expected.nudgeAbstractY);
        EXPECT_EQ(s.nudgeAbsoluteUnits, expected.nudgeAbsoluteUnits);
        EXPECT_EQ(s.nudgeAbsoluteX, expected.nudgeAbsoluteX);
        EXPECT_EQ(s.nudgeAbsoluteY, expected.nudgeAbsoluteY);
    }
    // Leaves an empty section and the built-in record to whatever test runs next.
    freshSettings();
}

TEST(DesignerSettings, UnitsOutsideTheirListAreStoredAsZero)
{
    freshSettings();
    DesignerSettings::current().gridAbstractUnits = 5;
    DesignerSettings::current().gridAbsoluteUnits = -1;
    designer::SaveDesignerSettings();
    const QString section = designer::designerSettingsSection();
    // The default of 99 tells a stored 0 from a missing value. A stored 0 then loads as percent
    // for the abstract units and as inches for the absolute ones.
    EXPECT_EQ(settings::getProfileInt(section, QStringLiteral("GridAbstractUnits"), 99), 0);
    EXPECT_EQ(settings::getProfileInt(section, QStringLiteral("GridAbsoluteUnits"), 99), 0);
    freshSettings();
}
