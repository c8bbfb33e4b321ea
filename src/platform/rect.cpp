/*
 * Computes the extents in 64 bits, since right - left can overflow int.
 */
#include "platform/rect.h"

#include <cstdint>

#include "platform/int_clamp.h"

int CRect::Width() const { return ClampToInt(static_cast<std::int64_t>(right) - left); }
int CRect::Height() const { return ClampToInt(static_cast<std::int64_t>(bottom) - top); }
