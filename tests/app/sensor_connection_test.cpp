// Finding, choosing and connecting the GPS sensor at start-up and on a new
// choice in the list, the controls in each connection state, and the start,
// stop and status buttons.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "platform/profile.h"
#include "sensor/memory_report.h"

using apptest::ComboEntries;
using apptest::NamedSensors;
using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

// The nine controls in the order of the enable table.
struct EnableRow {
    // Rows are filled by position, in Enabled and in the three constants below, and all fields are
    // bool. Moving a field without moving its values compiles and silently compares the wrong
    // controls.
    bool combo, start, stop, nmea, folder, hint, status, detail, realtime;
    bool operator==(const EnableRow&) const = default;
};

// Reads the live widgets, not the dialog's recorded state, so a test that compares both notices
// when they drift apart.
EnableRow Enabled(const CZantropeDlg& dlg) {
    return {Inside(dlg).m_sensorCombo->isEnabled(),   Inside(dlg).m_startButton->isEnabled(),
            Inside(dlg).m_stopButton->isEnabled(),    Inside(dlg).m_nmeaLogCheck->isEnabled(),
            Inside(dlg).m_folderEdit->isEnabled(),    Inside(dlg).m_folderHint->isEnabled(),
            Inside(dlg).m_statusButton->isEnabled(),  Inside(dlg).m_detailButton->isEnabled(),
            Inside(dlg).m_realtimeButton->isEnabled()};
}

// Lets GoogleTest print a failed comparison as nine digits in field order: kIdle reads 100111001,
// kConnected 110111111, kReceiving 001000111.
std::ostream& operator<<(std::ostream& os, const EnableRow& r) {
    return os << r.combo << r.start << r.stop << r.nmea << r.folder << r.hint << r.status << r.detail << r.realtime;
}

// Expected for both NoCom and NoSensor. The combo box stays enabled so that another sensor can
// still be chosen after a failed connection.
constexpr EnableRow kIdle{true, false, false, true, true, true, false, false, true};
constexpr EnableRow kConnected{true, true, false, true, true, true, true, true, true};
// The choice of sensor and the log settings are locked while events arrive; stop, status, detail
// and realtime remain usable.
constexpr EnableRow kReceiving{false, false, true, false, false, false, true, true, true};

// GoogleTest builds a new fixture for each test, so files and scripted sensors do not carry over
// between tests. Cases looped inside one test do share them and must set up again what they
// change.
class SensorConnectionTest : public ::testing::Test {
protected:
    // Call it before StartDialog, since the saved name takes part in the choice made at start-up.
    // An empty argument still writes the key, with an empty value.
    void WriteGpsName(const std::string& name) { dir.Write("zantrope.ini", "[GENERAL]\nGPSNAME=" + name + "\n"); }
    TempDir dir;
    SensorSetup setup;
};

}  // namespace

// Receiving and Connected each occur twice, entered from different states: Connected follows NoCom
// once and Receiving once. The row must depend on the new state alone, not on what was enabled
// before.
TEST_F(SensorConnectionTest, EnableTableColumnsAreAppliedAsOneOperation) {
    setup.SetSensors(NamedSensors({"A"}));
    auto dlg = StartDialog(dir.ExePath());
    struct Case {
        ConnectionState state;
        EnableRow row;
    } cases[] = {
        {ConnectionState::Receiving, kReceiving}, {ConnectionState::NoCom, kIdle},
        {ConnectionState::Connected, kConnected}, {ConnectionState::NoSensor, kIdle},
        {ConnectionState::Receiving, kReceiving}, {ConnectionState::Connected, kConnected},
    };
    for (const Case& c : cases) {
        Inside(dlg).ApplyEnableState(c.state);
        EXPECT_EQ(c.row, Enabled(*dlg)) << static_cast<int>(c.state);
        EXPECT_EQ(c.state, Inside(dlg).CurrentEnableState());
    }
}

