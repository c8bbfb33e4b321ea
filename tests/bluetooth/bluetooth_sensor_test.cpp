// The Bluetooth source and sensor against BlueZ's D-Bus API as
// python-dbusmock's bluez5 template serves it on a private bus, with the
// profile manager added (bluez_serial_port.py): the receiver at the other end
// of the socket BlueZ hands over plays a recording of a real receiver.
#include "sensor/sources/bluetooth/bluetooth_sensor.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/report_values.h"
#include "support/recording_sink.h"
#include "support/recordings.h"

// Runs the Bluetooth source and sensor end to end over real D-Bus calls and checks what reaches a
// recording sink. The suite starts one private bus and names it in the environment; each test then
// runs its own mock BlueZ process on it and steers that process over a separate control
// connection. A test adds devices, takes a sensor from the source and sets a sink, which starts
// the connection; clearing the sink stops it. Work happens on other threads and in another
// process, so results are awaited with deadlines before they are compared.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Record = RecordingSink::Record;

// Paired but without the Serial Port UUID, a device with this one shows that pairing alone does
// not get a device listed.
const char kHeadsetUuid[] = "0000110b-0000-1000-8000-00805f9b34fb";  // audio sink

// A file that cannot be opened reads as an empty string, so a caller whose comparison would pass
// on empty data has to check for that itself.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string RecordingPath(const std::string& name) { return std::string(ZANTROPE_TEST_DATA) + "/receivers/" + name; }

// The sensor hands out an allocated BSTR that the caller must free. A null name becomes an empty
// string, and SysFreeString accepts null, so both cases take the same path.
std::string Name(ISensor* s) {
    BSTR name = nullptr;
    s->GetFriendlyName(&name);
    const std::string out = name ? Utf16ToUtf8(std::u16string_view(name)) : std::string();
    SysFreeString(name);
    return out;
}

// The value is initialised first, so the result is defined even if GetState writes nothing.
SensorState State(ISensor* s) {
    SensorState state{};
    s->GetState(&state);
    return state;
}

