#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/report_values.h"
#include "sensor/event_pump.h"
#include "sensor/memory_report.h"
#include "sensor/sensor_callback.h"
#include "support/scripted_sensor.h"

namespace {

using namespace std::chrono_literals;

// Where each test report keeps its sequence number.
const PROPERTYKEY& kSeqKey = SENSOR_DATA_TYPE_SATELLITES_USED_COUNT;

std::vector<ComPtr<MemoryReport>> MakeReports(int n) {
    std::vector<ComPtr<MemoryReport>> reports;
    reports.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto r = MemoryReport::Create();
        r->SetInt(kSeqKey, i);
        reports.push_back(std::move(r));
    }
    return reports;
}

// Waits for cond, polling; false after the timeout.
template <class Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds timeout = 20000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What one handled event looked like on the consumer's side.
struct Seen {
    SensorEvent::Kind kind;
    int seq = -1;
    ISensorDataReport* report = nullptr;
    SensorState state = SENSOR_STATE_READY;
};

// A consumer thread standing in for the UI thread: the pump's wake callback
// notifies it, and it drains the pump. Everything it records is read by the
// test only after Stop has joined it.
class UiThread {
public:
    explicit UiThread(std::size_t capacity, std::chrono::microseconds perEvent = 0us, bool start = true)
        : pump(capacity, [this] { Wake(); }), m_perEvent(perEvent) {
        if (start) Start();
    }
    ~UiThread() { Stop(); }

    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }
    long Wakes() const { return m_wakes.load(); }

    EventPump pump;
    std::vector<Seen> seen;
    std::size_t maxSizeSeen = 0;

private:
    void Wake() {
        m_wakes.fetch_add(1);
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
        }
        m_cv.notify_one();
    }
    void Run() {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_woken || m_stop; });
                if (m_stop && !m_woken) return;
                m_woken = false;
            }
            pump.Drain([this](SensorEvent& e) { Handle(e); });
        }
    }
    void Handle(SensorEvent& e) {
        maxSizeSeen = std::max(maxSizeSeen, pump.Size());
        Seen s{e.kind};
        if (e.kind == SensorEvent::Kind::DataUpdated) {
            s.report = e.report.Get();
            s.seq = ReadReportInt(e.report.Get(), kSeqKey);
        }
        s.state = e.state;
        seen.push_back(s);
        if (m_perEvent.count() > 0) std::this_thread::sleep_for(m_perEvent);
    }

    std::chrono::microseconds m_perEvent;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
    bool m_stop = false;
    std::atomic<long> m_wakes{0};
    std::thread m_thread;
};

// The whole road: sensor thread -> sink -> pump -> consumer thread.
struct Chain {
    explicit Chain(UiThread& ui) : receiver(ui.pump) {
        ISensorEvents* events = nullptr;
        EXPECT_TRUE(CreateSensorCallback(&receiver, &events));
        sink = ComPtr<ISensorEvents>::Attach(events);
        sensor->SetEventSink(sink.Get());
    }
    // The owner's order: close the pump, take the sink away, disconnect it.
    void Shutdown(EventPump& pump, bool discard) {
        pump.Close(discard);
        sensor->SetEventSink(nullptr);
        static_cast<CSensorCallback*>(sink.Get())->Disconnect();
    }
    PumpEventReceiver receiver;
    ComPtr<ScriptedSensor> sensor = ScriptedSensor::Create("GPS");
    ComPtr<ISensorEvents> sink;
};

struct DeliveryCase {
    const char* name;
    int reports;
    double rate;  // steps per second, 0 = as fast as possible
    std::size_t capacity;
};

class EventPumpDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(EventPumpDelivery, EveryReportArrivesOnceInOrderAndIsReleased) {
    const DeliveryCase& c = GetParam();
    auto reports = MakeReports(c.reports);
    UiThread ui(c.capacity);
    ui.pump.Open();
    Chain chain(ui);

