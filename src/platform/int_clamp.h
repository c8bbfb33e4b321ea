// Wide integers narrowed to int without wrapping around.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

// value, or INT_MIN / INT_MAX when it lies beyond int's range.
constexpr int ClampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}
