// The gpsd sensor against a real gpsd, fed by gpsfake from recordings of real
// receivers, next to gpsd's own clients (gpspipe) on the same run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "sensor/sources/gpsd/gpsd_json.h"
#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/sources/common/tcp_line_client.h"
#include "gpsfake_support.h"
#include "support/gpsd_test_util.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using gpsdtest::Child;
using gpsdtest::FreePort;
using gpsdtest::Gpsfake;
using gpsdtest::Installed;
using gpsdtest::ReadFile;
using gpsdtest::Recording;
using gpsdtest::RecordingSink;
using gpsdtest::WaitForSensor;

struct Fix {
    std::string time;  // as gpsd writes it, e.g. 2022-10-18T11:32:58.000Z
    double lat = NAN, lon = NAN, speed = NAN, track = NAN;
};

// What a number field of a JSON line holds, NaN when it is not there.
double Field(const std::string& line, const std::string& name) {
    const std::string tag = "\"" + name + "\":";
    const std::size_t at = line.find(tag);
    return at == std::string::npos ? NAN : std::strtod(line.c_str() + at + tag.size(), nullptr);
}

// The fixes of gpspipe -w: position reports with a time and a fix; reports
// of one time make one fix, each value as last sent.
std::vector<Fix> FixesOfGpspipe(const std::string& text) {
    std::vector<Fix> fixes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("{\"class\":\"TPV\"", 0) != 0) continue;
        const std::size_t t = line.find("\"time\":\"");
        if (t == std::string::npos || Field(line, "mode") < 2) continue;
        Fix fix;
        fix.time = line.substr(t + 8, line.find('"', t + 8) - t - 8);
        fix.lat = Field(line, "lat");
        fix.lon = Field(line, "lon");
        fix.speed = Field(line, "speed");
        fix.track = Field(line, "track");
        if (!fixes.empty() && fixes.back().time == fix.time) {
            Fix& last = fixes.back();
            for (auto [into, from] : {std::pair{&last.lat, fix.lat},
                                      {&last.lon, fix.lon},
                                      {&last.speed, fix.speed},
                                      {&last.track, fix.track}})
                if (std::isfinite(from)) *into = from;
        } else {
            fixes.push_back(fix);
        }
    }
    return fixes;
}

std::string TimeOf(ISensorDataReport* report) {
    SYSTEMTIME ts{};
    report->GetTimestamp(&ts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", ts.wYear, ts.wMonth, ts.wDay, ts.wHour,
                  ts.wMinute, ts.wSecond, ts.wMilliseconds);
    return text;
}

class GpsfakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Installed()) GTEST_SKIP() << "gpsfake or gpsd is not installed";
        m_port = FreePort();
        ASSERT_GT(m_port, 0);
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path();
    }
    GpsdEndpoint Endpoint() const { return {"127.0.0.1", std::to_string(m_port), ""}; }
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    int m_port = -1;
    TempDir m_temp{"zantrope-gpsd"};
    std::filesystem::path m_dir;
};