    FiringScript script;
    script.State(SENSOR_STATE_INITIALIZING);
    for (const auto& r : reports) script.Report(r.Get());
    script.State(SENSOR_STATE_READY).Event().Leave().Rate(c.rate);
    const std::size_t steps = script.Steps().size();
    chain.sensor->StartFiring(std::move(script));
    chain.sensor->JoinFiring();
    EXPECT_EQ(steps, chain.sensor->DeliveredSteps());

    ASSERT_TRUE(WaitFor([&] { return ui.pump.GetStats().handled == steps; }));
    ui.Stop();
    chain.Shutdown(ui.pump, true);

    ASSERT_EQ(steps, ui.seen.size());
    EXPECT_EQ(SensorEvent::Kind::StateChanged, ui.seen.front().kind);
    EXPECT_EQ(SENSOR_STATE_INITIALIZING, ui.seen.front().state);
    for (int i = 0; i < c.reports; ++i) {
        const Seen& s = ui.seen[static_cast<std::size_t>(i) + 1];
        ASSERT_EQ(SensorEvent::Kind::DataUpdated, s.kind) << i;
        ASSERT_EQ(i, s.seq);
        ASSERT_EQ(static_cast<ISensorDataReport*>(reports[static_cast<std::size_t>(i)].Get()), s.report);
    }
    EXPECT_EQ(SensorEvent::Kind::StateChanged, ui.seen[steps - 3].kind);
    EXPECT_EQ(SENSOR_STATE_READY, ui.seen[steps - 3].state);
    EXPECT_EQ(SensorEvent::Kind::Other, ui.seen[steps - 2].kind);
    EXPECT_EQ(SensorEvent::Kind::Leave, ui.seen[steps - 1].kind);

    const EventPump::Stats stats = ui.pump.GetStats();
    EXPECT_EQ(steps, stats.pushed);
    EXPECT_EQ(0u, stats.dropped);
    EXPECT_LE(stats.highWater, c.capacity);
    EXPECT_LE(ui.maxSizeSeen, c.capacity);
    // No reference was kept anywhere: only the test's own is left.
    for (std::size_t i = 0; i < reports.size(); ++i) ASSERT_EQ(1, reports[i]->RefCountForTest()) << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, EventPumpDelivery,
                         ::testing::Values(DeliveryCase{"FastAsPossible", 20000, 0.0, EventPump::kDefaultCapacity},
                                           DeliveryCase{"ThousandPerSecond", 1000, 1000.0, EventPump::kDefaultCapacity},
                                           DeliveryCase{"TinyQueue", 3000, 0.0, 1}),
                         [](const ::testing::TestParamInfo<DeliveryCase>& testInfo) { return testInfo.param.name; });

TEST(EventPump, SlowConsumerKeepsTheQueueWithinItsCapacity) {
    constexpr std::size_t kCapacity = 8;
    constexpr int kReports = 400;
    auto reports = MakeReports(kReports);
    UiThread ui(kCapacity, 200us);
    ui.pump.Open();
    Chain chain(ui);

    FiringScript script;
    for (const auto& r : reports) script.Report(r.Get());
    chain.sensor->StartFiring(std::move(script));
    chain.sensor->JoinFiring();
    ASSERT_TRUE(WaitFor([&] { return ui.pump.GetStats().handled == kReports; }));
    ui.Stop();
    chain.Shutdown(ui.pump, true);

    const EventPump::Stats stats = ui.pump.GetStats();
    EXPECT_LE(stats.highWater, kCapacity);
    EXPECT_LE(ui.maxSizeSeen, kCapacity);
    EXPECT_GT(stats.waits, 0u);  // the producer did have to wait
    EXPECT_EQ(0u, stats.dropped);
    ASSERT_EQ(static_cast<std::size_t>(kReports), ui.seen.size());
    for (int i = 0; i < kReports; ++i) ASSERT_EQ(i, ui.seen[static_cast<std::size_t>(i)].seq);
    for (const auto& r : reports) ASSERT_EQ(1, r->RefCountForTest());
}

