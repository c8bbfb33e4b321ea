// Receiving: sensor events from a sensor's own thread reach the dialog's
// thread in order, without loss, with bounded memory, and stopping, choosing
// another sensor or closing never deadlocks; the recorded trip end to end.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "app_test_util.h"
#include "controls/drop_edit.h"
#include "sensor/memory_report.h"
#include "support/test_time.h"
#include "support/scoped_file_write.h"
#include "support/trip.h"
#include "platform/format.h"
#include "report/file_output.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

// Fails the whole run instead of hanging when a step deadlocks.
class Watchdog {
public:
    explicit Watchdog(int seconds) {
        m_thread = std::thread([this, seconds] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                std::fprintf(stderr, "deadlock: the test did not finish within %d s\n", seconds);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

std::string GgaTime(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.00", i / 3600 % 24, i / 60 % 60, i % 60);
    return buf;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(text.substr(at, end - at));
    return out;
}

// Runs the dialog's event loop until pred holds (or the watchdog fires).
template <class Pred>
void RunUntil(Pred pred) {
    while (!pred()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

class ReceivingTest : public ::testing::Test {
protected:
    // A dialog connected to one scripted sensor, NMEA log on into out/.
    std::unique_ptr<CZantropeDlg> ConnectedDialog(const TempDir& dir) {
        std::filesystem::create_directories(dir.File("out"));
        dir.Write("zantrope.ini", "[LOG]\nLOGOUT=1\nLOGDIR=" + dir.File("out") + "\n");
        auto dlg = StartDialog(dir.ExePath());
        EXPECT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
        return dlg;
    }
    // The same, receiving, with the log as it stands then.
    std::unique_ptr<CZantropeDlg> ReceivingDialog(const TempDir& dir, std::string& logBefore) {
        auto dlg = ConnectedDialog(dir);
        Inside(dlg).OnStartReceive();
        logBefore = dlg->LogText();
        return dlg;
    }
    std::string NmeaLog(const CZantropeDlg& dlg) const { return ReadWholeFile(Inside(dlg).m_reports.NmeaLogPath()); }

    ScopedTimeZone m_zone{"Asia/Tokyo"};
};

struct RateCase {
    const char* name;
    int count;
    double perSecond;  // 0: as fast as the sensor's thread can go
};

class ReceivingRates : public ReceivingTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ReceivingRates, EveryReportIsHandledOnceInOrderWithBoundedQueue) {
    const RateCase& c = GetParam();
    Watchdog watchdog(120);
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"GPS"}));
    auto dlg = ConnectedDialog(dir);

    std::vector<ComPtr<MemoryReport>> reports;
    FiringScript script;
    for (int i = 0; i < c.count; ++i) {
        reports.push_back(NumberedReport(i));
        script.Report(reports.back().Get());
    }
    script.Rate(c.perSecond);

    Inside(dlg).m_startButton->click();
    ASSERT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());
    setup.sensors[0]->StartFiring(script);
    script = FiringScript();  // the sensor plays its own copy
    RunUntil([&] { return Inside(dlg).SensorEventPump().GetStats().handled >= static_cast<std::uint64_t>(c.count); });
    setup.sensors[0]->JoinFiring();
    Inside(dlg).m_stopButton->click();

    const EventPump::Stats stats = Inside(dlg).SensorEventPump().GetStats();
    EXPECT_EQ(static_cast<std::uint64_t>(c.count), stats.handled);
    EXPECT_EQ(0u, stats.dropped);
    EXPECT_LE(stats.highWater, Inside(dlg).SensorEventPump().Capacity());

