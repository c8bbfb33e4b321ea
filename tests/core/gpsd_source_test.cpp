#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/event_pump.h"
#include "sensor/location_fields.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nmea/checksum.h"
#include "platform/system_error.h"
#include "sensor/sensor_callback.h"
#include "support/gpsd_test_util.h"
#include "report/report_values.h"
#include "report/sky_model.h"

namespace {

using namespace std::chrono_literals;

using gpsdtest::FreePort;
using gpsdtest::RecordingSink;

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
    EXPECT_EQ(ReadReportInt32Vector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID),
              (std::vector<std::int32_t>{2, 1, 5}));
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
    GpsdSensorSource source(GpsdEndpoint{"127.0.0.1", std::to_string(port), ""});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(source.Sensors().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(GpsdEndpoint, ParsesTheFormOfGpsdClients) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
        const char* device;
    };
    const Case cases[] = {
        {"", true, "localhost", "2947", ""},
        {"gps.example.org", true, "gps.example.org", "2947", ""},
        {"10.0.0.2:3000", true, "10.0.0.2", "3000", ""},
        {"host:2948:/dev/ttyUSB0", true, "host", "2948", "/dev/ttyUSB0"},
        {"::/dev/ttyACM0", true, "localhost", "2947", "/dev/ttyACM0"},
        {":2950", true, "localhost", "2950", ""},
        {"[::1]", true, "::1", "2947", ""},
        {"[::1]:2947", true, "::1", "2947", ""},
        {"[fe80::1%eth0]:2948:/dev/gps0", true, "fe80::1%eth0", "2948", "/dev/gps0"},
        {"[::1", false, "", "", ""},
        {"[::1]x", false, "", "", ""},
        {"host:http", false, "", "", ""},
        {"host:0", false, "", "", ""},
        {"host:65536", false, "", "", ""},
        {"host:99999999999999999999", false, "", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<GpsdEndpoint> e = ParseGpsdEndpoint(c.text);
        ASSERT_EQ(e.has_value(), c.ok) << c.text;
        if (!e) continue;
        EXPECT_EQ(e->host, c.host) << c.text;
        EXPECT_EQ(e->port, c.port) << c.text;
        EXPECT_EQ(e->device, c.device) << c.text;
        EXPECT_EQ(ParseGpsdEndpoint(GpsdEndpointText(*e))->host, e->host) << c.text;
    }
}

// ---- turning gpsd's lines into reports ----------------------------------

constexpr char kDevice[] = "/dev/ttyUSB0";

std::string Tpv(const std::string& time, const std::string& extra, int mode = 3) {
    std::string line = "{\"class\":\"TPV\",\"device\":\"/dev/ttyUSB0\",\"mode\":" + std::to_string(mode);
    if (!time.empty()) line += ",\"time\":\"" + time + "\"";
    return line + extra + "}\r\n";
}

struct FeedRun {
    GpsdFeed feed{kDevice};
    std::vector<GpsdFeed::Event> events;
    GpsdFeed::Clock::time_point now = GpsdFeed::Clock::now();
    void Lines(std::initializer_list<std::string> lines) {
        for (const std::string& l : lines) feed.Line(l, now, events);
    }
    std::vector<ComPtr<MemoryReport>> Reports() const {
        std::vector<ComPtr<MemoryReport>> out;
        for (const GpsdFeed::Event& e : events)
            if (e.kind == GpsdFeed::Event::Kind::Report) out.push_back(e.report);
        return out;
    }
};

const std::string kPos = ",\"lat\":35.5,\"lon\":139.5,\"altMSL\":40.0";
const std::string kMove = ",\"speed\":5.0,\"track\":90.0";

// The time of day a sentence carries, from the sentence types that carry one.
TEST(GpsdSentences, TimeOfDayFromTheSentencesThatCarryOne) {
    const struct Case {
        std::string line;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {WithNmeaChecksum("$GPGGA,120004.00,3540.87416,N,13946.40822,E,1,08,1.01,39.6,M,39.5,M,,") + "\r\n",
         (12 * 3600 + 4) * 1000LL},
        {WithNmeaChecksum("$GNRMC,235959.5,A,3540.87416,N,13946.40822,E,0.1,,180126,,,A"),
         (23 * 3600 + 59 * 60 + 59) * 1000LL + 500},
        {WithNmeaChecksum("$GPZDA,000001.125,18,01,2026,,"), 1125},
        {WithNmeaChecksum("$GPGSV,3,1,10,02,62,040,44"), std::nullopt},  // no time in it
        {WithNmeaChecksum("$GPGGA,,,,,,0,00,,,M,,M,,"), std::nullopt},   // time empty
        {WithNmeaChecksum("$GPGGA,12000,,,,,0,00,,,M,,M,,"), std::nullopt},
        {WithNmeaChecksum("$GPGGA,120004.5x,,,,,0,00,,,M,,M,,"), std::nullopt},
        {"$GPGGA,120004.00,3540.87416,N,13946.40822,E,1,08,1.01,39.6,M,39.5,M,,*00", std::nullopt},  // bad sum
        {WithNmeaChecksum("$PUBX,00,081350.00,4717.113210,N"), std::nullopt},                        // proprietary
    };
    for (const Case& c : cases) EXPECT_EQ(SentenceTimeOfDayMs(c.line), c.ms) << c.line;
}

