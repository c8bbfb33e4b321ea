/*
 * Plays NMEA recordings through ReplaySensor and checks what reaches the application: which fixes,
 * at what pace, with which time stamps, sentences, states and names. A typical test builds a
 * recording as text with Recording or FixesAt, or puts one in a temporary folder, creates the
 * sensor from it and attaches a RecordingSink. Attaching a sink starts playback on the sensor's
 * own thread and SetEventSink(nullptr) ends it, so a test waits for a number of reports, takes the
 * sink away and then looks at what was gathered. The braces passed at creation hold the playing
 * speed and whether the times are shifted to the present.
 */
#include "sensor/sources/replay/replay_sensor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "report/report_values.h"
#include "platform/format.h"
#include "sensor/event_pump.h"
#include "sensor/sensor_callback.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The minutes of latitude carry the epoch's index in their fourth decimal (3540.0002 for i = 2),
// so a test can tell from a position which epoch a report came from.
std::string Recording(int seconds) {
    // One GGA and RMC a second from 23:59:58 on 2024-02-28 over midnight.
    std::string text;
    for (int i = 0; i < seconds; ++i) {
        // Seconds since midnight of the 28th, running on past 86400. For i = 2 this is 86400,
        // which gives day 29 and time of day 0, that is 00:00:00.50 on the leap day. The month is
        // fixed at 02, so the recording must not run past the 29th.
        const int t = 23 * 3600 + 59 * 60 + 58 + i;
        const int day = 28 + t / 86400;
        const int tod = t % 86400;
        const std::string hms = Format("%02d%02d%02d.50", tod / 3600, tod / 60 % 60, tod % 60);
        // The GGA carries no date; the RMC of the same time supplies it. Both share hms, and the
        // pair counts as one epoch.
        text += WithNmeaChecksum("$GPGGA," + hms + Format(",3540.%04d,N,13946.0000,E,1,08,0.9,40.0,M,36.7,M,,", i)) +
                "\r\n";
        text +=
            WithNmeaChecksum("$GPRMC," + hms + Format(",A,3540.%04d,N,13946.0000,E,10.0,0.0,%02d0224,,,A", i, day)) +
            "\r\n";
    }
    return text;
}

// The structure starts zeroed and the result of GetTimestamp is not checked, so a time stamp that
// was not filled in shows up as year 0 in the comparisons.
SYSTEMTIME Stamp(ISensorDataReport* r) {
    SYSTEMTIME ts{};
    r->GetTimestamp(&ts);
    return ts;
}

TEST(ReplaySensor, DescribesItselfFromTheRecording) {
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(3));
    EXPECT_EQ(sensor->EpochCount(), 3u);
    // The caller owns the BSTR that GetFriendlyName hands out and has to free it.
    BSTR name = nullptr;
    ASSERT_EQ(sensor->GetFriendlyName(&name), S_OK);
    EXPECT_EQ(Utf16ToUtf8(name), kReplaySensorName);
    SysFreeString(name);
    SensorState state = SENSOR_STATE_ERROR;
    EXPECT_EQ(sensor->GetState(&state), S_OK);
    EXPECT_EQ(state, SENSOR_STATE_READY);

    ComPtr<IPortableDeviceKeyCollection> fields;
    ASSERT_EQ(sensor->GetSupportedDataFields(fields.Put()), S_OK);
    DWORD count = 0;
    fields->GetCount(&count);
    // The expected count comes from parsing the same text directly, so the test follows the parser
    // and does not fix a number of fields.
    EXPECT_EQ(count, NmeaSupportedFields(ParseNmeaEpochs(Recording(3))).size());

    ComPtr<ISensorDataReport> report;
    // Having no report yet is no error: the call succeeds and leaves the pointer empty, so a
    // caller must test the pointer and not just the result.
    EXPECT_EQ(sensor->GetData(report.Put()), S_OK);
    EXPECT_FALSE(report);  // nothing played yet

    // A recording with nothing usable gives a sensor without data that
    // plays nothing.
    const ComPtr<ReplaySensor> empty = ReplaySensor::Create("no nmea here\n$GPGGA,1*00\n");
    // Neither line counts: the first is no sentence, and the XOR over "GPGGA,1" is 4B, not the 00
    // given.
    EXPECT_EQ(empty->EpochCount(), 0u);
    empty->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NO_DATA);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    empty->SetEventSink(sink.Get());
    // That nothing arrives can only be shown by waiting a while; a report played by mistake would
    // have time to show up here.
    std::this_thread::sleep_for(50ms);
    empty->SetEventSink(nullptr);
    EXPECT_TRUE(sink->Reports().empty());
}

