#include "report/report_processor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "sensor/memory_report.h"
#include "sensor/sensor_callback.h"
#include "support/test_time.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A processor without windows: it records what it would show.
class RecordingProcessor : public CReportProcessor {
public:
    std::string log;
    std::vector<std::string> detailTexts;
    BOOL nmeaChecked = FALSE;
    BOOL detailOpen = FALSE;

protected:
    void AppendLog(std::string_view text) override { log += text; }
    BOOL IsNmeaLogChecked() override { return nmeaChecked; }
    BOOL IsDetailWindowOpen() override { return detailOpen; }
    void SetDetailText(const std::string& text) override { detailTexts.push_back(text); }
    void SetSkyModel(const CSkyModel& model) override { skySatellites.push_back(model.Snapshot().satellites.size()); }
    void AccuracyUpdated() override { ++accuracyUpdates; }

    SYSTEMTIME UtcNow() const override { return now.wYear ? now : CReportProcessor::UtcNow(); }
    std::chrono::steady_clock::time_point MonotonicNow() const override {
        return monotonic ? *monotonic : CReportProcessor::MonotonicNow();
    }

public:
    std::vector<std::size_t> skySatellites;
    int accuracyUpdates = 0;
    SYSTEMTIME now{};                                                // the present for the processor, when set
    std::optional<std::chrono::steady_clock::time_point> monotonic;  // its steady clock, when set
};

ComPtr<MemoryReport> Fix(const SYSTEMTIME& st, double lat, double lon) {
    auto r = MemoryReport::Create();
    r->SetTimestamp(st);
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, lat);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, lon);
    return r;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountLines(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
    return n;
}

class ReportProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path();
        fs::create_directories(m_dir / "exe");
        fs::create_directories(m_dir / "out");
        p.SetTimeZoneBias(BiasToSpan(-540));
        p.SetPositionFilePath((m_dir / "exe" / "~pos.txt").string());
        CPropList fields;
        fields.LATITUDE_DEGREES = TRUE;
        fields.LONGITUDE_DEGREES = TRUE;
        p.SetSupportedFields(fields);
    }
    std::string ExeFolder() const { return (m_dir / "exe").string() + "/"; }
    std::string OutFolder() const { return (m_dir / "out").string(); }
    std::vector<fs::path> NmeaFiles(const fs::path& folder) const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("nmea_", 0) == 0 && e.path().extension() == ".log")
                files.push_back(e.path());
        return files;
    }

    ScopedTimeZone m_zone{"Asia/Tokyo"};
    RecordingProcessor p;
    TempDir m_temp{"zantrope-proc"};
    fs::path m_dir;
};

}  // namespace

TEST_F(ReportProcessorTest, EventReportWritesPositionFileLogLineAndRecord) {
    p.PrepareReceiving(OutFolder(), ExeFolder());
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 30, 0, 250), 35.5, 139.25).Get(), FALSE, TRUE);

    EXPECT_EQ("2016/10/03 00:30:00 35.500000 139.250000\r\n", p.log);
    EXPECT_EQ("35.500000, 139.250000\r\n", ReadFile(p.PositionFilePath()));
    EXPECT_TRUE(p.PreviousFix().m_valid);
    EXPECT_EQ(250u, p.PreviousFix().m_milliseconds);
    EXPECT_EQ(35.5, p.PreviousFix().m_lat);
    EXPECT_EQ("153000.25", p.PreviousFix().FormatTime());  // the record's UTC is the time stamp again
    EXPECT_TRUE(NmeaFiles(OutFolder()).empty());           // NMEA box unticked
    EXPECT_TRUE(p.NmeaLogName().empty());
}

struct NineNineNineCase {
    const char* name;
    SYSTEMTIME stamp;
    int biasMinutes;
    const char* logLine;
};

class NineNineNineRule : public ReportProcessorTest, public ::testing::WithParamInterface<NineNineNineCase> {};

