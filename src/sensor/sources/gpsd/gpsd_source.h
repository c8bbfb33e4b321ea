// Location sensors from gpsd, the GPS daemon: one sensor per device that
// gpsd reports. Each sensor watches its device's JSON reports and its NMEA
// stream (the receiver's own sentences, or gpsd's sentences for a binary
// receiver) while a sink is set; GpsdFeed makes the events of them (one
// report per fix, the sentences as they arrive, the device's state).
// Nothing is invented: a value gpsd did not send is absent from the report,
// and the supported-field set grows only with what the device has actually
// delivered.
//
// gpsd is read on the sensor's one thread, which hands each event to the
// sink at once. The sensor must never wait on its sink (gpsd would pile up
// data for it): it answers IID_ISensorNeverWaits, and the program's sink
// then drops, and counts, what the window cannot take in time. The sensor
// recovers by itself: when gpsd closes or resets the connection, falls
// silent while its device is active, or loses the device, the sensor turns
// NOT_AVAILABLE (and the sink hears OnLeave once); when gpsd cannot be
// reached at all (nothing listens, no route, a name that does not resolve)
// it is NOT_AVAILABLE too, and the sink hears once, as a line for the
// message log, why (UnreachableLine), however many attempts fail in a row.
// It reconnects with a bounded back-off and goes through NO_DATA to READY
// again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sensor/memory_report.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/gpsd/gpsd_feed.h"
#include "sensor/sources/gpsd/gpsd_fields.h"
#include "sensor/sources/gpsd/gpsd_json.h"
#include "sensor/sources/common/tcp_line_client.h"
#include "sensor/sources/common/threaded_sensor.h"

// The devices gpsd reports, or none when it cannot be reached or does not
// answer within the timeout.
std::vector<std::string> ListGpsdDevices(const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout);

// gpsd's device messages as the sensor of whatever receiver gpsd has hears
// them, for the source's device watcher. gpsd tells devices opened and
// closed only to clients that take its JSON, and then sends them every fix
// as well; while that sensor follows gpsd it hears all of it anyway, so the
// watcher closes its own connection and reads the device messages from here
// instead of waking for every fix a second time. When the sensor's
// connection ends (gpsd gone, or receiving stopped) the watcher connects
// again by itself.
class GpsdDeviceNews {
public:
    // The sensor's side: a connection on which gpsd has said who it is, one
    // of its DEVICES or DEVICE lines, the connection's end. Lost, while the
    // connection is still open, may wait up to waitForWatcher for a running
    // watcher to be watching on its own connection again: gpsd closes the
    // devices nobody watches, and would close and probe them anew for a
    // moment without a watcher.
    void Connected();
    void Heard(const std::string& line);
    void Lost(std::chrono::milliseconds waitForWatcher = std::chrono::milliseconds(0));

    // The watcher's side. Take: what came since the last take; connection
    // counts the sensor's connections, so a new one is told apart from the
    // last.
    struct Taken {
        bool live = false;
        std::uint64_t connection = 0;
        std::vector<std::string> lines;
    };
    Taken Take();
    bool Live() const;
    void WatcherRunning(bool running);
    // gpsd has taken the watch request on the watcher's own connection.
    void WatcherWatching();
    // Woken by every change of the sensor's side, and by the watcher's stop.
    PollWaker& Waker() { return m_wake; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_watcherChanged;
    bool m_live = false;
    std::uint64_t m_connection = 0;
    std::vector<std::string> m_lines;
    bool m_watcherRunning = false;
    std::uint64_t m_watcherConnections = 0;
    PollWaker m_wake;
};

class GpsdSensor final : public ThreadedSensor {
public:
    // Silence from gpsd while the device is active, after which the
    // connection is taken as lost.
    static constexpr std::chrono::milliseconds kSilenceLimit{5000};
    // Back-off between reconnection attempts: doubling from the first to the
    // last.
    static constexpr std::chrono::milliseconds kFirstBackoff{250};
    static constexpr std::chrono::milliseconds kLastBackoff{4000};
    // How long a stop waits for the device watcher to take its own
    // connection back (see GpsdDeviceNews::Lost).
    static constexpr std::chrono::milliseconds kHandBackLimit{1000};

    static ComPtr<GpsdSensor> Create(const GpsdEndpoint& endpoint, const std::string& devicePath);
    // The sensor of whatever receiver gpsd has, as gpsd's own clients see it
    // when started without a device: it follows gpsd across restarts and
    // device renames. Named AnyDeviceName(endpoint).
    // With news, the sensor tells the device messages it hears there.
    static ComPtr<GpsdSensor> CreateAnyDevice(const GpsdEndpoint& endpoint,
                                              std::shared_ptr<GpsdDeviceNews> news = nullptr);
    static std::string AnyDeviceName(const GpsdEndpoint& endpoint);
    // The message-log line for a gpsd that cannot be reached:
    // "接続できません: host:port（reason）".
    static std::string UnreachableLine(const GpsdEndpoint& endpoint, const TcpLineClient::ConnectError& error);
    const std::string& DevicePath() const { return m_devicePath; }