TEST(ReplaySensor, PlaysOnItsOwnThreadLoopsAndShiftsToThePresent) {
    // At speed 50 the epochs, one second apart, follow each other after 20 ms, so several passes
    // take a fraction of a second.
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(3), {50.0, true});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    // Taken before the sink is attached, so the first report cannot be older than this moment by
    // more than the rounding to whole seconds.
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(sensor->SetEventSink(sink.Get()), S_OK);
    // Seven reports from three epochs are two whole passes and the first epoch of a third, which
    // puts two seams between passes into the checks below.
    ASSERT_TRUE(sink->WaitForReports(7));
    sensor->SetEventSink(nullptr);

    for (std::thread::id id : sink->ReportThreads()) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_GE(sensor->CompletedPasses(), 2u);
    const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
    // Positions follow the recording round and round.
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(ReadReportDouble(reports[i].Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES),
                    35.0 + (40.0 + static_cast<double>(i % 3) / 10000.0) / 60.0, 1e-9);
    // Time stamps start at the present, keep the fraction and never run
    // backwards from one pass to the next.
    const std::time_t now = std::chrono::system_clock::to_time_t(before);
    std::tm utc{};
    // UTC and not local time, since the time stamps of the reports are in UTC.
    gmtime_r(&now, &utc);
    const SYSTEMTIME first = Stamp(reports[0].Get());
    EXPECT_EQ(first.wYear, utc.tm_year + 1900);
    // The shift moves by whole seconds, so the .50 of the recording survives.
    EXPECT_EQ(first.wMilliseconds, 500);
    // Drops the milliseconds, which are the same in each epoch of this recording, so differences
    // come out as whole seconds.
    auto seconds = [](const SYSTEMTIME& t) {
        return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    };
    EXPECT_LE(std::abs(seconds(first) - static_cast<std::int64_t>(now)), 2);
    // The step from report 2 to report 3 is the seam: the recording goes from 00:00:00 back to
    // 23:59:58, yet the stamp must still advance by one second.
    for (std::size_t i = 1; i < 7; ++i)
        EXPECT_EQ(seconds(Stamp(reports[i].Get())), seconds(Stamp(reports[i - 1].Get())) + 1) << i;

    // The delivered sentences carry the shifted time and date, with valid
    // checksums, so the NMEA log agrees with the message log.
    const std::string text = ReadReportText(reports[0].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE);
    // Reading the text back with the parser checks checksum, time and date together: a time
    // shifted without its date would give another stamp than the report's.
    const std::vector<NmeaEpoch> again = ParseNmeaEpochs(text);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(NmeaEpochTimestamp(again[0]), first);

    // GetData hands out the latest report.
    ComPtr<ISensorDataReport> latest;
    ASSERT_EQ(sensor->GetData(latest.Put()), S_OK);
    ASSERT_TRUE(latest);
}

TEST(ReplaySensor, KeepsTheRecordingsOwnTimesWhenAsked) {
    // With false as the second value the time stamps stay those of the recording.
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(3), {100.0, false});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(3));
    sensor->SetEventSink(nullptr);
    const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
    // The third epoch is i = 2, which Recording places at 00:00:00.50 on the 29th; the date must
    // change along with the time.
    const SYSTEMTIME third = Stamp(reports[2].Get());  // over midnight into the leap day
    EXPECT_EQ(third.wYear, 2024);
    EXPECT_EQ(third.wMonth, 2);
    EXPECT_EQ(third.wDay, 29);
    EXPECT_EQ(third.wHour, 0);
    EXPECT_EQ(third.wSecond, 0);
    EXPECT_EQ(third.wMilliseconds, 500);
}

TEST(ReplaySensor, PlaysAtTheRecordingsPace) {
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(10), {10.0, true});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    // Started before the sink is attached, because the first epoch is played without delay.
    const auto start = std::chrono::steady_clock::now();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(4));
    // Four reports have three gaps, 300 ms in all at speed 10. The lower bound leaves 20 ms of
    // slack, and the upper one stays below the 3 s that playing at the recorded pace would take.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    sensor->SetEventSink(nullptr);
    // The first epoch comes at once, the next three 0.1 s apart.
    EXPECT_GE(elapsed, 280ms);
    EXPECT_LT(elapsed, 2s);
}