// Runs fn on a thread of its own and fails the whole run if it has not
// finished within the bound: a deadlock, not a slow machine.
template <class Fn>
void FinishesWithin(std::chrono::seconds bound, Fn fn) {
    std::packaged_task<void()> task(std::move(fn));
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "did not finish within " << bound.count() << " s: deadlock";
        std::fprintf(stderr, "deadlock: giving up\n");
        std::abort();
    }
    runner.join();
}

TEST(EventPump, ClosingWhileTheProducerIsBlockedOnAFullQueueReturnsPromptly) {
    constexpr std::size_t kCapacity = 4;
    auto reports = MakeReports(100);
    UiThread ui(kCapacity, 0us, /*start=*/false);  // nobody drains
    ui.pump.Open();
    Chain chain(ui);

    FiringScript script;
    for (const auto& r : reports) script.Report(r.Get());
    chain.sensor->StartFiring(std::move(script));
    ASSERT_TRUE(WaitFor([&] { return ui.pump.GetStats().waits > 0 && ui.pump.Size() == kCapacity; }));

    FinishesWithin(5s, [&] {
        chain.Shutdown(ui.pump, true);
        chain.sensor->StopFiring();
    });

    // A drain woken after the close finds nothing to hand out.
    EXPECT_EQ(0u, ui.pump.Drain([](SensorEvent&) { ADD_FAILURE() << "event after Close"; }));

    const EventPump::Stats stats = ui.pump.GetStats();
    EXPECT_EQ(0u, stats.handled);
    EXPECT_EQ(kCapacity, stats.pushed);
    EXPECT_GE(stats.dropped, kCapacity + 1);  // the queued ones and the blocked one
    for (const auto& r : reports) ASSERT_EQ(1, r->RefCountForTest());
}

TEST(EventPump, NothingPushedAfterCloseReachesTheHandler) {
    struct Case {
        bool discard;
        std::vector<int> drainedAfterClose;  // sequence numbers
    };
    for (const Case& c : {Case{true, {}}, Case{false, {1, 2}}}) {
        SCOPED_TRACE(c.discard ? "discard" : "keep");
        auto reports = MakeReports(4);
        EventPump pump(8, nullptr);
        EXPECT_FALSE(pump.Push(SensorEvent::DataUpdated(reports[0].Get())));  // starts closed
        pump.Open();
        EXPECT_TRUE(pump.Push(SensorEvent::DataUpdated(reports[1].Get())));
        EXPECT_TRUE(pump.Push(SensorEvent::DataUpdated(reports[2].Get())));
        EXPECT_EQ(2, reports[1]->RefCountForTest());  // the queue holds one

        pump.Close(c.discard);
        EXPECT_FALSE(pump.IsOpen());
        EXPECT_FALSE(pump.Push(SensorEvent::DataUpdated(reports[3].Get())));
        EXPECT_FALSE(pump.Push(SensorEvent::Leave()));

        std::vector<int> seqs;
        EXPECT_EQ(c.drainedAfterClose.size(),
                  pump.Drain([&](SensorEvent& e) { seqs.push_back(ReadReportInt(e.report.Get(), kSeqKey)); }));
        EXPECT_EQ(c.drainedAfterClose, seqs);
        for (const auto& r : reports) EXPECT_EQ(1, r->RefCountForTest());

        const EventPump::Stats stats = pump.GetStats();
        EXPECT_EQ(2u, stats.pushed);
        EXPECT_EQ(c.discard ? 5u : 3u, stats.dropped);

        // Opened again, the pump carries events as before.
        pump.Open();
        EXPECT_TRUE(pump.Push(SensorEvent::StateChanged(SENSOR_STATE_NO_DATA)));
        std::vector<SensorState> states;
        EXPECT_EQ(1u, pump.Drain([&](SensorEvent& e) { states.push_back(e.state); }));
        EXPECT_EQ(std::vector<SensorState>{SENSOR_STATE_NO_DATA}, states);
    }
}

