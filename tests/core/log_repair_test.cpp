// Mending the NMEA log and the GPX track after a cut, the writing list, the
// background flushing, and the GPX track closing itself again after a write
// that failed part way.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_sync.h"
#include "report/gpx_track.h"
#include "report/log_repair.h"
#include "support/scoped_file_write.h"
#include "support/temp_dir.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kGga = "$GPGGA,120000,3540.0000,N,13945.0000,E,1,08,0.9,40.0,M,0.0,M,,*47\r\n";
const std::string kRmc = "$GPRMC,120000,A,3540.0000,N,13945.0000,E,000.0,000.0,181226,,,A*6B\r\n";

std::string Head() { return GpxTrackWriter::Head("nmea_20261218_120000", "2026-12-18T12:00:00Z"); }
std::string Point(int i) {
    GpxPoint p;
    p.lat = 35.0 + i * 1e-4;
    p.lon = 139.0;
    p.time = "2026-12-18T12:00:0" + std::to_string(i % 10) + "Z";
    return GpxTrackPointText(p);
}

}  // namespace

TEST(LogRepair, NmeaLogKeepsItsWholeLines) {
    const std::string whole = kGga + kRmc;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t keep;
    } cases[] = {
        {"whole", whole, whole.size()},
        {"empty", "", 0},
        {"half a line at the end", whole + kGga.substr(0, 20), whole.size()},
        {"a line without its LF", whole + kGga.substr(0, kGga.size() - 1), whole.size()},
        {"zero bytes of a page never written", whole + std::string(4096, '\0'), whole.size()},
        {"a zeroed stretch with whole lines after it", kGga + std::string(512, '\0') + kRmc, kGga.size()},
        {"a line torn by a zeroed sector", kGga + kRmc.substr(0, 10) + std::string(10, '\0') + kRmc.substr(20),
         kGga.size()},
        {"LF alone is no line end here", kGga + "$GPXXX,1*00\n", kGga.size()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.keep, WholeNmeaLinesPrefix(c.bytes)) << c.what;
}

TEST(LogRepair, GpxTrackCutBackToItsLastWholeRecord) {
    const std::string tail = GpxTrackWriter::Tail();
    const std::string head = Head();
    const std::string two = head + Point(1) + Point(2);
    const std::string broken = head + Point(1) + "</trkseg>\n<trkseg>\n" + Point(2);
    struct Case {
        const char* what;
        std::string bytes;
        bool whole;
        bool freshHead;
        std::size_t keep;
    } cases[] = {
        {"closed", two + tail, true, false, 0},
        {"closed with a segment break", broken + tail, true, false, 0},
        {"closed, no point yet", head + tail, true, false, 0},
        {"the tail half overwritten by a point", two + Point(3).substr(0, 30), false, false, two.size()},
        {"the tail cut", two + tail.substr(0, 12), false, false, two.size()},
        {"no tail at all", two, false, false, two.size()},
        {"zeros after the points", two + std::string(600, '\0'), false, false, two.size()},
        {"a point with a zeroed sector", head + Point(1) + std::string(40, '\0') + Point(2).substr(40) + tail, false,
         false, (head + Point(1)).size()},
        {"a segment break cut in two", head + Point(1) + "</trkseg>\n<trk", false, false, (head + Point(1)).size()},
        {"a break without points after it", head + Point(1) + "</trkseg>\n<trkseg>\n", false, false,
         (head + Point(1) + "</trkseg>\n<trkseg>\n").size()},
        {"trailing bytes after the closing tags", two + tail + "x", false, false, two.size()},
        {"the head torn", head.substr(0, 100), false, true, 0},
        {"the head zeroed", std::string(head.size(), '\0') + Point(1) + tail, false, true, 0},
    };
    for (const Case& c : cases) {
        const GpxMend mend = MendGpxTrack(c.bytes);
        EXPECT_EQ(c.whole, mend.whole) << c.what;
        EXPECT_EQ(c.freshHead, mend.freshHead) << c.what;
        if (!c.whole && !c.freshHead) {
            EXPECT_EQ(c.keep, mend.keep) << c.what;
        }
    }
}