// The reports equal gpsd's own decoding (gpspipe -w) fix by fix, with the
// reports of one time merged and those without a time left out, and the
// sentences delivered are gpspipe -r's bytes.
TEST_F(GpsfakeTest, ReportsAndSentencesEqualGpspipe) {
    for (const char* name : {"garmin15x.log", "gpsdf.log"}) {
        SCOPED_TRACE(name);
        m_port = FreePort();
        Child gpsfake(Gpsfake(m_dir, m_port, Recording(name), false));
        GpsdSensorSource source(Endpoint());
        const ComPtr<ISensor> sensor = WaitForSensor(source, 20s);
        ASSERT_TRUE(sensor);
        // gpspipe first: gpsfake starts feeding with the first watch, and
        // our run must lie within theirs.
        const std::string port = std::to_string(m_port);
        Child pipeW({"/usr/bin/gpspipe", "-w", "127.0.0.1:" + port}, Path("w.txt"));
        Child pipeR({"/usr/bin/gpspipe", "-r", "127.0.0.1:" + port}, Path("r.txt"));
        std::this_thread::sleep_for(300ms);
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(sink.Get());
        // A few seconds of the recording (round and round).
        ASSERT_TRUE(sink->WaitForReports(12, 30s));

        sensor->SetEventSink(nullptr);
        std::this_thread::sleep_for(500ms);
        pipeW.Kill();
        pipeR.Kill();

        const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
        const std::vector<Fix> expected = FixesOfGpspipe(ReadFile(Path("w.txt")));
        ASSERT_GE(reports.size(), 5u);
        std::size_t at = 0;
        const std::string first = TimeOf(reports.front().Get());
        while (at < expected.size() && expected[at].time != first) ++at;
        ASSERT_LT(at, expected.size()) << first;
        ASSERT_GE(expected.size() - at, reports.size());
        for (std::size_t i = 0; i < reports.size(); ++i, ++at) {
            ISensorDataReport* r = reports[i].Get();
            SCOPED_TRACE(expected[at].time);
            EXPECT_EQ(TimeOf(r), expected[at].time);
            EXPECT_NEAR(ReadReportDouble(r, SENSOR_DATA_TYPE_LATITUDE_DEGREES), expected[at].lat, 1e-9);
            EXPECT_NEAR(ReadReportDouble(r, SENSOR_DATA_TYPE_LONGITUDE_DEGREES), expected[at].lon, 1e-9);
            PROPVARIANT course{};
            const bool hasCourse =
                SUCCEEDED(r->GetSensorValue(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, &course)) && course.vt != VT_EMPTY;
            PropVariantClear(&course);
            EXPECT_EQ(hasCourse, std::isfinite(expected[at].track));
            if (std::isfinite(expected[at].track)) {
                EXPECT_NEAR(ReadReportDouble(r, SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES), expected[at].track, 1e-6);
            }
        }

        // The sentences, byte for byte: a stretch of gpspipe -r's output.
        // gpspipe writes its lines with LF alone where gpsd sent CR LF (what
        // we keep): line ends aside, the bytes are compared exactly.
        auto lf = [](std::string text) {
            std::erase(text, '\r');
            return text;
        };
        const std::string sentences = lf(sink->Sentences());
        // gpspipe -r also shows gpsd's own JSON notices (VERSION, DEVICE...);
        // they are not the receiver's.
        std::string raw;
        {
            std::istringstream in(ReadFile(Path("r.txt")));
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("{\"class\":", 0) != 0) raw += lf(line) + "\n";
        }
        ASSERT_FALSE(sentences.empty());
        // gpspipe may have joined a moment after us: a few of our first
        // lines may come before its output starts.
        std::size_t skip = 0, pos = std::string::npos;
        for (int lines = 0; lines <= 30 && skip < sentences.size(); ++lines) {
            pos = raw.find(sentences.substr(skip));
            if (pos != std::string::npos) break;
            skip = sentences.find('\n', skip) + 1;
        }
        ASSERT_NE(pos, std::string::npos);
        EXPECT_GT(sentences.size() - skip, sentences.size() / 2);
        EXPECT_TRUE(pos == 0 || raw[pos - 1] == '\n');
    }
}

// gpsd killed and started again, ten times while receiving: the sensor comes
// back by itself each time, every fix after a restart arrives, none twice.
TEST_F(GpsfakeTest, RecoversFromGpsdRestartedTenTimes) {
    Child gpsfake(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false));
    GpsdSensorSource source(Endpoint());
    ComPtr<ISensor> sensor = WaitForSensor(source, 20s);
    ASSERT_TRUE(sensor);
    ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    std::vector<ComPtr<RecordingSink>> sinks{sink};
    int byItself = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sink->WaitForReports(sink->ReportCount() + 3, 20s));
        const int leaves = sink->Leaves();
        gpsfake.Signal(SIGKILL);
        gpsfake.Kill();
        ASSERT_TRUE(sink->WaitForLeaves(leaves + 1, 10s));
        gpsfake.Start(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false));
        // gpsfake makes a new pseudo-terminal each time; when another
        // process took the old one's number meanwhile, it is another device
        // for gpsd, and its sensor is taken from the list as a user would.
        const ComPtr<ISensor> now = WaitForSensor(source, 20s);
        ASSERT_TRUE(now);
        if (now.Get() == sensor.Get()) {
            ++byItself;
        } else {
            sensor->SetEventSink(nullptr);
            sensor = now;
            sink = RecordingSink::Create();
            sinks.push_back(sink);
            sensor->SetEventSink(sink.Get());
        }
    }
    ASSERT_TRUE(sink->WaitForReports(sink->ReportCount() + 3, 20s));
    sensor->SetEventSink(nullptr);
    EXPECT_GE(byItself, 5) << "the same device came back by itself";
    // Within a connection times only move on (the recording loops, so a
    // new connection may start over).
    for (const ComPtr<RecordingSink>& each : sinks) {
        const std::vector<ComPtr<ISensorDataReport>> reports = each->Reports();
        for (std::size_t i = 1; i < reports.size(); ++i)
            EXPECT_NE(TimeOf(reports[i].Get()), TimeOf(reports[i - 1].Get())) << i;
    }
    SensorState state = SENSOR_STATE_ERROR;
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_READY);
}