TEST(ReplaySensor, StopStartAndTakingTheSinkAwayNeverDeadlock) {
    // At speed 1000 the epochs are about a millisecond apart, so the changes of sink below often
    // meet a delivery in progress.
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(5), {1000.0, true});
    const ComPtr<RecordingSink> first = RecordingSink::Create();
    const ComPtr<RecordingSink> second = RecordingSink::Create();
    for (int i = 0; i < 50; ++i) {
        // Odd rounds attach the first sink and even rounds the second. Outside the multiples of
        // five no null comes between, so one sink is also replaced by another while playing.
        sensor->SetEventSink((i % 2) ? first.Get() : second.Get());
        if (i % 3 == 0) std::this_thread::sleep_for(1ms);
        if (i % 5 == 0) sensor->SetEventSink(nullptr);
    }
    sensor->SetEventSink(first.Get());
    // The first sink already holds reports from the loop. Waiting for five more than that proves
    // that playing goes on after all the switching.
    const std::size_t before = first->Reports().size();
    ASSERT_TRUE(first->WaitForReports(before + 5));
    sensor->SetEventSink(nullptr);
    // Once the sink is taken away and the call in progress has returned, no
    // further call arrives.
    std::this_thread::sleep_for(20ms);
    const std::size_t settled = first->Reports().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(first->Reports().size(), settled);
    // Taking the sink away must end the thread as well, not just silence it.
    EXPECT_FALSE(sensor->IsRunning());
}

TEST(ReplaySensor, FeedsAnEventPumpThatIsClosedWhileTheSensorWaits) {
    // A pump of one place that nobody drains: the sensor's thread waits in
    // the sink until the owner closes the pump, then the owner takes the
    // sink away and disconnects it, as the dialog does.
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(5), {1000.0, true});
    // With one place the first event fills the pump, and the next makes the sensor's thread wait.
    EventPump pump(1, [] {});
    pump.Open();
    PumpEventReceiver receiver(pump);
    ComPtr<ISensorEvents> sink;
    ASSERT_TRUE(CreateSensorCallback(&receiver, sink.Put()));
    sensor->SetEventSink(sink.Get());
    // A deadline keeps a failure from hanging the whole test run; the expectation after the loop
    // then reports it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pump.GetStats().waits == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_GE(pump.GetStats().waits, 1u);
    // The pump is closed first because that releases the sensor's thread from its wait inside the
    // sink. The sink is taken away and disconnected only after that.
    pump.Close(true);
    sensor->SetEventSink(nullptr);
    // The cast relies on the sink having been made by CreateSensorCallback above. The receiver and
    // the pump are locals of this test, so the callback is cut off from them before they go out of
    // scope.
    static_cast<CSensorCallback*>(sink.Get())->Disconnect();
    EXPECT_EQ(pump.Drain([](SensorEvent&) {}), 0u);  // closing discarded what was queued
    sink.Reset();
    // The thread may need a moment to finish after the sink is gone, so its end is polled for,
    // again with a limit.
    const auto stopped = std::chrono::steady_clock::now() + 5s;
    while (sensor->IsRunning() && std::chrono::steady_clock::now() < stopped) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(sensor->IsRunning());
}

TEST(ReplaySource, OffersOneSensorAndPrefersAFileBesideTheProgram) {
    const TempDir temp("zantrope-replay-source");
    ASSERT_FALSE(temp.Path().empty());
    const std::filesystem::path folder = temp.Path();
    const std::string prefix = folder.string() + "/";

    // No file: the built-in recording under the plain name.
    const ComPtr<ReplaySensor> builtin = ReplaySensor::CreateForFolder(prefix, {});
    EXPECT_EQ(builtin->FileState(), ReplayFileState::None);
    // Compared with a sensor made straight from the built-in text, so the recording can change
    // without touching this test.
    EXPECT_EQ(builtin->EpochCount(), ReplaySensor::Create(BuiltinReplayRecording())->EpochCount());
    {
        // The inner block closes the stream, so the four epochs are on disk before the source
        // looks for the file.
        std::ofstream out(folder / kReplayFileName, std::ios::binary);
        out << Recording(4);
    }
    ReplaySensorSource source(prefix);
    const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    // The source hands out plain ISensor pointers; the cast holds because the one sensor it offers
    // is a ReplaySensor.
    const auto* sensor = static_cast<ReplaySensor*>(sensors[0].Get());
    EXPECT_EQ(sensor->EpochCount(), 4u);
    EXPECT_EQ(sensor->FileState(), ReplayFileState::Usable);
    EXPECT_EQ(source.Sensors()[0].Get(), sensors[0].Get());  // the same sensor each time
}

