/*
 * Tests the COM sink CSensorCallback, which turns ISensorEvents calls into calls on an
 * IEventRecive target. Targets that record, count or block sit at the far end, and the calls come
 * either directly from the test or from a ScriptedSensor that holds the sink. The first tests
 * check reference counts, arguments and forwarding on one thread; the last two run Disconnect
 * against calls made on other threads. The sink keeps a plain pointer to its target, so targets
 * are declared before the sink and outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "sensor/memory_report.h"
#include "sensor/sensor_callback.h"
#include "support/scripted_sensor.h"

namespace {

// Records what reaches it; used from one thread at a time in these tests
// unless noted.
class RecordingTarget : public IEventRecive {
public:
    // One entry per call, in order of arrival. report is kept only to compare addresses and is not
    // a counted reference, so it must not be dereferenced later; state carries information only in
    // State entries.
    struct Call {
        enum Kind { Data, State, Leave, Event } kind;
        ISensorDataReport* report = nullptr;
        long reportRefs = 0;
        SensorState state = SENSOR_STATE_READY;
    };
    void OnSensorDataUpdated(ISensorDataReport* report) override {
        long refs = 0;
        if (report) {
            // AddRef returns the count with the new reference included, so one is taken off to get
            // the count as the target found it. With two holders AddRef gives 3 and refs becomes
            // 2; the Release below restores the 2.
            refs = static_cast<long>(report->AddRef()) - 1;
            report->Release();
        }
        calls.push_back({Call::Data, report, refs, SENSOR_STATE_READY});
    }
    void OnSensorStateChanged(SensorState state) override { calls.push_back({Call::State, nullptr, 0, state}); }
    void OnSensorLeave() override { calls.push_back({Call::Leave, nullptr, 0, SENSOR_STATE_READY}); }
    void OnSensorEvent() override { calls.push_back({Call::Event, nullptr, 0, SENSOR_STATE_READY}); }

    std::vector<Call> calls;
};

// Attach takes over the one reference that CreateSensorCallback hands out without adding another,
// so the sink dies with the returned pointer. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
ComPtr<ISensorEvents> MakeSink(IEventRecive* target) {
    ISensorEvents* events = nullptr;
    EXPECT_TRUE(CreateSensorCallback(target, &events));
    return ComPtr<ISensorEvents>::Attach(events);
}

TEST(SensorCallback, QueryInterfaceTable) {
    RecordingTarget target;
    auto* callback = new CSensorCallback(&target);
    // Made with plain new, the object starts at zero references; the first successful
    // QueryInterface below gives it its first owner.
    EXPECT_EQ(0, callback->RefCountForTest());

    struct Case {
        const IID* iid;
        HRESULT expected;
        std::int32_t refsAfter;
    };
    // refsAfter is a running total, so the order of the rows matters: the two successes take the
    // count from 0 to 1 to 2, and the refusals leave it at 2.
    const Case cases[] = {
        {&IID_IUnknown, S_OK, 1},
        {&IID_ISensorEvents, S_OK, 2},
        {&IID_ISensor, E_NOINTERFACE, 2},
        {&IID_ISensorDataReport, E_NOINTERFACE, 2},
        {&IID_IPortableDeviceValues, E_NOINTERFACE, 2},
    };
    std::vector<IUnknown*> held;
    for (const Case& c : cases) {
        // Starting from a junk pointer proves that the call itself writes the result, on refusal
        // as well as on success.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(c.expected, callback->QueryInterface(*c.iid, &out));
        if (c.expected == S_OK) {
            EXPECT_EQ(static_cast<ISensorEvents*>(callback), out);
            // Kept as raw pointers: each entry stands for one reference that the end of the test
            // gives back by hand.
            held.push_back(static_cast<IUnknown*>(out));
        } else {
            EXPECT_EQ(nullptr, out);  // cleared
        }
        EXPECT_EQ(c.refsAfter, callback->RefCountForTest());
        // A NULL out-pointer is refused and changes nothing.
        EXPECT_EQ(E_POINTER, callback->QueryInterface(*c.iid, nullptr));
        EXPECT_EQ(c.refsAfter, callback->RefCountForTest());
    }

    // Two references are left over from the table, so the count now runs 3, 2, 1, 0.
    EXPECT_EQ(3u, callback->AddRef());
    EXPECT_EQ(2u, callback->Release());
    EXPECT_EQ(1u, held[0]->Release());
    // The last Release deletes the object (the sanitizer build checks that
    // nothing leaks and nothing is touched afterwards).
    EXPECT_EQ(0u, held[1]->Release());
}

TEST(SensorCallback, CreateHandsOutOneReference) {
    RecordingTarget target;
    ISensorEvents* events = reinterpret_cast<ISensorEvents*>(0x1);
    ASSERT_TRUE(CreateSensorCallback(&target, &events));
    ASSERT_NE(nullptr, events);
    // The factory has already moved the count from zero to the caller's one, so the single Release
    // below must reach zero.
    EXPECT_EQ(1, static_cast<CSensorCallback*>(events)->RefCountForTest());
    EXPECT_EQ(0u, events->Release());
    EXPECT_FALSE(CreateSensorCallback(&target, nullptr));
}

TEST(SensorCallback, ForwardsTheFourEventsAndAlwaysSucceeds) {
    RecordingTarget target;
    auto sink = MakeSink(&target);
    auto sensor = ScriptedSensor::Create("A");
    ASSERT_EQ(S_OK, sensor->SetEventSink(sink.Get()));
    auto report = MemoryReport::Create();
    const long reportRefs = report->RefCountForTest();

    EXPECT_TRUE(sensor->FireDataUpdated(report.Get()));
    EXPECT_TRUE(sensor->FireStateChanged(SENSOR_STATE_NO_DATA));
    // A bare number cast to the enum shows that the state is passed on as it is, neither checked
    // nor mapped.
    EXPECT_TRUE(sensor->FireStateChanged(static_cast<SensorState>(7)));
    EXPECT_TRUE(sensor->FireLeave());
    EXPECT_TRUE(sensor->FireEvent());
    // Direct calls with arguments the sink never looks at.
    const GUID anyEvent = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(S_OK, sink->OnEvent(nullptr, anyEvent, nullptr));
    EXPECT_EQ(S_OK, sink->OnDataUpdated(nullptr, nullptr));

    using C = RecordingTarget::Call;
    // Five fired calls and two direct ones. Entry 5 is the direct OnEvent and entry 6 the direct
    // OnDataUpdated, whose null report reaches the target as null.
    ASSERT_EQ(7u, target.calls.size());
    EXPECT_EQ(C::Data, target.calls[0].kind);
    EXPECT_EQ(static_cast<ISensorDataReport*>(report.Get()), target.calls[0].report);
    // The sink takes no reference of its own: only the test's and the one
    // the firing sensor holds for the call.
    EXPECT_EQ(reportRefs + 1, target.calls[0].reportRefs);
    EXPECT_EQ(C::State, target.calls[1].kind);
    EXPECT_EQ(SENSOR_STATE_NO_DATA, target.calls[1].state);
    EXPECT_EQ(C::State, target.calls[2].kind);
    EXPECT_EQ(7, static_cast<int>(target.calls[2].state));
    EXPECT_EQ(C::Leave, target.calls[3].kind);
    EXPECT_EQ(C::Event, target.calls[4].kind);
    EXPECT_EQ(C::Event, target.calls[5].kind);
    EXPECT_EQ(C::Data, target.calls[6].kind);
    EXPECT_EQ(nullptr, target.calls[6].report);
    EXPECT_EQ(reportRefs, report->RefCountForTest());

    // A null sink detaches the sensor; firing then returns false, and the detaching counts as the
    // second SetEventSink call.
    EXPECT_EQ(S_OK, sensor->SetEventSink(nullptr));
    EXPECT_FALSE(sensor->FireLeave());
    EXPECT_EQ(2, sensor->SetEventSinkCalls());
}

TEST(SensorCallback, AfterDisconnectNothingIsForwardedButCallsStillSucceed) {
    RecordingTarget target;
    auto sink = MakeSink(&target);
    // Disconnect belongs to the concrete class and not to ISensorEvents, hence the cast.
    static_cast<CSensorCallback*>(sink.Get())->Disconnect();
    static_cast<CSensorCallback*>(sink.Get())->Disconnect();  // twice is harmless
    auto report = MemoryReport::Create();
    const GUID anyEvent = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const SENSOR_ID id{};
    EXPECT_EQ(S_OK, sink->OnDataUpdated(nullptr, report.Get()));
    EXPECT_EQ(S_OK, sink->OnStateChanged(nullptr, SENSOR_STATE_READY));
    EXPECT_EQ(S_OK, sink->OnLeave(id));
    EXPECT_EQ(S_OK, sink->OnEvent(nullptr, anyEvent, nullptr));
    EXPECT_TRUE(target.calls.empty());
}

TEST(SensorCallback, NullTargetIsNeverCalled) {
    auto sink = MakeSink(nullptr);
    const SENSOR_ID id{};
    EXPECT_EQ(S_OK, sink->OnLeave(id));
    EXPECT_EQ(S_OK, sink->OnStateChanged(nullptr, SENSOR_STATE_ERROR));
    static_cast<CSensorCallback*>(sink.Get())->Disconnect();  // returns: no call is counted in
}

// Counts calls from several threads and notes any call that arrives once
// Disconnect has returned.
class CountingTarget : public IEventRecive {
public:
    void OnSensorDataUpdated(ISensorDataReport*) override { Count(); }
    void OnSensorStateChanged(SensorState) override { Count(); }
    void OnSensorLeave() override { Count(); }
    void OnSensorEvent() override { Count(); }

    std::atomic<long> calls{0};
    // Number of threads now in Count; it is what shows whether Disconnect returned too early.
    std::atomic<int> inside{0};
    std::atomic<bool> disconnected{false};
    std::atomic<long> lateCalls{0};

private:
    void Count() {
        // Raised first and lowered last, so that the whole stay in the target, the sleep included,
        // is covered.
        inside.fetch_add(1);
        if (disconnected.load()) lateCalls.fetch_add(1);
        calls.fetch_add(1);
        // Stay a little so that Disconnect often finds calls in progress.
        if (calls.load() % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        inside.fetch_sub(1);
    }
};

TEST(SensorCallback, DisconnectWhileOtherThreadsKeepCalling) {
    CountingTarget target;
    auto sink = MakeSink(&target);
    auto report = MemoryReport::Create();
    std::atomic<bool> stop{false};
    std::atomic<long> callsAfterDisconnect{0};
    std::atomic<bool> disconnectReturned{false};

    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            const SENSOR_ID id{};
            const GUID anyEvent{};
            for (long i = 0; !stop.load(); ++i) {
                HRESULT hr = S_OK;
                // Adding t starts the threads on different methods: with t = 2 and i = 5, 7 % 4 is
                // 3 and OnEvent is called.
                switch ((i + t) % 4) {
                case 0: hr = sink->OnDataUpdated(nullptr, report.Get()); break;
                case 1: hr = sink->OnStateChanged(nullptr, SENSOR_STATE_READY); break;
                case 2: hr = sink->OnLeave(id); break;
                default: hr = sink->OnEvent(nullptr, anyEvent, nullptr); break;
                }
                EXPECT_EQ(S_OK, hr);
                if (disconnectReturned.load()) callsAfterDisconnect.fetch_add(1);
            }
        });
    }
    while (target.calls.load() < 2000) std::this_thread::yield();

    static_cast<CSensorCallback*>(sink.Get())->Disconnect();
    // When Disconnect returns no call is inside the target any more.
    EXPECT_EQ(0, target.inside.load());
    // Set only after Disconnect has returned, so a Count that sees it true belongs to a call that
    // was let through too late.
    target.disconnected.store(true);
    const long callsAtDisconnect = target.calls.load();
    disconnectReturned.store(true);

    // Let the callers go on for a while after the disconnection.
    while (callsAfterDisconnect.load() < 5000) std::this_thread::yield();
    stop.store(true);
    // The callers use the locals above by reference and must have ended before the final counts
    // are compared.
    for (auto& t : callers) t.join();

    EXPECT_EQ(0, target.lateCalls.load());
    EXPECT_EQ(callsAtDisconnect, target.calls.load());
    // Thousands of forwarded calls have left no reference behind; only the test's own remains.
    EXPECT_EQ(1, report->RefCountForTest());
}

// A call that blocks inside the target holds Disconnect until it leaves.
class BlockingTarget : public IEventRecive {
public:
    void OnSensorDataUpdated(ISensorDataReport*) override {
        // A promise can be fulfilled only once and a second set_value throws, so one
        // BlockingTarget serves a single call.
        entered.set_value();
        release.get_future().wait();
    }
    std::promise<void> entered;
    std::promise<void> release;
};

TEST(SensorCallback, DisconnectWaitsForTheCallInProgress) {
    BlockingTarget target;
    auto sink = MakeSink(&target);
    std::thread sensorThread([&] { EXPECT_EQ(S_OK, sink->OnDataUpdated(nullptr, nullptr)); });
    // Makes sure the call is inside the target first. If Disconnect won the race, the call would
    // not be forwarded and there would be nothing to wait for.
    target.entered.get_future().wait();

    std::atomic<bool> returned{false};
    std::thread owner([&] {
        static_cast<CSensorCallback*>(sink.Get())->Disconnect();
        returned.store(true);
    });
    // Gives a Disconnect that does not wait the time to return and be noticed. A slow start of the
    // owner thread cannot make the check below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());  // still waiting for the blocked call

    // Lets the blocked call finish, which in turn lets Disconnect return; without it both joins
    // would hang.
    target.release.set_value();
    sensorThread.join();
    owner.join();
    EXPECT_TRUE(returned.load());
}

}  // namespace
