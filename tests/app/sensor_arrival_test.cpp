// Sensors that arrive or leave while the program runs: the list follows,
// the remembered receiver replaces a stand-in (also while receiving), a
// sensor the user cannot use is not the default, and its hint is readable.
#include <gtest/gtest.h>

// Before Qt's headers, whose "emit" would stand in the parser's way.
#include "sensor/sensor_manager.h"
#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/sources/replay/replay_sensor.h"

#include <QComboBox>
#include <QTimer>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFontMetrics>
#include <QPixmap>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/log_width.h"
#include "app_test_util.h"
#include "platform/profile.h"

using apptest::ComboEntries;
using apptest::NamedSensors;
using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

std::string Current(const CZantropeDlg& dlg) { return Inside(dlg).m_sensorCombo->currentText().toStdString(); }

class SensorArrivalTest : public ::testing::Test {
protected:
    void WriteGpsName(const std::string& name) { dir.Write("zantrope.ini", "[GENERAL]\nGPSNAME=" + name + "\n"); }
    std::string SavedGpsName() const { return ProfileFile(dir.IniPath()).Get("GENERAL", "GPSNAME", "unset"); }
    TempDir dir;
    SensorSetup setup;
};

TEST_F(SensorArrivalTest, TheListFollowsAndKeepsTheChoice) {
    setup.SetSensors(NamedSensors({"A", "NMEAリプレイ"}));
    WriteGpsName("A");
    auto dlg = StartDialog(dir.ExePath());
    ASSERT_EQ("A", Current(*dlg));

    // Arrivals and departures are added and removed; A stays chosen.
    const ComPtr<ScriptedSensor> b = ScriptedSensor::Create("B");
    setup.manager->Arrive(b.Get());
    ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"A", "NMEAリプレイ", "B"}), ComboEntries(*dlg));
    EXPECT_EQ("A", Current(*dlg));
    EXPECT_EQ(static_cast<ISensor*>(setup.sensors[0].Get()), Inside(dlg).m_sensor.Get());
    setup.manager->Depart(b.Get());
    ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"A", "NMEAリプレイ"}), ComboEntries(*dlg));
    EXPECT_EQ("A", Current(*dlg));

    // While receiving the list stays as it is, disabled; it catches up after.
    Inside(dlg).OnStartReceive();
    const ComPtr<ScriptedSensor> c = ScriptedSensor::Create("C");
    setup.manager->Arrive(c.Get());
    ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"A", "NMEAリプレイ"}), ComboEntries(*dlg));
    EXPECT_FALSE(Inside(dlg).m_sensorCombo->isEnabled());
    Inside(dlg).OnStopReceive();
    EXPECT_EQ((std::vector<std::string>{"A", "NMEAリプレイ", "C"}), ComboEntries(*dlg));
    EXPECT_EQ("A", Current(*dlg));

    // The connected sensor leaving: the default one is connected instead,
    // and A stays the remembered choice.
    setup.manager->Depart(setup.sensors[0].Get());
    ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"NMEAリプレイ", "C"}), ComboEntries(*dlg));
    EXPECT_EQ("NMEAリプレイ", Current(*dlg));
    EXPECT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
    dlg.reset();
    EXPECT_EQ("A", SavedGpsName());
}

TEST_F(SensorArrivalTest, TheRememberedReceiverReplacesTheStandInWhileReceiving) {
    // Started with --start before the receiver is plugged in.
    setup.SetSensors(NamedSensors({"NMEAリプレイ"}));
    WriteGpsName("シリアル: /dev/ttyUSB7");
    auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
    dlg->SetStartOnConnect(true);
    ProcessEvents();
    ASSERT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());
    ASSERT_TRUE(setup.sensors[0]->HasSink());

    const ComPtr<ScriptedSensor> receiver = ScriptedSensor::Create("シリアル: /dev/ttyUSB7", SENSOR_STATE_NO_DATA);
    setup.manager->Arrive(receiver.Get());
    ProcessEvents();
    // Receiving goes on, from the receiver.
    EXPECT_EQ(static_cast<ISensor*>(receiver.Get()), Inside(dlg).m_sensor.Get());
    EXPECT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());
    EXPECT_TRUE(receiver->HasSink());
    EXPECT_FALSE(setup.sensors[0]->HasSink());
    EXPECT_EQ("シリアル: /dev/ttyUSB7", Current(*dlg));
    EXPECT_NE(std::string::npos, dlg->LogText().find("イベント受信停止...\r\nシリアル: /dev/ttyUSB7\r\n"
                                                     "イベント受信開始...\r\n"))
        << dlg->LogText();

    // A sensor that is not the remembered one leaves the choice alone.
    const ComPtr<ScriptedSensor> other = ScriptedSensor::Create("B");
    setup.manager->Arrive(other.Get());
    ProcessEvents();
    EXPECT_EQ(static_cast<ISensor*>(receiver.Get()), Inside(dlg).m_sensor.Get());
    dlg.reset();
    EXPECT_EQ("シリアル: /dev/ttyUSB7", SavedGpsName());
}

