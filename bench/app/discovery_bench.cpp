// The window's event-loop latency while sensors are found and chosen, with
// the situations that used to hold the window up: a gpsd that accepts the
// connection and never answers, and 50 serial ports (pseudo-terminals linked
// into a folder of the run's own, one of them silent at every speed).
//
//   zantrope_discovery_bench [SECONDS]
//
// The window starts, lists its sensors and is then made to choose another
// entry once a second for SECONDS (default 5); meanwhile a 1 ms timer
// measures how late the event loop runs it. Prints one line:
//   worst_ms W p99_ms P choices C entries E
// where W is the longest the loop was kept from the timer.
// Before Qt's headers, whose "emit" would stand in the parser's way.
#include "sensor/sensor_manager.h"
#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/sources/replay/replay_sensor.h"
#include "sensor/sources/serial/serial_sensor.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/zantrope_dlg.h"
#include "zantrope_dlg_access.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listening socket that takes connections into its backlog and never
// answers: gpsd hung.
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), length);
        ::listen(fd, 64);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd); }
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    QApplication app(toolkitArgc, toolkitArgv);

    char tmpl[] = "/tmp/zantrope-discovery-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(tmpl);
    std::filesystem::create_directories(folder / "dev");

    // 50 ports: pseudo-terminals whose other ends stay silent.
    std::vector<int> masters;
    for (int i = 0; i < 50; ++i) {
        int master = -1, slave = -1;
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) break;
        ::close(slave);
        masters.push_back(master);
        std::filesystem::create_symlink(name, folder / "dev" / ("ttyUSB" + std::to_string(i)));
    }

    SilentServer gpsd;
    RegisterSensorManagerClass();
    GpsdEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(gpsd.port);
    RegisterSensorSource(std::make_shared<GpsdSensorSource>(endpoint));
    SerialSensorSource::Options serial;
    serial.patterns = {(folder / "dev" / "ttyUSB*").string()};
    RegisterSensorSource(std::make_shared<SerialSensorSource>(serial));
    RegisterSensorSource(std::make_shared<ReplaySensorSource>(folder.string() + "/"));

    double worstMs = 0;
    std::vector<double> lateness;
    int choices = 0;
    int entries = 0;
    {
        CZantropeDlg dlg((folder / "zantrope").string());
        dlg.show();
        QEventLoop loop;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        Clock::time_point last = Clock::now();
        QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
            const Clock::time_point now = Clock::now();
            const double ms = std::chrono::duration<double, std::milli>(now - last).count();
            lateness.push_back(ms);
            worstMs = std::max(worstMs, ms);
            last = now;
        });
        QTimer choose;
        QObject::connect(&choose, &QTimer::timeout, &loop, [&] {
            QComboBox* combo = Inside(dlg).m_sensorCombo;
            entries = combo->count();
            if (combo->count() > 1 && combo->isEnabled()) {
                combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
                Inside(dlg).OnSelchangeSensor();
                ++choices;
            }
        });
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        probe.start(1);
        choose.start(1000);
        loop.exec();
        dlg.close();
    }
    std::sort(lateness.begin(), lateness.end());
    const double p99 = lateness.empty() ? 0.0 : lateness[lateness.size() * 99 / 100];
    std::printf("worst_ms %.1f p99_ms %.1f choices %d entries %d\n", worstMs, p99, choices, entries);
    for (int m : masters) ::close(m);
    std::filesystem::remove_all(folder);
    return 0;
}
