// The modem sensor against a ModemManager served on a private bus: the test's
// fake_modemmanager.py, which serves the Modem and Location interfaces as
// ModemManager's introspection files define them (checked here) and plays a
// real receiver's recording as the modem's NMEA trace. The program's client
// finds it as the system bus through DBUS_SYSTEM_BUS_ADDRESS.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gpsd/gpsfake_support.h"
#include "report/report_values.h"
#include "sensor/sources/modemmanager/modem_sensor.h"
#include "support/recordings.h"
#include "support/nmea_log_run.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using gpsdtest::Child;
using gpsdtest::ReadFile;

// The fake has to serve this same ID: the listing test expects the sensor's ID to equal
// StableSensorId of it, and one test creates a ModemSensor from it directly.
const char kDeviceId[] = "9d5cca228407425a8d52362bef8015b571c241a7";
// The fake plays this file, the log test walks through it line by line, and the fix test reads
// gpsd's result from the file of the same name with ".chk" added, so a replacement needs both
// files.
const char kRecording[] = "quectelLC79D.log";
const char kModemPath[] = "/org/freedesktop/ModemManager1/Modem/0";

std::string RecordingPath(const std::string& name) { return std::string(ZANTROPE_TEST_DATA) + "/receivers/" + name; }

// Dropping the carriage return lets a CRLF log and the fake's LF output be compared line for line.
// "a\r\nb\n" gives "a" and "b"; empty text gives no lines, while an empty line in the middle is
// kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A private bus, ModemManager's place on it taken by the fake, and the
// program's client pointed at it as its system bus.
class FakeModemManager {
public:
    // A constructor cannot use gtest's ASSERT macros, so a failed start just leaves m_ready false
    // and the test checks Ready() itself. With serve false the bus runs without a ModemManager and
    // Ready() stays false as well.
    explicit FakeModemManager(std::vector<std::string> options = {}, bool serve = true) {
        const std::string config = m_dir.File("bus.conf");
        // The policy lets a client own any name, which the fake needs to take ModemManager's name
        // without the system's own policy files. The socket lies in the temporary directory, so
        // each instance has a bus of its own.
        m_dir.Write("bus.conf",
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=" +
                        m_dir.Path() +
                        "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // With --nofork the daemon stays the process that was started, so that killing the child
        // ends the bus. --print-address=1 writes the address to standard output, which is
        // collected in the "address" file.
        m_bus.Start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=1"},
                    m_dir.File("address"));
        // The address is unknown until the daemon has printed it, so the file is polled. After 10
        // s without one the environment is left as it was and the fake is not started.
        if (!WaitUntil([&] { return !Address().empty(); }, 10s)) return;
        // Both variables are set before the fake starts and before a test creates its source, so
        // both sides meet on this bus. The last argument replaces a value that is already there,
        // such as that of the user's desktop session.
        setenv("DBUS_SESSION_BUS_ADDRESS", Address().c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", Address().c_str(), 1);
        if (!serve) return;
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(ZANTROPE_MODEMMANAGER_TEST_DIR) + "/fake_modemmanager.py",
                                         "--recording", RecordingPath(kRecording)};
        argv.insert(argv.end(), options.begin(), options.end());
        m_server.Start(argv, m_dir.File("events"), true);
        m_ready = WaitFor("ready", 10s);
    }
    // The tests declare this object before their source and sensor, so it is destroyed after them
    // and the bus outlives its clients. The variables are removed so that later code does not look
    // for a bus that has ended.
    ~FakeModemManager() {
        m_server.Kill();
        m_bus.Kill();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool Ready() const { return m_ready; }
    std::string Address() const {
        // The file is read anew at each call, and an empty result means that the daemon has not
        // printed its address yet.
        const std::vector<std::string> lines = Lines(m_dir.Read("address"));
        return lines.empty() ? std::string() : lines.front();
    }
    // What the fake wrote, one event a line.
    std::vector<std::string> Events() const { return Lines(m_dir.Read("events")); }
    // Whole lines are compared, so "rate 0" does not count a line such as "rate 05".
    std::size_t Count(const std::string& event) const {
        const std::vector<std::string> e = Events();
        return static_cast<std::size_t>(std::count(e.begin(), e.end(), event));
    }
    // The sentences that changed the modem's trace, in order.
    std::vector<std::string> Sent() const {
        // The events file mixes several kinds of line. The prefix "sent " is five characters long,
        // so substr(5) leaves the bare sentence, ready to be compared with the log and the
        // recording.
        std::vector<std::string> sent;
        for (const std::string& e : Events())
            if (e.rfind("sent ", 0) == 0) sent.push_back(e.substr(5));
        return sent;
    }
    // Events are counted from the start of the fake's output, not from this call: one that was
    // written earlier satisfies the wait at once. To wait for a repetition, pass the total number
    // expected in times.
    bool WaitFor(const std::string& event, std::chrono::milliseconds timeout, std::size_t times = 1) const {
        return WaitUntil([&] { return Count(event) >= times; }, timeout);
    }
    // The newline ends the command for the fake. This does not wait for the effect, so callers
    // wait for an event or a change afterwards.
    void Command(const std::string& command) { m_server.Write(command + "\n"); }
    // The modem's Location state as "state ENABLED SIGNAL RATE".
    std::string State() {
        // The answers are counted before asking, so that a line from an earlier call is not taken
        // for the new answer. If none comes within 5 s the result is empty, which equals no
        // expected state and fails the comparison.
        const std::size_t before = StateLines().size();
        Command("state");
        WaitUntil([&] { return StateLines().size() > before; }, 5s);
        const std::vector<std::string> lines = StateLines();
        return lines.size() > before ? lines.back() : std::string();
    }

    // The condition is tested before the deadline, so it is evaluated at least once and passes at
    // once if it already holds. It is not interrupted: a slow condition, such as one calling
    // State(), can run past the timeout.
    template <typename Done>
    static bool WaitUntil(Done done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    std::vector<std::string> StateLines() const {
        // Unlike Sent(), this keeps the prefix, which is why tests compare with the full text
        // "state 1 0 30".
        std::vector<std::string> out;
        for (const std::string& e : Events())
            if (e.rfind("state ", 0) == 0) out.push_back(e);
        return out;
    }

    // Declared first and so destroyed last: the directory holds the bus's socket and the output
    // files of both children.
    TempDir m_dir{"zantrope-mm"};
    Child m_bus;
    Child m_server;
    bool m_ready = false;
};

// Null stands for no sensor and also for more than one, so a test that checks the result for null
// also checks that the list has a single entry.
ComPtr<ISensor> OnlySensor(ModemManagerSensorSource& source) {
    const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
    return sensors.size() == 1 ? sensors.front() : ComPtr<ISensor>();
}

std::string NameOf(ISensor* sensor) {
    // The caller owns the returned BSTR and has to free it. A name left null becomes an empty
    // string.
    BSTR name = nullptr;
    sensor->GetFriendlyName(&name);
    const std::string text = Utf16ToUtf8(name ? name : u"");
    SysFreeString(name);
    return text;
}

// The source and the sensor each have a retry interval of their own, and both are shortened. The
// test of refused setups relies on this: its wait of 1 s must span several attempts.
ModemManagerSensorSource::Options QuickOptions() {
    ModemManagerSensorSource::Options options;
    options.sensor.retryInterval = 300ms;
    options.retryInterval = 300ms;
    return options;
}

// The interfaces of a node, for comparison: every method with its
// arguments' directions and types, every signal with its arguments' types,
// every property with its type and access.
std::set<std::string> Members(GDBusInterfaceInfo* info) {
    // A set makes the order of declaration irrelevant. Argument names are left out, so interfaces
    // that differ only in those compare as equal.
    std::set<std::string> out;
    // GLib ends these arrays with a null entry and may give a null pointer for an empty one, hence
    // the two conditions in each loop.
    for (GDBusMethodInfo** m = info->methods; m && *m; ++m) {
        // Each argument adds a trailing comma that stays: a method Setup taking u and b becomes
        // "method Setup(in u,in b,)". The expectations in the test below are written in this form.
        std::string text = "method " + std::string((*m)->name) + "(";
        for (GDBusArgInfo** a = (*m)->in_args; a && *a; ++a) text += std::string("in ") + (*a)->signature + ",";
        for (GDBusArgInfo** a = (*m)->out_args; a && *a; ++a) text += std::string("out ") + (*a)->signature + ",";
        out.insert(text + ")");
    }
    for (GDBusSignalInfo** s = info->signals; s && *s; ++s) {
        std::string text = "signal " + std::string((*s)->name) + "(";
        for (GDBusArgInfo** a = (*s)->args; a && *a; ++a) text += std::string((*a)->signature) + ",";
        out.insert(text + ")");
    }
    for (GDBusPropertyInfo** p = info->properties; p && *p; ++p)
        out.insert("property " + std::string((*p)->name) + " " + (*p)->signature + " " +
                   std::to_string(static_cast<int>((*p)->flags)));
    return out;
}

TEST(ModemFake, ServesTheInterfacesAsModemManagersIntrospectionDefinesThem) {
    FakeModemManager mm;
    ASSERT_TRUE(mm.Ready());
    GError* error = nullptr;
    // The test opens a connection of its own to the private bus. The message bus flag makes GDBus
    // register with the daemon, without which it could not call a service by name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        mm.Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.ModemManager1", kModemPath,
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(reply) << error->message;
    const gchar* xml = nullptr;
    // The "&s" format borrows the string from the reply instead of copying it, so the reply must
    // not be released before the XML has been parsed.
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* served = g_dbus_node_info_new_for_xml(xml, &error);
    ASSERT_TRUE(served);
    for (const char* name : {"org.freedesktop.ModemManager1.Modem", "org.freedesktop.ModemManager1.Modem.Location"}) {
        SCOPED_TRACE(name);
        // The reference is the interface file installed on this machine, so the test needs
        // ModemManager's D-Bus definitions there and stops if one reads as empty.
        const std::string shipped = ReadFile(std::string("/usr/share/dbus-1/interfaces/") + name + ".xml");
        ASSERT_FALSE(shipped.empty());
        GDBusNodeInfo* defined = g_dbus_node_info_new_for_xml(shipped.c_str(), &error);
        ASSERT_TRUE(defined);
        // The interfaces found belong to their node infos and carry no reference of their own, so
        // they are used only before those are released.
        GDBusInterfaceInfo* want = g_dbus_node_info_lookup_interface(defined, name);
        GDBusInterfaceInfo* have = g_dbus_node_info_lookup_interface(served, name);
        ASSERT_TRUE(want && have);
        EXPECT_EQ(Members(have), Members(want));
        if (std::string(name).ends_with("Location")) {
            // What the sensor relies on is there at all.
            const std::set<std::string> m = Members(want);
            EXPECT_TRUE(m.count("method Setup(in u,in b,)"));
            EXPECT_TRUE(m.count("method SetGpsRefreshRate(in u,)"));
            EXPECT_TRUE(m.count("property Location a{uv} 1"));
        }
        g_dbus_node_info_unref(defined);
    }
    g_dbus_node_info_unref(served);
    g_variant_unref(reply);
    g_object_unref(bus);
}

TEST(ModemSource, ListsAModemWithAGpsByMakerAndModel) {
    // The first case passes no option and so takes the fake's default capabilities; the other two
    // replace them through its command line.
    struct Case {
        std::vector<std::string> options;
        bool listed;
        const char* what;
    } cases[] = {
        {{}, true, "GPS NMEA among the capabilities"},
        {{"--capabilities", "1"}, false, "cell location only: no GNSS"},
        {{"--capabilities", "2"}, false, "raw GPS without NMEA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The options are arguments of the fake's process, so each case starts a new bus and a new
        // fake.
        FakeModemManager mm(c.options);
        ASSERT_TRUE(mm.Ready());
        ModemManagerSensorSource source(QuickOptions());
        const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
        ASSERT_EQ(sensors.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        EXPECT_EQ(NameOf(sensors[0].Get()), "モデム: Quectel EM05-G");
        SENSOR_ID id{};
        sensors[0]->GetID(&id);
        EXPECT_EQ(id, StableSensorId("modem", kDeviceId));
        // Asked again, the same sensor.
        EXPECT_EQ(OnlySensor(source).Get(), sensors[0].Get());
    }
}

TEST(ModemSource, NoModemManagerNoSensor) {
    // The bus itself can be reached here, but nobody owns ModemManager's name on it.
    FakeModemManager bus({}, false);
    ModemManagerSensorSource source(QuickOptions());
    EXPECT_TRUE(source.Sensors().empty());
}

// The NMEA log holds every sentence that reached the bus, once, in order;
// the modem's sources, their signalling and its refresh rate are as found
// after the stop.
TEST(ModemSensor, LogsEachSentenceOnceAndRestoresTheModem) {
    FakeModemManager mm;
    ASSERT_TRUE(mm.Ready());
    // This is the state to be restored: source 1 (cell location) enabled, signals off, a refresh
    // rate of 30. Receiving adds source 4 (GPS NMEA), so the setup expected below is 1 + 4 = 5
    // with signals on, "setup 5 1".
    EXPECT_EQ(mm.State(), "state 1 0 30");
    ModemManagerSensorSource source(QuickOptions());
    const ComPtr<ISensor> sensor = OnlySensor(source);
    ASSERT_TRUE(sensor);

    TempDir folder("zantrope-mm-log");
    NmeaLogRun run(folder.Path());
    run.Start(sensor.Get());
    // The list of sent sentences is taken only after the fake has written "end", so that it is
    // complete when the log is compared with it.
    ASSERT_TRUE(mm.WaitFor("end", 60s));
    const std::vector<std::string> sent = mm.Sent();
    ASSERT_FALSE(sent.empty());
    // The log may lag behind the bus, so it gets time to catch up before the stop. A shortfall
    // does not end the test here, and the comparison below then names the first line that differs.
    EXPECT_TRUE(FakeModemManager::WaitUntil([&] { return Lines(run.LogText()).size() >= sent.size(); }, 10s))
        << Lines(run.LogText()).size() << " of " << sent.size() << " lines logged before the stop";
    run.Stop();

    // Setup asked for GPS NMEA on top of the cell location, with signals,
    // and no rate limit; stopping put everything back.
    EXPECT_EQ(mm.Count("setup 5 1"), 1u);
    EXPECT_EQ(mm.Count("rate 0"), 1u);
    // The state is polled because the modem may be restored only after the stop has returned. Each
    // round asks the fake again.
    EXPECT_TRUE(FakeModemManager::WaitUntil([&] { return mm.State() == "state 1 0 30"; }, 10s)) << mm.State();

    const std::vector<std::string> logged = Lines(ReadFile(run.LogPath()));
    EXPECT_EQ(logged.size(), sent.size());
    // Given both ends, mismatch stops at the shorter list. With three lines logged of five sent it
    // returns the end of the log and the fourth sentence, so the lists are equal only if both
    // iterators are at their end.
    const auto differ = std::mismatch(logged.begin(), logged.end(), sent.begin(), sent.end());
    EXPECT_TRUE(differ.first == logged.end() && differ.second == sent.end())
        << "line " << (differ.first - logged.begin()) + 1 << ": logged \""
        << (differ.first == logged.end() ? "<end>" : *differ.first) << "\", sent \""
        << (differ.second == sent.end() ? "<end>" : *differ.second) << "\"";
    // What did not reach the bus is only sentences sent again unchanged.
    std::set<std::string> seen;
    // s points to the next sent sentence expected in the recording. With A, A, B recorded and A, B
    // sent, the first A moves s to 1, the second A is not B but was seen before, and B moves s to
    // 2.
    std::size_t s = 0;
    for (const std::string& line : Lines(ReadFile(RecordingPath(kRecording)))) {
        if (line.empty() || line[0] != '$') continue;
        if (s < sent.size() && sent[s] == line)
            ++s;
        else
            EXPECT_TRUE(seen.count(line)) << "not logged, yet new: " << line;
        seen.insert(line);
    }
    // Reaching the end proves that the sent sentences occur in the recording in this order, with
    // nothing added.
    EXPECT_EQ(s, sent.size());
}

// Every fix gpsd decodes from the recording is reported, at its time and
// place, and nothing else.
TEST(ModemSensor, FixesAgreeWithGpsd) {
    FakeModemManager mm;
    ASSERT_TRUE(mm.Ready());
    ModemManagerSensorSource source(QuickOptions());
    const ComPtr<ISensor> sensor = OnlySensor(source);
    ASSERT_TRUE(sensor);
    // The ".chk" file holds gpsd's own output for the recording and serves as the reference.
    const auto gpsd = recordings::GpsdFixes(ReadFile(RecordingPath(std::string(kRecording) + ".chk")));
    ASSERT_FALSE(gpsd.empty());

    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    const auto started = std::chrono::steady_clock::now();
    // Setting a sink starts the reception and setting null ends it, so the time to the first fix
    // is measured from just before this call.
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(1, 20s));
    const auto firstFix = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(mm.WaitFor("end", 60s));
    EXPECT_TRUE(sink->WaitForReports(gpsd.size(), 10s)) << sink->ReportCount() << " of " << gpsd.size();
    std::this_thread::sleep_for(300ms);  // a report too many would show here
    sensor->SetEventSink(nullptr);
    std::cout << "first fix " << std::chrono::duration_cast<std::chrono::milliseconds>(firstFix).count()
              << " ms after the start\n";

    const auto ours = recordings::ReportedFixes(sink->Reports());
    // ReportCount counts the raw reports and ours holds the fixes read from them. A report that
    // yields no fix of its own makes the two numbers differ.
    EXPECT_EQ(sink->ReportCount(), ours.size()) << "one report per fix";
    recordings::ExpectGpsdsFixes(ours, gpsd);
    SensorState state{};
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_READY);
}

// A setup that ModemManager refuses is a line in the message log with its
// reason and what to do, once, and the sensor's state; nothing is reported.
TEST(ModemSensor, ARefusedSetupIsNamedWithItsReasonAndWhatToDo) {
    // The options set the modem's state and the error that the fake answers a setup with, written
    // as the D-Bus error name, a colon and the message. The message has to appear again in the
    // logged reason.
    struct Case {
        std::vector<std::string> options;
        SensorState state;
        const char* reason;
        const char* todo;
    } cases[] = {
        {{"--state", "3", "--setup-error",
          "org.freedesktop.ModemManager1.Error.Core.WrongState:Cannot setup location: device not yet enabled"},
         SENSOR_STATE_NOT_AVAILABLE,
         "モデムが無効です: Cannot setup location: device not yet enabled",
         "mmcli -m 0 -e で有効にしてください"},
        {{"--setup-error",
          "org.freedesktop.ModemManager1.Error.Core.Unauthorized:Not authorized to control the device"},
         SENSOR_STATE_ACCESS_DENIED,
         "許可されていません: Not authorized to control the device",
         "org.freedesktop.ModemManager1.Device.Control"},
        {{"--state", "2", "--setup-error", "org.freedesktop.ModemManager1.Error.Core.WrongState:SIM PIN required"},
         SENSOR_STATE_NOT_AVAILABLE,
         "SIMがロックされています: SIM PIN required",
         "mmcli -i 0 --pin=PIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        FakeModemManager mm(c.options);
        ASSERT_TRUE(mm.Ready());
        ModemManagerSensorSource source(QuickOptions());
        const ComPtr<ISensor> sensor = OnlySensor(source);
        ASSERT_TRUE(sensor);
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(sink.Get());
        ASSERT_TRUE(sink->WaitFor([](const RecordingSink::Record& r) { return !r.logLines.empty(); }));
        // Tried again meanwhile (every 300 ms here), told once.
        std::this_thread::sleep_for(1s);
        sensor->SetEventSink(nullptr);
        // The snapshot is taken after the sink was removed, so the lines and reports checked below
        // belong to the whole run, retries included.
        const RecordingSink::Record r = sink->Snapshot();
        ASSERT_EQ(r.logLines.size(), 1u);
        const std::string& line = r.logLines[0];
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(line.rfind("モデム: Quectel EM05-G（", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_NE(line.find(c.todo), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with("）\r\n")) << line;
        // While the setup is refused, the sensor's friendly name carries the reason too; the
        // logged line is that name followed by CRLF.
        EXPECT_EQ(NameOf(sensor.Get()) + "\r\n", line);
        SensorState state{};
        sensor->GetState(&state);
        EXPECT_EQ(state, c.state);
        EXPECT_TRUE(r.reports.empty());
        // The refused attempts must not appear as a setup that took effect.
        EXPECT_EQ(mm.Count("setup 5 1"), 0u);
    }
}

// ModemManager not running when the modem's sensor is chosen: said so, with
// how to start it, and the sensor has gone.
TEST(ModemSensor, ModemManagerNotRunningIsSaid) {
    FakeModemManager bus({}, false);
    ModemSensor::Options options;
    options.retryInterval = 300ms;
    // The sensor is created directly from its device ID because a source lists none while
    // ModemManager is absent.
    const ComPtr<ModemSensor> sensor = ModemSensor::Create(kDeviceId, "モデム: Quectel EM05-G", options);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // The line and the leave may arrive one after the other, so the wait ends only when one record
    // holds both.
    ASSERT_TRUE(sink->WaitFor([](const RecordingSink::Record& r) { return !r.logLines.empty() && r.leaves == 1; }));
    sensor->SetEventSink(nullptr);
    const std::vector<std::string> lines = sink->LogLines();
    EXPECT_EQ(lines.front(),
              "モデム: Quectel EM05-G（ModemManager が動いていません。sudo systemctl start ModemManager "
              "で起動してください）\r\n");
    SensorState state{};
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NOT_AVAILABLE);
}

// A modem that goes while receiving: NOT_AVAILABLE, a leave, a departure
// from the list; when it comes back (on a new object path, as ModemManager
// gives it) the same sensor arrives, is set up again and reports again.
TEST(ModemSensor, AModemThatGoesWhileReceivingIsReadAgainWhenItComesBack) {
    FakeModemManager mm({"--interval-ms", "4"});
    ASSERT_TRUE(mm.Ready());
    ModemManagerSensorSource source(QuickOptions());
    // The callback may run on another thread than the test, so the list is guarded and changesSeen
    // hands out a copy made under the lock.
    std::mutex mutex;
    std::vector<std::pair<ISensor*, bool>> changes;
    source.Watch([&](ISensor* sensor, bool arrived) {
        std::lock_guard lock(mutex);
        changes.emplace_back(sensor, arrived);
    });
    auto changesSeen = [&] {
        std::lock_guard lock(mutex);
        return changes;
    };
    // A modem that is already present is announced as an arrival as well, so the first change
    // comes without any command to the fake.
    ASSERT_TRUE(FakeModemManager::WaitUntil([&] { return changesSeen().size() == 1; }, 10s));
    // The list holds plain pointers. This reference keeps the sensor alive after the source has
    // dropped it, so that the later comparisons by address still mean the same object.
    const ComPtr<ISensor> sensor(changesSeen()[0].first);
    EXPECT_TRUE(changesSeen()[0].second);
    EXPECT_EQ(OnlySensor(source).Get(), sensor.Get());

    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // Waiting for some reports first makes sure that the modem is removed while the sensor is
    // receiving.
    ASSERT_TRUE(sink->WaitForReports(3, 20s));
    mm.Command("remove");
    ASSERT_TRUE(sink->WaitForLeave());
    SensorState state{};
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NOT_AVAILABLE);
    ASSERT_TRUE(FakeModemManager::WaitUntil([&] { return changesSeen().size() == 2; }, 10s));
    EXPECT_EQ(changesSeen()[1], std::make_pair(sensor.Get(), false));
    EXPECT_TRUE(source.Sensors().empty());

    // Reports from before the removal stay in the count, so only those beyond this number show
    // that reception has resumed. The sink was never set again, which makes the sensor itself
    // responsible for the new setup.
    const std::size_t before = sink->ReportCount();
    mm.Command("add");
    ASSERT_TRUE(FakeModemManager::WaitUntil([&] { return changesSeen().size() == 3; }, 10s));
    EXPECT_EQ(changesSeen()[2], std::make_pair(sensor.Get(), true));
    ASSERT_TRUE(sink->WaitForReports(before + 3, 20s));
    EXPECT_EQ(mm.Count("setup 5 1"), 2u);
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_READY);
    // The total is still one: the leave belongs to the removal, and the return adds none.
    EXPECT_EQ(sink->Leaves(), 1);

    sensor->SetEventSink(nullptr);
    EXPECT_TRUE(FakeModemManager::WaitUntil([&] { return mm.State() == "state 1 0 30"; }, 10s)) << mm.State();
    // The callback refers to the mutex and the list, which are declared after the source and so
    // destroyed before it. It has to be taken off while they still exist.
    source.Watch(nullptr);
}

TEST(ModemTrace, TakesASentenceWhenTheEntryOfItsTypeChanged) {
    // The two GGA sentences differ in time, 11:50:33 and 11:50:34, and in satellite count. The two
    // GSV sentences are parts 1 and 2 of one set.
    const std::string gga1 = "$GPGGA,115033.00,5002.457296,N,01958.828604,E,1,20,0.4,246.0,M,,M,,*78";
    const std::string gga2 = "$GPGGA,115034.00,5002.457296,N,01958.828604,E,1,19,0.4,246.0,M,,M,,*75";
    const std::string gsa = "$GPGSA,A,3,02,04,06,07,09,30,,,,,,,1.37,0.77,1.14*0E";
    const std::string gsv1 = "$GPGSV,2,1,05,02,25,260,39,04,15,092,27,05,,,14,06,12,215,45*4D";
    const std::string gsv2 = "$GPGSV,2,2,05,07,80,137,44*44";
    // Joins the sentences with CRLF between them and none at the end, giving one text as the
    // trace.
    auto trace = [](std::vector<std::string> lines) {
        std::string text;
        for (const std::string& l : lines) text += (text.empty() ? "" : "\r\n") + l;
        return text;
    };
    struct Step {
        std::vector<std::string> trace;
        std::vector<std::string> fresh;
        const char* what;
    };
    // Each step is judged against the trace of the step before, so the steps cannot be reordered
    // or removed singly. In the sixth, gsv1 is fresh although its text is old, because the entry
    // before held gsv1 and gsv2. In the last, gsv2 stands first in the trace, yet gga2 comes out
    // before it because its time moved from 115033 to 115034.
    const std::vector<Step> steps = {
        {{gsa, gga1}, {}, "the first trace is known"},
        {{gsa, gga1}, {}, "the same trace again: nothing"},
        {{gsa, gga2}, {gga2}, "one entry replaced"},
        {{gsa, gga2, gsv1}, {gsv1}, "a new type"},
        {{gsa, gga2, gsv1, gsv2}, {gsv2}, "a set extended: the part added only"},
        {{gsa, gga2, gsv1}, {gsv1}, "the set's first part again, unchanged text: the set was replaced"},
        {{gsa, gsv1, gga1}, {gga1}, "the order of the table changed: only what changed"},
        {{gsv2, gsa, gga2}, {gga2, gsv2}, "a fix with a new time goes first"},
    };
    ModemTrace t;
    // Prime takes in the first trace without returning sentences, which is why the loop starts at
    // 1.
    t.Prime(trace(steps[0].trace));
    for (std::size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].what);
        // Take also remembers the trace it was given, so it must be called exactly once per step.
        EXPECT_EQ(t.Take(trace(steps[i].trace)), steps[i].fresh);
    }
}

}  // namespace