    // The NMEA log holds every report once, in the order fired.
    const std::vector<std::string> lines = Lines(NmeaLog(*dlg));
    ASSERT_EQ(static_cast<std::size_t>(2 * c.count), lines.size());
    for (int i = 0; i < c.count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ASSERT_EQ(0u, lines[2 * at].find("$GPGGA," + GgaTime(i) + ",")) << i;
        ASSERT_EQ(0u, lines[2 * at + 1].find("$GPRMC," + GgaTime(i) + ",")) << i;
    }
    // Every report was released again by the pipeline.
    setup.sensors[0]->SetEventSink(nullptr);
    for (const auto& r : reports) ASSERT_EQ(1, r->RefCountForTest());
    // The log ends with the last report's line and the stop line.
    EXPECT_NE(std::string::npos, dlg->LogText().rfind("イベント受信停止...\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Rates, ReceivingRates,
                         ::testing::Values(RateCase{"OnePerSecond", 3, 1.0}, RateCase{"Thousand", 1000, 1000.0},
                                           RateCase{"Flood", 5000, 0.0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ReceivingTest, StopWhileTheSensorThreadWaitsForRoomHandlesWhatCameAndNothingAfter) {
    Watchdog watchdog(60);
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"GPS"}));
    auto dlg = ConnectedDialog(dir);
    ScriptedSensor* sensor = setup.sensors[0].Get();

    FiringScript script;
    for (int i = 0; i < 3000; ++i) script.Report(NumberedReport(i).Get());
    Inside(dlg).OnStartReceive();
    sensor->StartFiring(script);
    // The dialog's thread does not run: the queue fills and the sensor's
    // thread has to wait for room.
    while (Inside(dlg).SensorEventPump().GetStats().waits == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Inside(dlg).OnStopReceive();  // must not wait for the blocked sensor thread
    sensor->StopFiring();

    const EventPump::Stats stats = Inside(dlg).SensorEventPump().GetStats();
    EXPECT_EQ(stats.pushed, stats.handled);  // what was queued was handled at the stop
    EXPECT_GE(stats.handled, Inside(dlg).SensorEventPump().Capacity());
    const std::string log = dlg->LogText();
    EXPECT_EQ(log.size() - std::string("イベント受信停止...\r\n").size(), log.rfind("イベント受信停止...\r\n"));
    const std::string nmea = NmeaLog(*dlg);
    EXPECT_EQ(2 * stats.handled, Lines(nmea).size());

    // Nothing reaches the dialog after the stop.
    EXPECT_FALSE(sensor->FireDataUpdated(NumberedReport(5000).Get()));
    ProcessEvents();
    EXPECT_EQ(nmea, NmeaLog(*dlg));
    EXPECT_EQ(log, dlg->LogText());
    EXPECT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
}

TEST_F(ReceivingTest, ClosingWhileReportsArriveNeverDeadlocksAndWritesNothingAfterwards) {
    Watchdog watchdog(60);
    for (const bool blocked : {false, true}) {
        TempDir dir;
        SensorSetup setup(apptest::NamedSensors({"GPS"}));
        auto dlg = ConnectedDialog(dir);
        ScriptedSensor* sensor = setup.sensors[0].Get();
        FiringScript script;
        for (int i = 0; i < 20000; ++i) script.Report(NumberedReport(i).Get());
        Inside(dlg).OnStartReceive();
        sensor->StartFiring(script);
        if (blocked) {
            while (Inside(dlg).SensorEventPump().GetStats().waits == 0) std::this_thread::yield();
        } else {
            RunUntil([&] { return Inside(dlg).SensorEventPump().GetStats().handled >= 300; });
        }
        const std::string nmeaPath = Inside(dlg).m_reports.NmeaLogPath();
        dlg->close();
        dlg.reset();  // the dialog is gone while the sensor keeps firing

        const std::string nmea = ReadWholeFile(nmeaPath);
        const std::string pos = dir.Read("~pos.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ProcessEvents();
        EXPECT_EQ(nmea, ReadWholeFile(nmeaPath)) << blocked;
        EXPECT_EQ(pos, dir.Read("~pos.txt")) << blocked;
        EXPECT_FALSE(sensor->HasSink());
        sensor->StopFiring();
        // The settings were saved by the orderly end.
        EXPECT_NE(std::string::npos, dir.Read("zantrope.ini").find("LOGOUT=1"));
    }
}

// Sentences the sensor delivered wait in the queue for the next report (they
// do not wake the window by themselves); closing the window handles them
// before the log is closed, so the NMEA log ends with the last sentence the
// receiver sent.
TEST_F(ReceivingTest, ClosingWritesTheSentencesStillQueued) {
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"GPS"}));
    auto dlg = ConnectedDialog(dir);
    Inside(dlg).m_nmeaLogCheck->setChecked(true);
    Inside(dlg).OnStartReceive();
    const std::string first = "$GPGGA,120000.00,,,,,0,00,,,M,,M,,*66\r\n";
    const std::string second = "$GPRMC,120000.00,V,,,,,,,010126,,,N*7A\r\n";
    Inside(dlg).OnSensorNmeaSentences(first);
    Inside(dlg).OnSensorNmeaSentences(second);
    EXPECT_EQ(2u, Inside(dlg).SensorEventPump().Size());
    dlg->close();
    const std::string path = Inside(dlg).m_reports.NmeaLogPath();
    EXPECT_EQ(first + second, ReadWholeFile(path));
}