// After an outage gpsd first sends a fix without course, then the complete
// one with the same time: one report, with the course.
TEST(GpsdFeed, MergesReportsOfOneTimeIntoOne) {
    FeedRun run;
    run.Lines({"$GPRMC,a\r\n", Tpv("2026-03-14T12:00:00.000Z", kPos + kMove),
               Tpv("2026-03-14T12:00:01.000Z", kPos),  // no course yet: held back
               "$GPGGA,b\r\n", Tpv("2026-03-14T12:00:01.000Z", kPos + kMove),
               Tpv("2026-03-14T12:00:01.000Z", kPos + kMove)});  // a third of the same time adds nothing
    const auto reports = run.Reports();
    ASSERT_EQ(reports.size(), 2u);
    SYSTEMTIME ts{};
    reports[1]->GetTimestamp(&ts);
    EXPECT_EQ(ts.wSecond, 1);
    EXPECT_DOUBLE_EQ(ReadReportDouble(reports[1].Get(), SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES), 90.0);
    EXPECT_EQ(ReadReportText(reports[0].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE), "$GPRMC,a\r\n");
    EXPECT_EQ(ReadReportText(reports[1].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE), "$GPGGA,b\r\n");
}

TEST(GpsdFeed, AFixThatIsNeverCompletedGoesOutWhenItsTimeIsUp) {
    FeedRun run;
    run.Lines({Tpv("2026-03-14T12:00:00.000Z", kPos + kMove), Tpv("2026-03-14T12:00:01.000Z", kPos)});
    EXPECT_EQ(run.Reports().size(), 1u);
    run.feed.Tick(run.now + GpsdFeed::kHoldLimit / 2, run.events);
    EXPECT_EQ(run.Reports().size(), 1u);
    run.feed.Tick(run.now + GpsdFeed::kHoldLimit, run.events);
    ASSERT_EQ(run.Reports().size(), 2u);
    // Nothing invented: the course the receiver did not send is absent.
    EXPECT_FALSE(run.Reports()[1]->Has(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES));
    EXPECT_FALSE(run.Reports()[1]->Has(SENSOR_DATA_TYPE_SPEED_KNOTS));
}

TEST(GpsdFeed, NoReportWithoutATimeOrWithoutAFix) {
    FeedRun run;
    run.Lines({Tpv("", kPos), Tpv("2026-03-14T12:00:00.000Z", kPos, 1), Tpv("2026-03-14T12:00:01.000Z", "", 1)});
    EXPECT_TRUE(run.Reports().empty());
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().kind, GpsdFeed::Event::Kind::State);
    EXPECT_EQ(run.events.back().state, SENSOR_STATE_NO_DATA);
}

TEST(GpsdFeed, TheLatestSkyGoesWithTheFixAndADeviceClosedIsGone) {
    FeedRun run;
    run.Lines(
        {"{\"class\":\"SKY\",\"device\":\"/dev/ttyUSB0\",\"hdop\":0.8,\"satellites\":["
         "{\"PRN\":2,\"el\":40,\"az\":100,\"ss\":40,\"used\":true},"
         "{\"PRN\":5,\"el\":20,\"az\":200,\"ss\":30,\"used\":false}]}\r\n",
         Tpv("2026-03-14T12:00:00.000Z", kPos + kMove),
         "{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\",\"activated\":0}\r\n"});
    const auto reports = run.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(ReadReportDouble(reports[0].Get(), SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION), 0.8);
    EXPECT_EQ(ReadReportInt(reports[0].Get(), SENSOR_DATA_TYPE_SATELLITES_USED_COUNT), 1);
    EXPECT_EQ(run.events.back().kind, GpsdFeed::Event::Kind::Gone);
    // A message that merely names a similar class is nothing of ours.
    // The device list names the device open (another client reads it): it
    // is there, waiting for data, not gone.
    FeedRun other;
    other.Lines(
        {"{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\","
         "\"activated\":\"2026-03-14T12:00:00.000Z\"}]}\r\n"});
    ASSERT_EQ(other.events.size(), 1u);
    EXPECT_EQ(other.events[0].kind, GpsdFeed::Event::Kind::State);
    EXPECT_EQ(other.events[0].state, SENSOR_STATE_NO_DATA);
    EXPECT_TRUE(other.feed.DeviceActive());
}

// A SKY of the given satellites (PRNs), or of dilutions alone.
std::string SkyLine(std::initializer_list<int> prns, double hdop = 0.9) {
    std::string line = "{\"class\":\"SKY\",\"device\":\"/dev/ttyUSB0\",\"hdop\":" + std::to_string(hdop);
    if (prns.size() > 0) {
        line += ",\"satellites\":[";
        bool first = true;
        for (int prn : prns) {
            if (!first) line += ",";
            first = false;
            line += "{\"PRN\":" + std::to_string(prn) + ",\"el\":40,\"az\":100,\"ss\":40,\"used\":true}";
        }
        line += "]";
    }
    return line + "}\r\n";
}

