#include "sensor/sources/gpsd_source.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/report_values.h"

namespace {

using namespace std::chrono_literals;

// A port nobody listens on right now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

class RecordingSink final : public ComObject<ISensorEvents> {
public:
    static ComPtr<RecordingSink> Create() { return ComPtr<RecordingSink>::Attach(new RecordingSink()); }
    HRESULT OnStateChanged(ISensor*, SensorState state) override {
        std::lock_guard lock(m_mutex);
        m_states.push_back(state);
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnDataUpdated(ISensor*, ISensorDataReport* report) override {
        std::lock_guard lock(m_mutex);
        m_reports.emplace_back(report);
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnEvent(ISensor*, REFGUID, IPortableDeviceValues*) override { return S_OK; }
    HRESULT OnLeave(REFSENSOR_ID) override {
        std::lock_guard lock(m_mutex);
        ++m_leaves;
        m_cv.notify_all();
        return S_OK;
    }
    bool WaitForReports(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_reports.size() >= n; });
    }
    bool WaitForLeave(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_leaves > 0; });
    }
    std::vector<ComPtr<ISensorDataReport>> Reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::vector<SensorState> States() const {
        std::lock_guard lock(m_mutex);
        return m_states;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ComPtr<ISensorDataReport>> m_reports;
    std::vector<SensorState> m_states;
    int m_leaves = 0;
};

TEST(GpsdReport, ConvertsUnitsAndLeavesOutWhatGpsdDidNotSend) {
    GpsdFix fix;
    fix.seconds = 1773500221;  // 2026-03-14 14:57:01 UTC
    fix.nanoseconds = 250000000;
    fix.mode = 3;
    fix.status = 2;
    fix.latitude = 35.681236;
    fix.longitude = 139.767125;
    fix.altitudeEllipsoid = 76.7;
    fix.altitudeSeaLevel = 40.0;
    fix.geoidalSeparation = 36.7;
    fix.speed = 5.144444;
    fix.track = 90.0;
    fix.magneticTrack = NAN;
    fix.magneticVariation = NAN;
    fix.horizontalError = 3.5;
    fix.verticalError = NAN;
    fix.dgpsAge = NAN;
    fix.dgpsStation = -1;
    GpsdSky sky;
    sky.seen = true;
    sky.hdop = 0.9;
    sky.pdop = NAN;
    sky.vdop = 1.3;
    sky.satellites = {{2, 2, 62, 40, 44, true}, {65, 1, 52, 70, 0, false}, {5, 5, 48, 120, 42, true}};

    const ComPtr<MemoryReport> r = BuildGpsdReport(fix, sky);
    SYSTEMTIME ts{};
    r->GetTimestamp(&ts);
    EXPECT_EQ(ts, (SYSTEMTIME{2026, 3, 6, 14, 14, 57, 1, 250}));
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 35.681236);
    EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_SPEED_KNOTS), 10.0, 1e-5);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_FIX_QUALITY), 2);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_STATUS), 1);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_SELECTION_MODE), 1);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS), 40.0);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS), 76.7);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_ERROR_RADIUS_METERS), 3.5);
    for (const PROPERTYKEY& absent :
         {SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES, SENSOR_DATA_TYPE_MAGNETIC_VARIATION,
          SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS, SENSOR_DATA_TYPE_DGPS_DATA_AGE,
          SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION})
        EXPECT_FALSE(r->Has(absent)) << absent.pid;
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_SATELLITES_USED_COUNT), 2);
    EXPECT_EQ(ReadReportInt32Vector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_USED_PRNS), (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW), 3);
    EXPECT_EQ(ReadReportInt32Vector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID), (std::vector<std::int32_t>{2, 1, 5}));
    EXPECT_EQ(ReadReportDoubleVector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO),
              (std::vector<double>{44, 0, 42}));

    // Without a fix there is no position, and the status says so.
    fix.mode = 1;
    fix.status = 0;
    const ComPtr<MemoryReport> none = BuildGpsdReport(fix, GpsdSky{});
    EXPECT_FALSE(none->Has(SENSOR_DATA_TYPE_LATITUDE_DEGREES));
    EXPECT_FALSE(none->Has(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW));
    EXPECT_EQ(ReadReportInt(none.Get(), SENSOR_DATA_TYPE_GPS_STATUS), 2);
    EXPECT_EQ(ReadReportInt(none.Get(), SENSOR_DATA_TYPE_GPS_SELECTION_MODE), 5);
}