TEST_P(NineNineNineRule, CountsAsTheNextWholeSecond) {
    const auto& c = GetParam();
    p.SetTimeZoneBias(BiasToSpan(c.biasMinutes));
    p.HandleReport(Fix(c.stamp, 1.0, 2.0).Get(), FALSE, TRUE);
    EXPECT_EQ(c.logLine, p.log);
    EXPECT_EQ(0u, p.PreviousFix().m_milliseconds);
    EXPECT_EQ(c.stamp, p.LastReportTime());  // the raw stamp is kept for the next comparison
}

INSTANTIATE_TEST_SUITE_P(Cases, NineNineNineRule,
                         ::testing::Values(NineNineNineCase{"minute", MakeStamp(2020, 5, 1, 12, 0, 59, 999), 0,
                                                            "2020/05/01 12:01:00 1.000000 2.000000\r\n"},
                                           NineNineNineCase{"dayUtc", MakeStamp(2016, 12, 31, 23, 59, 59, 999), 0,
                                                            "2017/01/01 00:00:00 1.000000 2.000000\r\n"},
                                           NineNineNineCase{"dayTokyo", MakeStamp(2016, 12, 31, 14, 59, 59, 999), -540,
                                                            "2017/01/01 00:00:00 1.000000 2.000000\r\n"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ReportProcessorTest, NineNineNineKeepsMillisecondsOfOtherValues) {
    p.SetTimeZoneBias(BiasToSpan(0));
    p.HandleReport(Fix(MakeStamp(2020, 5, 1, 12, 0, 59, 998), 1.0, 2.0).Get(), FALSE, TRUE);
    EXPECT_EQ("2020/05/01 12:00:59 1.000000 2.000000\r\n", p.log);
    EXPECT_EQ(998u, p.PreviousFix().m_milliseconds);
}

TEST_F(ReportProcessorTest, RepeatedTimeStampWritesOutputsButKeepsRecordAndSynthesisesNothing) {
    p.nmeaChecked = TRUE;
    p.PrepareReceiving(OutFolder(), ExeFolder());
    const SYSTEMTIME st = MakeStamp(2009, 7, 5, 3, 4, 5, 678);
    p.HandleReport(Fix(st, 35.681236, 139.767125).Get(), FALSE, TRUE);
    p.HandleReport(Fix(st, 35.7, 139.8).Get(), FALSE, TRUE);

    EXPECT_EQ(2, CountLines(p.log));
    EXPECT_EQ("35.700000, 139.800000\r\n", ReadFile(p.PositionFilePath()));  // rewritten by the repeat
    EXPECT_EQ(35.681236, p.PreviousFix().m_lat);                             // record not replaced
    const auto files = NmeaFiles(OutFolder());
    ASSERT_EQ(1u, files.size());
    const std::string nmea = ReadFile(files[0]);
    EXPECT_EQ(2, CountLines(nmea));  // one $GPGGA and one $GPRMC, from the first report only
    EXPECT_EQ(0u, nmea.find("$GPGGA,030405.67,3540.874159,N,13946.027499,E,1,00,,0.0,M,0.0,M,,*7d\r\n"));
}

TEST_F(ReportProcessorTest, OnDemandReportWritesNoRecordNoNmeaAndChoosesNoName) {
    p.nmeaChecked = TRUE;
    p.PrepareReceiving(OutFolder(), ExeFolder());
    const SYSTEMTIME st = MakeStamp(2016, 10, 2, 15, 30, 0, 0);
    p.HandleReport(Fix(st, 35.5, 139.25).Get(), TRUE, FALSE);

    EXPECT_EQ("2016/10/03 00:30:00 35.500000 139.250000\r\n", p.log);
    EXPECT_EQ("35.500000, 139.250000\r\n", ReadFile(p.PositionFilePath()));
    EXPECT_FALSE(p.PreviousFix().m_valid);
    EXPECT_TRUE(p.NmeaLogName().empty());
    EXPECT_TRUE(NmeaFiles(OutFolder()).empty());
    EXPECT_EQ(st, p.LastReportTime());

    // An event report with the same stamp now counts as the same time: no
    // record and nothing synthesised (so no file yet), but the name is chosen.
    p.HandleReport(Fix(st, 35.5, 139.25).Get(), FALSE, TRUE);
    EXPECT_FALSE(p.PreviousFix().m_valid);
    EXPECT_EQ("nmea_20161003_003000.log", p.NmeaLogName());
    EXPECT_TRUE(NmeaFiles(OutFolder()).empty());
}

TEST_F(ReportProcessorTest, LogNameComesFromFirstWrittenReportAndSurvivesStopAndStart) {
    p.nmeaChecked = FALSE;
    p.PrepareReceiving(OutFolder(), ExeFolder());
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 14, 59, 58, 0), 35.0, 139.0).Get(), FALSE, TRUE);
    EXPECT_TRUE(p.NmeaLogName().empty());  // not written, so not named

    p.nmeaChecked = TRUE;
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 14, 59, 59, 500), 35.0001, 139.0).Get(), FALSE, TRUE);
    EXPECT_EQ("nmea_20161002_235959.log", p.NmeaLogName());
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 0, 1, 0), 35.0002, 139.0).Get(), FALSE, TRUE);
    EXPECT_EQ("nmea_20161002_235959.log", p.NmeaLogName());  // past midnight, same file
    EXPECT_EQ("2016/10/03 00:00:01 35.000200 139.000000\r\n", p.log.substr(p.log.rfind("2016/")));

    // Stop, start again into another folder: the same name there.
    const fs::path other = m_dir / "other";
    fs::create_directories(other);
    p.PrepareReceiving(other.string(), ExeFolder());
    EXPECT_EQ(other.string() + "/nmea_20161002_235959.log", p.NmeaLogPath());
    EXPECT_FALSE(p.PreviousFix().m_valid);
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 0, 2, 0), 35.0003, 139.0).Get(), FALSE, TRUE);
    ASSERT_EQ(1u, NmeaFiles(other).size());
    EXPECT_EQ(2, CountLines(ReadFile(NmeaFiles(other)[0])));
    EXPECT_EQ(4, CountLines(ReadFile(NmeaFiles(OutFolder())[0])));
}