// gpsd fills a view in steps (a SKY after each system's GSV set) and sends
// SKY reports of dilutions alone in between: each report shows the last
// whole view, for 10 s of the fixes' time.
TEST(GpsdFeed, TheLastWholeSkyGoesWithTheFixesUntilANewOneIsWholeOrTenSecondsPass) {
    const std::string t0 = Tpv("2026-03-14T12:00:00.000Z", kPos + kMove);
    const std::string t1 = Tpv("2026-03-14T12:00:01.000Z", kPos + kMove);
    const std::string t2 = Tpv("2026-03-14T12:00:02.000Z", kPos + kMove);
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::vector<int> shown;  // satellites in view per report, -1 for none
    } cases[] = {
        {"dilutions alone keep the satellites", {SkyLine({2, 5}), t0, SkyLine({}), t1, SkyLine({}), t2}, {2, 2, 2}},
        {"a view filled in steps shows whole",
         {SkyLine({2, 5}), SkyLine({2, 5, 65}), SkyLine({2, 5, 65, 301}), t0, SkyLine({}), t1},
         {4, 4}},
        {"a view being filled is not shown until whole",
         {SkyLine({2, 5, 65}), t0, SkyLine({}), SkyLine({7}), "$GPGSV,x\r\n", SkyLine({7, 66}), t1},
         {3, 2}},
        {"a new whole view replaces", {SkyLine({2, 5, 65}), t0, SkyLine({9}), t1}, {3, 1}},
        {"9.9 s keeps the view",
         {t0, SkyLine({2, 5}), Tpv("2026-03-14T12:00:05.000Z", kPos + kMove),
          Tpv("2026-03-14T12:00:09.900Z", kPos + kMove)},
         {-1, 2, 2}},
        {"10 s lets go",
         {t0, SkyLine({2, 5}), Tpv("2026-03-14T12:00:05.000Z", kPos + kMove),
          Tpv("2026-03-14T12:00:10.000Z", kPos + kMove)},
         {-1, 2, -1}},
    };
    for (const auto& c : cases) {
        FeedRun run;
        for (const std::string& line : c.lines) run.feed.Line(line, run.now, run.events);
        std::vector<int> shown;
        for (const ComPtr<MemoryReport>& r : run.Reports())
            shown.push_back(r->Has(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW)
                                ? ReadReportInt(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW)
                                : -1);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
    // The dilutions are the latest.
    FeedRun run;
    run.Lines({SkyLine({2, 5}, 0.8), t0, SkyLine({}, 1.5), t1});
    ASSERT_EQ(run.Reports().size(), 2u);
    EXPECT_DOUBLE_EQ(ReadReportDouble(run.Reports()[1].Get(), SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION), 1.5);
}

// ---- the receiver's sentences ----------------------------------------------

std::string Sentence(const std::string& body) { return WithNmeaChecksum(body) + "\r\n"; }

std::string Streamed(const std::vector<GpsdFeed::Event>& events) {
    std::string text;
    for (const GpsdFeed::Event& e : events)
        if (e.kind == GpsdFeed::Event::Kind::Sentences) text += e.text;
    return text;
}

// A fix held back for the rest of its epoch, and the next epoch's sentences
// arriving meanwhile (gpsd reports an epoch when the next one begins): every
// sentence is streamed once, in order, and each report shows its own
// epoch's sentences only.
TEST(GpsdFeed, AHeldFixNeverTakesTheNextEpochsSentences) {
    const std::string gga1 = Sentence("$GPGGA,051133.000,4744.6980,N,12218.5460,W,1,05,1.9,135.4,M,-17.3,M,,");
    const std::string gsa = Sentence("$GPGSA,A,3,02,05,12,,,,,,,,,,2.5,1.9,1.6");
    const std::string gga2 = Sentence("$GPGGA,051134.000,4744.6980,N,12218.5460,W,1,05,1.9,135.4,M,-17.3,M,,");
    const std::string rmc2 = Sentence("$GPRMC,051134.000,A,4744.6980,N,12218.5460,W,1.10,90.0,141026,,,A");
    FeedRun run;
    run.Lines({gga1, gsa, Tpv("2026-10-14T05:11:33.000Z", kPos + kMove),
               // The next epoch: its fix lacks the course at first and is held.
               gga2, Tpv("2026-10-14T05:11:34.000Z", kPos),
               // A later sentence of the same epoch, then the rest of its fix.
               rmc2, Tpv("2026-10-14T05:11:34.000Z", kPos + kMove)});
    const auto reports = run.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(ReadReportText(reports[0].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE), gga1 + gsa);
    EXPECT_EQ(ReadReportText(reports[1].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE), gga2 + rmc2);
    EXPECT_EQ(Streamed(run.events), gga1 + gsa + gga2 + rmc2);
    for (const auto& r : reports) EXPECT_TRUE(r->Has(SENSOR_DATA_NMEA_STREAMED));

    // Held until the next epoch's sentences and fix arrive: the held one
    // still shows only its own.
    FeedRun late;
    late.Lines({Tpv("2026-10-14T05:11:32.000Z", kPos + kMove), gga1, Tpv("2026-10-14T05:11:33.000Z", kPos), gga2,
                Tpv("2026-10-14T05:11:34.000Z", kPos + kMove)});
    const auto lateReports = late.Reports();
    ASSERT_EQ(lateReports.size(), 3u);
    EXPECT_EQ(ReadReportText(lateReports[1].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE), gga1);
    EXPECT_EQ(ReadReportText(lateReports[2].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE), gga2);
    EXPECT_EQ(Streamed(late.events), gga1 + gga2);
}