// Whole seconds since 1970, without the milliseconds, on the same scale as NowSeconds and the
// input of FixesAt. 1970-01-02 00:00:05 gives 86405.
std::int64_t Seconds(const SYSTEMTIME& t) {
    return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One fix a second at the given UTC times (seconds since 1970).
std::string FixesAt(const std::vector<std::int64_t>& times) {
    std::string text;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Splits a time into day and time of day. Division rounds toward zero, so the times must
        // not lie before 1970.
        const std::int64_t days = times[i] / 86400, tod = times[i] % 86400;
        const NmeaDate d = CivilFromDays(days);
        const std::string hms = Format("%02d%02d%02d.00", static_cast<int>(tod / 3600), static_cast<int>(tod / 60 % 60),
                                       static_cast<int>(tod % 60));
        // RMC alone is enough for a fix with a date. The year has two digits, 1980 becoming 80 and
        // 2008 becoming 08, and the index goes into the latitude as in Recording.
        text += WithNmeaChecksum("$GPRMC," + hms +
                                 Format(",A,3540.%04d,N,13946.0000,E,1.0,0.0,%02d%02d%02d,,,A", static_cast<int>(i),
                                        d.day, d.month, d.year % 100)) +
                "\r\n";
    }
    return text;
}

TEST(ReplaySensor, StaysAtThePresentWhateverTheRecordingsClockDoes) {
    // 1980-01-06 00:01:40, and below it 2008-08-23 08:14:36.
    const std::int64_t t1980 = DaysFromCivil(1980, 1, 6) * 86400 + 100;
    const std::int64_t t2008 = DaysFromCivil(2008, 8, 23) * 86400 + 29676;
    // In each case the recorded clock makes a step that cannot be taken over as a pause or as a
    // time stamp. The last goes back 1024 weeks, or 7168 days, from 2008-08-23 to 1989-01-07.
    const struct Case {
        std::vector<std::int64_t> times;
        const char* what;
    } cases[] = {
        {{t1980, t1980 + 1, t2008, t2008 + 1}, "receiver clock jumps 28 years forward"},
        {{t2008, t2008 + 1, t2008 - 3600, t2008 - 3599}, "clock steps an hour back"},
        {{t2008, t2008 + 1, t2008 - 1024 * 7 * 86400}, "GPS week rollover"},
    };
    for (const Case& c : cases) {
        const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(FixesAt(c.times), {200.0, true});
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        const std::int64_t before = NowSeconds();
        sensor->SetEventSink(sink.Get());
        // Twelve reports for the cases with four times and nine for the one with three, so the
        // jump inside the recording and the seam between passes are both crossed more than once.
        ASSERT_TRUE(sink->WaitForReports(3 * c.times.size())) << c.what;
        sensor->SetEventSink(nullptr);
        const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
        // Three passes: every report one second after the one before, and
        // the first at the present.
        EXPECT_LE(std::abs(Seconds(Stamp(reports[0].Get())) - before), 2) << c.what;
        for (std::size_t i = 1; i < reports.size(); ++i) {
            // A jump counts as one ordinary second here. Carrying over the recorded difference
            // would give a step of 28 years in the first case and a negative one in the others.
            const std::int64_t step = Seconds(Stamp(reports[i].Get())) - Seconds(Stamp(reports[i - 1].Get()));
            EXPECT_EQ(step, 1) << c.what << " report " << i;
        }
        EXPECT_LE(Seconds(Stamp(reports.back().Get())) - before, 3 * static_cast<std::int64_t>(c.times.size()) + 2)
            << c.what;
    }
}

TEST(ReplaySensor, StartsAgainAtThePresentAfterAStop) {
    // At speed 1 the second epoch is due a full second after the first, which leaves time to stop
    // after a single report.
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(10), {1.0, true});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(1));
    sensor->SetEventSink(nullptr);
    // Longer than the one second between epochs, so the moment at which the second epoch would
    // have been due is past when playing resumes.
    std::this_thread::sleep_for(2200ms);
    const std::int64_t resumed = NowSeconds();
    sensor->SetEventSink(sink.Get());
    // The sink keeps its first report, so a count of two means one report since the restart, and
    // reports[1] is that one.
    ASSERT_TRUE(sink->WaitForReports(2));
    sensor->SetEventSink(nullptr);
    const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
    // Not where the last pass would have been by now, but at the present.
    EXPECT_GE(Seconds(Stamp(reports[1].Get())), resumed - 1);
    EXPECT_LE(Seconds(Stamp(reports[1].Get())), resumed + 2);
    // The recording goes on where it stopped.
    EXPECT_NEAR(ReadReportDouble(reports[1].Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 35.0 + 40.0001 / 60.0, 1e-9);
}

