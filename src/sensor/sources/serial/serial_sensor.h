// Location sensors for receivers on a serial, USB, Bluetooth (rfcomm) or
// board port read directly, without gpsd: one sensor per port that
// ListSerialPorts finds (serial_ports.h: the stable names first, each device
// once, a PC's ttyS entries only where a UART is there).
//
// While a sink is set, the sensor's thread opens the port read-only (raw
// 8N1, no modem control), finds the speed by trying the usual ones (4800 to
// 115200 baud) until the data holds sentences with valid checksums, and
// feeds what it reads to the NMEA parser. Every sentence read, the ones the
// speed probe read included, goes to the sink as soon as it is complete
// (SENSOR_EVENT_NMEA_SENTENCES), whether or not its epoch holds a fix; each
// epoch with a fix becomes a report, whose NMEA_SENTENCE text holds the
// epoch's own sentences for display. A port that sends bytes but no
// sentence at any speed (a receiver set to a binary protocol) is named in
// the message log once a run. The port is never written to.
//
// The port itself (opening and holding it, the speed probe, reads that a
// stop ends at once) is SerialPort; the sentences are framed and grouped
// into epochs by NmeaEpochParser. A port another program holds is left
// alone (see SerialPort).
//
// States: READY with a fix, NO_DATA without one, NOT_AVAILABLE (and the
// sink's OnLeave) when the port goes away (unplugged); when it comes back
// the sensor reads it again.
// A port the user may not read has the state ACCESS_DENIED and a name that
// says how to fix it (membership of the port's group, usually dialout).
// A port that the kernel's console or a getty holds has the same state and
// a name that says which and how to free it; it is never opened, not even
// when the sensor is started: before every open the sensor asks again
// (SerialHoldFinder), and waits while the port stays held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sensor/sensor_manager.h"
#include "sensor/sources/common/listed_sensors.h"
#include "sensor/sources/common/live_nmea_sensor.h"
#include "sensor/sources/common/nmea_parser.h"
#include "sensor/sources/serial/serial_port.h"
#include "sensor/sources/serial/serial_ports.h"
#include "sensor/sources/common/threaded_sensor.h"

// The message-log line for a port that sends bytes but no sentence.
std::string NoSentencesLine(const std::string& path);

// The line that tells the user how to get access to a port.
std::string SerialAccessHint(const std::string& path);

// Whether the user can open a port now, and if not, why: the port (or what a
// link names) is not there, or the user may not read it.
enum class SerialAccess { Readable, Missing, Denied };
SerialAccess CheckSerialAccess(const std::string& path);
// The note a port that cannot be used gets in its name, saying why.
std::string SerialMissingHint(const std::string& path);

// The speeds tried, in order.
extern const int kSerialBaudRates[6];

class SerialSensor final : public LiveNmeaSensor {
public:
    struct Options {
        // How long to listen at one speed for valid sentences.
        std::chrono::milliseconds probeTime{2500};
        // How often to look for the port again after it went away.
        std::chrono::milliseconds retryInterval{1000};
        // Where /sys and /proc are read, to know whether the port is held.
        SerialSystemRoots roots;
    };
    // hold: what holds the port as the source last saw it.
    static ComPtr<SerialSensor> Create(const std::string& path, SerialAccess access, Options options,
                                       const SerialHold& hold = {});
    static ComPtr<SerialSensor> Create(const std::string& path, bool accessDenied, Options options) {
        return Create(path, accessDenied ? SerialAccess::Denied : SerialAccess::Readable, options);
    }
    static ComPtr<SerialSensor> Create(const std::string& path) { return Create(path, false, Options{}); }

    const std::string& DevicePath() const { return m_path; }
    // The speed the receiver was found at, 0 before.
    int BaudRate() const;

private:
    // What one run of the thread remembers between tries of the port.
    struct RunMemory {
        bool present = true;                 // as far as the sink knows
        SerialOpen told = SerialOpen::Open;  // the last refusal the log was told of
        bool toldNoSentences = false;        // a port of bytes without sentences was named
        std::string toldHold;                // the note of a hold the log was told of
    };

    SerialSensor(const std::string& path, SerialAccess access, const SENSOR_ID& id, Options options,
                 const SerialHold& hold);
    ~SerialSensor() override;
    void Run() override;
    void OnStopRequested() override;
    const char* ThreadName() const override { return "serial-sensor"; }
    // Reads the open port until it goes away or a stop; true when it went
    // away. heard: what the speed probe read at the speed found, which
    // comes first.
    bool ReadPort(SerialPort& port, std::string_view heard);
    // The port could not be opened: why goes into the name (and once into
    // the log); a port that is not there has gone.
    void Refused(SerialOpen opened, RunMemory& memory);
    void Departed(RunMemory& memory);
    // The console or a getty holds the port: named, and left alone.
    void Held(const SerialHold& hold, RunMemory& memory);
    // No speed brought sentences: names a port of bytes without them once;
    // true when the port has gone.
    bool Unrecognised(const SerialProbe& probe, RunMemory& memory);
    void SetBaudRate(int baud);

    const std::string m_path;
    const Options m_options;
    PollWaker m_wake;
    mutable std::mutex m_baudMutex;
    int m_baud = 0;
};

// Ports that appear and go are told through Watch: a thread of the source's
// own watches the folders of the patterns (/dev, /dev/serial/by-id) with
// inotify, which sees device nodes and links made by udev as well as links a
// test makes to pseudo-terminals, and lists the ports again after a change.
// A getty comes and goes without a change in /dev: while a port is listed
// as held by one, the ports are also listed again every few seconds, so the
// port is offered as soon as the getty has gone.
class SerialSensorSource final : public ISensorSource {
public:
    struct Options {
        std::vector<std::string> patterns;  // empty: the system's usual ones
        // Where /sys and /proc are read; passed on to the sensors.
        SerialSystemRoots roots;
        // Whether the user may read a port; access(2) unless replaced.
        std::function<bool(const std::string&)> readable;
        SerialSensor::Options sensor;
        // How long the folders must stay quiet after a change before the
        // ports are listed again (udev makes a node, then its links, then
        // sets its group).
        std::chrono::milliseconds settle{150};
        // How often ports are listed again while one is held by a getty.
        std::chrono::milliseconds heldRescan{3000};
    };
    SerialSensorSource();
    explicit SerialSensorSource(Options options);
    ~SerialSensorSource() override;
    std::vector<ComPtr<ISensor>> Sensors() override;
    void Watch(ChangeHandler handler) override;

private:
    using Changes = ListedSensors<SerialSensor>::Changes;
    // Lists the ports and brings the sensors up to date with them.
    Changes Update();
    void WatchThread();
    void StopWatching();

    const Options m_options;
    std::mutex m_mutex;
    ListedSensors<SerialSensor> m_sensors;  // by path
    bool m_gettyHeld = false;               // a listed port is held by a getty

    std::atomic<bool> m_watching{false};
    std::mutex m_watchMutex;  // held while the handler is called
    ChangeHandler m_handler;
    std::thread m_watcher;
    PollWaker m_watchWake;  // ends the watcher
};
