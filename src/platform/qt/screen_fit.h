// Keeping windows where the user can reach them: sizes limited to the
// screen, places moved onto the nearest screen, and a free place beside
// another window. Rectangles are window frames in screen coordinates; the
// areas are the screens' available areas (without panels).
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The available areas of all screens, the primary screen's first.
QList<QRect> AvailableScreenAreas();

// The area that holds the largest part of frame, or, when none holds any of
// it, the one nearest to it. An empty rectangle without areas.
QRect NearestArea(const QRect& frame, const QList<QRect>& areas);

// frame with its size limited to [minimum, area] and moved as little as
// needed to lie wholly in the nearest area. A minimum larger than the area
// gives way to the area.
QRect FitOnScreens(const QRect& frame, const QSize& minimum, const QList<QRect>& areas);

// A frame of the given size beside the frame "other" (right of it, else left,
// else below, else above), inside other's area; narrowed or lowered down to
// minimum where that makes it fit; where no side has room even so, the place
// with the least overlap.
QRect BesideFrame(const QRect& other, const QSize& size, const QSize& minimum, const QList<QRect>& areas);

// Once the window system has shown and framed window (its frame known), a
// frame that reaches beyond the screen it is on is moved onto it, once. For
// a window placed before it was shown, when only its client size was known.
void KeepFrameOnScreenWhenShown(QWidget& window);

// The frame's extent around the client area of a shown top-level window, as
// the window system reports it; empty while it has not said (not shown yet,
// or no window manager).
QMargins FrameMargins(const QWidget& window);

// Whether the window system tells and takes windows' places on the screen.
// Wayland does neither: a window's place reads as 0,0 there and is the
// compositor's choice.
bool WindowSystemHasPlaces();