TEST(EventPump, ProducersWaitingAcrossACloseAndReopenDropTheirEvents) {
    constexpr int kProducers = 8;
    EventPump pump(1, nullptr);
    pump.Open();
    auto reports = MakeReports(kProducers + 1);
    ASSERT_TRUE(pump.Push(SensorEvent::DataUpdated(reports[0].Get())));
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int i = 1; i <= kProducers; ++i) {
        producers.emplace_back([&, i] {
            if (pump.Push(SensorEvent::DataUpdated(reports[static_cast<std::size_t>(i)].Get()))) accepted.fetch_add(1);
        });
    }
    ASSERT_TRUE(WaitFor([&] { return pump.GetStats().waits == kProducers; }));

    // Stop and start again at once: however late the waiting producers
    // wake, the old run's events must not slip into the new one.
    pump.Close(false);
    pump.Open();
    FinishesWithin(5s, [&] {
        for (auto& t : producers) t.join();
    });
    EXPECT_EQ(0, accepted.load());
    EXPECT_EQ(1u, pump.Size());

    std::vector<int> seqs;
    pump.Drain([&](SensorEvent& e) { seqs.push_back(ReadReportInt(e.report.Get(), kSeqKey)); });
    EXPECT_EQ(std::vector<int>{0}, seqs);
    for (const auto& r : reports) EXPECT_EQ(1, r->RefCountForTest());
}

TEST(EventPump, WakesOnlyWhenTheQueueBecomesNonEmptyAndOutsideItsLock) {
    long wakes = 0;
    EventPump* self = nullptr;
    // Asking the pump for its size inside the callback would deadlock if
    // the callback ran under the pump's lock.
    EventPump pump(16, [&] {
        ++wakes;
        EXPECT_GT(self->Size(), 0u);
    });
    self = &pump;
    pump.Open();
    for (int i = 0; i < 5; ++i) pump.Push(SensorEvent::Other());
    EXPECT_EQ(1, wakes);

    // A drain that stops at its limit with events left asks to be run again.
    EXPECT_EQ(2u, pump.Drain([](SensorEvent&) {}, 2));
    EXPECT_EQ(2, wakes);
    EXPECT_EQ(3u, pump.Drain([](SensorEvent&) {}));
    EXPECT_EQ(2, wakes);
    EXPECT_EQ(0u, pump.Drain([](SensorEvent&) {}, 0));  // a limit of 0 with nothing left: no wake
    EXPECT_EQ(2, wakes);

    pump.Push(SensorEvent::Leave());
    EXPECT_EQ(3, wakes);
    // The handler may close the pump: the rest is not handed out.
    pump.Push(SensorEvent::Other());
    int handled = 0;
    EXPECT_EQ(1u, pump.Drain([&](SensorEvent&) {
        ++handled;
        pump.Close(true);
    }));
    EXPECT_EQ(1, handled);
    EXPECT_EQ(0u, pump.Size());
}

