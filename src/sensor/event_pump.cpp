/*
 * Carries sensor events from producer threads to one consumer through a queue guarded by m_mutex.
 * PumpEventReceiver wraps each callback in a SensorEvent and pushes it; Push waits, drops or
 * queues according to the mode given to Open, and calls the wake callback when needed. The
 * consumer drains through TakeNext, which frees room for a waiting producer. Foreign code, such as
 * the wake callback or the release of discarded events, runs outside the lock.
 */
#include "sensor/event_pump.h"

#include <algorithm>
#include <utility>

SensorEvent SensorEvent::DataUpdated(ISensorDataReport* report) {
    SensorEvent e;
    e.kind = Kind::DataUpdated;
    e.report = ComPtr<ISensorDataReport>(report);  // AddRef: kept until handled
    return e;
}

SensorEvent SensorEvent::StateChanged(SensorState state) {
    SensorEvent e;
    e.kind = Kind::StateChanged;
    e.state = state;
    return e;
}

SensorEvent SensorEvent::Leave() {
    SensorEvent e;
    e.kind = Kind::Leave;
    return e;
}

SensorEvent SensorEvent::Sentences(std::string text) {
    SensorEvent e;
    e.kind = Kind::Sentences;
    e.text = std::move(text);
    return e;
}

SensorEvent SensorEvent::Other() {
    SensorEvent e;
    e.kind = Kind::Other;
    return e;
}

SensorEvent SensorEvent::Enter(ISensor* sensor, SensorState state) {
    SensorEvent e;
    e.kind = Kind::Enter;
    // As with a report, the event holds its own reference, so the sensor outlives the callback
    // that named it.
    e.sensor = ComPtr<ISensor>(sensor);
    e.state = state;
    return e;
}

SensorEvent SensorEvent::Departed(ISensor* sensor) {
    SensorEvent e;
    e.kind = Kind::Departed;
    e.sensor = ComPtr<ISensor>(sensor);
    return e;
}

SensorEvent SensorEvent::LogLine(std::string text) {
    SensorEvent e;
    e.kind = Kind::LogLine;
    e.text = std::move(text);
    return e;
}

namespace {

// What a pump that never waits may drop when full: the data of the moment.
// Everything else tells the window something it must hear.
bool MayDrop(SensorEvent::Kind kind) {
    return kind == SensorEvent::Kind::DataUpdated || kind == SensorEvent::Kind::Sentences ||
           kind == SensorEvent::Kind::Other;
}

}  // namespace

// Capacities are raised to at least 1, because with 0 a waiting push could never find room and
// would block until Close.
EventPump::EventPump(std::size_t capacity, std::function<void()> wake, std::size_t neverWaitCapacity)
    : m_capacity(std::max<std::size_t>(capacity, 1)),
      m_neverWaitCapacity(std::max<std::size_t>(neverWaitCapacity, 1)),
      m_wake(std::move(wake)) {}

EventPump::~EventPump() { Close(true); }

std::string EventPump::DroppedLine(std::uint64_t count) {
    return "GPSデータの受信が追いつかず、" + std::to_string(count) + "件を破棄しました\r\n";
}

// Appends directly, since Push would lock m_mutex a second time. The line may take the queue past
// its limit.
void EventPump::QueueDroppedLineLocked() {
    m_queue.push_back(SensorEvent::LogLine(DroppedLine(m_untold)));
    m_untold = 0;
    m_toldAt = std::chrono::steady_clock::now();
    ++m_stats.pushed;
}

bool EventPump::Push(SensorEvent event) {
    using namespace std::chrono_literals;
    bool wake = false;
    {
        std::unique_lock lock(m_mutex);
        if (!m_open) {
            ++m_stats.dropped;
            return false;  // event, and its report reference, released on return
        }
        // At the default limit of 8192, a report that finds 8192 events queued is dropped. A later
        // one may enter at 8191, but the count is normally told only at 4096 or below, or after a
        // second, so a queue hovering at its limit does not gain a line for every drop.
        if (m_overflow == Overflow::Drop) {
            const bool mayDrop = MayDrop(event.kind);
            if (mayDrop && m_queue.size() >= m_neverWaitCapacity) {
                ++m_untold;
                ++m_stats.overflowed;
                return false;
            }
            // The drops are told where they happened, once the window has
            // caught up, or each second while a flood goes on, and always
            // before anything that is never dropped.
            if (m_untold > 0 && (!mayDrop || m_queue.size() <= m_neverWaitCapacity / 2 ||
                                 std::chrono::steady_clock::now() - m_toldAt >= 1s))
                QueueDroppedLineLocked();
        } else if (m_queue.size() >= m_capacity) {
            ++m_stats.waits;
            const std::uint64_t closes = m_closes;
            m_notFull.wait(lock, [&] { return m_closes != closes || m_queue.size() < m_capacity; });
            // A close wins even if there is also room by now, so an event from before the close
            // cannot slip into a reopened pump.
            if (m_closes != closes) {
                ++m_stats.dropped;
                return false;
            }
        }
        const bool lazy = event.kind == SensorEvent::Kind::Sentences;
        m_queue.push_back(std::move(event));
        // m_woken keeps later pushes from waking again until the queue has been emptied. If only
        // sentences arrive, the first 31 wake nobody and the 32nd does; a report wakes at once.
        if (!m_woken && (!lazy || m_queue.size() >= kLazyWakeAt)) m_woken = wake = true;
        ++m_stats.pushed;
        m_stats.highWater = std::max(m_stats.highWater, m_queue.size());
    }
    // The lock is already released here, so a callback that drains on the spot does not deadlock.
    if (wake && m_wake) m_wake();
    return true;
}

