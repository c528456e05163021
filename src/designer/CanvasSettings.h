// What the canvas reads of the designer's settings, through one accessor: the process-wide
// designer settings once they exist, until then a record with their initial values.
#pragma once

#include <cstdint>

namespace designer {

struct CanvasSettingsRecord {
    bool ShowRulers = true;
    bool ShowCutMarks = true;
    bool ShowGrid = false;
    bool SnapToGrid = true;
    bool GridAbstractAuto = true;
    int GridAbstractUnits = 0;        // 0 the design's unit, 1 percent
    float GridAbstractSpacing = 1.0f;
    std::uint32_t GridAbstractSubdivisions = 2;
    bool GridAbsoluteAuto = true;
    int GridAbsoluteUnits = 0;        // 0 inches, 1 centimetres, 2 percent
    float GridAbsoluteSpacing = 1.0f;
    std::uint32_t GridAbsoluteSubdivisions = 4;
    double NudgeAbstractX = 0.2;
    double NudgeAbstractY = 0.2;
    int NudgeAbsoluteUnits = 1;       // 0 inches, 1 millimetres
    double NudgeAbsoluteX = 0.2;
    double NudgeAbsoluteY = 0.2;
};

// The record the canvas reads; changing it takes effect at the canvas's next relayout.
CanvasSettingsRecord& CanvasSettings();

} // namespace designer