// Sentences wait in the queue without waking the UI thread until the next
// event that is for the window, or until kLazyWakeAt of them are queued;
// they keep their place in the order either way.
TEST(EventPump, SentencesWakeNobodyByThemselvesButKeepTheirPlace) {
    int wakes = 0;
    EventPump pump(EventPump::kDefaultCapacity, [&] { ++wakes; });
    pump.Open();
    pump.Push(SensorEvent::Sentences("$A\r\n"));
    pump.Push(SensorEvent::Sentences("$B\r\n"));
    EXPECT_EQ(0, wakes);
    pump.Push(SensorEvent::StateChanged(SENSOR_STATE_READY));
    EXPECT_EQ(1, wakes);
    pump.Push(SensorEvent::Sentences("$C\r\n"));
    std::string order;
    pump.Drain([&](SensorEvent& e) { order += e.kind == SensorEvent::Kind::Sentences ? e.text : "state;"; });
    EXPECT_EQ("$A\r\n$B\r\nstate;$C\r\n", order);

    // A receiver without a fix sends sentences only: they wake the UI
    // thread once enough of them have queued up.
    for (std::size_t i = 1; i < EventPump::kLazyWakeAt; ++i) pump.Push(SensorEvent::Sentences("$D\r\n"));
    EXPECT_EQ(1, wakes);
    pump.Push(SensorEvent::Sentences("$D\r\n"));
    EXPECT_EQ(2, wakes);
    pump.Push(SensorEvent::Leave());  // already woken for these
    EXPECT_EQ(2, wakes);
    EXPECT_EQ(EventPump::kLazyWakeAt + 1, pump.Drain([](SensorEvent&) {}));
    pump.Push(SensorEvent::Leave());
    EXPECT_EQ(3, wakes);
}

TEST(EventPump, ZeroCapacityCountsAsOneAndDestructionReleasesQueuedReports) {
    auto report = MemoryReport::Create();
    {
        EventPump pump(0, nullptr);
        EXPECT_EQ(1u, pump.Capacity());
        pump.Open();
        ASSERT_TRUE(pump.Push(SensorEvent::DataUpdated(report.Get())));
        EXPECT_EQ(2, report->RefCountForTest());
    }
    EXPECT_EQ(1, report->RefCountForTest());
}

TEST(EventPump, TellsTheHandlerWhenAReportFollowsInTheSameDrain) {
    auto report = MemoryReport::Create();
    using K = SensorEvent::Kind;
    struct Case {
        const char* what;
        std::vector<K> queued;
        std::size_t maxItems;
        std::vector<bool> expected;  // reportFollows for each event handed out
    } cases[] = {
        {"one report", {K::DataUpdated}, EventPump::kAll, {false}},
        {"a run of reports", {K::DataUpdated, K::DataUpdated, K::DataUpdated}, EventPump::kAll, {true, true, false}},
        {"a state change ends a run",
         {K::DataUpdated, K::StateChanged, K::DataUpdated, K::Leave},
         EventPump::kAll,
         {false, true, false, false}},
        {"the limit ends a run", {K::DataUpdated, K::DataUpdated, K::DataUpdated}, 2, {true, false}},
        {"sentences between reports do not end a run",
         {K::Sentences, K::DataUpdated, K::Sentences, K::Sentences, K::DataUpdated},
         EventPump::kAll,
         {true, true, true, true, false}},
        {"a report beyond the limit does not follow",
         {K::DataUpdated, K::Sentences, K::DataUpdated},
         2,
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventPump pump(16, nullptr);
        pump.Open();
        for (K kind : c.queued) {
            switch (kind) {
            case K::DataUpdated: pump.Push(SensorEvent::DataUpdated(report.Get())); break;
            case K::StateChanged: pump.Push(SensorEvent::StateChanged(SENSOR_STATE_READY)); break;
            case K::Leave: pump.Push(SensorEvent::Leave()); break;
            case K::Other: pump.Push(SensorEvent::Other()); break;
            case K::Sentences: pump.Push(SensorEvent::Sentences("$GPGGA,x*00\r\n")); break;
            case K::LogLine: pump.Push(SensorEvent::LogLine("line\r\n")); break;
            case K::Enter:
            case K::Departed: pump.Push(SensorEvent::Enter(nullptr, SENSOR_STATE_READY)); break;
            }
        }
        std::vector<bool> seen;
        std::vector<K> kinds;
        pump.Drain(
            [&](SensorEvent& e, bool reportFollows) {
                kinds.push_back(e.kind);
                seen.push_back(reportFollows);
            },
            c.maxItems);
        EXPECT_EQ(c.expected, seen);
        EXPECT_EQ(std::vector<K>(c.queued.begin(), c.queued.begin() + static_cast<long>(seen.size())), kinds);
    }
    // A handler of one argument still works as before.
    EventPump pump(4, nullptr);
    pump.Open();
    pump.Push(SensorEvent::Other());
    int handled = 0;
    EXPECT_EQ(1u, pump.Drain([&](SensorEvent&) { ++handled; }));
    EXPECT_EQ(1, handled);
}

}  // namespace

