// Handing sensor events from the sensor's threads to the UI thread.
//
// The sensor calls our sink on threads of its own. We do not handle events
// there: every event (data updated with its report, state changed with the
// state, the sensor leaving, any other event) is handed to the UI thread,
// which owns every window and all the state kept from report to report, and
// the UI thread handles them one by one in the order they arrived. Report
// handling, the position file, the NMEA log, the message log and the detail
// window are thus only ever touched by one thread, and need no locks.
//
// The sensor's thread only queues. For a report it takes a reference
// (AddRef), so the report stays valid until the UI thread has handled it;
// the UI thread releases it after handling. The queue is bounded: when it is
// full the sensor's thread waits until the UI thread has made room
// (back-pressure), so memory stays bounded when reports come faster than
// they are handled, and while receiving no report is lost or reordered.
//
// A receiver's sentences (Sentences) are queued without waking the UI
// thread: nothing on screen waits for them, they only go to the NMEA log,
// and the report or state change that follows them wakes it anyway. They
// still keep their place in the order, and the UI thread is woken once
// kLazyWakeAt events have queued up (a receiver without a fix sends
// sentences and nothing else) so they never hold up the sensor. A sensor's
// line for the message log (LogLine) is queued the same way: it reaches the
// window in its place among the reports, never ahead of those still queued.
//
// A source that must never wait (it reads a server that would otherwise
// pile up data for it, such as gpsd) gets the pump opened with
// Overflow::Drop: a report, sentences or another event that finds the queue
// at kNeverWaitCapacity is dropped and counted instead, and the count goes
// into the queue as a log line (DroppedLine) where the dropped events would
// have been, as soon as there is room again and the window has caught up
// (or a second has passed since the last such line while a flood goes on),
// and at the latest when the pump is closed. What the window must hear is
// never dropped: state changes, the sensor leaving, log lines and arrivals
// or departures are queued beyond the limit (they are few: a sensor tells
// only changes of its state).
//
// The hand-over uses std::mutex and std::condition_variable only. Waking the
// UI thread is a callback the owner supplies: the dialog posts a queued call
// that drains the pump; tests notify a consumer thread.
//
// Stopping must never deadlock, whatever the sensor's thread is doing. Close
// wakes every producer waiting on a full queue and makes further pushes
// return at once (the event is dropped and its report released). The owner
// therefore closes the pump BEFORE it takes the sink away from the sensor,
// so a producer blocked here can never hold up SetEventSink(NULL), a new
// sensor choice or the end of the window. Since SetEventSink(NULL) does not
// wait for calls in progress, the owner then disconnects the sink
// (CSensorCallback::Disconnect), after which no push is running or will
// start, and only then may it destroy the pump.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <type_traits>

#include "platform/sensor_api.h"
#include "sensor/sensor_callback.h"

struct SensorEvent {
    enum class Kind { DataUpdated, StateChanged, Leave, Sentences, Other, Enter, Departed, LogLine };

    Kind kind = Kind::Other;
    // DataUpdated: the report, with a reference held until the event is
    // handled or dropped.
    ComPtr<ISensorDataReport> report;
    // StateChanged: the new state; Enter: the arriving sensor's.
    SensorState state = SENSOR_STATE_READY;
    // Sentences: the receiver's sentences as received, each with its CR LF;
    // LogLine: the line for the message log, with its CR LF.
    std::string text;
    // Enter and Departed: the sensor that arrived or left.
    ComPtr<ISensor> sensor;

    static SensorEvent DataUpdated(ISensorDataReport* report);
    static SensorEvent StateChanged(SensorState state);
    static SensorEvent Leave();
    static SensorEvent Sentences(std::string text);
    static SensorEvent Other();
    static SensorEvent Enter(ISensor* sensor, SensorState state);
    static SensorEvent Departed(ISensor* sensor);
    static SensorEvent LogLine(std::string text);
};

class EventPump {
public:
    struct Stats {
        std::size_t highWater = 0;     // longest the queue has been
        std::uint64_t pushed = 0;      // events taken into the queue
        std::uint64_t handled = 0;     // events handed to a drain handler
        std::uint64_t dropped = 0;     // refused while closed, or discarded by Close
        std::uint64_t waits = 0;       // pushes that had to wait for room
        std::uint64_t overflowed = 0;  // dropped by a full queue that never waits
    };

    // What a push does when the queue is full.
    enum class Overflow {
        Wait,  // waits for room (back-pressure): nothing is lost while open
        Drop,  // never waits: drops what may be dropped, and counts it
    };

    static constexpr std::size_t kDefaultCapacity = 256;
    // Queued sentence events that wake the UI thread by themselves.
    static constexpr std::size_t kLazyWakeAt = 32;
    static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    // The queue's limit with Overflow::Drop: several minutes of 10 Hz fixes
    // with their sentences, or seconds of a 1 kHz burst, before anything is
    // dropped.
    static constexpr std::size_t kNeverWaitCapacity = 8192;
    // The message-log line that tells how many events were dropped.
    static std::string DroppedLine(std::uint64_t count);