TEST(LogRepair, FilesAreMendedOnDiskAndWholeOnesLeftAlone) {
    TempDir dir;
    const std::string log = dir.Path() + "/nmea_20261218_120000.log";
    const std::string gpx = dir.Path() + "/nmea_20261218_120000.gpx";
    const std::string wholeLog = dir.Path() + "/nmea_20261217_120000.log";
    const std::string wholeGpx = dir.Path() + "/nmea_20261217_120000.gpx";
    const std::string tornHead = dir.Path() + "/nmea_20261216_120000.gpx";
    WriteFile(log, kGga + kRmc + kGga.substr(0, 9));
    WriteFile(gpx, Head() + Point(1) + Point(2).substr(0, 17));
    WriteFile(wholeLog, kGga + kRmc);
    WriteFile(wholeGpx, Head() + Point(1) + GpxTrackWriter::Tail());
    WriteFile(tornHead, Head().substr(0, 50));
    // Whole files keep their time of change: not even rewritten in place.
    const std::string before = ReadFile(wholeGpx);

    WritingList list(WritingListPath(dir.Path() + "/~pos.txt"));
    for (const std::string& p : {log, gpx, wholeLog, wholeGpx, tornHead, dir.Path() + "/gone.log"})
        ASSERT_TRUE(list.Add(p));
    ASSERT_TRUE(list.Add(log));  // listed once
    EXPECT_EQ(6u, list.Read().size());

    std::vector<std::string> lines;
    RepairListedFiles(list, [&](const std::string& line) { lines.push_back(line); });

    EXPECT_EQ(kGga + kRmc, ReadFile(log));
    EXPECT_EQ(Head() + Point(1) + GpxTrackWriter::Tail(), ReadFile(gpx));
    EXPECT_EQ(kGga + kRmc, ReadFile(wholeLog));
    EXPECT_EQ(before, ReadFile(wholeGpx));
    EXPECT_EQ(GpxTrackWriter::Head("nmea_20261216_120000", "") + GpxTrackWriter::Tail(), ReadFile(tornHead));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("途中で途切れたNMEAファイルを修復しました: " + log + "（末尾の不完全な9バイトを削除しました）\r\n",
              lines[0]);
    EXPECT_EQ("途中で途切れたGPXファイルを修復しました: " + gpx +
                  "（末尾の不完全な17バイトを削除し、閉じタグを補いました）\r\n",
              lines[1]);
    EXPECT_TRUE(list.Read().empty());

    // A mended track takes points again where the writer left off.
    GpxTrackWriter writer;
    GpxPoint p;
    p.lat = 1.0;
    p.lon = 2.0;
    ASSERT_TRUE(writer.Append(gpx, p));
    EXPECT_NE(std::string::npos, ReadFile(gpx).find("<trkpt lat=\"1.000000000\""));
}

TEST(LogRepair, ALongFileIsReadOnlyAtItsEnd) {
    TempDir dir;
    const std::string log = dir.Path() + "/nmea_20261218_120000.log";
    std::string text;
    while (text.size() < kRepairWindow + 100000) text += kGga;
    // A zero byte far before the window is no cut of this run's: left alone.
    text[1000] = '\0';
    WriteFile(log, text + kRmc.substr(0, 5));
    const RepairResult r = RepairNmeaLogFile(log);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(5u, r.cutBytes);
    EXPECT_EQ(text.size(), ReadFile(log).size());
}

namespace {

// A write function that lets through only `budget` bytes, then fails as a
// full disk does.
std::atomic<long> g_budget{-1};
ssize_t FullDiskWrite(int fd, const void* data, std::size_t size) {
    const long left = g_budget.load();
    if (left < 0) return ::write(fd, data, size);
    if (left == 0) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(left));
    g_budget -= static_cast<long>(n);
    return ::write(fd, data, n);
}

}  // namespace

