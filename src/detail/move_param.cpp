/*
 * Keeps a control in place when its parent is resized, by storing each corner as a datum and
 * turning it back into a position later. Attach measures the control once and stores the data
 * through AnchorDatum; Reposition reads them back through AnchoredRect, so Attach has to come
 * first. Both measure in screen coordinates, which lets the control sit in another container than
 * the client area it follows. Reposition does not rewrite the data, so rounding does not add up
 * over many resizes.
 */
#include "detail/move_param.h"

#include <climits>
#include <cstdint>

#include "platform/int_clamp.h"

namespace {

enum class Follow { NearEdge, FarEdge, Proportion };

struct AxisFollow {
    Follow x;
    Follow y;
};

// Splits the combined type into one rule per axis, so that Datum and Position handle a single axis
// at a time. Type 0 and unknown numbers share the default.
AxisFollow FollowOf(int type) {
    switch (type) {
    case 1: return {Follow::FarEdge, Follow::NearEdge};
    case 2: return {Follow::NearEdge, Follow::FarEdge};
    case 3: return {Follow::FarEdge, Follow::FarEdge};
    case 4: return {Follow::Proportion, Follow::NearEdge};
    case 5: return {Follow::Proportion, Follow::FarEdge};
    case 6: return {Follow::NearEdge, Follow::Proportion};
    case 7: return {Follow::FarEdge, Follow::Proportion};
    case 8: return {Follow::Proportion, Follow::Proportion};
    default: return {Follow::NearEdge, Follow::NearEdge};
    }
}

// The datum of one coordinate on the axis running from `near` to `far`.
// Computed in 64 bits, so that far-off coordinates cannot overflow; C++
// integer division truncates toward zero, as wanted.
int Datum(Follow follow, int value, int nearEdge, int farEdge) {
    switch (follow) {
    case Follow::NearEdge: return ClampToInt(std::int64_t{value} - nearEdge);
    case Follow::FarEdge: return ClampToInt(std::int64_t{value} - farEdge);
    case Follow::Proportion: {
        // With edges 100 and 300, the value 150 gives 50 * 1000 / 200 = 250 thousandths.
        const std::int64_t extent = std::int64_t{farEdge} - nearEdge;
        // Must come before the division: an empty client area would divide by zero.
        if (extent <= 0) return 0;
        return ClampToInt((std::int64_t{value} - nearEdge) * 1000 / extent);
    }
    }
    return 0;
}

// The inverse of Datum for the same rule. Thousandths lose the fraction: offset 100 in a width of
// 300 is stored as 333 and comes back as 99.
int Position(Follow follow, int datum, int nearEdge, int farEdge) {
    switch (follow) {
    case Follow::NearEdge: return ClampToInt(std::int64_t{nearEdge} + datum);
    case Follow::FarEdge: return ClampToInt(std::int64_t{farEdge} + datum);
    case Follow::Proportion: {
        const std::int64_t extent = std::int64_t{farEdge} - nearEdge;
        // The datum 250 between edges 100 and 500 gives 100 + 400 * 250 / 1000 = 200. The divisor
        // is constant, so an empty extent needs no check here and yields the near edge.
        return ClampToInt(std::int64_t{nearEdge} + extent * datum / 1000);
    }
    }
    return nearEdge;
}

// A widget's own rectangle in screen coordinates: the client area of a
// window, the whole control for a child.
AnchorRect ScreenRect(const QWidget& widget) {
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    return {origin.x(), origin.y(), ClampToInt(std::int64_t{origin.x()} + widget.width()),
            ClampToInt(std::int64_t{origin.y()} + widget.height())};
}

}  // namespace

AnchorPoint AnchorDatum(int type, AnchorPoint point, const AnchorRect& client) {
    const AxisFollow follow = FollowOf(type);
    return {Datum(follow.x, point.x, client.left, client.right), Datum(follow.y, point.y, client.top, client.bottom)};
}

AnchorPoint AnchorPosition(int type, AnchorPoint datum, const AnchorRect& client) {
    const AxisFollow follow = FollowOf(type);
    return {Position(follow.x, datum.x, client.left, client.right),
            Position(follow.y, datum.y, client.top, client.bottom)};
}

AnchorRect AnchoredRect(int topLeftType, AnchorPoint topLeftDatum, int bottomRightType, AnchorPoint bottomRightDatum,
                        const AnchorRect& client) {
    const AnchorPoint topLeft = AnchorPosition(topLeftType, topLeftDatum, client);
    const AnchorPoint bottomRight = AnchorPosition(bottomRightType, bottomRightDatum, client);
    return {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void CMoveParam::Attach(QWidget* parent, QWidget* control, int bottomRightType) {
    if (!parent || !control) return;
    m_parent = parent;
    m_control = control;
    m_topLeftType = 0;
    m_bottomRightType = bottomRightType;

    // Both rectangles are taken in screen coordinates, so the window's own position cancels out of
    // the data.
    const AnchorRect client = ScreenRect(*parent);
    const AnchorRect box = ScreenRect(*control);
    const AnchorPoint topLeft = AnchorDatum(m_topLeftType, {box.left, box.top}, client);
    const AnchorPoint bottomRight = AnchorDatum(m_bottomRightType, {box.right, box.bottom}, client);
    m_topLeftX = topLeft.x;
    m_topLeftY = topLeft.y;
    m_bottomRightX = bottomRight.x;
    m_bottomRightY = bottomRight.y;
}

void CMoveParam::Reposition() {
    if (!m_parent || !m_control) return;
    const AnchorRect client = ScreenRect(*m_parent);
    // A bottom-right corner of type 3 with datum (-10, -10) ends 10 pixels inside both far edges,
    // so the control stretches with the client area.
    const AnchorRect target = AnchoredRect(m_topLeftType, {m_topLeftX, m_topLeftY}, m_bottomRightType,
                                           {m_bottomRightX, m_bottomRightY}, client);

    // Back into the coordinates of the widget the control sits in.
    QPoint topLeft(target.left, target.top);
    // setGeometry expects coordinates of the control's parent; a control without a parent is a
    // window and keeps the screen coordinates.
    if (QWidget* container = m_control->parentWidget()) topLeft = container->mapFromGlobal(topLeft);
    // A negative size (a client area smaller than the control's offsets)
    // makes the control empty; a widget is never given a negative size.
    const std::int64_t width = std::int64_t{target.right} - target.left;
    const std::int64_t height = std::int64_t{target.bottom} - target.top;
    m_control->setGeometry(topLeft.x(), topLeft.y(), width > 0 ? ClampToInt(width) : 0,
                           height > 0 ? ClampToInt(height) : 0);
    // Asks for a repaint even when the geometry came out unchanged.
    m_control->update();
}
