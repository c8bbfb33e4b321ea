// Keeping a control in place, or stretching it, when its dialog is resized.
//
// For each corner of a control the record remembers where it stood relative
// to the parent's client area when it was attached, and re-places the
// control from that after every size change. Each corner has an anchor type
// that chooses, separately for x and y, what the corner follows:
//
//   type  x follows               y follows
//   0     left edge               top edge
//   1     right edge              top edge
//   2     left edge               bottom edge
//   3     right edge              bottom edge
//   4     proportion of width     top edge
//   5     proportion of width     bottom edge
//   6     left edge               proportion of height
//   7     right edge              proportion of height
//   8     proportion of width     proportion of height
//
// For an edge the datum is a signed distance in pixels from that edge; for a
// proportion it is the position in thousandths of the client width or
// height, from the left or top edge. All divisions truncate toward zero.
// A type outside 0..8 is taken as type 0.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/rect.h"

// A rectangle by its edges, right and bottom exclusive (right - left is the
// width), in whatever coordinates the caller uses.
using AnchorRect = CRect;

struct AnchorPoint {
    int x = 0;
    int y = 0;
    bool operator==(const AnchorPoint&) const = default;
};

// The datum of the point (x, y) for a corner of the given type, relative to
// the client rectangle `client`. A proportion of a width or height of 0 or
// less leaves its datum at 0.
AnchorPoint AnchorDatum(int type, AnchorPoint point, const AnchorRect& client);

// The point a corner of the given type and datum stands at in `client`.
AnchorPoint AnchorPosition(int type, AnchorPoint datum, const AnchorRect& client);

// Where the whole control goes: the top-left corner from its type and datum,
// the bottom-right one from its own. Width or height may come out negative
// when the client area is smaller than the control's fixed offsets; they are
// handed on as they are.
AnchorRect AnchoredRect(int topLeftType, AnchorPoint topLeftDatum, int bottomRightType, AnchorPoint bottomRightDatum,
                        const AnchorRect& client);

class CMoveParam {
public:
    CMoveParam() = default;
    virtual ~CMoveParam() = default;
    CMoveParam(const CMoveParam&) = delete;
    CMoveParam& operator=(const CMoveParam&) = delete;

    // Fills the record from the current layout: the top-left corner gets
    // type 0, the bottom-right corner bottomRightType. Leaves the record
    // unattached when either widget is missing.
    void Attach(QWidget* parent, QWidget* control, int bottomRightType);

    // Moves and sizes the control from the record and the parent's current
    // client area. Does nothing while unattached, or once either widget is
    // gone. The control's current geometry is not consulted; a negative
    // width or height makes it empty.
    void Reposition();

    bool IsAttached() const { return m_parent && m_control; }

    // The record does not own the two widgets; a widget deleted while
    // attached simply reads as missing.
    QPointer<QWidget> m_parent;
    QPointer<QWidget> m_control;
    int m_topLeftType = 0;
    int m_topLeftX = 0;
    int m_topLeftY = 0;
    int m_bottomRightType = 0;
    int m_bottomRightX = 0;
    int m_bottomRightY = 0;
};