TEST_F(SensorConnectionTest, NoComGivesItsLineAndTheFirstColumn) {
    setup.SetSensors(NamedSensors({"A"}));
    // Must be set before the dialog starts, because that is when COM is initialised. It is set
    // back to S_OK right afterwards so that the failure does not reach later dialogs.
    CoSetInitializeFailureForTest(E_FAIL);
    auto dlg = StartDialog(dir.ExePath());
    CoSetInitializeFailureForTest(S_OK);
    EXPECT_EQ("CoInitializeEx ERROR\r\n", dlg->LogText());
    EXPECT_EQ(ConnectionState::NoCom, Inside(dlg).CurrentEnableState());
    EXPECT_EQ(kIdle, Enabled(*dlg));
    EXPECT_FALSE(Inside(dlg).m_comInitialized);
    EXPECT_EQ(0, Inside(dlg).m_sensorCombo->count());
    // Sensor A is available, yet the manager is never asked for: start-up ends at the COM failure,
    // which is also why the list is empty.
    EXPECT_EQ(0, setup.manager->CreateCount());
    // Start does nothing without a sensor.
    Inside(dlg).OnStartReceive();
    // The handlers are called directly because click() does nothing on a disabled button. Each
    // must return without a log line or a change of state.
    Inside(dlg).OnStopReceive();
    Inside(dlg).OnCheckStatus();
    EXPECT_EQ("CoInitializeEx ERROR\r\n", dlg->LogText());
    EXPECT_EQ(kIdle, Enabled(*dlg));
}

// A plain TEST, so that no SensorSetup with its scripted manager is built here.
TEST(SensorConnection, RealManagerWithoutSourcesReportsNoSensor) {
    // The program's own manager, as a plain start has it: no sensors.
    TempDir dir;
    RegisterSensorManagerClass();
    // Sources are registered for the whole process; any left by an earlier test would be
    // enumerated and spoil the empty list.
    ClearSensorSources();
    auto dlg = StartDialog(dir.ExePath());
    EXPECT_EQ("GPSセンサーがありません\r\n", dlg->LogText());
    EXPECT_EQ(ConnectionState::NoSensor, Inside(dlg).CurrentEnableState());
    EXPECT_EQ(kIdle, Enabled(*dlg));
    // This flag tells the case apart from NoCom, which shows the same row of controls.
    EXPECT_TRUE(Inside(dlg).m_comInitialized);
}

// With the names A, B, A a saved "A" gives index 2, because start-up takes the last match. A
// choice made in the list takes the first match instead, as the next test shows.
TEST_F(SensorConnectionTest, StartUpChoosesBySavedName) {
    struct Case {
        const char* gpsName;
        int chosen;
    } cases[] = {
        {"A", 2},           // the last of several with the name
        {"B", 1}, {"", 0},  // no name: the first
        {"Z", 0},           // an unknown name: the first
        {"a", 0},           // names compare case-sensitively
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gpsName);
        setup.SetSensors(NamedSensors({"A", "B", "A"}));
        WriteGpsName(c.gpsName);
        auto dlg = StartDialog(dir.ExePath());
        EXPECT_EQ((std::vector<std::string>{"A", "B", "A"}), ComboEntries(*dlg));
        EXPECT_EQ(c.chosen, Inside(dlg).m_sensorCombo->currentIndex());
        // The pointer is compared because two sensors are called A, and the name alone cannot tell
        // index 0 from index 2.
        EXPECT_EQ(static_cast<ISensor*>(setup.sensors[static_cast<std::size_t>(c.chosen)].Get()),
                  Inside(dlg).m_sensor.Get());
        // Indexes 0 and 2 are both A. For the saved names "Z" and "a" the dialog's name therefore
        // becomes "A", the sensor really connected.
        const std::string name = c.chosen == 1 ? "B" : "A";
        EXPECT_EQ(name, Inside(dlg).m_gpsName);
        EXPECT_EQ(name + "\r\n", dlg->LogText());
        EXPECT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
        EXPECT_EQ(kConnected, Enabled(*dlg));
        EXPECT_NE(nullptr, Inside(dlg).m_sensorEvents);
    }
}

