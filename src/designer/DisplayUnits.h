// How the designer's dialogs show what the engine stores: angles are kept in turns and shown in
// whole degrees from -180 to 179; proportions are kept as fractions and shown in whole percent.
//
// Both round to the nearest whole value. The stored numbers are single precision, so a plain
// truncation shows 0.29 as 28 % and a dialog closed with OK would then write back 0.28: every
// OK without a change would make the value drift.
#pragma once

namespace designer {

// turns × 360 to the nearest degree, wrapped into -180 .. 179 (180 .. 359 show as -180 .. -1).
int TurnsToDegrees(double turns);
// ((degrees + 360) remainder 360) / 360: any whole degree, -180 and 180 alike, gives 0 .. < 1.
double DegreesToTurns(int degrees);

// fraction × 100 to the nearest whole percent.
int FractionToPercent(double fraction);
double PercentToFraction(double percent);

} // namespace designer
