#include "platform/qt/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

std::int64_t Area(const QRect& r) { return r.isEmpty() ? 0 : std::int64_t{r.width()} * r.height(); }

// Distance between two rectangles along one axis (0 when they overlap).
std::int64_t Gap(int aStart, int aEnd, int bStart, int bEnd) {
    if (aEnd < bStart) return std::int64_t{bStart} - aEnd;
    if (bEnd < aStart) return std::int64_t{aStart} - bEnd;
    return 0;
}

int Clamp(std::int64_t value, int low, int high) {
    if (high < low) high = low;
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

}  // namespace

QList<QRect> AvailableScreenAreas() {
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) areas.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) areas.append(screen->availableGeometry());
    }
    return areas;
}

QRect NearestArea(const QRect& frame, const QList<QRect>& areas) {
    QRect best;
    std::int64_t bestOverlap = -1;
    std::int64_t bestDistance = INT64_MAX;
    for (const QRect& area : areas) {
        const std::int64_t overlap = Area(area.intersected(frame));
        if (overlap > 0 || bestOverlap > 0) {
            if (overlap > bestOverlap) {
                best = area;
                bestOverlap = overlap;
            }
            continue;
        }
        const std::int64_t dx = Gap(frame.left(), frame.right(), area.left(), area.right());
        const std::int64_t dy = Gap(frame.top(), frame.bottom(), area.top(), area.bottom());
        const std::int64_t distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            best = area;
            bestDistance = distance;
            bestOverlap = 0;
        }
    }
    return best;
}

QRect FitOnScreens(const QRect& frame, const QSize& minimum, const QList<QRect>& areas) {
    const QRect area = NearestArea(frame, areas);
    if (area.isEmpty()) return frame;
    const int width = std::min(std::max(frame.width(), minimum.width()), area.width());
    const int height = std::min(std::max(frame.height(), minimum.height()), area.height());
    const int x = Clamp(frame.x(), area.left(), area.left() + area.width() - width);
    const int y = Clamp(frame.y(), area.top(), area.top() + area.height() - height);
    return QRect(x, y, width, height);
}

QRect BesideFrame(const QRect& other, const QSize& size, const QList<QRect>& areas) {
    const QRect area = NearestArea(other, areas);
    const QRect candidates[] = {
        QRect(QPoint(other.right() + 1, other.top()), size),
        QRect(QPoint(other.left() - size.width(), other.top()), size),
        QRect(QPoint(other.left(), other.bottom() + 1), size),
        QRect(QPoint(other.left(), other.top() - size.height()), size),
    };
    QRect best;
    std::int64_t bestOverlap = INT64_MAX;
    for (const QRect& candidate : candidates) {
        // Slid along the edge it shares with other, into the area.
        const QRect fitted = area.isEmpty() ? candidate : FitOnScreens(candidate, size, {area});
        const std::int64_t overlap = Area(fitted.intersected(other));
        if (overlap == 0) return fitted;
        if (overlap < bestOverlap) {
            best = fitted;
            bestOverlap = overlap;
        }
    }
    return best;
}

QMargins FrameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}