// Polls cond until it holds or the time is up.
template <typename Cond>
bool Eventually(Cond cond, std::chrono::milliseconds timeout = 8000ms) {
    // The condition is tested before the clock, so it runs at least once even with a zero timeout.
    // A condition that blocks, such as a D-Bus call, can carry the wait past the deadline, because
    // the time is looked at between tests only.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Arrivals and departures as the source tells them, by name.
class Changes {
public:
    // The handler keeps a plain pointer to this object, so the source must be told to stop
    // watching before the object goes away.
    ISensorSource::ChangeHandler Handler() {
        return [this](ISensor* sensor, bool arrived) {
            std::lock_guard lock(m_mutex);
            // The name is stored as it was at the time of the change. A sensor can be renamed
            // later, and asking it for its name while waiting would then match the wrong text.
            m_told.push_back({ComPtr<ISensor>(sensor), Name(sensor), arrived});
            m_cv.notify_all();
        };
    }
    struct Told {
        ComPtr<ISensor> sensor;
        std::string name;
        bool arrived;
    };
    // Waits for a change of a sensor whose name begins with prefix.
    std::optional<Told> WaitFor(const std::string& prefix, bool arrived) {
        // The handler appends under the same mutex, and the predicate runs once before any sleep,
        // so a change told before this call is found as well.
        std::unique_lock lock(m_mutex);
        std::optional<Told> found;
        m_cv.wait_for(lock, 8s, [&] {
            // The search starts behind the last match and consumes whatever it passes over. With A
            // arrived at 0 and B departed at 1, waiting for B sets m_taken to 2 and A can no
            // longer be found, so calls must follow the order in which the changes are expected.
            for (std::size_t i = m_taken; i < m_told.size(); ++i)
                if (m_told[i].arrived == arrived && m_told[i].name.rfind(prefix, 0) == 0) {
                    found = m_told[i];
                    m_taken = i + 1;
                    return true;
                }
            return false;
        });
        // Empty when the 8 seconds ran out; m_taken is then unchanged, and the same entries can
        // still be matched by a later call.
        return found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Told> m_told;
    // Index of the first entry that no earlier WaitFor has consumed.
    std::size_t m_taken = 0;
};

// A private bus for the whole suite (the program reaches it as its system
// bus), and bluetoothd's stand-in on it for each test.
class Bluez : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The daemon prints its address and then its process id, each on a line. With --fork the
        // launched process ends once the daemon is up, so closing the pipe does not wait for the
        // daemon itself.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        ASSERT_NE(out, nullptr);
        char line[512];
        std::vector<std::string> lines;
        // Ends early if the daemon could not start and the pipe closes; the line count checked
        // below then fails the suite.
        while (lines.size() < 2 && std::fgets(line, sizeof line, out)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            lines.push_back(l);
        }
        ::pclose(out);
        ASSERT_EQ(lines.size(), 2u);
        s_address = lines[0];
        s_daemon = std::atoi(lines[1].c_str());
        // Before any thread of the tests: the sources read it as the
        // system bus's address.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", s_address.c_str(), 1);
    }
    static void TearDownTestSuite() {
        // The guard matters because kill with process id 0 would signal the test's own process
        // group.
        if (s_daemon > 0) ::kill(s_daemon, SIGTERM);
        s_daemon = 0;
    }

    void SetUp() override {
        // Empty when the suite's setup failed; each test then stops here with a clear failure
        // instead of trying to connect to nothing.
        ASSERT_FALSE(s_address.empty());
        GError* err = nullptr;
        // The control connection is separate from whatever the source under test opens. The
        // message bus flag makes GIO introduce itself to the bus, which it must do before it can
        // call a named service there.
        m_control = g_dbus_connection_new_for_address_sync(
            s_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        ASSERT_NE(m_control, nullptr) << (err ? err->message : "");
        // Losing the bus then shows as failed calls instead of ending the test process.
        g_dbus_connection_set_exit_on_close(m_control, FALSE);
        StartBluez();
    }
    // Runs even after a fatal failure in SetUp, so both the mock and the connection may be missing
    // here.
    void TearDown() override {
        StopBluez();
        if (m_control) {
            g_dbus_connection_close_sync(m_control, nullptr, nullptr);
            g_object_unref(m_control);
        }
    }

    // bluetoothd starts: the mock with one powered adapter.
    void StartBluez() {
        // Static, so the character pointer placed in argv stays valid.
        static const std::string templ = ZANTROPE_BLUEZ_TEMPLATE;
        const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", templ.c_str(), nullptr};
        // Its log of every call goes nowhere; its errors show.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number itself and does not report through errno, hence the
        // comparison with 0.
        const int spawned = ::posix_spawn(&m_bluez, argv[0], &quiet, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&quiet);
        ASSERT_EQ(spawned, 0);
        // The process exists well before its name is on the bus, so the first calls fail; they are
        // made quietly and repeated until one is answered. The 15 seconds leave room for the
        // Python interpreter to start.
        ASSERT_TRUE(
            Eventually([&] { return Call("/", "org.bluez.Mock", "Ready", nullptr, "(b)", true) != nullptr; }, 15s));
        // A newly started mock knows no devices. After a restart within a test, they have to be
        // added again.
        Done(Call("/", "org.bluez.Mock", "AddAdapter", g_variant_new("(ss)", "hci0", "laptop")));
    }
    // bluetoothd stops.
    void StopBluez() {
        // Makes a second stop harmless, as when a test has stopped the mock and TearDown follows.
        if (m_bluez <= 0) return;
        ::kill(m_bluez, SIGTERM);
        // Waiting for the exit reaps the child and keeps a following StartBluez from running
        // beside the old process.
        int status = 0;
        ::waitpid(m_bluez, &status, 0);
        m_bluez = 0;
    }

    // A method call on the mock; nullptr when it failed.
    GVariant* Call(const char* path, const char* iface, const char* method, GVariant* args,
                   const char* replyType = nullptr, bool quiet = false) {
        // A floating args value is consumed by the call, so callers build it inline and do not
        // free it. The reply belongs to the caller. A reply of another type than replyType counts
        // as a failure too, and each call gives up after 5 seconds.
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_control, "org.bluez", path, iface, method, args,
                                                      replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &err);
        // Quiet is for polling, where failure is expected for a while; otherwise the failure is
        // recorded and the test goes on with nullptr.
        if (!reply && !quiet) ADD_FAILURE() << method << ": " << (err ? err->message : "");
        g_clear_error(&err);
        return reply;
    }
    // Accepts nullptr, so a failed call, already recorded by Call, can be passed straight in.
    static void Done(GVariant* reply) {
        if (reply) g_variant_unref(reply);
    }

    // The recording is a file name within the test data. The result is the device's object path,
    // or an empty string when the call failed.
    std::string AddSerialDevice(const std::string& address, const std::string& alias,
                                const std::vector<std::string>& uuids, const std::string& recording, bool loop) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const std::string& u : uuids) g_variant_builder_add(&list, "s", u.c_str());
        // The "as" in the format takes the builder by pointer and finishes it, so the list needs
        // no clearing afterwards.
        GVariant* reply = Call("/", "org.bluez.Mock", "AddSerialDevice",
                               g_variant_new("(sssassb)", "hci0", address.c_str(), alias.c_str(), &list,
                                             RecordingPath(recording).c_str(), loop),
                               "(o)");
        std::string path;
        if (reply) {
            // The & in the format borrows the string from the reply, so it must be copied before
            // the reply is released.
            const gchar* p = nullptr;
            g_variant_get(reply, "(&o)", &p);
            path = p;
            g_variant_unref(reply);
        }
        return path;
    }
    // The value may be floating: the builder takes it over, and the caller has nothing to release.
    void SetDeviceProperty(const std::string& path, const char* name, GVariant* value) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", name, value);
        Done(Call(path.c_str(), "org.freedesktop.DBus.Mock", "UpdateProperties",
                  g_variant_new("(sa{sv})", "org.bluez.Device1", &props)));
    }
    // Applies to one address. Empty name and message take the error away again.
    void SetConnectError(const std::string& address, const char* name, const char* message) {
        Done(Call("/", "org.bluez.Mock", "SetConnectError", g_variant_new("(sss)", address.c_str(), name, message)));
    }
    // How often the mock's object at path was called with method.
    std::size_t Calls(const std::string& path, const char* method) {
        // Failure counts as 0 and is not recorded, so this can be polled. For a reply holding
        // calls at two times, child 0 is an array of two (time, arguments) pairs and the result is
        // 2.
        GVariant* reply = Call(path.c_str(), "org.freedesktop.DBus.Mock", "GetMethodCalls",
                               g_variant_new("(s)", method), "(a(tav))", true);
        if (!reply) return 0;
        // This is a reference of its own, so the array and the reply are both released.
        GVariant* calls = g_variant_get_child_value(reply, 0);
        const std::size_t n = g_variant_n_children(calls);
        g_variant_unref(calls);
        g_variant_unref(reply);
        return n;
    }
    bool PeerClosed(const std::string& address) {
        GVariant* reply = Call("/", "org.bluez.Mock", "PeerClosed", g_variant_new("(s)", address.c_str()), "(b)");
        // Must be a gboolean: GLib writes a full int through the pointer, more than a C++ bool
        // holds.
        gboolean closed = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &closed);
            g_variant_unref(reply);
        }
        return closed;
    }

    // Static because gtest builds a new fixture object for each test while the bus is shared by
    // the suite.
    static inline std::string s_address;
    static inline pid_t s_daemon = 0;
    GDBusConnection* m_control = nullptr;
    // 0 while no mock is running.
    pid_t m_bluez = 0;
};