TEST(ReplaySensor, ShiftsEverySentenceThatCarriesATimeOrDate) {
    // One epoch of eight sentences at 23:59:59.50 on 2007-12-31. RMC and ZDA carry the date, GSV
    // neither time nor date. The order matters, as lines are looked up by index below.
    const std::vector<std::string> bodies = {
        "$GPGGA,235959.50,3540.0000,N,13946.0000,E,1,08,0.9,40.0,M,36.7,M,,",
        "$GPRMC,235959.50,A,3540.0000,N,13946.0000,E,1.0,0.0,311207,,,A",
        "$GPGLL,3540.0000,N,13946.0000,E,235959.50,A,A",
        "$GNGNS,235959.50,3540.0000,N,13946.0000,E,AA,08,0.9,40.0,36.7,,",
        "$GPZDA,235959.50,31,12,2007,00,00",
        "$GPGST,235959.50,1.0,2.0,1.0,45.0,1.0,1.0,2.0",
        "$GPGBS,235959.50,1.0,1.0,2.0,,,,",
        "$GPGSV,1,1,01,05,40,100,30",
    };
    std::string text;
    for (const std::string& b : bodies) text += WithNmeaChecksum(b) + "\r\n";
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(text, {100.0, true});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(1));
    sensor->SetEventSink(nullptr);
    const ComPtr<ISensorDataReport> report = sink->Reports()[0];
    const SYSTEMTIME ts = Stamp(report.Get());
    // The expected text is built from the report's own time stamp, so the sentences must agree
    // with the report whatever the present is.
    const std::string hms = Format("%02d%02d%02d.50", ts.wHour, ts.wMinute, ts.wSecond);
    // RMC writes the date as six digits with a two-digit year, ZDA as separate fields with four
    // digits, so each needs its own pattern.
    const std::string ddmmyy = Format("%02d%02d%02d", ts.wDay, ts.wMonth, ts.wYear % 100);
    const std::string zdaDate = Format("%02d,%02d,%04d", ts.wDay, ts.wMonth, ts.wYear);

    const std::string delivered = ReadReportText(report.Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE);
    std::vector<std::string> lines;
    // Splits at CR LF, the ending each sentence was given above; adding 2 steps over both
    // characters.
    for (std::size_t start = 0; start < delivered.size();) {
        const std::size_t end = delivered.find("\r\n", start);
        lines.push_back(delivered.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), bodies.size());
    for (const std::string& line : lines) {
        // Changing the time alters the characters the checksum covers, so a sentence shifted
        // without a new checksum would not parse.
        EXPECT_TRUE(ParseNmeaSentence(line)) << "checksum redone: " << line;
        if (line.find("GSV") != std::string::npos) continue;
        EXPECT_NE(line.find(hms), std::string::npos) << line;
        // The old time must be gone from the line as well, not merely joined by the new one.
        EXPECT_EQ(line.find("235959"), std::string::npos) << line;
    }
    EXPECT_NE(lines[1].find(ddmmyy), std::string::npos) << lines[1];
    EXPECT_NE(lines[4].find(zdaDate), std::string::npos) << lines[4];
    // Must come through byte for byte, the old checksum included.
    EXPECT_EQ(lines[7], WithNmeaChecksum(bodies[7]));  // nothing to shift
}