// Sentences of epochs without a fix are streamed all the same, and the
// sentences come out before the report made from them.
TEST(GpsdFeed, SentencesWithoutAFixAreStreamedInOrderBeforeTheirReport) {
    const std::string noFix = Sentence("$GPGGA,051132.000,,,,,0,00,,,M,,M,,");
    const std::string fix = Sentence("$GPGGA,051133.000,4744.6980,N,12218.5460,W,1,05,1.9,135.4,M,-17.3,M,,");
    FeedRun run;
    run.Lines({noFix, Tpv("2026-10-14T05:11:32.000Z", "", 1), fix, Tpv("2026-10-14T05:11:33.000Z", kPos + kMove)});
    EXPECT_EQ(Streamed(run.events), noFix + fix);
    std::size_t firstSentences = run.events.size(), firstReport = run.events.size();
    for (std::size_t i = 0; i < run.events.size(); ++i) {
        if (run.events[i].kind == GpsdFeed::Event::Kind::Sentences && firstSentences == run.events.size())
            firstSentences = i;
        if (run.events[i].kind == GpsdFeed::Event::Kind::Report && firstReport == run.events.size()) firstReport = i;
    }
    EXPECT_LT(firstSentences, firstReport);
    // A connection that brought no sentence (a binary receiver without
    // gpsd's NMEA) gives reports the log synthesises from.
    FeedRun binary;
    binary.Lines({Tpv("2026-10-14T05:11:33.000Z", kPos + kMove)});
    ASSERT_EQ(binary.Reports().size(), 1u);
    EXPECT_FALSE(binary.Reports()[0]->Has(SENSOR_DATA_NMEA_STREAMED));
    binary.Lines({Tpv("2026-10-14T05:11:34.000Z", kPos + kMove)});
    std::vector<std::string> notes;
    for (const GpsdFeed::Event& e : binary.events)
        if (e.kind == GpsdFeed::Event::Kind::LogLine) notes.push_back(e.text);
    EXPECT_EQ(notes, std::vector<std::string>{GpsdFeed::NoSentencesLine(kDevice)});
}

// ---- a stand-in gpsd that misbehaves ------------------------------------

// Serves one script per connection on a port of its own (or the one
// given); after the scripts it keeps serving the last one.
class FakeGpsd {
public:
    using Script = std::function<void(int fd)>;
    explicit FakeGpsd(std::vector<Script> scripts, int port = 0) : m_scripts(std::move(scripts)) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof address;
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_listen, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeGpsd() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    GpsdEndpoint Endpoint() const { return {"127.0.0.1", std::to_string(m_port), ""}; }
    int Connections() const { return m_connections.load(); }

    static void Send(int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    static std::string Greeting() {
        return "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n"
               "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\","
               "\"activated\":\"2026-03-14T12:00:00.000Z\"}]}\r\n";
    }
    static std::string Fix(int second) {
        char time[40];
        std::snprintf(time, sizeof time, "2026-03-14T12:%02d:%02d.000Z", second / 60 % 60, second % 60);
        return "$GPGGA," + std::to_string(second) + "\r\n" + Tpv(time, kPos + kMove);
    }

private:
    void Serve() {
        std::size_t index = 0;
        while (!m_stop) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++m_connections;
            // The watch request comes first.
            char request[512];
            (void)!recv(fd, request, sizeof request, 0);
            m_scripts[std::min(index, m_scripts.size() - 1)](fd);
            ++index;
            close(fd);
        }
    }

