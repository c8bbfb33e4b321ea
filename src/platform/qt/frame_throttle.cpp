#include "platform/qt/frame_throttle.h"

#include <algorithm>
#include <utility>

CFrameThrottle::CFrameThrottle(std::function<void()> flush, QObject* parent)
    : QObject(parent), m_flush(std::move(flush)), m_timer(this) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { Fire(); });
}

void CFrameThrottle::Request() {
    if (m_pending) return;
    m_pending = true;
    int delay = 0;
    if (m_sinceFlush.isValid()) delay = static_cast<int>(std::max<qint64>(0, kFrameMs - m_sinceFlush.elapsed()));
    m_timer.start(delay);
}

void CFrameThrottle::FlushNow() {
    if (!m_pending) return;
    m_timer.stop();
    Fire();
}

void CFrameThrottle::FlushIfDue() {
    if (!m_pending) return;
    if (m_sinceFlush.isValid() && m_sinceFlush.elapsed() < kFrameMs) return;
    m_timer.stop();
    Fire();
}

void CFrameThrottle::Cancel() {
    m_timer.stop();
    m_pending = false;
}

void CFrameThrottle::Fire() {
    m_pending = false;
    m_sinceFlush.start();
    ++m_flushes;
    // The flush may request again (new data while it ran); that waits for
    // the next frame.
    if (m_flush) m_flush();
}
