// Location sensors from gpsd, the GPS daemon: one sensor per device that
// gpsd reports. Each sensor watches its device's JSON reports and its NMEA
// stream (the receiver's own sentences, or gpsd's sentences for a binary
// receiver) while a sink is set.
//
// One report per fix: the position reports (TPV) of one time are merged, the
// latest sky view (SKY) goes with them. A report without a time or without a
// fix gives no location report. The receiver's sentences go to the sink as
// they arrive (SENSOR_EVENT_NMEA_SENTENCES), every one once and in order,
// whether or not its epoch has a fix; a report carries the sentences of its
// own epoch as NMEA_SENTENCE for display (those with its time, and those
// without a time that came among them), never those of the next epoch that
// arrived while it was held back. Nothing is invented: a value gpsd
// did not send is absent from the report, and the supported-field set grows
// only with what the device has actually delivered.
//
// gpsd is read on a thread of its own into a bounded buffer, so a slow
// window never pushes back on gpsd; a second thread hands the buffered events
// to the sink. The sensor recovers by itself: when gpsd cannot be reached,
// closes or resets the connection, falls silent while its device is active,
// or loses the device, the sensor turns NOT_AVAILABLE (and the sink hears
// OnLeave once), then reconnects with a bounded back-off and goes through
// NO_DATA to READY again. The socket is our own (writes never raise SIGPIPE);
// gpsd's client library parses the JSON and tells what a message holds by
// its set bits.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sensor/memory_report.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/gpsd_fields.h"
#include "sensor/sources/threaded_sensor.h"

struct GpsdEndpoint {
    std::string host = "localhost";
    std::string port = "2947";
    std::string device;  // empty: every device gpsd serves
};

// gpsd clients' own form, "[server[:port[:device]]]": empty parts keep the
// defaults, an IPv6 address is written in brackets ("[::1]:2947"). nullopt
// for text that is not of that form (an unclosed bracket, a port that is not
// a number from 1 to 65535).
std::optional<GpsdEndpoint> ParseGpsdEndpoint(std::string_view text);
// The endpoint in the same form, for messages.
std::string GpsdEndpointText(const GpsdEndpoint& endpoint);

// What one position report of gpsd holds; a value gpsd did not send is NaN
// (or -1 for the station id, 0 seconds for the time).
struct GpsdFix {
    std::time_t seconds = 0;  // UTC; 0 when the report had no time
    long nanoseconds = 0;
    int mode = 0;    // 0 not seen, 1 no fix, 2 2D, 3 3D
    int status = 0;  // 0 none, 1 fix, 2 DGPS, 3 RTK fixed, 4 RTK float, 5 dead reckoning, ...
    double latitude = NAN, longitude = NAN, altitudeEllipsoid = NAN, altitudeSeaLevel = NAN, geoidalSeparation = NAN;
    double speed = NAN;  // m/s
    double track = NAN, magneticTrack = NAN, magneticVariation = NAN;
    double horizontalError = NAN, verticalError = NAN;  // metres
    double dgpsAge = NAN;
    int dgpsStation = -1;
};

// Fills what later holds into into (a later report of the same time
// completes an earlier one).
void MergeGpsdFix(GpsdFix& into, const GpsdFix& later);

struct GpsdSatellite {
    std::int32_t prn = 0;
    std::int32_t id = 0;  // the satellite's own number within its system
    double elevation = 0.0, azimuth = 0.0, snr = 0.0;
    bool used = false;
};

struct GpsdSky {
    bool seen = false;
    double hdop = NAN, pdop = NAN, vdop = NAN;
    std::vector<GpsdSatellite> satellites;
};

// The report of one position with the latest sky view.
ComPtr<MemoryReport> BuildGpsdReport(const GpsdFix& fix, const GpsdSky& sky);

// Turns gpsd's lines for one device into the sensor's events. Pure logic, no
// socket and no clock of its own: the reader feeds it lines and the time.
class GpsdFeed {
public:
    using Clock = std::chrono::steady_clock;
    struct Event {
        enum class Kind { Report, State, Gone, Sentences, LogLine } kind = Kind::Report;
        ComPtr<MemoryReport> report;
        SensorState state = SENSOR_STATE_NO_DATA;
        // Sentences: as received, each with its line end; LogLine: a line
        // for the message log.
        std::string text;
    };

    // How long a fix that may still be completed by a later report of the
    // same time is held back at most.
    static constexpr std::chrono::milliseconds kHoldLimit{1000};
    // Sentences kept for the display of the next report at most; beyond it
    // the oldest epochs are dropped (a receiver without a fix for hours).
    // The NMEA log has them all the same: they were streamed on arrival.
    static constexpr std::size_t kMaxPendingSentences = 256 * 1024;

    explicit GpsdFeed(std::string devicePath);
    ~GpsdFeed();
    GpsdFeed(const GpsdFeed&) = delete;
    GpsdFeed& operator=(const GpsdFeed&) = delete;

