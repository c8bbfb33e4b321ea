// The program's command line: options, the gpsd endpoint and where it comes
// from, and --start.
#include <gtest/gtest.h>

#include <QDir>

#include "app/command_line.h"
#include "app_test_util.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::TempDir;

namespace {

TEST(CommandLine, OptionsAndTheEndpoint) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> exit;
        bool start;
        std::optional<std::string> gpsd;
        const char* textHas;
    };
    const Case cases[] = {
        {{"zantrope"}, std::nullopt, false, std::nullopt, ""},
        {{"zantrope", "--start"}, std::nullopt, true, std::nullopt, ""},
        {{"zantrope", "--start", "[::1]:2948:/dev/ttyUSB0"}, std::nullopt, true, "[::1]:2948:/dev/ttyUSB0", ""},
        {{"zantrope", "gps.example.org"}, std::nullopt, false, "gps.example.org", ""},
        {{"zantrope", "--help"}, 0, false, std::nullopt, "[server[:port[:device]]]"},
        {{"zantrope", "-h"}, 0, false, std::nullopt, "--start"},
        {{"zantrope", "--version"}, 0, false, std::nullopt, "Zantrope 9.9"},
        {{"zantrope", "--frobnicate"}, 2, false, std::nullopt, "frobnicate"},
        {{"zantrope", "host:notaport"}, 2, false, std::nullopt, "host:notaport"},
        {{"zantrope", "a", "b"}, 2, false, std::nullopt, "one gpsd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandLineOutcome o = ParseCommandLine(c.args, "Zantrope 9.9");
        EXPECT_EQ(o.exitStatus, c.exit);
        EXPECT_EQ(o.options.start, c.start);
        EXPECT_EQ(o.options.gpsd, c.gpsd);
        EXPECT_NE(o.text.find(c.textHas), std::string::npos) << o.text;
        EXPECT_EQ(o.toStderr, c.exit.value_or(0) != 0);
    }
}

// --replay FILE: a recording of the user's own, its path made whole from the
// folder the program was started in.
TEST(CommandLine, ReplayTakesAFileRelativeToTheCurrentFolder) {
    const std::string cwd = QDir::currentPath().toStdString();
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> replay;
        std::optional<int> exit;
    } cases[] = {
        {{"zantrope", "--replay", "/data/trip.nmea"}, "/data/trip.nmea", std::nullopt},
        {{"zantrope", "--replay", "trip.nmea"}, cwd + "/trip.nmea", std::nullopt},
        {{"zantrope", "--start", "--replay=logs/nmea_20261218_081500.log", "[::1]:2948"},
         cwd + "/logs/nmea_20261218_081500.log",
         std::nullopt},
        {{"zantrope", "--list", "--replay", "trip.nmea"}, cwd + "/trip.nmea", std::nullopt},
        {{"zantrope", "--replay"}, std::nullopt, 2},
        {{"zantrope", "--replay", ""}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandLineOutcome o = ParseCommandLine(c.args, "Zantrope 9.9");
        EXPECT_EQ(o.exitStatus, c.exit) << o.text;
        EXPECT_EQ(o.options.replay, c.replay);
    }
    const std::string help = ParseCommandLine({"zantrope", "--help"}, "Zantrope 9.9").text;
    EXPECT_NE(help.find("--replay <FILE>"), std::string::npos) << help;
    EXPECT_NE(help.find("NMEAリプレイ"), std::string::npos) << help;
}

// --list: the sensor list is printed instead of opening the window; a gpsd
// named with it is the one asked.
TEST(CommandLine, ListAsksForTheSensorListWithOrWithoutAGpsd) {
    const CommandLineOutcome plain = ParseCommandLine({"zantrope", "--list"}, "Zantrope 9.9");
    EXPECT_FALSE(plain.exitStatus);
    EXPECT_TRUE(plain.options.list);
    EXPECT_FALSE(plain.options.gpsd);
    const CommandLineOutcome named = ParseCommandLine({"zantrope", "--list", "[::1]:2948"}, "Zantrope 9.9");
    EXPECT_TRUE(named.options.list);
    EXPECT_EQ(named.options.gpsd, "[::1]:2948");
    EXPECT_FALSE(ParseCommandLine({"zantrope", "--start"}, "Zantrope 9.9").options.list);
    const std::string help = ParseCommandLine({"zantrope", "--help"}, "Zantrope 9.9").text;
    EXPECT_NE(help.find("--list"), std::string::npos) << help;
    EXPECT_NE(help.find("SENSOR_STATE_READY"), std::string::npos) << help;
}

// The argument, else [GPSD] SERVER= of the settings file, else the default.
TEST(CommandLine, TheEndpointComesFromTheArgumentThenTheSettingsFile) {
    TempDir dir;
    std::string problem;
    GpsdEndpoint e = ResolveGpsdEndpoint(std::nullopt, dir.IniPath(), &problem);
    EXPECT_EQ(GpsdEndpointText(e), "localhost:2947");
    dir.Write("zantrope.ini", "[GENERAL]\nGPSNAME=x\n[gpsd]\nserver=[::1]:3000\n");
    e = ResolveGpsdEndpoint(std::nullopt, dir.IniPath(), &problem);
    EXPECT_EQ(e.host, "::1");
    EXPECT_EQ(e.port, "3000");
    e = ResolveGpsdEndpoint(std::string("other:4000:/dev/gps1"), dir.IniPath(), &problem);
    EXPECT_EQ(GpsdEndpointText(e), "other:4000:/dev/gps1");
    EXPECT_TRUE(problem.empty());
    dir.Write("zantrope.ini", "[GPSD]\nSERVER=host:port\n");
    e = ResolveGpsdEndpoint(std::nullopt, dir.IniPath(), &problem);
    EXPECT_EQ(GpsdEndpointText(e), "localhost:2947");
    EXPECT_NE(problem.find("host:port"), std::string::npos);
}

// --start: receiving begins once the sensor is connected, as with the button.
TEST(CommandLine, StartReceivesOnceTheSensorIsConnected) {
    TempDir dir;
    for (const bool start : {false, true}) {
        SensorSetup setup;
        setup.SetSensors(apptest::NamedSensors({"GPS"}));
        auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
        Inside(dlg).m_startOnConnect = start;
        ProcessEvents();
        EXPECT_EQ(Inside(dlg).CurrentEnableState(), start ? ConnectionState::Receiving : ConnectionState::Connected);
        EXPECT_EQ(dlg->LogText(), start ? "GPS\r\nイベント受信開始...\r\n" : "GPS\r\n");
        Inside(dlg).OnDestroy();
    }
    // Without a sensor there is nothing to start.
    SensorSetup none;
    none.SetSensors({});
    auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
    Inside(dlg).m_startOnConnect = true;
    ProcessEvents();
    EXPECT_EQ(Inside(dlg).CurrentEnableState(), ConnectionState::NoSensor);
}

}  // namespace
