/*
 * Checks how an NMEA log gets its file name when other files, other writers or a replayed
 * recording may already hold the name it wants. The first tests call TakeFreeLogName directly on a
 * temporary folder, giving it the wanted name and the paths the writer already owns, and then look
 * at the returned path, the error code and what is on disk. Later tests drive the same choice
 * through a windowless report processor: Prepare sets it up, HandleReport feeds it fixes, and the
 * logs and tracks are read back. Folders are passed to TakeFreeLogName with a trailing slash,
 * since the expected path is the folder and name simply joined.
 */
#include "report/nmea_log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/nmea.h"
#include "report/report_processor.h"
#include "sensor/memory_report.h"
#include "support/nmea_log_run.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace fs = std::filesystem;

namespace {

// Local time 08:15:00 on 18 December 2026. The processor tests reach the same name from fixes
// stamped 23:15:00 UTC the day before.
const char kName[] = "nmea_20261218_081500.log";

// A log and its track share one stem, so a .gpx blocks a stem just as a .log does: with the plain
// .log and _2.gpx present, the answer is _3.log although no _2.log exists. Suffixes start at _2,
// and a file this writer took before is handed back instead of being passed over.
TEST(NmeaLogName, FirstFreeNameIsTakenAndNoOtherFileIsWrittenInto) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> present;  // file name, content
        const char* link;                                          // a dangling link of this name, or null
        bool ownBase;                                              // the plain name is one this writer took before
        const char* expected;
    } cases[] = {
        {"free", {}, nullptr, false, "nmea_20261218_081500.log"},
        {"a finished log of the same second",
         {{"nmea_20261218_081500.log", "$GPGGA,old\r\n"}},
         nullptr,
         false,
         "nmea_20261218_081500_2.log"},
        {"a track whose log was moved away",
         {{"nmea_20261218_081500.gpx", "<gpx/>"}},
         nullptr,
         false,
         "nmea_20261218_081500_2.log"},
        {"the plain name and _2 taken",
         {{"nmea_20261218_081500.log", "a"}, {"nmea_20261218_081500_2.gpx", "b"}},
         nullptr,
         false,
         "nmea_20261218_081500_3.log"},
        {"a link that points nowhere", {}, "nmea_20261218_081500.log", false, "nmea_20261218_081500_2.log"},
        {"this writer's own log",
         {{"nmea_20261218_081500.log", "mine\r\n"}},
         nullptr,
         true,
         "nmea_20261218_081500.log"},
        {"another second is no conflict",
         {{"nmea_20261218_081501.log", "x"}},
         nullptr,
         false,
         "nmea_20261218_081500.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, as a file left by one case would shift the suffix expected
        // in the next.
        TempDir dir("zantrope-logname");
        ASSERT_FALSE(dir.Path().empty());
        for (const auto& [name, content] : c.present) ASSERT_TRUE(dir.Write(name, content));
        if (c.link) {
            // The target is not created, so an existence check that follows links would report
            // this name as free, and opening it for writing could create the target elsewhere.
            ASSERT_EQ(0, ::symlink(dir.File("nowhere").c_str(), dir.File(c.link).c_str()));
        }
        const std::string folder = dir.Path() + "/";
        std::vector<std::string> own;
        // Ownership is given as the full path, not the bare name, so the same name in another
        // folder does not count as this writer's.
        if (c.ownBase) own.push_back(folder + kName);
        int error = 0;
        const auto taken = TakeFreeLogName(folder, kName, own, &error);
        ASSERT_TRUE(taken) << error;
        EXPECT_EQ(folder + c.expected, *taken);
        // The name is claimed by creating the file, not just worked out; that is what keeps
        // another writer from choosing it afterwards.
        EXPECT_TRUE(fs::is_regular_file(*taken));
        // What was there before is as it was; the link was not followed.
        for (const auto& [name, content] : c.present) EXPECT_EQ(content, dir.Read(name)) << name;
        EXPECT_FALSE(fs::exists(dir.File("nowhere")));
    }
}