    // A new connection: nothing held, the device's state unknown.
    void Restart();
    // One line as gpsd sent it, line end included.
    void Line(std::string_view line, Clock::time_point now, std::vector<Event>& out);
    // Hands out a held fix whose time is up.
    void Tick(Clock::time_point now, std::vector<Event>& out);
    // The message-log line for a device whose fixes come without sentences.
    static std::string NoSentencesLine(const std::string& devicePath);
    // Whether gpsd says the device is open (it then sends data regularly).
    bool DeviceActive() const { return m_active; }
    // Messages that were neither JSON gpsd understood nor a sentence.
    std::uint64_t Rejected() const { return m_rejected; }

private:
    void Tpv(const GpsdFix& fix, std::uint64_t set, Clock::time_point now, std::vector<Event>& out);
    void Deliver(std::vector<Event>& out);
    void SetActive(bool active, std::vector<Event>& out);

    struct Parser;
    void Sentence(std::string_view line, std::vector<Event>& out);
    // The sentences of the epochs not yet handed out with a report, oldest
    // first; time: the epoch's UTC time of day in milliseconds, when one of
    // its sentences carried it.
    struct SentenceGroup {
        std::optional<std::int64_t> time;
        std::string text;
    };
    std::string TakeSentencesUpTo(std::int64_t timeOfDayMs);
    // Whether a device path is the feed's device: any device when the feed
    // has none.
    bool Matches(const char* path) const { return m_devicePath.empty() || m_devicePath == path; }

    const std::string m_devicePath;
    std::unique_ptr<Parser> m_parser;
    std::vector<SentenceGroup> m_groups;
    std::size_t m_groupBytes = 0;
    // This connection has brought sentences: its reports are marked as
    // streamed, and the NMEA log is never synthesised for them.
    bool m_sawSentences = false;
    // The message log has heard that the device's fixes come without
    // sentences (once for the feed's life).
    bool m_toldNoSentences = false;
    GpsdSky m_sky;
    std::optional<GpsdFix> m_pending;
    std::uint64_t m_pendingSet = 0;
    Clock::time_point m_pendingDue{};
    std::optional<std::pair<std::time_t, long>> m_lastDelivered;
    // The position fields this device has sent so far: a fix lacking one of
    // them may be completed by a later report of the same time.
    std::uint64_t m_usualSet = 0;
    bool m_active = false;
    std::uint64_t m_rejected = 0;
};

// The devices gpsd reports, or none when it cannot be reached or does not
// answer within the timeout.
std::vector<std::string> ListGpsdDevices(const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout);

class GpsdSensor final : public ThreadedSensor {
public:
    // The reader's buffer, in events: several minutes of 10 Hz fixes, or
    // seconds of a 1 kHz burst.
    static constexpr std::size_t kBufferCapacity = 8192;
    // Silence from gpsd while the device is active, after which the
    // connection is taken as lost.
    static constexpr std::chrono::milliseconds kSilenceLimit{5000};
    // Back-off between reconnection attempts: doubling from the first to the
    // last.
    static constexpr std::chrono::milliseconds kFirstBackoff{250};
    static constexpr std::chrono::milliseconds kLastBackoff{4000};

    static ComPtr<GpsdSensor> Create(const GpsdEndpoint& endpoint, const std::string& devicePath);
    // The sensor of whatever receiver gpsd has, as gpsd's own clients see it
    // when started without a device: it follows gpsd across restarts and
    // device renames. Named AnyDeviceName(endpoint).
    static ComPtr<GpsdSensor> CreateAnyDevice(const GpsdEndpoint& endpoint);
    static std::string AnyDeviceName(const GpsdEndpoint& endpoint);
    const std::string& DevicePath() const { return m_devicePath; }
    // The log line that says how many reports were dropped.
    static std::string DroppedLine(std::uint64_t count);
    // Events the reader had to drop because its buffer was full.
    std::uint64_t Dropped() const { return m_dropped.load(); }

    // For tests: a smaller buffer.
    void SetBufferCapacityForTest(std::size_t capacity) { m_capacity = capacity; }

private:
    GpsdSensor(const GpsdEndpoint& endpoint, const std::string& devicePath, const std::string& name,
               const SENSOR_ID& id);
    ~GpsdSensor() override;
    void Run() override;
    void OnStopRequested() override;
    struct Buffer;
    void Read(Buffer& buffer);
    void Learn(MemoryReport* report);

    const GpsdEndpoint m_endpoint;
    const std::string m_devicePath;
    std::size_t m_capacity = kBufferCapacity;
    std::atomic<std::uint64_t> m_dropped{0};
    std::mutex m_runMutex;
    Buffer* m_running = nullptr;  // the buffer of the Run in progress
    std::mutex m_fieldsMutex;
    std::vector<PROPERTYKEY> m_fields;  // what the device has delivered so far
};

// gpsd's devices. The same device keeps the same sensor object. With a
// device named in the endpoint, that device alone is listed, whether gpsd
// runs yet or not: its sensor connects as soon as gpsd is there.
//
// Watched (Watch with a handler), the source keeps a connection to gpsd on a
// thread of its own and follows its DEVICES and DEVICE messages: Sensors()
// answers at once from what gpsd said last, and devices that gpsd gains or
// loses are told as arrivals and departures. When gpsd goes away its devices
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
    void StopWatching();
    // Brings the list up to date with what gpsd said and tells the changes.
    void Follow(const std::vector<std::string>& devices, bool reachable);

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
    std::thread m_watcher;
};