TEST_F(Bluez, ListsPairedSerialPortDevicesAndFollowsThem) {
    const std::string holux =
        AddSerialDevice("00:11:22:33:44:55", "Holux M-241", {kSerialPortUuid}, "mtk-3301.log", false);
    AddSerialDevice("66:77:88:99:AA:BB", "Headset", {kHeadsetUuid}, "mtk-3301.log", false);
    // Seen, not paired yet.
    GVariant* reply =
        Call("/", "org.bluez.Mock", "AddDevice", g_variant_new("(sss)", "hci0", "CC:DD:EE:00:11:22", "GLO"), "(s)");
    ASSERT_NE(reply, nullptr);
    const gchar* p = nullptr;
    g_variant_get(reply, "(&s)", &p);
    const std::string glo = p;
    g_variant_unref(reply);
    const char* spp[] = {kSerialPortUuid, nullptr};
    // Set while the device is still unpaired, so that pairing is the last condition missing and
    // the later arrival can be put down to it.
    SetDeviceProperty(glo, "UUIDs", g_variant_new_strv(spp, -1));

    BluetoothSensorSource source;
    std::vector<ComPtr<ISensor>> sensors = source.Sensors();
    // One of three devices: the headset lacks the serial port and GLO is not paired.
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(Name(sensors[0].Get()), "Bluetooth: Holux M-241 (00:11:22:33:44:55)");
    const ComPtr<ISensor> holuxSensor = sensors[0];
    SENSOR_ID id{};
    holuxSensor->GetID(&id);
    // The id comes from the address and not from the alias, so renaming a device cannot change it.
    EXPECT_EQ(id, StableSensorId("bluez", "00:11:22:33:44:55"));

    Changes changes;
    source.Watch(changes.Handler());
    // Paired: listed.
    SetDeviceProperty(glo, "Paired", g_variant_new_boolean(TRUE));
    EXPECT_TRUE(changes.WaitFor("Bluetooth: GLO (CC:DD:EE:00:11:22)", true));
    // Renamed in the desktop's settings: the same sensor, the new name.
    SetDeviceProperty(holux, "Alias", g_variant_new_string("My GPS"));
    // Polled on the sensor already held, since the property change reaches the source
    // asynchronously.
    EXPECT_TRUE(Eventually([&] { return Name(holuxSensor.Get()) == "Bluetooth: My GPS (00:11:22:33:44:55)"; }));
    // Removed (unpaired): departs.
    Done(Call("/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice", g_variant_new("(o)", glo.c_str())));
    EXPECT_TRUE(changes.WaitFor("Bluetooth: GLO", false));
    // bluetoothd stops: its devices depart; it starts again: they are back,
    // each the sensor it was.
    StopBluez();
    EXPECT_TRUE(changes.WaitFor("Bluetooth: My GPS", false));
    EXPECT_TRUE(source.Sensors().empty());
    StartBluez();
    // The restarted mock gets the original alias again, so the arrival is awaited under that name
    // and not as My GPS.
    AddSerialDevice("00:11:22:33:44:55", "Holux M-241", {kSerialPortUuid}, "mtk-3301.log", false);
    const auto back = changes.WaitFor("Bluetooth: Holux M-241 (00:11:22:33:44:55)", true);
    ASSERT_TRUE(back);
    // The same object, not just an equal id: whoever held the sensor through the outage can go on
    // using it.
    EXPECT_EQ(back->sensor.Get(), holuxSensor.Get());
    // Needed before the end of the test: changes is declared after source and so destroyed first,
    // while the handler points into it.
    source.Watch(nullptr);
    sensors = source.Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(sensors[0].Get(), holuxSensor.Get());
}

