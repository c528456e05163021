// The designer's process-wide settings: what the canvas shows (rulers, cut marks, grid), whether
// objects snap to the grid, how the grid is spaced for the two families of designs and how far
// one nudge moves a selection. Read directly by the canvas, the view and the tools bar; loaded
// from the profile section "Designer Settings" at start-up and saved there at exit.
// QtCore only: the shell loads and saves it without a window.
#pragma once

#include <QString>

#include <cstdint>

namespace designer {

struct DesignerSettings {
    // Grid units of designs measured in their own unit (frame units 1).
    enum AbstractUnits : int { AbstractUnitsUnits = 0, AbstractUnitsPercent = 1 };
    // Grid units of designs measured in inches or millimetres.
    enum AbsoluteUnits : int { AbsoluteUnitsInches = 0, AbsoluteUnitsCm = 1, AbsoluteUnitsPercent = 2 };
    // Unit of the absolute nudge distances.
    enum NudgeUnits : int { NudgeInches = 0, NudgeMillimetres = 1 };

    bool showRulers = true;
    bool showCutMarks = true;
    bool showGrid = false;
    bool snapToGrid = true;

    bool gridAbstractAuto = true;
    int gridAbstractUnits = AbstractUnitsUnits;
    float gridAbstractSpacing = 1.0f;
    std::uint32_t gridAbstractSubdivisions = 2;

    bool gridAbsoluteAuto = true;
    int gridAbsoluteUnits = AbsoluteUnitsInches;
    float gridAbsoluteSpacing = 1.0f;
    std::uint32_t gridAbsoluteSubdivisions = 4;

    double nudgeAbstractX = 0.2;
    double nudgeAbstractY = 0.2;
    int nudgeAbsoluteUnits = NudgeMillimetres;
    double nudgeAbsoluteX = 0.2;
    double nudgeAbsoluteY = 0.2;

    // Fixed, never stored (Windows colour values): the grid's marker points are drawn by
    // inverting what lies beneath; its dashed lines are red.
    static constexpr std::uint32_t MarkerColour = 0xFF000000u;
    static constexpr std::uint32_t GridColour = 0x000000FFu;

    // The one record of the process.
    static DesignerSettings& current();
};

// The profile section the settings live in.
QString designerSettingsSection();

void LoadDesignerSettings();
void SaveDesignerSettings();

// The text a spacing or nudge is stored as: the shortest decimal that reads back as the same
// value. (One decimal place was kept before: a nudge of 0.04 came back as 0 after a restart.)
QString FormatSettingNumber(float value);
QString FormatSettingNumber(double value);
// The number at the start of a stored text (leading blanks and a sign allowed); 0 when the
// text does not begin with a finite number. Old one-decimal texts read as they always did.
double ParseSettingNumber(const QString& text);

} // namespace designer