// A gpsd that freezes (SIGSTOP) is taken as lost after a few silent seconds;
// once it runs again (SIGCONT) the sensor reconnects and receives.
TEST_F(GpsfakeTest, NoticesAFrozenGpsdAndComesBack) {
    Child gpsfake(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false));
    GpsdSensorSource source(Endpoint());
    const ComPtr<ISensor> sensor = WaitForSensor(source, 20s);
    ASSERT_TRUE(sensor);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(3, 20s));
    gpsfake.Signal(SIGSTOP);
    ASSERT_TRUE(sink->WaitForLeave(GpsdSensor::kSilenceLimit + 5s));
    SensorState state = SENSOR_STATE_ERROR;
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NOT_AVAILABLE);
    const std::size_t before = sink->ReportCount();
    gpsfake.Signal(SIGCONT);
    ASSERT_TRUE(sink->WaitForReports(before + 3, 20s));
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_READY);
    sensor->SetEventSink(nullptr);
}

// Stop and start with no gap between them, a hundred times, while gpsd
// sends: the sensor still receives afterwards.
TEST_F(GpsfakeTest, StopAndStartWithNoGapAHundredTimes) {
    Child gpsfake(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false));
    GpsdSensorSource source(Endpoint());
    const ComPtr<ISensor> sensor = WaitForSensor(source, 20s);
    ASSERT_TRUE(sensor);
    ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(1, 20s));
    for (int i = 0; i < 100; ++i) {
        sink = RecordingSink::Create();
        sensor->SetEventSink(nullptr);
        sensor->SetEventSink(sink.Get());
    }
    EXPECT_TRUE(sink->WaitForReports(3, 20s));
    sensor->SetEventSink(nullptr);
}

// What a watched source tells, in order, by sensor name.
class Changes {
public:
    ISensorSource::ChangeHandler Handler() {
        return [this](ISensor* sensor, bool arrived) {
            BSTR wide = nullptr;
            sensor->GetFriendlyName(&wide);
            const std::string name = wide ? Utf16ToUtf8(std::u16string_view(wide)) : std::string();
            SysFreeString(wide);
            std::lock_guard lock(m_mutex);
            m_told.push_back((arrived ? "+" : "-") + name);
            m_cv.notify_all();
        };
    }
    bool WaitFor(const std::string& change, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout,
                             [&] { return std::find(m_told.begin(), m_told.end(), change) != m_told.end(); });
    }
    std::string Told() {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const std::string& t : m_told) text += t + "\n";
        return text;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_told;
};

// gpsd's control socket, which gpsfake makes in its TMPDIR.
bool ControlGpsd(const std::filesystem::path& folder, const std::string& command) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("gpsfake-", 0) != 0 || entry.path().extension() != ".sock") continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", entry.path().c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            continue;
        }
        const std::string line = command + "\n";
        const bool sent = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        char answer[64] = {};
        [[maybe_unused]] const ssize_t n = read(fd, answer, sizeof answer - 1);
        close(fd);
        return sent && std::string(answer).rfind("OK", 0) == 0;
    }
    return false;
}