namespace {

// Counts the writes to files whose path contains a mark (the files are
// written on the test's own thread).
struct WritesTo {
    static inline std::atomic<int> count{0};
    static inline std::string mark;
    static ssize_t Write(int fd, const void* data, std::size_t size) {
        if (PathOfFd(fd).find(mark) != std::string::npos) ++count;
        return ::write(fd, data, size);
    }
};

}  // namespace

// A receiver's sentences come one by one (gpsd sends each as it reads it)
// and wait in the queue for the fix; the sentences that came one after
// another go to the NMEA log in one write, in their place among the rest.
TEST_F(ReceivingTest, SentencesThatCameOneAfterAnotherAreWrittenAtOnce) {
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"GPS"}));
    auto dlg = ConnectedDialog(dir);
    Inside(dlg).m_nmeaLogCheck->setChecked(true);
    Inside(dlg).OnStartReceive();
    const ScopedWriteFunction writes(&WritesTo::Write);
    WritesTo::mark = ".log";
    WritesTo::count = 0;
    std::string sent;
    auto sentence = [&](const std::string& text) {
        Inside(dlg).OnSensorNmeaSentences(text);
        sent += text;
    };
    sentence("$GPGSA,A,3,02,05,07,09,20,24,,,,,,,1.9,1.0,1.6*3A\r\n");
    sentence("$GPGSV,1,1,02,02,62,040,44,05,48,300,41*7B\r\n");
    sentence("$GPGGA,120000.00,3540.87416,N,13946.06074,E,1,06,1.0,40.0,M,39.4,M,,*6A\r\n");
    Inside(dlg).OnSensorLogLine("a line of the sensor's\r\n");
    sentence("$GPRMC,120000.00,A,3540.87416,N,13946.06074,E,0.0,0.0,170926,,,A*63\r\n");
    // Nothing of these wakes the window by itself: the next fix would.
    Inside(dlg).DrainSensorEvents();
    EXPECT_EQ(0u, Inside(dlg).SensorEventPump().Size());
    EXPECT_EQ(sent, NmeaLog(*dlg));
    // Three, then one after the log line.
    EXPECT_EQ(2, WritesTo::count.load());
    Inside(dlg).OnStopReceive();
}

TEST_F(ReceivingTest, ChoosingAnotherSensorAfterStopLeavesTheOldOneOut) {
    Watchdog watchdog(60);
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"A", "B"}));
    auto dlg = ConnectedDialog(dir);
    ScriptedSensor* a = setup.sensors[0].Get();
    ScriptedSensor* b = setup.sensors[1].Get();

    FiringScript endless;
    for (int i = 0; i < 100000; ++i) endless.Report(NumberedReport(i).Get());
    endless.Rate(2000);
    Inside(dlg).OnStartReceive();
    a->StartFiring(endless);
    RunUntil([&] { return Inside(dlg).SensorEventPump().GetStats().handled >= 50; });
    Inside(dlg).OnStopReceive();
    Inside(dlg).m_sensorCombo->setCurrentIndex(1);
    Inside(dlg).OnSelchangeSensor();
    EXPECT_EQ("B", Inside(dlg).m_gpsName);
    const auto handledBefore = Inside(dlg).SensorEventPump().GetStats().handled;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ProcessEvents();
    EXPECT_EQ(handledBefore, Inside(dlg).SensorEventPump().GetStats().handled);  // A is still firing, into nothing

    Inside(dlg).OnStartReceive();
    EXPECT_TRUE(b->FireDataUpdated(NumberedReport(200000).Get()));
    RunUntil([&] { return Inside(dlg).SensorEventPump().GetStats().handled == handledBefore + 1; });
    a->StopFiring();
    Inside(dlg).OnStopReceive();
}

TEST_F(ReceivingTest, StateLeaveAndOtherEventsFromTheSensorThread) {
    Watchdog watchdog(60);
    for (const bool allEvents : {false, true}) {
        TempDir dir;
        SensorSetup setup(apptest::NamedSensors({"GPS"}));
        dir.Write("zantrope.ini", std::string("[GENERAL]\nALL_EVENT_SHOW=") + (allEvents ? "1" : "0") + "\n");
        auto dlg = StartDialog(dir.ExePath());
        Inside(dlg).OnStartReceive();
        const std::string before = dlg->LogText();
        FiringScript script;
        script.State(SENSOR_STATE_NO_DATA).State(static_cast<SensorState>(7)).Event().Leave();
        setup.sensors[0]->StartFiring(script);
        setup.sensors[0]->JoinFiring();
        RunUntil([&] { return Inside(dlg).SensorEventPump().GetStats().handled == 4; });
        const std::string expected = allEvents ? "SENSOR_STATE_NO_DATA\r\nOnStateChanged. 7.\r\nOnEvent...\r\n"
                                                 "GPSセンサーが切り離されました\r\n"
                                               : "GPSセンサーが切り離されました\r\n";
        EXPECT_EQ(before + expected, dlg->LogText()) << allEvents;
        // The sensor left, but the controls stay as they are.
        EXPECT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());
    }
}