// The queue is not cleared: events kept by Close(false) are still there and come out ahead of new
// ones.
void EventPump::Open(Overflow overflow) {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_overflow = overflow;
    m_untold = 0;
    m_toldAt = {};
}

void EventPump::Close(bool discardQueued) {
    std::deque<SensorEvent> discarded;  // released after the lock is dropped
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        // The count changes before the waiting producers are notified, so each of them sees the
        // close when it wakes.
        ++m_closes;
        // Drops not yet told of are told after what was queued.
        if (m_untold > 0 && !discardQueued) QueueDroppedLineLocked();
        m_untold = 0;
        if (discardQueued) {
            m_stats.dropped += m_queue.size();
            discarded.swap(m_queue);
            // TakeNext clears this flag only when it takes an event. Left set on an emptied queue,
            // it would keep later pushes from waking anyone.
            m_woken = false;
        }
    }
    // Every waiting producer has to leave, so waking just one would not do.
    m_notFull.notify_all();
}

bool EventPump::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool EventPump::TakeNext(SensorEvent& event, std::size_t& nextReport) {
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) return false;
        event = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_stats.handled;
        if (m_queue.empty()) m_woken = false;
        // A receiver's sentences come between its reports: they do not end
        // a run of reports queued behind one another.
        nextReport = 0;
        // With two sentences and then a report still queued, nextReport becomes 3. Drain then
        // announces the report only if its limit reaches that far: from count 0, a limit of 4 does
        // and a limit of 3 does not.
        for (std::size_t i = 0; i < m_queue.size(); ++i) {
            const SensorEvent::Kind kind = m_queue[i].kind;
            if (kind == SensorEvent::Kind::DataUpdated) nextReport = i + 1;
            if (kind != SensorEvent::Kind::Sentences) break;
        }
    }
    // One event taken makes room for one producer, so one is woken.
    m_notFull.notify_one();
    return true;
}

void EventPump::WakeIfQueued() {
    bool queued;
    {
        std::lock_guard lock(m_mutex);
        queued = !m_queue.empty();
        // Marks the wake as given before the lock is released, so a push arriving now does not add
        // a second one. Leftover sentences are woken for here even when fewer than 32 remain.
        if (queued) m_woken = true;
    }
    if (queued && m_wake) m_wake();
}

std::size_t EventPump::Size() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

EventPump::Overflow OverflowFor(ISensor* sensor) {
    if (!sensor) return EventPump::Overflow::Wait;
    void* marker = nullptr;
    if (FAILED(sensor->QueryInterface(IID_ISensorNeverWaits, &marker)) || !marker) return EventPump::Overflow::Wait;
    // Only the answer matters; the reference that came with it must be given back.
    static_cast<IUnknown*>(marker)->Release();
    return EventPump::Overflow::Drop;
}

EventPump::Stats EventPump::GetStats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

// The result of Push can be ignored, as a refused event releases its report by itself. In Wait
// mode this call may block the sensor's thread.
void PumpEventReceiver::OnSensorDataUpdated(ISensorDataReport* report) {
    m_pump.Push(SensorEvent::DataUpdated(report));
}

void PumpEventReceiver::OnSensorStateChanged(SensorState state) { m_pump.Push(SensorEvent::StateChanged(state)); }

void PumpEventReceiver::OnSensorLeave() { m_pump.Push(SensorEvent::Leave()); }

void PumpEventReceiver::OnSensorEvent() { m_pump.Push(SensorEvent::Other()); }

// The text is copied into the event, so the caller's string need not outlive the call.
void PumpEventReceiver::OnSensorNmeaSentences(const std::string& text) { m_pump.Push(SensorEvent::Sentences(text)); }

void PumpEventReceiver::OnSensorLogLine(const std::string& text) { m_pump.Push(SensorEvent::LogLine(text)); }

void PumpEventReceiver::OnSensorEnter(ISensor* sensor, SensorState state) {
    m_pump.Push(SensorEvent::Enter(sensor, state));
}

void PumpEventReceiver::OnSensorDeparted(ISensor* sensor) { m_pump.Push(SensorEvent::Departed(sensor)); }

// Stays 0 in Wait mode, because only Drop counts here and Open starts again from 0.
std::uint64_t EventPump::Untold() const {
    std::lock_guard lock(m_mutex);
    return m_untold;
}