TEST_F(ReportProcessorTest, EmptyFolderBoxFallsBackToProgramFolder) {
    p.nmeaChecked = TRUE;
    p.PrepareReceiving("", ExeFolder());
    EXPECT_EQ(ExeFolder() + "/", p.NmeaLogPath());
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 30, 0, 0), 35.5, 139.25).Get(), FALSE, TRUE);
    EXPECT_TRUE(fs::exists(m_dir / "exe" / "nmea_20161003_003000.log"));
}

TEST_F(ReportProcessorTest, UnwritableOrMissingFolderIsNamedWithTheSystemsReason) {
    for (const bool missing : {true, false}) {
        RecordingProcessor q;
        q.SetTimeZoneBias(BiasToSpan(-540));
        q.SetPositionFilePath(p.PositionFilePath());
        q.nmeaChecked = TRUE;
        fs::path folder = m_dir / (missing ? "missing" : "readonly");
        if (!missing) {
            fs::create_directories(folder);
            ::chmod(folder.c_str(), 0555);
        }
        q.monotonic = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        q.PrepareReceiving(folder.string(), ExeFolder());
        q.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 30, 0, 0), 35.5, 139.25).Get(), FALSE, TRUE);
        *q.monotonic += std::chrono::milliseconds(999);
        q.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 30, 1, 0), 35.6, 139.25).Get(), FALSE, TRUE);
        if (!missing) ::chmod(folder.c_str(), 0755);
        if (::geteuid() == 0 && !missing) continue;  // root writes into read-only folders
        // When failing starts, the folder and the system's reason; the
        // second failed write within the second is told at the stop.
        const std::string cannot = "NMEAファイルを出力フォルダー" + folder.string() + "に書けません（" +
                                   SystemErrorText(missing ? ENOENT : EACCES) + "）\r\n";
        EXPECT_EQ(
            "2016/10/03 00:30:00 35.500000 139.250000\r\n"
            "NMEAファイル出力エラー\r\n" +
                cannot + "2016/10/03 00:30:01 35.600000 139.250000\r\n",
            q.log)
            << folder;
        q.StopReceiving();
        EXPECT_EQ("2016/10/03 00:30:01 35.600000 139.250000\r\nNMEAファイル出力エラー\r\n" + cannot,
                  q.log.substr(q.log.find("2016/10/03 00:30:01")));
        EXPECT_EQ("35.600000, 139.250000\r\n", ReadFile(q.PositionFilePath()));
        EXPECT_EQ(35.6, q.PreviousFix().m_lat);  // the record still moves on
    }
}