// Devices gpsd gains after start (gpsfake's, then one added through gpsd's
// control socket) are told as arrivals, with the entry for whatever receiver
// gpsd has; when gpsd goes they all depart.
TEST_F(GpsfakeTest, DevicesGpsdGainsAndLosesAreTold) {
    GpsdSensorSource source(Endpoint());
    Changes changes;
    source.Watch(changes.Handler());
    EXPECT_TRUE(source.Sensors().empty());
    const std::string any = "+gpsd: 自動（127.0.0.1:" + std::to_string(m_port) + "）";

    Child gpsfake(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false, "0.1"));
    ASSERT_TRUE(changes.WaitFor(any, 20s)) << changes.Told();
    // A second receiver, added through gpsd's control socket.
    int master = -1, slave = -1;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    const std::string pts = ttyname(slave);
    ASSERT_TRUE(ControlGpsd(m_dir, "+" + pts));
    ASSERT_TRUE(changes.WaitFor("+gpsd: " + pts, 10s)) << changes.Told();
    bool listed = false;
    for (const ComPtr<ISensor>& s : source.Sensors())
        listed = listed || static_cast<GpsdSensor*>(s.Get())->DevicePath() == pts;
    EXPECT_TRUE(listed);
    // gpsd gone: its devices depart, and so does the entry.
    gpsfake.Kill();
    EXPECT_TRUE(changes.WaitFor("-gpsd: " + pts, 10s)) << changes.Told();
    EXPECT_TRUE(changes.WaitFor("-" + any.substr(1), 10s)) << changes.Told();
    EXPECT_TRUE(source.Sensors().empty());
    close(master);
    close(slave);
}

// The local ports of this machine's established TCP connections to port.
std::set<int> ClientPorts(int port) {
    std::set<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t localColon = local.rfind(':'), remoteColon = remote.rfind(':');
            if (state != "01" || localColon == std::string::npos || remoteColon == std::string::npos) continue;
            if (std::stoi(remote.substr(remoteColon + 1), nullptr, 16) == port)
                ports.insert(std::stoi(local.substr(localColon + 1), nullptr, 16));
        }
    }
    return ports;
}

// Waits until the connections to port are exactly one, and not the one
// given (when given).
std::optional<int> WaitForOneConnection(int port, std::optional<int> not_, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::set<int> ports = ClientPorts(port);
        if (ports.size() == 1 && *ports.begin() != not_) return *ports.begin();
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// gpsd sends its device messages only with its JSON, that is with every fix
// as well. While the sensor of whatever receiver gpsd has receives, the
// device watcher reads them from that sensor's connection instead of waking
// for every fix on a second one: devices gpsd gains or loses meanwhile are
// still told, and once receiving stops the watcher connects again by itself
// and goes on telling.
TEST_F(GpsfakeTest, TheDeviceWatcherUsesTheConnectionOfTheSensorThatReceives) {
    Child gpsfake(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false, "0.1"));
    GpsdSensorSource source(Endpoint());
    Changes changes;
    source.Watch(changes.Handler());
    const std::string any = "gpsd: 自動（127.0.0.1:" + std::to_string(m_port) + "）";
    ASSERT_TRUE(changes.WaitFor("+" + any, 20s)) << changes.Told();
    const std::optional<int> watcher = WaitForOneConnection(m_port, std::nullopt, 5s);
    ASSERT_TRUE(watcher);

    ComPtr<ISensor> sensor;
    std::string receiver;  // gpsfake's
    for (const ComPtr<ISensor>& s : source.Sensors()) {
        const std::string& path = static_cast<GpsdSensor*>(s.Get())->DevicePath();
        if (path.empty())
            sensor = s;
        else
            receiver = path;
    }
    ASSERT_TRUE(sensor);
    ASSERT_FALSE(receiver.empty());
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(2, 20s));
    // The sensor's connection alone.
    const std::optional<int> receiving = WaitForOneConnection(m_port, watcher, 5s);
    ASSERT_TRUE(receiving) << ClientPorts(m_port).size() << " connections";

    // A receiver gained while receiving.
    int master = -1, slave = -1;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    const std::string gained = ttyname(slave);
    ASSERT_TRUE(ControlGpsd(m_dir, "+" + gained));
    EXPECT_TRUE(changes.WaitFor("+gpsd: " + gained, 10s)) << changes.Told();

    // Receiving stops: the watcher is back on a connection of its own, and
    // a receiver gained then is told too.
    sensor->SetEventSink(nullptr);
    ASSERT_TRUE(WaitForOneConnection(m_port, receiving, 10s)) << ClientPorts(m_port).size() << " connections";
    int master2 = -1, slave2 = -1;
    ASSERT_EQ(0, openpty(&master2, &slave2, nullptr, nullptr, nullptr));
    const std::string later = ttyname(slave2);
    ASSERT_TRUE(ControlGpsd(m_dir, "+" + later));
    EXPECT_TRUE(changes.WaitFor("+gpsd: " + later, 10s)) << changes.Told();
    // gpsfake's receiver and the entry for whatever receiver gpsd has stayed
    // all along. (gpsd lists only receivers whose data it has recognised, so
    // the pseudo-terminals here may depart when the watcher connects again.)
    const std::string told = changes.Told();
    EXPECT_EQ(told.find("-gpsd: " + receiver + "\n"), std::string::npos) << told;
    EXPECT_EQ(told.find("-" + any), std::string::npos) << told;
    for (const int fd : {master, slave, master2, slave2}) close(fd);
}