    std::vector<Script> m_scripts;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// A good connection: the greeting and fixes from second `first` on, then it
// stays open until the client goes.
FakeGpsd::Script GoodStream(int first) {
    return [first](int fd) {
        FakeGpsd::Send(fd, FakeGpsd::Greeting());
        for (int i = 0; i < 3; ++i) FakeGpsd::Send(fd, FakeGpsd::Fix(first + i));
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
    };
}

// Whatever the stand-in sends, the sensor survives it, says the sensor left,
// reconnects by itself and delivers the good fixes of the next connection.
TEST(GpsdSensorRecovery, SurvivesBadInputFromGpsdAndReconnects) {
    struct Case {
        const char* name;
        FakeGpsd::Script script;
    };
    const std::string megabyte(1024 * 1024, 'x');
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 131) & 0xff);
    const Case cases[] = {
        {"truncated JSON",
         [](int fd) { FakeGpsd::Send(fd, FakeGpsd::Greeting() + "{\"class\":\"TPV\",\"mode\":3,\"lat\":\r\n{\"cla"); }},
        {"1 MB line",
         [&](int fd) {
             FakeGpsd::Send(fd, FakeGpsd::Greeting() + "{\"class\":\"TPV\"," + megabyte + "\r\n" + megabyte);
         }},
        {"binary", [&](int fd) { FakeGpsd::Send(fd, FakeGpsd::Greeting() + binary); }},
        {"closed mid-message",
         [](int fd) { FakeGpsd::Send(fd, FakeGpsd::Greeting() + FakeGpsd::Fix(1).substr(0, 40)); }},
        {"reset mid-stream",
         [](int fd) {
             FakeGpsd::Send(fd, FakeGpsd::Greeting() + FakeGpsd::Fix(1) + FakeGpsd::Fix(2) + "{\"class\":\"TPV\",\"mo");
             linger hard{1, 0};  // close sends RST
             setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGpsd gpsd({c.script, GoodStream(30)});
        const ComPtr<GpsdSensor> sensor = GpsdSensor::Create(gpsd.Endpoint(), kDevice);
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(sink.Get());
        ASSERT_TRUE(sink->WaitForLeave(10s));
        // The three fixes of the new connection arrive; before them only
        // good fixes of the first one may have.
        std::set<int> seconds;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (seconds.count(32) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            seconds.clear();
            for (const ComPtr<ISensorDataReport>& r : sink->Reports()) {
                EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 35.5);
                SYSTEMTIME ts{};
                r->GetTimestamp(&ts);
                seconds.insert(ts.wSecond);
            }
        }
        EXPECT_EQ(seconds.count(30) + seconds.count(31) + seconds.count(32), 3u);
        for (const int second : seconds) EXPECT_TRUE(second <= 2 || second >= 30) << second;
        SensorState state = SENSOR_STATE_ERROR;
        sensor->GetState(&state);
        EXPECT_EQ(state, SENSOR_STATE_READY);
        // Back through NO_DATA to READY.
        const std::vector<SensorState> states = sink->States();
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states[states.size() - 2], SENSOR_STATE_NO_DATA);
        EXPECT_EQ(states.back(), SENSOR_STATE_READY);
        EXPECT_EQ(sink->Leaves(), 1);
        EXPECT_EQ(gpsd.Connections(), 2);
        sensor->SetEventSink(nullptr);
    }
}

// A window that cannot keep up never pushes back on gpsd: the sensor asks
// for a sink that never waits, goes on reading, and what the window could
// not take is dropped and told of in the message log, in its place, while
// the states get through.
TEST(GpsdSensorRecovery, ReadsOnWhileTheWindowIsBusy) {
    // Megabytes: far more than the socket buffers between gpsd and us hold.
    constexpr int kFixes = 20000;
    std::atomic<bool> sentAll{false};
    FakeGpsd gpsd({[&](int fd) {
        std::string all = FakeGpsd::Greeting();
        for (int i = 0; i < kFixes; ++i) {
            char time[48];
            std::snprintf(time, sizeof time, "2026-03-14T%02d:%02d:%02d.000Z", i / 3600 % 24, i / 60 % 60, i % 60);
            all += Tpv(time, kPos + kMove);
        }
        FakeGpsd::Send(fd, all);
        sentAll = true;
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
    }});
    const ComPtr<GpsdSensor> sensor = GpsdSensor::Create(gpsd.Endpoint(), kDevice);
    ASSERT_EQ(EventPump::Overflow::Drop, OverflowFor(sensor.Get()));
    EventPump pump(EventPump::kDefaultCapacity, nullptr, 100);
    PumpEventReceiver receiver(pump);
    const ComPtr<CSensorCallback> sink = CSensorCallback::Create(&receiver);
    pump.Open(OverflowFor(sensor.Get()));
    sensor->SetEventSink(sink.Get());

    // Nobody drains meanwhile: the window is busy.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(sentAll && pump.GetStats().overflowed > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(sentAll.load()) << "gpsd's writes were held up";

    std::uint64_t reports = 0, told = 0;
    int notes = 0;
    std::vector<SensorState> states;
    auto drain = [&] {
        pump.Drain([&](SensorEvent& e) {
            if (e.kind == SensorEvent::Kind::DataUpdated) ++reports;
            if (e.kind == SensorEvent::Kind::StateChanged) states.push_back(e.state);
            if (e.kind != SensorEvent::Kind::LogLine) return;
            // This gpsd sends fixes without sentences, which the log says once.
            if (e.text == GpsdFeed::NoSentencesLine(kDevice)) {
                ++notes;
                return;
            }
            const std::size_t digits = e.text.find_first_of("0123456789");
            ASSERT_NE(digits, std::string::npos) << e.text;
            const std::uint64_t count = std::stoull(e.text.substr(digits));
            EXPECT_EQ(e.text, EventPump::DroppedLine(count));
            told += count;
        });
    };
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (reports + told + pump.Untold() < static_cast<std::uint64_t>(kFixes) &&
           std::chrono::steady_clock::now() < end) {
        drain();
        std::this_thread::sleep_for(1ms);
    }
    // The owner's order: the pump closed (drops not yet told are told),
    // the sink taken away, what was queued handled.
    pump.Close(false);
    sensor->SetEventSink(nullptr);
    sink->Disconnect();
    drain();
    EXPECT_EQ(reports + told, static_cast<std::uint64_t>(kFixes));
    EXPECT_GT(told, 0u);
    EXPECT_EQ(told, pump.GetStats().overflowed);
    EXPECT_EQ(0u, pump.GetStats().waits);
    EXPECT_EQ(notes, 1);
    // Never dropped, however full the queue: the device coming and its fix.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(SENSOR_STATE_NO_DATA, states[0]);
    EXPECT_EQ(SENSOR_STATE_READY, states[1]);
}