namespace {

// A sensor's line for the message log is an event of the pump like the
// others: it keeps its place among them.
TEST(PumpEventReceiver, LogLinesQueueInOrderWithTheOtherEvents) {
    EventPump pump(8, [] {});
    pump.Open();
    PumpEventReceiver receiver(pump);
    ComPtr<CSensorCallback> sink = CSensorCallback::Create(&receiver);
    ASSERT_TRUE(sink);
    EXPECT_EQ(1, sink->RefCountForTest());

    const ComPtr<SensorLogLine> line = SensorLogLine::Create("3件のデータを破棄しました\r\n");
    EXPECT_EQ(S_OK, sink->OnStateChanged(nullptr, SENSOR_STATE_NO_DATA));
    EXPECT_EQ(S_OK, sink->OnEvent(nullptr, SENSOR_EVENT_LOG_LINE, line.Get()));
    // A log-line event without its text is just an event.
    EXPECT_EQ(S_OK, sink->OnEvent(nullptr, SENSOR_EVENT_LOG_LINE, nullptr));
    const ComPtr<SensorLogLine> sentences = SensorLogLine::Create("$GPGGA,x*00\r\n");
    EXPECT_EQ(S_OK, sink->OnEvent(nullptr, SENSOR_EVENT_NMEA_SENTENCES, sentences.Get()));

    std::vector<SensorEvent::Kind> kinds;
    std::vector<std::string> texts;
    pump.Drain([&](SensorEvent& event) {
        kinds.push_back(event.kind);
        texts.push_back(event.text);
    });
    EXPECT_EQ((std::vector<SensorEvent::Kind>{SensorEvent::Kind::StateChanged, SensorEvent::Kind::LogLine,
                                              SensorEvent::Kind::Other, SensorEvent::Kind::Sentences}),
              kinds);
    EXPECT_EQ((std::vector<std::string>{"", "3件のデータを破棄しました\r\n", "", "$GPGGA,x*00\r\n"}), texts);
    sink->Disconnect();
}

}  // namespace