TEST_F(SensorConnectionTest, ChoosingAnEntryConnectsTheFirstSensorOfThatName) {
    setup.SetSensors(NamedSensors({"A", "B", "A"}));
    auto dlg = StartDialog(dir.ExePath());
    ISensorEvents* sink = Inside(dlg).m_sensorEvents;
    ASSERT_NE(nullptr, sink);

    // Moving the index alone connects nothing; the handler is called explicitly, and the log
    // checked below has one line per call.
    Inside(dlg).m_sensorCombo->setCurrentIndex(2);
    Inside(dlg).OnSelchangeSensor();
    // The second A, at index 2, was picked, but the handler looks the name up from the start of
    // the enumeration. It connects sensor 0 and moves the selection there.
    EXPECT_EQ(static_cast<ISensor*>(setup.sensors[0].Get()), Inside(dlg).m_sensor.Get());
    EXPECT_EQ(0, Inside(dlg).m_sensorCombo->currentIndex());
    EXPECT_EQ("A", Inside(dlg).m_gpsName);
    EXPECT_EQ(sink, Inside(dlg).m_sensorEvents);  // no second sink

    Inside(dlg).m_sensorCombo->setCurrentIndex(1);
    Inside(dlg).OnSelchangeSensor();
    EXPECT_EQ(static_cast<ISensor*>(setup.sensors[1].Get()), Inside(dlg).m_sensor.Get());
    EXPECT_EQ("B", Inside(dlg).m_gpsName);
    // One line per connection: A at start-up, A again for the first choice, then B.
    EXPECT_EQ("A\r\nA\r\nB\r\n", dlg->LogText());
    EXPECT_EQ(kConnected, Enabled(*dlg));
    // The list is not filled again.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A"}), ComboEntries(*dlg));
}

TEST_F(SensorConnectionTest, ChoiceMatchesTheNewEnumerationWhenSensorsChanged) {
    setup.SetSensors(NamedSensors({"A", "B"}));
    auto dlg = StartDialog(dir.ExePath());
    // Replaces the sensors behind the dialog's back: its list still reads A, B while a new
    // enumeration gives C, A.
    setup.SetSensors(NamedSensors({"C", "A"}));
    Inside(dlg).m_sensorCombo->setCurrentIndex(0);  // "A"
    Inside(dlg).OnSelchangeSensor();
    // "A" is picked at index 0 but found at index 1 of the new enumeration. Using the list index
    // directly would have connected C.
    EXPECT_EQ(static_cast<ISensor*>(setup.sensors[1].Get()), Inside(dlg).m_sensor.Get());
    EXPECT_EQ(1, Inside(dlg).m_sensorCombo->currentIndex());
    // The name kept (and saved) is the connected sensor's, not the text of
    // the entry that now stands at its index.
    EXPECT_EQ("A", Inside(dlg).m_gpsName);
    EXPECT_EQ("A\r\nA\r\n", dlg->LogText());
}

