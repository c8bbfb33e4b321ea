/*
 * Checks that 64-bit values and edge differences saturate at the ends of int instead of wrapping,
 * first through ClampToInt itself and then through the width and height of CRect.
 */
#include "platform/int_clamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/rect.h"

namespace {

TEST(ClampToInt, KeepsIntsAndStopsAtTheEnds) {
    const struct {
        std::int64_t value;
        int clamped;
    } cases[] = {
        {0, 0},
        {-1, -1},
        {INT_MAX, INT_MAX},
        {INT_MIN, INT_MIN},
        {std::int64_t{INT_MAX} + 1, INT_MAX},
        {std::int64_t{INT_MIN} - 1, INT_MIN},
        {INT64_MAX, INT_MAX},
        {INT64_MIN, INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(c.clamped, ClampToInt(c.value)) << c.value;
    // Compiles only while ClampToInt stays usable in constant expressions.
    static_assert(ClampToInt(std::int64_t{1} << 40) == INT_MAX);
}

// INT_MAX - INT_MIN is 4294967295, too large for an int, so the widest rectangle reports INT_MAX.
// An inverted one keeps its negative size: 10 - 110 = -100.
TEST(CRect, WidthAndHeightDoNotOverflow) {
    const struct {
        CRect r;
        int width, height;
    } cases[] = {
        {{10, 20, 110, 70}, 100, 50},
        {{110, 70, 10, 20}, -100, -50},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, INT_MAX, INT_MAX},
        {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, INT_MIN, INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.width, c.r.Width());
        EXPECT_EQ(c.height, c.r.Height());
    }
}

}  // namespace