TEST(GpsdSource, UnreachableDaemonListsNoSensorQuickly) {
    const int port = FreePort();
    ASSERT_GT(port, 0);
    GpsdSensorSource source(GpsdEndpoint{"127.0.0.1", std::to_string(port)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(source.Sensors().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// Runs gpsfake (which starts its own gpsd) over the fixture on a free port.
class GpsfakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/gpsfake") || !std::filesystem::exists("/usr/sbin/gpsd"))
            GTEST_SKIP() << "gpsfake or gpsd is not installed";
        m_port = FreePort();
        ASSERT_GT(m_port, 0);
        const std::string fixture = std::string(ZANTROPE_TEST_DATA) + "/gpsd_fixture.nmea";
        const std::string port = std::to_string(m_port);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            setpgid(0, 0);  // its own group, so the daemon it starts goes with it
            // One sentence every 0.2 s: the fixture lasts half a minute.
            execl("/usr/bin/gpsfake", "gpsfake", "-1", "-c", "0.2", "-P", port.c_str(), "-q", fixture.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(m_pid, m_pid);
    }
    void TearDown() override {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        kill(-m_pid, SIGKILL);  // anything of the group left over
    }
    GpsdEndpoint Endpoint() const { return {"127.0.0.1", std::to_string(m_port)}; }

    int m_port = -1;
    pid_t m_pid = -1;
};

TEST_F(GpsfakeTest, ListsTheDeviceAndDeliversItsPositions) {
    GpsdSensorSource source(Endpoint());
    std::vector<ComPtr<ISensor>> sensors;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (sensors.empty() && std::chrono::steady_clock::now() < deadline) {
        sensors = source.Sensors();
        if (sensors.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(sensors.size(), 1u);
    BSTR name = nullptr;
    ASSERT_EQ(sensors[0]->GetFriendlyName(&name), S_OK);
    const std::string friendly = Utf16ToUtf8(name);
    SysFreeString(name);
    EXPECT_EQ(friendly.rfind("gpsd: /dev/", 0), 0u) << friendly;
    EXPECT_EQ(source.Sensors().front().Get(), sensors[0].Get());  // the same sensor for the same device

    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensors[0]->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(3, 20s));
    const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
    for (const ComPtr<ISensorDataReport>& r : reports) {
        const double lat = ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES);
        EXPECT_GE(lat, 35.0 + 40.1 / 60.0 - 1e-9);
        EXPECT_LE(lat, 35.0 + 40.13 / 60.0 + 1e-9);
        EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LONGITUDE_DEGREES), 139.0 + 46.02 / 60.0, 1e-7);
    }
    // The first fix of a log may come before gpsd has seen a time.
    SYSTEMTIME ts{};
    reports.back()->GetTimestamp(&ts);
    EXPECT_EQ(ts.wYear, 2026);
    EXPECT_EQ(ts.wMonth, 3);
    EXPECT_EQ(ts.wHour, 12);
    EXPECT_NEAR(ReadReportDouble(reports.back().Get(), SENSOR_DATA_TYPE_SPEED_KNOTS), 10.0, 0.01);
    const std::vector<SensorState> states = sink->States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), SENSOR_STATE_READY);
    SensorState state = SENSOR_STATE_ERROR;
    sensors[0]->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_READY);

    // gpsd going away leaves the sensor not available, and the sink hears of it.
    kill(-m_pid, SIGKILL);
    EXPECT_TRUE(sink->WaitForLeave(10s));
    sensors[0]->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NOT_AVAILABLE);
    sensors[0]->SetEventSink(nullptr);
}

}  // namespace