// While gpsd cannot be reached the sensor keeps trying, and tells why once,
// not at every attempt: a gpsd never reached has not left.
TEST(GpsdSensorRecovery, AnUnreachableGpsdIsToldOnceAcrossItsAttempts) {
    // A gpsd that was there a moment ago: its port now refuses connections.
    GpsdEndpoint endpoint;
    {
        const FakeGpsd gone({[](int) {}});
        endpoint = gone.Endpoint();
    }
    const ComPtr<GpsdSensor> sensor = GpsdSensor::Create(endpoint, kDevice);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // 0.25 s, 0.5 s and 1 s of back-off: at least three attempts.
    std::this_thread::sleep_for(2s);
    sensor->SetEventSink(nullptr);
    EXPECT_EQ(0, sink->Leaves());
    EXPECT_EQ(std::vector<std::string>{"接続できません: " + endpoint.host + ":" + endpoint.port + "（" +
                                       SystemErrorText(ECONNREFUSED) + "）\r\n"},
              sink->LogLines());
    EXPECT_EQ(0u, sink->ReportCount());
    SensorState state = SENSOR_STATE_READY;
    sensor->GetState(&state);
    EXPECT_EQ(SENSOR_STATE_NOT_AVAILABLE, state);
}

// Why gpsd cannot be reached, in the user's words, against a real closed
// port, a name that does not resolve (an empty label: the resolver refuses
// it without asking a name server) and a gpsd that was reached and then
// lost, which is told as a sensor that left and not as a reason.
TEST(GpsdSensorRecovery, TellsWhyGpsdCannotBeReached) {
    const int closedPort = FreePort();
    ASSERT_GT(closedPort, 0);
    FakeGpsd hangsUp({[](int fd) { FakeGpsd::Send(fd, FakeGpsd::Greeting()); }});
    struct Case {
        const char* name;
        GpsdEndpoint endpoint;
        std::string line;  // the reason told; empty: a loss, no reason
    };
    const Case cases[] = {
        {"refused",
         {"127.0.0.1", std::to_string(closedPort), kDevice},
         "接続できません: 127.0.0.1:" + std::to_string(closedPort) + "（" + SystemErrorText(ECONNREFUSED) + "）\r\n"},
        {"no such name",
         {"gpsd..invalid", "2947", ""},
         "接続できません: gpsd..invalid:2947（" + ResolverErrorText(EAI_NONAME) + "）\r\n"},
        {"lost after connecting", hangsUp.Endpoint(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<GpsdSensor> sensor = GpsdSensor::Create(c.endpoint, kDevice);
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(sink.Get());
        if (c.line.empty()) {
            ASSERT_TRUE(sink->WaitForLeave(10s));
            EXPECT_TRUE(sink->LogLines().empty());
        } else {
            ASSERT_TRUE(sink->WaitFor([](const RecordingSink::Record& r) { return !r.logLines.empty(); }, 10s));
            EXPECT_EQ(std::vector<std::string>{c.line}, sink->LogLines());
            EXPECT_EQ(0, sink->Leaves());
        }
        sensor->SetEventSink(nullptr);
    }
}

// The lines as the other reasons give them: no route to the host, a
// connection that timed out, a resolver that failed for a reason of the
// system's; a reason the system has no text for is left out.
TEST(GpsdSensorRecovery, UnreachableLines) {
    using Kind = TcpLineClient::ConnectError::Kind;
    const GpsdEndpoint endpoint{"192.0.2.7", "2947", "/dev/ttyUSB0"};
    EXPECT_EQ("接続できません: 192.0.2.7:2947（" + SystemErrorText(EHOSTUNREACH) + "）\r\n",
              GpsdSensor::UnreachableLine(endpoint, {Kind::System, EHOSTUNREACH, 0}));
    EXPECT_EQ("接続できません: 192.0.2.7:2947（" + SystemErrorText(ETIMEDOUT) + "）\r\n",
              GpsdSensor::UnreachableLine(endpoint, {Kind::System, ETIMEDOUT, 0}));
    EXPECT_EQ("接続できません: 192.0.2.7:2947（" + SystemErrorText(EMFILE) + "）\r\n",
              GpsdSensor::UnreachableLine(endpoint, {Kind::Resolve, EAI_SYSTEM, EMFILE}));
    EXPECT_EQ("接続できません: 192.0.2.7:2947\r\n", GpsdSensor::UnreachableLine(endpoint, {Kind::None, 0, 0}));
}

// A row of failed attempts is told once; gpsd coming is received as before,
// and after gpsd has been there, going away and staying away is a loss
// followed by the reason once more.
TEST(GpsdSensorRecovery, EachRowOfFailedAttemptsIsToldOnce) {
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const GpsdEndpoint endpoint{"127.0.0.1", std::to_string(port), ""};
    const std::string refused =
        "接続できません: 127.0.0.1:" + std::to_string(port) + "（" + SystemErrorText(ECONNREFUSED) + "）\r\n";
    const ComPtr<GpsdSensor> sensor = GpsdSensor::Create(endpoint, kDevice);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitFor([](const RecordingSink::Record& r) { return !r.logLines.empty(); }, 10s));

    // gpsd comes: fixes, until it is told to go.
    std::atomic<bool> go{false};
    std::optional<FakeGpsd> gpsd(std::in_place, std::vector<FakeGpsd::Script>{[&](int fd) {
                                     FakeGpsd::Send(fd, FakeGpsd::Greeting());
                                     for (int i = 0; i < 3; ++i) FakeGpsd::Send(fd, FakeGpsd::Fix(10 + i));
                                     while (!go) std::this_thread::sleep_for(5ms);
                                 }},
                                 port);
    ASSERT_TRUE(sink->WaitForReports(3, 10s));
    SensorState state = SENSOR_STATE_ERROR;
    sensor->GetState(&state);
    EXPECT_EQ(SENSOR_STATE_READY, state);
    EXPECT_EQ(std::vector<std::string>{refused}, sink->LogLines());

    // It goes, and its port refuses again.
    go = true;
    gpsd.reset();
    ASSERT_TRUE(sink->WaitFor([](const RecordingSink::Record& r) { return r.logLines.size() >= 2; }, 10s));
    // Two more attempts' worth of back-off.
    std::this_thread::sleep_for(800ms);
    sensor->SetEventSink(nullptr);
    EXPECT_EQ((std::vector<std::string>{refused, refused}), sink->LogLines());
    EXPECT_EQ(1, sink->Leaves());
}

// The fields claimed grow with what the device delivers, from the few every
// report has.
TEST(GpsdSensorRecovery, ClaimsOnlyTheFieldsTheDeviceDelivered) {
    FakeGpsd gpsd({GoodStream(0)});
    const ComPtr<GpsdSensor> sensor = GpsdSensor::Create(gpsd.Endpoint(), kDevice);
    auto claimed = [&] {
        ComPtr<IPortableDeviceKeyCollection> keys;
        sensor->GetSupportedDataFields(keys.Put());
        DWORD count = 0;
        keys->GetCount(&count);
        std::set<std::pair<std::uint32_t, DWORD>> out;
        for (DWORD i = 0; i < count; ++i) {
            PROPERTYKEY key{};
            keys->GetAt(i, &key);
            out.insert({key.fmtid.Data1, key.pid});
        }
        return out;
    };
    const auto has = [](const auto& set, const PROPERTYKEY& key) { return set.count({key.fmtid.Data1, key.pid}) > 0; };
    const auto before = claimed();
    EXPECT_TRUE(has(before, SENSOR_DATA_TYPE_LATITUDE_DEGREES));
    EXPECT_TRUE(has(before, SENSOR_DATA_TYPE_NMEA_SENTENCE));
    EXPECT_FALSE(has(before, SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES));
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(2, 10s));
    const auto after = claimed();
    EXPECT_TRUE(has(after, SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES));
    EXPECT_TRUE(has(after, SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS));
    EXPECT_FALSE(has(after, SENSOR_DATA_TYPE_DGPS_DATA_AGE));
    EXPECT_FALSE(has(after, SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION));
    sensor->SetEventSink(nullptr);
}