TEST(LogRepair, GpxTrackClosesItselfAgainAfterAFailedWrite) {
    TempDir dir;
    const std::string gpx = dir.Path() + "/t.gpx";
    GpxTrackWriter writer;
    GpxPoint p;
    p.lat = 35.0;
    p.lon = 139.0;
    ASSERT_TRUE(writer.Append(gpx, p));
    const std::string afterOne = ReadFile(gpx);

    ScopedWriteFunction full(&FullDiskWrite);
    // The disk fills in the middle of the next point: the mend that follows
    // at once is refused too, so the file stays open-ended for now.
    g_budget = 30;
    p.lat = 35.1;
    EXPECT_FALSE(writer.Append(gpx, p));
    EXPECT_NE(GpxTrackWriter::Tail(), ReadFile(gpx).substr(ReadFile(gpx).size() - GpxTrackWriter::Tail().size()));
    // Still full: nothing changes, nothing is lost that was whole.
    EXPECT_FALSE(writer.Append(gpx, p));
    // Space again: the track is closed after its last whole point and goes on.
    g_budget = -1;
    p.lat = 35.2;
    ASSERT_TRUE(writer.Append(gpx, p));
    const std::string text = ReadFile(gpx);
    EXPECT_EQ(afterOne.substr(0, afterOne.size() - GpxTrackWriter::Tail().size()),
              text.substr(0, afterOne.size() - GpxTrackWriter::Tail().size()));
    EXPECT_EQ(std::string::npos, text.find("35.100000000"));
    EXPECT_NE(std::string::npos, text.find("35.200000000"));
    EXPECT_TRUE(MendGpxTrack(text).whole);

    // A failure whose mend goes through at once leaves a closed file.
    g_budget = 10;
    p.lat = 35.3;
    EXPECT_FALSE(writer.Append(gpx, p));
    g_budget = -1;
    EXPECT_TRUE(MendGpxTrack(ReadFile(gpx)).whole || writer.Mend());
    EXPECT_TRUE(MendGpxTrack(ReadFile(gpx)).whole);
}

TEST(LogRepair, TheEndOfARunClosesATrackThatCouldNotBeClosedBefore) {
    TempDir dir;
    const std::string gpx = dir.Path() + "/t.gpx";
    GpxTrackWriter writer;
    GpxPoint p;
    ASSERT_TRUE(writer.Append(gpx, p));
    {
        ScopedWriteFunction full(&FullDiskWrite);
        g_budget = 40;
        p.lat = 1.0;
        EXPECT_FALSE(writer.Append(gpx, p));
        g_budget = -1;
    }
    EXPECT_FALSE(MendGpxTrack(ReadFile(gpx)).whole);
    EXPECT_TRUE(writer.Mend());
    EXPECT_TRUE(MendGpxTrack(ReadFile(gpx)).whole);
}

namespace {

std::mutex g_flushedMutex;
std::vector<std::string> g_flushed;
int RecordingFlush(int fd) {
    std::lock_guard lock(g_flushedMutex);
    g_flushed.push_back(PathOfFd(fd));
    return 0;
}

class ScopedFlushFunction {
public:
    explicit ScopedFlushFunction(FileFlushFunction f) : m_previous(SetFileFlushFunction(f)) {}
    ~ScopedFlushFunction() { SetFileFlushFunction(m_previous); }

private:
    FileFlushFunction m_previous;
};

std::vector<std::string> Flushed() {
    std::lock_guard lock(g_flushedMutex);
    return g_flushed;
}

}  // namespace

TEST(BackgroundFileSync, FlushesWhatWasWrittenOncePerPeriodAndNothingWhenIdle) {
    TempDir dir;
    const std::string a = dir.Path() + "/a.log";
    const std::string b = dir.Path() + "/b.gpx";
    WriteFile(a, "a");
    WriteFile(b, "b");
    ScopedFlushFunction recording(&RecordingFlush);
    g_flushed.clear();
    {
        BackgroundFileSync sync(BackgroundFileSync::Options{std::chrono::milliseconds(200), std::chrono::seconds(5)});
        EXPECT_EQ(0ul, sync.Flushes());  // no thread, no flush before a write
        // A burst of writes to two files within one period: the first is
        // flushed at once, the rest together when the period ends.
        for (int i = 0; i < 50; ++i) {
            sync.Written(a);
            sync.Written(b);
        }
        ASSERT_TRUE(sync.WaitFlushed(std::chrono::seconds(10)));
        const unsigned long flushes = sync.Flushes();
        EXPECT_GE(flushes, 2ul);
        EXPECT_LE(flushes, 4ul);  // never one per write
        // Idle: nothing more happens.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(flushes, sync.Flushes());
        // A write after the idle spell is flushed without waiting for a period.
        sync.Written(a);
        ASSERT_TRUE(sync.WaitFlushed(std::chrono::seconds(10)));
        EXPECT_EQ(flushes + 1, sync.Flushes());
    }
    const std::vector<std::string> flushed = Flushed();
    ASSERT_FALSE(flushed.empty());
    for (const std::string& path : flushed) EXPECT_TRUE(path == a || path == b) << path;
}

