#include "platform/rect.h"

#include <climits>
#include <cstdint>

namespace {

int ClampToInt(std::int64_t value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int CRect::Width() const { return ClampToInt(static_cast<std::int64_t>(right) - left); }
int CRect::Height() const { return ClampToInt(static_cast<std::int64_t>(bottom) - top); }