TEST(ReplaySensor, DeliversOnlyFixesAndSaysNoDataWithout) {
    std::string text;
    for (int i = 0; i < 2; ++i)  // a receiver still searching
        text += WithNmeaChecksum(Format("$GPRMC,12000%d.00,V,,,,,,,010124,,,N", i)) + "\r\n" +
                WithNmeaChecksum(Format("$GPGGA,12000%d.00,,,,,0,00,99.9,,M,,M,,", i)) + "\r\n";
    // Quality 1 claims a fix, but at latitude and longitude zero; the count of one epoch below
    // shows that it is not taken as one.
    text += WithNmeaChecksum("$GPGGA,120002.00,0000.0000,N,00000.0000,E,1,03,9.9,0.0,M,0.0,M,,") + "\r\n";
    // 43203 seconds into the day is 12:00:03, the second after the last epoch without a fix.
    text += FixesAt({DaysFromCivil(2024, 1, 1) * 86400 + 43203});
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(text, {100.0, true});
    EXPECT_EQ(sensor->EpochCount(), 1u);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // The recording has a single fix, so the second report can only come from a second pass.
    ASSERT_TRUE(sink->WaitForReports(2));
    sensor->SetEventSink(nullptr);
    for (const ComPtr<ISensorDataReport>& r : sink->Reports()) {
        EXPECT_NE(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 0.0);
        EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_STATUS), 1);
    }
    const std::vector<SensorState> states = sink->States();
    ASSERT_GE(states.size(), 2u);
    // The pass opens with epochs that have no fix, so the sensor first reports that it has no data
    // and turns ready when the fix comes.
    EXPECT_EQ(states[0], SENSOR_STATE_NO_DATA);
    EXPECT_EQ(states[1], SENSOR_STATE_READY);
}

// Gives each test a temporary folder of its own, so a replay file left by one test cannot be found
// by another.
class ReplayFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running. With an empty folder, File would
        // name a path in the working directory, and the tests would write and delete there.
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
    }
    std::string Prefix() const { return m_folder.string() + "/"; }
    std::filesystem::path File() const { return m_folder / kReplayFileName; }
    // The stream closes on return, so the file is complete when a sensor is created next.
    void Write(const std::string& text) const {
        std::ofstream out(File(), std::ios::binary);
        out << text;
    }
    TempDir m_temp{"zantrope-replay"};
    std::filesystem::path m_folder;
};

// A null name becomes an empty string, which makes a comparison fail instead of crashing;
// SysFreeString accepts null.
std::string NameOf(ISensor* sensor) {
    BSTR name = nullptr;
    sensor->GetFriendlyName(&name);
    const std::string out = name ? Utf16ToUtf8(std::u16string_view(name)) : std::string();
    SysFreeString(name);
    return out;
}