// A receiver's fixes, each writing two files in one batch, at once a period
// and at ten a period: the syncer's thread wakes about once a period either
// way (once for a fix's two writes, not once per write and once more for the
// period's end), and flushes both files of a fix together.
TEST(BackgroundFileSync, WakesOnceAPeriodWhileFixesCome) {
    TempDir dir;
    const std::string a = dir.Path() + "/a.log";
    const std::string b = dir.Path() + "/b.gpx";
    WriteFile(a, "a");
    WriteFile(b, "b");
    ScopedFlushFunction recording(&RecordingFlush);
    struct Case {
        int fixesPerPeriod;
        int periods;
    };
    for (const Case c : {Case{1, 10}, Case{10, 6}}) {
        SCOPED_TRACE(c.fixesPerPeriod);
        const auto period = std::chrono::milliseconds(300);
        BackgroundFileSync sync(BackgroundFileSync::Options{period, std::chrono::seconds(5)});
        const auto start = std::chrono::steady_clock::now();
        const int fixes = c.fixesPerPeriod * c.periods;
        for (int i = 0; i < fixes; ++i) {
            std::this_thread::sleep_until(start + period * i / c.fixesPerPeriod);
            const BackgroundFileSync::Batch fix(sync);
            sync.Written(a);
            sync.Written(b);
        }
        ASSERT_TRUE(sync.WaitFlushed(std::chrono::seconds(10)));
        // Before, a fix a period woke the thread twice a period.
        EXPECT_LE(sync.Wakes(), static_cast<unsigned long>(c.periods * 3 / 2 + 1));
        // Each flush took both files.
        EXPECT_EQ(0ul, sync.Flushes() % 2);
        EXPECT_LE(sync.Flushes(), static_cast<unsigned long>(2 * (c.periods + 2)));
    }
}

namespace {

std::atomic<int> g_slowFlushes{0};
int SlowFlush(int) {
    ++g_slowFlushes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}

}  // namespace

TEST(BackgroundFileSync, AWriterNeverWaitsForAFlush) {
    TempDir dir;
    const std::string a = dir.Path() + "/a.log";
    WriteFile(a, "a");
    ScopedFlushFunction slow(&SlowFlush);
    BackgroundFileSync sync(BackgroundFileSync::Options{std::chrono::milliseconds(10), std::chrono::seconds(5)});
    sync.Written(a);
    // The flush takes 300 ms; a hundred writes meanwhile return at once
    // (bounded here by the flush's own length, not a timing target).
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) sync.Written(a);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_TRUE(sync.WaitFlushed(std::chrono::seconds(10)));
}

TEST(BackgroundFileSync, ClosingDoesNotWaitForeverForAHangingFlush) {
    TempDir dir;
    const std::string a = dir.Path() + "/a.log";
    WriteFile(a, "a");
    ScopedFlushFunction slow(&SlowFlush);
    g_slowFlushes = 0;
    auto sync = std::make_unique<BackgroundFileSync>(
        BackgroundFileSync::Options{std::chrono::milliseconds(10), std::chrono::milliseconds(20)});
    sync->Written(a);
    while (g_slowFlushes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flush hangs for 300 ms; closing gives up after its own wait and
    // leaves the flush to end by itself.
    const auto start = std::chrono::steady_clock::now();
    sync.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));
    // Let the flush end before the flush function is put back.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}