TEST_F(ReportProcessorTest, DetailTextOnlyWhileTheWindowIsOpen) {
    auto r = Fix(MakeStamp(2016, 10, 2, 15, 30, 0, 250), 35.5, 139.25);
    p.HandleReport(r.Get(), FALSE, TRUE);
    EXPECT_TRUE(p.detailTexts.empty());
    p.detailOpen = TRUE;
    p.HandleReport(r.Get(), FALSE, TRUE);
    ASSERT_EQ(1u, p.detailTexts.size());
    EXPECT_EQ(0u, p.detailTexts[0].find("日時(UTC)       ：2016/10/02 15:30:00.250\r\n"
                                        "日時(Local)     ：2016/10/03 00:30:00.250\r\n"
                                        "緯度            ： 35.500000\r\n"));
}

TEST_F(ReportProcessorTest, SkyModelFollowsEveryReportAndReachesAnOpenWindow) {
    p.PrepareReceiving(OutFolder(), ExeFolder());
    auto r = Fix(MakeStamp(2016, 10, 2, 15, 30, 0, 0), 35.5, 139.25);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, {3, 70});
    // Closed window: the model still takes the report in, so the history is
    // there when the window opens.
    p.HandleReport(r.Get(), FALSE, TRUE);
    EXPECT_TRUE(p.skySatellites.empty());
    EXPECT_TRUE(p.Sky().HasData());
    EXPECT_EQ(1u, p.Sky().History().Size());
    p.detailOpen = TRUE;
    p.HandleReport(r.Get(), TRUE, FALSE);  // on demand: no history sample
    ASSERT_EQ(1u, p.skySatellites.size());
    EXPECT_EQ(2u, p.skySatellites[0]);
    EXPECT_EQ(1u, p.Sky().History().Size());
    // A new run starts with an empty sky and history.
    p.PrepareReceiving(OutFolder(), ExeFolder());
    EXPECT_FALSE(p.Sky().HasData());
    EXPECT_TRUE(p.Sky().History().Empty());
}

TEST_F(ReportProcessorTest, BadTimeStampsAndValuesNeverBreakTheOutputs) {
    p.nmeaChecked = TRUE;
    p.PrepareReceiving(OutFolder(), ExeFolder());
    // A zeroed stamp: every date part is -1, in the log line and in the name.
    auto zeroed = MemoryReport::Create();
    p.HandleReport(zeroed.Get(), FALSE, TRUE);
    EXPECT_EQ("-001/-1/-1 -1:-1:-1 0.000000 0.000000\r\n", p.log);
    EXPECT_EQ("nmea_-001-1-1_-1-1-1.log", p.NmeaLogName());

    // Milliseconds above 999 and a NaN position: no crash, printed as they are.
    p.log.clear();
    SYSTEMTIME st = MakeStamp(2020, 1, 1, 0, 0, 0, 5000);
    p.HandleReport(Fix(st, std::nan(""), 1e300).Get(), FALSE, TRUE);
    EXPECT_NE(std::string::npos, p.log.find("2020/01/01 09:00:00 "));
}

