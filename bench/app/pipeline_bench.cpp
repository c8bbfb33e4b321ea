// Throughput, cost and latency of the receiving pipeline: reports fired by a
// sensor thread into the dialog's sink, handed over to the dialog's thread,
// handled (position file, message log, NMEA log on), and shown in the log.
//
// For a flood and for paced runs at 10 and 1,000 reports per second it
// prints reports per second, CPU time per 1,000 reports, and the latency
// from the sensor's event
//   - to the position file: until ~pos.txt is replaced by a file holding
//     this report's position or a newer one (what a reader of the file
//     sees; a report that a newer one overtook in the queue counts as
//     written when the newer one is), watched with inotify;
//   - to the screen: until the report's line is in the log box.
// It checks that every report reached the NMEA log, once and in order.
//
// The dialog's thread waits in a blocking event loop; nothing polls.
//
//   zantrope_pipeline_bench [--dir FOLDER] [--quick]
//
// FOLDER holds the program's files (default: the system's temporary
// folder), so that the same run can be made on ext4 and on tmpfs. Runs
// offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../cpu_time.h"
#include "app/zantrope_dlg.h"
#include "zantrope_dlg_access.h"
#include "sensor/memory_report.h"
#include "support/scripted_sensor.h"
#include "support/test_time.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    int count = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    std::vector<double> screenMs;
    std::vector<double> fileMs;
    std::size_t nmeaLines = 0;
    bool nmeaInOrder = false;
};

// The report number a text's longitude stands for (NumberedReport).
int IndexOfLongitude(double lon) { return static_cast<int>((lon - 100.0) * 1e4 + 0.5); }
// Index of report i in the per-report vectors (i is never negative there).
std::size_t Slot(int i) { return static_cast<std::size_t>(i); }

// Watches the folder for the position file being replaced, and notes for
// every report the first moment the file held it or a newer one.
class PositionWatch {
public:
    PositionWatch(const std::filesystem::path& folder, std::vector<Clock::time_point>& written, std::vector<char>& seen)
        : m_folder(folder), m_written(written), m_seen(seen) {
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        m_thread = std::thread([this] { Loop(); });
    }
    ~PositionWatch() {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }

private:
    void Loop() {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            const Clock::time_point now = Clock::now();
            bool replaced = false;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && std::strcmp(e->name, "~pos.txt") == 0) replaced = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            if (!replaced) continue;
            std::ifstream in(m_folder / "~pos.txt");
            double lat = 0, lon = 0;
            char comma = 0;
            if (!(in >> lat >> comma >> lon)) continue;
            const int j = IndexOfLongitude(lon);
            for (int i = std::min<int>(j, static_cast<int>(m_seen.size()) - 1); i >= 0 && !m_seen[Slot(i)]; --i) {
                m_seen[Slot(i)] = 1;
                m_written[Slot(i)] = now;
            }
        }
    }

    std::filesystem::path m_folder;
    std::vector<Clock::time_point>& m_written;
    std::vector<char>& m_seen;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