TEST_F(SensorArrivalTest, AStandInIsNeverSavedAsTheChoice) {
    const struct Case {
        const char* saved;
        const char* expected;
    } cases[] = {{"gpsd: /dev/ttyACM0", "gpsd: /dev/ttyACM0"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        setup.SetSensors(NamedSensors({"NMEAリプレイ"}));
        WriteGpsName(c.saved);
        {
            auto dlg = StartDialog(dir.ExePath());
            EXPECT_EQ("NMEAリプレイ", Current(*dlg));
        }
        EXPECT_EQ(c.expected, SavedGpsName());
    }
}

TEST_F(SensorArrivalTest, AReceiverListedBeforeTheStandInReplacesIt) {
    setup.SetSensors(NamedSensors({"NMEAリプレイ"}));
    auto dlg = StartDialog(dir.ExePath());
    // A port the user may not read does not replace it.
    const ComPtr<ScriptedSensor> denied = ScriptedSensor::Create("シリアル: /dev/ttyUSB1", SENSOR_STATE_ACCESS_DENIED);
    setup.manager->Arrive(denied.Get(), 0);
    ProcessEvents();
    EXPECT_EQ("NMEAリプレイ", Current(*dlg));
    // gpsd's device, listed first, does, though it is not there yet.
    const ComPtr<ScriptedSensor> gpsd = ScriptedSensor::Create("gpsd: /dev/ttyACM0", SENSOR_STATE_NOT_AVAILABLE);
    setup.manager->Arrive(gpsd.Get(), 0);
    ProcessEvents();
    EXPECT_EQ("gpsd: /dev/ttyACM0", Current(*dlg));
    EXPECT_EQ(static_cast<ISensor*>(gpsd.Get()), Inside(dlg).m_sensor.Get());
    // One that comes after it does not.
    const ComPtr<ScriptedSensor> later = ScriptedSensor::Create("シリアル: /dev/ttyUSB2");
    setup.manager->Arrive(later.Get());
    ProcessEvents();
    EXPECT_EQ("gpsd: /dev/ttyACM0", Current(*dlg));
}

TEST_F(SensorArrivalTest, AnUnusablePortIsNotTheDefaultAndItsHintIsReadWhole) {
    const std::string port = "シリアル: /dev/ttyUSB0";
    const std::string hint =
        "読む権限なし: sudo usermod -aG dialout $USER で dialout グループに入り、ログインし直してください";
    const std::string full = port + "（" + hint + "）";
    struct Case {
        const char* saved;
        std::string chosen;
    } cases[] = {{"", "NMEAリプレイ"}, {"シリアル: /dev/ttyUSB0", full}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        setup.SetSensors(
            {ScriptedSensor::Create(full, SENSOR_STATE_ACCESS_DENIED), ScriptedSensor::Create("NMEAリプレイ")});
        WriteGpsName(c.saved);
        auto dlg = StartDialog(dir.ExePath());
        EXPECT_EQ(c.chosen, Current(*dlg));
        // The list's tooltip holds the whole name.
        EXPECT_EQ(full, Inside(dlg).m_sensorCombo->itemData(0, Qt::ToolTipRole).toString().toStdString());
        if (c.chosen != full) continue;
        // The log names the port, then the hint on lines the box shows whole,
        // the command on one of them.
        const std::string log = dlg->LogText();
        EXPECT_EQ(0u, log.find(port + "\r\n")) << log;
        EXPECT_NE(std::string::npos, log.find("sudo usermod -aG dialout $USER")) << log;
        const QFontMetrics metrics(Inside(dlg).m_logEdit->font());
        std::string joined;
        for (std::size_t at = 0; at < log.size();) {
            const std::size_t end = log.find("\r\n", at);
            const std::string line = log.substr(at, end - at);
            EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(line)), LineWidthOf(*Inside(dlg).m_logEdit))
                << line;
            if (at > 0 && line != "GPSセンサーへのアクセス許可がありません")
                joined += (joined.empty() ? "" : " ") + line;
            at = end + 2;
        }
        EXPECT_EQ(hint, joined);
        // What the user sees, when asked for.
        if (const char* folder = std::getenv("ZANTROPE_SCREENSHOT_DIR"); folder && *folder) {
            dlg->show();
            dlg->FlushDisplay();
            ProcessEvents();
            dlg->grab().save(QString::fromUtf8(folder) + "/unusable_port_hint.png");
        }
    }
}

