// Coalesces repaint requests to at most one per display frame.
//
// A view whose data changes with every report (the message log box, the
// detail text) asks for a repaint with Request() whenever its data changed;
// the throttle runs the view's flush once, at the next turn of the event
// loop, and never sooner than one frame (1/60 s) after the previous flush.
// Requests made meanwhile fold into the one flush, which shows the latest
// data. At a few reports a second every report is shown at once; under a
// flood the views show the latest state at the frame rate, while the data
// behind them still takes every report.
//
// Lives on the thread that owns the windows; not thread-safe.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

class CFrameThrottle : public QObject {
public:
    static constexpr int kFrameMs = 16;

    explicit CFrameThrottle(std::function<void()> flush, QObject* parent = nullptr);

    // Asks for a flush; cheap, and does nothing more when one is pending.
    void Request();
    // Runs a pending flush now (for a view about to be read or to go).
    void FlushNow();
    // Runs a pending flush now if a frame has passed since the last one:
    // for the end of a batch of work, so that the view catches up in the
    // same turn of the event loop rather than in one more.
    void FlushIfDue();
    // Forgets a pending flush without running it.
    void Cancel();
    bool Pending() const { return m_pending; }
    // How many flushes have run.
    unsigned long long Flushes() const { return m_flushes; }

private:
    void Fire();

    std::function<void()> m_flush;
    QTimer m_timer;
    QElapsedTimer m_sinceFlush;
    bool m_pending = false;
    unsigned long long m_flushes = 0;
};
