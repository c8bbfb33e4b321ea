// What a power cut leaves of the NMEA log and the GPX track, and how the
// next start mends it.
//
// The recorded trip goes through report handling as in a real run, with the
// background flushing on. Every write (the files' text after each fix) and
// every flush (the text as it was when flushed) is recorded in the order it
// happened. A cut at any point leaves on the disk what was flushed, and of
// what was written since, any part, 4 KiB page by page; one page may be
// torn at its 512-byte sectors; the file's length may be the one of the
// flush or the one of the last write, pages that never came reading as
// zeros. For each cut point many such states are built and mended, and
// each must give a GPX document that libxml2 reads, an NMEA log of whole
// lines, and everything that was flushed.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/file_sync.h"
#include "report/gpx_track.h"
#include "report/log_repair.h"
#include "support/nmea_log_run.h"
#include "support/scoped_file_write.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "support/trip.h"

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kSector = 512;

struct Event {
    bool flush = false;  // else a write
    std::string path;
    std::string text;  // the file's text then
};

std::mutex g_eventsMutex;
std::vector<Event>* g_events = nullptr;

std::string FileText(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

// The flush as the disk sees it: what the file holds at that moment is kept.
int RecordingFlush(int fd) {
    std::lock_guard lock(g_eventsMutex);
    if (g_events) g_events->push_back({true, PathOfFd(fd), FileText(fd)});
    return 0;
}

void RecordWrite(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(g_eventsMutex);
    g_events->push_back({false, path, FileText(fd)});
    ::close(fd);
}

// One state of a file after a cut: flushed is on the disk, written is what
// the program had written since.
std::string CutState(const std::string& flushed, const std::string& written, std::mt19937& random) {
    const bool longer = written.size() > flushed.size() && (random() % 4 != 0);
    const std::size_t size = longer ? written.size() : flushed.size();
    std::string disk(size, '\0');
    std::copy_n(flushed.begin(), std::min(flushed.size(), size), disk.begin());
    const std::size_t pages = (size + kPage - 1) / kPage;
    const std::size_t torn = pages ? random() % pages : 0;
    for (std::size_t page = 0; page < pages; ++page) {
        const std::size_t begin = page * kPage;
        const std::size_t end = std::min(size, begin + kPage);
        if (begin >= written.size()) continue;
        if (page == torn && random() % 2 == 0) {
            for (std::size_t s = begin; s < end; s += kSector)
                if (random() % 2)
                    for (std::size_t i = s; i < std::min(end, s + kSector) && i < written.size(); ++i)
                        disk[i] = written[i];
        } else if (random() % 2) {
            for (std::size_t i = begin; i < end && i < written.size(); ++i) disk[i] = written[i];
        }
    }
    return disk;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int TrackPoints(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("<trkpt "); at != std::string::npos; at = text.find("<trkpt ", at + 1)) ++n;
    return n;
}

bool ParsesAsXml(const std::string& text) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "track.gpx", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

}  // namespace

TEST(PowerCut, EveryStateACutCanLeaveIsMendedToReadableFilesWithEverythingFlushed) {
    ScopedTimeZone zone("Asia/Tokyo");
    TempDir dir;
    std::vector<Event> events;
    {
        std::lock_guard lock(g_eventsMutex);
        g_events = &events;
    }
    const FileFlushFunction previous = SetFileFlushFunction(&RecordingFlush);

    const auto trip = LoadTrip();
    std::string log, gpx;
    {
        WindowlessProcessor p;
        // Flushes come far more often than in a real run, so that the trip
        // holds many of them.
        p.FileSync().SetPeriod(std::chrono::milliseconds(3));
        p.SetPositionFilePath(dir.Path() + "/~pos.txt");
        p.SetSupportedFields(TripPropList());
        p.PrepareReceiving(dir.Path(), dir.Path() + "/");
        for (const auto& report : trip) {
            p.HandleReport(report.Get(), FALSE, TRUE);
            if (log.empty()) {
                log = p.NmeaLogPath();
                gpx = GpxPathForNmeaLog(log);
            }
            RecordWrite(log);
            RecordWrite(gpx);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        p.EndWriting();
    }
    SetFileFlushFunction(previous);
    {
        std::lock_guard lock(g_eventsMutex);
        g_events = nullptr;
    }
    // The orderly end took the files off the list: nothing to mend next time.
    EXPECT_TRUE(WritingList(WritingListPath(dir.Path() + "/~pos.txt")).Read().empty());
    ASSERT_FALSE(log.empty());
    const int flushes =
        static_cast<int>(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.flush; }));
    ASSERT_GE(flushes, 10) << "too few flushes to cut between";

    // The mending's own flushes are left out: thousands of them would only
    // wait for the test folder's disk.
    struct PutBack {
        FileFlushFunction previous;
        ~PutBack() { SetFileFlushFunction(previous); }
    } putBack{SetFileFlushFunction([](int) { return 0; })};
    std::mt19937 random(20261218);
    const std::string stateLog = dir.Path() + "/state.log";
    const std::string stateGpx = dir.Path() + "/state.gpx";
    std::string flushedLog, flushedGpx, writtenLog, writtenGpx;
    int states = 0, mended = 0;
    for (const Event& e : events) {
        const bool isLog = e.path == log;
        if (e.flush) {
            (isLog ? flushedLog : flushedGpx) = e.text;
        } else {
            (isLog ? writtenLog : writtenGpx) = e.text;
        }
        if (e.flush || isLog) continue;  // cut after each fix's two writes
        for (int variant = 0; variant < 8; ++variant) {
            WriteFile(stateLog, CutState(flushedLog, writtenLog, random));
            WriteFile(stateGpx, CutState(flushedGpx, writtenGpx, random));
            const RepairResult rl = RepairNmeaLogFile(stateLog);
            const RepairResult rg = RepairGpxTrackFile(stateGpx);
            ASSERT_FALSE(rl.failed || rg.failed);
            mended += rl.changed + rg.changed;
            ++states;

            // What was whole when flushed (a flush may meet a write half done).
            const std::size_t flushedLines = WholeNmeaLinesPrefix(flushedLog);
            const GpxMend flushedMend = MendGpxTrack(flushedGpx);
            const std::size_t flushedPointsEnd = flushedMend.freshHead ? 0
                                                 : flushedMend.whole ? flushedGpx.size() - GpxTrackWriter::Tail().size()
                                                                     : flushedMend.keep;
            const std::string flushedPoints = flushedGpx.substr(0, flushedPointsEnd);

            const std::string logText = ReadFile(stateLog);
            ASSERT_EQ(logText.size(), WholeNmeaLinesPrefix(logText)) << "state " << states;
            ASSERT_EQ(0, logText.compare(0, flushedLines, flushedLog, 0, flushedLines))
                << "flushed NMEA lost, state " << states;

            const std::string gpxText = ReadFile(stateGpx);
            if (flushedGpx.empty() && gpxText.empty()) continue;  // nothing was on the disk yet
            ASSERT_TRUE(ParsesAsXml(gpxText)) << "state " << states << "\n" << gpxText;
            ASSERT_TRUE(MendGpxTrack(gpxText).whole) << "state " << states;
            ASSERT_EQ(0, gpxText.compare(0, flushedPoints.size(), flushedPoints))
                << "flushed GPX lost, state " << states;
            ASSERT_GE(TrackPoints(gpxText), TrackPoints(flushedPoints));
        }
    }
    EXPECT_GT(states, 2000);
    EXPECT_GT(mended, states / 4);  // the states are real damage, not mostly whole files
    std::printf("[ figures  ] %d flushes, %d cut states, %d files mended\n", flushes, states, mended);
}