namespace {

// The count a drop line tells; -1 for a line that is not one.
long DroppedCount(const std::string& line) {
    const std::string head = "GPSデータの受信が追いつかず、";
    if (line.rfind(head, 0) != 0) return -1;
    const long count = std::atol(line.c_str() + head.size());
    return line == EventPump::DroppedLine(static_cast<std::uint64_t>(count)) ? count : -1;
}

struct Drained {
    std::vector<SensorEvent::Kind> kinds;
    std::vector<int> seqs;  // the reports' numbers
    long told = 0;          // the drops the lines told of
    std::vector<std::string> lines;
};

Drained DrainAll(EventPump& pump) {
    Drained d;
    pump.Drain([&](SensorEvent& e) {
        d.kinds.push_back(e.kind);
        if (e.kind == SensorEvent::Kind::DataUpdated) d.seqs.push_back(ReadReportInt(e.report.Get(), kSeqKey));
        if (e.kind == SensorEvent::Kind::LogLine) {
            d.lines.push_back(e.text);
            if (DroppedCount(e.text) > 0) d.told += DroppedCount(e.text);
        }
    });
    return d;
}

// Full, a pump that never waits drops reports at once and counts them; what
// the window must hear (state, leave, log lines) still gets in, after the
// line that tells the drops, and the dropped reports are released.
TEST(EventPumpNeverWaits, DropsReportsWhenFullButNeverStateLeaveOrLogLines) {
    constexpr std::size_t kLimit = 8;
    EventPump pump(
        2, [] {}, kLimit);
    pump.Open(EventPump::Overflow::Drop);
    auto reports = MakeReports(20);
    // Nobody drains: a push that waited would hang this thread.
    FinishesWithin(5s, [&] {
        for (const auto& r : reports) pump.Push(SensorEvent::DataUpdated(r.Get()));
        pump.Push(SensorEvent::Sentences("$GPGGA*00\r\n"));
        pump.Push(SensorEvent::StateChanged(SENSOR_STATE_NOT_AVAILABLE));
        pump.Push(SensorEvent::LogLine("own line\r\n"));
        pump.Push(SensorEvent::Leave());
    });
    EXPECT_EQ(13u, pump.GetStats().overflowed);
    EXPECT_EQ(0u, pump.GetStats().waits);
    for (std::size_t i = kLimit; i < reports.size(); ++i) ASSERT_EQ(1, reports[i]->RefCountForTest());

    const Drained d = DrainAll(pump);
    using K = SensorEvent::Kind;
    std::vector<K> expected(kLimit, K::DataUpdated);
    expected.insert(expected.end(), {K::LogLine, K::StateChanged, K::LogLine, K::Leave});
    EXPECT_EQ(expected, d.kinds);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), d.seqs);
    EXPECT_EQ((std::vector<std::string>{EventPump::DroppedLine(13), "own line\r\n"}), d.lines);
    for (const auto& r : reports) ASSERT_EQ(1, r->RefCountForTest());
}

// Drops are told before anything that is never dropped, also while the
// lines are spaced out in a flood (the window has not caught up, and a line
// was told only a moment ago).
TEST(EventPumpNeverWaits, DropsAreToldBeforeAStateThatFollowsThem) {
    EventPump pump(
        1, [] {}, 4);
    pump.Open(EventPump::Overflow::Drop);
    auto reports = MakeReports(10);
    for (int i = 0; i < 6; ++i) pump.Push(SensorEvent::DataUpdated(reports[static_cast<std::size_t>(i)].Get()));
    pump.Drain([](SensorEvent&) {}, 1);
    pump.Push(SensorEvent::DataUpdated(reports[6].Get()));  // room: the first two drops are told
    EXPECT_EQ(0u, pump.Untold());
    pump.Push(SensorEvent::DataUpdated(reports[7].Get()));
    pump.Push(SensorEvent::DataUpdated(reports[8].Get()));
    EXPECT_EQ(2u, pump.Untold());
    pump.Push(SensorEvent::StateChanged(SENSOR_STATE_NOT_AVAILABLE));
    const Drained d = DrainAll(pump);
    ASSERT_GE(d.kinds.size(), 2u);
    EXPECT_EQ(SensorEvent::Kind::LogLine, d.kinds[d.kinds.size() - 2]);
    EXPECT_EQ(SensorEvent::Kind::StateChanged, d.kinds.back());
    EXPECT_EQ((std::vector<std::string>{EventPump::DroppedLine(2), EventPump::DroppedLine(2)}), d.lines);
}