// Local time from the zone's rules at each report's time: daylight saving
// counts, zones without it give what the fixed bias gives, and the NMEA UTC
// fields stay the report's UTC when the zone changes while receiving.
TEST_F(ReportProcessorTest, LocalTimeFollowsTheZoneRulesInForceAtEachReport) {
    const struct {
        const char* zone;
        SYSTEMTIME stamp;
        const char* logLine;
        const char* nmeaName;
    } cases[] = {
        // Sydney in summer is UTC+11, in winter UTC+10.
        {"Australia/Sydney", MakeStamp(2026, 12, 17, 3, 5, 0, 0), "2026/12/17 14:05:00 -33.868800 151.209300\r\n",
         "nmea_20261217_140500.log"},
        {"Australia/Sydney", MakeStamp(2026, 7, 1, 3, 5, 0, 0), "2026/07/01 13:05:00 -33.868800 151.209300\r\n",
         "nmea_20260701_130500.log"},
        // Denver in summer is UTC-6, in winter UTC-7.
        {"America/Denver", MakeStamp(2026, 7, 4, 18, 0, 0, 0), "2026/07/04 12:00:00 -33.868800 151.209300\r\n",
         "nmea_20260704_120000.log"},
        {"America/Denver", MakeStamp(2026, 1, 4, 19, 0, 0, 0), "2026/01/04 12:00:00 -33.868800 151.209300\r\n",
         "nmea_20260104_120000.log"},
        // Tokyo has no daylight saving: the same as the fixed bias.
        {"Asia/Tokyo", MakeStamp(2026, 7, 4, 15, 30, 0, 250), "2026/07/05 00:30:00 -33.868800 151.209300\r\n",
         "nmea_20260705_003000.log"},
        // Dublin: UTC+1 in summer, UTC in winter.
        {"Europe/Dublin", MakeStamp(2026, 7, 4, 11, 0, 0, 0), "2026/07/04 12:00:00 -33.868800 151.209300\r\n",
         "nmea_20260704_120000.log"},
        {"Europe/Dublin", MakeStamp(2026, 12, 4, 11, 0, 0, 0), "2026/12/04 11:00:00 -33.868800 151.209300\r\n",
         "nmea_20261204_110000.log"},
        // Across the change in Sydney (2026-10-04 02:00 local standard
        // time = 2026-10-03 16:00 UTC): one second before and at it.
        {"Australia/Sydney", MakeStamp(2026, 10, 3, 15, 59, 59, 0), "2026/10/04 01:59:59 -33.868800 151.209300\r\n",
         "nmea_20261004_015959.log"},
        {"Australia/Sydney", MakeStamp(2026, 10, 3, 16, 0, 0, 0), "2026/10/04 03:00:00 -33.868800 151.209300\r\n",
         "nmea_20261004_030000.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.logLine);
        ScopedTimeZone zone(c.zone);
        RecordingProcessor q;
        q.SetLocalTimeFromZoneRules(TRUE);
        q.SetTimeZoneBias(BiasToSpan(ReadTimeZoneBiasMinutes()));
        q.SetPositionFilePath(p.PositionFilePath());
        q.nmeaChecked = TRUE;
        q.PrepareReceiving(OutFolder(), ExeFolder());
        q.HandleReport(Fix(c.stamp, -33.8688, 151.2093).Get(), FALSE, TRUE);
        EXPECT_EQ(c.logLine, q.log);
        EXPECT_EQ(c.nmeaName, q.NmeaLogName());
        // The NMEA time and date are the report's UTC.
        const std::string nmea = ReadFile(fs::path(OutFolder()) / c.nmeaName);
        char utcFields[32];
        std::snprintf(utcFields, sizeof utcFields, ",%02d%02d%02d.%02d,", c.stamp.wHour, c.stamp.wMinute,
                      c.stamp.wSecond, c.stamp.wMilliseconds / 10);
        EXPECT_NE(std::string::npos, nmea.find("$GPGGA" + std::string(utcFields))) << nmea;
        // The log and its track: a track left alone would keep its name
        // taken for the next case.
        fs::remove(fs::path(OutFolder()) / c.nmeaName);
        fs::remove((fs::path(OutFolder()) / c.nmeaName).replace_extension(".gpx"));
    }
}

TEST_F(ReportProcessorTest, NmeaUtcStaysTheReportsWhenTheZoneChangesWhileReceiving) {
    p.SetLocalTimeFromZoneRules(TRUE);
    p.nmeaChecked = TRUE;
    p.PrepareReceiving(OutFolder(), ExeFolder());
    p.HandleReport(Fix(MakeStamp(2026, 7, 4, 18, 0, 0, 0), 35.0, 139.0).Get(), FALSE, TRUE);
    {
        ScopedTimeZone denver("America/Denver");
        p.HandleReport(Fix(MakeStamp(2026, 7, 4, 18, 0, 1, 0), 35.0, 139.0).Get(), FALSE, TRUE);
        EXPECT_EQ("180001.00", p.PreviousFix().FormatTime());
    }
    EXPECT_EQ("2026/07/05 03:00:00 35.000000 139.000000\r\n2026/07/04 12:00:01 35.000000 139.000000\r\n", p.log);
    const std::string nmea = ReadFile(fs::path(OutFolder()) / p.NmeaLogName());
    EXPECT_NE(std::string::npos, nmea.find("$GPGGA,180000.00,")) << nmea;
    EXPECT_NE(std::string::npos, nmea.find("$GPGGA,180001.00,")) << nmea;
    EXPECT_NE(std::string::npos, nmea.find("$GPRMC,180001.00,A,")) << nmea;
    EXPECT_NE(std::string::npos, nmea.find(",040726,")) << nmea;
}

TEST_F(ReportProcessorTest, ASupersededReportGoesEverywhereButThePositionFile) {
    p.nmeaChecked = TRUE;
    p.PrepareReceiving(OutFolder(), ExeFolder());
    // A run of three reports handled back to back: the first two leave the
    // position file to the newest.
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 30, 0, 0), 35.1, 139.1).Get(), FALSE, TRUE,
                   CReportProcessor::PositionOutputs::Superseded);
    EXPECT_FALSE(fs::exists(p.PositionFilePath()));
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 30, 1, 0), 35.2, 139.2).Get(), FALSE, TRUE,
                   CReportProcessor::PositionOutputs::Superseded);
    EXPECT_FALSE(fs::exists(p.PositionFilePath()));
    p.HandleReport(Fix(MakeStamp(2016, 10, 2, 15, 30, 2, 0), 35.3, 139.3).Get(), FALSE, TRUE);
    EXPECT_EQ("35.300000, 139.300000\r\n", ReadFile(p.PositionFilePath()));

    // Every report has its log line and its sentences, in order, and the
    // record follows every report.
    EXPECT_EQ(
        "2016/10/03 00:30:00 35.100000 139.100000\r\n"
        "2016/10/03 00:30:01 35.200000 139.200000\r\n"
        "2016/10/03 00:30:02 35.300000 139.300000\r\n",
        p.log);
    const std::string nmea = ReadFile(p.NmeaLogPath());
    EXPECT_EQ(6, CountLines(nmea));
    const std::size_t first = nmea.find("$GPGGA,153000.00,");
    const std::size_t second = nmea.find("$GPGGA,153001.00,");
    const std::size_t third = nmea.find("$GPGGA,153002.00,");
    EXPECT_EQ(0u, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(std::string::npos, third);
    EXPECT_EQ(35.3, p.PreviousFix().m_lat);
}