TEST_F(Bluez, ReceivesTheRecordingAsSentAndGivesTheConnectionBackOnStop) {
    const std::string address = "00:11:22:33:44:55";
    const std::string device = AddSerialDevice(address, "Holux M-241", {kSerialPortUuid}, "nmea-rtk.log", false);
    const std::string recording = ReadFile(RecordingPath("nmea-rtk.log"));
    const std::string sent = recordings::ReceiverLines(recording);
    const auto gpsd = recordings::GpsdFixes(ReadFile(RecordingPath("nmea-rtk.log.chk")));
    // An empty list, which a missing file would also give, would leave no positions to compare.
    ASSERT_FALSE(gpsd.empty());

    BluetoothSensorSource source;
    // at() throws on an empty list, which fails the test cleanly where an index would be undefined
    // behaviour.
    const ComPtr<ISensor> sensor = source.Sensors().at(0);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    const auto began = std::chrono::steady_clock::now();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(1));
    const auto firstFix = std::chrono::steady_clock::now() - began;
    // Printed for information; no limit is set on it.
    std::printf("first fix %lld ms after the start\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(firstFix).count()));
    // Waiting for at least the full length lets the exact comparison below catch surplus text as
    // well as missing text.
    ASSERT_TRUE(sink->WaitFor([&](const Record& r) { return r.sentences.size() >= sent.size(); }));
    ASSERT_TRUE(sink->WaitForReports(gpsd.size()));

    // The NMEA log holds what the receiver sent, line for line.
    EXPECT_EQ(sink->Sentences(), sent);
    // The fixes are gpsd's, position for position.
    recordings::ExpectGpsdsFixes(recordings::ReportedFixes(sink->Reports()), gpsd);
    EXPECT_EQ(State(sensor.Get()), SENSOR_STATE_READY);
    const std::vector<SensorState> states = sink->States();
    // Guards the size() - 2 below, which would wrap around with fewer than two states.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], SENSOR_STATE_NO_DATA);  // connected, then the first fix
    EXPECT_EQ(states.back(), SENSOR_STATE_READY);

    // The profile registered: the Serial Port UUID as a client, connected
    // only when asked.
    GVariant* reply = Call("/", "org.bluez.Mock", "Profiles", nullptr, "(a(sos))");
    ASSERT_NE(reply, nullptr);
    GVariant* profiles = g_variant_get_child_value(reply, 0);
    ASSERT_EQ(g_variant_n_children(profiles), 1u);
    const gchar *owner = nullptr, *path = nullptr, *uuid = nullptr;
    // The three strings are borrowed from profiles; the path is copied because it is needed after
    // the release.
    g_variant_get_child(profiles, 0, "(&s&o&s)", &owner, &path, &uuid);
    EXPECT_STRNE(owner, "");
    EXPECT_STREQ(uuid, kSerialPortUuid);
    const std::string profilePath = path;
    g_variant_unref(profiles);
    g_variant_unref(reply);
    for (const auto& [key, value] : {std::pair{"Role", "client"}, std::pair{"AutoConnect", "false"}}) {
        GVariant* option =
            Call("/", "org.bluez.Mock", "ProfileOption", g_variant_new("(os)", profilePath.c_str(), key), "(s)");
        ASSERT_NE(option, nullptr);
        const gchar* text = nullptr;
        g_variant_get(option, "(&s)", &text);
        EXPECT_STREQ(text, value) << key;
        g_variant_unref(option);
    }

    // Stopped: the connection is given back, the profile unregistered and
    // the socket closed.
    sensor->SetEventSink(nullptr);
    // Polled, since the disconnection may still be under way when SetEventSink returns.
    EXPECT_TRUE(Eventually([&] { return Calls(device, "DisconnectProfile") == 1; }));
    EXPECT_TRUE(Eventually([&] { return Calls("/org/bluez", "UnregisterProfile") == 1; }));
    EXPECT_TRUE(Eventually([&] { return PeerClosed(address); }));
    // Stopping on request is not reported to the sink as the sensor leaving.
    EXPECT_EQ(sink->Leaves(), 0);
    // Counted last, so it also shows that neither the reception nor the stop led to a second
    // connection attempt.
    EXPECT_EQ(Calls(device, "ConnectProfile"), 1u);
}

