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

// Each row gives a full argument list, program name first, and what parsing it must yield. Parsing
// only returns a CommandLineOutcome, so no window, gpsd or settings file is involved.
TEST(CommandLine, OptionsAndTheEndpoint) {
    struct Case {
        std::vector<std::string> args;
        // No value means the program goes on to run; a value means it ends with that status. The
        // two are distinct: an outcome of 0 does not match std::nullopt.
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
        // The last argument names the failing row in the test output.
        SCOPED_TRACE(c.args.back());
        const CommandLineOutcome o = ParseCommandLine(c.args, "Zantrope 9.9");
        EXPECT_EQ(o.exitStatus, c.exit);
        EXPECT_EQ(o.options.start, c.start);
        EXPECT_EQ(o.options.gpsd, c.gpsd);
        EXPECT_NE(o.text.find(c.textHas), std::string::npos) << o.text;
        // Text goes to stderr only with a non-zero status. value_or(0) puts rows without a status
        // together with --help and --version (0, not stderr), while the usage errors (2) must set
        // the flag.
        EXPECT_EQ(o.toStderr, c.exit.value_or(0) != 0);
    }
}

// --replay FILE: a recording of the user's own, its path made whole from the
// folder the program was started in.
TEST(CommandLine, ReplayTakesAFileRelativeToTheCurrentFolder) {
    // The expected paths are built at run time, since the folder the tests are started in varies.
    // An absolute path such as /data/trip.nmea must come back unchanged, while trip.nmea becomes
    // cwd + "/trip.nmea".
    const std::string cwd = QDir::currentPath().toStdString();
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> replay;
        // A missing file name is a usage error with status 2, and options.replay then stays unset.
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
    // This tests that the optional holds no value, not that the status is 0: a status of 0 would
    // fail here, because --list leaves the work to the caller instead of ending in the parser.
    EXPECT_FALSE(plain.exitStatus);
    EXPECT_TRUE(plain.options.list);
    EXPECT_FALSE(plain.options.gpsd);
    const CommandLineOutcome named = ParseCommandLine({"zantrope", "--list", "[::1]:2948"}, "Zantrope 9.9");
    EXPECT_TRUE(named.options.list);
    EXPECT_EQ(named.options.gpsd, "[::1]:2948");
    // Another option must not switch the listing on.
    EXPECT_FALSE(ParseCommandLine({"zantrope", "--start"}, "Zantrope 9.9").options.list);
    const std::string help = ParseCommandLine({"zantrope", "--help"}, "Zantrope 9.9").text;
    EXPECT_NE(help.find("--list"), std::string::npos) << help;
    EXPECT_NE(help.find("SENSOR_STATE_READY"), std::string::npos) << help;
}

// The argument, else [GPSD] SERVER= of the settings file, else the default.
TEST(CommandLine, TheEndpointComesFromTheArgumentThenTheSettingsFile) {
    TempDir dir;
    std::string problem;
    // Nothing has been written to the settings file yet and no argument is given, so the default
    // applies.
    GpsdEndpoint e = ResolveGpsdEndpoint(std::nullopt, dir.IniPath(), &problem);
    EXPECT_EQ(GpsdEndpointText(e), "localhost:2947");
    // Section and key are in lower case on purpose: the lookup must ignore case. The brackets only
    // separate the IPv6 address from the port, so [::1]:3000 gives host ::1 and port 3000.
    dir.Write("zantrope.ini", "[GENERAL]\nGPSNAME=x\n[gpsd]\nserver=[::1]:3000\n");
    e = ResolveGpsdEndpoint(std::nullopt, dir.IniPath(), &problem);
    EXPECT_EQ(e.host, "::1");
    EXPECT_EQ(e.port, "3000");
    // The file still names [::1]:3000, so this shows that the argument wins, and that its device
    // part survives the round trip to text.
    e = ResolveGpsdEndpoint(std::string("other:4000:/dev/gps1"), dir.IniPath(), &problem);
    EXPECT_EQ(GpsdEndpointText(e), "other:4000:/dev/gps1");
    EXPECT_TRUE(problem.empty());
    // A port that is not a number rejects the whole value: the result is localhost:2947, not
    // "host" with the default port, and the problem text quotes the rejected value.
    dir.Write("zantrope.ini", "[GPSD]\nSERVER=host:port\n");
    e = ResolveGpsdEndpoint(std::nullopt, dir.IniPath(), &problem);
    EXPECT_EQ(GpsdEndpointText(e), "localhost:2947");
    EXPECT_NE(problem.find("host:port"), std::string::npos);
}