// Sentences a source streams go to the log byte for byte as they come, a fix
// or not; the reports of such a source add nothing (no copy of their own
// sentences, nothing synthesised); the log is named when the first sentence
// is written, from the present.
TEST_F(ReportProcessorTest, StreamedSentencesGoToTheLogAsTheyAreAndTheirReportsAddNothing) {
    p.nmeaChecked = TRUE;
    CPropList fields = p.SupportedFields();
    fields.NMEA_SENTENCE = TRUE;
    p.SetSupportedFields(fields);
    p.now = MakeStamp(2016, 10, 2, 14, 59, 50, 0);
    p.PrepareReceiving(OutFolder(), ExeFolder());
    const std::string noFix = "$GPGGA,145949.00,,,,,0,00,,,M,,M,,*4B\r\n";
    const std::string fix = "$GPGGA,145950.00,3500.0000,N,13900.0000,E,1,05,1.2,10.0,M,39.0,M,,*63\r\n";
    p.HandleSentences(noFix);
    EXPECT_EQ("nmea_20161002_235950.log", p.NmeaLogName());
    p.HandleSentences(fix);
    auto report = Fix(MakeStamp(2016, 10, 2, 14, 59, 50, 0), 35.0, 139.0);
    report->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, fix);
    report->SetInt(SENSOR_DATA_NMEA_STREAMED, 1);
    p.HandleReport(report.Get(), FALSE, TRUE);
    auto next = Fix(MakeStamp(2016, 10, 2, 14, 59, 51, 0), 35.0001, 139.0);  // no sentences of its own
    next->SetInt(SENSOR_DATA_NMEA_STREAMED, 1);
    p.HandleReport(next.Get(), FALSE, TRUE);
    ASSERT_EQ(1u, NmeaFiles(OutFolder()).size());
    EXPECT_EQ(noFix + fix, ReadFile(NmeaFiles(OutFolder())[0]));
    // The position outputs still follow the fixes.
    EXPECT_EQ("35.000100, 139.000000\r\n", ReadFile(p.PositionFilePath()));

    // Not ticked: nothing written.
    p.nmeaChecked = FALSE;
    p.HandleSentences("$GPGGA,145952.00,,,,,0,00,,,M,,M,,*48\r\n");
    EXPECT_EQ(noFix + fix, ReadFile(NmeaFiles(OutFolder())[0]));
}

