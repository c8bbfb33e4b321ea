// The program's main window receiving from a real gpsd, for measuring its
// CPU time per fix next to other gpsd clients (tools/bench_side_by_side.py
// starts gpsd through gpsfake and runs them in turn).
//
//   zantrope_gpsd_bench HOST PORT FOLDER [IDLE_SECONDS]
//
// The window runs as the program runs it (its sensor list holds gpsd's
// devices at HOST:PORT, the NMEA log is on, the files go to FOLDER), in a
// blocking event loop. Receiving starts at once; the run ends when the
// sensor leaves (gpsd went away) or no report came for IDLE_SECONDS (default
// 3) after the first. Prints one line:
//   fixes N cpu_s S wall_s W
// where N counts the reports in the NMEA log and S is the CPU time of the
// whole process from the first report to the last.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../cpu_time.h"
#include "app/zantrope_dlg.h"
#include "zantrope_dlg_access.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/gpsd/gpsd_source.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT FOLDER [IDLE_SECONDS]\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path folder = argv[3];
    const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 3;
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    QApplication app(toolkitArgc, toolkitArgv);

    std::filesystem::create_directories(folder / "out");
    std::ofstream(folder / "zantrope.ini") << "[LOG]\nLOGOUT=1\nLOGDIR=" << (folder / "out").string() << "\n";

    RegisterSensorManagerClass();
    GpsdEndpoint endpoint;
    endpoint.host = argv[1];
    endpoint.port = argv[2];
    RegisterSensorSource(std::make_shared<GpsdSensorSource>(endpoint));
    // gpsfake opens gpsd's port before it hands gpsd its device: the window
    // lists its sensors once at start, so it starts when the device is there.
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         ListGpsdDevices(endpoint, std::chrono::milliseconds(500)).empty();) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "no gpsd device at %s:%s\n", argv[1], argv[2]);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    long fixes = 0;
    double cpu = 0, wall = 0;
    {
        CZantropeDlg dlg((folder / "zantrope").string());
        dlg.show();

        using Clock = std::chrono::steady_clock;
        QEventLoop loop;
        QTimer tick;
        bool receiving = false;
        std::uint64_t lastHandled = 0;
        double cpuAtFirst = 0, cpuAtLast = 0;
        Clock::time_point first, last;
        const Clock::time_point started = Clock::now();
        // The CPU time is read when the log box shows a report, so that the
        // harness adds no wake-ups of its own while reports come; a slow
        // timer starts receiving and ends the run.
        QObject::connect(Inside(dlg).m_logEdit, &CLogView::textChanged, &loop, [&] {
            if (!receiving) return;
            const std::uint64_t handled = Inside(dlg).SensorEventPump().GetStats().handled;
            if (handled == lastHandled) return;
            if (lastHandled == 0) {
                cpuAtFirst = CpuSeconds();
                first = Clock::now();
            }
            lastHandled = handled;
            cpuAtLast = CpuSeconds();
            last = Clock::now();
        });
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const Clock::time_point now = Clock::now();
            if (!receiving) {
                // The sensor list is filled once the window has started.
                if (Inside(dlg).CurrentEnableState() == ConnectionState::Connected) {
                    Inside(dlg).OnStartReceive();
                    receiving = true;
                } else if (now - started > std::chrono::seconds(20)) {
                    std::fprintf(stderr, "no gpsd device at %s:%s\n", argv[1], argv[2]);
                    loop.quit();
                }
                return;
            }
            const bool left = dlg.LogText().find("GPSセンサーが切り離されました") != std::string::npos;
            if (left || (lastHandled > 0 && now - last > std::chrono::seconds(idleSeconds))) loop.quit();
        });
        tick.start(250);
        loop.exec();
        if (receiving) Inside(dlg).OnStopReceive();
        cpu = cpuAtLast - cpuAtFirst;
        wall = std::chrono::duration<double>(last - first).count();
        std::ifstream nmea(Inside(dlg).m_reports.NmeaLogPath(), std::ios::binary);
        std::string line;
        while (std::getline(nmea, line))
            if (line.rfind("$GPGGA,", 0) == 0) ++fixes;
        dlg.close();
    }
    std::printf("fixes %ld cpu_s %.4f wall_s %.3f\n", fixes, cpu, wall);
    return 0;
}
