/*
 * Checks the conversions between stored fractions and the whole degrees and percents shown,
 * including that a shown value survives being stored as a float.
 */
#include "designer/DisplayUnits.h"

#include <gtest/gtest.h>

namespace {

// Results are rounded and wrapped: 0.9999 turns is 359.96 degrees, which rounds to 360 and shows
// as 0, while half a turn shows as -180, never 180.
TEST(DisplayUnits, AnglesShowAsWholeDegreesFromMinus180To179)
{
    struct Case {
        float turns;
        int degrees;
    } cases[] = {
        {0.0f, 0},      {0.75f, -90},   {0.25f, 90},     {0.5f, -180},   {-0.125f, -45},
        {0.875f, -45},  {1.25f, 90},    {0.9999f, 0},    {0.0833333f, 30}, {0.4972222f, 179},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(designer::TurnsToDegrees(c.turns), c.degrees) << c.turns;
        // Stored as the engine stores it (single precision), then shown again: no drift.
        const float stored = static_cast<float>(designer::DegreesToTurns(c.degrees));
        EXPECT_EQ(designer::TurnsToDegrees(stored), c.degrees) << c.turns;
    }
    // Going back, negative angles wrap into 0 up to 1 turn: -90 gives 0.75.
    EXPECT_DOUBLE_EQ(designer::DegreesToTurns(-90), 0.75);
    EXPECT_DOUBLE_EQ(designer::DegreesToTurns(180), 0.5);
    EXPECT_DOUBLE_EQ(designer::DegreesToTurns(-180), 0.5);
    EXPECT_DOUBLE_EQ(designer::DegreesToTurns(360), 0.0);
}

TEST(DisplayUnits, EveryWholePercentSurvivesSinglePrecisionStorage)
{
    for (int percent = -200; percent <= 200; ++percent) {
        const float stored = static_cast<float>(designer::PercentToFraction(percent));
        ASSERT_EQ(designer::FractionToPercent(stored), percent);
    }
    // 180 is left out because it would come back as -180.
    for (int degrees = -180; degrees < 180; ++degrees) {
        const float stored = static_cast<float>(designer::DegreesToTurns(degrees));
        ASSERT_EQ(designer::TurnsToDegrees(stored), degrees);
    }
}

} // namespace
