// The program's windows as the program runs them, for counting their
// wake-ups and CPU time from outside (tools/bench_side_by_side.py reads
// /proc while it runs). Differs from the program only in its entry point:
// the files go to FOLDER (the settings file there turns the NMEA log on,
// into FOLDER/out), and the detail window can be opened on a view once the
// sensor is connected, as its button and Alt+1..3 do.
//
//   zantrope_wake_bench FOLDER GPSD [--start] [--wait-for-gpsd] [--detail VIEW]
//                       [--log-lines N] [--latency SECONDS]
//
// GPSD: host:port of the gpsd the sensor list asks (a port where none
// listens gives the program as it runs without gpsd: the replay), or a
// network source (tcp://HOST:PORT, udp://ADDRESS:PORT), which is then the
// one chosen, as when named on the program's command line. With
// --wait-for-gpsd that gpsd is the one named on the command line, chosen
// and waited for. VIEW: 0 the detail text, 1 the listing, 2 the sky view.
// N: lines put into the message log first, as after a while of receiving
// (the log's scroll bar stops moving once the log is long).
// Prints "ready" once set up (receiving started when asked for, the detail
// window open), then adds nothing of its own: no timer runs. Ends on SIGTERM
// or SIGINT, closing as the program does.
//
// With --latency, the event loop's latency instead: once ready, a 1 ms
// timer runs for SECONDS and the gaps between its ticks are measured; then
// one line "latency ticks N p50_ms X p99_ms Y worst_ms Z fixes F" is
// printed and the window is closed as the program closes it.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/program_ends.h"
#include "detail/detail_dlg.h"
#include "platform/qt/display_connection.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/default_sources.h"
#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/sources/network/network_endpoint.h"
#include "zantrope_dlg_access.h"

namespace {

QWidget* g_window = nullptr;

QWidget* MainWindow() { return g_window; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s FOLDER GPSD [--start] [--wait-for-gpsd] [--detail VIEW] [--log-lines N] "
                     "[--latency SECONDS]\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::optional<NetworkEndpoint> network = ParseNetworkEndpoint(argv[2]);
    // With a network source, a gpsd nobody runs: only the source is there.
    const std::optional<GpsdEndpoint> endpoint = ParseGpsdEndpoint(network ? "127.0.0.1:1" : argv[2]);
    if (!endpoint) {
        std::fprintf(stderr, "not a gpsd endpoint: %s\n", argv[2]);
        return 2;
    }
    bool start = false, waitForGpsd = false;
    int detailView = -1;
    int logLines = 0;
    int latencySeconds = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--start") == 0) start = true;
        if (std::strcmp(argv[i], "--wait-for-gpsd") == 0) waitForGpsd = true;
        if (std::strcmp(argv[i], "--detail") == 0 && i + 1 < argc) detailView = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--log-lines") == 0 && i + 1 < argc) logLines = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--latency") == 0 && i + 1 < argc) latencySeconds = std::atoi(argv[++i]);
    }
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    PrepareDisplayConnection();
    QApplication app(toolkitArgc, toolkitArgv);
    TuneDisplayConnection();
    CloseOnTerminationSignals(&MainWindow);

    std::filesystem::create_directories(folder / "out");
    if (!std::filesystem::exists(folder / "zantrope.ini"))
        std::ofstream(folder / "zantrope.ini") << "[LOG]\nLOGOUT=1\nLOGDIR=" << (folder / "out").string() << "\n";

    RegisterSensorManagerClass();
    std::vector<NetworkEndpoint> networkSources;
    if (network) networkSources.push_back(*network);
    RegisterDefaultSensorSources(folder.string() + "/", *endpoint, waitForGpsd, {}, networkSources);
    {
        CZantropeDlg dlg((folder / "zantrope").string());
        dlg.SetStartOnConnect(start);
        if (waitForGpsd) dlg.SetCommandLineSensor(GpsdSensor::AnyDeviceName(*endpoint));
        if (network) dlg.SetCommandLineSensor(NetworkSensorName(*network));
        g_window = &dlg;
        for (int i = 0; i < logLines; ++i) dlg.AppendLog("2026/01/01 00:00:00 35.000000 139.000000\r\n");

        // The latency probe, started once the window is as asked.
        using Clock = std::chrono::steady_clock;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        std::vector<double> gaps;
        Clock::time_point last;
        Clock::time_point probeEnd;
        QObject::connect(&probe, &QTimer::timeout, &dlg, [&] {
            const Clock::time_point now = Clock::now();
            gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            if (now < probeEnd) return;
            probe.stop();
            std::sort(gaps.begin(), gaps.end());
            const auto at = [&](std::size_t per100) {
                return gaps[std::min(gaps.size() - 1, gaps.size() * per100 / 100)];
            };
            std::size_t fixes = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder / "out"))
                if (entry.path().extension() == ".log") {
                    std::ifstream in(entry.path());
                    std::string line;
                    while (std::getline(in, line))
                        if (line.rfind("$GPRMC", 0) == 0) ++fixes;
                }
            std::printf("latency ticks %zu p50_ms %.2f p99_ms %.2f worst_ms %.2f fixes %zu\n", gaps.size(), at(50),
                        at(99), gaps.back(), fixes);
            std::fflush(stdout);
            dlg.close();
        });

        // Set-up only: the timer stops for good once the window is as asked.
        QTimer setUp;
        const auto started = std::chrono::steady_clock::now();
        QObject::connect(&setUp, &QTimer::timeout, &dlg, [&] {
            const auto state = Inside(dlg).CurrentEnableState();
            const bool connected = state == ConnectionState::Connected || state == ConnectionState::Receiving;
            if (!connected || (start && state != ConnectionState::Receiving)) {
                if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
                    std::fprintf(stderr, "the sensor was not connected\n");
                    dlg.close();
                }
                return;
            }
            setUp.stop();
            if (detailView >= 0) {
                if (!Inside(dlg).m_detailDlg) Inside(dlg).OnShowDetail();
                if (Inside(dlg).m_detailDlg) Inside(dlg).m_detailDlg->ChooseView(detailView);
            }
            std::printf("ready\n");
            std::fflush(stdout);
            if (latencySeconds > 0) {
                last = Clock::now();
                probeEnd = last + std::chrono::seconds(latencySeconds);
                probe.start(1);
            }
        });
        setUp.start(50);
        dlg.DoModal();
        g_window = nullptr;
    }
    ClearSensorSources();
    return 0;
}
