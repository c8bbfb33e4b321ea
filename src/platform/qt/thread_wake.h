// Wakes the UI thread from any thread, the way a posted window message
// does, without handing anything over through Qt: another thread only
// writes to an eventfd, and the UI thread's event loop sees it readable and
// runs the callback. The data itself always travels through our own queues
// (std::mutex), so ThreadSanitizer sees every hand-over, and no Qt call is
// ever made off the UI thread.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class CThreadWaker : public QObject {
public:
    // Create on the UI thread; onWake runs there, once per batch of wakes.
    explicit CThreadWaker(std::function<void()> onWake, QObject* parent = nullptr);
    ~CThreadWaker() override;
    CThreadWaker(const CThreadWaker&) = delete;
    CThreadWaker& operator=(const CThreadWaker&) = delete;

    // Callable from any thread, also while the UI thread is busy; wakes
    // coalesce until the UI thread gets to them. Never blocks.
    void Wake();
    bool IsValid() const { return m_fd >= 0; }

private:
    void OnReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_onWake;
};
