// Control anchoring: where each corner type puts a control after its parent
// was resized, with integer arithmetic truncating toward zero, and the
// widget path that reads and moves real widgets.
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include "detail/move_param.h"

namespace {

// Attaches a corner of the given type at `point` in `before` and places it
// again in `after`.
AnchorPoint Replace(int type, AnchorPoint point, const AnchorRect& before, const AnchorRect& after) {
    return AnchorPosition(type, AnchorDatum(type, point, before), after);
}

}  // namespace

// Found by argument-dependent lookup, so beside the types: in this file only.
static std::ostream& operator<<(std::ostream& os, const AnchorPoint& p) {
    return os << "(" << p.x << ", " << p.y << ")";
}
static std::ostream& operator<<(std::ostream& os, const AnchorRect& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

TEST(AnchorArithmetic, EveryTypeFollowsItsEdgesOrProportions) {
    // A point 100 px from the left and 50 px from the top of a 300 x 200
    // client area, which then doubles to 600 x 400 and moves on the screen.
    const AnchorRect before{1000, 500, 1300, 700};
    const AnchorRect after{2000, 100, 2600, 500};
    const AnchorPoint point{1100, 550};
    struct Case {
        int type;
        AnchorPoint datum;
        AnchorPoint placed;  // relative to the new client area's top-left
    } cases[] = {
        {0, {100, 50}, {100, 50}},    {1, {-200, 50}, {400, 50}},
        {2, {100, -150}, {100, 250}}, {3, {-200, -150}, {400, 250}},
        {4, {333, 50}, {199, 50}},                                  // 100/300 -> 333 per mille -> 199.8 px
        {5, {333, -150}, {199, 250}}, {6, {100, 250}, {100, 100}},  // 50/200 -> 250 per mille
        {7, {-200, 250}, {400, 100}}, {8, {333, 250}, {199, 100}},
        {9, {100, 50}, {100, 50}},  // unknown types behave as type 0
        {-1, {100, 50}, {100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.datum, AnchorDatum(c.type, point, before));
        const AnchorPoint placed = Replace(c.type, point, before, after);
        EXPECT_EQ((AnchorPoint{after.left + c.placed.x, after.top + c.placed.y}), placed);
    }
}

TEST(AnchorArithmetic, FixedCornersKeepPositionAndSizeWhateverTheClientArea) {
    const AnchorRect attached{0, 0, 300, 200};
    const AnchorRect control{20, 30, 120, 60};
    const AnchorPoint tl = AnchorDatum(0, {control.left, control.top}, attached);
    const AnchorPoint br = AnchorDatum(0, {control.right, control.bottom}, attached);
    for (const AnchorRect& client :
         {AnchorRect{0, 0, 900, 700}, AnchorRect{0, 0, 10, 5}, AnchorRect{0, 0, 0, 0}, AnchorRect{0, 0, 300, 200}}) {
        SCOPED_TRACE(client);
        EXPECT_EQ(control, AnchoredRect(0, tl, 0, br, client));
    }
}

TEST(AnchorArithmetic, StretchedControlKeepsItsMarginsAndPassesNegativeSizesOn) {
    // Right edge 10 px and bottom edge 12 px inside a 300 x 200 client area.
    const AnchorRect attached{0, 0, 300, 200};
    const AnchorPoint tl = AnchorDatum(0, {20, 30}, attached);
    const AnchorPoint br = AnchorDatum(3, {290, 188}, attached);
    EXPECT_EQ((AnchorPoint{-10, -12}), br);

    struct Case {
        AnchorRect client;
        AnchorRect expected;
    } cases[] = {
        {{0, 0, 500, 400}, {20, 30, 490, 388}},        // grows
        {{0, 0, 100, 80}, {20, 30, 90, 68}},           // shrinks
        {{0, 0, 25, 35}, {20, 30, 15, 23}},            // smaller than the offsets: width -5, height -7
        {{-40, -50, 260, 150}, {-20, -20, 250, 138}},  // moved on the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        const AnchorRect placed = AnchoredRect(0, tl, 3, br, c.client);
        EXPECT_EQ(c.expected, placed);
    }
    const AnchorRect tiny = AnchoredRect(0, tl, 3, br, {0, 0, 25, 35});
    EXPECT_EQ(-5, tiny.right - tiny.left);
    EXPECT_EQ(-7, tiny.bottom - tiny.top);
}

TEST(AnchorArithmetic, ProportionsUsePerMilleAndTruncateTowardZero) {
    struct Case {
        const char* what;
        int coordinate;  // x of the corner at attach time
        AnchorRect before;
        int datum;
        AnchorRect after;
        int placed;  // x after the resize
    } cases[] = {
        {"75 px of 300 is 250 per mille; 401 * 250 / 1000 = 100.25", 75, {0, 0, 300, 100}, 250, {0, 0, 401, 100}, 100},
        {"the same with the client area away from the screen origin",
         575,
         {500, 0, 800, 100},
         250,
         {-1000, 0, -599, 100},
         -900},
        {"a corner left of the client area: -1000/300 = -3.33 and -401 * 3 / 1000 = -1.2",
         -1,
         {0, 0, 300, 100},
         -3,
         {0, 0, 401, 100},
         -1},
        {"-75 px of 300 is -250 per mille; 401 * -250 / 1000 = -100.25 gives -100, not -101",
         -75,
         {0, 0, 300, 100},
         -250,
         {0, 0, 401, 100},
         -100},
        {"width 0 at attach time: the datum stays 0, the corner follows the left edge",
         40,
         {10, 0, 10, 100},
         0,
         {50, 0, 450, 100},
         50},
        {"a negative width at attach time as well", 40, {10, 0, 5, 100}, 0, {50, 0, 450, 100}, 50},
        {"far-off coordinates do not overflow", 3000000, {0, 0, 300, 100}, 10000000, {0, 0, 3000, 100}, 30000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnchorPoint datum = AnchorDatum(4, {c.coordinate, 50}, c.before);
        EXPECT_EQ(c.datum, datum.x);
        EXPECT_EQ(c.placed, AnchorPosition(4, datum, c.after).x);
    }
    // The same arithmetic on the y axis, including a height of 0.
    EXPECT_EQ(250, AnchorDatum(6, {0, 75}, {0, 0, 100, 300}).y);
    EXPECT_EQ(100, AnchorPosition(6, {0, 250}, {0, 0, 100, 401}).y);
    EXPECT_EQ(0, AnchorDatum(8, {0, 75}, {0, 0, 100, 0}).y);
    EXPECT_EQ((AnchorPoint{0, 0}), AnchorDatum(8, {30, 75}, {0, 0, 0, 0}));
}

TEST(MoveParam, MovesRealWidgetsAndIgnoresMissingOnes) {
    auto parent = std::make_unique<QWidget>();
    parent->resize(300, 200);
    auto* stretched = new QWidget(parent.get());
    stretched->setGeometry(20, 30, 270, 158);  // 10 px right and 12 px bottom margin
    auto* fixed = new QWidget(parent.get());
    fixed->setGeometry(5, 6, 40, 20);
    auto* loose = new QWidget(parent.get());
    loose->setGeometry(1, 2, 3, 4);

    CMoveParam unattached;
    EXPECT_FALSE(unattached.IsAttached());
    unattached.Reposition();  // nothing to move

    CMoveParam missing;
    missing.Attach(parent.get(), nullptr, 3);
    EXPECT_FALSE(missing.IsAttached());
    missing.Attach(nullptr, loose, 3);
    EXPECT_FALSE(missing.IsAttached());
    missing.Reposition();

    CMoveParam stretch;
    stretch.Attach(parent.get(), stretched, 3);
    ASSERT_TRUE(stretch.IsAttached());
    EXPECT_EQ(0, stretch.m_topLeftType);
    EXPECT_EQ(20, stretch.m_topLeftX);
    EXPECT_EQ(30, stretch.m_topLeftY);
    EXPECT_EQ(3, stretch.m_bottomRightType);
    EXPECT_EQ(-10, stretch.m_bottomRightX);
    EXPECT_EQ(-12, stretch.m_bottomRightY);
    CMoveParam keep;
    keep.Attach(parent.get(), fixed, 0);

    parent->resize(500, 400);
    // The control's current geometry is not consulted.
    stretched->setGeometry(0, 0, 1, 1);
    stretch.Reposition();
    keep.Reposition();
    EXPECT_EQ(QRect(20, 30, 470, 358), stretched->geometry());
    EXPECT_EQ(QRect(5, 6, 40, 20), fixed->geometry());
    EXPECT_EQ(QRect(1, 2, 3, 4), loose->geometry());

    // Smaller than the offsets: the negative size arrives as an empty widget.
    parent->resize(15, 20);
    stretch.Reposition();
    EXPECT_EQ(QPoint(20, 30), stretched->pos());
    EXPECT_EQ(QSize(0, 0), stretched->size());

    // A control deleted while attached is no longer touched.
    delete stretched;
    EXPECT_FALSE(stretch.IsAttached());
    stretch.Reposition();
}