// A sensor's lines for the message log come from its threads through the
// event pump: none is lost, and each thread's keep their order.
TEST_F(ReceivingTest, LogLinesFromSensorThreadsKeepEachThreadsOrder) {
    Watchdog watchdog(60);
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"GPS"}));
    std::string before;
    auto dlg = ReceivingDialog(dir, before);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&dlg, t] {
            for (int i = 0; i < 200; ++i)
                Inside(dlg).OnSensorLogLine(std::to_string(t) + ":" + std::to_string(i) + "\r\n");
        });
    // The dialog's thread handles the queue meanwhile, so the pump's
    // back-pressure never holds the threads for good.
    RunUntil([&] { return Lines(dlg->LogText()).size() == Lines(before).size() + 400; });
    for (auto& th : threads) th.join();
    int next[2] = {0, 0};
    for (const std::string& line : Lines(dlg->LogText().substr(before.size()))) {
        const int t = line[0] - '0';
        ASSERT_EQ(std::to_string(t) + ":" + std::to_string(next[t]), line);
        ++next[t];
    }
    Inside(dlg).OnStopReceive();
}

// A sensor's log line keeps its place among the reports queued before it:
// it is handled after every one of them, not ahead of them.
TEST_F(ReceivingTest, ASensorsLogLineComesAfterTheReportsQueuedBeforeIt) {
    Watchdog watchdog(60);
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"GPS"}));
    std::string before;
    auto dlg = ReceivingDialog(dir, before);
    constexpr int kReports = 100;
    // Queued without the dialog's thread running: all wait in the pump.
    for (int i = 0; i < kReports; ++i) Inside(dlg).OnSensorDataUpdated(NumberedReport(i).Get());
    Inside(dlg).OnSensorLogLine("3件を破棄しました\r\n");
    Inside(dlg).OnSensorDataUpdated(NumberedReport(kReports).Get());
    RunUntil([&] { return Inside(dlg).SensorEventPump().Size() == 0; });
    const std::vector<std::string> lines = Lines(dlg->LogText().substr(before.size()));
    ASSERT_EQ(static_cast<std::size_t>(kReports + 2), lines.size());
    EXPECT_EQ("3件を破棄しました", lines[kReports]);
    Inside(dlg).OnStopReceive();
}