// The sky model reads the gpsd source's reports as it reads the NMEA sources'.
TEST(SkySnapshot, FromGpsdReports) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    GpsdFix fix;
    fix.mode = 3;
    fix.status = 2;
    fix.latitude = 38.1;
    fix.longitude = -122.6;
    fix.altitudeEllipsoid = fix.altitudeSeaLevel = fix.geoidalSeparation = kNaN;
    fix.speed = fix.track = fix.magneticTrack = fix.magneticVariation = kNaN;
    fix.horizontalError = 2.66;
    fix.verticalError = fix.dgpsAge = kNaN;
    GpsdSky sky;
    sky.seen = true;
    sky.hdop = 0.57;
    sky.pdop = sky.vdop = kNaN;
    sky.satellites = {{427, 27, 78.0, 59.0, 44.0, true},
                      {10, 10, 30.0, 225.0, 36.0, true},
                      {46, 133, 45.0, 191.0, 44.0, false},
                      {308, 8, 8.0, 190.0, 21.0, false}};
    const SkySnapshot s = ReadSkySnapshot(BuildGpsdReport(fix, sky).Get());
    ASSERT_EQ(4u, s.satellites.size());
    EXPECT_EQ(10, s.satellites[0].id);
    EXPECT_EQ(Constellation::Galileo, s.satellites[1].system);
    EXPECT_EQ(Constellation::BeiDou, s.satellites[2].system);
    EXPECT_TRUE(s.satellites[2].used);
    EXPECT_EQ(Constellation::Sbas, s.satellites[3].system);
    EXPECT_FALSE(s.satellites[3].used);
    EXPECT_EQ(2, s.usedCount);
    EXPECT_DOUBLE_EQ(0.57, s.hdop);
    EXPECT_DOUBLE_EQ(2.66, s.errorRadius);
    EXPECT_EQ(FixKind::Dgps, s.fix);
}

}  // namespace