// The voluntary context switches so far of this process's threads named name.
long VoluntarySwitches(const std::string& name) {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name) continue;
        std::ifstream status(task.path() / "status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0) total += std::stol(line.substr(key.size()));
    }
    return total;
}

// While gpsd's receiver sends and nothing here receives, the device watcher
// gets every report along with gpsd's device messages. It reads them
// gathered, waking about once a second rather than once per report, and
// still tells a receiver gpsd gains.
TEST_F(GpsfakeTest, TheDeviceWatcherReadsTheReportsItGetsGathered) {
    Child gpsfake(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false, "0.02"));
    GpsdSensorSource source(Endpoint());
    Changes changes;
    source.Watch(changes.Handler());
    ASSERT_TRUE(changes.WaitFor("+gpsd: 自動（127.0.0.1:" + std::to_string(m_port) + "）", 20s)) << changes.Told();

    // A watcher of the test's own counts what gpsd sends a watcher meanwhile.
    TcpLineClient counter;
    ASSERT_TRUE(counter.Connect("127.0.0.1", std::to_string(m_port), 2s));
    ASSERT_TRUE(counter.Send(GpsdWatchRequest(false, "")));
    std::this_thread::sleep_for(1s);
    const auto span = 4s;
    const long before = VoluntarySwitches("gpsd-watch");
    int reports = 0;
    std::string line;
    for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (counter.ReadLine(line, std::max(left, 1ms)) == TcpLineClient::Read::Line &&
            (line.find("\"class\":\"TPV\"") != std::string::npos ||
             line.find("\"class\":\"SKY\"") != std::string::npos))
            ++reports;
    }
    const long woken = VoluntarySwitches("gpsd-watch") - before;
    // Enough reports that a wake for each would show.
    ASSERT_GE(reports, 20);
    EXPECT_LE(woken, 8) << reports << " reports in 4 s";

    // A receiver gained is still told, at most a moment later.
    int master = -1, slave = -1;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    const std::string gained = ttyname(slave);
    ASSERT_TRUE(ControlGpsd(m_dir, "+" + gained));
    EXPECT_TRUE(changes.WaitFor("+gpsd: " + gained, 10s)) << changes.Told();
    close(master);
    close(slave);
}

// gpsd restarted so that its receiver comes back under another name: the
// sensor of whatever receiver gpsd has goes on delivering.
TEST_F(GpsfakeTest, TheAnyDeviceSensorFollowsARenamedReceiver) {
    Child gpsfake(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false));
    const ComPtr<GpsdSensor> sensor = GpsdSensor::CreateAnyDevice(Endpoint());
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(3, 20s));
    // Another pseudo-terminal is taken meanwhile, so gpsfake's next one gets
    // another name.
    int master = -1, slave = -1;
    gpsfake.Kill();
    ASSERT_TRUE(sink->WaitForLeave(10s));
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    const std::size_t before = sink->ReportCount();
    gpsfake.Start(Gpsfake(m_dir, m_port, Recording("garmin15x.log"), false));
    EXPECT_TRUE(sink->WaitForReports(before + 3, 20s));
    sensor->SetEventSink(nullptr);
    close(master);
    close(slave);
}

}  // namespace