TEST_F(Bluez, ADeviceThatGoesOutOfRangeIsAskedForAgainUntilItIsBack) {
    const std::string address = "00:11:22:33:44:55";
    const std::string device = AddSerialDevice(address, "Holux M-241", {kSerialPortUuid}, "nmea-rtk.log", true);
    BluetoothSensorSource source;
    const ComPtr<ISensor> sensor = source.Sensors().at(0);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(1));

    // Out of range: the link ends, and paging the device fails.
    SetConnectError(address, "org.bluez.Error.Failed", "Host is down");
    // The connect error is already in place, so the first attempt after the drop cannot succeed by
    // chance.
    Done(Call("/", "org.bluez.Mock", "DropConnection", g_variant_new("(s)", address.c_str())));
    ASSERT_TRUE(sink->WaitForLeave());
    EXPECT_TRUE(Eventually([&] { return Name(sensor.Get()).find("Host is down") != std::string::npos; }));
    EXPECT_EQ(State(sensor.Get()), SENSOR_STATE_NOT_AVAILABLE);
    // It is asked for again and again (after 0.25 s, 0.5 s, ...).
    const std::size_t asked = Calls(device, "ConnectProfile");
    EXPECT_TRUE(Eventually([&] { return Calls(device, "ConnectProfile") >= asked + 2; }));
    // Besides the line naming the talker whose fixes were used before:
    std::vector<std::string> lines = sink->LogLines();
    // rfind with position 0 tests whether the line begins with the prefix.
    std::erase_if(lines, [](const std::string& l) { return l.rfind("位置の送信元: ", 0) == 0; });
    ASSERT_EQ(lines.size(), 1u);  // one line for the reason, however often it repeats
    EXPECT_NE(lines[0].find("org.bluez.Error.Failed: Host is down"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("Bluetooth: Holux M-241 (00:11:22:33:44:55)（接続できません", 0), 0u) << lines[0];

    // Back in range: connected again, fixes again, the name plain.
    const std::size_t before = sink->ReportCount();
    // Both counts are taken while connecting still fails. Taken after the error is cleared, they
    // could include the first results of the new connection.
    const std::size_t statesBefore = sink->States().size();
    SetConnectError(address, "", "");
    ASSERT_TRUE(sink->WaitForReports(before + 1));
    EXPECT_EQ(Name(sensor.Get()), "Bluetooth: Holux M-241 (00:11:22:33:44:55)");
    const std::vector<SensorState> states = sink->States();
    // Keeps both indexes below in range: with 4 states before, at least 6 are needed to read
    // entries 4 and 5.
    ASSERT_GT(states.size(), statesBefore + 1);
    EXPECT_EQ(states[statesBefore], SENSOR_STATE_NO_DATA);
    EXPECT_EQ(states[statesBefore + 1], SENSOR_STATE_READY);
    sensor->SetEventSink(nullptr);
    // Still the one from the lost link; the stop adds none.
    EXPECT_EQ(sink->Leaves(), 1);
}