// The gpsd source declares what a full report of it really holds, and from
// the start the base fields, as it always has.
TEST(GpsdFields, DeclaredFieldsMatchAFullReport) {
    auto sameKeys = [](const std::vector<PROPERTYKEY>& a, const std::vector<PROPERTYKEY>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    };
    // gpsd: what a full report holds, and the sentences the sensor adds.
    GpsdFix fix;
    fix.seconds = 1700000000;
    fix.mode = 3;
    fix.status = 2;
    fix.latitude = fix.longitude = fix.altitudeEllipsoid = fix.altitudeSeaLevel = fix.geoidalSeparation = 1.0;
    fix.speed = fix.track = fix.magneticTrack = fix.magneticVariation = fix.horizontalError = fix.verticalError = 1.0;
    fix.dgpsAge = 1.0;
    fix.dgpsStation = 1;
    GpsdSky sky;
    sky.seen = true;
    sky.hdop = sky.pdop = sky.vdop = 1.0;
    sky.satellites.push_back(GpsdSatellite{5, 5, 10.0, 20.0, 30.0, true});
    const auto report = BuildGpsdReport(fix, sky);
    std::vector<PROPERTYKEY> held;
    for (const LocationField* f : LocationFieldsInKeyOrder())
        if (report->Has(*f->key) || *f->key == SENSOR_DATA_TYPE_NMEA_SENTENCE) held.push_back(*f->key);
    EXPECT_TRUE(sameKeys(GpsdSupportedFields(), held));
    EXPECT_TRUE(sameKeys(GpsdBaseFields(), {SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_LONGITUDE_DEGREES,
                                            SENSOR_DATA_TYPE_FIX_QUALITY, SENSOR_DATA_TYPE_GPS_STATUS,
                                            SENSOR_DATA_TYPE_GPS_SELECTION_MODE, SENSOR_DATA_TYPE_NMEA_SENTENCE}));
    for (const PROPERTYKEY& k : GpsdBaseFields()) EXPECT_TRUE(report->Has(k) || k == SENSOR_DATA_TYPE_NMEA_SENTENCE);
}

// Saved settings name gpsd's sensors by their ids: a device's id is pinned.
TEST(GpsdFields, ASensorsIdStaysTheSame) {
    const ComPtr<GpsdSensor> sensor = GpsdSensor::Create(GpsdEndpoint{}, "/dev/ttyUSB0");
    SENSOR_ID id{};
    ASSERT_EQ(sensor->GetID(&id), S_OK);
    const SENSOR_ID pinned = {0x815e0645, 0x8d92, 0xdbba, {'g', 'p', 's', 'd', 0, 0, 0, 1}};
    EXPECT_TRUE(id == pinned);
}

// The sensor's connection handed back to the device watcher: Lost waits for a
// running watcher to be watching on its own connection, no longer than it
// may, and not at all without a watcher; a new connection of the sensor's is
// told apart from the last, and lines of no connection are not kept.
TEST(GpsdDeviceNews, HandsBackWithinItsLimit) {
    using namespace std::chrono_literals;
    GpsdDeviceNews news;
    news.Heard("{\"class\":\"DEVICES\",\"devices\":[]}");  // no connection yet
    EXPECT_FALSE(news.Take().live);
    news.Connected();
    news.Heard("{\"class\":\"DEVICES\",\"devices\":[]}");
    GpsdDeviceNews::Taken first = news.Take();
    EXPECT_TRUE(first.live);
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(news.Take().lines.empty());

    // No watcher: no wait.
    auto start = std::chrono::steady_clock::now();
    news.Lost(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(news.Live());

    // A watcher that never comes back: the limit.
    news.WatcherRunning(true);
    news.Connected();
    EXPECT_NE(news.Take().connection, first.connection);
    start = std::chrono::steady_clock::now();
    news.Lost(200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    // A watcher that comes back: as soon as it watches.
    news.Connected();
    news.Waker().Clear();  // the watcher hears Lost's wake
    std::thread watcher([&] {
        news.Waker().WaitFor(5s);
        std::this_thread::sleep_for(50ms);
        news.WatcherWatching();
    });
    start = std::chrono::steady_clock::now();
    news.Lost(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    watcher.join();
}