// Failure is an empty result with an errno value in the last argument: ENOENT when the folder is
// not there, EEXIST when the suffixes have run out.
TEST(NmeaLogName, FolderThatCannotTakeALogGivesTheReason) {
    TempDir dir("zantrope-logname");
    ASSERT_FALSE(dir.Path().empty());
    int error = 0;
    EXPECT_FALSE(TakeFreeLogName(dir.File("missing") + "/", kName, {}, &error));
    EXPECT_EQ(ENOENT, error);

    // Every name up to the last suffix is taken.
    ASSERT_TRUE(dir.Write(kName, ""));
    // The bound is inclusive: kNmeaLogMaxSuffix itself is still a usable suffix, so leaving it
    // free here would let the call succeed.
    for (int n = 2; n <= kNmeaLogMaxSuffix; ++n)
        ASSERT_TRUE(dir.Write("nmea_20261218_081500_" + std::to_string(n) + ".log", ""));
    // Cleared so that the code checked next comes from this call and not from the missing folder
    // above.
    error = 0;
    EXPECT_FALSE(TakeFreeLogName(dir.Path() + "/", kName, {}, &error));
    EXPECT_EQ(EEXIST, error);
}

// Writers choosing at the same moment each get a name of their own.
TEST(NmeaLogName, WritersChoosingAtOnceNeverShareAName) {
    TempDir dir("zantrope-logname");
    ASSERT_FALSE(dir.Path().empty());
    constexpr int kWriters = 8;
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock.
    std::vector<std::string> names(kWriters);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            // A starting gate: each thread counts itself in and spins until all eight have, so
            // that the calls overlap as much as possible.
            ready.fetch_add(1);
            while (ready.load() < kWriters) std::this_thread::yield();
            int error = 0;
            // A failed call leaves an empty string, which the check for "" below turns into a test
            // failure.
            names[static_cast<std::size_t>(i)] = TakeFreeLogName(dir.Path() + "/", kName, {}, &error).value_or("");
        });
    }
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(static_cast<std::size_t>(kWriters), distinct.size());
    EXPECT_EQ(0u, distinct.count(""));
    // Eight writers use the plain name and _2 to _8, so the last suffix shows that no number was
    // skipped in the race.
    EXPECT_EQ(1u, distinct.count(dir.File("nmea_20261218_081500_8.log")));
}

// Report handling that logs into a folder, without windows.
using LogWriter = WindowlessProcessor;

// The stamp is in UTC. Longitude is fixed, so latitude alone tells one writer's fixes from
// another's.
ComPtr<MemoryReport> FixAt(const SYSTEMTIME& st, double lat) {
    auto r = MemoryReport::Create();
    r->SetTimestamp(st);
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, lat);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.0);
    return r;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". The needle must not be empty, or every position would count.
int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The bias is in minutes with the Windows sign, UTC minus local time, so -540 means nine hours
// ahead of UTC. Each writer's position file goes in its own exeFolder, which keeps two writers
// sharing a log folder from sharing that file too.
void Prepare(LogWriter& w, const std::string& folder, const std::string& exeFolder) {
    w.SetTimeZoneBias(BiasToSpan(-540));
    w.SetPositionFilePath(exeFolder + "/~pos.txt");
    CPropList fields;
    fields.LATITUDE_DEGREES = TRUE;
    fields.LONGITUDE_DEGREES = TRUE;
    w.SetSupportedFields(fields);
    w.PrepareReceiving(folder, exeFolder);
}