// The drop line goes where the dropped events would have been: after what
// was queued before them, before what comes once there is room again. A
// close tells drops not told yet; a discarding close drops them with the rest.
TEST(EventPumpNeverWaits, TellsTheDropsInTheirPlaceAndAtTheClose) {
    struct Case {
        const char* name;
        bool pushAfterRoom;  // a report arrives once the window has caught up
        bool close;
        bool discard;
        std::vector<SensorEvent::Kind> expected;
        std::vector<int> seqs;
    };
    using K = SensorEvent::Kind;
    const std::vector<Case> cases = {
        {"room again", true, false, false, {K::DataUpdated, K::DataUpdated, K::LogLine, K::DataUpdated}, {0, 1, 9}},
        {"closed", false, true, false, {K::DataUpdated, K::DataUpdated, K::LogLine}, {0, 1}},
        {"closed discarding", false, true, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventPump pump(
            1, [] {}, 2);
        pump.Open(EventPump::Overflow::Drop);
        auto reports = MakeReports(10);
        for (int i = 0; i < 5; ++i) pump.Push(SensorEvent::DataUpdated(reports[static_cast<std::size_t>(i)].Get()));
        EXPECT_EQ(3u, pump.Untold());
        Drained d;
        if (c.pushAfterRoom) {
            Drained first = DrainAll(pump);
            pump.Push(SensorEvent::DataUpdated(reports[9].Get()));
            d = DrainAll(pump);
            first.kinds.insert(first.kinds.end(), d.kinds.begin(), d.kinds.end());
            first.seqs.insert(first.seqs.end(), d.seqs.begin(), d.seqs.end());
            first.told += d.told;
            d = first;
        } else {
            if (c.close) pump.Close(c.discard);
            d = DrainAll(pump);
        }
        EXPECT_EQ(c.expected, d.kinds);
        EXPECT_EQ(c.seqs, d.seqs);
        EXPECT_EQ(c.discard ? 0 : 3, d.told);
        EXPECT_EQ(0u, pump.Untold());
    }
}

// A source flooding a slow window: the source never waits, every report is
// either handled (in order) or told of as dropped, and the count of each
// drop line adds up.
TEST(EventPumpNeverWaits, AFloodIsHandledOrToldOfAndTheSourceNeverWaits) {
    constexpr int kReports = 20000;
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false, stop = false;
    EventPump pump(
        4,
        [&] {
            std::lock_guard lock(mutex);
            woken = true;
            cv.notify_one();
        },
        64);
    std::vector<int> seqs;
    long told = 0;
    std::thread ui([&] {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return woken || stop; });
                if (stop && !woken) return;
                woken = false;
            }
            pump.Drain(
                [&](SensorEvent& e) {
                    if (e.kind == SensorEvent::Kind::DataUpdated)
                        seqs.push_back(ReadReportInt(e.report.Get(), kSeqKey));
                    if (e.kind == SensorEvent::Kind::LogLine) told += DroppedCount(e.text);
                    std::this_thread::sleep_for(20us);
                },
                16);
        }
    });
    pump.Open(EventPump::Overflow::Drop);
    FinishesWithin(30s, [&] {
        for (int i = 0; i < kReports; ++i) {
            auto r = MemoryReport::Create();
            r->SetInt(kSeqKey, i);
            pump.Push(SensorEvent::DataUpdated(r.Get()));
        }
    });
    pump.Close(false);
    ASSERT_TRUE(WaitFor([&] { return pump.Size() == 0; }));
    {
        std::lock_guard lock(mutex);
        stop = true;
        cv.notify_one();
    }
    ui.join();
    pump.Drain([&](SensorEvent& e) {
        if (e.kind == SensorEvent::Kind::LogLine) told += DroppedCount(e.text);
    });

    EXPECT_EQ(0u, pump.GetStats().waits);
    EXPECT_GT(told, 0);
    EXPECT_EQ(static_cast<long>(kReports), static_cast<long>(seqs.size()) + told);
    EXPECT_EQ(static_cast<std::uint64_t>(told), pump.GetStats().overflowed);
    for (std::size_t i = 1; i < seqs.size(); ++i) ASSERT_LT(seqs[i - 1], seqs[i]);
}

TEST(EventPumpNeverWaits, OnlyASensorThatAsksForItIsNotHeldUp) {
    EXPECT_EQ(EventPump::Overflow::Wait, OverflowFor(nullptr));
    EXPECT_EQ(EventPump::Overflow::Wait, OverflowFor(ScriptedSensor::Create("GPS").Get()));
}

}  // namespace