// A network source in place of the gpsd endpoint, named as gpsd names it.
TEST(CommandLine, ANetworkSourceInPlaceOfTheGpsd) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> exit;
        std::optional<std::string> network;
        const char* textHas;
    };
    const Case cases[] = {
        {{"zantrope", "--start", "tcp://phone:8080"}, std::nullopt, "tcp://phone:8080", ""},
        {{"zantrope", "udp://0.0.0.0"}, std::nullopt, "udp://0.0.0.0", ""},
        {{"zantrope", "--list", "udp://[::]:2000"}, std::nullopt, "udp://[::]:2000", ""},
        {{"zantrope", "tcp://phone:port"},
         2,
         std::nullopt,
         "tcp://HOST[:PORT] or udp://ADDRESS[:PORT]: tcp://phone:port"},
        {{"zantrope", "udp://:10110"}, 2, std::nullopt, "udp://:10110"},
        {{"zantrope", "tcp://a:1", "udp://b:2"}, 2, std::nullopt, "one gpsd endpoint or network source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandLineOutcome o = ParseCommandLine(c.args, "Zantrope 9.9");
        EXPECT_EQ(o.exitStatus, c.exit);
        EXPECT_EQ(o.options.network, c.network);
        // A network source stands in for the gpsd endpoint, so gpsd must stay unset in every row,
        // also in those that fail.
        EXPECT_FALSE(o.options.gpsd);
        EXPECT_NE(o.text.find(c.textHas), std::string::npos) << o.text;
    }
    const std::string help = ParseCommandLine({"zantrope", "--help"}, "Zantrope 9.9").text;
    for (const char* example : {"udp://0.0.0.0:10110", "tcp://PHONE:PORT", "[NETWORK]", "10110"})
        EXPECT_NE(help.find(example), std::string::npos) << example << "\n" << help;
}

// The network sources: the argument's first, then the settings file's
// [NETWORK] values in the file's order, each once; a value not of the form
// is named and skipped. The section is only read: saving the settings keeps
// it as it was.
TEST(CommandLine, NetworkSourcesComeFromTheArgumentAndTheSettingsFile) {
    TempDir dir;
    std::vector<std::string> problems;
    // Unlike the gpsd endpoint, network sources have no default: with no argument and no file the
    // list is empty.
    EXPECT_TRUE(ResolveNetworkEndpoints(std::nullopt, dir.IniPath(), &problems).empty());
    // The lines cover a comment, a free key name with spaces around the equals sign, a malformed
    // port, a blank value and a key repeated in another case. CRLF line ends matter, because the
    // same string is later searched for in the saved file.
    const std::string section =
        "[network]\r\n; the boat\r\nSOURCE1=udp://0.0.0.0:10110\r\nphone = tcp://192.168.1.7:8080\r\n"
        "SOURCE3=tcp://phone:port\r\nSOURCE4=\r\nsource1=udp://127.0.0.1\r\nSOURCE5=tcp://[::1]\r\n";
    dir.Write("zantrope.ini", "[GENERAL]\r\nGPSNAME=x\r\n" + section);
    std::vector<std::string> texts;
    for (const NetworkEndpoint& e :
         ResolveNetworkEndpoints(std::string("tcp://192.168.1.7:8080"), dir.IniPath(), &problems))
        texts.push_back(NetworkEndpointText(e));
    // The argument leads, so the equal "phone" entry is dropped as a duplicate. SOURCE1 follows,
    // and SOURCE5 gains the default port 10110. The second source1 does not appear.
    EXPECT_EQ(texts, (std::vector<std::string>{"tcp://192.168.1.7:8080", "udp://0.0.0.0:10110", "tcp://[::1]:10110"}));
    // Only SOURCE3 is reported; the blank SOURCE4 and the repeated source1 are passed over
    // silently. The assertion stops the test here on a wrong count, since problems[0] is read
    // next.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("SOURCE3=tcp://phone:port"), std::string::npos) << problems[0];

    // The program's own save leaves the section alone.
    {
        // The sensors are set up before the dialog and, being declared first, outlive it. The
        // block ends both before the file is read back.
        SensorSetup setup;
        setup.SetSensors(apptest::NamedSensors({"GPS"}));
        auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
        ProcessEvents();
        Inside(dlg).OnDestroy();
    }
    const std::string saved = dir.Read("zantrope.ini");
    // Finding the section as one piece proves that its comment, order, spacing and even the
    // invalid and repeated lines are unchanged.
    EXPECT_NE(saved.find(section), std::string::npos) << saved;
}

// --start: receiving begins once the sensor is connected, as with the button.
TEST(CommandLine, StartReceivesOnceTheSensorIsConnected) {
    TempDir dir;
    // The round without the flag is the control: the same sensor connects but receiving does not
    // begin.
    for (const bool start : {false, true}) {
        SensorSetup setup;
        setup.SetSensors(apptest::NamedSensors({"GPS"}));
        auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
        // The flag must be set before events run, because connecting happens in a message the
        // dialog has posted to itself. StartDialog would process that message before returning,
        // too early for this.
        Inside(dlg).m_startOnConnect = start;
        ProcessEvents();
        EXPECT_EQ(Inside(dlg).CurrentEnableState(), start ? ConnectionState::Receiving : ConnectionState::Connected);
        // The sensor's name comes before the start message, which shows that receiving began after
        // the connection.
        EXPECT_EQ(dlg->LogText(), start ? "GPS\r\nイベント受信開始...\r\n" : "GPS\r\n");
        Inside(dlg).OnDestroy();
    }
    // Without a sensor there is nothing to start.
    SensorSetup none;
    none.SetSensors({});
    auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
    // The flag is set as before, but with an empty sensor list initialisation ends in NoSensor and
    // the request has no effect.
    Inside(dlg).m_startOnConnect = true;
    ProcessEvents();
    EXPECT_EQ(Inside(dlg).CurrentEnableState(), ConnectionState::NoSensor);
}

}  // namespace