// Two writers (two copies of the program with their own settings) logging
// to one folder in the same second: two logs and two tracks, each holding
// only its own writer's fixes, the track named as its log.
TEST(NmeaLogName, TwoWritersInOneFolderInTheSameSecondKeepTheirOwnLogsAndTracks) {
    ScopedTimeZone zone("Asia/Tokyo");
    TempDir dir("zantrope-logname");
    ASSERT_FALSE(dir.Path().empty());
    fs::create_directories(dir.File("out"));
    fs::create_directories(dir.File("a"));
    fs::create_directories(dir.File("b"));
    LogWriter a;
    LogWriter b;
    Prepare(a, dir.File("out"), dir.File("a"));
    Prepare(b, dir.File("out"), dir.File("b"));
    for (int second = 0; second < 3; ++second) {
        // 23:15:00 UTC plus nine hours is 08:15:00 on the 18th. The first fix settles the name;
        // those at seconds 1 and 2 go on in the same file.
        const SYSTEMTIME st = MakeStamp(2026, 12, 17, 23, 15, second, 0);
        // The order matters: a handles the first fix before b, so a gets the plain name and b gets
        // _2.
        a.HandleReport(FixAt(st, 35.0).Get(), FALSE, TRUE);
        b.HandleReport(FixAt(st, 36.0).Get(), FALSE, TRUE);
    }
    EXPECT_EQ("nmea_20261218_081500.log", a.NmeaLogName());
    EXPECT_EQ("nmea_20261218_081500_2.log", b.NmeaLogName());
    const std::string logA = dir.Read("out/nmea_20261218_081500.log");
    const std::string logB = dir.Read("out/nmea_20261218_081500_2.log");
    // Each fix adds two lines, so three fixes make six.
    EXPECT_EQ(6, std::count(logA.begin(), logA.end(), '\n'));
    // NMEA writes latitude as degrees and minutes run together, so 36.0 degrees appears as
    // 3600.000000.
    EXPECT_EQ(std::string::npos, logA.find("3600.000000,N"));
    EXPECT_EQ(6, std::count(logB.begin(), logB.end(), '\n'));
    EXPECT_EQ(std::string::npos, logB.find("3500.000000,N"));
    const std::string gpxA = dir.Read("out/nmea_20261218_081500.gpx");
    const std::string gpxB = dir.Read("out/nmea_20261218_081500_2.gpx");
    EXPECT_EQ(3, Occurrences(gpxA, "<trkpt "));
    EXPECT_EQ(3, Occurrences(gpxB, "<trkpt "));
    EXPECT_NE(std::string::npos, gpxA.find("lat=\"35.0"));
    EXPECT_EQ(std::string::npos, gpxA.find("lat=\"36.0"));
    EXPECT_NE(std::string::npos, gpxB.find("lat=\"36.0"));
    EXPECT_EQ(std::string::npos, gpxB.find("lat=\"35.0"));
    EXPECT_EQ(std::string::npos, a.log.find("エラー"));
    EXPECT_EQ(std::string::npos, b.log.find("エラー"));
}

// Stop, start into another folder where the name is taken, and back: the
// other folder gets a name of its own, and the first folder's log goes on.
TEST(NmeaLogName, ReceivingAgainKeepsItsOwnLogAndTakesANameInANewFolder) {
    ScopedTimeZone zone("Asia/Tokyo");
    TempDir dir("zantrope-logname");
    ASSERT_FALSE(dir.Path().empty());
    for (const char* f : {"one", "two", "exe"}) fs::create_directories(dir.File(f));
    ASSERT_TRUE(dir.Write("two/nmea_20261218_081500.log", "someone else's\r\n"));
    LogWriter w;
    Prepare(w, dir.File("one"), dir.File("exe"));
    w.HandleReport(FixAt(MakeStamp(2026, 12, 17, 23, 15, 0, 0), 35.0).Get(), FALSE, TRUE);
    w.PrepareReceiving(dir.File("one"), dir.File("exe"));  // stopped and started again
    w.HandleReport(FixAt(MakeStamp(2026, 12, 17, 23, 15, 1, 0), 35.0).Get(), FALSE, TRUE);
    // The second fix is stamped 08:15:01, yet the path still says 081500: starting again in the
    // same folder continues the log and does not name a new one.
    EXPECT_EQ(dir.File("one") + "/nmea_20261218_081500.log", w.NmeaLogPath());

    w.PrepareReceiving(dir.File("two"), dir.File("exe"));
    w.HandleReport(FixAt(MakeStamp(2026, 12, 17, 23, 15, 2, 0), 35.0).Get(), FALSE, TRUE);
    // The stem still comes from the first fix, not from this one at second 2. The file already in
    // this folder is not the writer's own, so the suffix is added.
    EXPECT_EQ(dir.File("two") + "/nmea_20261218_081500_2.log", w.NmeaLogPath());
    EXPECT_EQ("someone else's\r\n", dir.Read("two/nmea_20261218_081500.log"));

    w.PrepareReceiving(dir.File("one"), dir.File("exe"));
    w.HandleReport(FixAt(MakeStamp(2026, 12, 17, 23, 15, 3, 0), 35.0).Get(), FALSE, TRUE);
    EXPECT_EQ(dir.File("one") + "/nmea_20261218_081500.log", w.NmeaLogPath());
    const std::string one = dir.Read("one/nmea_20261218_081500.log");
    // Three of the four fixes went to this folder, at seconds 0, 1 and 3, with two lines each.
    EXPECT_EQ(6, std::count(one.begin(), one.end(), '\n'));
    EXPECT_FALSE(fs::exists(dir.File("one/nmea_20261218_081500_2.log")));
}

}  // namespace