TEST_F(SensorConnectionTest, SensorStates) {
    struct Case {
        SensorState state;
        // Decides three results together: the row of controls, whether a sink exists and, through
        // the state, which lines are logged.
        bool connected;
        const char* log;
    } cases[] = {
        {SENSOR_STATE_READY, true, "A\r\n"},
        // A sensor not there yet is awaited, and the log says so.
        {SENSOR_STATE_NOT_AVAILABLE, true, "A\r\nSENSOR_STATE_NOT_AVAILABLE\r\n"},
        {SENSOR_STATE_NO_DATA, true, "A\r\n"},
        {SENSOR_STATE_INITIALIZING, true, "A\r\n"},
        {SENSOR_STATE_ACCESS_DENIED, false, "A\r\nGPSセンサーへのアクセス許可がありません\r\n"},
        {SENSOR_STATE_ERROR, false, "A\r\nGPSセンサーエラー発生\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        // With a single sensor there is nothing better to fall back to, so even a denied or
        // failing one is picked and its state gets examined.
        setup.SetSensors({ScriptedSensor::Create("A", c.state)});
        auto dlg = StartDialog(dir.ExePath());
        EXPECT_EQ(c.log, dlg->LogText());
        EXPECT_EQ(c.connected ? kConnected : kIdle, Enabled(*dlg));
        EXPECT_EQ(c.connected, Inside(dlg).m_sensorEvents != nullptr);
        // A refused sensor stays the one held, as the platform leaves it.
        EXPECT_EQ(static_cast<ISensor*>(setup.sensors[0].Get()), Inside(dlg).m_sensor.Get());
    }
}

TEST_F(SensorConnectionTest, FailingCallsGiveTheirLineAndNoSensor) {
    const std::string listFailed = "GPSセンサーの取得に失敗しました\r\n";
    struct Case {
        const char* what;
        // Run after the loop has restored a working setup and before the dialog starts, so a case
        // describes just its own fault.
        std::function<void(SensorSetup&)> arrange;
        std::string log;
        // Counts the sensors listed before the failure. GetAt(1) fails on the second of two,
        // leaving 1; a failing GetState comes after the enumeration, leaving 2; a failing GetID on
        // the first leaves 0.
        int entries;     // entries in the list afterwards
        // A failure part way through does not let go of a sensor already taken: when the second
        // one fails, the first is still held although the state is NoSensor.
        int heldSensor;  // index of the sensor m_sensor holds, -1 for none
    } cases[] = {
        {"manager", [](SensorSetup& s) { s.manager->FailCreate(); }, "センサーマネージャの取得に失敗しました\r\n", 0,
         -1},
        {"by type", [](SensorSetup& s) { s.manager->FailGetSensorsByType(); }, listFailed, 0, -1},
        {"count", [](SensorSetup& s) { s.manager->FailGetCount(); }, listFailed, 0, -1},
        {"GetAt(1)", [](SensorSetup& s) { s.manager->FailGetAt(1); }, listFailed, 1, 0},
        {"name of 2nd", [](SensorSetup& s) { s.sensors[1]->FailCall(ScriptedSensor::Call::GetFriendlyName); },
         listFailed, 1, 0},
        {"id of 1st", [](SensorSetup& s) { s.sensors[0]->FailCall(ScriptedSensor::Call::GetID); }, listFailed, 0, -1},
        {"state", [](SensorSetup& s) { s.sensors[0]->FailCall(ScriptedSensor::Call::GetState); },
         "GPSセンサーの情報取得に失敗しました\r\n", 2, 0},
        {"no sensors", [](SensorSetup& s) { s.SetSensors({}); }, "GPSセンサーがありません\r\n", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New sensors drop the per-sensor failures of the previous case, while the manager's have
        // to be cleared one by one. Otherwise the failing creation of the first case would hide
        // the later ones.
        setup.SetSensors(NamedSensors({"A", "B"}));
        setup.manager->FailCreate(S_OK);
        setup.manager->FailGetSensorsByType(S_OK);
        setup.manager->FailGetCount(S_OK);
        setup.manager->FailGetAt(std::nullopt);
        c.arrange(setup);
        auto dlg = StartDialog(dir.ExePath());
        EXPECT_EQ(c.log, dlg->LogText());
        EXPECT_EQ(ConnectionState::NoSensor, Inside(dlg).CurrentEnableState());
        EXPECT_EQ(kIdle, Enabled(*dlg));
        EXPECT_EQ(nullptr, Inside(dlg).m_sensorEvents);
        EXPECT_EQ(c.entries, Inside(dlg).m_sensorCombo->count());
        // -1 cannot index the sensors, so an empty pointer is checked separately.
        if (c.heldSensor < 0)
            EXPECT_FALSE(Inside(dlg).m_sensor);
        else
            EXPECT_EQ(static_cast<ISensor*>(setup.sensors[static_cast<std::size_t>(c.heldSensor)].Get()),
                      Inside(dlg).m_sensor.Get());
    }
}

TEST_F(SensorConnectionTest, ZeroSensorsKeepTheSavedName) {
    // The receiver the user chose is remembered while it is not there.
    WriteGpsName("A");
    {
        // No sensors were set, so the enumeration is empty. The inner scope destroys the dialog
        // before the file is read, so anything saved on closing is included in the check.
        auto dlg = StartDialog(dir.ExePath());
        // The name in memory is empty, and this empty value must not replace the saved "A".
        EXPECT_EQ("", Inside(dlg).m_gpsName);
        EXPECT_EQ("GPSセンサーがありません\r\n", dlg->LogText());
    }
    // The fallback "unset" tells a missing key from one that was saved empty.
    EXPECT_EQ("A", ProfileFile(dir.IniPath()).Get("GENERAL", "GPSNAME", "unset"));
}

TEST_F(SensorConnectionTest, SinkIsMadeWhenALaterChoiceConnects) {
    setup.SetSensors({ScriptedSensor::Create("A", SENSOR_STATE_ERROR), ScriptedSensor::Create("B")});
    // Remembered, A is chosen though it cannot be used.
    WriteGpsName("A");
    auto dlg = StartDialog(dir.ExePath());
    ASSERT_EQ(ConnectionState::NoSensor, Inside(dlg).CurrentEnableState());
    // No sink exists after a refused connection, so the later choice has to create it; otherwise
    // start would have nothing to hand over.
    ASSERT_EQ(nullptr, Inside(dlg).m_sensorEvents);

    Inside(dlg).m_sensorCombo->setCurrentIndex(1);
    Inside(dlg).OnSelchangeSensor();
    EXPECT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
    ASSERT_NE(nullptr, Inside(dlg).m_sensorEvents);

    // And start now hands it to the sensor.
    Inside(dlg).OnStartReceive();
    EXPECT_TRUE(setup.sensors[1]->HasSink());
    EXPECT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());
}

TEST_F(SensorConnectionTest, StartStopAndStatusButtons) {
    setup.SetSensors(NamedSensors({"A"}));
    ScriptedSensor* sensor = setup.sensors[0].Get();
    auto dlg = StartDialog(dir.ExePath());
    std::string log = dlg->LogText();

    // click() acts on enabled buttons only, so this also proves that start is available and wired
    // to its handler.
    Inside(dlg).m_startButton->click();
    log += "イベント受信開始...\r\n";
    EXPECT_EQ(log, dlg->LogText());
    EXPECT_EQ(kReceiving, Enabled(*dlg));
    EXPECT_EQ(1, sensor->SetEventSinkCalls());
    EXPECT_EQ(Inside(dlg).m_sensorEvents, sensor->CurrentSink().Get());
    // An empty folder box puts the NMEA log into the program's folder.
    EXPECT_EQ(dir.Path() + "//", Inside(dlg).m_reports.NmeaLogPath());

    // The status check stays available while receiving.
    Inside(dlg).m_statusButton->click();
    // Ready does not imply a report: the sensor has none yet, so the state line is followed by the
    // no-data line.
    log += "SENSOR_STATE_READY\r\nGPSデータがありません\r\n";
    EXPECT_EQ(log, dlg->LogText());

    Inside(dlg).m_stopButton->click();
    log += "イベント受信停止...\r\n";
    EXPECT_EQ(log, dlg->LogText());
    EXPECT_EQ(kConnected, Enabled(*dlg));
    EXPECT_FALSE(sensor->HasSink());

    // Started again with a folder (the name chosen in an earlier run is
    // kept, as report handling's own tests show).
    Inside(dlg).m_folderEdit->setText(QStringLiteral("/data/gps"));
    Inside(dlg).OnStartReceive();
    // The separator missing from the typed folder is appended.
    EXPECT_EQ("/data/gps/", Inside(dlg).m_reports.NmeaLogPath());
    // Stopping counts too, as it takes the sink away through the same call: start 1, stop 2, start
    // again 3.
    EXPECT_EQ(3, sensor->SetEventSinkCalls());
}

TEST_F(SensorConnectionTest, StatusCheckLogsTheStateAndAsksForDataOnlyWhenReady) {
    setup.SetSensors(NamedSensors({"A"}));
    ScriptedSensor* sensor = setup.sensors[0].Get();
    auto dlg = StartDialog(dir.ExePath());
    const std::string start = dlg->LogText();

    sensor->SetState(SENSOR_STATE_NO_DATA);
    Inside(dlg).OnCheckStatus();
    EXPECT_EQ(start + "SENSOR_STATE_NO_DATA\r\n", dlg->LogText());
    // In a state other than ready the sensor is not asked for a report at all.
    EXPECT_EQ(0, sensor->GetDataCalls());

    sensor->SetState(SENSOR_STATE_READY);
    ComPtr<MemoryReport> report = MemoryReport::Create();
    SYSTEMTIME st{};
    st.wYear = 2016, st.wMonth = 10, st.wDay = 2, st.wHour = 15, st.wMinute = 30;
    report->SetTimestamp(st);
    report->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.5);
    report->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.25);
    sensor->SetLatestReport(report.Get());
    // Taken after the sensor has been given the report, so the baseline includes any reference the
    // sensor keeps and a later difference comes from the status check.
    const long reportRefs = report->RefCountForTest();
    // The bias is in minutes and is subtracted from UTC: 15:30 minus -540 minutes is 00:30 on the
    // next day, hence 2016/10/03 in the expected line.
    Inside(dlg).m_reports.SetTimeZoneBias(BiasToSpan(-540));
    // Turned off so that the fixed bias applies and the result does not depend on the time zone of
    // the machine running the test.
    Inside(dlg).m_reports.SetLocalTimeFromZoneRules(FALSE);
    Inside(dlg).OnCheckStatus();
    const std::string reportLine = "2016/10/03 00:30:00 35.500000 139.250000\r\n";
    EXPECT_EQ(start + "SENSOR_STATE_NO_DATA\r\nSENSOR_STATE_READY\r\n" + reportLine, dlg->LogText());
    EXPECT_EQ(1, sensor->GetDataCalls());
    // The report handed out is released again.
    EXPECT_EQ(reportRefs, report->RefCountForTest());

    // When the state cannot be read, the check logs one failure line and neither a state nor a
    // position.
    sensor->FailCall(ScriptedSensor::Call::GetState);
    Inside(dlg).OnCheckStatus();
    EXPECT_EQ(start + "SENSOR_STATE_NO_DATA\r\nSENSOR_STATE_READY\r\n" + reportLine + "GPSの情報取得に失敗しました\r\n",
              dlg->LogText());
}

TEST_F(SensorConnectionTest, StateLines) {
    auto dlg = StartDialog(dir.ExePath());
    const std::string start = dlg->LogText();
    struct Case {
        // Kept as int so that values without a name, 7 and -1, can be tried. They take the
        // fallback line, which prints the number with its sign.
        int state;
        const char* line;
    } cases[] = {
        {0, "SENSOR_STATE_READY\r\n"},        {1, "SENSOR_STATE_NOT_AVAILABLE\r\n"}, {2, "SENSOR_STATE_NO_DATA\r\n"},
        {3, "SENSOR_STATE_INITIALIZING\r\n"}, {4, "SENSOR_STATE_ACCESS_DENIED\r\n"}, {5, "SENSOR_STATE_ERROR\r\n"},
        {7, "OnStateChanged. 7.\r\n"},        {-1, "OnStateChanged. -1.\r\n"},
    };
    // Starts from the text already logged at start-up and grows with each case, so an extra or
    // misplaced line fails the single comparison at the end.
    std::string expected = start;
    for (const Case& c : cases) {
        Inside(dlg).LogSensorState(static_cast<SensorState>(c.state));
        expected += c.line;
    }
    EXPECT_EQ(expected, dlg->LogText());
}
