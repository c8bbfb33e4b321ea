#include "platform/qt/thread_wake.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CThreadWaker::CThreadWaker(std::function<void()> onWake, QObject* parent)
    : QObject(parent), m_onWake(std::move(onWake)) {
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0) return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

CThreadWaker::~CThreadWaker() {
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0) ::close(m_fd);
}

void CThreadWaker::Wake() {
    if (m_fd < 0) {
        // No eventfd to be had: fall back to a queued call, which Qt makes
        // safe across threads (only ThreadSanitizer cannot see into it).
        QMetaObject::invokeMethod(
            this, [this] { OnReadable(); }, Qt::QueuedConnection);
        return;
    }
    const std::uint64_t one = 1;
    // A full counter (never in practice) only means a wake is pending already.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CThreadWaker::OnReadable() {
    std::uint64_t count = 0;
    while (m_fd >= 0 && ::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (m_onWake) m_onWake();
}