namespace {

// A recording being replayed is never the NMEA log: a name that is that
// file, however it is reached, is passed over.
TEST(NmeaLogName, TheRecordingBeingReplayedIsNeverTheLog) {
    const struct {
        const char* what;
        // The replayed file as named, from the folder given (the log's folder
        // is "out/").
        const char* replayed;
        const char* linkTo;  // make replayed a link to this (relative to the folder), or null
        bool exists;         // the log's plain name is there already, taken by this writer
        bool avoided;
        const char* expected;
    } cases[] = {
        {"the name itself, not there yet", "out/nmea_20261218_081500.log", nullptr, false, true,
         "nmea_20261218_081500_2.log"},
        {"through dots", "out/sub/../nmea_20261218_081500.log", nullptr, false, true, "nmea_20261218_081500_2.log"},
        {"a link to the name, not there yet", "rec.nmea", "out/nmea_20261218_081500.log", false, true,
         "nmea_20261218_081500_2.log"},
        {"this writer's own log from before", "rec.nmea", "out/nmea_20261218_081500.log", true, true,
         "nmea_20261218_081500_2.log"},
        {"another file", "out/nmea_20261218_081400.log", nullptr, false, false, "nmea_20261218_081500.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("zantrope-logname");
        ASSERT_FALSE(dir.Path().empty());
        // The sub folder has to exist for "out/sub/.." to resolve to "out" on disk.
        fs::create_directories(dir.File("out/sub"));
        const std::string folder = dir.File("out") + "/";
        std::vector<std::string> own;
        if (c.exists) {
            ASSERT_TRUE(dir.Write("out/nmea_20261218_081500.log", "$GPGGA,mine\r\n"));
            own.push_back(folder + kName);
        }
        if (c.linkTo) {
            // The link is made even when its target is missing, so the match has to be found from
            // where the link points, not by comparing two existing files.
            ASSERT_EQ(0, ::symlink(dir.File(c.linkTo).c_str(), dir.File(c.replayed).c_str()));
        }
        bool avoided = false;
        int error = 0;
        const auto taken = TakeFreeLogName(folder, kName, own, &error, dir.File(c.replayed), &avoided);
        ASSERT_TRUE(taken) << error;
        EXPECT_EQ(folder + c.expected, *taken);
        EXPECT_EQ(c.avoided, avoided);
        // The plain name must be rejected before it is created, or an empty file would be left
        // where the recording is expected. The case that wrote the file itself is left out.
        if (c.avoided && !c.exists) {
            EXPECT_FALSE(fs::exists(folder + kName));
        }
    }
}

// The message log says once that the log has a name of its own.
TEST(NmeaLogName, ALogThatWouldBeTheReplayedRecordingIsToldOfOnce) {
    ScopedTimeZone zone("Asia/Tokyo");
    TempDir dir("zantrope-logname");
    ASSERT_FALSE(dir.Path().empty());
    fs::create_directories(dir.File("out"));
    fs::create_directories(dir.File("exe"));
    LogWriter w;
    // Set before the first fix arrives, because that fix is what settles the log's name.
    w.AvoidNmeaLogFile(dir.File("out/nmea_20261218_081500.log"));
    Prepare(w, dir.File("out"), dir.File("exe"));
    for (int second = 0; second < 3; ++second)
        w.HandleReport(FixAt(MakeStamp(2026, 12, 17, 23, 15, second, 0), 35.0).Get(), FALSE, TRUE);
    EXPECT_EQ("nmea_20261218_081500_2.log", w.NmeaLogName());
    EXPECT_FALSE(fs::exists(dir.File("out/nmea_20261218_081500.log")));
    // Three fixes were handled, but the notice is tied to choosing the name, so it appears once
    // and not per fix.
    EXPECT_EQ(1, Occurrences(w.log, NmeaLogAvoidedLine("nmea_20261218_081500_2.log")));
    // Two lines for each of the three fixes: the one that caused the change of name is logged as
    // well.
    EXPECT_EQ(6, Occurrences(dir.Read("out/nmea_20261218_081500_2.log"), "\r\n"));
}

}  // namespace