    // The pump starts closed. wake is called, never under the pump's lock,
    // when an event arrives and the UI thread has not been woken since the
    // queue was last emptied (sentence events: only once kLazyWakeAt are
    // queued), and again by a Drain that stops at its limit with events
    // left. It may be called on any
    // thread and must not block for long. A capacity of 0 counts as 1;
    // neverWaitCapacity is the queue's limit when opened with
    // Overflow::Drop.
    EventPump(std::size_t capacity, std::function<void()> wake, std::size_t neverWaitCapacity = kNeverWaitCapacity);
    // Closes, discarding whatever is queued. No push may be running.
    ~EventPump();
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    // Sensor side. Queues the event, waiting while the queue is full and the
    // pump open (Overflow::Wait). Returns false when the pump is closed, or
    // is closed while waiting, or (Overflow::Drop) the event was dropped for
    // want of room: the event is dropped and its report released.
    bool Push(SensorEvent event);

    // UI side. Opens with the given behaviour when full (OverflowFor tells
    // the one a sensor needs).
    void Open(Overflow overflow = Overflow::Wait);
    // Wakes every waiting producer; later pushes are refused. With
    // discardQueued the events still queued are dropped and their reports
    // released; otherwise a later Drain still hands them out. A producer
    // that was waiting when Close came never gets its event in, even when
    // the pump is opened again at once.
    void Close(bool discardQueued);
    bool IsOpen() const;

    // Takes queued events in order and calls handler(SensorEvent&) for each,
    // outside the lock (the handler may take its time, and may close the
    // pump; it must not push, which could wait on its own thread for room),
    // until the queue is empty or maxItems have been
    // handled; returns how many were handled. The event's report is released
    // when its handler returns. A Drain woken after Close(true) finds nothing
    // and returns 0.
    //
    // A handler may also take a second argument, bool reportFollows: true
    // when a report follows this event, with nothing but sentences between
    // them, that this same Drain hands out (it was queued already, and the
    // limit leaves room for it).
    // Work that only the newest report of a run needs can then be left to
    // that report.
    template <class Handler>
    std::size_t Drain(Handler&& handler, std::size_t maxItems = kAll) {
        std::size_t count = 0;
        SensorEvent event;
        std::size_t nextReport = 0;
        while (count < maxItems && TakeNext(event, nextReport)) {
            if constexpr (std::is_invocable_v<Handler&, SensorEvent&, bool>)
                handler(event, nextReport != 0 && count + nextReport < maxItems);
            else
                handler(event);
            event = SensorEvent();
            ++count;
        }
        if (count == maxItems) WakeIfQueued();
        return count;
    }

    std::size_t Size() const;
    std::size_t Capacity() const { return m_capacity; }
    // Drops not yet told of in the queue.
    std::uint64_t Untold() const;
    Stats GetStats() const;

private:
    // nextReport: how far behind the event taken the next report is queued,
    // with only sentence events between them (1: right behind it); 0 when
    // no report follows that way.
    bool TakeNext(SensorEvent& event, std::size_t& nextReport);
    void WakeIfQueued();

    const std::size_t m_capacity;
    const std::size_t m_neverWaitCapacity;
    const std::function<void()> m_wake;

    mutable std::mutex m_mutex;
    std::condition_variable m_notFull;
    std::deque<SensorEvent> m_queue;
    bool m_open = false;
    // The UI thread has been woken for what is queued.
    bool m_woken = false;
    // Counts closes, so a producer can tell that a Close happened while it
    // waited even if the pump has been opened again since.
    std::uint64_t m_closes = 0;
    Overflow m_overflow = Overflow::Wait;
    // Events dropped by Overflow::Drop and not yet told of in the queue, and
    // when that was last done.
    std::uint64_t m_untold = 0;
    std::chrono::steady_clock::time_point m_toldAt{};
    Stats m_stats;

    // Queues the line for m_untold. Called with the lock held.
    void QueueDroppedLineLocked();
};

// The pump behaviour a sensor needs: Drop for one that says its thread must
// never wait on its sink (see IID_ISensorNeverWaits), else Wait.
EventPump::Overflow OverflowFor(ISensor* sensor);

// The sink's target on the sensor's threads: queues each event into a pump,
// a sensor's line for the message log included.
class PumpEventReceiver final : public IEventRecive {
public:
    explicit PumpEventReceiver(EventPump& pump) : m_pump(pump) {}

    void OnSensorDataUpdated(ISensorDataReport* report) override;
    void OnSensorStateChanged(SensorState state) override;
    void OnSensorLeave() override;
    void OnSensorEvent() override;
    void OnSensorLogLine(const std::string& text) override;
    void OnSensorNmeaSentences(const std::string& text) override;
    void OnSensorEnter(ISensor* sensor, SensorState state) override;
    void OnSensorDeparted(ISensor* sensor) override;

private:
    EventPump& m_pump;
};
