// Throughput and latency of the receiving pipeline: reports fired by a
// sensor thread into the dialog's sink, handed over to the dialog's thread,
// handled (position file, message log, NMEA log on), and shown in the log.
//
// Prints reports per second for a flood, and the latency from the sensor's
// event to the report's line appearing in the log box (median and 99th
// percentile) at 10 and 1,000 reports per second. Runs offscreen.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/zantrope_dlg.h"
#include "sensor/memory_report.h"
#include "support/scripted_sensor.h"
#include "support/test_time.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    std::vector<double> latencyMs;
    double seconds = 0;
    int count = 0;
};

Run Feed(CZantropeDlg& dlg, ScriptedSensor& sensor, int count, double perSecond) {
    std::vector<ComPtr<MemoryReport>> reports;
    for (int i = 0; i < count; ++i) reports.push_back(NumberedReport(i));
    std::vector<Clock::time_point> fired(count), shown(count);
    std::vector<char> seen(count, 0);
    std::atomic<int> firedCount{0};

    // The moment a report's line is in the box.
    auto conn = QObject::connect(dlg.m_logEdit, &QPlainTextEdit::textChanged, [&] {
        const QTextBlock last = dlg.m_logEdit->document()->lastBlock().previous();
        const QString text = last.text();
        const int space = text.lastIndexOf(' ');
        if (space < 0) return;
        bool ok = false;
        const double lon = text.mid(space + 1).toDouble(&ok);
        if (!ok || lon < 100.0) return;
        const int i = static_cast<int>((lon - 100.0) * 1e4 + 0.5);
        if (i >= 0 && i < count && !seen[i]) {
            seen[i] = 1;
            shown[i] = Clock::now();
        }
    });

    dlg.OnStartReceive();
    ComPtr<ISensorEvents> sink = sensor.CurrentSink();
    const auto start = Clock::now();
    std::thread feeder([&] {
        for (int i = 0; i < count; ++i) {
            if (perSecond > 0) std::this_thread::sleep_until(start + std::chrono::duration<double>(i / perSecond));
            fired[i] = Clock::now();
            sink->OnDataUpdated(&sensor, reports[i].Get());
            firedCount.store(i + 1, std::memory_order_release);
        }
    });
    const auto handledAtStart = dlg.SensorEventPump().GetStats().handled;
    while (dlg.SensorEventPump().GetStats().handled - handledAtStart < static_cast<std::uint64_t>(count))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
    const auto end = Clock::now();
    feeder.join();
    dlg.OnStopReceive();
    QObject::disconnect(conn);

    Run run;
    run.count = count;
    run.seconds = std::chrono::duration<double>(end - start).count();
    for (int i = 0; i < count; ++i)
        if (seen[i]) run.latencyMs.push_back(std::chrono::duration<double, std::milli>(shown[i] - fired[i]).count());
    return run;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zantrope-pipeline-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "out");
    std::ofstream(dir / "zantrope.ini") << "[LOG]\nLOGOUT=1\nLOGDIR=" << (dir / "out").string() << "\n";

    auto sensor = ScriptedSensor::Create("Bench GPS");
    auto manager = ScriptedSensorManager::Create({ComPtr<ISensor>(sensor.Get())});
    ScopedSensorManager scope(manager);

    CZantropeDlg dlg((dir / "zantrope").string());
    dlg.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    const Run flood = Feed(dlg, *sensor.Get(), 20000, 0);
    std::printf("flood: %d reports in %.3f s: %.0f reports/s (NMEA log on)\n", flood.count, flood.seconds,
                flood.count / flood.seconds);
    for (const auto& [rate, count] : {std::pair{10.0, 100}, std::pair{1000.0, 3000}}) {
        const Run r = Feed(dlg, *sensor.Get(), count, rate);
        std::printf("%6.0f reports/s: %d reports, event to log line on screen: median %.3f ms, p99 %.3f ms\n", rate,
                    count, Percentile(r.latencyMs, 0.5), Percentile(r.latencyMs, 0.99));
    }
    dlg.close();
    std::filesystem::remove_all(dir);
    return 0;
}
