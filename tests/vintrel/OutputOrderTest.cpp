#include "vintrel/OutputOrder.h"

#include <gtest/gtest.h>

namespace {

TEST(VintrelOutputOrder, ChoosingAKindSwapsItWithThePositionThatHeldIt)
{
    struct Case {
        std::array<std::int32_t, 3> start;
        int position;
        std::int32_t kind;
        std::array<std::int32_t, 3> expected;
    } cases[] = {
        {{0, 1, 2}, 0, 2, {2, 1, 0}}, // groups first: position 3 takes pack items
        {{0, 1, 2}, 1, 1, {0, 1, 2}}, // the kind it already holds
        {{2, 0, 1}, 2, 0, {2, 1, 0}},
        {{0, 1, 2}, 3, 0, {0, 1, 2}}, // no such position
    };
    for (const Case& c : cases) {
        OutputOrderChoice choice{c.start};
        choice.Choose(c.position, c.kind);
        EXPECT_EQ(choice.order, c.expected) << c.position << " " << c.kind;
    }
}

} // namespace
