// A UART the kernel's console holds, in the window: listed with its reason
// and fix, not taken as the default, and never opened, even when the user
// chooses it and presses 受信開始.
#include <gtest/gtest.h>

// Before Qt's headers, whose "emit" would stand in the parser's way.
#include "sensor/sensor_manager.h"
#include "sensor/sources/replay/replay_sensor.h"
#include "sensor/sources/serial/serial_sensor.h"

#include <QComboBox>
#include <chrono>
#include <memory>
#include <thread>

#include "app_test_util.h"
#include "support/fake_serial_system.h"

using apptest::ComboEntries;
using apptest::ProcessEvents;
using apptest::StartDialog;

namespace {

using namespace std::chrono_literals;

TEST(HeldPortInTheWindow, IsNamedNotChosenAndNeverOpenedWhenStarted) {
    FakeSerialSystem sys;
    ASSERT_TRUE(sys.Ok());
    const std::string port = sys.AddPort("ttyS0");
    sys.Uart("ttyS0", 4);
    sys.KernelCommandLine("console=ttyS0,115200n8");
    OpenWatch opens(sys.PtyOf("ttyS0")->SlaveName());
    ASSERT_TRUE(opens.Ok());

    SerialSensorSource::Options serial;
    serial.patterns = sys.Patterns();
    serial.roots = sys.Roots();
    serial.sensor.retryInterval = 50ms;
    RegisterSensorManagerClass();
    ClearSensorSources();
    RegisterSensorSource(std::make_shared<SerialSensorSource>(serial));
    RegisterSensorSource(std::make_shared<ReplaySensorSource>(sys.Root() + "/"));
    {
        auto dlg = StartDialog(sys.Root() + "/zantrope");
        const std::string held =
            "シリアル: " + port +
            "（カーネルのコンソールが使用中: カーネルのコマンドラインから console=ttyS0,115200n8 を外してください）";
        EXPECT_EQ((std::vector<std::string>{held, "NMEAリプレイ"}), ComboEntries(*dlg));
        // The replay, which can be used, is taken over the held port.
        EXPECT_EQ(1, Inside(dlg).m_sensorCombo->currentIndex());
        EXPECT_EQ(held, Inside(dlg).m_sensorCombo->itemData(0, Qt::ToolTipRole).toString().toStdString());

        // Chosen: named with its fix, refused.
        Inside(dlg).m_sensorCombo->setCurrentIndex(0);
        Inside(dlg).OnSelchangeSensor();
        EXPECT_NE(dlg->LogText().find("console=ttyS0,115200n8"), std::string::npos) << dlg->LogText();
        EXPECT_EQ(ConnectionState::NoSensor, Inside(dlg).CurrentEnableState());
        // Started all the same (the button is disabled; the handler is not).
        Inside(dlg).OnStartReceive();
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(10ms);
            ProcessEvents();
        }
        Inside(dlg).OnStopReceive();
        ProcessEvents();
    }
    ClearSensorSources();
    EXPECT_EQ(0, opens.Opens());
}

}  // namespace