Run Feed(CZantropeDlg& dlg, ScriptedSensor& sensor, const std::filesystem::path& exeFolder, int count,
         double perSecond) {
    std::vector<ComPtr<MemoryReport>> reports;
    for (int i = 0; i < count; ++i) reports.push_back(NumberedReport(i));
    std::vector<Clock::time_point> fired(Slot(count)), shown(Slot(count)), written(Slot(count));
    std::vector<char> seenOnScreen(Slot(count), 0), seenInFile(Slot(count), 0);

    // The moment a report's line is in the box: the box catches up with
    // several lines at once, so look back from its end to the first line
    // seen before.
    auto conn = QObject::connect(Inside(dlg).m_logEdit, &CLogView::textChanged, [&] {
        const Clock::time_point now = Clock::now();
        for (int line = Inside(dlg).m_logEdit->LineCount() - 1; line >= 0; --line) {
            const QString& text = Inside(dlg).m_logEdit->LineAt(line);
            if (text.startsWith(QString::fromUtf8("イベント受信開始"))) break;  // this run's first line
            const qsizetype space = text.lastIndexOf(' ');
            if (space < 0) continue;
            bool ok = false;
            const double lon = text.mid(space + 1).toDouble(&ok);
            if (!ok || lon < 100.0) continue;
            const int i = IndexOfLongitude(lon);
            if (i < 0 || i >= count) continue;
            if (seenOnScreen[Slot(i)]) break;
            seenOnScreen[Slot(i)] = 1;
            shown[Slot(i)] = now;
        }
    });

    const auto nmeaBefore = std::filesystem::exists(Inside(dlg).m_reports.NmeaLogPath())
                                ? std::filesystem::file_size(Inside(dlg).m_reports.NmeaLogPath())
                                : 0;
    std::optional<PositionWatch> watch;
    watch.emplace(exeFolder, written, seenInFile);

    Inside(dlg).OnStartReceive();
    ComPtr<ISensorEvents> sink = sensor.CurrentSink();
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    std::thread feeder([&] {
        for (int i = 0; i < count; ++i) {
            if (perSecond > 0) std::this_thread::sleep_until(start + std::chrono::duration<double>(i / perSecond));
            fired[Slot(i)] = Clock::now();
            sink->OnDataUpdated(&sensor, reports[Slot(i)].Get());
        }
    });

    // A blocking loop: it sleeps until an event comes. It ends when the box
    // has shown the last report; a slow timer covers a last catch-up that
    // changed nothing.
    const auto handledAtStart = Inside(dlg).SensorEventPump().GetStats().handled;
    QEventLoop loop;
    auto done = [&] {
        return Inside(dlg).SensorEventPump().GetStats().handled - handledAtStart >= static_cast<std::uint64_t>(count) &&
               !dlg.DisplayPending();
    };
    auto quitWhenDone = QObject::connect(Inside(dlg).m_logEdit, &CLogView::textChanged, &loop, [&] {
        if (done()) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(200);
    loop.exec();
    check.stop();
    QObject::disconnect(quitWhenDone);
    const auto end = Clock::now();
    const double cpuAfter = CpuSeconds();
    feeder.join();
    Inside(dlg).OnStopReceive();
    // Let the watcher see the last replacement.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch.reset();
    QObject::disconnect(conn);

    Run run;
    run.count = count;
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.cpuSeconds = cpuAfter - cpuBefore;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = Slot(i);
        if (seenOnScreen[at])
            run.screenMs.push_back(std::chrono::duration<double, std::milli>(shown[at] - fired[at]).count());
        if (seenInFile[at])
            run.fileMs.push_back(std::chrono::duration<double, std::milli>(written[at] - fired[at]).count());
    }

    // Every report once, in order, in the NMEA log.
    std::ifstream nmea(Inside(dlg).m_reports.NmeaLogPath(), std::ios::binary);
    nmea.seekg(static_cast<std::streamoff>(nmeaBefore));
    std::string line;
    int expect = 0;
    bool inOrder = true;
    while (std::getline(nmea, line)) {
        ++run.nmeaLines;
        if (line.rfind("$GPGGA,", 0) == 0) {
            char stamp[16];
            std::snprintf(stamp, sizeof stamp, "%02d%02d%02d.00", expect / 3600 % 24, expect / 60 % 60, expect % 60);
            if (line.compare(7, std::strlen(stamp), stamp) != 0) inOrder = false;
            ++expect;
        }
    }
    run.nmeaInOrder = inOrder && expect == count;
    return run;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[k];
}

void Print(const char* name, const Run& r) {
    std::printf(
        "%-8s %6d reports in %7.3f s (%7.0f/s)  CPU %6.3f s per 1000  "
        "event->file median %7.3f ms p99 %7.3f ms (%zu)  event->screen median %7.3f ms p99 %7.3f ms (%zu)  "
        "NMEA log %s\n",
        name, r.count, r.seconds, r.count / r.seconds, r.cpuSeconds * 1000.0 / r.count, Percentile(r.fileMs, 0.5),
        Percentile(r.fileMs, 0.99), r.fileMs.size(), Percentile(r.screenMs, 0.5), Percentile(r.screenMs, 0.99),
        r.screenMs.size(),
        r.nmeaInOrder && r.nmeaLines == static_cast<std::size_t>(2 * r.count) ? "complete" : "INCOMPLETE");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::filesystem::path base = std::filesystem::temp_directory_path();
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) base = argv[++i];
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    }
    QApplication app(argc, argv);

    const std::filesystem::path dir = base / ("zantrope-pipeline-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "out");
    std::ofstream(dir / "zantrope.ini") << "[LOG]\nLOGOUT=1\nLOGDIR=" << (dir / "out").string() << "\n";

    {
        auto sensor = ScriptedSensor::Create("Bench GPS");
        auto manager = ScriptedSensorManager::Create({ComPtr<ISensor>(sensor.Get())});
        ScopedSensorManager scope(manager);

        CZantropeDlg dlg((dir / "zantrope").string());
        dlg.show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

        std::printf("files in %s\n", dir.c_str());
        Print("flood", Feed(dlg, *sensor.Get(), dir, quick ? 5000 : 20000, 0));
        Print("10/s", Feed(dlg, *sensor.Get(), dir, quick ? 30 : 100, 10.0));
        Print("1000/s", Feed(dlg, *sensor.Get(), dir, quick ? 1000 : 5000, 1000.0));
        dlg.close();
    }
    std::filesystem::remove_all(dir);
    return 0;
}
