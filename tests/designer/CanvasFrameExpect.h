// The canvas tests' comparison of frames: the unit exactly, every value to 1e-9.
#pragma once

#include "foundation/VekFrame.h"

#include <gtest/gtest.h>

namespace designer::test {

inline void expectFrame(const vekImage::TVekFrame& actual, const vekImage::TVekFrame& expected)
{
    constexpr double tolerance = 1e-9;
    EXPECT_EQ(actual.units, expected.units);
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
    EXPECT_NEAR(actual.rotation, expected.rotation, tolerance);
}

} // namespace designer::test
