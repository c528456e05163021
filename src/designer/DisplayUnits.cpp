/*
 * Converts stored angles and proportions to the whole numbers shown and back; values that are not
 * finite show as 0.
 */
#include "designer/DisplayUnits.h"

#include <cmath>

namespace designer {

int TurnsToDegrees(double turns)
{
    if (!std::isfinite(turns))
        return 0;
    // The outer remainder catches rounding up to a full turn: 0.999 turns gives 359.64, rounds to
    // 360 and shows as 0.
    const double degrees = std::fmod(std::round(std::fmod(turns, 1.0) * 360.0), 360.0);
    int shown = static_cast<int>(degrees);
    if (shown < 0)
        shown += 360;
    return shown >= 180 ? shown - 360 : shown;
}

double DegreesToTurns(int degrees)
{
    int wrapped = (degrees % 360 + 360) % 360;
    return wrapped / 360.0;
}

int FractionToPercent(double fraction)
{
    if (!std::isfinite(fraction))
        return 0;
    return static_cast<int>(std::lround(fraction * 100.0));
}

double PercentToFraction(double percent)
{
    return percent * 0.01;
}

} // namespace designer
