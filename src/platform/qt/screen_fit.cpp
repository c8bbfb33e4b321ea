#include "platform/qt/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWindow>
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

QRect BesideFrame(const QRect& other, const QSize& size, const QSize& minimum, const QList<QRect>& areas) {
    const QRect area = NearestArea(other, areas);
    // Each side in turn, narrowed (or lowered) to the room there is as long
    // as the minimum still fits, then slid along other's edge into the area.
    const int roomRight = area.isEmpty() ? size.width() : area.left() + area.width() - (other.right() + 1);
    const int roomLeft = area.isEmpty() ? size.width() : other.left() - area.left();
    const int roomBelow = area.isEmpty() ? size.height() : area.top() + area.height() - (other.bottom() + 1);
    const int roomAbove = area.isEmpty() ? size.height() : other.top() - area.top();
    const int wRight = std::max(std::min(size.width(), roomRight), minimum.width());
    const int wLeft = std::max(std::min(size.width(), roomLeft), minimum.width());
    const int hBelow = std::max(std::min(size.height(), roomBelow), minimum.height());
    const int hAbove = std::max(std::min(size.height(), roomAbove), minimum.height());
    const QRect candidates[] = {
        QRect(other.right() + 1, other.top(), wRight, size.height()),
        QRect(other.left() - wLeft, other.top(), wLeft, size.height()),
        QRect(other.left(), other.bottom() + 1, size.width(), hBelow),
        QRect(other.left(), other.top() - hAbove, size.width(), hAbove),
    };
    QRect best;
    std::int64_t bestOverlap = INT64_MAX;
    for (const QRect& candidate : candidates) {
        const QRect fitted = area.isEmpty() ? candidate : FitOnScreens(candidate, minimum, {area});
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

namespace {

// Watches a widget until it is shown, then its window until it is exposed
// with a known frame; fits the frame then and goes.
class FrameKeeper : public QObject {
public:
    explicit FrameKeeper(QWidget& window) : QObject(&window), m_window(window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Show && m_window.windowHandle() && !m_watching) {
            m_window.windowHandle()->installEventFilter(this);
            m_watching = true;
        } else if (m_watching && !m_done &&
                   ((watched == m_window.windowHandle() && event->type() == QEvent::Expose) ||
                    (watched == &m_window && event->type() == QEvent::Move)) &&
                   !FrameMargins(m_window).isNull()) {
            m_done = true;
            const QRect frame = m_window.frameGeometry();
            const QRect fitted = FitOnScreens(frame, frame.size(), AvailableScreenAreas());
            if (fitted.topLeft() != frame.topLeft()) m_window.move(fitted.topLeft());
            deleteLater();
        }
        return false;
    }

private:
    QWidget& m_window;
    bool m_watching = false;
    bool m_done = false;
};

}  // namespace

void KeepFrameOnScreenWhenShown(QWidget& window) { new FrameKeeper(window); }

bool WindowSystemHasPlaces() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