TEST_F(Bluez, RefusalsAreNamedWithTheirReasonAndWhatToDo) {
    const struct Case {
        const char* error;
        const char* message;
        SensorState state;
        // A part of the expected text, looked for in both the log line and the sensor's name.
        const char* said;
    } cases[] = {
        {"org.bluez.Error.NotReady", "Resource Not Ready", SENSOR_STATE_NOT_AVAILABLE,
         "（Bluetoothアダプターの電源が切れています: Bluetoothの設定で電源を入れてください）"},
        {"org.bluez.Error.Failed", "br-connection-page-timeout", SENSOR_STATE_NOT_AVAILABLE,
         "（接続できません（org.bluez.Error.Failed: br-connection-page-timeout）: "
         "受信機の電源が入っていて近くにあるか確かめてください）"},
        {"org.freedesktop.DBus.Error.AccessDenied", "Rejected send message", SENSOR_STATE_ACCESS_DENIED,
         "sudo usermod -aG bluetooth $USER"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case gets its own address, ending in 50, 51 and 52, because the mock runs through
        // all cases and keeps earlier devices and their errors.
        const std::string address = "00:11:22:33:44:5" + std::to_string(n++);
        AddSerialDevice(address, "GPS", {kSerialPortUuid}, "nmea-rtk.log", false);
        SetConnectError(address, c.error, c.message);
        BluetoothSensorSource source;
        ComPtr<ISensor> sensor;
        // Devices from earlier cases are listed too, so the sensor is picked by the address in its
        // name, not by position.
        for (const ComPtr<ISensor>& s : source.Sensors())
            if (Name(s.Get()).find(address) != std::string::npos) sensor = s;
        ASSERT_TRUE(sensor);
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(sink.Get());
        // The first log line marks the refusal as handled.
        EXPECT_TRUE(sink->WaitFor([](const Record& r) { return !r.logLines.empty(); }));
        sensor->SetEventSink(nullptr);
        const std::vector<std::string> lines = sink->LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
        // Read after the stop: the reason stays in the name, and the state stays too, once the
        // sink is gone.
        EXPECT_NE(Name(sensor.Get()).find(c.said), std::string::npos);
        EXPECT_EQ(State(sensor.Get()), c.state);
        EXPECT_EQ(sink->ReportCount(), 0u);
    }
}

TEST_F(Bluez, WaitsForBluetoothdAndConnectsWhenItStarts) {
    const std::string address = "00:11:22:33:44:55";
    AddSerialDevice(address, "Holux M-241", {kSerialPortUuid}, "nmea-rtk.log", true);
    BluetoothSensorSource source;
    // Taken while the service is up and held through the stop, since a source with no service
    // lists nothing.
    const ComPtr<ISensor> sensor = source.Sensors().at(0);
    // Before the sink is set, so the very first attempt already finds the service gone.
    StopBluez();
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitFor([](const Record& r) { return !r.logLines.empty(); }));
    // Compared as a whole, so this also fixes the name, the reason and the closing line break.
    EXPECT_EQ(sink->LogLines()[0],
              "Bluetooth: Holux M-241 (00:11:22:33:44:55)（Bluetoothサービス（bluetoothd）が動いていません: sudo "
              "systemctl start bluetooth で起動してください）\r\n");
    EXPECT_EQ(State(sensor.Get()), SENSOR_STATE_NOT_AVAILABLE);
    StartBluez();
    // The same address as before, which is what ties the new mock's device to the sensor already
    // waiting.
    AddSerialDevice(address, "Holux M-241", {kSerialPortUuid}, "nmea-rtk.log", true);
    // Reports arrive without the sink being set again: the sensor connects by itself once the
    // service and device are back.
    EXPECT_TRUE(sink->WaitForReports(1));
    sensor->SetEventSink(nullptr);
}

}  // namespace