TEST_F(ReceivingTest, ReportsQueuedBehindOneAnotherWriteThePositionFileOnceForTheNewest) {
    Watchdog watchdog(60);
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"GPS"}));
    auto dlg = ConnectedDialog(dir);
    const FileWriteFunction previous = SetFileWriteFunction(&WritesTo::Write);
    WritesTo::mark = "/~pos.txt.";
    Inside(dlg).OnStartReceive();
    std::vector<ComPtr<MemoryReport>> reports;
    for (int i = 0; i < 200; ++i) reports.push_back(NumberedReport(i));

    // One at a time, each handled before the next comes: one write each.
    WritesTo::count = 0;
    for (int i = 0; i < 3; ++i) {
        Inside(dlg).OnSensorDataUpdated(reports[static_cast<std::size_t>(i)].Get());
        RunUntil([&] { return Inside(dlg).SensorEventPump().Size() == 0; });
        EXPECT_EQ(PositionFileText(35.0 + i * 1e-5, 100.0 + i * 1e-4),
                  ReadWholeFile(Inside(dlg).m_reports.PositionFilePath()));
    }
    EXPECT_EQ(3, WritesTo::count.load());

    // A run that queued up while the window thread was busy, with a state
    // change inside it: the reports before the state change and the
    // reports after it are two runs, each writing the position once.
    WritesTo::count = 0;
    for (std::size_t i = 3; i < 40; ++i) Inside(dlg).OnSensorDataUpdated(reports[i].Get());
    Inside(dlg).OnSensorStateChanged(SENSOR_STATE_READY);
    for (std::size_t i = 40; i < 60; ++i) Inside(dlg).OnSensorDataUpdated(reports[i].Get());
    RunUntil([&] { return Inside(dlg).SensorEventPump().Size() == 0; });
    EXPECT_EQ(2, WritesTo::count.load());
    EXPECT_EQ(PositionFileText(35.0 + 59 * 1e-5, 100.0 + 59 * 1e-4),
              ReadWholeFile(Inside(dlg).m_reports.PositionFilePath()));

    // A longer run is handled in slices of 64 events, so that the window
    // stays responsive; each slice ends with its newest position.
    WritesTo::count = 0;
    for (std::size_t i = 60; i < 200; ++i) Inside(dlg).OnSensorDataUpdated(reports[i].Get());
    RunUntil([&] { return Inside(dlg).SensorEventPump().Size() == 0; });
    EXPECT_EQ(3, WritesTo::count.load());
    Inside(dlg).OnStopReceive();
    SetFileWriteFunction(previous);
    EXPECT_EQ(PositionFileText(35.0 + 199 * 1e-5, 100.0 + 199 * 1e-4),
              ReadWholeFile(Inside(dlg).m_reports.PositionFilePath()));

    // Every report has its log line and its sentences, in order.
    const std::vector<std::string> nmea = Lines(NmeaLog(*dlg));
    ASSERT_EQ(400u, nmea.size());
    std::vector<std::string> logLines;
    for (const std::string& line : Lines(dlg->LogText()))
        if (line.rfind("2020/", 0) == 0) logLines.push_back(line);
    ASSERT_EQ(200u, logLines.size());
    for (int i = 0; i < 200; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ASSERT_EQ(0u, nmea[2 * at].find("$GPGGA," + GgaTime(i) + ",")) << i;
        ASSERT_EQ(0u, nmea[2 * at + 1].find("$GPRMC," + GgaTime(i) + ",")) << i;
        ASSERT_NE(std::string::npos, logLines[at].find(Format(" %.6f %.6f", 35.0 + i * 1e-5, 100.0 + i * 1e-4))) << i;
    }
    // The box shows the final log once it has caught up.
    apptest::WaitForDisplay(*dlg);
    EXPECT_EQ(QString::fromStdString(dlg->LogText()).remove(QLatin1Char('\r')), Inside(dlg).m_logEdit->toPlainText());
}

// The recorded trip through the whole program: a scripted receiver delivers
// it from its own thread, the user presses start, the status check and stop,
// and the NMEA log and the position file are byte for byte the expected
// files, which tools/check_trip_nmea.py checks with a third-party decoder.
TEST_F(ReceivingTest, RecordedTripEndToEnd) {
    Watchdog watchdog(120);
    TempDir dir;
    auto sensor = ScriptedSensor::Create("Trip GPS");
    sensor->SetSupportedFields(TripFields());
    SensorSetup setup({sensor});
    auto dlg = ConnectedDialog(dir);
    ASSERT_TRUE(Inside(dlg).m_nmeaLogCheck->isChecked());

    const auto trip = LoadTrip();
    FiringScript script;
    for (const auto& r : trip) script.Report(r.Get());
    sensor->SetLatestReport(trip.back().Get());

    QTest::mouseClick(Inside(dlg).m_startButton, Qt::LeftButton);
    ASSERT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());
    EXPECT_FALSE(Inside(dlg).m_folderEdit->isEnabled());
    sensor->StartFiring(script);
    RunUntil([&] { return Inside(dlg).SensorEventPump().GetStats().handled == trip.size(); });
    sensor->JoinFiring();
    QTest::mouseClick(Inside(dlg).m_statusButton, Qt::LeftButton);  // an on-demand report: log line, no NMEA
    QTest::mouseClick(Inside(dlg).m_stopButton, Qt::LeftButton);
    EXPECT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());

    EXPECT_EQ(dir.File("out") + "/nmea_20260314_235701.log", Inside(dlg).m_reports.NmeaLogPath());
    EXPECT_EQ(ReadWholeFile(TripDataPath("trip_expected.nmea")), NmeaLog(*dlg));
    EXPECT_EQ(ReadWholeFile(TripDataPath("trip_expected_pos.txt")), dir.Read("~pos.txt"));
    const std::string log = dlg->LogText();
    const std::string tail =
        "SENSOR_STATE_READY\r\n2026/03/15 00:02:00 35.679800 139.771257\r\nイベント受信停止...\r\n";
    EXPECT_EQ(log.size() - tail.size(), log.rfind(tail));
}

}  // namespace