TEST_F(ReplayFolder, AFileThatIsNoRecordingIsNamedAsSuch) {
    const std::size_t builtinEpochs = ReplaySensor::Create(BuiltinReplayRecording())->EpochCount();
    const struct Case {
        // Puts the obstacle at the path of the replay file. Opening a FIFO for reading can block
        // for lack of a writer, and /dev/zero has no end, so the kind of file must be settled
        // before any reading.
        std::function<void(const std::filesystem::path&)> make;
        ReplayFileState state;
        // True where the built-in recording is played in place of the file, which makes the sensor
        // ready with the built-in epochs. False where the file could be read but holds no fix: it
        // is then kept, with zero epochs and no data.
        bool builtin;
        const char* what;
    } cases[] = {
        {[](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ReplayFileState::NotAFile, true, "FIFO"},
        {[](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, ReplayFileState::NotAFile, true,
         "link to /dev/zero"},
        {[](const auto& p) { std::filesystem::create_directory(p); }, ReplayFileState::NotAFile, true, "folder"},
        {[](const auto& p) { std::filesystem::create_symlink("/nonexistent/replay", p); }, ReplayFileState::Unreadable,
         true, "dangling link"},
        {[](const auto& p) {
             std::ofstream out(p, std::ios::binary);
             out << "no nmea here\r\n" << WithNmeaChecksum("$GPRMC,120000.00,V,,,,,,,010124,,,N") << "\r\n";
         },
         ReplayFileState::NoFix, false, "a file without any fix"},
    };
    for (const Case& c : cases) {
        // The entry of the case before has to go first, or creating the next one would fail. For a
        // link this removes the link and not its target.
        std::filesystem::remove_all(File());
        c.make(File());
        const ComPtr<ReplaySensor> sensor = ReplaySensor::CreateForFolder(Prefix(), {});
        EXPECT_EQ(sensor->FileState(), c.state) << c.what;
        // The name tells the state of the file even when the built-in recording plays, so the user
        // is not led to believe that the file is being used.
        EXPECT_EQ(NameOf(sensor.Get()), ReplaySensorName(c.state)) << c.what;
        EXPECT_NE(NameOf(sensor.Get()), kReplaySensorName) << c.what;
        EXPECT_EQ(sensor->EpochCount(), c.builtin ? builtinEpochs : 0u) << c.what;
        SensorState state{};
        sensor->GetState(&state);
        EXPECT_EQ(state, c.builtin ? SENSOR_STATE_READY : SENSOR_STATE_NO_DATA) << c.what;
    }
}

TEST_F(ReplayFolder, ALargeFileIsPlayedAsItIsReadNotCut) {
    // More than the part read when the sensor is made: lines of a receiver
    // without a fix, then fixes. Only the fixes beyond that part are played.
    std::string text;
    const std::string idle = WithNmeaChecksum("$GPTXT,01,01,02,searching") + "\r\n";
    while (text.size() < kReplayProbeBytes + 200 * 1024) text += idle;
    const std::int64_t t0 = DaysFromCivil(2024, 1, 1) * 86400 + 43200;
    text += FixesAt({t0, t0 + 1, t0 + 2});
    Write(text);
    const ComPtr<ReplaySensor> sensor = ReplaySensor::CreateForFolder(Prefix(), {1000.0, true});
    // Usable although no epoch was counted: what lies beyond the part looked at is not known yet,
    // and here the fixes are there.
    EXPECT_EQ(sensor->FileState(), ReplayFileState::Usable);
    EXPECT_EQ(NameOf(sensor.Get()), kReplaySensorName);
    EXPECT_EQ(sensor->EpochCount(), 0u);  // none in the part looked at
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // Generous: a sanitizer build reads the megabyte slowly.
    ASSERT_TRUE(sink->WaitForReports(2, 60s));
    sensor->SetEventSink(nullptr);
    // The first two reports are the first two fixes in order, with 40.0000 and 40.0001 minutes, so
    // none is lost after the long stretch without any.
    EXPECT_NEAR(ReadReportDouble(sink->Reports()[0].Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 35.0 + 40.0 / 60.0,
                1e-9);
    EXPECT_NEAR(ReadReportDouble(sink->Reports()[1].Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 35.0 + 40.0001 / 60.0,
                1e-9);
}

}  // namespace

namespace {

// Every epoch's sentences go to the NMEA log as played, those of an epoch
// without a fix included, each before the report of its fix.
TEST(ReplaySensor, StreamsTheSentencesOfEveryEpochFixOrNot) {
    // Three epochs: a fix at 12:00:00, none at 12:00:01 with a GSV beside it, and a fix at
    // 12:00:02.
    const std::string text = WithNmeaChecksum("$GPGGA,120000.00,3540.0000,N,13946.0000,E,1,08,0.9,40.0,M,36.7,M,,") +
                             "\r\n" + WithNmeaChecksum("$GPGGA,120001.00,,,,,0,00,,,M,,M,,") + "\r\n" +
                             WithNmeaChecksum("$GPGSV,1,1,01,05,40,100,30") + "\r\n" +
                             WithNmeaChecksum("$GPGGA,120002.00,3540.0010,N,13946.0000,E,1,08,0.9,40.0,M,36.7,M,,") +
                             "\r\n";
    // The times are kept, so the streamed text can be compared with the recording byte for byte.
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(text, {100.0, false});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // The second report belongs to the third epoch, so by then the middle epoch, which yields no
    // report, has been passed too.
    ASSERT_TRUE(sink->WaitForReports(2));
    sensor->SetEventSink(nullptr);
    // The first pass, whole and in order (later passes may follow).
    EXPECT_EQ(sink->Sentences().substr(0, text.size()), text);
    for (const ComPtr<ISensorDataReport>& r : sink->Reports())
        EXPECT_TRUE(ReportHasValue(r.Get(), SENSOR_DATA_NMEA_STREAMED));
}

}  // namespace

namespace {

// A recording the user names on the command line: played by the same rules
// under its own name, or named with what keeps it from being played.
TEST_F(ReplayFolder, ARecordingTheUserNamesIsPlayedUnderItsName) {
    const std::int64_t t0 = DaysFromCivil(2024, 1, 1) * 86400 + 43200;
    const std::filesystem::path file = m_folder / "nmea_20240101_210000.log";
    {
        std::ofstream out(file, std::ios::binary);
        out << FixesAt({t0, t0 + 1, t0 + 2});
    }
    const ComPtr<ReplaySensor> sensor = ReplaySensor::CreateForFile(file.string(), {1000.0, true});
    // The name shows the file name without its folder.
    EXPECT_EQ(NameOf(sensor.Get()), "NMEAリプレイ: nmea_20240101_210000.log");
    EXPECT_EQ(sensor->EpochCount(), 3u);
    // Not the built-in replay's sensor: both can be listed.
    SENSOR_ID mine{}, builtin{};
    sensor->GetID(&mine);
    ReplaySensor::Create(BuiltinReplayRecording())->GetID(&builtin);
    EXPECT_NE(std::memcmp(&mine, &builtin, sizeof mine), 0);

    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // The fourth report of three epochs is the first one of the second pass, which is why its
    // latitude is compared with that of report 0.
    ASSERT_TRUE(sink->WaitForReports(4, 20s));  // round and round
    sensor->SetEventSink(nullptr);
    // At the present, not in 2024.
    EXPECT_GE(Stamp(sink->Reports()[0].Get()).wYear, 2025);
    EXPECT_NEAR(ReadReportDouble(sink->Reports()[3].Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES),
                ReadReportDouble(sink->Reports()[0].Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 1e-12);
}

TEST_F(ReplayFolder, ARecordingThatCannotBePlayedSaysWhyAndPlaysNothing) {
    const struct Case {
        std::function<void(const std::filesystem::path&)> make;
        // What follows the file name in the sensor's name. It is compared as a beginning, so the
        // hint for the dangling link stops at the colon and leaves the reason after it open.
        const char* hint;
        // A file that cannot be opened as a recording is an error; one that can be read but has no
        // fix is merely without data.
        SensorState state;
    } cases[] = {
        {[](const auto&) {}, "（ファイルがありません）", SENSOR_STATE_ERROR},
        {[](const auto& p) { std::filesystem::create_directory(p); }, "（通常のファイルでない）", SENSOR_STATE_ERROR},
        {[](const auto& p) { std::filesystem::create_symlink("/nonexistent/rec", p); },
         "（読めない: ", SENSOR_STATE_ERROR},
        {[](const auto& p) {
             std::ofstream out(p, std::ios::binary);
             out << WithNmeaChecksum("$GPRMC,120000.00,V,,,,,,,010124,,,N") << "\r\n";
         },
         "（有効な測位なし）", SENSOR_STATE_NO_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        const std::filesystem::path file = m_folder / "trip.nmea";
        std::filesystem::remove_all(file);
        c.make(file);
        const ComPtr<ReplaySensor> sensor = ReplaySensor::CreateForFile(file.string(), {1000.0, true});
        const std::string name = NameOf(sensor.Get());
        EXPECT_EQ(name.rfind(std::string("NMEAリプレイ: trip.nmea") + c.hint, 0), 0u) << name;
        SensorState state{};
        sensor->GetState(&state);
        EXPECT_EQ(state, c.state);
        // Started all the same: nothing played, nothing built in instead.
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(sink.Get());
        // Attaching the sink returns before the sensor's thread has tried the file. A log line or
        // the state without data shows that it got that far; either will do, as the cases need not
        // give the same sign.
        EXPECT_TRUE(sink->WaitFor([](const RecordingSink::Record& r) {
            return !r.logLines.empty() || (!r.states.empty() && r.states.back() == SENSOR_STATE_NO_DATA);
        }));
        std::this_thread::sleep_for(50ms);
        sensor->SetEventSink(nullptr);
        EXPECT_EQ(sink->ReportCount(), 0u);
    }
}

}  // namespace

namespace {

// A boat's own recording, played back: the fixes are its GNSS receiver's,
// never the instrument's beside it, and the message log names the talker
// once, not again at every pass.
TEST(ReplayOfOwnRecording, TakesItsFixesFromOneTalker) {
    const std::string fixture = std::string(ZANTROPE_TEST_DATA) + "/mixed_talkers.nmea";
    const ComPtr<ReplaySensor> sensor = ReplaySensor::CreateForFile(fixture, {1000.0, true});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    // The sink's record is not looked at here: the condition is the sensor's own count of passes,
    // since the log line could be repeated only from the second pass on.
    ASSERT_TRUE(sink->WaitFor([&](const RecordingSink::Record&) { return sensor->CompletedPasses() >= 2; }, 30s));
    sensor->SetEventSink(nullptr);
    ASSERT_GE(sink->ReportCount(), 60u);
    // The tolerance of a thousandth of a degree, about 111 m of latitude, leaves room for the
    // boat's movement.
    for (const ComPtr<ISensorDataReport>& r : sink->Reports())
        EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 44.0688, 1e-3);
    // Compares the whole list, so a second line from a later pass, or one for another talker,
    // fails the test.
    EXPECT_EQ(sink->LogLines(), std::vector<std::string>{"位置の送信元: GP\r\n"});
}

}  // namespace