// The accuracy view's sample follows report handling: the fixes of a
// standing receiver with its own estimates and the GST sentences streamed
// before them, not those of a moving one nor a time seen before; a new run
// starts a new sample; the open detail window is told of every report.
TEST_F(ReportProcessorTest, AccuracySampleTakesTheStandingFixesOfTheRun) {
    CPropList fields;
    fields.LATITUDE_DEGREES = TRUE;
    fields.LONGITUDE_DEGREES = TRUE;
    fields.SPEED_KNOTS = TRUE;
    fields.HORIZONAL_DILUTION_OF_PRECISION = TRUE;
    p.SetSupportedFields(fields);
    p.PrepareReceiving(OutFolder(), ExeFolder());
    p.detailOpen = TRUE;
    const auto at = [](int second) {
        return SYSTEMTIME{
            2025, 3, 5, 5, 12, static_cast<std::uint16_t>(second / 60), static_cast<std::uint16_t>(second % 60), 0};
    };
    for (int s = 0; s < 20; ++s) {
        p.HandleSentences("$GPGST,131519.00,11,,,,0.70,0.49,1.1*53\r\n");
        auto r = Fix(at(s), 35.0 + (s % 2) * 1e-6, 139.0);
        r->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 0.1);
        r->SetDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, 2.0 + (s % 2));
        r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.8);
        p.HandleReport(r.Get(), FALSE, TRUE);
        p.HandleReport(r.Get(), FALSE, TRUE);  // the same time again: not a new fix
    }
    const CAccuracyModel& model = p.Accuracy();
    EXPECT_EQ(model.Count(), 20u);
    EXPECT_FALSE(model.Moving());
    EXPECT_EQ(p.accuracyUpdates, 40);
    EXPECT_DOUBLE_EQ(*model.Claims().errorRadius.Mean(), 2.5);
    EXPECT_DOUBLE_EQ(*model.Claims().hdop.Mean(), 0.8);
    EXPECT_EQ(model.Claims().gstLat.Count(), 20u);
    EXPECT_DOUBLE_EQ(*model.Claims().gstLon.Mean(), 0.49);
    EXPECT_NEAR(model.Figures().cep95, 0.0555, 0.001);  // 1e-6 degree of latitude, halved

    // Driving off at 20 m/s: moving once the rule says so, nothing counted.
    for (int s = 20; s < 40; ++s) {
        auto r = Fix(at(s), 35.0 + (s - 19) * 20.0 / 111000.0, 139.0);
        r->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 20.0 / (1852.0 / 3600.0));
        p.HandleReport(r.Get(), FALSE, TRUE);
    }
    EXPECT_TRUE(model.Moving());
    EXPECT_LE(model.Count(), 23u);  // the rule needs 2 s of motion

    p.PrepareReceiving(OutFolder(), ExeFolder());
    EXPECT_EQ(model.Count(), 0u);
    EXPECT_FALSE(model.Moving());
    // Another receiver chosen: a new sample.
    auto r = Fix(at(100), 35.0, 139.0);
    p.HandleReport(r.Get(), FALSE, TRUE);
    EXPECT_EQ(model.Count(), 1u);
    p.RestartAccuracy();
    EXPECT_EQ(model.Count(), 0u);
}