    // Answers IID_ISensorNeverWaits too.
    HRESULT QueryInterface(REFIID riid, void** object) override;

private:
    GpsdSensor(const GpsdEndpoint& endpoint, const std::string& devicePath, const std::string& name,
               const SENSOR_ID& id, std::shared_ptr<GpsdDeviceNews> news = nullptr);
    ~GpsdSensor() override;
    void Run() override;
    void OnStopRequested() override { m_wake.Wake(); }
    const char* ThreadName() const override { return "gpsd-sensor"; }
    // Reads one connection until it is lost or a stop is asked for; true
    // when gpsd said who it is.
    bool Follow(TcpLineClient& client, GpsdFeed& feed, std::vector<GpsdFeed::Event>& events);
    // Hands the events to the sink, telling only changes of state and a
    // loss once.
    void Hand(std::vector<GpsdFeed::Event>& events);
    void Learn(MemoryReport* report);
    // gpsd could not be reached: NOT_AVAILABLE, and the reason once in a row
    // of failed attempts.
    void TellUnreachable(const TcpLineClient::ConnectError& error);

    const GpsdEndpoint m_endpoint;
    const std::string m_devicePath;
    const std::shared_ptr<GpsdDeviceNews> m_news;
    PollWaker m_wake;  // woken by a stop
    // The sensor's thread only: a loss already told, and the state the sink
    // last heard.
    bool m_announced = false;
    // The reason why gpsd cannot be reached was told since gpsd was last there.
    bool m_unreachableTold = false;
    std::optional<SensorState> m_lastState;
    std::mutex m_fieldsMutex;
    std::vector<PROPERTYKEY> m_fields;  // what the device has delivered so far
    std::vector<PROPERTYKEY> m_unseen;  // the supported fields not among them yet
};

// gpsd's devices. The same device keeps the same sensor object. With a
// device named in the endpoint, that device alone is listed, whether gpsd
// runs yet or not: its sensor connects as soon as gpsd is there.
//
// Watched (Watch with a handler), the source follows gpsd's DEVICES and
// DEVICE messages on a thread of its own, through a connection of its own
// or, while the sensor of whatever receiver gpsd has follows gpsd, through
// that sensor's (see GpsdDeviceNews): Sensors()
// answers at once from what gpsd said last, and devices that gpsd gains or
// loses are told as arrivals and departures. On its own connection gpsd
// sends those messages only along with every receiver's reports; these are
// read in one go about once a second (kReportGathering), so that the thread
// does not wake for each, and a device is told up to that much later.
// When gpsd goes away its devices
// depart; the connection is tried again with the sensors' back-off. Beside
// the devices it then lists the "whatever receiver gpsd has" sensor: first,
// and even while gpsd is not there, when waitForGpsd is set (a gpsd the user
// named: the program waits for it); else after the devices, while gpsd is
// there.
//
// Not watched, every enumeration asks gpsd (a refused connection answers at
// once, a silent daemon is given the timeout).
class GpsdSensorSource final : public ISensorSource {
public:
    explicit GpsdSensorSource(GpsdEndpoint endpoint = {},
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500),
                              bool waitForGpsd = false);
    ~GpsdSensorSource() override;
    std::vector<ComPtr<ISensor>> Sensors() override;
    void Watch(ChangeHandler handler) override;

private:
    // The sensors to list for these devices, with gpsd there or not.
    std::vector<ComPtr<ISensor>> ListFor(const std::vector<std::string>& devices, bool reachable);
    void WatchThread();
    // Follows one connection to gpsd until it is lost, the watch stops or
    // the sensor of whatever receiver gpsd has takes over; true when gpsd
    // said who it is.
    bool WatchConnection(TcpLineClient& client);
    // Follows what that sensor hears until its connection ends or the watch
    // stops.
    void WatchNews();
    void StopWatching();
    // Brings the list up to date with what gpsd said and tells the changes.
    void Follow(const std::vector<std::string>& devices, bool reachable);

    // How long the watcher lets gpsd's reports gather on its own connection
    // before reading them together.
    static constexpr std::chrono::milliseconds kReportGathering{1000};

    const GpsdEndpoint m_endpoint;
    const std::chrono::milliseconds m_timeout;
    const bool m_waitForGpsd;
    std::mutex m_mutex;
    std::map<std::string, ComPtr<GpsdSensor>> m_sensors;
    ComPtr<GpsdSensor> m_any;
    // What the watcher last heard, and the list made of it.
    std::vector<std::string> m_devices;
    bool m_reachable = false;
    std::vector<ComPtr<ISensor>> m_listed;

    std::mutex m_watchMutex;  // held while the handler is called
    ChangeHandler m_handler;
    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_stop{false};
    // Also woken when the watch stops.
    const std::shared_ptr<GpsdDeviceNews> m_news = std::make_shared<GpsdDeviceNews>();
    std::thread m_watcher;
};