TEST_F(SensorArrivalTest, AGpsdNamedOnTheCommandLineIsChosenOverARememberedReplay) {
    const struct Case {
        const char* saved;
        const char* chosen;
    } cases[] = {
        {"NMEAリプレイ", "gpsd: 自動（h:1）"},            // an older run's stand-in
        {"シリアル: /dev/ttyUSB0", "gpsd: 自動（h:1）"},  // not gpsd's
        {"gpsd: /dev/ttyACM0", "gpsd: /dev/ttyACM0"},     // one of gpsd's: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        setup.SetSensors(
            NamedSensors({"gpsd: 自動（h:1）", "gpsd: /dev/ttyACM0", "シリアル: /dev/ttyUSB0", "NMEAリプレイ"}));
        WriteGpsName(c.saved);
        auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
        dlg->SetCommandLineSensor("gpsd: 自動（h:1）");
        ProcessEvents();
        EXPECT_EQ(c.chosen, Current(*dlg));
    }
}

// A network source named on the command line is the receiver of that run,
// whatever was remembered (a gpsd device included) and whatever its name
// says of its state now.
TEST_F(SensorArrivalTest, ANetworkSourceNamedOnTheCommandLineIsChosen) {
    const char* const saved[] = {"NMEAリプレイ", "gpsd: /dev/ttyACM0", "ネットワーク: udp://0.0.0.0:10110"};
    for (const char* s : saved) {
        SCOPED_TRACE(s);
        setup.SetSensors(
            NamedSensors({"gpsd: /dev/ttyACM0", "ネットワーク: udp://0.0.0.0:10110",
                          "ネットワーク: tcp://phone:8080（接続できません: Connection refused）", "NMEAリプレイ"}));
        WriteGpsName(s);
        auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
        dlg->SetCommandLineSensor("ネットワーク: tcp://phone:8080");
        ProcessEvents();
        EXPECT_EQ("ネットワーク: tcp://phone:8080（接続できません: Connection refused）", Current(*dlg));
    }
}

TEST_F(SensorArrivalTest, ARecordingNamedOnTheCommandLineIsChosenOverAnyRememberedSensor) {
    for (const char* saved : {"gpsd: /dev/ttyACM0", "シリアル: /dev/ttyUSB0", "NMEAリプレイ"}) {
        SCOPED_TRACE(saved);
        // Its name carries a note while the file cannot be read: chosen all the same.
        for (const char* listed : {"NMEAリプレイ: trip.nmea", "NMEAリプレイ: trip.nmea（ファイルがありません）"}) {
            setup.SetSensors(NamedSensors(
                {"gpsd: 自動（h:1）", "gpsd: /dev/ttyACM0", "シリアル: /dev/ttyUSB0", "NMEAリプレイ", listed}));
            WriteGpsName(saved);
            auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
            dlg->SetCommandLineSensor("NMEAリプレイ: trip.nmea");
            ProcessEvents();
            EXPECT_EQ(listed, Current(*dlg));
        }
    }
}

// A gpsd named on the command line that accepts the connection and never
// answers: the program waits for it (it does not fall back to the replay),
// and the window answers meanwhile; the discovery benchmark measures how
// quickly.
TEST(SilentGpsd, IsWaitedForAndTheWindowAnswers) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&address), length));
    ASSERT_EQ(0, listen(server, 16));
    ASSERT_EQ(0, getsockname(server, reinterpret_cast<sockaddr*>(&address), &length));
    GpsdEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(ntohs(address.sin_port));

    TempDir dir;
    RegisterSensorManagerClass();
    ClearSensorSources();
    RegisterSensorSource(std::make_shared<GpsdSensorSource>(endpoint, std::chrono::milliseconds(1500), true));
    RegisterSensorSource(std::make_shared<ReplaySensorSource>(dir.Path() + "/"));
    {
        auto dlg = StartDialog(dir.ExePath());
        const std::string any = GpsdSensor::AnyDeviceName(endpoint);
        EXPECT_EQ((std::vector<std::string>{any, "NMEAリプレイ"}), ComboEntries(*dlg));
        EXPECT_EQ(any, Current(*dlg));
        EXPECT_EQ(any + "\r\nSENSOR_STATE_NOT_AVAILABLE\r\n", dlg->LogText());
        EXPECT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());

        // Choosing entries back and forth; a call queued meanwhile is answered.
        bool answered = false;
        QTimer::singleShot(0, dlg.get(), [&] { answered = true; });
        for (int i : {1, 0, 1}) {
            Inside(dlg).m_sensorCombo->setCurrentIndex(i);
            Inside(dlg).OnSelchangeSensor();
        }
        ProcessEvents();
        EXPECT_TRUE(answered);
        EXPECT_EQ("NMEAリプレイ", Current(*dlg));
    }
    ClearSensorSources();
    close(server);
}

}  // namespace
