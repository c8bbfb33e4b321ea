// A rectangle by its four edges, in screen pixels: how the main dialog and
// the detail window remember and hand over window placements.
#pragma once

struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const;   // right - left, clamped to the int range
    int Height() const;  // bottom - top, clamped to the int range
    bool operator==(const CRect&) const = default;
};
